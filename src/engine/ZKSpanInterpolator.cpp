#include "engine/ZKSpanInterpolator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ZKSpanInterpolator
{
namespace
{
template <typename Bits, typename Value>
Bits bitsOf (Value v) noexcept
{
    Bits b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

// The number k of fractional bits of a binary grid 2^-k on which the position and the step both lie,
// such that every position up to position + count * step stays below 2^53 grid steps; -1 when there is
// none. On such a grid no addition of the step rounds, so the positions summed one at a time equal
// position + j * step computed at once, and equal whole numbers of grid steps. Positions start on
// whole frames and steps are floats, so this holds for everything but notes held for hours or played
// many octaves down (those take the sample-by-sample sums).
int exactGrid (double position, float step, int count) noexcept
{
    const auto stepBits = bitsOf<std::uint32_t> (step);
    const int stepExponent = (int) ((stepBits >> 23) & 0xffu);

    if ((stepBits >> 31) != 0 || stepExponent == 0 || stepExponent == 0xff)
        return -1;

    int k = 150 - stepExponent; // a normal float's last mantissa bit is 2^(exponent - 127 - 23)

    if (position != 0.0)
    {
        const auto bits = bitsOf<std::uint64_t> (position);
        const int exponent = (int) ((bits >> 52) & 0x7ffu);

        if ((bits >> 63) != 0 || exponent == 0 || exponent == 0x7ff)
            return -1;

        const auto mantissa = (bits & ((std::uint64_t { 1 } << 52) - 1)) | (std::uint64_t { 1 } << 52);
        k = std::max (k, 1075 - exponent - __builtin_ctzll (mantissa));
    }

    const double last = position + (double) count * (double) step;
    const int lastExponent = (int) ((bitsOf<std::uint64_t> (last) >> 52) & 0x7ffu);
    return lastExponent + k < 1076 ? k : -1; // last < 2^(53 - k)
}

// 2^e as a double, for -1022 <= e <= 1023.
double powerOfTwo (int e) noexcept
{
    const auto bits = (std::uint64_t) (1023 + e) << 52;
    double d;
    std::memcpy (&d, &bits, sizeof d);
    return d;
}
} // namespace

double advance (double position, float step, int count) noexcept
{
    if (exactGrid (position, step, count) >= 0)
        return position + (double) count * (double) step;

    for (int j = 0; j < count; ++j)
        position += step;

    return position;
}

double positions (double position, float step, double origin, int count, int* __restrict index,
                  float* __restrict fraction) noexcept
{
    const int k = exactGrid (position, step, count);

    if (k >= 0 && k <= 31 && position >= origin)
    {
        // Whole grid steps in 64 bits: the frame is the high part, the fraction the low k bits, whose
        // conversion rounds exactly as the double fraction's would.
        const double scale = powerOfTwo (k);
        auto p = (std::uint64_t) ((position - origin) * scale);
        const auto stride = (std::uint64_t) ((double) step * scale);
        const auto mask = (std::uint64_t { 1 } << k) - 1;
        const float unit = (float) powerOfTwo (-k);

        for (int j = 0; j < count; ++j)
        {
            index[j] = (int) (p >> k);
            fraction[j] = (float) (int) (p & mask) * unit;
            p += stride;
        }

        return position + (double) count * (double) step;
    }

    for (int j = 0; j < count; ++j)
    {
        const double relative = position - origin;
        const int i = (int) relative;
        index[j] = i;
        fraction[j] = (float) (relative - (double) i);
        position += step;
    }

    return position;
}

namespace
{
// One loop for every form: per-sample or constant gains (a sample whose two gains are both 0 gives 0),
// written or added after the volume and output gains.
template <bool perSampleGains, bool adding>
inline void interpolateSpan (const float* __restrict left, const float* __restrict right, const int* __restrict index,
                             const float* __restrict fraction, const float* __restrict leftGains,
                             const float* __restrict rightGains, float leftGain, float rightGain, float volume,
                             float outputGain, float* __restrict outLeft, float* __restrict outRight, int count) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const int i = index[j];
        const float f = fraction[j];
        const float a0 = left[i], b0 = left[i + 1];
        const float a1 = right[i], b1 = right[i + 1];
        const float gl = perSampleGains ? leftGains[j] : leftGain;
        const float gr = perSampleGains ? rightGains[j] : rightGain;
        float l = (a0 + f * (b0 - a0)) * gl;
        float r = (a1 + f * (b1 - a1)) * gr;

        if (perSampleGains)
        {
            const bool silent = gl == 0.0f && gr == 0.0f;
            l = silent ? 0.0f : l;
            r = silent ? 0.0f : r;
        }

        if (adding)
        {
            outLeft[j] = outLeft[j] + (l * volume) * outputGain;
            outRight[j] = outRight[j] + (r * volume) * outputGain;
        }
        else
        {
            outLeft[j] = l;
            outRight[j] = r;
        }
    }
}
} // namespace

void interpolate (const float* left, const float* right, const int* index, const float* fraction, const float* leftGains,
                  const float* rightGains, float* outLeft, float* outRight, int count) noexcept
{
    interpolateSpan<true, false> (left, right, index, fraction, leftGains, rightGains, 0.0f, 0.0f, 1.0f, 1.0f, outLeft,
                                  outRight, count);
}

void interpolate (const float* left, const float* right, const int* index, const float* fraction, float leftGain,
                  float rightGain, float* outLeft, float* outRight, int count) noexcept
{
    interpolateSpan<false, false> (left, right, index, fraction, nullptr, nullptr, leftGain, rightGain, 1.0f, 1.0f, outLeft,
                                   outRight, count);
}

void interpolateAdding (const float* left, const float* right, const int* index, const float* fraction,
                        const float* leftGains, const float* rightGains, float volume, float outputGain, float* outLeft,
                        float* outRight, int count) noexcept
{
    interpolateSpan<true, true> (left, right, index, fraction, leftGains, rightGains, 0.0f, 0.0f, volume, outputGain,
                                 outLeft, outRight, count);
}

void interpolateAdding (const float* left, const float* right, const int* index, const float* fraction, float leftGain,
                        float rightGain, float volume, float outputGain, float* outLeft, float* outRight, int count) noexcept
{
    interpolateSpan<false, true> (left, right, index, fraction, nullptr, nullptr, leftGain, rightGain, volume, outputGain,
                                  outLeft, outRight, count);
}
} // namespace ZKSpanInterpolator
