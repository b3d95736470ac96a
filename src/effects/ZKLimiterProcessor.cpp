#include "effects/ZKLimiterProcessor.h"

#include "modulation/BindingEnums.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr int limiterCodes[] = { BindingParameter::FX_THRESHOLD, 35 /* the limiter release has no parameter name */ };

// The lowest threshold the limiter takes, the next float above -200 dB: at -200 dB and below, JUCE's
// decibel conversion gives a threshold gain of 0, its inverse is infinite and every sample, silence
// included, becomes NaN. Just above, the threshold gain is 1e-10 and every gain stays finite.
constexpr float lowestThresholdDb = -200.0f + 0x1p-16f;

// The follower's coefficient for a time in ms; times below a microsecond follow at once.
float followerCoefficient (double expFactor, float timeMs) noexcept
{
    return timeMs < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / timeMs);
}

bool isPositiveZero (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits == 0;
}

// True when every sample is +0 or -0 (a denormal or a NaN is not).
bool isSilent (const float* samples, size_t numSamples) noexcept
{
    std::uint32_t bits = 0;
    for (size_t i = 0; i < numSamples; ++i)
    {
        std::uint32_t sample;
        std::memcpy (&sample, samples + i, sizeof (sample));
        bits |= sample;
    }
    return (bits & 0x7fffffffu) == 0;
}
} // namespace

//==============================================================================
void ZKLimiterProcessor::Stage::update (double factor) noexcept
{
    threshold = juce::Decibels::decibelsToGain (thresholdDb, -200.0f);
    thresholdInverse = 1.0f / threshold;
    const float ratioInverse = 1.0f / ratio;
    exponent = ratioInverse - 1.0f;
    attack = followerCoefficient (factor, attackMs);
    release = followerCoefficient (factor, releaseMs);
}

namespace
{
struct StageValues
{
    float threshold, thresholdInverse, exponent, attack, release;
};

// The peak follower's next value for a rectified sample: level + c * (envelope - level), c the attack
// coefficient when the level is above the envelope, else the release. Both candidates are computed and
// one is picked, which keeps the comparison off the chain from one sample's envelope to the next.
inline float follow (const StageValues& stage, float level, float envelope) noexcept
{
    const float difference = envelope - level;
    const float attacking = level + stage.attack * difference;
    const float releasing = level + stage.release * difference;
    return level > envelope ? attacking : releasing;
}

inline float gainFor (const StageValues& stage, float envelope) noexcept
{
    return envelope < stage.threshold ? 1.0f : std::pow (envelope * stage.thresholdInverse, stage.exponent);
}

// Advances the followers over samples for which neither stage's envelope reaches its threshold: both
// gains are then 1, the samples stay as they are, and the second stage sees the rectified input.
// Returns the index of the first sample that reaches a threshold (or that is not finite: its follower
// is NaN then, which no comparison passes), leaving the followers as they were before it.
//
// When the second follower has no memory (both coefficients 0, as the output limiter's are at rates up
// to about 60 kHz), level + 0 * (envelope - level) is level + 0, the envelope being finite between
// samples (a follower made NaN starts again from 0): only the first follower is a chain from sample to
// sample.
template <int N, bool memorylessSecond>
size_t followWhileBelow (float* const* p, float* firstEnvelope, float* secondEnvelope, size_t i, size_t numSamples,
                         const StageValues& first, const StageValues& second) noexcept
{
    float a[N], b[N];
    for (int c = 0; c < N; ++c)
    {
        a[c] = firstEnvelope[c];
        b[c] = secondEnvelope[c];
    }

    for (; i < numSamples; ++i)
    {
        float nextA[N], nextB[N];
        bool below = true;
        for (int c = 0; c < N; ++c)
        {
            const float level = std::abs (p[c][i]);
            nextA[c] = follow (first, level, a[c]);
            nextB[c] = memorylessSecond ? level + 0.0f : follow (second, level, b[c]);
            below = below & (nextA[c] < first.threshold) & (nextB[c] < second.threshold);
        }
        if (! below)
            break;

        for (int c = 0; c < N; ++c)
        {
            a[c] = nextA[c];
            b[c] = nextB[c];
        }
    }

    for (int c = 0; c < N; ++c)
    {
        firstEnvelope[c] = a[c];
        secondEnvelope[c] = b[c];
    }
    return i;
}

// Runs both stages over N channels side by side (their followers are independent chains, so two
// channels cost little more than one), taking the whole computation only for samples that reach a
// threshold.
template <int N, typename Envelope>
void runStages (float* const* channels, Envelope* const* envelopes, size_t numSamples,
                const StageValues first, const StageValues second) noexcept
{
    float* p[N];
    float firstEnvelope[N], secondEnvelope[N];
    for (int c = 0; c < N; ++c)
    {
        p[c] = channels[c];
        firstEnvelope[c] = envelopes[c]->first;
        secondEnvelope[c] = envelopes[c]->second;
    }

    const bool memorylessSecond = second.attack == 0.0f && second.release == 0.0f;

    size_t i = 0;
    while (i < numSamples)
    {
        i = memorylessSecond
                ? followWhileBelow<N, true> (p, firstEnvelope, secondEnvelope, i, numSamples, first, second)
                : followWhileBelow<N, false> (p, firstEnvelope, secondEnvelope, i, numSamples, first, second);

        // Limiting: the whole computation until a sample leaves both gains at 1.
        for (; i < numSamples;)
        {
            bool below = true;
            for (int c = 0; c < N; ++c)
            {
                const float in = p[c][i];
                const float firstNext = follow (first, std::abs (in), firstEnvelope[c]);
                const float once = gainFor (first, firstNext) * in;
                const float secondNext = follow (second, std::abs (once), secondEnvelope[c]);
                p[c][i] = gainFor (second, secondNext) * once;
                below = below & (firstNext < first.threshold) & (secondNext < second.threshold);

                // An infinite or NaN sample leaves its followers NaN (a finite one cannot: the followers
                // move between the level and their envelope, the gains stay within 0..1); they start again
                // from rest at the next sample, so that the output comes back once the input is finite
                // again. Testing the sample keeps the test off the chain from one envelope to the next.
                const bool finite = std::isfinite (in);
                firstEnvelope[c] = finite ? firstNext : 0.0f;
                secondEnvelope[c] = finite ? secondNext : 0.0f;
            }
            ++i;
            if (below)
                break;
        }
    }

    for (int c = 0; c < N; ++c)
    {
        envelopes[c]->first = firstEnvelope[c];
        envelopes[c]->second = secondEnvelope[c];
    }
}
} // namespace

//==============================================================================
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
    updateStages();
}

void ZKLimiterProcessor::setLimiterRelease (float ms)
{
    heldRelease = ms;
    updateStages();
}

void ZKLimiterProcessor::updateStages() noexcept
{
    firstStage.thresholdDb = -10.0f;
    firstStage.ratio = 4.0f;
    firstStage.attackMs = 2.0f;
    firstStage.releaseMs = 200.0f;
    firstStage.update (expFactor);

    const float thresholdDb = heldThreshold > lowestThresholdDb ? heldThreshold : lowestThresholdDb;
    secondStage.thresholdDb = thresholdDb;
    secondStage.ratio = 1000.0f;
    secondStage.attackMs = 0.001f;
    secondStage.releaseMs = heldRelease;
    secondStage.update (expFactor);

    // Makes up for what the first stage takes at its threshold, and lifts the threshold to full scale.
    const float firstRatioInverse = 1.0f / 4.0f;
    auto gain = (float) std::pow (10.0, 10.0 * (1.0 - firstRatioInverse) / 40.0);
    gain *= juce::Decibels::decibelsToGain (-thresholdDb, -100.0f);
    outputVolume.setTargetValue (gain);
}

void ZKLimiterProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    setRateAndBufferSizeDetails (sampleRate, blockSize);
    limiterRate = sampleRate;
    expFactor = -2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate;
    envelopes.assign ((size_t) juce::jmax (1, numChannels), Envelopes {});
    updateStages();
    reset();
}

void ZKLimiterProcessor::reset()
{
    for (auto& e : envelopes)
        e = Envelopes {};
    outputVolume.reset (limiterRate, 0.001);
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

void ZKLimiterProcessor::processStages (const juce::dsp::AudioBlock<float>& block) noexcept
{
    const StageValues first { firstStage.threshold, firstStage.thresholdInverse, firstStage.exponent,
                              firstStage.attack, firstStage.release };
    const StageValues second { secondStage.threshold, secondStage.thresholdInverse, secondStage.exponent,
                               secondStage.attack, secondStage.release };

    const auto numSamples = block.getNumSamples();
    const auto numStaged = juce::jmin (block.getNumChannels(), envelopes.size());

    // A silent channel whose followers rest at zero below both thresholds stays as it is.
    const auto settledAndSilent = [&] (size_t channel)
    {
        const auto& e = envelopes[channel];
        return isPositiveZero (e.first) && isPositiveZero (e.second)
               && 0.0f < first.threshold && 0.0f < second.threshold
               && isSilent (block.getChannelPointer (channel), numSamples);
    };

    size_t pending = 0;
    size_t pendingChannel = 0;
    for (size_t channel = 0; channel < numStaged; ++channel)
    {
        if (settledAndSilent (channel))
            continue;

        if (pending == 0)
        {
            pendingChannel = channel;
            pending = 1;
            continue;
        }

        float* const channels[] = { block.getChannelPointer (pendingChannel), block.getChannelPointer (channel) };
        Envelopes* const states[] = { &envelopes[pendingChannel], &envelopes[channel] };
        runStages<2> (channels, states, numSamples, first, second);
        pending = 0;
    }

    if (pending != 0)
    {
        float* const channels[] = { block.getChannelPointer (pendingChannel) };
        Envelopes* const states[] = { &envelopes[pendingChannel] };
        runStages<1> (channels, states, numSamples, first, second);
    }
}

void ZKLimiterProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (! enabled || numSamples <= 0)
        return;

    auto block = channelBlock (buffer, startSample, numSamples);
    if (block.getNumChannels() == 0)
        return;

    processStages (block);
    block.multiplyBy (outputVolume);

    for (size_t channel = 0; channel < block.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clip (block.getChannelPointer (channel), block.getChannelPointer (channel),
                                           -1.0f, 1.0f, (int) numSamples);
}
