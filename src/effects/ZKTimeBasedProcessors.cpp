#include "effects/ZKTimeBasedProcessors.h"

#include "modulation/BindingEnums.h"

#if CORVALINTHROP_HAS_STK
 #include <stk/Chorus.h>
 #include <stk/Stk.h>
#else
 #include "effects/chorus/ZKChorusDsp.h"
#endif

#include <cmath>

namespace
{
using P = BindingParameter::Code;

constexpr int chorusCodes[] = { P::FX_MIX, P::FX_MOD_DEPTH, P::FX_MOD_RATE };
constexpr int delayCodes[] = { P::FX_WET_LEVEL, P::FX_DELAY_TIME, P::FX_STEREO_OFFSET, P::FX_FEEDBACK };
constexpr int phaserCodes[] = { P::FX_MIX, P::FX_MOD_DEPTH, P::FX_MOD_RATE, P::FX_CENTER_FREQUENCY, P::FX_FEEDBACK };
constexpr int reverbCodes[] = { P::FX_REVERB_WET_LEVEL, P::FX_REVERB_ROOM_SIZE, P::FX_REVERB_DAMPING };

float unit (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }
float limitRate (float v) noexcept { return juce::jlimit (0.0f, 10.0f, v); }
float limitCentre (float v) noexcept { return juce::jlimit (0.0f, 22000.0f, v); }

void setChorusSampleRate (double rate)
{
#if CORVALINTHROP_HAS_STK
    stk::Stk::setSampleRate (rate);
#else
    zkchorus::Rate::setSampleRate (rate);
#endif
}
} // namespace

//==============================================================================
ZKChorusProcessor::ZKChorusProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    setupChoruses (44100.0);
    setEffectSetting (std::move (s));
}

ZKChorusProcessor::~ZKChorusProcessor() = default;

void ZKChorusProcessor::setupChoruses (double rate)
{
    if (rate == builtForRate)
        return;

    choruses.clear();
    setChorusSampleRate (rate);

    for (int c = 0; c < 2; ++c)
    {
        auto chorus = std::make_unique<ZKChorusUnit> (baseDelay * rate);
        chorus->setModDepth (modDepth);
        chorus->setModFrequency (modRate);
        chorus->setEffectMix (mix);
        choruses.push_back (std::move (chorus));
    }

    builtForRate = rate;
}

void ZKChorusProcessor::prepareToPlay (double rate, int blockSize)
{
    setRateAndBufferSizeDetails (rate, blockSize);
    if (rate > 0.0)
        setupChoruses (rate);
}

void ZKChorusProcessor::reset()
{
    for (auto& chorus : choruses)
        chorus->clear();
}

void ZKChorusProcessor::handMix (float value)
{
    for (auto& chorus : choruses)
        chorus->setEffectMix (value);
}

void ZKChorusProcessor::handDepth (float value)
{
    for (auto& chorus : choruses)
        chorus->setModDepth (value);
}

void ZKChorusProcessor::handRate (float value)
{
    for (auto& chorus : choruses)
        chorus->setModFrequency (value);
}

void ZKChorusProcessor::applyEffectSetting()
{
    enabled = setting->enabled;
    mix = unit (setting->mix);
    handMix (mix);
    modRate = limitRate (setting->modRate);
    handRate (modRate);
    modDepth = unit (setting->modDepth);
    handDepth (modDepth);
}

bool ZKChorusProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                            int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, chorusCodes, 3, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKChorusProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                         int effectIndex, const int* tags, int numTags)
{
    double values[] = { mix, modDepth, modRate };
    combineChunk (chunk, chorusCodes, values, 3, level, ownerIndex, effectIndex, tags, numTags);

    if ((float) values[0] != mix)
        handMix (unit ((float) values[0]));
    if ((float) values[1] != modDepth)
        handDepth (unit ((float) values[1]));
    if ((float) values[2] != modRate)
        handRate (limitRate ((float) values[2]));
}

void ZKChorusProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled || isSkipped() || choruses.size() < 2)
        return;

    const int channels = juce::jmin (2, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        auto* data = buffer.getWritePointer (c, startSample);
        auto& chorus = *choruses[(size_t) c];
        for (int i = 0; i < numSamples; ++i)
            data[i] = (float) chorus.tick (data[i], (unsigned int) c);
    }
}

//==============================================================================
ZKDelayProcessor::ZKDelayProcessor (std::shared_ptr<ZKEffectSetting> s, ZKTempoSource* tm)
    : tempoManager (tm)
{
    if (tempoManager != nullptr)
        bpm = tempoManager->getBpm();

    allocateDelayLine();
    delayLine.prepare ({ (double) sampleRate, 512, 2 });
    updateDelayTargets();
    for (int c = 0; c < 2; ++c)
        smoothedDelay[c].setCurrentAndTargetValue (smoothedDelay[c].getTargetValue());

    if (tempoManager != nullptr)
        tempoManager->addListener (this);

    setEffectSetting (std::move (s));
}

ZKDelayProcessor::~ZKDelayProcessor()
{
    if (tempoManager != nullptr)
        tempoManager->removeListener (this);
}

double ZKDelayProcessor::beatsOfDivision (int index) noexcept
{
    static constexpr double beats[] = { 1.0 / 24.0, 0.0625, 1.0 / 12.0, 0.09375, 0.125, 1.0 / 6.0, 0.1875,
                                        0.25, 1.0 / 3.0, 0.375, 0.5, 1.0 / 1.5, 0.75, 1.0,
                                        1.0 / 0.75, 1.5, 2.0, 1.0 / 0.375, 3.0, 4.0, 6.0 };
    return beats[juce::jlimit (0, 20, index)];
}

void ZKDelayProcessor::updateDelayTime()
{
    float seconds = delayTime;
    if (delayTimeFormat == 1)
        seconds = (float) (60.0 / (double) bpm * beatsOfDivision ((int) delayTime));

    if (seconds != delaySeconds)
    {
        delaySeconds = seconds;
        updateChannelDelays();
    }
}

void ZKDelayProcessor::updateChannelDelays()
{
    const float channelSeconds[] = { delaySeconds - offset * 0.5f, delaySeconds + offset * 0.5f };
    for (int c = 0; c < 2; ++c)
        channelDelay[c] = channelSeconds[c] < 0.001f ? 0.001f : juce::jmin (channelSeconds[c], maxDelay);

    updateDelayTargets();
}

void ZKDelayProcessor::updateDelayTargets()
{
    for (int c = 0; c < 2; ++c)
        smoothedDelay[c].setTargetValue (std::round (channelDelay[c] * sampleRate));
}

void ZKDelayProcessor::allocateDelayLine()
{
    // The line is only resized when its length changes: a forced prepare at the same rate (a wave
    // player's chain at every note start) clears it without allocating.
    const int samples = (int) std::ceil ((double) maxDelay * (double) sampleRate) + 1;
    if (samples != allocatedDelaySamples)
    {
        delayLine.setMaximumDelayInSamples (samples);
        allocatedDelaySamples = samples;
    }
}

void ZKDelayProcessor::tempoChanged (float newBpm, float)
{
    if (newBpm != bpm)
    {
        bpm = newBpm;
        updateDelayTime();
    }
}

void ZKDelayProcessor::prepareToPlay (double rate, int blockSize)
{
    if (rate <= 0.0 || blockSize <= 0)
        return;

    setRateAndBufferSizeDetails (rate, blockSize);
    sampleRate = (float) rate;
    allocateDelayLine();
    delayLine.prepare ({ rate, (juce::uint32) blockSize, 2 });
    updateDelayTargets();

    for (auto& smoother : smoothedDelay)
    {
        smoother.reset (rate, 0.2);
        smoother.setCurrentAndTargetValue (smoother.getTargetValue());
    }
}

void ZKDelayProcessor::reset()
{
    delayLine.reset();
}

void ZKDelayProcessor::applyEffectSetting()
{
    enabled = setting->enabled;
    wetLevel = wet = unit (setting->wetLevel);

    if (setting->delayTimeFormat != delayTimeFormat)
    {
        delayTimeFormat = setting->delayTimeFormat;
        updateDelayTime();
    }

    if (setting->delayTime != delayTime)
    {
        delayTime = setting->delayTime;
        updateDelayTime();
    }

    if (setting->stereoOffset != stereoOffset)
    {
        stereoOffset = setting->stereoOffset;
        if (stereoOffset != offset)
        {
            offset = stereoOffset;
            updateChannelDelays();
        }
    }

    feedback = feedbackAmount = unit (setting->feedback);
}

bool ZKDelayProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                           int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, delayCodes, 4, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKDelayProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                        int effectIndex, const int* tags, int numTags)
{
    double values[] = { wetLevel, delayTime, stereoOffset, feedback };
    combineChunk (chunk, delayCodes, values, 4, level, ownerIndex, effectIndex, tags, numTags);

    if ((float) values[0] != wetLevel)
        wet = unit ((float) values[0]);

    if ((float) values[1] != delayTime)
    {
        const float seconds = juce::jlimit (0.001f, 10.0f, (float) values[1]);
        if (seconds != delaySeconds)
        {
            delaySeconds = seconds;
            updateChannelDelays();
        }
    }

    if ((float) values[2] != stereoOffset)
    {
        const float newOffset = juce::jlimit (0.0f, 5.0f, (float) values[2]);
        if (newOffset != offset)
        {
            offset = newOffset;
            updateChannelDelays();
        }
    }

    if ((float) values[3] != feedback)
        feedbackAmount = unit ((float) values[3]);
}

void ZKDelayProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled || isSkipped())
        return;

    const int channels = juce::jmin (2, buffer.getNumChannels());
    const auto maximum = (float) delayLine.getMaximumDelayInSamples();

    for (int c = 0; c < channels; ++c)
    {
        auto* data = buffer.getWritePointer (c, startSample);
        auto& smoother = smoothedDelay[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            const float d = juce::jlimit (0.0f, maximum, smoother.getNextValue());
            const float delayed = delayLine.popSample (c, d, true);
            delayLine.pushSample (c, std::tanh (x + feedbackAmount * delayed));
            data[i] = x + wet * delayed;
        }
    }
}

//==============================================================================
ZKPhaserProcessor::ZKPhaserProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    setEffectSetting (std::move (s));
    updatePhaser();
}

void ZKPhaserProcessor::updatePhaser()
{
    phaser.setRate (rate);
    phaser.setDepth (depth);
    phaser.setCentreFrequency (centreFrequency);
    phaser.setFeedback (feedback);
    phaser.setMix (mix);
}

void ZKPhaserProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    phaser.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) juce::jmax (1, numChannels) });
    // The phaser normalises its centre frequency by the sample rate it knew when it was set.
    updatePhaser();
}

void ZKPhaserProcessor::applyEffectSetting()
{
    enabled = setting->enabled;

    const float values[] = { unit (setting->mix), limitRate (setting->modRate), unit (setting->modDepth),
                             limitCentre (setting->centerFrequency), unit (setting->feedback) };
    float* fields[] = { &mix, &rate, &depth, &centreFrequency, &feedback };

    bool changed = false;
    for (int i = 0; i < 5; ++i)
    {
        if (*fields[i] != values[i])
        {
            *fields[i] = values[i];
            changed = true;
        }
    }

    if (changed)
        updatePhaser();
}

bool ZKPhaserProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                            int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, phaserCodes, 5, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKPhaserProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                         int effectIndex, const int* tags, int numTags)
{
    double values[] = { mix, depth, rate, centreFrequency, feedback };
    combineChunk (chunk, phaserCodes, values, 5, level, ownerIndex, effectIndex, tags, numTags);

    if ((float) values[0] != mix)
        phaser.setMix (unit ((float) values[0]));
    if ((float) values[1] != depth)
        phaser.setDepth (unit ((float) values[1]));
    if ((float) values[2] != rate)
        phaser.setRate (limitRate ((float) values[2]));
    if ((float) values[3] != centreFrequency)
        phaser.setCentreFrequency (limitCentre ((float) values[3]));
    if ((float) values[4] != feedback)
        phaser.setFeedback (unit ((float) values[4]));
}

void ZKPhaserProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled || numSamples <= 0 || buffer.getNumChannels() == 0)
        return;

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock ((size_t) startSample, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);
    phaser.process (context);
}

//==============================================================================
ZKReverbProcessor::ZKReverbProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    setEffectSetting (std::move (s));
    chain.get<1>().setRampDurationSeconds (0.0);
    chain.get<1>().setGainDecibels (-6.0f);
    applyEffectSetting();
}

void ZKReverbProcessor::setReverbParameters (float wetValue, float roomValue, float dampingValue)
{
    juce::Reverb::Parameters parameters;
    parameters.roomSize = roomValue;
    parameters.damping = dampingValue;
    parameters.wetLevel = wetValue;
    parameters.dryLevel = dryLevel;
    parameters.width = 1.0f;
    parameters.freezeMode = 0.0f;
    chain.get<0>().setParameters (parameters);
}

void ZKReverbProcessor::updateReverbParameters()
{
    setReverbParameters (wetLevel, roomSize, damping);
}

void ZKReverbProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, 2 };
    chain.get<0>().prepare (spec);
    chain.get<1>().prepare (spec);
    chain.get<1>().setRampDurationSeconds (0.0);
}

void ZKReverbProcessor::reset()
{
    chain.get<0>().reset();
    chain.get<1>().reset();
}

void ZKReverbProcessor::applyEffectSetting()
{
    enabled = setting->enabled;
    // Values outside 0..1 make the reverb's comb filters unstable (a room size above 1 feeds back
    // more than it takes in): they are held to the meaningful range.
    roomSize = unit (setting->roomSize);
    updateReverbParameters();
    wetLevel = unit (setting->wetLevel);
    updateReverbParameters();
    damping = unit (setting->damping);
    updateReverbParameters();
}

bool ZKReverbProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                            int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, reverbCodes, 3, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKReverbProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                         int effectIndex, const int* tags, int numTags)
{
    double values[] = { wetLevel, roomSize, damping };
    combineChunk (chunk, reverbCodes, values, 3, level, ownerIndex, effectIndex, tags, numTags);

    if ((float) values[0] != wetLevel || (float) values[1] != roomSize || (float) values[2] != damping)
        setReverbParameters (unit ((float) values[0]), unit ((float) values[1]), unit ((float) values[2]));
}

void ZKReverbProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled || isSkipped() || numSamples <= 0 || buffer.getNumChannels() == 0)
        return;

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock ((size_t) startSample, (size_t) numSamples);
    juce::dsp::ProcessContextReplacing<float> context (block);

    // The reverb works on mono or stereo blocks only; the gain on every channel.
    if (block.getNumChannels() <= 2)
        chain.get<0>().process (context);
    chain.get<1>().process (context);
}
