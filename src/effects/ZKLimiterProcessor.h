#pragma once

#include "effects/ZKModulatableProcessorBase.h"

// Brick-wall limiter over JUCE's limiter. The audio processor runs one on its final output (threshold
// 0 dB, release 0 ms, no effect setting); as an effect it follows its setting's threshold and release.
class ZKLimiterProcessor : public ZKModulatableProcessorBase
{
public:
    // The output limiter: no setting, threshold 0 dB, then release 0 ms.
    ZKLimiterProcessor();
    explicit ZKLimiterProcessor (std::shared_ptr<ZKEffectSetting> setting);
    ~ZKLimiterProcessor() override = default;

    const juce::String getName() const override { static const juce::String name ("Limiter"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    float getThreshold() const noexcept { return heldThreshold; }
    float getRelease() const noexcept { return heldRelease; }

private:
    void setLimiterThreshold (float dB);
    void setLimiterRelease (float ms);

    juce::dsp::Limiter<float> limiter;
    float baseThreshold = 0.0f;
    float baseRelease = 0.0f;
    // What the JUCE limiter currently holds (it has no getters).
    float heldThreshold = 0.0f;
    float heldRelease = 0.0f;
};
