// The VST speaker arrangement the plug-in and our VST host are built with (cmake/vst2), against the
// interface's layout: two ints, then eight speakers held inline, each speaker 112 bytes. Hosts built
// on JUCE's VST hosting size an arrangement of n speakers as the structure plus the speakers beyond
// the eighth, and then write all n: with the speakers declared as an array of no length, a stereo
// arrangement was 8 bytes long and had 224 written into it, which broke the heap of the host and of
// the plug-in in it (a 32-bit host under Wine crashed as the plug-in was prepared).

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace
{
constexpr std::size_t speakerSize = 112;
constexpr std::size_t headerSize = 2 * sizeof (int);

// What such a host allocates for an arrangement of this many speakers.
std::size_t hostAllocation (int speakers)
{
    return sizeof (VstSpeakerArrangement) + (std::size_t) (std::max (8, speakers) - 8) * sizeof (VstSpeakerProperties);
}
} // namespace

TEST (VstSpeakerArrangement, HasTheInterfacesLayout)
{
    EXPECT_EQ (sizeof (VstSpeakerProperties), speakerSize);
    EXPECT_EQ (offsetof (VstSpeakerArrangement, numChannels), sizeof (int));
    EXPECT_EQ (offsetof (VstSpeakerArrangement, speakers), headerSize);
    EXPECT_EQ (sizeof (VstSpeakerArrangement), headerSize + 8 * speakerSize);
}

TEST (VstSpeakerArrangement, EveryArrangementAHostMakesHoldsItsSpeakers)
{
    for (const int speakers : { 0, 1, 2, 6, 8, 9, 16, 32 })
        EXPECT_GE (hostAllocation (speakers), headerSize + (std::size_t) speakers * speakerSize) << speakers << " speakers";
}
