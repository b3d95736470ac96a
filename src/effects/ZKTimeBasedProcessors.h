#pragma once

#include "effects/ZKModulatableProcessorBase.h"
#include "effects/ZKTempoSource.h"

#include <memory>
#include <vector>

// The chorus unit: the STK library's where it is installed, else the one of ours with the same
// arithmetic (effects/chorus).
#if CORVALINTHROP_HAS_STK
namespace stk
{
class Chorus;
}
using ZKChorusUnit = stk::Chorus;
#else
namespace zkchorus
{
class Chorus;
}
using ZKChorusUnit = zkchorus::Chorus;
#endif

// Stereo chorus: two chorus units, one per channel.
class ZKChorusProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKChorusProcessor (std::shared_ptr<ZKEffectSetting> setting);
    ~ZKChorusProcessor() override;

    const juce::String getName() const override { static const juce::String name ("Chorus"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return false; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    // Rebuilds both choruses for a new sample rate (nothing when the rate is unchanged).
    void setupChoruses (double sampleRate);
    bool isSkipped() const noexcept { return disableWhenNotInUse && mix < 1.0e-5f; }

    std::vector<std::unique_ptr<ZKChorusUnit>> choruses;
    double builtForRate = 0.0;
    float mix = 0.5f;
    float baseDelay = 0.02f;
    float modDepth = 0.2f;
    float modRate = 0.2f;

private:
    void handMix (float value);
    void handDepth (float value);
    void handRate (float value);
};

// Stereo delay with a soft-clipped feedback path; its time can follow the host tempo.
class ZKDelayProcessor : public ZKModulatableProcessorBase,
                         public ZKTempoSource::Listener
{
public:
    ZKDelayProcessor (std::shared_ptr<ZKEffectSetting> setting, ZKTempoSource* tempoManager);
    ~ZKDelayProcessor() override;

    const juce::String getName() const override { static const juce::String name ("Delay"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return false; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    void tempoChanged (float bpm, float samplesPerBeat) override;

    void updateDelayTime();
    void updateChannelDelays();
    void updateDelayTargets();
    void allocateDelayLine();
    bool isSkipped() const noexcept { return disableWhenNotInUse && wetLevel < 1.0e-5f; }

    // Beats of each tempo division, in the order of the tempo-division names.
    static double beatsOfDivision (int index) noexcept;

    ZKTempoSource* tempoManager = nullptr;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedDelay[2];
    float channelDelay[2] = { 0.51f, 0.49f };
    float wet = 0.5f;
    float delaySeconds = 0.5f;
    float offset = -0.02f;
    float feedbackAmount = 0.5f;
    float sampleRate = 44100.0f;
    float maxDelay = 10.0f;
    int delayTimeFormat = 0;
    float wetLevel = 0.5f, delayTime = 0.5f, stereoOffset = -0.02f, feedback = 0.5f;
    float bpm = 120.0f;

private:
    int allocatedDelaySamples = 0;
};

// JUCE's phaser with rate, depth, centre frequency, feedback and mix.
class ZKPhaserProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKPhaserProcessor (std::shared_ptr<ZKEffectSetting> setting);

    const juce::String getName() const override { static const juce::String name ("Phaser"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override { phaser.reset(); }

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return true; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    void updatePhaser();

    juce::dsp::Phaser<float> phaser;
    float rate = 0.2f;
    float depth = 0.2f;
    float centreFrequency = 400.0f;
    float feedback = 0.7f;
    float mix = 0.8f;
};

// JUCE's reverb followed by a fixed -6 dB gain, which brings the reverb's doubled dry signal back to unity.
class ZKReverbProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKReverbProcessor (std::shared_ptr<ZKEffectSetting> setting);

    const juce::String getName() const override { static const juce::String name ("Reverb"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override;

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return false; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex, int effectIndex,
                             const int* tags, int numTags) override;
    void applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex, int effectIndex,
                          const int* tags, int numTags) override;
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    void updateReverbParameters();
    bool isSkipped() const noexcept { return disableWhenNotInUse && wetLevel < 1.0e-5f; }
    juce::Reverb::Parameters getReverbParameters() const { return chain.get<0>().getParameters(); }

    juce::dsp::ProcessorChain<juce::dsp::Reverb, juce::dsp::Gain<float>> chain;
    float dryLevel = 1.0f;
    float wetLevel = 0.0f;
    float roomSize = 0.7f;
    float damping = 0.3f;

private:
    void setReverbParameters (float wetValue, float roomValue, float dampingValue);
};
