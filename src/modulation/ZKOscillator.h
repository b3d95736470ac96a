#pragma once

#include "modulation/ZKWavetables.h"

/** A periodic source read once per modulation chunk. */
class ZKOscillator
{
public:
    virtual ~ZKOscillator() = default;
    virtual void setFrequency (float frequency, float sampleRate) { juce::ignoreUnused (frequency, sampleRate); }
    virtual void reset() {}
    virtual float getNextSample() { return 0.0f; }
    virtual void skip (int numSamples) { juce::ignoreUnused (numSamples); }

    // Brings a phase back into [0, tableSize) whatever the step that produced it; 0 for a phase
    // that is not a number.
    static float wrapPhase (float phase, int tableSize) noexcept;

    // Samples per step for a table of tableSize points; 0 when the rate or the result is unusable.
    static float computeIncrement (int tableSize, float frequency, float sampleRate) noexcept;

    // Linear interpolation in one table at a phase, never reading outside the table.
    static float readTable (const juce::AudioBuffer<float>& table, float phase) noexcept;
};

/** Reads one table (the sine) at the frequency's rate. */
class WavetableOscillator : public ZKOscillator
{
public:
    explicit WavetableOscillator (const juce::AudioBuffer<float>* table);

    void setFrequency (float frequency, float sampleRate) override;
    void reset() override;
    float getNextSample() override;
    void skip (int numSamples) override;

    const juce::AudioBuffer<float>* table = nullptr;
    int tableSize = 0;
    float phase = 0.0f;
    float increment = 0.0f;
};

/** Reads, from a set of tables of decreasing length, the longest one that fits into one cycle. */
class SteppedWavetableOscillator : public ZKOscillator
{
public:
    explicit SteppedWavetableOscillator (const ZKWavetables::TableSet* tables);

    void setFrequency (float frequency, float sampleRate) override;
    void reset() override;
    float getNextSample() override;
    void skip (int numSamples) override;

    const ZKWavetables::TableSet* tables = nullptr;
    int tableSize = 0;
    int numTables = ZKWavetables::numSteppedTables;
    float phase = 0.0f;
    float increment = 0.0f;
    float frequency = 0.0f;
    float sampleRate = 0.0f;
    int tableIndex = 0;
};
