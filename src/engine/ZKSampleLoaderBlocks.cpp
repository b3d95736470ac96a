#include "engine/ZKSampleLoader.h"

#include "engine/ZKRefillDispatcher.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKWaveCache.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Streams that play from the shared blocks of their file: the audio thread's reads of the window the
// job published, and the job's refills of it.

juce::int64 ZKSampleLoader::SegmentValues::fileFrameOf (juce::int64 streamed) const noexcept
{
    // As the looped read goes: up to the loop's end, then round the loop from its start.
    const auto frames = juce::jmax ((juce::int64) 0, streamed - start);

    if (! looped)
        return fileStart + frames;

    const auto ls = (juce::int64) loopStart, le = (juce::int64) loopEnd;
    const auto loopLength = juce::jmax ((juce::int64) 1, le - ls + 1);
    auto position = fileStart > le ? ls + (fileStart - ls) % loopLength : fileStart;

    if (position + frames <= le)
        return position + frames;

    const auto pastLoopEnd = frames - juce::jmax ((juce::int64) 1, le - position + 1);
    return ls + pastLoopEnd % loopLength;
}

juce::int64 ZKSampleLoader::SegmentValues::runFrom (juce::int64 f) const noexcept
{
    if (looped)
        return juce::jmax ((juce::int64) 1, (juce::int64) loopEnd - f + 1);

    return juce::jmax ((juce::int64) 1, (juce::int64) end - f + 1);
}

juce::int64 ZKSampleLoader::blockWindowEnd() const noexcept
{
    const auto word = blockWindow.load (std::memory_order_acquire);

    if ((word >> 48) != (streamSerial & 0xffffu))
        return preloadSize;

    return (juce::int64) (word & ((1ull << 37) - 1));
}

bool ZKSampleLoader::segmentFor (juce::int64 streamed, SegmentValues& values, juce::int64& nextStart) const noexcept
{
    const auto word = blockWindow.load (std::memory_order_acquire);
    nextStart = std::numeric_limits<juce::int64>::max();

    if ((word >> 48) != (streamSerial & 0xffffu))
        return false;

    const int newest = (int) ((word >> 40) & 0xff);
    const int valid = (int) ((word >> 37) & 7);

    // The newest segment that starts at or before the frame.
    for (int i = 0; i < valid; ++i)
    {
        const auto& segment = segments[(newest - i) & (maxMapSegments - 1)];
        const auto start = segment.start.load (std::memory_order_relaxed);

        if (start <= streamed)
        {
            values.start = start;
            values.fileStart = segment.fileStart.load (std::memory_order_relaxed);
            values.loopStart = segment.loopStart.load (std::memory_order_relaxed);
            values.loopEnd = segment.loopEnd.load (std::memory_order_relaxed);
            values.end = segment.end.load (std::memory_order_relaxed);
            values.looped = segment.looped.load (std::memory_order_relaxed);
            return true;
        }

        nextStart = start;
    }

    return false;
}

void ZKSampleLoader::openBlockReads() const noexcept
{
    // Stored before any slot is looked at, in the one order of these stores and the job's: a job that
    // lets a block go after this sees the reads open, or this read does not find the block.
    if ((blockReadsCount & 1) == 0)
        blockReads.store (++blockReadsCount, std::memory_order_seq_cst);
}

void ZKSampleLoader::closeBlockReads() noexcept
{
    if ((blockReadsCount & 1) != 0)
        blockReads.store (++blockReadsCount, std::memory_order_release);
}

const juce::uint8* ZKSampleLoader::blockFrames (juce::int64 index) const noexcept
{
    openBlockReads();

    for (int i = 0; i < numBlockSlots; ++i)
        if (blockSlots[(size_t) i].index.load (std::memory_order_seq_cst) == index)
            return blockSlots[(size_t) i].frames.load (std::memory_order_acquire);

    return nullptr;
}

void ZKSampleLoader::readFromBlocks (juce::AudioBuffer<float>& destination, int destStart, int numSamples, juce::int64 streamed)
{
    const int channels = juce::jmin (2, destination.getNumChannels());
    auto silence = [&] (int start, int count)
    {
        for (int ch = 0; ch < channels; ++ch)
            destination.clear (ch, start, count);
    };

    int done = 0;

    // The stream's first frames come from the preload, as before.
    if (streamed < preloadSize)
    {
        done = (int) juce::jmin ((juce::int64) numSamples, (juce::int64) preloadSize - streamed);

        if (hasFront())
            copyFromFront (destination, destStart, streamed, done);
        else
            silence (destStart, done);
    }

    const auto end = streamed + numSamples;

    if (done < numSamples && blockWindowEnd() < end)
        waitForBlocks (end);

    const auto ready = blockWindowEnd();
    const int bytesPerSample = blockBytes.load (std::memory_order_relaxed);
    const int fileChannels = blockChannelCount.load (std::memory_order_relaxed);
    const auto frameBytes = (size_t) (bytesPerSample * fileChannels);
    bool late = false;

    // Each run of frames that follow each other in one block is converted from there.
    while (done < numSamples)
    {
        const auto s = streamed + done;
        SegmentValues segment;
        juce::int64 nextStart = 0;

        if (s >= ready || ! segmentFor (s, segment, nextStart))
        {
            silence (destStart + done, numSamples - done);
            late = true;
            break;
        }

        const auto f = segment.fileFrameOf (s);
        auto run = juce::jmin (end, ready, nextStart) - s;

        if (segment.silentAt (f))
        {
            silence (destStart + done, (int) run);
            done += (int) run;
            continue;
        }

        const auto index = f / ZKStreamBlocks::blockFrames;
        const auto offset = f - index * ZKStreamBlocks::blockFrames;
        run = juce::jmin (run, segment.runFrom (f), (juce::int64) ZKStreamBlocks::blockSpan - offset);
        const auto* frames = blockFrames (index);

        if (frames == nullptr || bytesPerSample <= 0)
        {
            silence (destStart + done, (int) run);
            done += (int) run;
            continue;
        }

        auto* left = destination.getWritePointer (0, destStart + done);
        auto* right = channels > 1 ? destination.getWritePointer (1, destStart + done) : nullptr;
        ZKSampleData::convertIntegerFrames (frames + (size_t) offset * frameBytes, bytesPerSample, fileChannels, left,
                                            fileChannels == 2 && right != nullptr ? right : nullptr, (int) run);

        // A mono file fills both channels with the same frames.
        if (fileChannels == 1 && right != nullptr)
            std::memcpy (right, left, sizeof (float) * (size_t) run);

        done += (int) run;
    }

    if (late)
        noteLateBuffer();
    else if (end > preloadSize)
        lateCounted = false;

    // The frames are copied: no block is read any more.
    closeBlockReads();
    noteBlocksPlayedTo (end);
}

bool ZKSampleLoader::waitForBlocks (juce::int64 end)
{
    const auto askForMore = [this]
    {
        if (isRefillPending())
            return;

        requestedFrames = 0.0;
        aheadAtRequest = juce::jmax ((juce::int64) 0, blockWindowEnd() - blocksPlayed);
        hurriedForFront = false;
        requestRefill();
    };

    if (offline == nullptr || ! offline->load (std::memory_order_relaxed))
    {
        // Past the end of the window: asked for now, or the refill thread is asked not to wait any
        // longer (unless the request waits for blocks, which come when a stream lets some go).
        if (! isRefillPending())
            askForMore();
        else if (dispatcher != nullptr && ! waitingForBuffers.load (std::memory_order_relaxed))
            dispatcher->hurry();

        return blockWindowEnd() >= end;
    }

    // Offline the host waits for every block, so the render waits for the disk (bounded, as for a
    // buffer).
    for (int waited = 0; blockWindowEnd() < end && waited < 10000; ++waited)
    {
        askForMore();
        retryLostRefill();

        if (dispatcher != nullptr)
            dispatcher->wakeIfRequested();

        refilled.wait (1);
    }

    return blockWindowEnd() >= end;
}

bool ZKSampleLoader::blockFrontPacked (juce::int64 streamed, int numSamples, const juce::uint8*& frames, int& bytesPerSample) const noexcept
{
    const int bytes = blockBytes.load (std::memory_order_relaxed);

    if (numSamples <= 0 || streamed < preloadSize || blockChannelCount.load (std::memory_order_relaxed) != 2 || (bytes != 2 && bytes != 3)
        || streamed + numSamples > blockWindowEnd())
        return false;

    SegmentValues segment;
    juce::int64 nextStart = 0;

    if (! segmentFor (streamed, segment, nextStart) || streamed + numSamples > nextStart)
        return false;

    const auto f = segment.fileFrameOf (streamed);

    if (segment.silentAt (f) || segment.runFrom (f) < numSamples)
        return false;

    const auto index = f / ZKStreamBlocks::blockFrames;
    const auto offset = f - index * ZKStreamBlocks::blockFrames;

    if (offset + numSamples > ZKStreamBlocks::blockSpan)
        return false;

    const auto* block = blockFrames (index);

    if (block == nullptr)
        return false;

    frames = block + (size_t) offset * (size_t) (2 * bytes);
    bytesPerSample = bytes;
    return true;
}

void ZKSampleLoader::noteBlocksPlayedTo (juce::int64 streamed) noexcept
{
    // The frames before the read's end, but for the few a player keeps, are not read again: the
    // blocks wholly behind them can go.
    const auto played = streamed - keptFrames;

    if (played > blocksPlayed)
    {
        blocksPlayed = played;
        blockPlayed.store (((juce::uint64) (streamSerial & 0xffffu) << 48) | ((juce::uint64) played & ((1ull << 48) - 1)),
                           std::memory_order_release);
    }

    // More is asked for once the frames ahead fall a block short of the read size.
    const auto ahead = blockWindowEnd() - streamed;
    const auto wanted = (juce::int64) bufferSize - juce::jmin ((juce::int64) ZKStreamBlocks::blockFrames, (juce::int64) bufferSize / 2);

    if (isRefillPending() || ahead >= wanted)
        return;

    requestedFrames = (double) juce::jmax ((juce::int64) 0, ahead);
    aheadAtRequest = ahead;
    hurriedForFront = false;
    requestRefill();
}

void ZKSampleLoader::releaseBlocks()
{
    if (dispatcher == nullptr)
        return;

    // The stream has stopped (or another started) and was handed over under `lock` after its last
    // read, or nothing renders: no read of these blocks is under way.
    auto& store = dispatcher->getStreamBlocks();

    for (int i = 0; i < numBlockSlots && slotBlocks != nullptr; ++i)
    {
        auto& held = slotBlocks[(size_t) i];

        if (held.block != nullptr)
        {
            blockSlots[(size_t) i].index.store (-1, std::memory_order_seq_cst);
            store.release (held.block);
            held = {};
        }
    }

    tableValid = false;
    tableData.reset();
    heldBlockCount.store (0);
}

int ZKSampleLoader::releaseRetiredBlocks (ZKStreamBlocks& store)
{
    // The reads open when a block was let go have closed since (or none was open): what they read
    // happened before this, and later reads do not find the block.
    const auto reads = blockReads.load (std::memory_order_acquire);
    int waiting = 0;

    for (int i = 0; i < numBlockSlots; ++i)
    {
        auto& held = slotBlocks[(size_t) i];

        if (held.block == nullptr || ! held.retiring)
            continue;

        if ((held.readsAtRetiring & 1) != 0 && held.readsAtRetiring == reads)
        {
            ++waiting;
            continue;
        }

        store.release (held.block);
        held = {};
    }

    return waiting;
}

ZKSampleLoader::BlockServe ZKSampleLoader::serveBlocks (ZKSamplerSound& zone, juce::uint32 number, juce::uint32 serial, int preload,
                                                        juce::int64 origin, const std::shared_ptr<ZKSampleData>& data, int bytesPerSample,
                                                        int channels)
{
    const auto loopNow = [&zone] (juce::int64 start, juce::int64 fileStart)
    {
        SegmentValues values;
        values.start = start;
        values.fileStart = fileStart;
        values.looped = zone.isLoopEnabled();
        values.loopStart = zone.getLoopStart();
        values.loopEnd = zone.getLoopEnd();
        values.end = zone.getEnd();
        return values;
    };

    const auto sameLoop = [] (const SegmentValues& a, const SegmentValues& b)
    {
        return a.looped == b.looped && a.end == b.end && (! a.looped || (a.loopStart == b.loopStart && a.loopEnd == b.loopEnd));
    };

    const auto append = [this] (const SegmentValues& values)
    {
        auto& segment = segments[segmentsTotal & (maxMapSegments - 1)];
        segment.start.store (values.start, std::memory_order_relaxed);
        segment.fileStart.store (values.fileStart, std::memory_order_relaxed);
        segment.loopStart.store (values.loopStart, std::memory_order_relaxed);
        segment.loopEnd.store (values.loopEnd, std::memory_order_relaxed);
        segment.end.store (values.end, std::memory_order_relaxed);
        segment.looped.store (values.looped, std::memory_order_relaxed);
        jobSegments[segmentsTotal & (maxMapSegments - 1)] = values;
        newestSegment = values;
        ++segmentsTotal;
    };

    // The job's own copy of the segment that maps a frame, and the start of the one after it.
    const auto jobSegmentFor = [this] (juce::int64 streamed, juce::int64& nextStart, int& ordinal) -> const SegmentValues&
    {
        nextStart = std::numeric_limits<juce::int64>::max();
        const int valid = juce::jmin (segmentsTotal, maxMapSegments);

        for (int i = 0; i < valid; ++i)
        {
            const auto& values = jobSegments[(segmentsTotal - 1 - i) & (maxMapSegments - 1)];

            if (values.start <= streamed || i == valid - 1)
            {
                ordinal = segmentsTotal - 1 - i;
                return values;
            }

            nextStart = values.start;
        }

        ordinal = 0;
        return jobSegments[0];
    };

    // The table is made by the loader's first stream of blocks, before anything of it is published.
    if (blockSlots == nullptr)
    {
        blockSlots.reset (new BlockSlot[(size_t) numBlockSlots]);
        slotBlocks.reset (new HeldBlock[(size_t) numBlockSlots]);
        wantedBlocks.assign ((size_t) numBlockSlots, 0);
        wantedFrom.assign ((size_t) numBlockSlots, 0);
    }

    if (! tableValid || tableSerial != serial)
    {
        // A new stream: the blocks of the one before go (nothing reads them: its serial is over).
        releaseBlocks();
        tableValid = true;
        tableSerial = serial;
        tableEnd = preload;
        segmentsTotal = 0;
        tableData = bytesPerSample > 0 ? data : nullptr;
        blockBytes.store (bytesPerSample, std::memory_order_relaxed);
        blockChannelCount.store (channels, std::memory_order_relaxed);
        append (loopNow (preload, origin));
    }

    const int formBytes = blockBytes.load (std::memory_order_relaxed);
    const int formChannels = blockChannelCount.load (std::memory_order_relaxed);

    // Where the stream has got to: the window runs from there to the read size ahead (a stream that
    // fell behind the window goes on from where it is, and the frames it skipped are never read).
    const auto playedWord = blockPlayed.load (std::memory_order_acquire);
    const auto played = (playedWord >> 48) == (serial & 0xffffu) ? (juce::int64) (playedWord & ((1ull << 48) - 1)) : (juce::int64) preload;
    const auto from = juce::jmax (played, (juce::int64) preload);
    tableEnd = juce::jmax (tableEnd, from);

    // A loop moved (or switched) since the last refill maps the frames from the window's end on.
    {
        juce::int64 nextStart = 0;
        int ordinal = 0;
        jobSegmentFor (from, nextStart, ordinal);
        const auto moved = loopNow (tableEnd, newestSegment.fileFrameOf (tableEnd));

        if (! sameLoop (moved, newestSegment) && segmentsTotal - ordinal < maxMapSegments)
            append (moved);
    }

    // Blocks let go before that the render has read none of since go back to the store; the others
    // keep their slots a while longer.
    auto& store = dispatcher->getStreamBlocks();
    const int slotsFree = numBlockSlots - releaseRetiredBlocks (store);

    // The blocks the window needs, in the order it needs them, with the stream frame each is first
    // needed at; the window ends where the table has no slot left.
    const auto target = juce::jmax (tableEnd, from + keptFrames + (juce::int64) bufferSize);
    juce::int64 windowEnd = target;
    auto* wanted = wantedBlocks.data();
    auto* firstAt = wantedFrom.data();
    int numWanted = 0;

    for (auto s = from; s < windowEnd && tableData != nullptr;)
    {
        juce::int64 nextStart = 0;
        int ordinal = 0;
        const auto& segment = jobSegmentFor (s, nextStart, ordinal);
        const auto f = segment.fileFrameOf (s);
        auto run = juce::jmin (windowEnd, nextStart) - s;

        if (! segment.silentAt (f))
        {
            run = juce::jmin (run, segment.runFrom (f));

            for (auto index = f / ZKStreamBlocks::blockFrames; index <= (f + run - 1) / ZKStreamBlocks::blockFrames; ++index)
            {
                if (std::find (wanted, wanted + numWanted, index) != wanted + numWanted)
                    continue;

                if (numWanted == slotsFree)
                {
                    windowEnd = juce::jmax (tableEnd, s + juce::jmax ((juce::int64) 0, index * ZKStreamBlocks::blockFrames - f));
                    break;
                }

                firstAt[numWanted] = s + juce::jmax ((juce::int64) 0, index * ZKStreamBlocks::blockFrames - f);
                wanted[numWanted++] = index;
            }
        }

        s += run;
    }

    // The blocks the window no longer needs are let go: no read from now on finds them (reads go from
    // where the stream has played on, up to the window published, all of which the wanted blocks
    // cover), but a render under way may still read frames it found in them, so they go back to the
    // store only once it is over.
    bool retired = false;

    for (int i = 0; i < numBlockSlots; ++i)
    {
        auto& held = slotBlocks[(size_t) i];

        if (held.block == nullptr || held.retiring || std::find (wanted, wanted + numWanted, held.block->index) != wanted + numWanted)
            continue;

        // In the one order of these and the audio thread's stores: reads opened after this do not
        // find the block, and reads open before it show in the count.
        blockSlots[(size_t) i].index.store (-1, std::memory_order_seq_cst);
        held.retiring = true;
        held.readsAtRetiring = blockReads.load (std::memory_order_seq_cst);
        retired = true;
    }

    if (retired)
        releaseRetiredBlocks (store);

    // The missing ones, from another stream of the file or read here.
    bool starved = false;
    auto& scratch = packScratch();

    for (int w = 0; w < numWanted; ++w)
    {
        const auto index = wanted[w];
        bool present = false;

        for (int i = 0; i < numBlockSlots && ! present; ++i)
            present = slotBlocks[(size_t) i].block != nullptr && ! slotBlocks[(size_t) i].retiring
                      && slotBlocks[(size_t) i].block->index == index;

        if (present)
            continue;

        // A slot for it (one may still wait for a render to let its block go: the window then ends
        // there, and the next refill takes it on).
        int slot = 0;

        while (slot < numBlockSlots && slotBlocks[(size_t) slot].block != nullptr)
            ++slot;

        if (slot == numBlockSlots)
        {
            windowEnd = juce::jmin (windowEnd, juce::jmax (tableEnd, firstAt[w]));
            continue;
        }

        auto* block = store.acquire (tableData, index, formBytes, formChannels, [&] (juce::uint8* dest)
        {
            // The block's frames as the file holds them (silence outside it), through floats where the
            // map does not hold them in that form.
            const auto first = index * ZKStreamBlocks::blockFrames;
            const auto frameBytes = (size_t) formBytes * (size_t) formChannels;
            const auto inFile = juce::jlimit ((juce::int64) 0, (juce::int64) ZKStreamBlocks::blockSpan, tableData->lengthInSamples - first);
            std::memset (dest + (size_t) inFile * frameBytes, 0, (size_t) (ZKStreamBlocks::blockSpan - inFile) * frameBytes);

            if (inFile <= 0 || tableData->readPackedFrames (dest, (int) inFile, first, formBytes, formChannels))
                return true;

            for (juce::int64 done = 0; done < inFile;)
            {
                const int piece = (int) juce::jmin ((juce::int64) packPieceFrames, inFile - done);
                scratch.clear();
                tableData->read (scratch, 0, piece, first + done);
                ZKSampleData::packIntegerFrames (scratch.getReadPointer (0), scratch.getReadPointer (1), formBytes, formChannels,
                                                 dest + (size_t) done * frameBytes, piece);
                done += piece;
            }

            return true;
        });

        if (block == nullptr)
        {
            // No block left for it: the window ends where it would have begun.
            starved = true;
            windowEnd = juce::jmin (windowEnd, juce::jmax (tableEnd, firstAt[w]));
            continue;
        }

        slotBlocks[(size_t) slot].block = block;
        blockSlots[(size_t) slot].frames.store (block->frames.get(), std::memory_order_release);
        blockSlots[(size_t) slot].index.store (index, std::memory_order_seq_cst);
    }

    int held = 0;

    for (int i = 0; i < numBlockSlots; ++i)
        held += slotBlocks[(size_t) i].block != nullptr ? 1 : 0;

    const juce::ScopedLock sl (lock);
    reading = false;
    readingZone = nullptr;
    heldBlockCount.store (held);

    // A request that got no further than the window was (no blocks left) waits for blocks.
    if (starved && windowEnd <= tableEnd)
        return BlockServe::starved;

    tableEnd = windowEnd;
    blockWindow.store (windowWord (serial, (segmentsTotal - 1) & 0xff, juce::jmin (segmentsTotal, maxMapSegments), tableEnd),
                       std::memory_order_release);

    // A start, stop or new size came meanwhile: the latest request is served instead.
    if (requestNumber != number)
        return BlockServe::dropped;

    if (! shouldExit())
        refillPending.store (false, std::memory_order_release);

    return BlockServe::served;
}
