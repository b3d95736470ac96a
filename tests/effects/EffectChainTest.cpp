#include "effects/ZKEffectChain.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Settings = juce::Array<std::shared_ptr<ZKEffectSetting>>;

std::shared_ptr<ZKEffectSetting> effect (const char* type)
{
    return zkfx::makeSetting ({ { "type", type } });
}

juce::StringArray kinds (const ZKEffectChain& chain)
{
    juce::StringArray names;
    for (int i = 0; i < chain.getNumSlots(); ++i)
        names.add (chain.getProcessor (i) != nullptr ? chain.getProcessor (i)->getName() : juce::String ("-"));
    return names;
}
} // namespace

TEST (EffectChain, SameKindsInTheSameOrderKeepTheirProcessors)
{
    ZKEffectChain chain (nullptr);
    chain.setEffectSettings (Settings { effect ("gain"), effect ("lowpass") });
    auto* first = chain.getProcessor (0);
    auto* second = chain.getProcessor (1);

    auto newGain = effect ("gain");
    chain.setEffectSettings (Settings { newGain, effect ("highpass") });
    EXPECT_EQ (chain.getProcessor (0), first);
    EXPECT_EQ (chain.getProcessor (1), second);
    EXPECT_EQ (first->getEffectSetting(), newGain);

    chain.setEffectSettings (Settings { effect ("lowpass"), effect ("gain") });
    EXPECT_EQ (kinds (chain), juce::StringArray ({ "Filter", "Gain" }));
    EXPECT_NE (chain.getProcessor (0), first);
}

TEST (EffectChain, SlotRules)
{
    struct Case
    {
        std::vector<const char*> before;
        std::vector<const char*> after;
        juce::StringArray expected;
        int active;
    };
    const Case cases[] = {
        // a shorter list deletes the later entries and leaves them empty
        { { "peak", "gain", "wave_shaper" }, { "notch" }, { "EQ", "-", "-" }, 1 },
        // a type without a processor keeps whatever stood in its slot
        { { "wave_folder" }, { "unknown" }, { "WaveFolder" }, 1 },
        // on an empty chain a type-0 setting adds nothing, so the next one lands at entry 0
        { {}, { "", "gain" }, { "Gain" }, 1 },
        // on a chain of two entries it replaces entry 1
        { { "peak", "peak" }, { "", "gain" }, { "EQ", "Gain" }, 2 },
        // "lowpass_1pl" keeps the one-pole processor; "lowpass" and "lowpass_4pl" share the filter
        { { "lowpass_1pl", "lowpass" }, { "lowpass_1pl", "lowpass_4pl" }, { "OnePoleLowPass", "Filter" }, 2 },
    };

    for (const auto& c : cases)
    {
        ZKEffectChain chain (nullptr);
        Settings before, after;
        for (auto* t : c.before) before.add (effect (t));
        for (auto* t : c.after) after.add (effect (t));
        chain.setEffectSettings (before);
        auto* kept = chain.getProcessor (0);
        chain.setEffectSettings (after);
        EXPECT_EQ (kinds (chain), c.expected);
        EXPECT_EQ (chain.getNumActive(), c.active);
        if (c.before.size() == 1 && juce::String (c.after[0]) == "unknown")
            EXPECT_EQ (chain.getProcessor (0), kept);
    }
}

TEST (EffectChain, AtMostSixteenEffects)
{
    ZKEffectChain chain (nullptr);
    Settings settings;
    for (int i = 0; i < 17; ++i)
        settings.add (effect ("gain"));
    chain.setEffectSettings (settings);
    EXPECT_EQ (chain.getNumSlots(), 16);
    EXPECT_EQ (chain.getNumActive(), 16);
    EXPECT_EQ (chain.getProcessor (16), nullptr);
    EXPECT_EQ (chain.getProcessor (-1), nullptr);
}

TEST (EffectChain, PrepareRunsOnlyWhenSomethingChanged)
{
    ZKEffectChain chain (nullptr);
    chain.setEffectSettings (Settings { effect ("gain") });
    auto* gain = chain.getProcessor (0);

    chain.prepare (48000.0, 512, 1, false);
    EXPECT_EQ (gain->getSampleRate(), 48000.0);

    // The chain always stores two channels, so asking for one runs the prepare every time.
    gain->setRateAndBufferSizeDetails (1.0, 1);
    chain.prepare (48000.0, 512, 1, false);
    EXPECT_EQ (gain->getSampleRate(), 48000.0);

    gain->setRateAndBufferSizeDetails (1.0, 1);
    chain.prepare (48000.0, 512, 2, false); // nothing changed
    EXPECT_EQ (gain->getSampleRate(), 1.0);
    chain.prepare (48000.0, 512, 2, true);
    EXPECT_EQ (gain->getSampleRate(), 48000.0);

    // A processor added to a prepared chain is prepared at once.
    chain.setEffectSettings (Settings { effect ("gain"), effect ("peak") });
    EXPECT_EQ (chain.getProcessor (1)->getSampleRate(), 48000.0);
}

TEST (EffectChain, ProcessRunsEachEntryWithItsPositionAsEffectIndex)
{
    ZKEffectChain chain (nullptr);
    chain.setEffectSettings (Settings { zkfx::makeSetting ({ { "type", "gain" }, { "level", "0 dB" } }),
                                        zkfx::makeSetting ({ { "type", "gain" }, { "level", "0 dB" } }) });
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    // Not yet prepared: nothing happens.
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    chain.process (buffer, midi, nullptr);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.0f);

    chain.prepare (48000.0, 64, 2, false);
    auto data = std::make_shared<ZKModulationData> (1, 2);
    data->addValue (0, zkfx::effectValue (45, 2, 0.5, 1)); // halves effect 1 only
    chain.process (buffer, midi, data);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f);

    // Settings of type 0 only: nothing active, nothing processed.
    ZKEffectChain empty (nullptr);
    empty.setEffectSettings (Settings { effect ("") });
    empty.prepare (48000.0, 64, 2, false);
    EXPECT_EQ (empty.getNumActive(), 0);
    empty.process (buffer, midi, data);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f);
}
