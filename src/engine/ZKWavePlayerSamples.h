#pragma once

#include "engine/ZKWavePlayer.h"

#include <cmath>
#include <limits>

// The pieces that the renderings from memory and from the stream share, each sample's and each
// stretch's, defined here so that both renderings inline them.

namespace zkengine
{
// How many samples from `position` on, `step` apart, stay plain: every read position below readLimit
// (so the frame after it is still at most readLimit) and every next position below nextLimit. The
// margin covers the rounding of the positions summed one at a time, which is far smaller over a chunk.
inline int plainSamples (double position, float step, double readLimit, double nextLimit, int available) noexcept
{
    constexpr double margin = 1.0e-3;

    if (! (position >= 0.0) || position >= readLimit - margin || position + step >= nextLimit - margin)
        return 0;

    if (! (step > 0.0f))
        return available;

    const double byRead = std::floor ((readLimit - margin - position) / step) + 1.0;
    const double byNext = std::floor ((nextLimit - margin - position) / step);
    return (int) juce::jmin ((double) available, byRead, byNext);
}

constexpr double unlimited = std::numeric_limits<double>::infinity();
} // namespace zkengine

inline void ZKWavePlayer::writeSample (int j, float left, float right) noexcept
{
    auto& out = stretchOutput;

    if (out.direct)
    {
        out.left[j] = out.left[j] + (left * out.volume) * out.gain;
        out.right[j] = out.right[j] + (right * out.volume) * out.gain;
    }
    else
    {
        out.left[j] = left;
        out.right[j] = right;
    }
}

inline void ZKWavePlayer::writeSilence (int start, int count) noexcept
{
    auto& out = stretchOutput;

    for (int j = start; j < start + count; ++j)
    {
        // Adding silence still turns a negative zero into a positive one, as the routing's add does.
        out.left[j] = out.direct ? out.left[j] + 0.0f : 0.0f;
        out.right[j] = out.direct ? out.right[j] + 0.0f : 0.0f;
    }
}

inline float ZKWavePlayer::leftGainAt (int sample) const noexcept
{
    const auto& p = chunkAt (sample);
    return p.steady ? p.leftGain : leftGains[sample];
}

inline float ZKWavePlayer::rightGainAt (int sample) const noexcept
{
    const auto& p = chunkAt (sample);
    return p.steady ? p.rightGain : rightGains[sample];
}

inline int ZKWavePlayer::effectiveEnd (const ZKSamplerSound& zone) const noexcept
{
    return zone.getEnd();
}

inline void ZKWavePlayer::prepareOutputBuffers (int channels, int n)
{
    // Every sample of the stretch is written by the render, so nothing needs clearing here.
    if (outputBuffer.getNumChannels() != channels || outputBuffer.getNumSamples() != n)
    {
        outputBuffer.setSize (channels, n, false, false, true);
        volumeBuffer.setSize (1, n, false, false, true);
    }
}

inline void ZKWavePlayer::finishStretch (const StretchVolume& stretchVolume, int n)
{
    if (stretchOutput.direct)
        return;

    processEffects (currentVoiceData);
    applyVolume (stretchVolume, n);
}

inline void ZKWavePlayer::processEffects (const std::shared_ptr<ZKModulationData>& voiceData)
{
    effectChain.process (outputBuffer, emptyMidi, voiceData);
}
