/*
 * Checks the shared wavetables, the two oscillator classes that read them, and the LFO modulator
 * on top. The oscillators turn frequency and sample rate into a phase increment, and the stepped
 * one also picks a table size by frequency. The modulator has two sides: property changes on its
 * element store new settings, and the next render step (advance() or getNextValue()) hands them to
 * the oscillator. The tests therefore often call advance(0) to take up a change without moving the
 * phase. The last case runs both sides on separate threads.
 */
#include "foundation/PropertyIds.h"
#include "modulation/ZKLFOModulator.h"
#include "modulation/ZKWavetables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// Attribute names are plain strings here and become Identifiers, so they must be spelled as the
// property ids are. An empty list gives an element on which the defaults can be checked.
juce::ValueTree makeLfo (std::initializer_list<std::pair<const char*, juce::var>> attributes)
{
    juce::ValueTree tree (PropertyIds::lfo);
    for (const auto& [name, value] : attributes)
        tree.setProperty (juce::Identifier (name), value, nullptr);
    return tree;
}

// Peak of the saw table, which runs from +pi/2 down towards -pi/2 and so goes beyond the -1 to 1
// range of sine and square.
constexpr float halfPi = juce::MathConstants<float>::halfPi;
} // namespace

TEST (Wavetables, TablesHoldOnePeriodAndAGuardPoint)
{
    const auto& tables = ZKWavetables::getShared();
    const auto& sine = tables.getSineTable();
    ASSERT_EQ (sine.getNumChannels(), 1);
    // 1024 points for one period plus a guard point that repeats the first, so interpolating after
    // the last point needs no wrap of the index.
    ASSERT_EQ (sine.getNumSamples(), 1025);
    EXPECT_FLOAT_EQ (sine.getSample (0, 0), 0.0f);
    EXPECT_FLOAT_EQ (sine.getSample (0, 256), 1.0f);
    EXPECT_NEAR (sine.getSample (0, 768), -1.0f, 1.0e-7);
    EXPECT_EQ (sine.getSample (0, 1024), sine.getSample (0, 0));

    int size = 1024;
    // Each stepped table has half the points of the one before: 1024, 512, 256 and so on.
    for (int t = 0; t < ZKWavetables::numSteppedTables; ++t, size /= 2)
    {
        const auto& saw = tables.getSawTables()[(size_t) t];
        const auto& square = tables.getSquareTables()[(size_t) t];
        ASSERT_EQ (saw.getNumSamples(), size + 1);
        ASSERT_EQ (square.getNumSamples(), size + 1);
        EXPECT_FLOAT_EQ (saw.getSample (0, 0), halfPi);
        EXPECT_NEAR (saw.getSample (0, size / 2), 0.0f, 1.0e-6);
        // The saw falls by pi / size per point, so the last point before the guard is one step
        // above -pi/2. For size 4 that is -1.5708 + 0.7854 = -0.7854.
        EXPECT_NEAR (saw.getSample (0, size - 1), -halfPi + juce::MathConstants<float>::pi / (float) size, 1.0e-5);
        EXPECT_EQ (saw.getSample (0, size), saw.getSample (0, 0));
        EXPECT_FLOAT_EQ (square.getSample (0, size / 2 - 1), 1.0f);
        EXPECT_FLOAT_EQ (square.getSample (0, size / 2), -1.0f);
        EXPECT_FLOAT_EQ (square.getSample (0, size), 1.0f);
    }

    EXPECT_FLOAT_EQ (tables.sineLookup (juce::MathConstants<float>::halfPi), 1.0f);
    // sineLookup() takes angles outside 0 to 2 pi: negative ones and several whole turns must wrap
    // into the table.
    EXPECT_NEAR (tables.sineLookup (-juce::MathConstants<float>::halfPi), -1.0f, 1.0e-6);
    EXPECT_NEAR (tables.sineLookup (juce::MathConstants<float>::twoPi * 3.0f), 0.0f, 1.0e-6);
}

TEST (Oscillators, IncrementsAndTableChoice)
{
    const auto& tables = ZKWavetables::getShared();

    WavetableOscillator sine (&tables.getSineTable());
    EXPECT_EQ (sine.tableSize, 1024);
    sine.setFrequency (10.0f, 44100.0f);
    // The increment is table points per sample: 1024 / 44100 * 10 = 0.2322.
    EXPECT_NEAR (sine.increment, 0.2322f, 1.0e-4);
    EXPECT_FLOAT_EQ (sine.getNextSample(), 0.0f);

    struct Case
    {
        float frequency, sampleRate;
        int tableIndex, tableSize;
    };
    // The choice is the largest table with no more points than the period has samples. 43 Hz at
    // 44100 has a period of 1025.6 samples and keeps 1024 points; 44 Hz has 1002.3 and drops to
    // 512. The smallest table, 4 points, is the floor for 20000 Hz and for a rate of 0. The sign
    // of the frequency does not affect the choice.
    const Case cases[] = {
        { 10, 44100, 0, 1024 },  { 43, 44100, 0, 1024 },   { 44, 44100, 1, 512 },  { 100, 44100, 2, 256 },
        { 100, 48000, 2, 256 },  { 1000, 44100, 5, 32 },   { 20000, 44100, 8, 4 }, { 0, 44100, 0, 1024 },
        { -100, 44100, 2, 256 }, { 100, 0, 8, 4 },
    };
    for (const auto& c : cases)
    {
        SteppedWavetableOscillator saw (&tables.getSawTables());
        saw.setFrequency (c.frequency, c.sampleRate);
        EXPECT_EQ (saw.tableIndex, c.tableIndex) << c.frequency << " Hz at " << c.sampleRate;
        EXPECT_EQ (saw.tableSize, c.tableSize) << c.frequency << " Hz at " << c.sampleRate;
        // The increment keeps the sign of the frequency, so -100 Hz steps backwards by about 0.58
        // points. A rate of 0 must give 0 instead of a division by zero.
        const float expected = c.sampleRate > 0 ? (float) c.tableSize / c.sampleRate * c.frequency : 0.0f;
        EXPECT_FLOAT_EQ (saw.increment, expected) << c.frequency << " Hz at " << c.sampleRate;
    }

    // a new table keeps the position within the period
    SteppedWavetableOscillator saw (&tables.getSawTables());
    saw.setFrequency (10.0f, 44100.0f);
    saw.phase = 512.0f;
    saw.setFrequency (100.0f, 44100.0f);
    EXPECT_EQ (saw.tableSize, 256);
    // Half a period is point 512 of 1024 and point 128 of 256. Without this scaling the old phase
    // would lie outside the smaller table.
    EXPECT_FLOAT_EQ (saw.phase, 128.0f);
}

TEST (Oscillators, ExtremeSettingsNeverLeaveTheTable)
{
    const auto& tables = ZKWavetables::getShared();
    // The pairs cover backward steps, steps longer than a table, rates of zero and below, and NaN.
    // At 3.0e38 Hz, 1024 / 44100 * 3.0e38 is about 7e36, and 63 times that is beyond the largest
    // float. The last pair steps exactly one table length per sample.
    const std::pair<float, float> settings[] = { { -10.0f, 44100.0f }, { -30000.0f, 44100.0f }, { 1.0e6f, 44100.0f },
                                                 { 3.0e38f, 44100.0f }, { 10.0f, 0.0f },         { 10.0f, -44100.0f },
                                                 { std::nanf (""), 44100.0f }, { 44100.0f, 44100.0f } };

    for (const auto& [frequency, rate] : settings)
    {
        WavetableOscillator sine (&tables.getSineTable());
        SteppedWavetableOscillator square (&tables.getSquareTables());
        sine.setFrequency (frequency, rate);
        square.setFrequency (frequency, rate);

        for (int i = 0; i < 200; ++i)
        {
            const float a = sine.getNextSample();
            const float b = square.getNextSample();
            ASSERT_TRUE (std::isfinite (a) && std::abs (a) <= 1.0f) << frequency << " " << rate;
            ASSERT_TRUE (std::isfinite (b) && std::abs (b) <= 1.0f) << frequency << " " << rate;
            // The phase must stay below tableSize, not reach it, because interpolation reads the
            // point at the phase and the one after it. NaN fails both comparisons, so it is caught
            // too.
            ASSERT_TRUE (sine.phase >= 0.0f && sine.phase < (float) sine.tableSize);
            ASSERT_TRUE (square.phase >= 0.0f && square.phase < (float) square.tableSize);
            sine.skip (63);
            // The skip grows from 0 to 199000 samples, so wrapping has to cope with many periods
            // at once.
            square.skip (i * 1000);
        }
    }

    // a phase exactly at the end of the table reads the guard point, never past it
    WavetableOscillator sine (&tables.getSineTable());
    sine.phase = 1024.0f;
    EXPECT_NEAR (sine.getNextSample(), 0.0f, 1.0e-6);
}

TEST (LfoModulator, DefaultsShapesAndModAmount)
{
    auto element = makeLfo ({});
    ZKLFOModulator lfo (nullptr, nullptr, element);
    EXPECT_EQ (lfo.type, PropertyIds::lfo);
    EXPECT_EQ (lfo.shapeCode, ZKLFOModulator::sineShape);
    EXPECT_FLOAT_EQ (lfo.frequency, 10.0f);
    EXPECT_FLOAT_EQ (lfo.value, 0.0f);
    EXPECT_EQ (lfo.triggerOnAttack, 0);
    // The cast doubles as a check: the sine uses WavetableOscillator, while saw and square use the
    // stepped class, which the static_casts below depend on.
    auto* sine = dynamic_cast<WavetableOscillator*> (lfo.getOscillator());
    ASSERT_NE (sine, nullptr);
    EXPECT_NEAR (sine->increment, 0.2322f, 1.0e-4);

    // saw twice keeps oscillator and phase; the render side takes a new shape at its next step
    element.setProperty (PropertyIds::shape, "saw", nullptr);
    EXPECT_EQ (lfo.shapeCode, ZKLFOModulator::sawShape);
    EXPECT_EQ (lfo.getOscillator(), sine);
    // Zero samples take up the new shape without moving the new oscillator.
    lfo.advance (0);
    auto* saw = lfo.getOscillator();
    EXPECT_NE (saw, sine);
    lfo.advance (100);
    const float phase = static_cast<SteppedWavetableOscillator*> (saw)->phase;
    EXPECT_GT (phase, 0.0f);
    // Setting an unchanged property sends no change message, so the whole element is handed over
    // again to force a second read.
    lfo.setValueTree (element); // reads "saw" again
    EXPECT_EQ (lfo.getOscillator(), saw);
    EXPECT_FLOAT_EQ (static_cast<SteppedWavetableOscillator*> (saw)->phase, phase);

    // sine restarts at every read; the old oscillator stays usable
    element.setProperty (PropertyIds::shape, "sine", nullptr);
    // Moves the sine off its start, so that the phase of 0 checked below can only come from a
    // restart.
    lfo.advance (100);
    element.setProperty (PropertyIds::shape, "Saw", nullptr); // another case: the sine
    EXPECT_EQ (lfo.shapeCode, ZKLFOModulator::sineShape);
    lfo.advance (0);
    EXPECT_FLOAT_EQ (static_cast<WavetableOscillator*> (lfo.getOscillator())->phase, 0.0f);
    EXPECT_TRUE (std::isfinite (saw->getNextSample()));

    // square at its first half with modAmount 0.5
    element.setProperty (PropertyIds::shape, "square", nullptr);
    element.setProperty (PropertyIds::modAmount, 0.5, nullptr);
    // getNextValue() also takes up a pending shape, with no advance() before it. It returns the
    // raw value; modAmount is applied in getOutput().
    EXPECT_FLOAT_EQ (lfo.getNextValue(), 1.0f);
    EXPECT_FLOAT_EQ (lfo.getOutput(), 0.5f);
    element.setProperty (PropertyIds::modAmount, 3, nullptr);
    EXPECT_FLOAT_EQ (lfo.modAmount, 1.0f);

    element.setProperty (PropertyIds::trigger, "attack", nullptr);
    EXPECT_EQ (lfo.triggerOnAttack, 1);
    // Like shape names, the trigger word is case-sensitive, and an unknown one turns the trigger
    // off.
    element.setProperty (PropertyIds::trigger, "Attack", nullptr);
    EXPECT_EQ (lfo.triggerOnAttack, 0);
}

TEST (LfoModulator, FrequencyAndRateChangesAndNoteOnRestart)
{
    auto element = makeLfo ({ { "shape", "saw" }, { "frequency", 10 } });
    ZKLFOModulator lfo (nullptr, nullptr, element);
    auto* saw = static_cast<SteppedWavetableOscillator*> (lfo.getOscillator());
    EXPECT_EQ (saw->tableSize, 1024);

    element.setProperty (PropertyIds::frequency, 100, nullptr);
    EXPECT_EQ (saw->tableSize, 1024); // taken at the next render step
    lfo.advance (0);
    EXPECT_EQ (saw->tableSize, 256);

    lfo.setSampleRate (0.0);
    lfo.advance (0);
    // A rate of 0 makes the oscillator stand still; a later valid rate brings back table and
    // increment.
    EXPECT_FLOAT_EQ (saw->increment, 0.0f);
    lfo.setSampleRate (48000.0);
    lfo.advance (0);
    EXPECT_FLOAT_EQ (saw->increment, 256.0f / 48000.0f * 100.0f);

    lfo.advance (1000);
    EXPECT_GT (saw->phase, 0.0f);
    // noteOn() restarts the phase here although no trigger attribute is set, and the first value
    // is then the saw's peak.
    lfo.noteOn();
    EXPECT_FLOAT_EQ (saw->phase, 0.0f);
    EXPECT_FLOAT_EQ (lfo.getNextValue(), halfPi);
}

TEST (LfoModulator, ShapeChangesWhileRenderingNeverReadFreedOrOutsideTables)
{
    auto element = makeLfo ({ { "frequency", 5 } });
    ZKLFOModulator lfo (nullptr, nullptr, element);
    std::atomic<bool> done { false };

    // While the loop below runs, only this thread touches the element; the render loop uses the
    // modulator alone. The two sides meet inside the modulator.
    std::thread editor ([&] {
        const char* shapes[] = { "saw", "square", "sine", "saw" };
        const float frequencies[] = { 3.0f, 300.0f, 20000.0f, -40.0f };
        for (int i = 0; i < 20000; ++i)
        {
            element.setProperty (PropertyIds::shape, shapes[i % 4], nullptr);
            // The frequency index moves on once per four shapes, so 20000 passes combine all
            // shapes with all frequencies.
            element.setProperty (PropertyIds::frequency, frequencies[(i / 4) % 4], nullptr);
        }
        done = true;
    });

    bool allInRange = true;
    while (! done)
    {
        lfo.advance (63);
        const float v = lfo.getNextValue();
        // Failures are collected instead of asserted: an ASSERT would return from the test while
        // the thread is still joinable, and its destructor would then end the program. The limit
        // is the saw's peak plus a small margin.
        allInRange = allInRange && std::isfinite (v) && std::abs (v) <= halfPi + 1.0e-4f;
    }
    editor.join();
    EXPECT_TRUE (allInRange);
}
