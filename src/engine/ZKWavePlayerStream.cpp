#include "engine/ZKWavePlayer.h"

#include "engine/ZKSpanInterpolator.h"
#include "engine/ZKWavePlayerSamples.h"

#include <cmath>
#include <cstring>

// A stretch rendered from the disk stream: the frames it needs read in place from the loader's buffer,
// or fetched beside the frames kept from the last stretch, and the zone's end.

bool ZKWavePlayer::renderFromStream (int n, const ZKModulationData* data, int chunkBase)
{
    if (! sampleLoader.isStreaming())
        return false;

    const ZKSamplerSound::Ptr zoneRef = sound;
    const auto& zone = *zoneRef;
    auto* file = playingFile.get();

    prepareOutputBuffers (2, n);
    sampleLoader.retryLostRefill();
    auto& streamBuffer = ownBuffers == nullptr ? engine->getStreamBuffer() : ownBuffers->streamBuffer;

    const auto p0 = (juce::int64) std::floor (streamPosition);
    computeChunkParameters (zone, n, framesRendered, data, chunkBase);
    const auto stretchVolume = computeVolume (zone, n, data, chunkBase);
    chooseStretchOutput (stretchVolume);

    const double sum = ratioSum;
    sampleLoader.setPlaybackRate (sum / (double) juce::jmax (1, n) * sampleRate);
    const auto capacity = (juce::int64) streamBuffer.getNumSamples();
    auto need = (juce::int64) std::floor ((streamPosition - (double) p0) + sum) + tailFrames;
    const int end = effectiveEnd (zone);
    const bool loops = zone.isLoopEnabled();
    bool endsHere = false;

    if (! loops && ! (file != nullptr && file->isOpen && p0 + need < end))
    {
        need = (juce::int64) end - p0 + 1;
        streamBuffer.clear();
        endsHere = true;
    }

    // Never more than the buffer holds (stretches are at most one prepared block, so this only bites
    // when the buffers have not been sized for streaming yet: the missing frames are silence).
    const bool fits = need >= 0 && need <= capacity;
    need = juce::jlimit ((juce::int64) 0, capacity, need);

    juce::int64 k = 0;
    if (tailCount > 0 && tailStart <= p0 && p0 < tailStart + tailCount)
        k = juce::jmin (need, tailStart + tailCount - p0);

    // Mostly the frames of the stretch lie in the loader's current buffer, and the frames kept from the
    // last fetch are the same ones: then they are read where they are instead of being fetched.
    const float* left = nullptr;
    const float* right = nullptr;
    const bool readable = ! endsHere && fits && need > k;
    bool inPlace = readable && sampleLoader.getFrontFrames (p0, (int) need, left, right)
                   && (k == 0 || keptFramesMatch (left, right, p0, (int) k));

    // A buffer of the file's own packed frames is interpolated where it lies as well.
    const juce::uint8* packed = nullptr;
    int packedBytes = 0;

    if (! inPlace && readable && ZKSpanInterpolator::canInterpolatePacked()
        && sampleLoader.getFrontPacked (p0, (int) need, packed, packedBytes))
    {
        inPlace = k == 0 || keptFramesMatchPacked (packed, packedBytes, p0, (int) k);

        if (! inPlace)
            packed = nullptr;
    }

    if (! inPlace)
    {
        if (k > 0)
            for (int ch = 0; ch < 2; ++ch)
                streamBuffer.copyFrom (ch, 0, tail[ch] + (p0 - tailStart), (int) k);

        if (need > k)
            sampleLoader.readInto (streamBuffer, (int) k, (int) (need - k), p0 + k);

        left = streamBuffer.getReadPointer (0);
        right = streamBuffer.getReadPointer (1);
    }

    sampleLoader.noteStreamPlayedTo (p0 + need);

    bool ended = false;
    const auto lastFrame = juce::jmax ((juce::int64) 0, need - 1);
    const auto origin = (double) p0;

    // A frame of either channel, wherever the stretch's frames lie.
    auto frameAt = [&] (juce::int64 i, int channel) noexcept
    {
        return packed != nullptr ? ZKSpanInterpolator::packedSample (packed, packedBytes, i, channel) : (channel == 0 ? left : right)[i];
    };

    auto renderSample = [&] (int j)
    {
        const double r = streamPosition - origin;
        auto i0 = (juce::int64) r;
        const auto f = (float) (r - (double) i0);
        const double next = streamPosition + chunkAt (j).ratio;
        auto i1 = i0 + 1;

        if (! loops && (juce::int64) next > end)
        {
            ended = true;
            i1 = i0;
        }

        const float gl = leftGainAt (j), gr = rightGainAt (j);

        if (need <= 0 || (gl == 0.0f && gr == 0.0f))
        {
            writeSample (j, 0.0f, 0.0f);
        }
        else
        {
            if (! fits)
            {
                i0 = juce::jmin (i0, lastFrame);
                i1 = juce::jmin (i1, lastFrame);
            }

            const float l0 = frameAt (i0, 0), l1 = frameAt (i1, 0), r0 = frameAt (i0, 1), r1 = frameAt (i1, 1);
            writeSample (j, (l0 + f * (l1 - l0)) * gl, (r0 + f * (r1 - r0)) * gr);
        }

        streamPosition = next;
        ++framesRendered;
    };

    // The fetched frames hold the whole stretch: spans short of the zone's end (and of the last fetched
    // frame, or of the buffer) play through the shared interpolation, the end sample by itself.
    const double readLimit = need <= 0 ? zkengine::unlimited : origin + (double) (fits ? capacity - 1 : lastFrame);
    const double nextLimit = loops ? zkengine::unlimited : (double) end + 1.0;
    const float* spanLeft = need > 0 ? left : nullptr;
    const juce::uint8* spanPacked = need > 0 ? packed : nullptr;

    int j = 0;

    while (j < n && ! ended)
    {
        const int chunkEnd = juce::jmin (n, (j / chunkSize + 1) * chunkSize);
        const int plain = zkengine::plainSamples (streamPosition, chunkAt (j).ratio, readLimit, nextLimit, chunkEnd - j);

        if (plain > 0)
        {
            streamPosition = packed != nullptr ? renderPackedSpan (spanPacked, packedBytes, streamPosition, origin, j, plain)
                                               : renderSpan (spanLeft, right, streamPosition, origin, j, plain);
            framesRendered += plain;
            j += plain;
        }
        else
        {
            renderSample (j++);
        }
    }

    if (j < n)
        writeSilence (j, n - j);

    finishStretch (stretchVolume, n);

    if (need >= tailFrames)
    {
        if (packed != nullptr)
        {
            for (int i = 0; i < tailFrames; ++i)
            {
                tail[0][i] = frameAt (need - tailFrames + i, 0);
                tail[1][i] = frameAt (need - tailFrames + i, 1);
            }
        }
        else
        {
            std::memcpy (tail[0], left + need - tailFrames, sizeof (tail[0]));
            std::memcpy (tail[1], right + need - tailFrames, sizeof (tail[1]));
        }

        tailStart = p0 + need - tailFrames;
        tailCount = tailFrames;
    }
    else
    {
        tailCount = 0;
    }

    // Only now are the frames read where they lie done with (the kept ones came from there too).
    if (packed != nullptr)
        sampleLoader.noteFrontReadTo (p0 + need);

    if (endsHere || ended || (ampEnvEnabled && envelope.stage == ZKEnvelopeGenerator::idle))
        stopNote (false);

    return true;
}

bool ZKWavePlayer::keptFramesMatchPacked (const juce::uint8* frames, int bytesPerSample, juce::int64 p0, int count) const noexcept
{
    float left[tailFrames], right[tailFrames];
    count = juce::jmin (count, (int) tailFrames);

    for (int i = 0; i < count; ++i)
    {
        left[i] = ZKSpanInterpolator::packedSample (frames, bytesPerSample, i, 0);
        right[i] = ZKSpanInterpolator::packedSample (frames, bytesPerSample, i, 1);
    }

    return keptFramesMatch (left, right, p0, count);
}

bool ZKWavePlayer::keptFramesMatch (const float* left, const float* right, juce::int64 p0, int count) const noexcept
{
    // At most tailFrames of each channel, compared bit for bit (as a byte comparison would) in place
    // of two library calls.
    const auto offset = p0 - tailStart;
    bool same = true;

    for (int i = 0; i < count; ++i)
    {
        juce::uint32 kept[2], fetched[2];
        std::memcpy (&kept[0], tail[0] + offset + i, sizeof (float));
        std::memcpy (&kept[1], tail[1] + offset + i, sizeof (float));
        std::memcpy (&fetched[0], left + i, sizeof (float));
        std::memcpy (&fetched[1], right + i, sizeof (float));
        same &= kept[0] == fetched[0] && kept[1] == fetched[1];
    }

    return same;
}
