#include "effects/ZKLimiterProcessor.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

// The limiter computes its stages itself, taking shortcuts while they do not act; what it puts out
// must be, bit for bit, what JUCE's limiter puts out for the same input, settings and state.
namespace
{
struct Change
{
    int block;
    float threshold, release;
};

struct Scenario
{
    const char* name;
    double rate;
    int channels;
    bool noDenormals;                // as the audio callback runs
    std::optional<float> threshold;  // an effect setting's threshold and release; none: the output limiter
    float release;
    std::vector<Change> changes;
};

// Block by block, a programme that crosses in and out of both stages: quiet and loud tones, noise,
// bursts far over full scale, tails that decay into denormals, a silence long enough (3.4 s at 44.1 kHz)
// for the followers to settle at zero, and odd block lengths.
struct Programme
{
    explicit Programme (unsigned seed) : random (seed) {}

    int lengthOf (int block) const
    {
        static constexpr int lengths[] = { 512, 1, 17, 333, 64, 512, 128, 7, 1024, 256 };
        return lengths[block % 10];
    }

    void fill (juce::AudioBuffer<float>& buffer, int block, double rate)
    {
        const int kind = block < 330 ? (block / 6) % 11 : (block - 330 < 520 ? 11 : block % 11);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++frame)
        {
            const double t = (double) frame / rate;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const double tone = std::sin (juce::MathConstants<double>::twoPi * (220.0 + 55.0 * ch) * t);
                float v = 0.0f;
                switch (kind)
                {
                    case 0:  v = 0.2f * (float) tone; break;                                    // below -10 dBFS
                    case 1:  v = 0.9f * (float) tone; break;                                    // the first stage acts
                    case 2:  v = 0.05f * noise (random); break;
                    case 3:  v = 4.0f * (float) tone; break;                                    // the second stage acts
                    case 4:  v = 0.0f; break;
                    case 5:  v = (i % 97 == 3) ? 1.5f : 0.01f * (float) tone; break;            // spikes
                    case 6:  v = (float) (0.3 * tone * std::exp (-(double) i * 0.05)); break;  // into denormals
                    case 7:  v = 1.0e-39f * (float) (ch + 1); break;                           // denormal input
                    case 8:  v = 0.31f; break;                                                  // just below the first stage
                    case 9:  v = (ch == 0 ? 0.6f : 0.1f) * noise (random); break;               // one channel loud
                    case 10: v = -0.0f; break;
                    default: v = 0.0f; break;                                                   // a long silence
                }
                buffer.setSample (ch, i, v);
            }
        }
    }

    std::mt19937 random;
    long frame = 0;
};

// Blocks of the processor and JUCE's limiter that differ (first one reported), and how many blocks the
// limiter changed beyond its output gain, so the programme is seen to reach the stages.
struct Comparison
{
    int differingBlocks = 0, actingBlocks = 0, passingBlocks = 0;
};

// With odd samples, two NaNs count as equal whatever their sign bits: a multiplication of two NaNs keeps
// the sign of the one the compiler happened to put first.
Comparison compare (const Scenario& s, int numBlocks, const std::vector<std::pair<int, float>>& oddSamples = {})
{
    const auto same = [anyNaN = ! oddSamples.empty()] (const float* a, const float* b)
    {
        return std::memcmp (a, b, sizeof (float)) == 0 || (anyNaN && std::isnan (*a) && std::isnan (*b));
    };

    std::optional<juce::ScopedNoDenormals> noDenormals;
    if (s.noDenormals)
        noDenormals.emplace();

    std::shared_ptr<ZKEffectSetting> setting;
    std::optional<ZKLimiterProcessor> limiter;
    juce::dsp::Limiter<float> reference;

    if (s.threshold)
    {
        setting = zkfx::makeSetting ({ { "threshold", *s.threshold }, { "release", s.release } });
        limiter.emplace (setting);
        reference.setThreshold (*s.threshold);
        reference.setRelease (s.release);
    }
    else
    {
        limiter.emplace();
        reference.setThreshold (0.0f);
        reference.setRelease (0.0f);
    }

    limiter->setNumChannels (s.channels);
    limiter->prepareToPlay (s.rate, 1024);
    reference.prepare ({ s.rate, 1024, (juce::uint32) s.channels });

    // Where neither stage acts, JUCE's limiter applies only this gain and the clip.
    const auto outputGainAt = [] (float threshold)
    {
        return (float) std::pow (10.0, 10.0 * (1.0 - 0.25f) / 40.0) * juce::Decibels::decibelsToGain (-threshold, -100.0f);
    };
    float outputGain = outputGainAt (s.threshold.value_or (0.0f));
    int rampFrames = 0; // while the gain ramps to a new threshold's, the blocks are not judged

    Programme programme (7);
    Comparison result;
    juce::MidiBuffer midi;

    for (int block = 0; block < numBlocks; ++block)
    {
        for (const auto& change : s.changes)
        {
            if (change.block != block)
                continue;
            setting->tree.setProperty ("threshold", change.threshold, nullptr);
            setting->tree.setProperty ("release", change.release, nullptr);
            reference.setThreshold (change.threshold);
            reference.setRelease (change.release);
            outputGain = outputGainAt (change.threshold);
            rampFrames = (int) s.rate / 1000 + 1;
        }

        juce::AudioBuffer<float> input (s.channels, programme.lengthOf (block));
        programme.fill (input, block, s.rate);
        for (const auto& [at, value] : oddSamples)
            if (at == block)
                input.setSample (s.channels - 1, input.getNumSamples() / 2, value);

        juce::AudioBuffer<float> ours (input), theirs (input);
        limiter->processBlock (ours, midi);
        juce::dsp::AudioBlock<float> theirBlock (theirs);
        reference.process (juce::dsp::ProcessContextReplacing<float> (theirBlock));

        const bool judged = rampFrames <= 0;
        rampFrames -= input.getNumSamples();
        bool differs = false, acted = false;
        for (int ch = 0; ch < s.channels; ++ch)
        {
            const auto n = (size_t) input.getNumSamples();
            for (size_t i = 0; i < n && ! differs; ++i)
                if (! same (ours.getReadPointer (ch) + i, theirs.getReadPointer (ch) + i))
                {
                    differs = true;
                    if (result.differingBlocks == 0)
                        ADD_FAILURE() << s.name << ": block " << block << ", channel " << ch << ", sample " << i
                                      << ": " << ours.getSample (ch, (int) i) << " against "
                                      << theirs.getSample (ch, (int) i) << " (input " << input.getSample (ch, (int) i) << ")";
                }

            for (size_t i = 0; i < n && judged; ++i)
                acted = acted || theirs.getSample (ch, (int) i)
                                     != juce::jlimit (-1.0f, 1.0f, input.getSample (ch, (int) i) * outputGain);
        }

        result.differingBlocks += differs ? 1 : 0;
        if (judged)
            (acted ? result.actingBlocks : result.passingBlocks) += 1;
    }

    return result;
}
} // namespace

TEST (Limiter, PutsOutBitForBitWhatJucesLimiterDoes)
{
    const Scenario scenarios[] = {
        { "output limiter, 44.1 kHz, as the callback runs", 44100.0, 2, true, std::nullopt, 0.0f, {} },
        { "output limiter, 48 kHz, denormals kept", 48000.0, 2, false, std::nullopt, 0.0f, {} },
        { "output limiter, 66 kHz (a denormal attack)", 66000.0, 2, false, std::nullopt, 0.0f, {} },
        { "output limiter, 192 kHz, three channels", 192000.0, 3, true, std::nullopt, 0.0f, {} },
        { "output limiter, mono", 96000.0, 1, true, std::nullopt, 0.0f, {} },
        { "effect at -6 dB, 50 ms, changed twice", 48000.0, 2, true, -6.0f, 50.0f, { { 100, -1.5f, 5.0f }, { 400, -12.0f, 300.0f } } },
        { "effect at +3 dB, 0.0005 ms", 44100.0, 2, false, 3.0f, 0.0005f, {} },
        { "effect below -200 dB", 48000.0, 2, true, -250.0f, 10.0f, {} },
    };

    for (const auto& s : scenarios)
    {
        const auto result = compare (s, 1000);
        EXPECT_EQ (result.differingBlocks, 0) << s.name;
        if (s.threshold.value_or (0.0f) > -200.0f)
        {
            EXPECT_GT (result.actingBlocks, 50) << s.name;
            EXPECT_GT (result.passingBlocks, 50) << s.name;
        }
    }
}

// An infinity or a NaN leaves JUCE's first follower NaN, and its output with it until a reset; the
// shortcuts keep to that, NaN for NaN.
TEST (Limiter, FollowsJucesLimiterThroughSamplesThatAreNotFinite)
{
    const Scenario s { "output limiter", 48000.0, 2, true, std::nullopt, 0.0f, {} };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& odd : { std::vector<std::pair<int, float>> { { 5, inf } },
                             std::vector<std::pair<int, float>> { { 200, -inf } },
                             std::vector<std::pair<int, float>> { { 3, nan } } })
        EXPECT_EQ (compare (s, 260, odd).differingBlocks, 0) << odd.front().first;
}
