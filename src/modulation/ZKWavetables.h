#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/**
    The engine's wavetables: one sine period for the wave players' pan law and the LFOs, and the saw
    and square sets that the LFOs read. Each table holds one period in `size` points plus a guard
    point equal to the first, in channel 0 of a one-channel buffer. Built once, read-only afterwards,
    so any thread may read them.
*/
class ZKWavetables
{
public:
    static constexpr int wavetableSize = 1024;
    static constexpr int numSteppedTables = 9; // 1024, 512, ... 4 points

    using TableSet = std::array<juce::AudioBuffer<float>, numSteppedTables>;

    ZKWavetables();

    const juce::AudioBuffer<float>& getSineTable() const noexcept { return sineTable; }
    const TableSet& getSawTables() const noexcept { return sawTables; }
    const TableSet& getSquareTables() const noexcept { return squareTables; }

    // The sine table entry at round(radians / 2pi * wavetableSize) modulo wavetableSize.
    float sineLookup (float radians) const noexcept;

    // One period of `size` points plus the guard point. With phase p = 2pi i / size: sin(p);
    // saw pi/2 - p/2; square +1 while p < pi, else -1.
    static juce::AudioBuffer<float> createSineTable (int size);
    static juce::AudioBuffer<float> createSawTable (int size);
    static juce::AudioBuffer<float> createSquareTable (int size);

    // Sets of nine tables of 1024 down to 4 points, longest first.
    static TableSet createSawTables();
    static TableSet createSquareTables();

    // A set built once for the whole process, for readers that were not handed an engine's tables.
    static const ZKWavetables& getShared();

private:
    juce::AudioBuffer<float> sineTable;
    TableSet sawTables;
    TableSet squareTables;
};
