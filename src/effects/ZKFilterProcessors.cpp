/*
 * Runs three filter effects over a buffer in place: a state-variable low, band or high pass, a
 * one-pole low pass, and an equaliser that is a peak or a notch. Each keeps the limited values of
 * its setting in fields and works out coefficients from them in applyEffectSetting and
 * prepareToPlay. applyModulation starts from those fields and gives the result to the filters
 * without storing it back, so modulation never builds up from chunk to chunk. Upper frequency
 * limits follow the sample rate, 10 Hz below Nyquist.
 */
#include "effects/ZKFilterProcessors.h"

#include "modulation/BindingEnums.h"

#include <cmath>

namespace
{
// The order matters: each code has the same index as its parameter in the `values` array of
// applyModulation. The counts passed to hasTargetFor and combineChunk have to match these arrays.
constexpr int filterCodes[] = { BindingParameter::FX_FILTER_FREQUENCY, BindingParameter::FX_FILTER_RESONANCE };
constexpr int onePoleCodes[] = { BindingParameter::FX_FILTER_FREQUENCY };
constexpr int eqCodes[] = { BindingParameter::FX_FILTER_FREQUENCY, BindingParameter::FX_FILTER_Q, BindingParameter::FX_FILTER_GAIN };

constexpr float minimumFrequency = 60.0f;

// A resonance of 0 or less becomes 0.01, so the filter is never given one that is not positive.
float limitResonance (float r) noexcept { return juce::jlimit (0.01f, 5.0f, r); }
double limitQ (double q) noexcept { return juce::jlimit (0.01, 18.0, q); }
// The gain is a linear factor, where 1 leaves the level as it is and 0 is a full cut.
double limitGain (double g) noexcept { return juce::jlimit (0.0, 10.0, g); }

} // namespace

//==============================================================================
ZKFilterProcessor::ZKFilterProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    setEffectSetting (std::move (s));
}

float ZKFilterProcessor::limitCutoff (float hz) const noexcept
{
    // At 44100 Hz the upper limit is 22050 - 10 = 22040, so 30 becomes 60, 1000 stays and 25000
    // becomes 22040.
    return hz < minimumFrequency ? minimumFrequency : juce::jmin (hz, maxCutoff);
}

void ZKFilterProcessor::updateCoefficients()
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    filter.setType (mode == 1 ? Type::bandpass : mode == 2 ? Type::highpass : Type::lowpass);
    // The cutoff held may predate a prepare at a lower sample rate: never hand the filter one at or
    // above Nyquist.
    filter.setCutoffFrequency (juce::jlimit (1.0f, maxCutoff, cutoff));
    filter.setResonance (resonance);
}

void ZKFilterProcessor::applyEffectSetting()
{
    enabled = setting->enabled;

    const int type = setting->type;
    // Every type other than BANDPASS and HIGHPASS gives 0, the low pass.
    const int newMode = type == EffectType::BANDPASS ? 1 : type == EffectType::HIGHPASS ? 2 : 0;
    if (newMode != mode)
    {
        mode = newMode;
        updateCoefficients();
    }

    cutoff = limitCutoff (setting->frequency);
    updateCoefficients();
    resonance = limitResonance (setting->resonance);
    updateCoefficients();
}

void ZKFilterProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    // The channel count sizes the filter's state, so it must be at least 1.
    filter.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) juce::jmax (1, numChannels) });
    // Has to be set before updateCoefficients, which limits the held cutoff with it.
    maxCutoff = (float) (sampleRate * 0.5 - 10.0);
    updateCoefficients();
}

void ZKFilterProcessor::reset()
{
    // Clears the filter's memory of past samples; cutoff, resonance and mode stay.
    filter.reset();
}

bool ZKFilterProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                            int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, filterCodes, 2, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKFilterProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                         int effectIndex, const int* tags, int numTags)
{
    double values[] = { cutoff, resonance };
    combineChunk (chunk, filterCodes, values, 2, level, ownerIndex, effectIndex, tags, numTags);

    const float newCutoff = limitCutoff ((float) values[0]);
    // Asks the filter, not the field, because the filter may still hold the modulated value of an
    // earlier chunk. An unchanged value spares the coefficients from being worked out again.
    if (newCutoff != filter.getCutoffFrequency())
        filter.setCutoffFrequency (newCutoff);

    const auto newResonance = (float) values[1];
    if (newResonance != filter.getResonance())
        filter.setResonance (limitResonance (newResonance));
}

void ZKFilterProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    processInPlace (filter, buffer, startSample, numSamples);
}

//==============================================================================
void ZKOnePoleFilter::setCutoffFrequency (float hz)
{
    // Compares with the limited cutoff from the last recompute. It knows nothing of the sample
    // rate, so after a change of rate recompute must be called directly.
    if ((double) hz == cutoff)
        return;

    recompute (hz);
}

void ZKOnePoleFilter::recompute (float hz)
{
    cutoff = juce::jmin ((double) maxCutoff, juce::jmax (1.0, (double) hz));
    // At 48000 Hz a cutoff of 1000 gives exp(-0.1309), about 0.877, and so about 0.123 for the
    // line below. The two add up to 1.
    a = std::exp (-juce::MathConstants<double>::twoPi * cutoff / (double) sampleRate);
    b = 1.0 - a;
}

ZKOnePoleLowPassFilterProcessor::ZKOnePoleLowPassFilterProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    setEffectSetting (std::move (s));
}

void ZKOnePoleLowPassFilterProcessor::applyEffectSetting()
{
    enabled = setting->enabled;

    const float hz = setting->frequency;
    // Holds the same limits as ZKFilterProcessor::limitCutoff, including the floor of 60 Hz.
    cutoff = hz < minimumFrequency ? minimumFrequency : juce::jmin (hz, maxCutoff);

    for (auto& f : filters)
        f.setCutoffFrequency (cutoff);
}

void ZKOnePoleLowPassFilterProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    maxCutoff = (float) (sampleRate * 0.5 - 10.0);

    for (auto& f : filters)
    {
        f.setSampleRate ((float) sampleRate);
        // Not setCutoffFrequency, which would return early for an equal cutoff and leave the
        // coefficients of the old rate in place.
        f.recompute (cutoff);
    }
}

bool ZKOnePoleLowPassFilterProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level,
                                                          int ownerIndex, int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, onePoleCodes, 1, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKOnePoleLowPassFilterProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level,
                                                       int ownerIndex, int effectIndex, const int* tags, int numTags)
{
    double values[] = { cutoff };
    combineChunk (chunk, onePoleCodes, values, 1, level, ownerIndex, effectIndex, tags, numTags);

    const auto hz = (float) values[0];
    const float limited = hz < minimumFrequency ? minimumFrequency : juce::jmin (hz, maxCutoff);

    // The first filter can answer for both, since this file always sets them together.
    if ((double) limited != filters[0].cutoff)
        for (auto& f : filters)
            f.setCutoffFrequency (limited);
}

void ZKOnePoleLowPassFilterProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled || numSamples <= 0 || buffer.getNumChannels() < 1)
        return;

    auto* left = buffer.getWritePointer (0, startSample);
    auto* right = buffer.getNumChannels() >= 2 ? buffer.getWritePointer (1, startSample) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        // Each channel has a filter of its own because the filter carries state from sample to
        // sample. Channels past the second are left alone.
        left[i] = filters[0].processSample (left[i]);
        if (right != nullptr)
            right[i] = filters[1].processSample (right[i]);
    }
}

//==============================================================================
ZKEQProcessor::ZKEQProcessor (std::shared_ptr<ZKEffectSetting> s)
{
    setEffectSetting (std::move (s));
}

double ZKEQProcessor::limitFrequency (double hz) const noexcept
{
    return hz < minimumFrequency ? (double) minimumFrequency : juce::jmin (hz, (double) maxFrequency);
}

void ZKEQProcessor::updateCoefficients (int newMode, double sampleRate, double newFrequency, double newQ, double newGain)
{
    // The last design's inputs serve as a cache: callers may ask as often as they like, and
    // coefficients are worked out only when one of the five values differs.
    if (newMode == coefficientMode && sampleRate == coefficientSampleRate && newFrequency == coefficientFrequency
        && newQ == coefficientQ && newGain == coefficientGain)
        return;

    // Before the first prepare there is no rate to design for. Returning before the values are
    // stored keeps the later call with a real rate from looking unchanged.
    if (sampleRate == 0.0)
        return;

    coefficientMode = newMode;
    coefficientSampleRate = sampleRate;
    coefficientFrequency = newFrequency;
    coefficientQ = newQ;
    coefficientGain = newGain;

    // A frequency held from before a prepare at a lower sample rate stays below Nyquist, and a gain of 0
    // (a full cut) must not divide by zero inside the peak design.
    const double f = juce::jlimit (2.0, juce::jmax (2.0, sampleRate * 0.5 - 10.0), newFrequency);
    const double safeQ = juce::jmax (0.01, newQ);

    juce::IIRCoefficients coefficients;
    // Mode 1 is the peak and 0 the notch, whose design takes no gain.
    if (newMode == 1)
        coefficients = juce::IIRCoefficients::makePeakFilter (sampleRate, f, safeQ, (float) juce::jmax (newGain, 1.0e-15));
    else if (newMode == 0)
        coefficients = juce::IIRCoefficients::makeNotchFilter (sampleRate, f, safeQ);
    else
        return;

    for (auto& filter : filters)
        filter.setCoefficients (coefficients);
}

void ZKEQProcessor::applyEffectSetting()
{
    enabled = setting->enabled;

    // Anything but NOTCH is treated as a peak.
    const int newMode = setting->type == EffectType::NOTCH ? 0 : 1;
    const double rate = getSampleRate();

    if (newMode != mode)
    {
        mode = newMode;
        updateCoefficients (mode, rate, frequency, q, gain);
    }

    // Each field is limited, stored and followed by an update; a step that changes nothing ends at
    // the comparison in updateCoefficients.
    frequency = limitFrequency (setting->frequency);
    updateCoefficients (mode, rate, frequency, q, gain);
    q = limitQ (setting->q);
    updateCoefficients (mode, rate, frequency, q, gain);
    gain = limitGain (setting->gain);
    updateCoefficients (mode, rate, frequency, q, gain);
}

void ZKEQProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    setRateAndBufferSizeDetails (sampleRate, blockSize);
    for (auto& filter : filters)
        filter.reset();
    maxFrequency = (float) (sampleRate * 0.5 - 10.0);
    // Leads to a new design even with the same settings, because the sample rate is part of the
    // comparison. The frequency field is not lowered here, only the value used in the design:
    // 22040 held from 44100 Hz is designed as 15990 at 32000 Hz.
    updateCoefficients (mode, sampleRate, frequency, q, gain);
}

void ZKEQProcessor::reset()
{
    for (auto& filter : filters)
        filter.reset();
}

bool ZKEQProcessor::isModulationTarget (std::shared_ptr<ZKModulationData> data, int level, int ownerIndex,
                                        int effectIndex, const int* tags, int numTags)
{
    return data != nullptr && hasTargetFor (*data, eqCodes, 3, level, ownerIndex, effectIndex, tags, numTags);
}

void ZKEQProcessor::applyModulation (const ZKModulationData::Chunk& chunk, int level, int ownerIndex,
                                     int effectIndex, const int* tags, int numTags)
{
    double values[] = { frequency, q, gain };
    combineChunk (chunk, eqCodes, values, 3, level, ownerIndex, effectIndex, tags, numTags);
    // The limits apply after the modulation is combined, so a sum out of range, such as a gain of
    // 12, is designed as 10.
    updateCoefficients (mode, getSampleRate(), limitFrequency (values[0]), limitQ (values[1]), limitGain (values[2]));
}

void ZKEQProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // The smaller count guards a mono buffer, which has no second channel to fetch.
    const int channels = juce::jmin (numChannels, buffer.getNumChannels());
    if (! enabled || channels < 1 || numSamples <= 0)
        return;

    filters[0].processSamples (buffer.getWritePointer (0, startSample), numSamples);
    if (channels >= 2)
        filters[1].processSamples (buffer.getWritePointer (1, startSample), numSamples);
}
