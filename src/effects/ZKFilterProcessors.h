#pragma once

#include "effects/ZKModulatableProcessorBase.h"

// Two-pole state-variable filter for the "lowpass", "lowpass_4pl", "bandpass" and "highpass" effects.
// The wave player writes cutoff and resonance directly and then calls updateCoefficients().
class ZKFilterProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKFilterProcessor (std::shared_ptr<ZKEffectSetting> setting);

    const juce::String getName() const override { static const juce::String name ("Filter"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    // Hands mode, cutoff and resonance to the filter.
    void updateCoefficients();

    float getFilterCutoff() const noexcept { return filter.getCutoffFrequency(); }
    float getFilterResonance() const noexcept { return filter.getResonance(); }

    juce::dsp::StateVariableTPTFilter<float> filter;
    int mode = 0; // 0 low-pass, 1 band-pass, 2 high-pass
    float cutoff = 22000.0f;
    float resonance = 0.70710677f;
    float maxCutoff = 22040.0f;

private:
    float limitCutoff (float hz) const noexcept;
};

// One channel of a one-pole low-pass: y = b*x + a*y[-1].
class ZKOnePoleFilter
{
public:
    void setCutoffFrequency (float hz);
    void setSampleRate (float rate) noexcept { sampleRate = rate; }
    // Recomputes a and b for the given cutoff even when it equals the current one.
    void recompute (float hz);

    float processSample (float x) noexcept
    {
        const double y = b * x + a * state;
        state = y;
        return (float) y;
    }

    float sampleRate = 44100.0f;
    float maxCutoff = 22050.0f;
    double cutoff = 22050.0;
    double b = 1.0;
    double a = 0.0;
    double state = 0.0;
};

// One-pole low-pass for the "lowpass_1pl" effect.
class ZKOnePoleLowPassFilterProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKOnePoleLowPassFilterProcessor (std::shared_ptr<ZKEffectSetting> setting);

    const juce::String getName() const override { static const juce::String name ("OnePoleLowPass"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override {}

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    ZKOnePoleFilter filters[2];
    float cutoff = 22000.0f;
    float maxCutoff = 22040.0f;
};

// Single peak (or notch) band for the "peak" and "notch" effects.
class ZKEQProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKEQProcessor (std::shared_ptr<ZKEffectSetting> setting);

    const juce::String getName() const override { static const juce::String name ("EQ"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    // Recomputes both filters' coefficients when any input differs from those in force.
    void updateCoefficients (int mode, double sampleRate, double frequency, double q, double gain);

    juce::IIRFilter filters[2];
    int mode = 1; // 1 peak, 0 notch
    double frequency = 22040.0;
    double q = 0.7071067811865476;
    double gain = 0.0;
    float maxFrequency = 22040.0f;

    // The inputs of the coefficients in force.
    int coefficientMode = -1;
    double coefficientFrequency = 22040.0;
    double coefficientQ = 0.7071067811865476;
    double coefficientGain = 0.0;
    double coefficientSampleRate = 0.0;

private:
    double limitFrequency (double hz) const noexcept;
};
