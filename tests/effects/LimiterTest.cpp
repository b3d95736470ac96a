#include "effects/ZKLimiterProcessor.h"
#include "effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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

// Blocks of the processor and JUCE's limiter that differ (first one reported), how many blocks the
// limiter changed beyond its output gain, so the programme is seen to reach the stages, and how many
// samples other than the odd ones come out not finite or beyond full scale.
struct Comparison
{
    int differingBlocks = 0, actingBlocks = 0, passingBlocks = 0, wildSamples = 0;
};

// Odd samples go into the last channel, in the middle of their blocks. That channel is compared with a
// JUCE limiter reset right after each odd sample, as the processor's followers start again from rest
// there; the other channels with one never reset. Two NaNs count as equal whatever their sign bits: a
// multiplication of two NaNs keeps the sign of the one the compiler happened to put first.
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
    juce::dsp::Limiter<float> reference, restarted;

    if (s.threshold)
    {
        setting = zkfx::makeSetting ({ { "threshold", *s.threshold }, { "release", s.release } });
        limiter.emplace (setting);
    }
    else
    {
        limiter.emplace();
    }

    limiter->setNumChannels (s.channels);
    limiter->prepareToPlay (s.rate, 1024);
    for (auto* juceLimiter : { &reference, &restarted })
    {
        juceLimiter->setThreshold (s.threshold.value_or (0.0f));
        juceLimiter->setRelease (s.release);
        juceLimiter->prepare ({ s.rate, 1024, (juce::uint32) s.channels });
    }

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
            for (auto* juceLimiter : { &reference, &restarted })
            {
                juceLimiter->setThreshold (change.threshold);
                juceLimiter->setRelease (change.release);
            }
            outputGain = outputGainAt (change.threshold);
            rampFrames = (int) s.rate / 1000 + 1;
        }

        juce::AudioBuffer<float> input (s.channels, programme.lengthOf (block));
        programme.fill (input, block, s.rate);
        const auto n = (size_t) input.getNumSamples();
        const int odd = s.channels - 1;
        std::optional<size_t> oddAt;
        for (const auto& [at, value] : oddSamples)
            if (at == block)
            {
                oddAt = n / 2;
                input.setSample (odd, (int) *oddAt, value);
            }

        juce::AudioBuffer<float> ours (input), theirs (input), theirsRestarted (input);
        limiter->processBlock (ours, midi);
        juce::dsp::AudioBlock<float> theirBlock (theirs), restartedBlock (theirsRestarted);
        reference.process (juce::dsp::ProcessContextReplacing<float> (theirBlock));
        if (oddAt)
        {
            auto upToOdd = restartedBlock.getSubBlock (0, *oddAt + 1);
            restarted.process (juce::dsp::ProcessContextReplacing<float> (upToOdd));
            restarted.reset();
            restartedBlock = restartedBlock.getSubBlock (*oddAt + 1);
        }
        if (! oddSamples.empty())
            restarted.process (juce::dsp::ProcessContextReplacing<float> (restartedBlock));
        // JUCE's clip turns a NaN into full scale in its vector loop but leaves it in its scalar tail, so
        // the odd sample itself is as the limiter that saw the whole block put it out.
        if (oddAt)
            theirsRestarted.setSample (odd, (int) *oddAt, theirs.getSample (odd, (int) *oddAt));

        const bool judged = rampFrames <= 0;
        rampFrames -= input.getNumSamples();
        bool differs = false, acted = false;
        for (int ch = 0; ch < s.channels; ++ch)
        {
            const auto& expected = ch == odd && ! oddSamples.empty() ? theirsRestarted : theirs;
            for (size_t i = 0; i < n && ! differs; ++i)
                if (! same (ours.getReadPointer (ch) + i, expected.getReadPointer (ch) + i))
                {
                    differs = true;
                    if (result.differingBlocks == 0)
                        ADD_FAILURE() << s.name << ": block " << block << ", channel " << ch << ", sample " << i
                                      << ": " << ours.getSample (ch, (int) i) << " against "
                                      << expected.getSample (ch, (int) i) << " (input " << input.getSample (ch, (int) i) << ")";
                }

            for (size_t i = 0; i < n; ++i)
                if (! (ch == odd && oddAt == i) && ! (std::abs (ours.getSample (ch, (int) i)) <= 1.0f))
                    ++result.wildSamples;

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
        { "effect at the lowest threshold, just above -200 dB", 48000.0, 2, true, std::nextafter (-200.0f, 0.0f), 10.0f, {} },
    };

    for (const auto& s : scenarios)
    {
        const auto result = compare (s, 1000);
        EXPECT_EQ (result.differingBlocks, 0) << s.name;
        EXPECT_GT (result.actingBlocks, 50) << s.name;
        EXPECT_GT (result.passingBlocks, 50) << s.name;
    }
}

// An infinity or a NaN leaves JUCE's followers NaN, and its output NaN or full scale until a reset. The
// processor puts out what JUCE's does up to the odd sample, NaN for NaN, then its followers start again
// from rest: the output after it is finite and limited, as JUCE's limiter's is when reset there.
TEST (Limiter, StartsAgainFromRestAfterASampleThatIsNotFinite)
{
    const Scenario scenarios[] = {
        { "output limiter", 48000.0, 2, true, std::nullopt, 0.0f, {} },
        { "effect at -6 dB, 50 ms", 48000.0, 2, false, -6.0f, 50.0f, {} }, // a second follower with memory
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& s : scenarios)
        for (const auto& odd : { std::vector<std::pair<int, float>> { { 5, inf } },
                                 std::vector<std::pair<int, float>> { { 200, -inf } },
                                 std::vector<std::pair<int, float>> { { 3, nan } },
                                 std::vector<std::pair<int, float>> { { 40, nan }, { 41, inf } } })
        {
            const auto result = compare (s, 260, odd);
            EXPECT_EQ (result.differingBlocks, 0) << s.name << ", " << odd.front().first;
            EXPECT_EQ (result.wildSamples, 0) << s.name << ", " << odd.front().first;
        }
}

// At -200 dB and below JUCE's limiter takes a threshold gain of 0, so that every sample, silence included,
// comes out NaN or full scale. A threshold that is not above -200 dB acts as the lowest one above it, which
// JUCE's limiter handles (see the comparison): silence stays silent and the rest is limited.
TEST (Limiter, HoldsAThresholdAtOrBelowMinus200DbJustAboveIt)
{
    const float lowest = std::nextafter (-200.0f, 0.0f);
    const auto limiterAt = [] (float threshold)
    {
        auto limiter = std::make_unique<ZKLimiterProcessor> (zkfx::makeSetting ({ { "threshold", threshold }, { "release", 10.0f } }));
        limiter->setNumChannels (2);
        limiter->prepareToPlay (48000.0, 1024);
        return limiter;
    };

    for (const float threshold : { -200.0f, -250.0f, -1.0e30f, -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN() })
    {
        auto limiter = limiterAt (threshold), atLowest = limiterAt (lowest);
        Programme programme (11);
        juce::MidiBuffer midi;
        int silentBlocks = 0, loudBlocks = 0;

        for (int block = 0; block < 700; ++block)
        {
            juce::AudioBuffer<float> ours (2, programme.lengthOf (block));
            programme.fill (ours, block, 48000.0);
            const bool silent = ours.getMagnitude (0, ours.getNumSamples()) == 0.0f;
            juce::AudioBuffer<float> expected (ours);
            limiter->processBlock (ours, midi);
            atLowest->processBlock (expected, midi);

            float peak = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < ours.getNumSamples(); ++i)
                    peak = std::abs (ours.getSample (ch, i)) <= peak ? peak : std::abs (ours.getSample (ch, i)); // NaN wins
            ASSERT_TRUE (silent ? peak == 0.0f : peak <= 1.0f) << threshold << ", block " << block << ": peak " << peak;
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (ours.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) ours.getNumSamples()), 0)
                    << threshold << ", block " << block << ", channel " << ch;
            silentBlocks += silent ? 1 : 0;
            loudBlocks += peak == 1.0f ? 1 : 0;
        }

        EXPECT_GT (silentBlocks, 100) << threshold;
        EXPECT_GT (loudBlocks, 100) << threshold;
    }
}
