#include "effects/ZKLimiterProcessor.h"

#include "modulation/BindingEnums.h"

namespace
{
constexpr int limiterCodes[] = { BindingParameter::FX_THRESHOLD, 35 /* the limiter release has no parameter name */ };
}

ZKLimiterProcessor::ZKLimiterProcessor()
{
    setLimiterThreshold (0.0f);
    setLimiterRelease (0.0f);
}

ZKLimiterProcessor::ZKLimiterProcessor (std::shared_ptr<ZKEffectSetting> s)
    : ZKLimiterProcessor()
{
    setEffectSetting (std::move (s));
}

void ZKLimiterProcessor::setLimiterThreshold (float dB)
{
    heldThreshold = dB;
    limiter.setThreshold (dB);
}

void ZKLimiterProcessor::setLimiterRelease (float ms)
{
    heldRelease = ms;
    limiter.setRelease (ms);
}

void ZKLimiterProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    setRateAndBufferSizeDetails (sampleRate, blockSize);
    limiter.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) juce::jmax (1, numChannels) });
}

void ZKLimiterProcessor::reset()
{
    limiter.reset();
}

void ZKLimiterProcessor::applyEffectSetting()
{
    // The output limiter has no setting: it keeps its fixed threshold and release.
    if (setting == nullptr)
        return;

    enabled = setting->enabled;
    baseThreshold = setting->threshold;
    baseRelease = setting->release;

    if (baseThreshold != heldThreshold)
        setLimiterThreshold (baseThreshold);
    if (baseRelease != heldRelease)
        setLimiterRelease (baseRelease);
}

bool ZKLimiterProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                             int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, limiterCodes, 2, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKLimiterProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                          int effectIndex, const int* tags, int numTags)
{
    double values[] = { baseThreshold, baseRelease };
    combineChunk (chunk, limiterCodes, values, 2, level, ownerIndex, effectIndex, tags, numTags);

    const auto threshold = (float) values[0];
    const auto release = (float) values[1];

    if (threshold != baseThreshold && threshold != heldThreshold)
        setLimiterThreshold (threshold);
    if (release != baseRelease && release != heldRelease)
        setLimiterRelease (release);
}

void ZKLimiterProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    processInPlace (limiter, buffer, startSample, numSamples);
}
