/*
 * Checks the delay, chorus, phaser and reverb processors on their own, then that an effect chain
 * builds all four from settings. A processor takes its parameters from the setting when
 * constructed, so limits and delay times can be read without running audio. Tests that process a
 * buffer call prepareToPlay first and keep a copy of the input where they need it, because
 * processing happens in place. The delay also follows a tempo manager when it is given one.
 */
#include "effects/ZKEffectChain.h"
#include "effects/ZKTimeBasedProcessors.h"
#include "effects/EffectTestSupport.h"
#include "engine/ZKTempoManager.h"

#include <gtest/gtest.h>

using zkfx::makeSetting;

namespace
{
// Reads where the smoothed delays are heading, in samples, rather than their current values, so no
// audio has to run until a ramp has finished.
std::pair<float, float> delayTargets (const ZKDelayProcessor& delay)
{
    return { delay.smoothedDelay[0].getTargetValue(), delay.smoothedDelay[1].getTargetValue() };
}
} // namespace

TEST (DelayProcessor, MusicalTimeFollowsTheTempo)
{
    // Declared before the delay, which holds its address, so that it is destroyed after it.
    ZKTempoManager tempo;
    tempo.setBpm (120.0f);
    ZKDelayProcessor delay (makeSetting ({ { "type", "delay" }, { "delayTimeFormat", "musical_time" }, { "delayTime", 13 } }),
                            &tempo);
    delay.prepareToPlay (44100.0, 512);
    EXPECT_FLOAT_EQ (delay.delaySeconds, 0.5f);
    // With no stereoOffset given, the channels lie 0.01 s either side of the 0.5 s beat: 0.51 *
    // 44100 = 22491 and 0.49 * 44100 = 21609.
    EXPECT_EQ (delayTargets (delay), std::make_pair (22491.0f, 21609.0f));

    tempo.setBpm (60.0f);
    // A beat at 60 bpm lasts 1 s. The new times are there straight after setBpm, with no block
    // processed in between.
    EXPECT_FLOAT_EQ (delay.channelDelay[0], 1.01f);
    EXPECT_FLOAT_EQ (delay.channelDelay[1], 0.99f);
}

TEST (DelayProcessor, DelayTimeTable)
{
    struct Case { const char* format; double time; double offset; float left; float right; };
    // Half the offset is taken from the left time and added to the right, and the limits of 0.001
    // and 10 seconds apply after that. For time 1 and offset 4, left is 1 - 2 = -1, raised to
    // 0.001, and right is 1 + 2 = 3. Time 0 with offset -0.02 gives 0.01 on the left, not 0.011,
    // so the time itself is not limited first. Without a tempo manager a beat counts as 0.5 s.
    const Case cases[] = {
        { "musical_time", 25, -0.02, 6 * 0.5f + 0.01f, 6 * 0.5f - 0.01f },          // index 20: six beats
        { "musical_time", -3, 0, 0.5f / 24.0f, 0.5f / 24.0f },                      // index 0: 1/24 beat
        { "seconds", 20, -0.02, 10.0f, 10.0f },
        { "seconds", 0, 0, 0.001f, 0.001f },
        { "seconds", 0, -0.02, 0.01f, 0.001f },
        { "seconds", 1, 4, 0.001f, 3.0f },
    };

    for (const auto& c : cases)
    {
        ZKDelayProcessor delay (makeSetting ({ { "type", "delay" }, { "delayTimeFormat", c.format },
                                               { "delayTime", c.time }, { "stereoOffset", c.offset } }),
                                nullptr);
        EXPECT_NEAR (delay.channelDelay[0], c.left, 1e-6) << c.format << " " << c.time;
        EXPECT_NEAR (delay.channelDelay[1], c.right, 1e-6) << c.format << " " << c.time;
    }
}

TEST (DelayProcessor, ImpulseComesBackAfterTheDelayWithSoftClippedFeedback)
{
    ZKDelayProcessor delay (makeSetting ({ { "type", "delay" }, { "delayTime", 0.01 }, { "stereoOffset", 0 },
                                           { "wetLevel", 0.5 }, { "feedback", 0.5 } }),
                            nullptr);
    delay.prepareToPlay (44100.0, 2048);

    juce::AudioBuffer<float> buffer (2, 2048);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    delay.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.0f);
    // 0.01 s is 441 samples. The input passes through tanh on its way into the line and the wet
    // level scales what comes out. The second echo is the first one's line signal times the
    // feedback of 0.5, through tanh again.
    EXPECT_NEAR (buffer.getSample (0, 441), 0.5f * std::tanh (1.0f), 1e-5);
    EXPECT_NEAR (buffer.getSample (0, 882), 0.5f * std::tanh (0.5f * std::tanh (1.0f)), 1e-5);
    // The impulse was on the left channel only, so an echo here would mean that the channels feed
    // each other.
    EXPECT_EQ (buffer.getSample (1, 441), 0.0f);

    // Full feedback on a constant input: what recirculates stays below 1.
    ZKDelayProcessor loop (makeSetting ({ { "type", "delay" }, { "delayTime", 0.001 }, { "stereoOffset", 0 },
                                          { "wetLevel", 1 }, { "feedback", 1 } }),
                           nullptr);
    loop.prepareToPlay (44100.0, 4096);
    juce::AudioBuffer<float> ones (2, 4096);
    for (int block = 0; block < 4; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 4096);
        loop.processBlock (ones, midi);
        // The dry input adds 1 and the recirculating part, at full wet level, stays below 1, so
        // the sum stays below 2.
        EXPECT_LT (ones.getMagnitude (0, 4096), 2.0f);
    }
}

TEST (DelayProcessor, SilentDelayIsSkippedWhenIdleEffectsAreDisabled)
{
    auto setting = makeSetting ({ { "type", "delay" }, { "delayTime", 0.001 }, { "stereoOffset", 0 }, { "wetLevel", 0 } });
    ZKDelayProcessor delay (setting, nullptr);
    delay.prepareToPlay (44100.0, 256);
    delay.setDisableWhenNotInUse (true);

    juce::AudioBuffer<float> buffer (2, 256);
    zkfx::fillSine (buffer, 440.0, 44100.0);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    delay.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 100), original.getSample (0, 100));

    // Nothing was fed to the line: with the effect back on, the first echo is of silence.
    setting->tree.setProperty ("wetLevel", 1.0, nullptr);
    // 32 samples are fewer than the 44 of the delay, so anything heard in this block could only
    // come from the sine block before it.
    juce::AudioBuffer<float> silence (2, 32);
    silence.clear();
    delay.processBlock (silence, midi);
    EXPECT_EQ (silence.getMagnitude (0, 32), 0.0f);
}

TEST (DelayProcessor, ModulatedOffsetIsLimited)
{
    ZKDelayProcessor delay (makeSetting ({ { "type", "delay" }, { "delayTime", 0.5 } }), nullptr);
    auto data = std::make_shared<ZKModulationData> (1, 1);
    data->addValue (0, zkfx::effectValue (BindingParameter::FX_STEREO_OFFSET, 0, -0.5));
    delay.applyModulation (*data->getChunk (0), 3, -1, 0, nullptr, 0);
    // The value replaces the offset with -0.5, which is then raised to 0, so both channels get the
    // plain delay time. A setting may hold a negative offset, as the table above does with -0.02.
    EXPECT_EQ (delay.offset, 0.0f);
    EXPECT_FLOAT_EQ (delay.channelDelay[0], 0.5f);
    EXPECT_FLOAT_EQ (delay.channelDelay[1], 0.5f);
}

TEST (TimeBasedProcessors, SettingLimits)
{
    ZKChorusProcessor chorus (makeSetting ({ { "type", "chorus" }, { "mix", 2 }, { "modRate", 20 }, { "modDepth", -0.5 } }));
    EXPECT_EQ (chorus.mix, 1.0f);
    EXPECT_EQ (chorus.modRate, 10.0f);
    EXPECT_EQ (chorus.modDepth, 0.0f);

    ZKPhaserProcessor phaser (makeSetting ({ { "type", "phaser" }, { "centerFrequency", 30000 }, { "feedback", -0.5 } }));
    EXPECT_EQ (phaser.centreFrequency, 22000.0f);
    EXPECT_EQ (phaser.feedback, 0.0f);
    // No mix is given in the setting, so this is the phaser's own default.
    EXPECT_FLOAT_EQ (phaser.mix, 0.8f);

    ZKReverbProcessor reverb (makeSetting ({ { "type", "reverb" }, { "roomSize", 5 }, { "damping", -0.5 } }));
    EXPECT_EQ (reverb.getReverbParameters().roomSize, 1.0f);
    EXPECT_EQ (reverb.getReverbParameters().damping, 0.0f);
}

TEST (ReverbProcessor, DrySignalComesOutAtUnityAndIdleReverbIsSkipped)
{
    ZKReverbProcessor reverb (makeSetting ({ { "type", "reverb" } }));
    reverb.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    zkfx::fillSine (buffer, 440.0, 48000.0);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    reverb.processBlock (buffer, midi);
    // The reverb stage doubles the dry signal and the gain after it multiplies by 0.501, which
    // makes about 1.002. Sample 300 comes before the first reflections of JUCE's reverb, so the
    // ratio holds only the dry part.
    EXPECT_NEAR (buffer.getSample (0, 300) / original.getSample (0, 300), 2.0 * 0.501, 0.01);

    reverb.setDisableWhenNotInUse (true);
    buffer.makeCopyOf (original);
    reverb.processBlock (buffer, midi);
    // Exact equality tells a skipped reverb from a running one, whose output would be about 0.2
    // percent louder.
    EXPECT_EQ (buffer.getSample (0, 300), original.getSample (0, 300));

    // Three channels: the reverb leaves them, the gain still applies.
    reverb.setDisableWhenNotInUse (false);
    juce::AudioBuffer<float> three (3, 64);
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::fill (three.getWritePointer (ch), 1.0f, 64);
    reverb.processBlock (three, midi);
    EXPECT_NEAR (three.getSample (2, 10), 0.501f, 1e-3);
    EXPECT_NEAR (three.getSample (0, 10), 0.501f, 1e-3);
}

TEST (ChorusAndPhaser, ProcessStereoSignals)
{
    ZKChorusProcessor chorus (makeSetting ({ { "type", "chorus" }, { "mix", 1 } }));
    chorus.prepareToPlay (48000.0, 4800);
    juce::AudioBuffer<float> buffer (2, 4800);
    zkfx::fillSine (buffer, 440.0, 48000.0);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    chorus.processBlock (buffer, midi);
    // Fully wet: the output is the modulated delay lines, a few milliseconds behind the input.
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);
    // Measures the second half only, 50 ms after the start, when the delay lines have long been
    // filled.
    EXPECT_GT (buffer.getMagnitude (0, 2400, 2400), 0.3f);
    EXPECT_NE (buffer.getSample (1, 3000), buffer.getSample (0, 3000));

    ZKPhaserProcessor phaser (makeSetting ({ { "type", "phaser" } }));
    phaser.prepareToPlay (48000.0, 4800);
    buffer.makeCopyOf (original);
    phaser.processBlock (buffer, midi);
    // Looks for a runaway or NaN in the feedback path first, since a level comparison alone says
    // little about such samples.
    for (int i = 0; i < 4800; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    EXPECT_GT (buffer.getMagnitude (0, 4800), 0.1f);
}

TEST (EffectChain, FactoryBuildsTheTimeBasedKinds)
{
    ZKTempoManager tempo;
    ZKEffectChain chain (&tempo);
    juce::Array<std::shared_ptr<ZKEffectSetting>> settings;
    for (auto* type : { "chorus", "delay", "phaser", "reverb" })
        settings.add (makeSetting ({ { "type", type } }));
    chain.setEffectSettings (settings);

    juce::StringArray names;
    for (int i = 0; i < chain.getNumSlots(); ++i)
        names.add (chain.getProcessor (i)->getName());
    // The names also fix the order: slot i holds the processor of setting i.
    EXPECT_EQ (names, juce::StringArray ({ "Chorus", "Delay", "Phaser", "Reverb" }));
}
