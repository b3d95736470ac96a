#pragma once

#include <cstddef>

// The hot loops of sample playback, shared by memory and streaming mode: linear interpolation of two
// channels over a span of read positions that a constant step apart, where no position needs a loop
// wrap, an end test, a crossfade or a bounds check. The caller cuts its stretch into such spans (at
// chunk borders, loop points and buffer ends) and renders the few samples between them itself.
//
// Every result is the one of the plain sample-by-sample loop: position p is read as index
// i = floor(p) - origin with fraction f = p - floor(p), output (a + f (b - a)) * gain from the frames
// a = data[i] and b = data[i + 1], or 0 where both gains of the sample are 0; the next position is p +
// step, rounded after each addition.
namespace ZKSpanInterpolator
{
// The longest span: one modulation chunk.
constexpr int maxSpan = 64;

// The position after `count` steps, each addition rounded as a sample-by-sample loop rounds it.
double advance (double position, float step, int count) noexcept;

// Frame index (relative to `origin`, an integral frame) and fraction of the read positions position,
// position + step, ..., count of them (at most maxSpan). Returns the position after the last one.
double positions (double position, float step, double origin, int count, int* index, float* fraction) noexcept;

// Both channels of `count` samples from frame indexes and fractions, with per-sample gains. For a mono
// source `right` is `left`.
void interpolate (const float* left, const float* right, const int* index, const float* fraction, const float* leftGains,
                  const float* rightGains, float* outLeft, float* outRight, int count) noexcept;

// The same with one gain per channel for the whole span (not both 0).
void interpolate (const float* left, const float* right, const int* index, const float* fraction, float leftGain,
                  float rightGain, float* outLeft, float* outRight, int count) noexcept;

// The same two, added to what the outputs hold after two more gains, in this order: the output of
// interpolate times volume, times outputGain (as a player's volume and then its routing apply them).
void interpolateAdding (const float* left, const float* right, const int* index, const float* fraction,
                        const float* leftGains, const float* rightGains, float volume, float outputGain, float* outLeft,
                        float* outRight, int count) noexcept;
void interpolateAdding (const float* left, const float* right, const int* index, const float* fraction, float leftGain,
                        float rightGain, float volume, float outputGain, float* outLeft, float* outRight, int count) noexcept;

// Frames as a file of 16- or 24-bit little-endian integer stereo frames holds them, interleaved: each
// sample read widened to 32 bits and scaled by 1 / 0x7fffffff, as every read of such a file converts it,
// so that an interpolation of these frames equals the one of their float conversion, bit for bit.
constexpr float integerScale = 1.0f / static_cast<float> (0x7fffffff);

inline float packedSample (const unsigned char* frames, int bytesPerSample, long long frame, int channel) noexcept
{
    const auto* s = frames + ((size_t) frame * 2 + (size_t) channel) * (size_t) bytesPerSample;
    const auto v = bytesPerSample == 3 ? ((unsigned) s[0] << 8) | ((unsigned) s[1] << 16) | ((unsigned) s[2] << 24)
                                       : ((unsigned) s[0] << 16) | ((unsigned) s[1] << 24);
    return (float) (int) v * integerScale;
}

// Whether the interpolations straight from packed stereo frames below run on this processor (where
// they do not, the frames are to be converted first).
bool canInterpolatePacked() noexcept;

// The four interpolations above from packed stereo frames of 2 or 3 bytes a sample. The frames are
// read 16 bytes at a time: up to 4 bytes beyond the second frame of any index have to be readable.
void interpolatePacked (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                        const float* leftGains, const float* rightGains, float* outLeft, float* outRight, int count) noexcept;
void interpolatePacked (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                        float leftGain, float rightGain, float* outLeft, float* outRight, int count) noexcept;
void interpolatePackedAdding (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                              const float* leftGains, const float* rightGains, float volume, float outputGain, float* outLeft,
                              float* outRight, int count) noexcept;
void interpolatePackedAdding (const unsigned char* frames, int bytesPerSample, const int* index, const float* fraction,
                              float leftGain, float rightGain, float volume, float outputGain, float* outLeft, float* outRight,
                              int count) noexcept;
} // namespace ZKSpanInterpolator
