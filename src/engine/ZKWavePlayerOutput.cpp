#include "engine/ZKWavePlayer.h"

#include "engine/ZKSpanInterpolator.h"
#include "engine/ZKWavePlayerSamples.h"

// Where a stretch's samples go: render takes it in pieces of at most a block, and each piece is written
// straight into its one output, or into the output buffer and from there through the effects and the
// volume into every output of the zone.

//==============================================================================
void ZKWavePlayer::render (juce::AudioBuffer<float>& output, juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample,
                           int numSamples, std::shared_ptr<ZKModulationData> voiceData)
{
    if (sound == nullptr || numSamples <= 0 || buffersSuspended.load())
        return;

    // The zone that was attached when the render began is routed, even when it ends in this stretch.
    const ZKSamplerSound::Ptr zone = sound;
    const auto* data = voiceData.get();
    currentVoiceData = std::move (voiceData);

    for (int done = 0; done < numSamples && sound != nullptr;)
    {
        const int n = juce::jmin (allocatedBlockSize, numSamples - done);

        // The one output that takes the whole stretch, if there is exactly one and it already holds
        // something (into a cleared buffer the routing copies, so that one goes the usual way).
        int routes = 0;
        forEachRoute (*zone, output, buses, startSample + done, n,
                      [this, &routes, start = startSample + done] (juce::AudioBuffer<float>& destination, int left, int right, float gain)
                      {
                          directRoute = { destination.hasBeenCleared() ? nullptr : &destination, left, right, start, gain };
                          ++routes;
                      });

        if (routes != 1)
            directRoute.buffer = nullptr;

        stretchOutput.direct = false;
        const bool rendered = playbackMode == 1 ? renderFromMemory (n, data, done) : renderFromStream (n, data, done);

        if (rendered && ! stretchOutput.direct)
            routeToOutputs (*zone, output, buses, startSample + done, n);

        done += n;
    }

    currentVoiceData.reset();
}

template <typename Fn>
void ZKWavePlayer::forEachRoute (const ZKSamplerSound& zone, juce::AudioBuffer<float>& output,
                                 juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample, int numSamples, Fn&& fn)
{
    auto addTo = [&] (juce::AudioBuffer<float>& destination, int left, int right, float gain)
    {
        if (startSample < 0 || startSample + numSamples > destination.getNumSamples())
            return;

        fn (destination, left, right, gain);
    };

    for (int n = 1; n <= 8; ++n)
    {
        const int target = zone.getOutputTarget (n);
        const float gain = zone.getOutputVolume (n);

        if (target == 0 || ! (gain > 0.0f))
            continue;

        if (target == 1)
        {
            if (auto* bus = buses[0]; bus != nullptr && bus->buffer.getNumChannels() == 2)
                addTo (bus->buffer, 0, 1, gain);
        }
        else if (target >= 2 && target <= 17)
        {
            if (output.getNumChannels() >= 2 * target)
                addTo (output, 2 * target - 2, 2 * target - 1, gain);
        }
        else if (target >= 18 && target <= 33)
        {
            if (auto* bus = buses[target - 17]; bus != nullptr && bus->buffer.getNumChannels() == 2)
                addTo (bus->buffer, 0, 1, gain);
        }
    }
}

void ZKWavePlayer::routeToOutputs (const ZKSamplerSound& zone, juce::AudioBuffer<float>& output,
                                   juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample, int numSamples)
{
    forEachRoute (zone, output, buses, startSample, numSamples,
                  [this, startSample, numSamples] (juce::AudioBuffer<float>& destination, int left, int right, float gain)
                  {
                      destination.addFrom (left, startSample, outputBuffer, 0, 0, numSamples, gain);
                      destination.addFrom (right, startSample, outputBuffer, 1, 0, numSamples, gain);
                  });
}

void ZKWavePlayer::chooseStretchOutput (const StretchVolume& stretchVolume)
{
    auto& out = stretchOutput;
    const bool chainIdle = effectChain.getNumActive() == 0 || ! effectChain.isPrepared();
    out.direct = directRoute.buffer != nullptr && chainIdle && stretchVolume.steady && stretchVolume.value != 0.0f;

    if (out.direct)
    {
        out.left = directRoute.buffer->getWritePointer (directRoute.left, directRoute.start);
        out.right = directRoute.buffer->getWritePointer (directRoute.right, directRoute.start);
        out.volume = stretchVolume.value;
        out.gain = directRoute.gain;
    }
    else
    {
        out.left = outputBuffer.getWritePointer (0);
        out.right = outputBuffer.getWritePointer (1);
        out.volume = out.gain = 1.0f;
    }
}

namespace
{
// The frames a span is interpolated from: two float channels, or packed stereo integer frames.
struct FloatFrames
{
    const float* left;
    const float* right;

    bool holdsFrames() const noexcept { return left != nullptr; }

    template <typename... Args>
    void interpolate (Args... args) const noexcept
    {
        ZKSpanInterpolator::interpolate (left, right, args...);
    }

    template <typename... Args>
    void interpolateAdding (Args... args) const noexcept
    {
        ZKSpanInterpolator::interpolateAdding (left, right, args...);
    }
};

struct PackedFrames
{
    const juce::uint8* frames;
    int bytesPerSample;

    bool holdsFrames() const noexcept { return frames != nullptr; }

    template <typename... Args>
    void interpolate (Args... args) const noexcept
    {
        ZKSpanInterpolator::interpolatePacked (frames, bytesPerSample, args...);
    }

    template <typename... Args>
    void interpolateAdding (Args... args) const noexcept
    {
        ZKSpanInterpolator::interpolatePackedAdding (frames, bytesPerSample, args...);
    }
};
} // namespace

template <typename Frames>
double ZKWavePlayer::renderSpanOf (const Frames& source, double position, double origin, int start, int count) noexcept
{
    const auto& p = chunkAt (start);
    const auto& out = stretchOutput;

    if (! source.holdsFrames() || (p.steady && p.leftGain == 0.0f && p.rightGain == 0.0f))
    {
        writeSilence (start, count);
        return ZKSpanInterpolator::advance (position, p.ratio, count);
    }

    int index[ZKSpanInterpolator::maxSpan];
    float fraction[ZKSpanInterpolator::maxSpan];
    const double next = ZKSpanInterpolator::positions (position, p.ratio, origin, count, index, fraction);
    auto* outLeft = out.left + start;
    auto* outRight = out.right + start;

    if (out.direct)
    {
        if (p.steady)
            source.interpolateAdding (index, fraction, p.leftGain, p.rightGain, out.volume, out.gain, outLeft, outRight, count);
        else
            source.interpolateAdding (index, fraction, (const float*) leftGains.get() + start, (const float*) rightGains.get() + start,
                                      out.volume, out.gain, outLeft, outRight, count);
    }
    else
    {
        if (p.steady)
            source.interpolate (index, fraction, p.leftGain, p.rightGain, outLeft, outRight, count);
        else
            source.interpolate (index, fraction, (const float*) leftGains.get() + start, (const float*) rightGains.get() + start,
                                outLeft, outRight, count);
    }

    return next;
}

double ZKWavePlayer::renderSpan (const float* left, const float* right, double position, double origin, int start,
                                 int count) noexcept
{
    return renderSpanOf (FloatFrames { left, right }, position, origin, start, count);
}

double ZKWavePlayer::renderPackedSpan (const juce::uint8* frames, int bytesPerSample, double position, double origin, int start,
                                       int count) noexcept
{
    return renderSpanOf (PackedFrames { frames, bytesPerSample }, position, origin, start, count);
}
