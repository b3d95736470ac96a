#include "engine/ZKSpanInterpolator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ZKSpanInterpolator
{
namespace
{
// Whether position + j * step, computed at once, equals the sum of j additions of step, each rounded,
// for every j up to count. It does when position and step both lie on one binary grid 2^-k and every
// sum up to the last stays below 2^53 steps of that grid: then no addition rounds, and neither does
// the product or the sum computed at once. Positions start on whole frames and steps are floats, so
// this holds for all but notes held for hours (or played at extreme ratios), which take the slow path.
bool sumsAreExact (double position, float step, int count) noexcept
{
    if (step == 0.0f)
        return true;

    if (! (step > 0.0f) || ! (position >= 0.0) || ! std::isfinite (position))
        return false;

    int stepExponent = 0;
    std::frexp (step, &stepExponent);
    int k = 24 - stepExponent; // a float's last mantissa bit is 2^(exponent - 24)

    if (position != 0.0)
    {
        int exponent = 0;
        const double mantissa = std::frexp (position, &exponent);
        const auto bits = (std::uint64_t) std::ldexp (mantissa, 53);
        k = std::max (k, 53 - exponent - __builtin_ctzll (bits));
    }

    return std::ldexp (position + (double) count * (double) step, k) < 0x1p53;
}
} // namespace

double advance (double position, float step, int count) noexcept
{
    if (sumsAreExact (position, step, count))
        return position + (double) count * (double) step;

    for (int j = 0; j < count; ++j)
        position += step;

    return position;
}

double positions (double position, float step, double origin, int count, int* __restrict index,
                  float* __restrict fraction) noexcept
{
    const double s = step;

    if (sumsAreExact (position, step, count))
    {
        for (int j = 0; j < count; ++j)
        {
            const double relative = (position + (double) j * s) - origin;
            const int i = (int) relative;
            index[j] = i;
            fraction[j] = (float) (relative - (double) i);
        }

        return position + (double) count * s;
    }

    for (int j = 0; j < count; ++j)
    {
        const double relative = position - origin;
        const int i = (int) relative;
        index[j] = i;
        fraction[j] = (float) (relative - (double) i);
        position += s;
    }

    return position;
}

void interpolate (const float* __restrict left, const float* __restrict right, const int* __restrict index,
                  const float* __restrict fraction, const float* __restrict leftGains, const float* __restrict rightGains,
                  float* __restrict outLeft, float* __restrict outRight, int count) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const int i = index[j];
        const float f = fraction[j];
        const float a0 = left[i], b0 = left[i + 1];
        const float a1 = right[i], b1 = right[i + 1];
        const float gl = leftGains[j], gr = rightGains[j];
        const bool silent = gl == 0.0f && gr == 0.0f;
        const float l = (a0 + f * (b0 - a0)) * gl;
        const float r = (a1 + f * (b1 - a1)) * gr;
        outLeft[j] = silent ? 0.0f : l;
        outRight[j] = silent ? 0.0f : r;
    }
}

void interpolate (const float* __restrict left, const float* __restrict right, const int* __restrict index,
                  const float* __restrict fraction, float leftGain, float rightGain, float* __restrict outLeft,
                  float* __restrict outRight, int count) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const int i = index[j];
        const float f = fraction[j];
        const float a0 = left[i], b0 = left[i + 1];
        const float a1 = right[i], b1 = right[i + 1];
        outLeft[j] = (a0 + f * (b0 - a0)) * leftGain;
        outRight[j] = (a1 + f * (b1 - a1)) * rightGain;
    }
}
} // namespace ZKSpanInterpolator
