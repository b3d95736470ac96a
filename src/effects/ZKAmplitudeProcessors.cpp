#include "effects/ZKAmplitudeProcessors.h"

#include "modulation/BindingEnums.h"

#include <cmath>

namespace
{
constexpr int gainCodes[] = { BindingParameter::LEVEL };
constexpr int folderCodes[] = { BindingParameter::FX_DRIVE, BindingParameter::FX_THRESHOLD };
constexpr int shaperCodes[] = { BindingParameter::FX_DRIVE, BindingParameter::FX_OUTPUT_LEVEL, BindingParameter::FX_DRIVE_BOOST };

constexpr float tableStep = 0.0390625f; // 40 / 1024
constexpr float tableStart = -20.0f;
} // namespace

//==============================================================================
ZKGainProcessor::ZKGainProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    gain.setRampDurationSeconds (0.0);
    setEffectSetting (std::move (s));
}

void ZKGainProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    setRateAndBufferSizeDetails (sampleRate, blockSize);
    gain.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) juce::jmax (1, numChannels) });
    gain.setRampDurationSeconds (0.0);
}

void ZKGainProcessor::applyEffectSetting()
{
    enabled = setting->enabled;

    const float newLevel = juce::jlimit (0.0f, 8.0f, (float) setting->level);
    if (newLevel != level)
    {
        gain.setGainLinear (newLevel);
        level = newLevel;
    }
}

bool ZKGainProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int lvl, int ownerIndex,
                                          int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, gainCodes, 1, lvl, ownerIndex, effectIndex, tags, numTags);
}

void ZKGainProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int lvl, int ownerIndex,
                                       int effectIndex, const int* tags, int numTags)
{
    double values[] = { level };
    combineChunk (chunk, gainCodes, values, 1, lvl, ownerIndex, effectIndex, tags, numTags);

    const float target = juce::jlimit (0.0f, 8.0f, (float) values[0]);
    if (target != gain.getGainLinear())
        gain.setGainLinear (target);
}

void ZKGainProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    processInPlace (gain, buffer, startSample, numSamples);
}

//==============================================================================
ZKWaveFolderProcessor::ZKWaveFolderProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    setEffectSetting (std::move (s));
}

void ZKWaveFolderProcessor::applyEffectSetting()
{
    enabled = setting->enabled;

    const float newDrive = juce::jlimit (1.0f, 100.0f, (float) setting->drive);
    if (newDrive != drive)
        drive = currentDrive = newDrive;

    const float newThreshold = juce::jlimit (0.0f, 1.0f, (float) setting->threshold);
    if (newThreshold != threshold)
        threshold = currentThreshold = newThreshold;
}

bool ZKWaveFolderProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                                int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, folderCodes, 2, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKWaveFolderProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                             int effectIndex, const int* tags, int numTags)
{
    double values[] = { drive, threshold };
    combineChunk (chunk, folderCodes, values, 2, level, ownerIndex, effectIndex, tags, numTags);
    currentDrive = (float) values[0];
    currentThreshold = (float) values[1];
}

float ZKWaveFolderProcessor::fold (float x, float d, float t) noexcept
{
    if (d > 1.0f)
        x *= d;

    if (x > t)
        x = 2.0f * t - x;
    else if (x < -t)
        x = -2.0f * t - x;

    if (d > 1.0f)
        x /= d;

    return x;
}

void ZKWaveFolderProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled)
        return;

    const int channels = juce::jmin (numChannels, buffer.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch, startSample);
        for (int i = 0; i < numSamples; ++i)
            data[i] = fold (data[i], currentDrive, currentThreshold);
    }
}

//==============================================================================
ZKWaveShaperProcessor::ZKWaveShaperProcessor (std::shared_ptr<ZKEffectSetting> s)
    : oversampling (std::make_unique<juce::dsp::Oversampling<float>> (
          2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false, false))
{
    for (int i = 0; i < 1024; ++i)
        tanhTable[i] = std::tanh ((float) i * tableStep + tableStart);

    setEffectSetting (std::move (s));
}

float ZKWaveShaperProcessor::transfer (float v) const noexcept
{
    if (v >= -5.0f && v <= 5.0f)
    {
        const float v2 = v * v;
        return v * (135135.0f + v2 * (17325.0f + v2 * (378.0f + v2)))
               / (135135.0f + v2 * (62370.0f + v2 * (3150.0f + 28.0f * v2)));
    }

    const int k = (int) ((v - tableStart) / tableStep);
    if (k < 0)
        return tanhTable[0];
    if (k < 1023)
    {
        const float f = (v - tableStart - (float) k * tableStep) / tableStep;
        return tanhTable[k] + f * (tanhTable[k + 1] - tanhTable[k]);
    }
    return tanhTable[1023];
}

float ZKWaveShaperProcessor::shape (float x, float dr, float boost, float out) const noexcept
{
    const double boostFactor = 1.0 + 0.25 * (double) boost * (double) dr;
    return out * transfer ((float) (boostFactor * (double) (dr * x)));
}

void ZKWaveShaperProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    specSampleRate = sampleRate;
    specBlockSize = blockSize;
    specChannels = numChannels;
    oversampling->initProcessing ((size_t) blockSize);
    oversamplingReady = true;
    reset();
}

void ZKWaveShaperProcessor::reset()
{
    oversampling->reset();

    for (auto* smoother : { &driveSmoother, &outputSmoother, &boostSmoother })
    {
        smoother->reset (specSampleRate, 0.1);
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    }
}

void ZKWaveShaperProcessor::applyEffectSetting()
{
    enabled = setting->enabled;

    const float newDrive = juce::jlimit (0.0f, 1000.0f, (float) setting->drive);
    if (newDrive != drive)
    {
        drive = currentDrive = newDrive;
        driveSmoother.setTargetValue (newDrive);
    }

    const float newOutput = juce::jlimit (0.0f, 10.0f, (float) setting->outputLevel);
    if (newOutput != outputLevel)
    {
        outputLevel = currentOutputLevel = newOutput;
        outputSmoother.setTargetValue (newOutput);
    }

    const float newBoost = juce::jlimit (0.0f, 1.0f, (float) setting->driveBoost);
    if (newBoost != driveBoost)
    {
        driveBoost = currentDriveBoost = newBoost;
        boostSmoother.setTargetValue (newBoost);
    }

    highQuality = setting->highQuality;
}

bool ZKWaveShaperProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                                int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, shaperCodes, 3, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKWaveShaperProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                             int effectIndex, const int* tags, int numTags)
{
    double values[] = { drive, outputLevel, driveBoost };
    combineChunk (chunk, shaperCodes, values, 3, level, ownerIndex, effectIndex, tags, numTags);

    currentDrive = (float) values[0];
    currentOutputLevel = (float) values[1];
    currentDriveBoost = (float) values[2];

    if (currentDrive != drive)
        driveSmoother.setTargetValue (currentDrive);
    if (currentDriveBoost != driveBoost)
        boostSmoother.setTargetValue (currentDriveBoost);
    if (currentOutputLevel != outputLevel)
        outputSmoother.setTargetValue (currentOutputLevel);
}

bool ZKWaveShaperProcessor::isSkipped() const noexcept
{
    return disableWhenNotInUse && currentDrive == 1.0f && currentDriveBoost == 0.0f && currentOutputLevel == 1.0f;
}

void ZKWaveShaperProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled || isSkipped() || numSamples <= 0)
        return;

    auto block = channelBlock (buffer, startSample, numSamples);
    if (block.getNumChannels() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    // The oversampling buffers hold one prepared block: a longer host block is shaped in pieces.
    const auto pieceLength = (size_t) juce::jmax (1, specBlockSize);
    for (size_t offset = 0; offset < block.getNumSamples(); offset += pieceLength)
        processRange (block.getSubBlock (offset, juce::jmin (pieceLength, block.getNumSamples() - offset)));
}

void ZKWaveShaperProcessor::processRange (juce::dsp::AudioBlock<float> block)
{
    const auto channels = block.getNumChannels();

    if (highQuality && oversamplingReady && channels <= 2)
    {
        auto up = oversampling->processSamplesUp (juce::dsp::AudioBlock<const float> (block));
        const auto upChannels = up.getNumChannels();
        float* data[2] = { up.getChannelPointer (0), upChannels > 1 ? up.getChannelPointer (1) : nullptr };
        const auto numUp = up.getNumSamples();

        for (size_t i = 0; i < numUp; i += 4)
        {
            // The smoothers move at the base rate: one step per four oversampled frames.
            const float dr = driveSmoother.getNextValue();
            const float boost = boostSmoother.getNextValue();
            const float out = outputSmoother.getNextValue();
            const size_t end = juce::jmin (i + 4, numUp);

            for (size_t ch = 0; ch < upChannels; ++ch)
                for (size_t j = i; j < end; ++j)
                    data[ch][j] = shape (data[ch][j], dr, boost, out);
        }

        oversampling->processSamplesDown (block);
        return;
    }

    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        const float dr = driveSmoother.getNextValue();
        const float boost = boostSmoother.getNextValue();
        const float out = outputSmoother.getNextValue();

        for (size_t ch = 0; ch < channels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);
            samples[i] = shape (samples[i], dr, boost, out);
        }
    }
}
