#include "EngineTestSupport.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace enginetest;

namespace
{
struct LoadedZone
{
    TestEngineHost host;
    ZKSamplerSound* zone = nullptr;

    LoadedZone (int frames, const juce::String& sampleAttributes, int channels = 2)
    {
        const auto folder = zktest::makeTempFolder ("preload");
        host.fileManager.setPresetFolder (folder);
        writeSampleFile (folder.getChildFile ("z.wav"), Format::wav, channels, 44100.0, frames);
        host.preloadFrames = 0;
        host.load (tree ("<Corvalinthrop><groups><group><sample path=\"z.wav\" " + sampleAttributes
                         + "/></group></groups></Corvalinthrop>"));
        host.loadSamples();
        zone = host.instrument->sounds.getFirst().get();
    }
};

// What the zone delivers at one file position inside the loop, with the crossfade into the loop end.
float expectedAt (int position, int channel, int loopStart, int loopEnd, int crossfade, bool linear)
{
    const int S = std::max (0, loopStart - crossfade);
    const int F = loopStart - S;
    const int Z = loopEnd + 1 - F;

    if (F <= 0 || position < Z)
        return frameValue (position, channel);

    const int o = position - Z;
    const float h = (float) o / (float) F;
    const float a = frameValue (position, channel);
    const float b = frameValue (S + o, channel);

    if (linear)
        return (1.0f - h) * a + h * b;

    const int q = juce::jlimit (0, 100, (int) std::lround (h * 100.0f));
    return std::sqrt (1.0f - (float) q / 100.0f) * a + std::sqrt ((float) q / 100.0f) * b;
}

// The file positions a looped read visits from a start position.
std::vector<int> loopedPositions (int start, int count, int loopStart, int loopEnd)
{
    std::vector<int> positions;
    int p = start;
    while ((int) positions.size() < count)
    {
        if (p > loopEnd)
            p = loopStart + (p - loopStart) % (loopEnd - loopStart + 1);
        positions.push_back (p++);
    }
    return positions;
}
} // namespace

TEST (ZonePreload, LoopedReadCrossfadesSampleBySample)
{
    for (const auto* mode : { "linear", "equal_power" })
    {
        SCOPED_TRACE (mode);
        // The stored crossfade (1500) is longer than the frames before the loop start: 1000 count.
        LoadedZone z (4000, juce::String ("loopStart=\"1000\" loopEnd=\"2000\" loopCrossfade=\"1500\" loopCrossfadeMode=\"") + mode + "\"");
        ASSERT_TRUE (z.zone->isFileOpen());
        EXPECT_EQ (z.zone->getLoopCrossfade(), 1000);

        const bool linear = juce::String (mode) == "linear";
        const int total = 5000;
        juce::AudioBuffer<float> out (2, total);

        // Read in uneven pieces, as a streaming job would.
        int position = 0, done = 0;
        for (int piece : { 700, 1, 333, 1500, 967, 1499 })
        {
            juce::AudioBuffer<float> part (2, piece);
            position = z.zone->readLooped (part, piece, position);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, done, part, c, 0, piece);
            done += piece;
        }
        ASSERT_EQ (done, total);

        const auto positions = loopedPositions (0, total, 1000, 2000);
        for (int i = 0; i < total; ++i)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR (out.getSample (c, i), expectedAt (positions[(size_t) i], c, 1000, 2000, 1000, linear), 1e-6)
                    << "output frame " << i << " file frame " << positions[(size_t) i];

        // The last frame of the loop is all fade-in material, the first frame of the zone all loop end.
        EXPECT_NEAR (expectedAt (1001, 0, 1000, 2000, 1000, linear), frameValue (1001, 0), 1e-6);
        EXPECT_EQ (position, positions.back() + 1 > 2000 ? 1000 : positions.back() + 1);
    }
}

TEST (ZonePreload, LoopedReadWrapsAtTheLoopEnd)
{
    LoadedZone z (1000, "loopStart=\"100\" loopEnd=\"199\"");
    juce::AudioBuffer<float> out (2, 250);

    EXPECT_EQ (z.zone->readLooped (out, 250, 150), 100);
    const auto positions = loopedPositions (150, 250, 100, 199);
    for (int i = 0; i < 250; ++i)
        ASSERT_FLOAT_EQ (out.getSample (1, i), frameValue (positions[(size_t) i], 1)) << i;

    // A position past the loop first wraps into it: 450 is 150.
    juce::AudioBuffer<float> again (2, 10);
    EXPECT_EQ (z.zone->readLooped (again, 10, 450), 160);
    EXPECT_FLOAT_EQ (again.getSample (0, 0), frameValue (150, 0));
    EXPECT_EQ (z.zone->readLooped (again, 0, 450), 450);
}

TEST (ZonePreload, AStartPastTheZonesEndIsPreloadedFromThatEnd)
{
    // A preset may give any start: the preload's positions stay within the file (counted from a
    // start at the end of the integers they went past the integers themselves).
    for (const char* attributes : { "start=\"2147483647\"", "start=\"4000\"", "start=\"2147483647\" end=\"2147483647\"" })
    {
        SCOPED_TRACE (attributes);
        LoadedZone z (4000, attributes);
        ASSERT_TRUE (z.zone->isFileOpen()) << z.zone->getUnreadableReason();
        z.zone->setPreloadSize (1000);
        EXPECT_GE (z.zone->getPositionAfterPreload(), 0);
        EXPECT_LE (z.zone->getPositionAfterPreload(), 4000);
    }
}

TEST (ZonePreload, PreloadHoldsTheFramesFromStartAndLoopsWhenTheLoopEndsInside)
{
    struct Case
    {
        const char* attributes;
        int requested;
        int expectedSize;
        bool looped;
        int expectedPositionAfter;
    };

    const Case cases[] = {
        { "start=\"100\"", 1000, 1000, false, 1100 },
        { "start=\"100\"", -1, 3900, false, 4000 },
        { "start=\"3500\"", 1000, 500, false, 4000 },
        // The loop ends inside the first 2000 frames counted from the start (frame 1500): looped preload.
        { "start=\"1500\" loopStart=\"2000\" loopEnd=\"2499\"", 2000, 2000, true, 2000 },
        // The loop ends beyond the preload: the plain frames.
        { "start=\"0\" loopStart=\"2000\" loopEnd=\"2499\"", 2000, 2000, false, 2000 },
        { "loopStart=\"100\" loopEnd=\"199\"", 1000, 1000, true, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        LoadedZone z (4000, c.attributes);
        ASSERT_TRUE (z.zone->isFileOpen());

        z.zone->setPreloadSize (c.requested);
        EXPECT_EQ (z.zone->getRequestedPreloadSize(), c.requested);
        EXPECT_EQ (z.zone->getPositionAfterPreload(), c.expectedPositionAfter);

        // A plain preload of the 24-bit file holds its frames as the file does; a looped one floats.
        const auto preload = preloadFramesOf (*z.zone);
        const auto* buffer = &preload.frames;
        EXPECT_EQ (preload.packed, ! c.looped);
        EXPECT_EQ (preload.firstFrame, z.zone->getStoredStart());
        const int frames = c.looped ? c.requested : c.expectedSize;
        ASSERT_EQ (buffer->getNumSamples(), frames);
        EXPECT_EQ (z.zone->getPreloadSize(), c.expectedSize);

        const int start = z.zone->getStoredStart();
        const auto positions = c.looped ? loopedPositions (start, frames, z.zone->getLoopStart(), z.zone->getLoopEnd())
                                        : loopedPositions (start, frames, 0, 1 << 30);
        for (int i = 0; i < frames; ++i)
            ASSERT_FLOAT_EQ (buffer->getSample (0, i), frameValue (positions[(size_t) i], 0)) << i;
    }
}

TEST (ZonePreload, ReadsUseThePreloadAndAZoneWithoutFileOnlyLogs)
{
    LoadedZone z (4000, "start=\"100\"", 1);
    z.zone->setPreloadSize (1000);

    // Frames inside the preload and frames beyond it read the same data; a mono file fills both channels.
    juce::AudioBuffer<float> out (2, 64);
    for (int position : { 150, 1090, 3990 })
    {
        z.zone->readSamples (out, 64, position, 0, false);
        for (int i = 0; i < 64; ++i)
        {
            const float expected = position + i < 4000 ? frameValue (position + i, 0) : 0.0f;
            ASSERT_FLOAT_EQ (out.getSample (0, i), expected);
            ASSERT_FLOAT_EQ (out.getSample (1, i), expected);
        }
    }

    EXPECT_TRUE (z.zone->hasDataAt (100));
    EXPECT_FALSE (z.zone->hasDataAt (3999));

    TestEngineHost host;
    host.load (tree ("<Corvalinthrop><groups><group><sample path=\"nowhere.wav\"/></group></groups></Corvalinthrop>"));
    host.loadSamples();
    auto* missing = host.instrument->sounds.getFirst().get();
    missing->setPreloadSize (512);
    EXPECT_EQ (missing->getRequestedPreloadSize(), 512);
    EXPECT_EQ (missing->getPreloadSize(), 0);
    EXPECT_FALSE (missing->hasDataAt (0));
}

const void* preloadOf (const ZKSamplerSound::Ptr& zone)
{
    return preloadFramesOf (*zone).held;
}

TEST (ZonePreload, PreloadsHoldTheFilesOwnChannelsAndZonesReadingTheSameFramesShareThem)
{
    TestEngineHost host;
    const auto folder = zktest::makeTempFolder ("shared");
    host.fileManager.setPresetFolder (folder);
    writeSampleFile (folder.getChildFile ("mono.wav"), Format::wav, 1, 44100.0, 4000, 1000, 1999);
    writeSampleFile (folder.getChildFile ("stereo.wav"), Format::wav, 2, 44100.0, 4000);
    host.preloadFrames = 3000;
    host.load (tree ("<Corvalinthrop><groups><group>"
                     "<sample path=\"mono.wav\" loopEnabled=\"0\"/><sample path=\"mono.wav\" loopEnabled=\"0\"/>"
                     "<sample path=\"mono.wav\" loopEnabled=\"0\" start=\"100\"/>"
                     "<sample path=\"mono.wav\"/><sample path=\"mono.wav\"/>"
                     "<sample path=\"mono.wav\" loopCrossfade=\"200\"/>"
                     "<sample path=\"stereo.wav\"/>"
                     "</group></groups></Corvalinthrop>"));
    ASSERT_TRUE (host.loadSamples());
    auto& zones = host.instrument->sounds;

    EXPECT_EQ (preloadFramesOf (*zones[0]).frames.getNumChannels(), 1);
    EXPECT_EQ (preloadFramesOf (*zones[6]).frames.getNumChannels(), 2);

    // The same frames from the same start: one buffer; another start or another loop: their own.
    EXPECT_EQ (preloadOf (zones[0]), preloadOf (zones[1]));
    EXPECT_NE (preloadOf (zones[0]), preloadOf (zones[2]));
    EXPECT_EQ (preloadOf (zones[3]), preloadOf (zones[4]));
    EXPECT_NE (preloadOf (zones[3]), preloadOf (zones[5]));
    EXPECT_EQ (zones[3]->getPositionAfterPreload(), zones[4]->getPositionAfterPreload());

    // Every zone still reads its own frames, a mono file on both channels.
    juce::AudioBuffer<float> out (2, 64);
    zones[2]->readSamples (out, 64, 150, 0, false);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_FLOAT_EQ (out.getSample (0, i), frameValue (150 + i, 0));
        ASSERT_FLOAT_EQ (out.getSample (1, i), frameValue (150 + i, 0));
    }

    // A zone made anew lets go of the buffer it no longer shares; the one still shared stays.
    auto* shared = preloadOf (zones[0]);
    zones[1]->getSampleTree().setProperty (PropertyIds::start, 50, nullptr);
    zones[1]->setPreloadSize (3000);
    EXPECT_NE (preloadOf (zones[1]), shared);
    EXPECT_EQ (preloadOf (zones[0]), shared);
    EXPECT_FLOAT_EQ (preloadFramesOf (*zones[1]).frames.getSample (0, 0), frameValue (50, 0));
}
