#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace convtest
{
// Uniform noise in [-scale, scale], reproducible from the seed.
inline std::vector<float> randomSignal (size_t length, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> v (length);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// A random impulse response scaled so that convolved noise stays near unit level.
inline std::vector<float> randomImpulseResponse (size_t length, unsigned seed)
{
    return randomSignal (length, seed, 1.0f / std::sqrt (static_cast<float> (length)));
}

// Direct (time-domain) convolution in double precision, truncated to the input's length.
inline std::vector<double> directConvolution (const std::vector<float>& input, const std::vector<float>& ir)
{
    std::vector<double> out (input.size(), 0.0);
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double x = input[n];
        if (x == 0.0)
            continue;
        const size_t kEnd = std::min (ir.size(), input.size() - n);
        for (size_t k = 0; k < kEnd; ++k)
            out[n + k] += x * ir[k];
    }
    return out;
}

inline double maxAbsDifference (const std::vector<float>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max (worst, std::abs (static_cast<double> (a[i]) - b[i]));
    return worst;
}
} // namespace convtest
