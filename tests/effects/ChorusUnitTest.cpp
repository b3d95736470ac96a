// The chorus of our own (effects/chorus, built where STK cannot be had) against STK's chorus: the
// same settings and input give the same output, sample for sample within 1e-6.

#include <gtest/gtest.h>

#if CORVALINTHROP_TEST_CHORUS_AGAINST_STK
 #include "effects/chorus/ZKChorusDsp.h"

 #include <stk/Chorus.h>
 #include <stk/Stk.h>

 #include <cmath>
 #include <cstdint>

namespace
{
// A deterministic input: two tones, a step and noise from a fixed linear congruential generator.
double inputAt (int i, double rate)
{
    static std::uint32_t seed = 0;
    if (i == 0)
        seed = 12345u;
    seed = seed * 1664525u + 1013904223u;
    const double noise = ((double) (seed >> 8) / (double) (1u << 24)) * 2.0 - 1.0;
    const double t = i / rate;
    return 0.4 * std::sin (2.0 * 3.141592653589793 * 220.0 * t) + 0.2 * std::sin (2.0 * 3.141592653589793 * 3517.0 * t)
           + (i % 9000 < 40 ? 0.3 : 0.0) + 0.05 * noise;
}

struct Settings
{
    double depth, hertz, mix;
};

struct Case
{
    const char* what;
    double rate;
    double baseDelaySeconds;
    Settings first, second; // the second is set half way through, as modulation does
    bool clearHalfWay;
};

void setBoth (stk::Chorus& theirs, zkchorus::Chorus& ours, const Settings& s)
{
    theirs.setModDepth (s.depth);
    ours.setModDepth (s.depth);
    theirs.setModFrequency (s.hertz);
    ours.setModFrequency (s.hertz);
    theirs.setEffectMix (s.mix);
    ours.setEffectMix (s.mix);
}
} // namespace

TEST (ChorusUnit, MatchesStkSampleForSample)
{
    const Case cases[] = {
        { "the processor's defaults at 44.1 kHz", 44100.0, 0.02, { 0.2, 0.2, 0.5 }, { 0.2, 0.2, 0.5 }, false },
        { "deep and fast at 48 kHz", 48000.0, 0.02, { 1.0, 10.0, 1.0 }, { 0.0, 0.0, 0.25 }, false },
        { "settings change half way at 96 kHz", 96000.0, 0.02, { 0.35, 3.0, 0.8 }, { 0.9, 0.7, 0.1 }, false },
        { "cleared half way at 22.05 kHz", 22050.0, 0.02, { 0.5, 1.5, 0.6 }, { 0.5, 1.5, 0.6 }, true },
        { "a long median delay at 192 kHz", 192000.0, 0.05, { 0.75, 0.05, 0.5 }, { 0.6, 8.0, 0.9 }, false },
        { "out-of-range settings (refused or limited alike)", 44100.0, 0.02, { 1.5, 0.2, 2.0 }, { -0.5, 0.3, -1.0 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        stk::Stk::setSampleRate (c.rate);
        zkchorus::Rate::setSampleRate (c.rate);
        stk::Chorus theirs (c.baseDelaySeconds * c.rate);
        zkchorus::Chorus ours (c.baseDelaySeconds * c.rate);
        setBoth (theirs, ours, c.first);

        const int frames = (int) (c.rate * 1.5);
        double worst = 0.0;
        int worstAt = -1;
        for (int i = 0; i < frames; ++i)
        {
            if (i == frames / 2)
            {
                setBoth (theirs, ours, c.second);
                if (c.clearHalfWay)
                {
                    theirs.clear();
                    ours.clear();
                }
            }
            const double x = inputAt (i, c.rate);
            const unsigned channel = (unsigned) (i & 1);
            const double a = theirs.tick (x, channel);
            const double b = ours.tick (x, channel);
            // Both stereo outputs of every frame, not only the one asked for.
            const double d = std::max (std::abs (a - b), std::abs (theirs.lastOut (1 - channel) - ours.lastOut (1 - channel)));
            if (d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }
        EXPECT_LE (worst, 1.0e-6) << "at frame " << worstAt;
    }
}

// A chorus that lives while the process-wide rate changes keeps its sweep's frequency in hertz,
// as STK's sine waves do.
TEST (ChorusUnit, RateChangeRetunesLiveChorusesAlike)
{
    stk::Stk::setSampleRate (44100.0);
    zkchorus::Rate::setSampleRate (44100.0);
    stk::Chorus theirs (882.0);
    zkchorus::Chorus ours (882.0);
    setBoth (theirs, ours, { 0.6, 2.0, 0.7 });

    double worst = 0.0;
    for (int i = 0; i < 60000; ++i)
    {
        if (i == 20000)
        {
            stk::Stk::setSampleRate (96000.0);
            zkchorus::Rate::setSampleRate (96000.0);
        }
        const double x = inputAt (i, 44100.0);
        worst = std::max (worst, std::abs (theirs.tick (x, 0) - ours.tick (x, 0)));
        worst = std::max (worst, std::abs (theirs.lastOut (1) - ours.lastOut (1)));
    }
    stk::Stk::setSampleRate (44100.0);
    zkchorus::Rate::setSampleRate (44100.0);
    EXPECT_LE (worst, 1.0e-6);
}
#else
TEST (ChorusUnit, MatchesStkSampleForSample)
{
    GTEST_SKIP() << "STK is not installed for this target, so there is no STK chorus to compare ours with "
                    "(the Linux build runs this comparison)";
}
#endif
