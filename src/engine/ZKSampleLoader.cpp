#include "engine/ZKSampleLoader.h"

#include "engine/ZKRefillDispatcher.h"
#include "engine/ZKSamplerSound.h"

ZKSampleLoader::ZKSampleLoader (std::shared_ptr<juce::ThreadPool> poolToUse, ZKRefillDispatcher* dispatcherToUse)
    : juce::ThreadPoolJob ("SampleLoader"), pool (std::move (poolToUse)), dispatcher (dispatcherToUse)
{
}

ZKSampleLoader::~ZKSampleLoader()
{
    if (dispatcher != nullptr)
        dispatcher->forget (*this);

    if (pool != nullptr && pool->contains (this))
        pool->removeJob (this, true, 1000);

    bufferA.setSize (0, 0);
    bufferB.setSize (0, 0);
}

void ZKSampleLoader::setBufferSize (int frames)
{
    frames = juce::jmax (0, frames);

    if (frames == bufferSize)
        return;

    const juce::ScopedLock sl (lock);
    bufferSize = frames;
    bufferA.setSize (2, frames);
    bufferB.setSize (2, frames);
    bufferA.clear();
    bufferB.clear();
    front = &bufferA;
    back = &bufferB;
    frontIsPreload = false;
    frontStart = 0;
    sound = nullptr;
    nextFilePosition = 0;
}

void ZKSampleLoader::startStream (ZKSamplerSound* zone)
{
    const juce::ScopedLock sl (lock);

    sound = zone;

    if (zone == nullptr)
    {
        nextFilePosition = 0;
        return;
    }

    // The zone's start, kept inside its effective end (the zone does that itself once its file is open).
    const int start = zone->getStart();
    int preloadFrom = start;
    front = zone->getPreloadBuffer (preloadFrom);

    // The frames the preload really holds: the requested length, or less when the zone is shorter
    // (a negative request preloads the whole rest of the zone).
    preloadSize = front != nullptr ? front->getNumSamples() : 0;
    frontIsPreload = true;
    frontStart = 0;
    back = &bufferA;

    if (start >= preloadFrom && start - preloadFrom < preloadSize)
    {
        // The stream counts from the frame the preload starts at: a start moved since the preload was
        // made (by a binding) plays from the preload's middle.
        streamStart = preloadFrom;
        nextFilePosition = zone->getPositionAfterPreload();
    }
    else
    {
        // A start the preload does not hold: the stream reads from the start itself.
        streamStart = start;
        preloadSize = 0;
        nextFilePosition = start;
    }

    // A refill that is still pending runs after this (it reads under the same lock and clears the flag
    // there), so it fills the new back buffer for the new zone.
    if (! refillPending.load (std::memory_order_acquire))
        requestRefill();
}

void ZKSampleLoader::stopStream()
{
    const juce::ScopedLock sl (lock);
    sound = nullptr;
    nextFilePosition = 0;
}

void ZKSampleLoader::copyFrames (juce::AudioBuffer<float>& destination, int destStart, const juce::AudioBuffer<float>& source,
                                 juce::int64 from, int count)
{
    if (count <= 0)
        return;

    const int channels = juce::jmin (2, destination.getNumChannels());
    const auto held = (juce::int64) source.getNumSamples();
    const int copied = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, held - from);
    const int sourceChannels = source.getNumChannels();

    for (int ch = 0; ch < channels; ++ch)
    {
        if (copied > 0 && sourceChannels > 0)
            destination.copyFrom (ch, destStart, source, juce::jmin (ch, sourceChannels - 1), (int) from, copied);

        if (copied < count)
            destination.clear (ch, destStart + copied, count - copied);
    }
}

void ZKSampleLoader::readInto (juce::AudioBuffer<float>& destination, int destStart, int numSamples, juce::int64 streamPosition)
{
    if (numSamples <= 0)
        return;

    const int channels = juce::jmin (2, destination.getNumChannels());
    auto silence = [&] (int start, int count)
    {
        for (int ch = 0; ch < channels; ++ch)
            destination.clear (ch, start, count);
    };

    if (front == nullptr)
    {
        silence (destStart, numSamples);
        return;
    }

    // Where the position lies in the front buffer, which holds the stream from frontStart on.
    const auto streamed = juce::jmax ((juce::int64) 0, streamPosition - streamStart);
    auto length = (juce::int64) (frontIsPreload ? preloadSize : bufferSize);
    auto rel = juce::jmax ((juce::int64) 0, streamed - frontStart);

    if (rel >= length)
    {
        // The position has run past the front: an earlier read found the back buffer not ready and
        // played silence. Once the refill is there, playback picks up in the next buffer at the position
        // it has reached; until then it stays silent rather than replaying old frames.
        if (bufferSize <= 0 || ! isBackBufferReady())
        {
            silence (destStart, numSamples);
            return;
        }

        frontStart += length;
        switchBuffers();
        requestRefill();

        length = bufferSize;
        rel = juce::jmax ((juce::int64) 0, streamed - frontStart);

        if (rel >= length)
        {
            // Further behind than a whole buffer: the frames in between are gone, go on from here.
            frontStart = streamed;
            rel = 0;
        }
    }

    const auto available = length - rel;
    const int n = (int) juce::jmin ((juce::int64) numSamples, available);

    copyFrames (destination, destStart, *front, rel, n);

    if ((juce::int64) numSamples < available)
        return;

    const int rest = numSamples - n;
    const int restStart = destStart + n;

    // The back buffer is not ready (an underrun), or there are no loader buffers: silence, the front stays.
    if (bufferSize <= 0 || ! isBackBufferReady())
    {
        silence (restStart, rest);
        return;
    }

    frontStart += length;
    switchBuffers();

    // A request beyond the whole of the new front (only possible with blocks far larger than the
    // buffers) gets silence for the excess instead of reading past the buffer.
    const int covered = juce::jmin (rest, bufferSize);
    copyFrames (destination, restStart, *front, 0, covered);

    if (covered < rest)
        silence (restStart + covered, rest - covered);

    requestRefill();
}

bool ZKSampleLoader::isBackBufferReady()
{
    if (offline == nullptr || ! offline->load (std::memory_order_relaxed))
        return ! refillPending.load (std::memory_order_acquire);

    // Offline the host waits for every block, so the render waits for the disk instead of dropping
    // out; the bound only keeps a refill that never comes from stopping the render for good.
    for (int waited = 0; refillPending.load (std::memory_order_acquire) && waited < 10000; ++waited)
    {
        retryLostRefill();
        refilled.wait (1);
    }

    return ! refillPending.load (std::memory_order_acquire);
}

bool ZKSampleLoader::getFrontFrames (juce::int64 streamPosition, int numSamples, const float*& left,
                                     const float*& right) const noexcept
{
    if (front == nullptr || numSamples <= 0 || front->getNumChannels() <= 0)
        return false;

    // The mapping of readInto, without its clamps: a position before the stream or the front has no
    // frames here.
    const auto streamed = streamPosition - streamStart;
    const auto rel = streamed - frontStart;
    const auto length = (juce::int64) (frontIsPreload ? preloadSize : bufferSize);

    if (streamed < 0 || rel < 0 || rel + numSamples >= length || rel + numSamples > (juce::int64) front->getNumSamples())
        return false;

    left = front->getReadPointer (0, (int) rel);
    right = front->getReadPointer (juce::jmin (1, front->getNumChannels() - 1), (int) rel);
    return true;
}

void ZKSampleLoader::switchBuffers() noexcept
{
    if (front == &bufferA)
    {
        front = &bufferB;
        back = &bufferA;
    }
    else
    {
        front = &bufferA;
        back = &bufferB;
    }

    frontIsPreload = false;
}

void ZKSampleLoader::requestRefill()
{
    refillPending.store (true, std::memory_order_release);

    if (dispatcher != nullptr)
    {
        dispatcher->request (*this);
        return;
    }

    if (pool == nullptr)
        return;

    if (pool->contains (this))
    {
        // Either queued (it will serve this request) or on its way out of the pool after clearing the
        // flag (this request would be lost): retryLostRefill decides which at the next read.
        requeueNeeded.store (true, std::memory_order_release);
        return;
    }

    pool->addJob (this, false);
}

void ZKSampleLoader::retryLostRefill()
{
    // The dispatcher tries a request again itself when it finds the job still in the pool.
    if (dispatcher != nullptr)
        return;

    if (! requeueNeeded.load (std::memory_order_acquire) || pool == nullptr)
        return;

    if (! refillPending.load (std::memory_order_acquire))
    {
        requeueNeeded.store (false, std::memory_order_release);
        return;
    }

    if (! pool->contains (this))
    {
        requeueNeeded.store (false, std::memory_order_release);
        pool->addJob (this, false);
    }
}

juce::ThreadPoolJob::JobStatus ZKSampleLoader::runJob()
{
    if (shouldExit())
        return jobHasFinished;

    const juce::ScopedLock sl (lock);

    if (sound != nullptr && back != nullptr && bufferSize > 0 && ! shouldExit())
    {
        const auto a = nextFilePosition;
        auto* file = sound->getCacheFile();
        const auto effectiveEnd = (juce::int64) sound->getEnd();
        juce::int64 count;
        bool restOfZone = false;

        if (file != nullptr && sound->isLoopEnabled())
        {
            count = bufferSize;
        }
        else if (file != nullptr && file->isOpen && a + bufferSize < effectiveEnd)
        {
            count = bufferSize;
        }
        else
        {
            count = juce::jlimit ((juce::int64) 0, (juce::int64) bufferSize, effectiveEnd - a + 1);
            restOfZone = true;
        }

        if (restOfZone)
            back->clear();

        if (count > 0)
            nextFilePosition = sound->readLooped (*back, (int) count, (int) a);
    }

    // Cleared under the lock, so a stream started meanwhile either sees the flag set (and this job,
    // still to come, fills its buffer) or clear (and queues a refill of its own).
    if (! shouldExit())
        refillPending.store (false, std::memory_order_release);

    refilled.signal();
    return jobHasFinished;
}
