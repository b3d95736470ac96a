/*
 * Declares three amplitude effects that a slot of ZKEffectChain can hold: a linear gain, a wave
 * folder and a tanh saturator. ZKEffectChain::createProcessor builds each from a shared
 * ZKEffectSetting, prepareToPlay gives it the rate and block size, and the audio then passes
 * through processSamples in place, one range of the buffer at a time. Values reach a processor by
 * two ways: applyEffectSetting for the setting itself and applyModulation for a chunk of
 * modulation.
 */
#pragma once

#include "effects/ZKModulatableProcessorBase.h"

// Plain linear gain for the "gain" effect (0 to 8).
class ZKGainProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKGainProcessor (std::shared_ptr<ZKEffectSetting> setting);

    // The name has to equal the one ZKEffectChain::kindNameForType gives for GAIN, since the chain
    // compares the two to decide whether a slot keeps its processor.
    const juce::String getName() const override { static const juce::String name ("Gain"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    // Ends a ramp in progress by jumping to the target; the target gain itself is kept.
    void reset() override { gain.reset(); }

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    // The parameter `level` is the binding level and hides the field of the same name, so the gain
    // has to be reached as this->level in here.
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    // Gives the gain being ramped to, not the momentary value during a ramp.
    float getGainLinear() const noexcept { return gain.getGainLinear(); }

    juce::dsp::Gain<float> gain;
    // No level text of the gain effect reads as -1, because gainLevelFromValue gives 0 or more.
    float level = -1.0f;
};

// One-fold wave folder for the "wave_folder" effect.
class ZKWaveFolderProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKWaveFolderProcessor (std::shared_ptr<ZKEffectSetting> setting);

    const juce::String getName() const override { static const juce::String name ("WaveFolder"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override { setRateAndBufferSizeDetails (sampleRate, blockSize); }
    void reset() override {}

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    static float fold (float x, float drive, float threshold) noexcept;

    // These start at the defaults fillTypeDefaults gives a wave folder, 1 for drive and 0.25 for
    // threshold.
    float drive = 1.0f, currentDrive = 1.0f;
    float threshold = 0.25f, currentThreshold = 0.25f;
};

// Tanh saturator with drive, drive boost and output level for the "wave_shaper" effect, four times
// oversampled when highQuality is on.
class ZKWaveShaperProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKWaveShaperProcessor (std::shared_ptr<ZKEffectSetting> setting);

    const juce::String getName() const override { static const juce::String name ("WaveShaper"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    // The transfer function: a rational tanh for |v| <= 5, the tanh table beyond.
    float transfer (float v) const noexcept;
    float shape (float x, float drive, float boost, float outputLevel) const noexcept;

    bool isSkipped() const noexcept;

    bool highQuality = true;
    double specSampleRate = 44100.0;
    int specBlockSize = 512;
    int specChannels = 2;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    float drive = 1.0f, currentDrive = 1.0f;
    // A new target is taken at once until a reset with a rate and ramp time gives the smoother a
    // length.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> driveSmoother { 1.0f };
    float outputLevel = 1.0f, currentOutputLevel = 1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputSmoother { 1.0f };
    float driveBoost = 0.0f, currentDriveBoost = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> boostSmoother { 0.0f };
    // Has no initial values, so it must be filled before transfer first looks beyond 5.
    float tanhTable[1024];

private:
    // An AudioBlock is a view that owns no samples: passing it by value copies no audio, and
    // writes land in the caller's buffer.
    void processRange (juce::dsp::AudioBlock<float> block);
    bool oversamplingReady = false;
};
