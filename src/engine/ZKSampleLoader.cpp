#include "engine/ZKSampleLoader.h"

#include "engine/ZKRefillDispatcher.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKWaveCache.h"

#include <cstring>

juce::AudioBuffer<float>& ZKSampleLoader::packScratch()
{
    thread_local juce::AudioBuffer<float> scratch (2, packPieceFrames);
    return scratch;
}

ZKSampleLoader::ZKSampleLoader (std::shared_ptr<juce::ThreadPool> poolToUse, ZKRefillDispatcher* dispatcherToUse)
    : juce::ThreadPoolJob ("SampleLoader"), pool (std::move (poolToUse)), dispatcher (dispatcherToUse)
{
}

ZKSampleLoader::~ZKSampleLoader()
{
    if (dispatcher != nullptr)
        dispatcher->forget (*this);

    // A read that a slow disk holds for longer than the second asked for still has to end before the
    // loader goes: the pool would otherwise finish a job that no longer exists.
    if (pool != nullptr && pool->contains (this) && ! pool->removeJob (this, true, 1000))
        pool->removeJob (this, true, -1);

    // No thread serves the loader any more.
    releaseBlocks();

    ownPair.reset();
}

void ZKSampleLoader::setBufferSize (int frames)
{
    frames = juce::jmax (0, frames);

    if (frames == bufferSize)
        return;

    // The buffers go only once no read fills one of them.
    const juce::ScopedLock rl (readLock);
    const juce::ScopedLock sl (lock);
    bufferSize = frames;

    // The block table of the new size, made by the first stream that plays from blocks (the stream is
    // stopped: nothing reads the old one).
    releaseBlocks();
    numBlockSlots = dispatcher != nullptr ? blockSlotsFor (frames) : 0;
    blockSlots.reset();
    slotBlocks.reset();
    wantedBlocks = {};
    wantedFrom = {};
    modeKnown = false;
    blockStream = false;

    // The engine's loaders are lent their buffers at the next stream's first refill; a loader of its
    // own makes them now.
    if (dispatcher != nullptr)
    {
        dispatcher->getBufferPool().giveBack (pair.exchange (nullptr));
    }
    else
    {
        pair = nullptr;
        ownPair.reset();

        if (frames > 0)
        {
            ownPair = std::make_unique<ZKStreamBufferPool::Pair> (frames);
            pair = ownPair.get();
        }
    }

    setFront (getBuffer (0));
    frontIndex = 0;
    backIndex = 1;
    frontIsPreload = false;
    frontStart = 0;
    sound = nullptr;
    startNotHandedOver = false;
    refillNotHandedOver = false;
    stopNotHandedOver = false;
    setJobZone (nullptr);
    fillIndex = -1;
    nextFilePosition = 0;
    ++requestNumber;
}

void ZKSampleLoader::setJobZone (ZKSamplerSound* zone)
{
    ZKSamplerSound::Ptr keep (zone);

    // The zone a read still uses stays held until the read is over; the job itself never lets go of a
    // zone (the last reference would take the zone down on the pool's thread).
    if (reading && jobZone != nullptr && jobZone.get() == readingZone)
        retiredZone = std::move (jobZone);
    else if (! reading)
        retiredZone = nullptr;

    jobZone = std::move (keep);
}

void ZKSampleLoader::postRequest() noexcept
{
    fillIndex = backIndex;
    fillOffset = backOffset;
    fillGated = frontPacked != nullptr && ! frontIsPreload && ! frontAbandoned;
    partialValid = false;
    fillWaitsFor.store (-1);
    ++requestNumber;
    refillPending.store (true, std::memory_order_release);
}

void ZKSampleLoader::startStream (ZKSamplerSound* zone)
{
    if (zone == nullptr)
    {
        stopStream();
        return;
    }

    // The stream as the audio thread plays it starts at once: the preload needs nothing of the job.
    // Nothing is read from the blocks of the stream before any more.
    closeBlockReads();
    sound = zone;
    resumeNotHandedOver = false;
    backOffset = 0;
    frontAbandoned = false;
    lateCounted = false;

    // The zone's start, kept inside its effective end (the zone does that itself once its file is open).
    const int start = zone->getStart();
    int preloadFrom = start;
    const ZKPackedFrames* packedPreload = nullptr;
    setFront (zone->getPreloadBuffer (preloadFrom, packedPreload));

    if (packedPreload != nullptr)
        setFrontPacked (*packedPreload);

    // The frames the preload really holds: the requested length, or less when the zone is shorter
    // (a negative request preloads the whole rest of the zone).
    preloadSize = frontFrames;
    frontIsPreload = true;
    frontIndex = -1;
    frontStart = 0;
    backIndex = 0;

    if (start >= preloadFrom && start - preloadFrom < preloadSize)
    {
        // The stream counts from the frame the preload starts at: a start moved since the preload was
        // made (by a binding) plays from the preload's middle.
        streamStart = preloadFrom;
        startFilePosition = zone->getPositionAfterPreload();
        requestedFrames = (double) (preloadSize - (start - preloadFrom));
    }
    else
    {
        // A start the preload does not hold: the stream reads from the start itself.
        streamStart = start;
        preloadSize = 0;
        startFilePosition = start;
        requestedFrames = 0.0;
    }

    streamFileOrigin = startFilePosition;
    hurriedForFront = false;

    // A new serial: nothing published for an earlier stream is read from here on.
    ++streamSerial;
    blockStream = false;
    blocksPlayed = 0;
    aheadAtRequest = 0;

    // The job learns of it (and refills the first buffer) now, or, when it is just taking or
    // returning a request, at the next read of the stream.
    startNotHandedOver = true;
    refillNotHandedOver = true;
    handOver();
}

ZKSampleLoader::HandOverLock::HandOverLock (ZKSampleLoader& loaderToUse) : loader (loaderToUse)
{
    // Offline the host waits for every block anyway, and the job holds the lock only to take or return
    // a request: waiting for it there keeps every render the same.
    if (loader.offline != nullptr && loader.offline->load (std::memory_order_relaxed))
    {
        loader.lock.enter();
        locked = true;
        return;
    }

    locked = loader.lock.tryEnter();
}

ZKSampleLoader::HandOverLock::~HandOverLock()
{
    if (locked)
        loader.lock.exit();
}

void ZKSampleLoader::handOver()
{
    if (! startNotHandedOver && ! refillNotHandedOver)
        return;

    bool queue = false;

    {
        const HandOverLock sl (*this);

        if (! sl.locked)
            return;

        if (startNotHandedOver)
        {
            // A refill still queued or running for the old stream serves this one next (a read in
            // progress is dropped when it ends).
            stopNotHandedOver = false;
            setJobZone (sound);
            nextFilePosition = startFilePosition;
            jobSerial = streamSerial;
            jobPreload = preloadSize;
            startNotHandedOver = false;
            jobStreamStarted = ! resumeNotHandedOver;
            resumeNotHandedOver = false;
        }

        if (refillNotHandedOver)
        {
            // The job is queued only when no refill is pending: a pending one serves this request.
            queue = ! refillPending.load (std::memory_order_acquire);
            postRequest();
            refillNotHandedOver = false;
        }
    }

    if (queue)
        queueJob();
}

void ZKSampleLoader::stopStream()
{
    closeBlockReads();
    sound = nullptr;
    startNotHandedOver = false;
    refillNotHandedOver = false;

    const HandOverLock sl (*this);

    if (! sl.locked)
    {
        stopNotHandedOver = true;
        return;
    }

    stopNotHandedOver = false;
    setJobZone (nullptr);
    nextFilePosition = 0;
    ++requestNumber;

    // The refill thread takes the buffers back when it next looks (at once when a stream waits for them).
    if (dispatcher != nullptr && (pair.load (std::memory_order_relaxed) != nullptr || heldBlockCount.load (std::memory_order_relaxed) > 0))
        dispatcher->request (*this, -1.0);
}

void ZKSampleLoader::giveBackBuffersIfIdle()
{
    if (dispatcher == nullptr || jobZone != nullptr || reading || refillPending.load (std::memory_order_acquire))
        return;

    // No stream plays from the buffers: a stop handed over leaves the player reading nothing, and a
    // new stream reads them only after a refill for it, which lends it buffers again. The same goes
    // for the blocks of a stream that played from blocks.
    if (auto* p = pair.exchange (nullptr, std::memory_order_acq_rel))
        dispatcher->getBufferPool().giveBack (p);

    releaseBlocks();
}

void ZKSampleLoader::finishReads()
{
    const juce::ScopedLock rl (readLock);
    const juce::ScopedLock sl (lock);

    if (stopNotHandedOver.exchange (false))
    {
        setJobZone (nullptr);
        nextFilePosition = 0;
        ++requestNumber;
    }

    retiredZone = nullptr;

    if (! isStreaming())
        giveBackBuffersIfIdle();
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

void ZKSampleLoader::copyFromFront (juce::AudioBuffer<float>& destination, int destStart, juce::int64 from, int count) const noexcept
{
    if (frontPacked == nullptr)
    {
        copyFrames (destination, destStart, *front, from, count);
        return;
    }

    if (count <= 0)
        return;

    const int channels = juce::jmin (2, destination.getNumChannels());
    const int copied = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, (juce::int64) frontFrames - from);

    if (copied > 0 && channels > 0)
    {
        auto* left = destination.getWritePointer (0, destStart);
        auto* right = channels > 1 ? destination.getWritePointer (1, destStart) : nullptr;
        const auto frameBytes = (size_t) (frontBytesPerSample * frontChannels);

        // The front's frames in the ring, in two stretches where they wrap round its end.
        auto index = frontOffset + (int) from;
        if (index >= frontRingFrames)
            index -= frontRingFrames;

        for (int done = 0; done < copied;)
        {
            const int n = juce::jmin (copied - done, frontRingFrames - index);
            ZKSampleData::convertIntegerFrames (frontPacked + (size_t) index * frameBytes, frontBytesPerSample, frontChannels, left + done,
                                                frontChannels == 2 && right != nullptr ? right + done : nullptr, n);
            done += n;
            index = 0;
        }

        // A mono file fills both channels with the same frames.
        if (frontChannels == 1 && right != nullptr)
            std::memcpy (right, left, sizeof (float) * (size_t) copied);
    }

    if (copied < count)
        for (int ch = 0; ch < channels; ++ch)
            destination.clear (ch, destStart + copied, count - copied);
}

void ZKSampleLoader::notePackedFrontPlayed (int consumed, juce::int64 rel, juce::int64 length) noexcept
{
    if (consumed > frontConsumed.load (std::memory_order_relaxed))
        frontConsumed.store (consumed);

    // The refill of the buffer after the front waits for these frames to be played: asked for again,
    // due when the front ends. Whichever of the two threads clears the wait goes on with the refill.
    const auto waitsFor = fillWaitsFor.load();

    if (waitsFor < 0 || consumed < waitsFor || dispatcher == nullptr)
        return;

    auto expected = waitsFor;
    if (! fillWaitsFor.compare_exchange_strong (expected, -1))
        return;

    // The rest has only the front's last piece to be read in: due at the rate the front has really
    // been played at when that is faster (a host rendering faster than real time), so that the refill
    // thread comes in time.
    const auto elapsed = juce::Time::getHighResolutionTicks() - frontStartTicks;
    auto rate = playbackRate;

    if (elapsed > 0 && consumed > 0)
        rate = juce::jmax (rate, (double) consumed * (double) juce::Time::getHighResolutionTicksPerSecond() / (double) elapsed);

    dispatcher->request (*this, (double) juce::jmax ((juce::int64) 0, length - rel) / rate);
}

void ZKSampleLoader::readInto (juce::AudioBuffer<float>& destination, int destStart, int numSamples, juce::int64 streamPosition)
{
    // Whatever getFrontPacked gave is read no more (a read of blocks may wait for the job below).
    closeBlockReads();

    if (numSamples <= 0)
        return;

    const int channels = juce::jmin (2, destination.getNumChannels());
    auto silence = [&] (int start, int count)
    {
        for (int ch = 0; ch < channels; ++ch)
            destination.clear (ch, start, count);
    };

    // Where the position lies in the front buffer, which holds the stream from frontStart on.
    const auto streamed = juce::jmax ((juce::int64) 0, streamPosition - streamStart);

    // A stream that plays from blocks past its preload reads them from the window the job published.
    if (blockStream || blocksPublished())
    {
        blockStream = true;
        readFromBlocks (destination, destStart, numSamples, streamed);
        return;
    }

    if (! hasFront())
    {
        silence (destStart, numSamples);
        return;
    }
    auto length = (juce::int64) (frontIsPreload ? preloadSize : bufferSize);
    auto rel = juce::jmax ((juce::int64) 0, streamed - frontStart);

    if (rel >= length)
    {
        // Nothing of the front is read any more: a refill waiting for it to be played goes on.
        if (frontPacked != nullptr && ! frontIsPreload)
            notePackedFrontPlayed ((int) juce::jlimit ((juce::int64) 0, length, rel + numSamples - keptFrames), rel, length);

        // The position has run past the front: an earlier read found the back buffer not ready and
        // played silence. Once the refill is there, playback picks up in the next buffer at the position
        // it has reached; until then it stays silent rather than replaying old frames.
        if (bufferSize <= 0 || ! isBackBufferReady())
        {
            // The refill it waited for served the stream from blocks.
            if (blocksPublished())
            {
                blockStream = true;
                readFromBlocks (destination, destStart, numSamples, streamed);
                return;
            }

            silence (destStart, numSamples);

            if (bufferSize > 0)
                noteLateBuffer();

            return;
        }

        if (streamed - (frontStart + length) >= (juce::int64) bufferSize)
        {
            // Further behind than a whole buffer (the disk stalled): the refilled buffer holds frames the
            // note has left behind. The stream goes on from the position the note has reached, read
            // afresh; until that read is in, it stays silent, and what follows is in time.
            resumeAt (streamed);
            silence (destStart, numSamples);
            return;
        }

        frontStart += length;
        switchBuffers();
        requestedFrames = (double) bufferSize;
        requestRefill();

        length = bufferSize;
        rel = juce::jmax ((juce::int64) 0, streamed - frontStart);
    }

    const auto available = length - rel;
    const int n = (int) juce::jmin ((juce::int64) numSamples, available);

    copyFromFront (destination, destStart, rel, n);

    // The frames of the front this read has copied, but for the few a player keeps and may ask for
    // again: nothing reads those before them any more, so a refill may write over them (only once
    // they are copied: a read that reaches the next buffer may then wait for that refill). A packed
    // preload has no refill behind it.
    if (frontPacked != nullptr && ! frontIsPreload)
        notePackedFrontPlayed ((int) juce::jlimit ((juce::int64) 0, length, rel + n - keptFrames), rel, length);

    if ((juce::int64) numSamples < available)
        return;

    const int rest = numSamples - n;
    const int restStart = destStart + n;

    // The back buffer is not ready (an underrun), or there are no loader buffers: silence, the front stays.
    if (bufferSize <= 0 || ! isBackBufferReady())
    {
        if (blocksPublished())
        {
            blockStream = true;
            readFromBlocks (destination, restStart, rest, streamed + n);
            return;
        }

        silence (restStart, rest);

        if (bufferSize > 0)
            noteLateBuffer();

        return;
    }

    frontStart += length;
    switchBuffers();

    // A request beyond the whole of the new front (only possible with blocks far larger than the
    // buffers) gets silence for the excess instead of reading past the buffer.
    const int covered = juce::jmin (rest, bufferSize);
    copyFromFront (destination, restStart, 0, covered);

    if (covered < rest)
        silence (restStart + covered, rest - covered);

    requestedFrames = (double) (bufferSize - covered);
    requestRefill();
}

bool ZKSampleLoader::isBackBufferReady()
{
    if (offline == nullptr || ! offline->load (std::memory_order_relaxed))
    {
        if (! isRefillPending() && pair.load (std::memory_order_acquire) != nullptr)
            return true;

        // Past the end of the buffer it has: the refill thread is asked not to wait any longer (unless
        // the request waits for buffers, which come when a stream gives some back).
        if (dispatcher != nullptr && ! waitingForBuffers.load (std::memory_order_relaxed))
            dispatcher->hurry();

        return false;
    }

    // Offline the host waits for every block, so the render waits for the disk instead of dropping
    // out; the bound only keeps a refill that never comes from stopping the render for good.
    for (int waited = 0; isRefillPending() && waited < 10000; ++waited)
    {
        retryLostRefill();

        // A request made in this block would otherwise reach the pool only at the block's end.
        if (dispatcher != nullptr)
            dispatcher->wakeIfRequested();

        refilled.wait (1);
    }

    return ! isRefillPending() && pair.load (std::memory_order_acquire) != nullptr;
}

void ZKSampleLoader::resumeAt (juce::int64 streamed)
{
    // The front ends where the stream resumes, so that the back buffer, once refilled, is switched to
    // as any next buffer is; the refill is due at once.
    frontStart = streamed - (frontIsPreload ? preloadSize : bufferSize);
    startFilePosition = filePositionOf (streamed);
    requestedFrames = 0.0;
    startNotHandedOver = true;
    resumeNotHandedOver = true;
    frontAbandoned = true;
    refillNotHandedOver = true;
    handOver();
}

juce::int64 ZKSampleLoader::filePositionOf (juce::int64 streamed) const noexcept
{
    // The preload holds the stream's first frames; its file frames go on from streamFileOrigin, round
    // the zone's loop as it is now.
    auto* zone = sound.load (std::memory_order_relaxed);
    SegmentValues map;
    map.start = preloadSize;
    map.fileStart = streamFileOrigin;
    map.looped = zone != nullptr && zone->isLoopEnabled();

    if (map.looped)
    {
        map.loopStart = zone->getLoopStart();
        map.loopEnd = zone->getLoopEnd();
    }

    return map.fileFrameOf (streamed);
}

void ZKSampleLoader::noteStreamPlayedTo (juce::int64 streamPosition) noexcept
{
    if (blockStream)
    {
        // As for a front: a quarter of what was ahead at the request played with the refill still
        // pending asks the refill thread to hurry.
        if (hurriedForFront || dispatcher == nullptr || aheadAtRequest <= 0 || ! isRefillPending()
            || waitingForBuffers.load (std::memory_order_relaxed))
            return;

        const auto ahead = blockWindowEnd() - (streamPosition - streamStart);

        if (ahead * 4 > aheadAtRequest * 3)
            return;

        hurriedForFront = true;
        dispatcher->hurry (*this, (double) (aheadAtRequest - ahead) / playbackRate);
        return;
    }

    if (hurriedForFront || dispatcher == nullptr || ! hasFront() || bufferSize <= 0)
        return;

    const auto length = (juce::int64) (frontIsPreload ? preloadSize : bufferSize);
    const auto left = frontStart + length - (streamPosition - streamStart);

    // A quarter of the front played with its successor still pending: the thread plans at the
    // real-time rate, so it would come later than this stream needs it (at the real-time rate it reads
    // the next buffer about half way through the front).
    if (left * 4 > length * 3 || ! isRefillPending() || waitingForBuffers.load (std::memory_order_relaxed)
        || fillWaitsFor.load (std::memory_order_relaxed) >= 0)
        return;

    hurriedForFront = true;
    dispatcher->hurry (*this, (double) (length - left) / playbackRate);
}

void ZKSampleLoader::noteLateBuffer() noexcept
{
    if (lateCounted)
        return;

    lateCounted = true;

    if (lateBuffers != nullptr)
        lateBuffers->fetch_add (1, std::memory_order_relaxed);
}

bool ZKSampleLoader::frontHolds (juce::int64 streamPosition, int numSamples, juce::int64& rel) const noexcept
{
    // The mapping of readInto, without its clamps: a position before the stream or the front has no
    // frames here.
    const auto streamed = streamPosition - streamStart;
    const auto length = (juce::int64) (frontIsPreload ? preloadSize : bufferSize);
    rel = streamed - frontStart;

    return numSamples > 0 && streamed >= 0 && rel >= 0 && rel + numSamples < length && rel + numSamples <= (juce::int64) frontFrames;
}

bool ZKSampleLoader::getFrontFrames (juce::int64 streamPosition, int numSamples, const float*& left,
                                     const float*& right) const noexcept
{
    juce::int64 rel = 0;

    if (frontLeft == nullptr || ! frontHolds (streamPosition, numSamples, rel))
        return false;

    left = frontLeft + rel;
    right = frontRight + rel;
    return true;
}

bool ZKSampleLoader::getFrontPacked (juce::int64 streamPosition, int numSamples, const juce::uint8*& frames,
                                     int& bytesPerSample) const noexcept
{
    // A stream of blocks plays its preload as any stream does, the rest from its blocks.
    if ((blockStream || blocksPublished()) && streamPosition - streamStart + numSamples > (juce::int64) preloadSize)
        return blockFrontPacked (streamPosition - streamStart, numSamples, frames, bytesPerSample);

    juce::int64 rel = 0;

    if (frontPacked == nullptr || frontChannels != 2 || (frontBytesPerSample != 2 && frontBytesPerSample != 3)
        || ! frontHolds (streamPosition, numSamples, rel))
        return false;

    // Frames that wrap round the ring's end are read (converted) by readInto.
    auto index = (juce::int64) frontOffset + rel;
    if (index >= frontRingFrames)
        index -= frontRingFrames;

    if (index + numSamples > (juce::int64) frontRingFrames)
        return false;

    frames = frontPacked + (size_t) index * (size_t) (2 * frontBytesPerSample);
    bytesPerSample = frontBytesPerSample;
    return true;
}

void ZKSampleLoader::noteFrontReadTo (juce::int64 streamPosition) noexcept
{
    if (blockStream || blocksPublished())
    {
        blockStream = true;
        closeBlockReads();
        noteBlocksPlayedTo (streamPosition - streamStart);
        return;
    }

    if (frontPacked == nullptr || frontIsPreload)
        return;

    const auto length = (juce::int64) (frontIsPreload ? preloadSize : bufferSize);
    const auto rel = streamPosition - streamStart - frontStart;

    if (rel > 0)
        notePackedFrontPlayed ((int) juce::jlimit ((juce::int64) 0, length, rel - keptFrames), rel, length);
}

void ZKSampleLoader::setFront (juce::AudioBuffer<float>* buffer) noexcept
{
    front = buffer;
    const bool holdsFrames = buffer != nullptr && buffer->getNumChannels() > 0;
    frontLeft = holdsFrames ? buffer->getReadPointer (0) : nullptr;
    frontRight = holdsFrames ? buffer->getReadPointer (juce::jmin (1, buffer->getNumChannels() - 1)) : nullptr;
    frontFrames = holdsFrames ? buffer->getNumSamples() : 0;
    frontPacked = nullptr;
}

void ZKSampleLoader::setFrontPacked (const ZKPackedFrames& frames) noexcept
{
    // Played as a packed front of its own that never wraps; nothing is refilled behind it.
    setFront (nullptr);
    frontPacked = frames.frameAt (0);
    frontBytesPerSample = frames.bytesPerSample;
    frontChannels = frames.channels;
    frontFrames = frames.frames;
    frontRingFrames = juce::jmax (1, frames.frames);
    frontOffset = 0;
}

void ZKSampleLoader::setFrontFromPair (int which) noexcept
{
    auto* p = pair.load (std::memory_order_acquire);

    if (p == nullptr || ! p->isPacked())
    {
        setFront (getBuffer (which));
        return;
    }

    setFront (nullptr);
    frontPacked = p->getRingFrame (0);
    frontBytesPerSample = p->bytesPerSample;
    frontChannels = p->channels;
    frontFrames = p->frames;
    frontRingFrames = p->ringFrames;

    // The buffer after the last one lies behind it in the ring; the one after this behind this.
    frontOffset = backOffset % frontRingFrames;
    backOffset = (frontOffset + p->frames) % frontRingFrames;
    frontConsumed.store (0);
    frontAbandoned = false;
    frontStartTicks = juce::Time::getHighResolutionTicks();
}

void ZKSampleLoader::switchBuffers() noexcept
{
    // After the preload, or after the second buffer, the first one plays.
    frontIndex = frontIndex == 0 ? 1 : 0;
    backIndex = 1 - frontIndex;
    setFrontFromPair (frontIndex);
    frontIsPreload = false;
    lateCounted = false;
    hurriedForFront = false;
}

void ZKSampleLoader::requestRefill()
{
    // Handed over now, or at the next read; until then the back buffer counts as not ready.
    refillNotHandedOver = true;
    handOver();
}

void ZKSampleLoader::queueJob()
{
    if (dispatcher != nullptr)
    {
        dispatcher->request (*this, requestedFrames / playbackRate);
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
    handOver();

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

ZKSampleLoader::RingFill ZKSampleLoader::fillRing (ZKStreamBufferPool::Pair& ring, ZKSamplerSound& zone, juce::uint32 number, int offset,
                                                   bool gated, int done, int count, juce::int64 next, bool restOfZone)
{
    const int total = ring.frames;
    const auto frameBytes = ring.getFrameBytes();
    // Where the front's last piece starts: once it is played, the whole buffer can be written.
    const int lastPiece = total - ring.pieceFrames;

    for (;;)
    {
        // A frame of the buffer takes the place of the front's frame a piece before it.
        const int upTo = gated ? juce::jmin (total, frontConsumed.load() + ring.pieceFrames) : total;

        if (upTo > done)
        {
            const int fromFile = juce::jmin (upTo, count) - done;

            if (fromFile > 0)
                next = writeRingFrames (ring, zone, offset, done, fromFile, next);

            // Past the zone's end: silence.
            for (int at = juce::jmax (done, count); at < upTo;)
            {
                const int index = (offset + at) % ring.ringFrames;
                const int n = juce::jmin (upTo - at, ring.ringFrames - index);
                std::memset (ring.getRingFrame (index), 0, (size_t) n * frameBytes);
                at += n;
            }

            done = upTo;
        }

        const juce::ScopedLock sl (lock);

        // A start, stop or new size came while reading: what was read is for a stream that is no
        // longer there, and the latest request is served instead.
        if (requestNumber != number)
        {
            reading = false;
            readingZone = nullptr;
            return RingFill::dropped;
        }

        if (done >= total)
        {
            reading = false;
            readingZone = nullptr;
            nextFilePosition = next;

            if (! shouldExit())
                refillPending.store (false, std::memory_order_release);

            return RingFill::filled;
        }

        // The rest waits until the front is played further: up to its last piece but one when it is
        // short of that (so that little is left for the front's last piece), else up to its last piece.
        // The audio thread asks for it again then, unless it got there meanwhile (whichever thread
        // clears the wait goes on).
        const int consumedNow = frontConsumed.load();
        const int waitFor = consumedNow < lastPiece - ring.pieceFrames ? lastPiece - ring.pieceFrames : lastPiece;
        partialValid = true;
        partialNumber = number;
        partialDone = done;
        partialCount = count;
        partialPosition = next;
        partialRest = restOfZone;

        if (frontConsumed.load() >= waitFor)
            continue;

        fillWaitsFor.store (waitFor);

        auto expected = waitFor;
        if (frontConsumed.load() >= waitFor && fillWaitsFor.compare_exchange_strong (expected, -1))
            continue;

        reading = false;
        readingZone = nullptr;
        return RingFill::waiting;
    }
}

juce::int64 ZKSampleLoader::writeRingFrames (ZKStreamBufferPool::Pair& ring, ZKSamplerSound& zone, int offset, int at, int n,
                                             juce::int64 from)
{
    auto* file = zone.getCacheFile();
    const auto frameBytes = ring.getFrameBytes();
    const int bytesPerSample = ring.bytesPerSample, channels = ring.channels;
    auto& scratch = packScratch();

    // Frames [first, first + count) of the buffer as stretches of the ring that do not wrap.
    const auto forEachStretch = [&] (int first, int count, auto&& write)
    {
        for (int done = 0; done < count;)
        {
            const int index = (offset + first + done) % ring.ringFrames;
            const int length = juce::jmin (count - done, ring.ringFrames - index);
            write (ring.getRingFrame (index), done, length);
            done += length;
        }
    };

    // Floats as the zone reads them, a piece at a time, packed back into the form the file holds them
    // in (exactly: they are the file's own frames).
    const auto packFloats = [&] (juce::uint8* dest, int count, auto&& readPiece)
    {
        for (int done = 0; done < count;)
        {
            const int piece = juce::jmin (packPieceFrames, count - done);
            scratch.clear();
            readPiece (done, piece);
            ZKSampleData::packIntegerFrames (scratch.getReadPointer (0), scratch.getReadPointer (1), bytesPerSample, channels,
                                             dest + (size_t) done * frameBytes, piece);
            done += piece;
        }
    };

    if (zone.isLoopEnabled() && zone.getLoopCrossfade() > 0)
    {
        // A crossfade set since the stream started: its mixed frames are packed as near as they go.
        auto position = from;
        forEachStretch (at, n, [&] (juce::uint8* dest, int, int length)
        {
            packFloats (dest, length, [&] (int, int piece) { position = (juce::int64) zone.readLooped (scratch, piece, (int) position); });
        });
        return position;
    }

    if (file == nullptr)
    {
        forEachStretch (at, n, [&] (juce::uint8* dest, int, int length) { std::memset (dest, 0, (size_t) length * frameBytes); });
        return from;
    }

    // The file's frames straight from its map, each stretch of the looped read as it lies in the file
    // (through floats where the map does not hold them as the pair does).
    return (juce::int64) zone.forEachLoopedSpan (n, (int) from, [&] (int spanStart, int spanLength, int position)
    {
        forEachStretch (at + spanStart, spanLength, [&] (juce::uint8* dest, int done, int length)
        {
            const auto filePosition = (juce::int64) position + done;

            if (file->readPackedSamples (dest, length, filePosition, bytesPerSample, channels))
                return;

            packFloats (dest, length, [&] (int piece0, int piece) { file->readSamples (&scratch, 0, piece, filePosition + piece0); });
        });
    });
}

void ZKSampleLoader::pairFormFor (ZKSamplerSound& zone, int& bytesPerSample, int& channels)
{
    bytesPerSample = 0;
    channels = 2;

    // A crossfaded loop mixes frames into values the file does not hold.
    if (zone.isLoopEnabled() && zone.getLoopCrossfade() > 0)
        return;

    if (auto* file = zone.getCacheFile())
    {
        if (const auto data = file->getData())
        {
            bytesPerSample = data->getPackedBytesPerSample();
            channels = juce::jlimit (1, 2, data->numChannels);
        }
    }
}

juce::ThreadPoolJob::JobStatus ZKSampleLoader::runJob()
{
    if (! shouldExit())
        serveRefill();

    return jobHasFinished;
}

bool ZKSampleLoader::serveRefill()
{
    // Held across the read, so that the buffers and zones are let go only once it is over; the audio
    // thread never takes it.
    const juce::ScopedLock rl (readLock);

    for (;;)
    {
        // A stop request from the pool (at destruction) leaves the flag set.
        if (shouldExit())
            return true;

        ZKSamplerSound* zone = nullptr;
        juce::AudioBuffer<float>* target = nullptr;
        ZKStreamBufferPool::Pair* packedPair = nullptr;
        int ringOffset = 0;
        bool gated = false, resumed = false;
        int partialFrom = 0, partialFileFrames = 0;
        juce::int64 partialNext = 0;
        bool partialRestOfZone = false;
        juce::int64 a = 0;
        juce::int64 frames = 0;
        juce::uint32 number = 0;
        bool useBlocks = false;
        juce::uint32 serial = 0;
        int preload = 0;
        std::shared_ptr<ZKSampleData> blockData;
        int blockBytesPerSample = 0, blockChannels = 2;

        {
            const juce::ScopedLock sl (lock);

            if (! refillPending.load (std::memory_order_acquire))
            {
                giveBackBuffersIfIdle();
                break;
            }

            zone = jobZone.get();
            a = nextFilePosition;
            frames = bufferSize;
            number = requestNumber;

            if (zone == nullptr || fillIndex < 0 || frames <= 0)
            {
                // Nothing to read for an idle loader: the request is served as it is.
                refillPending.store (false, std::memory_order_release);
                giveBackBuffersIfIdle();
                break;
            }

            // A stream of a file of packed frames plays from the blocks of its file, when the engine has
            // blocks for streams: decided at its first refill, for as long as it plays.
            if (dispatcher != nullptr && (! modeKnown || modeSerial != jobSerial))
            {
                modeKnown = true;
                modeSerial = jobSerial;
                modeBlocks = false;
                pairFormFor (*zone, blockBytesPerSample, blockChannels);

                if (blockBytesPerSample > 0 && numBlockSlots > 0 && dispatcher->getStreamBlocks().getLimit() > 0)
                    if (auto* file = zone->getCacheFile())
                        modeBlocks = file->getData() != nullptr;
            }

            if (dispatcher != nullptr && modeBlocks)
            {
                useBlocks = true;
                serial = jobSerial;
                preload = jobPreload;

                if (! tableValid || tableSerial != serial)
                {
                    pairFormFor (*zone, blockBytesPerSample, blockChannels);

                    if (auto* file = zone->getCacheFile())
                        blockData = file->getData();

                    if (blockData == nullptr || blockBytesPerSample <= 0)
                        blockBytesPerSample = 0;
                }

                // Nothing plays from a pair kept from a stream before.
                if (auto* kept = pair.exchange (nullptr, std::memory_order_acq_rel))
                    dispatcher->getBufferPool().giveBack (kept);

                jobStreamStarted = false;
            }
            // A stream's first refill is lent the buffers it plays from; when the pool has none left,
            // the request waits (the stream plays silence past its preload) until a stream gives some back.
            else if (dispatcher != nullptr)
            {
                // The blocks of a stream before that played from them go.
                if (tableValid)
                    releaseBlocks();

                int bytesPerSample = 0, channels = 2;
                pairFormFor (*zone, bytesPerSample, channels);

                // A new stream plays its preload until this refill is in: a pair kept from the stream
                // before, in another form, can go back now.
                if (auto* kept = pair.load (std::memory_order_relaxed); kept != nullptr && jobStreamStarted
                                                                          && ! kept->holds (bytesPerSample, channels))
                    dispatcher->getBufferPool().giveBack (pair.exchange (nullptr, std::memory_order_acq_rel));

                jobStreamStarted = false;

                if (pair.load (std::memory_order_relaxed) == nullptr)
                {
                    auto* lent = dispatcher->getBufferPool().take ((int) frames, bytesPerSample, channels);

                    if (lent == nullptr)
                        return false;

                    pair.store (lent, std::memory_order_release);
                }
            }

            auto* p = pair.load (std::memory_order_relaxed);

            if (useBlocks)
            {
            }
            else if (p != nullptr && p->isPacked())
            {
                if (p->frames < frames)
                {
                    refillPending.store (false, std::memory_order_release);
                    break;
                }

                packedPair = p;
                ringOffset = fillOffset;
                gated = fillGated;

                // The rest of a refill that waited for the front.
                if (partialValid && partialNumber == number)
                {
                    resumed = true;
                    partialFrom = partialDone;
                    partialFileFrames = partialCount;
                    partialNext = partialPosition;
                    partialRestOfZone = partialRest;
                }
            }
            else
            {
                target = getBuffer (fillIndex);

                if (target == nullptr || target->getNumSamples() < frames)
                {
                    refillPending.store (false, std::memory_order_release);
                    break;
                }
            }

            reading = true;
            readingZone = zone;
        }

        if (readHold != nullptr)
            if (auto* hold = readHold->load())
                hold->holdRead();

        if (useBlocks)
        {
            const auto served = serveBlocks (*zone, number, serial, preload, a, blockData, blockBytesPerSample, blockChannels);

            if (served == BlockServe::dropped)
                continue;

            if (served == BlockServe::starved)
                return false;

            break;
        }

        // The read, with no lock that the audio thread takes: jobZone (or, once the stream has moved
        // on, retiredZone) holds the zone meanwhile.
        auto* file = zone->getCacheFile();
        const auto effectiveEnd = (juce::int64) zone->getEnd();
        juce::int64 count;
        bool restOfZone = false;

        if (resumed)
        {
            count = partialFileFrames;
            restOfZone = partialRestOfZone;
        }
        else if (file != nullptr && zone->isLoopEnabled())
        {
            count = frames;
        }
        else if (file != nullptr && file->isOpen && a + frames < effectiveEnd)
        {
            count = frames;
        }
        else
        {
            count = juce::jlimit ((juce::int64) 0, frames, effectiveEnd - a + 1);
            restOfZone = true;
        }

        juce::int64 next = a;

        if (packedPair != nullptr)
        {
            const auto filled = fillRing (*packedPair, *zone, number, ringOffset, gated, resumed ? partialFrom : 0, (int) count,
                                          resumed ? partialNext : a, restOfZone);

            if (filled == RingFill::dropped)
                continue;

            if (filled == RingFill::waiting)
                return true;

            break;
        }
        else
        {
            if (restOfZone)
                target->clear();

            if (count > 0)
                next = (juce::int64) zone->readLooped (*target, (int) count, (int) a);
        }

        {
            const juce::ScopedLock sl (lock);
            reading = false;
            readingZone = nullptr;

            // A start, stop or new size came while reading: what was read is for a stream that is no
            // longer there, and the latest request is served instead.
            if (requestNumber != number)
                continue;

            nextFilePosition = next;

            if (! shouldExit())
                refillPending.store (false, std::memory_order_release);
        }

        break;
    }

    refilled.signal();
    return true;
}
