// The audio callback takes only the locks that the design names for it (the on-screen keyboard's and
// the wheels' state, the synthesiser's, the engine's lists and voices, the effect chains, a stream's
// loader and a zone's preload), in a quiet block and for every kind of event, the first of each kind
// included: shared data is read without a lock, and the message-thread check takes none.
#include "MidiLearnTestSupport.h"

#include "support/LockCounting.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace learntest;

namespace
{
// Two groups, one with an effect of its own, a top-level reverb, a voice LFO on the first group's
// volume, a controller and velocity bound to it, a keyswitch that swallows its note, and a zone that
// the mod wheel starts at its top.
const char* presetXml()
{
    return R"(<effects><effect type="reverb"/></effects>
<modulators><lfo scope="voice"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME" modBehavior="multiply"/></lfo></modulators>
<groups><group><effects><effect type="gain" level="-3"/></effects>
<sample path="tone.wav" rootNote="69" loopEnabled="true" loNote="30" hiNote="100"/></group>
<group><sample path="tone.wav" rootNote="69" onLoCC1="127" onHiCC1="127"/></group></groups>
<midi><cc number="7"><binding level="group" type="amp" groupIndex="0" parameter="AMP_VOLUME"/></cc>
<velocity><binding level="group" type="amp" groupIndex="0" parameter="PAN"/></velocity>
<note note="24" swallowNotes="true"><binding level="group" type="amp" groupIndex="0" parameter="ENABLED" translation="fixed_value" translationValue="true"/></note></midi>)";
}

struct Case
{
    const char* name;
    std::vector<juce::MidiMessage> messages;
};

juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }
} // namespace

TEST (AudioThreadLocks, BlocksAndEveryKindOfEventTakeOnlyTheLocksTheDesignNames)
{
    if (! zktest::LockCounter::isSupported())
        GTEST_SKIP() << "locks are not counted in this build";

    ASSERT_EQ (zktest::LockCounter::countsOfKnownLocks(), 3); // the counter sees every kind

    // In the order played; each case's block is rendered three times, with what it left sounding.
    const Case cases[] = {
        { "quiet", {} },
        { "unbound controller", { cc (20, 5), cc (20, 6) } },
        { "note on", { juce::MidiMessage::noteOn (1, 60, 0.8f), juce::MidiMessage::noteOn (2, 64, 0.5f) } },
        { "sustain pedal", { cc (64, 127), juce::MidiMessage::noteOff (1, 60), cc (64, 0) } },
        { "mod wheel", { cc (1, 10), cc (1, 30) } },
        { "controller that starts a zone", { cc (1, 127), cc (1, 0) } },
        { "bound controller", { cc (7, 90), cc (7, 100) } },
        { "pitch bend", { juce::MidiMessage::pitchWheel (1, 1000), juce::MidiMessage::pitchWheel (2, 9000) } },
        { "swallowed keyswitch", { juce::MidiMessage::noteOn (1, 24, 0.8f), juce::MidiMessage::noteOff (1, 24) } },
        { "note off", { juce::MidiMessage::noteOff (2, 64) } },
        { "quiet after", {} },
    };

    for (const bool wholeSamplesInMemory : { true, false })
    {
        SCOPED_TRACE (wholeSamplesInMemory ? "memory" : "streaming");
        auto p = zktest::makeOfflineProcessor ({ wholeSamplesInMemory, sampleRate, blockSize });
        ASSERT_TRUE (loadPreset (*p, presetXml()));

        juce::AudioBuffer<float> block (2, blockSize);

        for (const auto& c : cases)
        {
            for (int round = 0; round < 3; ++round)
            {
                SCOPED_TRACE (juce::String (c.name) + ", round " + juce::String (round));
                juce::MidiBuffer midi;
                for (size_t i = 0; i < c.messages.size(); ++i)
                    midi.addEvent (c.messages[i], 16 + 64 * (int) i);

                int counted = -1;
                juce::String described;

                // On a thread of its own, as the audio thread: the message thread's own paths differ.
                std::thread audio ([&]
                {
                    zktest::LockCounter counter;
                    counter.allowWithin (p->keyboardState);
                    counter.allow (p->pitchBendModWheelState.lock);
                    zktest::allowNamedEngineLocks (counter, p->sampler);
                    counter.reset();

                    p->processBlock (block, midi);

                    counted = counter.count();
                    described = counter.describe();
                });
                audio.join();

                EXPECT_EQ (counted, 0) << described;
            }
        }
    }
}
