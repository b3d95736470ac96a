#include "engine/ZKWavePlayer.h"

#include "engine/ZKWavePlayerSamples.h"
#include "foundation/ValueParsers.h"

#include <cmath>

// A stretch rendered from the whole file in memory: the loop's wrap and crossfade, the zone's end and
// the buffer's bounds.

void ZKWavePlayer::updateLoopCrossfade (const ZKSamplerSound& zone, int end)
{
    const auto loopStart = (juce::int64) zone.getLoopStart();
    const auto loopEnd = (juce::int64) zone.getLoopEnd();
    const auto L = juce::jmin (loopStart, loopEnd, (juce::int64) end);
    const auto X = juce::jmin ((juce::int64) zone.getLoopCrossfade(), L);

    if (zone.isLoopEnabled() && X > 0)
    {
        crossfadeSource = L - X;
        crossfadeLength = X;
        crossfadeStart = juce::jmin ((juce::int64) end, loopEnd) + 1 - X;
        crossfadeActive = true;
    }
    else
    {
        crossfadeActive = false;
    }
}

float ZKWavePlayer::getCrossfadedSample (const float* data, juce::int64 frame, int crossfadeMode) const noexcept
{
    if (! crossfadeActive || frame < crossfadeStart || frame >= crossfadeStart + crossfadeLength)
        return data[frame];

    // The same weights, computed the same way, as the zone's own crossfaded read of a streamed loop.
    const auto u = (float) ((double) (frame - crossfadeStart) / (double) crossfadeLength);
    const float s = data[crossfadeSource + frame - crossfadeStart];

    if (crossfadeMode == 2)
        return (1.0f - u) * data[frame] + u * s;

    return getEqualPowerGain (u, true) * data[frame] + getEqualPowerGain (u, false) * s;
}

bool ZKWavePlayer::renderFromMemory (int n, const ZKModulationData* data, int chunkBase)
{
    const ZKSamplerSound::Ptr zoneRef = sound;
    const auto& zone = *zoneRef;
    auto* file = playingFile.get();

    prepareOutputBuffers (2, n);

    // The whole-file buffer: absent while the file is not (yet) in memory, which plays as silence.
    const juce::AudioBuffer<float>* buffer = nullptr;
    if (file != nullptr && file->inMemory.load (std::memory_order_acquire))
        buffer = file->wholeFileBuffer.get();

    int end = effectiveEnd (zone);
    if (buffer != nullptr)
        end = juce::jmin (end, buffer->getNumSamples() - 5);

    updateLoopCrossfade (zone, end);
    computeChunkParameters (zone, n, framesRendered, data, chunkBase);
    const auto stretchVolume = computeVolume (zone, n, data, chunkBase);
    chooseStretchOutput (stretchVolume);

    const bool loops = zone.isLoopEnabled();
    const auto loopEnd = (juce::int64) zone.getLoopEnd();
    const auto wrapAt = juce::jmin ((juce::int64) end, loopEnd);
    const auto wrapTo = (double) juce::jmin ((juce::int64) zone.getLoopStart(), loopEnd, (juce::int64) end);
    const auto loopLength = (double) juce::jmax ((juce::int64) 1, wrapAt - (juce::int64) wrapTo + 1);
    const int crossfadeMode = zone.getLoopCrossfadeMode();
    const auto crossfadeEnd = crossfadeStart + crossfadeLength;
    bool ended = false;

    const float* left = buffer != nullptr && buffer->getNumChannels() > 0 ? buffer->getReadPointer (0) : nullptr;
    const bool stereo = buffer != nullptr && buffer->getNumChannels() > 1 && file->numChannels > 1;
    const float* right = stereo ? buffer->getReadPointer (1) : left;
    const auto lastFrame = buffer != nullptr ? (juce::int64) buffer->getNumSamples() - 1 : (juce::int64) -1;

    // The furthest frame this stretch can reach before any wrap: a stretch that stays below the
    // crossfade (and therefore below the loop end) needs neither crossfade lookups nor wraps, and one
    // that stays inside the buffer needs no bounds checks.
    const double furthest = memoryPosition + ratioSum + 2.0;
    const bool crossfading = crossfadeActive && furthest >= (double) crossfadeStart;
    const bool inside = memoryPosition >= 0.0 && furthest < (double) lastFrame;

    auto read = [&] (const float* d, juce::int64 frame) noexcept
    {
        return (crossfading && frame >= crossfadeStart && frame < crossfadeEnd) ? getCrossfadedSample (d, frame, crossfadeMode)
                                                                               : d[frame];
    };

    double position = memoryPosition;

    // One sample with every test: the loop wrap, the end, the crossfade and the bounds. Positions are
    // never negative, so truncation is the floor.
    auto renderSample = [&] (int j)
    {
        auto i0 = (juce::int64) position;
        const auto f = (float) (position - (double) i0);
        double next = position + chunkAt (j).ratio;
        auto i1 = i0 + 1;

        if (loops)
        {
            // Past the loop end playback goes on at the loop start with the whole overshoot (a step of
            // more than one frame over the loop point drops nothing), and the frame after the loop end
            // is the loop start, as in the streamed read.
            if ((juce::int64) next > wrapAt)
                next = wrapTo + std::fmod (next - (double) (wrapAt + 1), loopLength);

            if (i1 > wrapAt)
                i1 = (juce::int64) wrapTo;
        }
        else if ((juce::int64) next > end)
        {
            ended = true;
            i1 = i0;
        }

        const float gl = leftGainAt (j), gr = rightGainAt (j);

        if (left == nullptr || (gl == 0.0f && gr == 0.0f))
        {
            writeSample (j, 0.0f, 0.0f);
        }
        else
        {
            if (! inside)
            {
                i0 = juce::jlimit ((juce::int64) 0, lastFrame, i0);
                i1 = juce::jlimit ((juce::int64) 0, lastFrame, i1);
            }

            const float a0 = read (left, i0);
            const float b0 = read (left, i1);
            const float l = (a0 + f * (b0 - a0)) * gl;

            if (stereo)
            {
                const float a1 = read (right, i0);
                const float b1 = read (right, i1);
                writeSample (j, l, (a1 + f * (b1 - a1)) * gr);
            }
            else
            {
                writeSample (j, l, (a0 + f * (b0 - a0)) * gr);
            }
        }

        position = next;
    };

    // Spans that reach neither the loop end (nor the crossfade before it), nor the zone's end, nor the
    // buffer's last frame play through the shared interpolation; the samples at those points one by one.
    double readLimit = left != nullptr ? (double) lastFrame : zkengine::unlimited;
    if (loops)
        readLimit = juce::jmin (readLimit, (double) wrapAt);
    if (crossfading)
        readLimit = juce::jmin (readLimit, (double) crossfadeStart - 1.0);
    const double nextLimit = loops ? (double) wrapAt + 1.0 : (double) end + 1.0;

    int j = 0;

    while (j < n && ! ended)
    {
        const int chunkEnd = juce::jmin (n, (j / chunkSize + 1) * chunkSize);
        const int plain = zkengine::plainSamples (position, chunkAt (j).ratio, readLimit, nextLimit, chunkEnd - j);

        if (plain > 0)
        {
            position = renderSpan (left, right, position, 0.0, j, plain);
            j += plain;
        }
        else
        {
            renderSample (j++);
        }
    }

    memoryPosition = position;
    framesRendered += j;

    if (j < n)
        writeSilence (j, n - j);

    finishStretch (stretchVolume, n);

    if (ended || (ampEnvEnabled && envelope.stage == ZKEnvelopeGenerator::idle))
        stopNote (false);

    return true;
}
