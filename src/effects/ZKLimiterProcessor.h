#pragma once

#include "effects/ZKModulatableProcessorBase.h"

#include <vector>

// Brick-wall limiter in the form of JUCE's limiter, sample for sample: a first compressor stage
// (-10 dB, ratio 4, attack 2 ms, release 200 ms), a second at the threshold (ratio 1000, attack
// 0.001 ms, the release), the output gain that makes up for the first stage and the threshold, and a
// clip to ±1. The stages run here, fused per sample and two channels at a time, so that a block that
// does not reach either threshold costs the envelope followers alone, and a silent block with settled
// envelopes only a look at its samples; each float is the one JUCE's limiter computes, with denormals
// kept or flushed on both sides (as the audio callback runs). Two things differ, where JUCE's limiter
// breaks down: a threshold at or below -200 dB is held just above it, and a follower that an infinite
// or NaN sample has made NaN starts again from rest at the next sample instead of staying NaN.
//
// The audio processor runs one on its final output (threshold 0 dB, release 0 ms, no effect setting);
// as an effect it follows its setting's threshold and release.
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
    // One compressor stage: a peak envelope follower with attack and release, and a gain that brings
    // what the envelope holds above the threshold down by the ratio.
    struct Stage
    {
        float thresholdDb = 0.0f, ratio = 1.0f, attackMs = 1.0f, releaseMs = 100.0f;
        float threshold = 1.0f, thresholdInverse = 1.0f, exponent = 0.0f;
        float attack = 0.0f, release = 0.0f; // per-sample coefficients of the follower

        void update (double expFactor) noexcept;
    };

    struct Envelopes
    {
        float first = 0.0f, second = 0.0f;
    };

    void setLimiterThreshold (float dB);
    void setLimiterRelease (float ms);
    void updateStages() noexcept;
    void processStages (const juce::dsp::AudioBlock<float>& block) noexcept;

    Stage firstStage, secondStage;
    std::vector<Envelopes> envelopes; // one per channel, sized by prepareToPlay
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputVolume;
    double limiterRate = 44100.0;
    double expFactor = -0.142; // -2 pi 1000 / sample rate once prepared

    float baseThreshold = 0.0f;
    float baseRelease = 0.0f;
    // What the limiter was last given (a threshold at or below -200 dB acts as the lowest one above).
    float heldThreshold = 0.0f;
    float heldRelease = 0.0f;
};
