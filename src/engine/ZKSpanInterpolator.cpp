#include "engine/ZKSpanInterpolator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Where the render's float arithmetic is SSE's (x86-64, and 32-bit x86 built for SSE2 maths), the
// packed interpolation's lanes compute exactly what the plain loop does.
#if (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__) && defined(__SSE2_MATH__))) && (defined(__GNUC__) || defined(__clang__))
 #define ZK_PACKED_SPANS 1
 #include <immintrin.h>
#endif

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
// A sample's output from its interpolation times its gains: 0 where both per-sample gains are 0,
// written or added after the volume and output gains.
template <bool perSampleGains, bool adding>
inline void writeOutput (float l, float r, float gl, float gr, float volume, float outputGain, float* outLeft,
                         float* outRight) noexcept
{
    if (perSampleGains)
    {
        const bool silent = gl == 0.0f && gr == 0.0f;
        l = silent ? 0.0f : l;
        r = silent ? 0.0f : r;
    }

    if (adding)
    {
        *outLeft = *outLeft + (l * volume) * outputGain;
        *outRight = *outRight + (r * volume) * outputGain;
    }
    else
    {
        *outLeft = l;
        *outRight = r;
    }
}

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
        writeOutput<perSampleGains, adding> ((a0 + f * (b0 - a0)) * gl, (a1 + f * (b1 - a1)) * gr, gl, gr, volume, outputGain,
                                             outLeft + j, outRight + j);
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

#if ZK_PACKED_SPANS
namespace
{
// The loop of interpolateSpan from packed frames: frames i and i + 1 of both channels come in one load,
// are shuffled into the top of four 32-bit lanes (left i, right i, left i + 1, right i + 1), converted
// and scaled; the interpolation and the gains are then the same single-precision operations, lane by
// lane, in the same order.
template <int bytes>
__attribute__ ((target ("ssse3"))) inline __m128 packedPair (const unsigned char* frames, int index, __m128i mask, __m128 scale) noexcept
{
    const auto* at = frames + (size_t) index * (size_t) (2 * bytes);
    const auto raw = bytes == 3 ? _mm_loadu_si128 (reinterpret_cast<const __m128i*> (at))
                                : _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (at));
    return _mm_mul_ps (_mm_cvtepi32_ps (_mm_shuffle_epi8 (raw, mask)), scale); // left i, right i, left i + 1, right i + 1
}

// The loop of interpolateSpan from packed frames, four samples at a time: the frames i and i + 1 of
// both channels of each sample come in one load, shuffled into the top of four 32-bit lanes, converted
// and scaled; four such sets turned round give each of the four frames a register, and the
// interpolation and the gains are then the same single-precision operations, lane by lane, in the same
// order. The last few samples take the same operations one at a time.
template <bool perSampleGains, bool adding, int bytes>
__attribute__ ((target ("ssse3"))) void interpolatePackedSpan (const unsigned char* __restrict frames, const int* __restrict index,
                                                              const float* __restrict fraction, const float* __restrict leftGains,
                                                              const float* __restrict rightGains, float leftGain, float rightGain,
                                                              float volume, float outputGain, float* __restrict outLeft,
                                                              float* __restrict outRight, int count) noexcept
{
    const auto mask = bytes == 3 ? _mm_setr_epi8 (-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11)
                                 : _mm_setr_epi8 (-1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7);
    const auto scale = _mm_set1_ps (integerScale);
    const auto zero = _mm_setzero_ps();
    const auto vol = _mm_set1_ps (volume);
    const auto gain = _mm_set1_ps (outputGain);
    int j = 0;

    for (; j + 4 <= count; j += 4)
    {
        auto a0 = packedPair<bytes> (frames, index[j], mask, scale);
        auto a1 = packedPair<bytes> (frames, index[j + 1], mask, scale);
        auto b0 = packedPair<bytes> (frames, index[j + 2], mask, scale);
        auto b1 = packedPair<bytes> (frames, index[j + 3], mask, scale);
        _MM_TRANSPOSE4_PS (a0, a1, b0, b1); // left i, right i, left i + 1, right i + 1 of the four samples

        const auto f = _mm_loadu_ps (fraction + j);
        const auto gl = perSampleGains ? _mm_loadu_ps (leftGains + j) : _mm_set1_ps (leftGain);
        const auto gr = perSampleGains ? _mm_loadu_ps (rightGains + j) : _mm_set1_ps (rightGain);
        auto l = _mm_mul_ps (_mm_add_ps (a0, _mm_mul_ps (f, _mm_sub_ps (b0, a0))), gl);
        auto r = _mm_mul_ps (_mm_add_ps (a1, _mm_mul_ps (f, _mm_sub_ps (b1, a1))), gr);

        if (perSampleGains)
        {
            const auto silent = _mm_and_ps (_mm_cmpeq_ps (gl, zero), _mm_cmpeq_ps (gr, zero));
            l = _mm_andnot_ps (silent, l);
            r = _mm_andnot_ps (silent, r);
        }

        if (adding)
        {
            l = _mm_add_ps (_mm_loadu_ps (outLeft + j), _mm_mul_ps (_mm_mul_ps (l, vol), gain));
            r = _mm_add_ps (_mm_loadu_ps (outRight + j), _mm_mul_ps (_mm_mul_ps (r, vol), gain));
        }

        _mm_storeu_ps (outLeft + j, l);
        _mm_storeu_ps (outRight + j, r);
    }

    for (; j < count; ++j)
    {
        const auto a = packedPair<bytes> (frames, index[j], mask, scale);
        const auto b = _mm_movehl_ps (a, a);
        const auto f = _mm_set1_ps (fraction[j]);
        const float gl = perSampleGains ? leftGains[j] : leftGain;
        const float gr = perSampleGains ? rightGains[j] : rightGain;
        const auto out = _mm_mul_ps (_mm_add_ps (a, _mm_mul_ps (f, _mm_sub_ps (b, a))), _mm_setr_ps (gl, gr, 0.0f, 0.0f));
        writeOutput<perSampleGains, adding> (_mm_cvtss_f32 (out), _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1)), gl, gr, volume,
                                             outputGain, outLeft + j, outRight + j);
    }
}

template <bool perSampleGains, bool adding>
void interpolatePackedForm (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                            const float* leftGains, const float* rightGains, float leftGain, float rightGain, float volume,
                            float outputGain, float* outLeft, float* outRight, int count) noexcept
{
    if (bytesPerSample == 3)
        interpolatePackedSpan<perSampleGains, adding, 3> (frames, index, fraction, leftGains, rightGains, leftGain, rightGain,
                                                          volume, outputGain, outLeft, outRight, count);
    else
        interpolatePackedSpan<perSampleGains, adding, 2> (frames, index, fraction, leftGains, rightGains, leftGain, rightGain,
                                                          volume, outputGain, outLeft, outRight, count);
}
} // namespace

bool canInterpolatePacked() noexcept
{
    static const bool ssse3 = __builtin_cpu_supports ("ssse3");
    return ssse3;
}
#else
namespace
{
// Elsewhere the frames are converted before they are interpolated (canInterpolatePacked is false).
template <bool perSampleGains, bool adding>
void interpolatePackedForm (const unsigned char*, int, const int*, const float*, const float*, const float*, float, float, float,
                            float, float*, float*, int) noexcept
{
}
} // namespace

bool canInterpolatePacked() noexcept
{
    return false;
}
#endif

void interpolatePacked (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                        const float* leftGains, const float* rightGains, float* outLeft, float* outRight, int count) noexcept
{
    interpolatePackedForm<true, false> (frames, bytesPerSample, index, fraction, leftGains, rightGains, 0.0f, 0.0f, 1.0f, 1.0f,
                                        outLeft, outRight, count);
}

void interpolatePacked (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                        float leftGain, float rightGain, float* outLeft, float* outRight, int count) noexcept
{
    interpolatePackedForm<false, false> (frames, bytesPerSample, index, fraction, nullptr, nullptr, leftGain, rightGain, 1.0f,
                                         1.0f, outLeft, outRight, count);
}

void interpolatePackedAdding (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                              const float* leftGains, const float* rightGains, float volume, float outputGain, float* outLeft,
                              float* outRight, int count) noexcept
{
    interpolatePackedForm<true, true> (frames, bytesPerSample, index, fraction, leftGains, rightGains, 0.0f, 0.0f, volume,
                                       outputGain, outLeft, outRight, count);
}

void interpolatePackedAdding (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                              float leftGain, float rightGain, float volume, float outputGain, float* outLeft, float* outRight,
                              int count) noexcept
{
    interpolatePackedForm<false, true> (frames, bytesPerSample, index, fraction, nullptr, nullptr, leftGain, rightGain, volume,
                                        outputGain, outLeft, outRight, count);
}
} // namespace ZKSpanInterpolator
