/*
 * Checks an envelope generator by itself, then the modulator that wraps one and takes its settings
 * from a ValueTree element. The generator cases write the public settings, call recalculateRates()
 * where times must become sample counts, start a note and step with getNextSample() or advance().
 * Stages change inside noteOn(), noteOff() and those steps, so the tests read stage and
 * samplesLeft between calls. In the modulator case the element stays connected: a later
 * setProperty() on it shows up in the generator without a rebuild.
 */
#include "foundation/PropertyIds.h"
#include "modulation/ZKEnvelopeModulator.h"

#include <gtest/gtest.h>

TEST (EnvelopeGenerator, DefaultStageLengthsAndLengthsAtOtherRates)
{
    ZKEnvelopeGenerator env;
    EXPECT_EQ (env.attackSamples, 463);
    EXPECT_EQ (env.decaySamples, 1543);
    EXPECT_EQ (env.releaseSamples, 13230);
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::idle);
    EXPECT_FLOAT_EQ (env.sustainLevel, 0.5f);

    struct Case
    {
        double rate;
        float seconds;
        int samples;
    };
    // A length is seconds times rate in whole samples: 0.0105 * 44100 = 463.05 gives 463. A zero
    // or negative time and a rate of 0 all give 1 sample, not 0 or a negative count.
    const Case cases[] = { { 44100, 0.0105f, 463 }, { 44100, 1.0f, 44100 }, { 48000, 0.035f, 1680 },
                           { 96000, 0.3f, 28800 },  { 44100, 0.0f, 1 },      { 44100, -2.0f, 1 },
                           { 0, 1.0f, 1 } };
    for (const auto& c : cases)
    {
        ZKEnvelopeGenerator g;
        g.sampleRate = c.rate;
        g.attackTime = c.seconds;
        g.recalculateRates();
        EXPECT_EQ (g.attackSamples, c.samples) << c.rate << " " << c.seconds;
        // setReleaseTime() takes milliseconds and updates releaseSamples itself, while attackTime
        // is in seconds and needs recalculateRates().
        g.setReleaseTime (c.seconds * 1000.0f);
        EXPECT_EQ (g.releaseSamples, c.samples) << c.rate << " " << c.seconds;
    }
}

TEST (EnvelopeGenerator, CurveValues)
{
    ZKEnvelopeGenerator env;
    struct Case
    {
        float curve, position, expected;
    };
    // Curve 50 lies halfway between the straight and the fully curved result: (0.5 + 0.1218) / 2 =
    // 0.3109. Curve 250 is held at 100, and a position of 1.5 is held at the end value 1.
    const Case cases[] = {
        { 100, 0.5f, 0.1218f }, { -100, 0.5f, 0.8782f }, { 50, 0.5f, 0.3109f }, { 0, 0.5f, 0.5f },  { 0, 0.37f, 0.37f },
        { 250, 0.5f, 0.1218f }, { 100, 0.0f, 0.0f },     { -100, 0.0f, 0.0f },  { 100, 1.0f, 1.0f }, { -30, 1.5f, 1.0f },
        { 0, -1.0f, -1.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (env.getCurveValue (c.curve, c.position), c.expected, 1.0e-4) << c.curve << " at " << c.position;

    // the straight table is i / 100; the mirrored one is the rising one turned around
    for (int i = 0; i <= 100; ++i)
    {
        EXPECT_NEAR (env.curveTables[1].values[i], i / 100.0f, 1.0e-6);
        // Table 0 serves negative curves and table 2 positive ones. At the middle entry this gives
        // 0.8782 = 1 - 0.1218, the first two cases above.
        EXPECT_NEAR (env.curveTables[0].values[100 - i], 1.0f - env.curveTables[2].values[i], 1.0e-6);
    }

    // positions between -1 and 0 never read outside the tables
    EXPECT_TRUE (std::isfinite (env.getCurveValue (50, -0.5f)));
}

TEST (EnvelopeGenerator, AttackReachesOneOnTheLastSampleThenDecays)
{
    ZKEnvelopeGenerator env;
    env.noteOn();
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::attack);
    EXPECT_NEAR (env.getNextSample(), 0.0f, 1.0e-6);

    // With 463 attack samples the first call returns 0, calls 2 to 463 stay below 1 and call 464
    // returns exactly 1. That same call already moves the stage on to decay.
    for (int call = 2; call < 464; ++call)
        ASSERT_LT (env.getNextSample(), 1.0f) << call;

    EXPECT_FLOAT_EQ (env.getNextSample(), 1.0f);
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::decay);

    // the decay falls to the sustain level and stays there
    float last = 1.0f;
    // The bound is the decay length, so a decay that never ends leaves the loop and fails the
    // stage check below instead of hanging.
    for (int i = 0; i < 1543 && env.stage == ZKEnvelopeGenerator::decay; ++i)
    {
        const float v = env.getNextSample();
        ASSERT_LE (v, last + 1.0e-6f);
        last = v;
    }
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::sustain);
    EXPECT_FLOAT_EQ (env.getNextSample(), 0.5f);
}

TEST (EnvelopeGenerator, ZeroTimesAndReleases)
{
    ZKEnvelopeGenerator env;
    env.attackTime = 0.0f;
    env.decayTime = 0.0f;
    env.recalculateRates();
    env.noteOn();
    // A time of 0 still counts as 1 sample in attackSamples and decaySamples, yet noteOn() skips
    // both stages and goes straight to sustain.
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::sustain);
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (env.getNextSample(), 0.5f);

    // release 0: idle with value 0 at once
    env.releaseTime = 0.0f;
    env.recalculateRates();
    env.noteOff();
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::idle);
    EXPECT_FLOAT_EQ (env.currentValue, 0.0f);
    EXPECT_FLOAT_EQ (env.getNextSample(), 0.0f);

    // release from 0.8 with curve 0 falls linearly to idle
    ZKEnvelopeGenerator lin;
    lin.attackTime = 0.0f;
    lin.decayTime = 0.0f;
    lin.sustainLevel = 0.8f;
    lin.releaseTime = 0.01f; // 441 samples
    lin.releaseCurveSetting = 0.0f;
    lin.recalculateRates();
    lin.noteOn();
    // One sample is drawn at the sustain level first, so the release starts from a value the
    // envelope has really put out.
    lin.getNextSample();
    lin.noteOff();
    EXPECT_FLOAT_EQ (lin.releaseLevel, 0.8f);

    int calls = 0;
    while (lin.stage == ZKEnvelopeGenerator::release && calls < 1000)
    {
        // samplesLeft is read before the call because the call counts it down. With 220 samples
        // left the expected value is 0.8 * 220 / 441, about 0.399.
        const int left = lin.samplesLeft;
        const float v = lin.getNextSample();
        // The call that ends the release has already switched to idle, so its value is not held
        // against the straight line.
        if (lin.stage == ZKEnvelopeGenerator::release)
            ASSERT_NEAR (v, 0.8f * (float) left / 441.0f, 1.0e-5);
        ++calls;
    }
    EXPECT_EQ (lin.stage, ZKEnvelopeGenerator::idle);
    EXPECT_FLOAT_EQ (lin.currentValue, 0.0f);
    // One call more or less than 441 is accepted, since the last step may or may not count as a
    // call of its own.
    EXPECT_GE (calls, 440);
    EXPECT_LE (calls, 442);
}

TEST (EnvelopeGenerator, AdvanceCountsStagesAndLongSustainsNeverWrap)
{
    ZKEnvelopeGenerator env;
    env.noteOn();
    env.advance (462);
    EXPECT_EQ (env.samplesLeft, 1);
    // One sample finishes the attack and the other is taken from the decay, which leaves 1543 - 1
    // = 1542. A step longer than the current stage must carry its remainder over.
    env.advance (2); // runs out of the attack into the decay
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::decay);
    EXPECT_EQ (env.samplesLeft, 1542);

    env.advance (5000);
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::sustain);

    // hours of sustain in chunk steps, and as single samples
    for (int i = 0; i < 1000000; ++i)
        env.advance (63);
    for (int i = 0; i < 100000; ++i)
        env.getNextSample();
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::sustain);
    // Sustain has no end of its own, so its counter must stay positive however many samples pass;
    // otherwise the stage would run out while the note is held.
    EXPECT_GT (env.samplesLeft, 0);
    EXPECT_FLOAT_EQ (env.getNextSample(), 0.5f);

    env.noteOff();
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::release);
    env.advance (20000);
    EXPECT_EQ (env.stage, ZKEnvelopeGenerator::idle);
    EXPECT_FLOAT_EQ (env.currentValue, 0.0f);
}

TEST (EnvelopeModulator, ReadsItsElementAndKeepsCurvesAcrossRateChanges)
{
    juce::ValueTree element (PropertyIds::envelope);
    // Curve amounts keep their scale of -100 to 100 here, while modAmount is limited to 1 at the
    // top, so 2 is read as 1.
    element.setProperty (PropertyIds::attackCurve, 50, nullptr);
    element.setProperty (PropertyIds::modAmount, 2, nullptr);
    element.setProperty (PropertyIds::sustain, 0.5, nullptr);
    element.setProperty (PropertyIds::decay, 0.1, nullptr);

    ZKEnvelopeModulator mod (nullptr, element);
    EXPECT_EQ (mod.type, PropertyIds::envelope);
    EXPECT_FLOAT_EQ (mod.modAmount, 1.0f);
    EXPECT_FLOAT_EQ (mod.value, 0.0f);
    // A missing attack attribute means 0 s, unlike the bare generator, which starts with 463
    // attack samples.
    EXPECT_FLOAT_EQ (mod.generator.attackTime, 0.0f);
    EXPECT_EQ (mod.generator.decaySamples, 4410);
    EXPECT_EQ (mod.generator.releaseSamples, 22050); // release 0.5 s by default

    // The new rate recalculates the lengths from the stored times (0.1 s * 48000 = 4800) and must
    // leave the curve settings alone.
    mod.setSampleRate (48000.0);
    EXPECT_FLOAT_EQ (mod.generator.attackCurve, 50.0f);
    EXPECT_EQ (mod.generator.decaySamples, 4800);

    // the attack is 0: note on starts the decay at full level
    mod.noteOn();
    EXPECT_FLOAT_EQ (mod.getNextValue(), 1.0f);
    EXPECT_FLOAT_EQ (mod.getOutput(), 1.0f);

    element.setProperty (PropertyIds::modAmount, 0.25, nullptr);
    EXPECT_FLOAT_EQ (mod.modAmount, 0.25f);
    // A negative sustain is held at 0.
    element.setProperty (PropertyIds::sustain, -3, nullptr);
    EXPECT_FLOAT_EQ (mod.generator.sustainLevel, 0.0f);
    element.setProperty (PropertyIds::release, 0.0, nullptr);
    mod.noteOff();
    EXPECT_EQ (mod.generator.stage, ZKEnvelopeGenerator::idle);

    // reset() has to end a running note at once and clear the last value, without going through a
    // release.
    mod.noteOn();
    mod.reset();
    EXPECT_EQ (mod.generator.stage, ZKEnvelopeGenerator::idle);
    EXPECT_FLOAT_EQ (mod.value, 0.0f);
}
