/*
 * Drives the modulatable processor base through a probe that records the calls it receives, then
 * runs the limiter with no setting attached. A base test makes a setting, usually fills a
 * ZKModulationData, and calls processWithModulation or processBlock. The base calls back into
 * isModulationTarget, applyModulation and processSamples, and the probe's two vectors keep the
 * order and the values for the assertions. Setting edits travel separately: they wait until the
 * next block before applyEffectSetting runs.
 */
#include "effects/ZKLimiterProcessor.h"
#include "effects/ZKModulatableProcessorBase.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
// Records the calls the base makes; parameter code 24 is its modulation target, and each chunk's
// combined value (base 100) is kept.
class ProbeProcessor final : public ZKModulatableProcessorBase
{
public:
    // The setting is attached in the constructor body because by then the probe's own overrides
    // and its counter are in place. Attaching applies the setting at once, so a new probe already
    // has one application.
    explicit ProbeProcessor (std::shared_ptr<ZKEffectSetting> s) { setEffectSetting (std::move (s)); }

    const juce::String getName() const override { return "Probe"; }
    void prepareToPlay (double, int) override {}
    void reset() override {}
    void applyEffectSetting() override { enabled = setting->enabled; ++applications; }
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override
    {
        static constexpr int codes[] = { 24 };
        return hasTargetFor (*data, codes, 1, level, ownerIndex, effectIndex, tags, numTags);
    }
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override
    {
        static constexpr int codes[] = { 24 };
        // Starts again from 100 for each chunk, so values do not build up over a block. Adding 0,
        // 1 and 2 in three chunks gives 100, 101 and 102, where a running total would end at 103.
        double value = 100.0;
        combineChunk (chunk, codes, &value, 1, level, ownerIndex, effectIndex, tags, numTags);
        combined.push_back (value);
        calls.push_back (-1);
    }
    void processSamples (juce::AudioBuffer<float>& buffer, int start, int n) override
    {
        // Packs start and length into one number, which stays unambiguous while n is below 1000.
        // The results are never negative, so they cannot be mistaken for the -1 of
        // applyModulation.
        calls.push_back (start * 1000 + n);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch, start), 0.5f, n);
    }

    std::vector<int> calls; // -1 for applyModulation, start*1000+length for processSamples
    std::vector<double> combined;
    int applications = 0;
};
} // namespace

TEST (ProcessorBase, ModulatedBlockIsProcessedInChunksOf64)
{
    ProbeProcessor probe (zkfx::makeSetting ({ { "type", "gain" } }));
    auto data = std::make_shared<ZKModulationData> (3, 4);
    for (int chunk = 0; chunk < 3; ++chunk)
        data->addValue (chunk, zkfx::effectValue (24, 1, chunk));

    juce::AudioBuffer<float> buffer (2, 150);
    juce::MidiBuffer midi;
    probe.processWithModulation (buffer, midi, data, 3, -1, 0, nullptr, 0);

    // The 150 samples split into 64, 64 and 22. The last pair is -1 followed by 128 * 1000 + 22,
    // so the parameters of a chunk are set before its samples are processed.
    EXPECT_EQ (probe.calls, (std::vector<int> { -1, 64, -1, 64064, -1, 128022 }));
    EXPECT_EQ (probe.combined, (std::vector<double> { 100.0, 101.0, 102.0 }));
}

TEST (ProcessorBase, ChunksPastTheUsedOnesKeepTheLastParameters)
{
    ProbeProcessor probe (zkfx::makeSetting ({ { "type", "gain" } }));
    auto data = std::make_shared<ZKModulationData> (3, 4);
    data->addValue (0, zkfx::effectValue (24, 0, 5.0));

    juce::AudioBuffer<float> buffer (2, 150);
    juce::MidiBuffer midi;
    probe.processWithModulation (buffer, midi, data, 3, -1, 0, nullptr, 0);
    // Only chunk 0 holds a value, so there is a single -1. The audio is still cut at 64 and 128,
    // and the later pieces run with what chunk 0 left in place.
    EXPECT_EQ (probe.calls, (std::vector<int> { -1, 64, 64064, 128022 }));
}

TEST (ProcessorBase, UnmodulatedOrNullDataProcessesTheWholeBlock)
{
    ProbeProcessor probe (zkfx::makeSetting ({ { "type", "gain" } }));
    auto other = std::make_shared<ZKModulationData> (3, 4);
    other->addValue (0, zkfx::effectValue (25, 0, 5.0)); // a parameter the probe does not have

    juce::AudioBuffer<float> buffer (2, 150);
    juce::MidiBuffer midi;
    probe.processWithModulation (buffer, midi, other, 3, -1, 0, nullptr, 0);
    probe.processWithModulation (buffer, midi, nullptr, 3, -1, 0, nullptr, 0);
    // One call of 0 * 1000 + 150 per block: without a matching value the base neither splits the
    // audio nor calls applyModulation.
    EXPECT_EQ (probe.calls, (std::vector<int> { 150, 150 }));
}

TEST (ProcessorBase, CombineRulesFollowChunkOrder)
{
    struct Case { int firstBehaviour; double first; int secondBehaviour; double second; double expected; };
    // Both values go into the same chunk in the order listed. Row two goes from 100 to 100.25 and
    // is then replaced by 0.5; row three is 100 * 3 + 1.
    const Case cases[] = {
        { 0, 0.3, 1, 0.2, 0.5 },   // replace then add
        { 1, 0.25, 0, 0.5, 0.5 },  // add then replace
        { 2, 3.0, 1, 1.0, 301.0 }, // multiply the base, then add
        { 3, 7.0, 1, 0.0, 100.0 }, // an unknown behaviour changes nothing
    };

    for (const auto& c : cases)
    {
        ProbeProcessor probe (zkfx::makeSetting ({ { "type", "gain" } }));
        auto data = std::make_shared<ZKModulationData> (1, 4);
        data->addValue (0, zkfx::effectValue (24, c.firstBehaviour, c.first));
        data->addValue (0, zkfx::effectValue (24, c.secondBehaviour, c.second));

        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        probe.processWithModulation (buffer, midi, data, 3, -1, 0, nullptr, 0);
        // A block of 64 samples is exactly one chunk, and the probe is new for each case, so one
        // value is expected. The assertion also guards the index below.
        ASSERT_EQ (probe.combined.size(), 1u);
        EXPECT_DOUBLE_EQ (probe.combined[0], c.expected);
    }
}

TEST (ProcessorBase, DisabledProcessorPassesAudioOnBothPaths)
{
    ProbeProcessor probe (zkfx::makeSetting ({ { "type", "gain" }, { "enabled", false } }));
    auto data = std::make_shared<ZKModulationData> (2, 4);
    data->addValue (0, zkfx::effectValue (24, 0, 5.0));

    juce::AudioBuffer<float> buffer (2, 100);
    zkfx::fillSine (buffer, 440.0, 48000.0);
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;

    probe.processWithModulation (buffer, midi, data, 3, -1, 0, nullptr, 0);
    probe.processBlock (buffer, midi);
    // An empty list means that the modulated path stopped before applyModulation too, not just
    // before the samples.
    EXPECT_TRUE (probe.calls.empty());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (buffer.getSample (0, i), original.getSample (0, i));
}

TEST (ProcessorBase, SettingChangesReachTheProcessorAtItsNextBlock)
{
    auto setting = zkfx::makeSetting ({ { "type", "gain" } });
    ProbeProcessor probe (setting);
    EXPECT_EQ (probe.applications, 1);

    // Re-setting the same setting re-applies it without registering twice.
    probe.setEffectSetting (setting);
    EXPECT_EQ (probe.applications, 2);

    setting->tree.setProperty ("enabled", false, nullptr);
    EXPECT_EQ (probe.applications, 2); // handed over, not applied on the editing thread
    // The probe copies the enabled flag in applyEffectSetting, so it keeps the old state until a
    // block picks the edit up.
    EXPECT_TRUE (probe.isEnabled());

    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    probe.processBlock (buffer, midi);
    EXPECT_EQ (probe.applications, 3); // once, so the listener was registered once
    EXPECT_FALSE (probe.isEnabled());
    // The edit is applied before the enabled flag is tested, so the very block that picks it up is
    // already bypassed.
    EXPECT_TRUE (probe.calls.empty());
}

TEST (OutputLimiter, KeepsOutputWithinFullScaleWithoutASetting)
{
    ZKLimiterProcessor limiter;
    limiter.prepareToPlay (48000.0, 512);
    EXPECT_EQ (limiter.getThreshold(), 0.0f);
    EXPECT_EQ (limiter.getRelease(), 0.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        zkfx::fillSine (buffer, 220.0, 48000.0, 4.0f);
        limiter.processBlock (buffer, midi);
        // Keeps the largest peak of all blocks, so an overshoot in the first one, before the
        // limiter has settled, is caught as well.
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_LE (peak, 1.0f);
    // A limiter that merely muted its output would pass the upper bound; this lower one rules that
    // out.
    EXPECT_GT (peak, 0.5f);

    // No setting: the modulated path and a stray notification must not touch one.
    auto data = std::make_shared<ZKModulationData> (8, 2);
    data->addValue (0, zkfx::effectValue (40, 0, -12.0));
    limiter.processWithModulation (buffer, midi, data, 3, -1, 0, nullptr, 0);
    limiter.effectSettingChanged (nullptr);
    EXPECT_LE (buffer.getMagnitude (0, 512), 1.0f);
}
