/*
 * Reads single-cycle tables at a fractional phase that grows by a fixed increment per sample. Both
 * oscillators share the static helpers, which keep phases inside the table and interpolate. The
 * stepped one also picks a table to suit the frequency, so its setFrequency may change table,
 * phase and increment together.
 */
#include "modulation/ZKOscillator.h"

#include <cmath>

float ZKOscillator::wrapPhase (float phase, int tableSize) noexcept
{
    if (tableSize <= 0 || ! std::isfinite (phase))
        return 0.0f;

    const auto size = (float) tableSize;
    if (phase >= 0.0f && phase < size)
        return phase;

    // fmod keeps the sign of its input, so a negative remainder is shifted up by one table: -3
    // with 1024 points becomes 1021.
    phase = std::fmod (phase, size);
    if (phase < 0.0f)
        phase += size;
    // Adding size to a tiny negative phase can round to size itself, which lies outside the range,
    // so that case becomes 0.
    return phase >= 0.0f && phase < size ? phase : 0.0f;
}

float ZKOscillator::computeIncrement (int tableSize, float frequency, float sampleRate) noexcept
{
    // Written as a negated comparison so that a NaN rate is caught too.
    if (! (sampleRate > 0.0f))
        return 0.0f;

    // Table points per sample: 1024 points at 2 Hz and 44100 Hz give about 0.046.
    const float increment = (float) tableSize / sampleRate * frequency;
    return std::isfinite (increment) ? increment : 0.0f;
}

float ZKOscillator::readTable (const juce::AudioBuffer<float>& table, float phase) noexcept
{
    const int points = table.getNumSamples() - 1; // without the guard point
    if (points <= 0)
        return points == 0 ? table.getSample (0, 0) : 0.0f;

    const float p = wrapPhase (phase, points);
    // With i at most points - 1, x[i + 1] reaches no further than the guard point. For 4 points
    // and phase 3.25 the result is 0.75 * x[3] + 0.25 * x[4], and x[4] repeats x[0].
    const int i = juce::jlimit (0, points - 1, (int) p);
    const auto* x = table.getReadPointer (0);
    return (x[i + 1] - x[i]) * (p - (float) i) + x[i];
}

//==============================================================================
WavetableOscillator::WavetableOscillator (const juce::AudioBuffer<float>* tableToUse)
    : table (tableToUse), tableSize (tableToUse != nullptr ? tableToUse->getNumSamples() - 1 : 0)
{
}

void WavetableOscillator::setFrequency (float frequency, float sampleRate)
{
    increment = computeIncrement (tableSize, frequency, sampleRate);
}

void WavetableOscillator::reset() { phase = 0.0f; }

float WavetableOscillator::getNextSample()
{
    if (table == nullptr)
        return 0.0f;

    const float current = wrapPhase (phase, tableSize);
    const float result = readTable (*table, current);
    phase = wrapPhase (current + increment, tableSize);
    return result;
}

void WavetableOscillator::skip (int numSamples)
{
    phase = wrapPhase ((float) numSamples * increment + phase, tableSize);
}

//==============================================================================
SteppedWavetableOscillator::SteppedWavetableOscillator (const ZKWavetables::TableSet* tablesToUse)
    : tables (tablesToUse), tableSize (tablesToUse != nullptr ? (*tablesToUse)[0].getNumSamples() - 1 : 0)
{
}

void SteppedWavetableOscillator::setFrequency (float newFrequency, float newSampleRate)
{
    if (newFrequency == frequency && newSampleRate == sampleRate)
        return;

    frequency = newFrequency;
    sampleRate = newSampleRate;

    if (tables == nullptr)
        return;

    // Samples per period; a backwards-running oscillator chooses its table by its speed.
    const float cycle = newSampleRate / std::abs (newFrequency);
    const auto lengthOf = [this] (int index) { return (*tables)[(size_t) index].getNumSamples() - 1; };

    // Searches from the shortest table for the first one longer than the cycle; the next shorter
    // one then fits. At 44100 Hz and 100 Hz the cycle is 441, so 512 is found and 256 selected. If
    // even the shortest is too long it is used anyway, and if none is too long, as at frequency 0,
    // the longest is.
    int found = -1;
    for (int index = numTables - 1; index >= 0; --index)
    {
        if ((float) lengthOf (index) > cycle)
        {
            found = index;
            break;
        }
    }

    int selected = 0;
    if (found >= 0)
        selected = found == numTables - 1 ? found : found + 1;

    const int newSize = lengthOf (selected);
    // Scaling keeps the same point of the waveform: phase 300 of 1024 becomes 75 of 256.
    if (newSize != tableSize && tableSize > 0)
        phase = wrapPhase ((float) newSize / (float) tableSize * phase, newSize);

    tableIndex = selected;
    tableSize = newSize;
    // Depends on the new tableSize, so it must follow the assignment above.
    increment = computeIncrement (tableSize, newFrequency, newSampleRate);
}

void SteppedWavetableOscillator::reset() { phase = 0.0f; }

float SteppedWavetableOscillator::getNextSample()
{
    if (tables == nullptr)
        return 0.0f;

    const auto& table = (*tables)[(size_t) juce::jlimit (0, numTables - 1, tableIndex)];
    const float current = wrapPhase (phase, tableSize);
    const float result = readTable (table, current);
    phase = wrapPhase (current + increment, tableSize);
    return result;
}

void SteppedWavetableOscillator::skip (int numSamples)
{
    // Lands where numSamples calls of getNextSample would, apart from rounding, without reading
    // the table.
    phase = wrapPhase ((float) numSamples * increment + phase, tableSize);
}
