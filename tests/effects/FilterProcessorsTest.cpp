#include "effects/ZKFilterProcessors.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

using zkfx::makeSetting;

TEST (FilterProcessor, LimitsAndDefaults)
{
    struct Case { std::shared_ptr<ZKEffectSetting> setting; double prepareRate; float cutoff; float resonance; };
    const Case cases[] = {
        { makeSetting ({ { "type", "lowpass" }, { "frequency", 10 } }), 0.0, 60.0f, 0.70710677f },
        { makeSetting ({ { "type", "bandpass" }, { "frequency", 30000 } }), 0.0, 22040.0f, 0.70710677f },
        { makeSetting ({ { "type", "highpass" } }), 0.0, 60.0f, 0.70710677f },
        { makeSetting ({ { "type", "lowpass" }, { "resonance", 0 } }), 0.0, 22000.0f, 0.01f },
        { makeSetting ({ { "type", "lowpass" }, { "resonance", 9 } }), 0.0, 22000.0f, 5.0f },
    };

    for (const auto& c : cases)
    {
        ZKFilterProcessor filter (c.setting);
        EXPECT_FLOAT_EQ (filter.cutoff, c.cutoff);
        EXPECT_FLOAT_EQ (filter.resonance, c.resonance);
    }

    // After a prepare at 48 kHz a later frequency of 30000 gives 23990 Hz.
    auto setting = makeSetting ({ { "type", "lowpass" } });
    ZKFilterProcessor filter (setting);
    filter.prepareToPlay (48000.0, 512);
    setting->tree.setProperty ("frequency", 30000, nullptr);
    juce::AudioBuffer<float> buffer (2, 8);
    juce::MidiBuffer midi;
    filter.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (filter.cutoff, 23990.0f);
    EXPECT_EQ (filter.mode, 0);
}

TEST (FilterProcessor, LowPassResponse)
{
    ZKFilterProcessor filter (makeSetting ({ { "type", "lowpass" }, { "frequency", 1000 } }));
    filter.prepareToPlay (48000.0, 48000);
    EXPECT_NEAR (zkfx::sineGainDb (filter, 100.0, 48000.0), 0.0, 0.2);
    filter.reset();
    EXPECT_NEAR (zkfx::sineGainDb (filter, 1000.0, 48000.0), -3.0, 0.3);
    filter.reset();
    EXPECT_LT (zkfx::sineGainDb (filter, 10000.0, 48000.0), -35.0);
}

TEST (FilterProcessor, HighAndBandPassResponses)
{
    ZKFilterProcessor high (makeSetting ({ { "type", "highpass" }, { "frequency", 2000 } }));
    high.prepareToPlay (48000.0, 48000);
    EXPECT_LT (zkfx::sineGainDb (high, 200.0, 48000.0), -35.0);
    high.reset();
    EXPECT_NEAR (zkfx::sineGainDb (high, 15000.0, 48000.0), 0.0, 0.5);

    // The band-pass peaks at its centre with a gain equal to the resonance.
    ZKFilterProcessor band (makeSetting ({ { "type", "bandpass" }, { "frequency", 3000 }, { "resonance", 2 } }));
    band.prepareToPlay (48000.0, 48000);
    EXPECT_NEAR (zkfx::sineGainDb (band, 3000.0, 48000.0), 6.02, 0.3);
    band.reset();
    EXPECT_LT (zkfx::sineGainDb (band, 300.0, 48000.0), -14.0);
}

TEST (FilterProcessor, ModulatedCutoffReturnsToTheBaseInTheNextChunk)
{
    ZKFilterProcessor filter (makeSetting ({ { "type", "lowpass" }, { "frequency", 500 }, { "resonance", 1 } }));
    filter.prepareToPlay (48000.0, 512);

    auto data = std::make_shared<ZKModulationData> (2, 2);
    data->addValue (0, zkfx::effectValue (24, 1, 1000.0));
    data->addValue (0, zkfx::effectValue (25, 2, 3.0));
    filter.applyModulation (*data->getChunk (0), 3, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (filter.getFilterCutoff(), 1500.0f);
    EXPECT_FLOAT_EQ (filter.getFilterResonance(), 3.0f);
    EXPECT_FLOAT_EQ (filter.cutoff, 500.0f);

    data->addValue (1, zkfx::effectValue (25, 0, 1.0));
    filter.applyModulation (*data->getChunk (1), 3, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (filter.getFilterCutoff(), 500.0f);
}

TEST (FilterProcessor, CutoffStaysBelowNyquistAfterAPrepareAtALowerRate)
{
    ZKFilterProcessor filter (makeSetting ({ { "type", "lowpass" }, { "frequency", 20000 } }));
    filter.prepareToPlay (22050.0, 512);
    EXPECT_LT (filter.getFilterCutoff(), 11025.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    zkfx::fillSine (buffer, 440.0, 22050.0);
    juce::MidiBuffer midi;
    filter.processBlock (buffer, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
}

TEST (OnePoleLowPass, CoefficientAndModulation)
{
    ZKOnePoleLowPassFilterProcessor onePole (makeSetting ({ { "type", "lowpass_1pl" }, { "frequency", 1000 } }));
    onePole.prepareToPlay (48000.0, 512);
    EXPECT_NEAR (onePole.filters[0].a, 0.8773, 1e-4);
    EXPECT_NEAR (onePole.filters[1].b, 1.0 - 0.8773, 1e-4);

    // Missing frequency: 60 Hz.
    ZKOnePoleLowPassFilterProcessor unset (makeSetting ({ { "type", "lowpass_1pl" } }));
    EXPECT_FLOAT_EQ (unset.cutoff, 60.0f);

    juce::AudioBuffer<float> impulse (1, 4);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    onePole.reset();
    onePole.filters[0].state = 0.0;
    onePole.processBlock (impulse, midi);
    EXPECT_NEAR (impulse.getSample (0, 0), 1.0 - 0.8773, 1e-4);
    EXPECT_NEAR (impulse.getSample (0, 1), (1.0 - 0.8773) * 0.8773, 1e-4);
}

TEST (EQProcessor, PeakGainAndLimits)
{
    ZKEQProcessor eq (makeSetting ({ { "type", "peak" }, { "frequency", 1000 }, { "q", 1 }, { "gain", 4 } }));
    eq.prepareToPlay (48000.0, 48000);
    EXPECT_NEAR (zkfx::sineGainDb (eq, 1000.0, 48000.0), 12.04, 0.2);

    const std::pair<std::shared_ptr<ZKEffectSetting>, std::pair<double, double>> limits[] = {
        { makeSetting ({ { "type", "notch" }, { "q", 40 }, { "gain", -1 } }), { 18.0, 0.0 } },
        { makeSetting ({ { "type", "peak" } }), { 0.70710677, 0.0 } },
    };
    for (const auto& [setting, expected] : limits)
    {
        ZKEQProcessor limited (setting);
        EXPECT_NEAR (limited.q, expected.first, 1e-6);
        EXPECT_EQ (limited.gain, expected.second);
        EXPECT_EQ (limited.frequency, 22040.0);
        EXPECT_EQ (limited.mode, 1);
    }
}

TEST (EQProcessor, NothingBeforePrepareAndNoNaNsAfterIt)
{
    // Gain 0 is a full cut at the band's frequency: finite, not a division by zero.
    ZKEQProcessor eq (makeSetting ({ { "type", "peak" }, { "frequency", 1000 }, { "gain", 0 } }));

    juce::AudioBuffer<float> buffer (2, 256);
    zkfx::fillSine (buffer, 1000.0, 48000.0);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    eq.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 100), original.getSample (0, 100));

    eq.prepareToPlay (48000.0, 48000);
    EXPECT_LT (zkfx::sineGainDb (eq, 1000.0, 48000.0), -40.0);

    // The default band at 22040 Hz, prepared at 22050 Hz, stays below Nyquist.
    ZKEQProcessor top (makeSetting ({ { "type", "peak" }, { "gain", 2 } }));
    top.prepareToPlay (22050.0, 512);
    juce::AudioBuffer<float> low (2, 512);
    zkfx::fillSine (low, 440.0, 22050.0);
    top.processBlock (low, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (low.getSample (1, i)));
}

TEST (EQProcessor, OnlyTheFirstTwoChannelsAreFiltered)
{
    ZKEQProcessor eq (makeSetting ({ { "type", "peak" }, { "frequency", 1000 }, { "gain", 4 } }));
    eq.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (3, 512);
    zkfx::fillSine (buffer, 1000.0, 48000.0);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    eq.processBlock (buffer, midi);
    EXPECT_NE (buffer.getSample (1, 300), original.getSample (1, 300));
    EXPECT_EQ (buffer.getSample (2, 300), original.getSample (2, 300));
}
