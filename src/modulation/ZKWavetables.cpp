/*
 * Fills the sine, saw and square tables by sampling a shape function over one period. createTable
 * makes one table with its guard point, and createSet calls a table maker with a size that halves
 * from one table to the next.
 */
#include "modulation/ZKWavetables.h"

#include <cmath>

namespace
{
template <typename Shape>
juce::AudioBuffer<float> createTable (int size, Shape shape)
{
    // At least one point, so the division by size below cannot be by zero.
    size = juce::jmax (1, size);
    juce::AudioBuffer<float> table (1, size + 1);
    auto* data = table.getWritePointer (0);

    for (int i = 0; i < size; ++i)
        data[i] = (float) shape (juce::MathConstants<double>::twoPi * (double) i / (double) size);

    data[size] = data[0];
    return table;
}

template <typename Create>
ZKWavetables::TableSet createSet (Create create)
{
    ZKWavetables::TableSet set;
    int size = ZKWavetables::wavetableSize;
    for (auto& table : set)
    {
        table = create (size);
        size /= 2;
    }
    return set;
}
} // namespace

ZKWavetables::ZKWavetables()
    : sineTable (createSineTable (wavetableSize)), sawTables (createSawTables()), squareTables (createSquareTables())
{
}

float ZKWavetables::sineLookup (float radians) const noexcept
{
    const double position = (double) radians / juce::MathConstants<double>::twoPi * wavetableSize;
    if (! std::isfinite (position))
        return 0.0f;

    // Rounding can reach wavetableSize itself, as 1023.7 does, and the integer remainder turns
    // that into 0. Negative angles keep their sign until the shift below: -pi/2 gives -256, then
    // 768, where the sine is -1.
    auto index = (long long) std::llround (std::fmod (position, (double) wavetableSize)) % wavetableSize;
    if (index < 0)
        index += wavetableSize;
    return sineTable.getSample (0, (int) index);
}

juce::AudioBuffer<float> ZKWavetables::createSineTable (int size)
{
    return createTable (size, [] (double phase) { return std::sin (phase); });
}

juce::AudioBuffer<float> ZKWavetables::createSawTable (int size)
{
    // Falls from pi/2 towards -pi/2, so the saw peaks at about 1.57, not 1.
    return createTable (size, [] (double phase) { return juce::MathConstants<double>::halfPi - phase / 2.0; });
}

juce::AudioBuffer<float> ZKWavetables::createSquareTable (int size)
{
    return createTable (size, [] (double phase) { return phase < juce::MathConstants<double>::pi ? 1.0 : -1.0; });
}

ZKWavetables::TableSet ZKWavetables::createSawTables()
{
    return createSet (createSawTable);
}

ZKWavetables::TableSet ZKWavetables::createSquareTables()
{
    return createSet (createSquareTable);
}

const ZKWavetables& ZKWavetables::getShared()
{
    // Built on the first call; C++ makes other threads wait until that construction is done.
    static const ZKWavetables shared;
    return shared;
}
