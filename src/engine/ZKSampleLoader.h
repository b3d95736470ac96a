#pragma once

#include "engine/ZKSamplerSound.h"
#include "engine/ZKStreamBlocks.h"
#include "engine/ZKStreamBufferPool.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

class ZKRefillDispatcher;

// The disk-streaming double buffer of one wave player. A streamed note first plays the zone's
// preloaded head, then alternates between two buffers: while one is played on the audio thread, the
// other (the back buffer) is refilled from the zone's file, by the engine's refill thread (through the
// dispatcher, which also lends the two buffers from its pool while the stream plays) or, for a loader
// of its own, by this job on a thread pool. The audio thread never reads the file: it copies from
// memory and at most hands a request over.
//
// Stream positions count frames from the stream's start through the zone's data as its looped read
// delivers it, so they grow without bound while a loop repeats; the loader keeps the stream frame at
// which its front buffer begins and maps positions from there.
//
// A stream of a file of packed 16- or 24-bit frames (without a crossfaded loop) that the engine's
// dispatcher serves plays, past its preload, from blocks of the file instead (ZKStreamBlocks), which
// every stream of the file shares: the job holds the blocks that the stream's looped read covers from
// where it has played to the read size ahead, and publishes them with the map of stream frames to
// file frames; the audio thread reads the frames where they lie in a block, or converts them from
// there. A frame of the window not there yet is an underrun as for a buffer. A block the job lets go
// (the stream has played past it) goes back to the store, where another stream may refill it, only
// once no read of the render that may have found it is under way.
//
// The audio thread never waits for the job. The job holds `lock` only to take a request and to hand
// its result back, never while it reads; the read itself happens under `readLock`, which only threads
// that may wait take (to replace the buffers, or to make sure no read still uses a zone). The audio
// thread only ever tries `lock`: a start, stop or refill request that finds it taken is handed over at
// the next read of the stream instead, and until then the stream plays what it has (or silence).
class ZKSampleLoader : public juce::ThreadPoolJob
{
public:
    // With a dispatcher, refill requests go through it and the buffers come from its pool (the
    // engine's loaders); without one, the loader has buffers of its own and queues the job on the
    // pool itself (or, without a pool, waits for runJob).
    explicit ZKSampleLoader (std::shared_ptr<juce::ThreadPool> pool, ZKRefillDispatcher* dispatcher = nullptr);
    ~ZKSampleLoader() override;

    // Frames of each of the two buffers (0 outside streaming). A new size gives two cleared buffers
    // (a loader of the engine gets them from the pool at its next stream's first refill) and leaves
    // the loader idle; the same size changes nothing. Waits for a read in progress: never on the
    // audio thread, and only while the loader's player does not render.
    void setBufferSize (int frames);

    // The frames of the stream played per second (the playback rate times the output rate), which
    // tells the refill thread when the next buffer is due. Audio thread, before each read.
    void setPlaybackRate (double framesPerSecond) noexcept { playbackRate = juce::jmax (1.0, framesPerSecond); }

    // Starts streaming a zone from its start frame: its preload is played first and the first refill
    // is queued. Called on the audio thread when a streamed note starts. The stream plays at once; when
    // the job is just taking or returning a request, it learns of the new stream at the next read.
    void startStream (ZKSamplerSound* zone);

    // Back to idle: no zone, next file position 0. Never waits: when the job is taking or returning a
    // request just then, it learns of the stop at the next start or at finishReads.
    void stopStream();

    // Any thread that may wait, with no lock of the engine held: waits until no read of this loader
    // is in progress, and lets go of every zone a stopped stream still held for the job (and of the
    // buffers it was lent). After it, the job touches no zone of a stream that was stopped.
    void finishReads();

    // Copies numSamples frames of the stream, from streamPosition on, into channels 0 and 1 of the
    // destination from destStart on. Frames that are not available yet (the refill has not finished)
    // come out as silence, in real time; offline they are waited for. The caller holds no frames that
    // getFrontPacked gave any more. Audio thread; takes no lock.
    void readInto (juce::AudioBuffer<float>& destination, int destStart, int numSamples, juce::int64 streamPosition);

    // The stream has been played up to streamPosition (the end of the stretch just fetched). When a
    // quarter of the buffer it plays is used up while the refill of the next one is still pending, the refill
    // thread is asked to hurry: the stream is played faster than the thread planned for (a host
    // rendering faster than real time). Once per buffer; audio thread, no lock, no kernel call.
    void noteStreamPlayedTo (juce::int64 streamPosition) noexcept;

    // Where the frames [streamPosition, streamPosition + numSamples) lie in the buffer being played,
    // when they all do and readInto would do nothing but copy them from there: a pointer to the first
    // of them in each of the two channels (the same for a one-channel buffer). False otherwise (the
    // range reaches the buffer's end, or starts outside it). Audio thread; takes no lock.
    bool getFrontFrames (juce::int64 streamPosition, int numSamples, const float*& left, const float*& right) const noexcept;

    // The same for a front of packed stereo frames of 16 or 24 bits (the pair of a file of such frames,
    // or a block of a stream of blocks): a pointer to the first of the frames where they lie in one
    // stretch, and their bytes a sample. The frames stay there until noteFrontReadTo, or until the
    // next readInto, startStream or stopStream of the stream. Audio thread; takes no lock.
    bool getFrontPacked (juce::int64 streamPosition, int numSamples, const juce::uint8*& frames, int& bytesPerSample) const noexcept;

    // Once the frames that getFrontPacked gave are played up to streamPosition and nothing reads them
    // any more: as a read of them does, marks those before it (but for the few a player keeps) as
    // played, so that a refill waiting to write over them goes on, and lets the blocks they lie in go
    // to other streams. Audio thread; takes no lock.
    void noteFrontReadTo (juce::int64 streamPosition) noexcept;

    // Marks the back buffer as wanted and hands the request to the job, which is queued unless the
    // pool holds it already: through the dispatcher when there is one (without any lock on this
    // thread), else on the pool directly.
    void requestRefill();

    // Called on the audio thread before each streaming read: hands over a request that could not be
    // handed over before, and queues a refill again when an earlier request found the job still
    // leaving the pool (so the request would otherwise be lost and the stream would stay silent).
    void retryLostRefill();

    // The engine's offline flag: while it is set, a read that finds the refill it needs still pending
    // waits for it (bounded) instead of playing silence.
    void followRenderingOffline (std::shared_ptr<const std::atomic<bool>> flag) { offline = std::move (flag); }

    // Counts, for the engine, the stream buffers that were not refilled in time (once per buffer that
    // was late; for a stream of blocks, once each time it runs out of them). Lock-free; the counter
    // outlives the loader.
    void countLateBuffersIn (std::atomic<int>* counter) noexcept { lateBuffers = counter; }

    // What holds a refill in the middle of its read, for tests and benchmarks: called with the request
    // taken, before the file is read, as a slow disk holds the read there.
    struct ReadHold
    {
        virtual ~ReadHold() = default;
        virtual void holdRead() = 0;
    };

    // The engine's slot for such a hold (empty in the program).
    void holdReadsAt (std::shared_ptr<std::atomic<ReadHold*>> hold) { readHold = std::move (hold); }

    JobStatus runJob() override;

    // The refill itself, on the thread that serves the loader: fills the back buffer for the latest
    // request, or, for a loader whose stream has stopped, gives its buffers back to the pool. False
    // when the request still waits because the pool had no buffers for it.
    bool serveRefill();

    // One of the two buffers (0 or 1) of the stream; null while the loader has none.
    juce::AudioBuffer<float>* getBuffer (int which) const noexcept
    {
        auto* p = pair.load (std::memory_order_acquire);
        return p != nullptr ? &p->buffers[which & 1] : nullptr;
    }

    bool isStreaming() const noexcept { return sound.load (std::memory_order_relaxed) != nullptr; }
    int getBufferSize() const noexcept { return bufferSize; }

    // True while the back buffer is not filled for the stream that plays (or a request for it still
    // waits to be handed over).
    bool isRefillPending() const noexcept
    {
        return startNotHandedOver || refillNotHandedOver || refillPending.load (std::memory_order_acquire);
    }

    // True while the pending refill has written what it can of a packed pair's next buffer and waits
    // for the front to be played further (the stream asks for the rest when it gets there).
    bool isRefillWaitingForPlay() const noexcept { return fillWaitsFor.load() >= 0; }

    // The frames before a read's end that a player may still ask for again (it keeps the last few
    // frames of its last read and asks for frames from there on).
    static constexpr int keptFrames = 16;

    // The blocks a stream of the given read size may hold at once: those its read covers, wherever it
    // starts in a block, and those round a loop's end and round loops moved while it plays.
    static int blockSlotsFor (int readFrames) noexcept
    {
        return readFrames <= 0 ? 0 : (readFrames + ZKStreamBlocks::blockFrames - 1) / ZKStreamBlocks::blockFrames + 3 + 2 * maxMapSegments;
    }

    // Whether the stream plays past its preload from the blocks of its file (see ZKStreamBlocks), and
    // the blocks the job holds for it (tests).
    bool isPlayingFromBlocks() const noexcept { return blockStream || blocksPublished(); }
    int getNumHeldBlocks() const noexcept { return heldBlockCount.load(); }
    int getBlockBytesPerSample() const noexcept { return blockBytes.load(); }

    //==============================================================================
    // The stream as the audio thread plays it: changed by the player's own thread (and by
    // setBufferSize while the player does not render); the job reads none of it.
    std::atomic<ZKSamplerSound*> sound { nullptr }; // also cleared by setBufferSize while a stop comes
    int bufferSize = 0;
    int preloadSize = 0;
    juce::AudioBuffer<float>* front = nullptr;
    // The front's two channels (the same one for a mono buffer) and its frames, kept beside the stream
    // so that a read in place does not go through the buffer object and its channel list (both cold in
    // the cache by the next block of a player among hundreds). Set with front; its buffers are never
    // resized while they are the front.
    const float* frontLeft = nullptr;
    const float* frontRight = nullptr;
    int frontFrames = 0;
    // A front of packed integer frames (a pair lent for a file of integer frames): its frames, their
    // bytes a sample and channels; front and frontLeft are null then, and reads convert the frames.
    const juce::uint8* frontPacked = nullptr; // the pair's ring
    int frontBytesPerSample = 0;
    int frontChannels = 0;
    int frontRingFrames = 0;
    int frontOffset = 0;         // the ring frame a packed front's first frame lies at
    int backOffset = 0;          // the ring frame the buffer after the front starts at
    bool frontAbandoned = false; // the stream resumes after a stall: nothing reads the front any more
    juce::int64 frontStartTicks = 0; // when a packed front began to be played

    // Frames of a packed front that no read needs any more (the refill of the buffer after it may
    // write over them), and the frames of it that a refill waiting for them needs played (-1 none):
    // the audio thread then asks for the refill again once the front is played that far.
    std::atomic<int> frontConsumed { 0 };
    std::atomic<int> fillWaitsFor { -1 };
    int frontIndex = -1; // the buffer played: -1 the preload, else 0 or 1 of the pair
    int backIndex = 0;   // the buffer refilled
    bool frontIsPreload = false;
    int streamStart = 0;
    juce::int64 frontStart = 0; // stream frames (counted from streamStart) before the front's first frame
    std::shared_ptr<juce::ThreadPool> pool;

    // The two buffers: lent by the dispatcher's pool (set by the refill thread before the first fill
    // that uses them, taken back only once the stream has stopped), or the loader's own.
    std::atomic<ZKStreamBufferPool::Pair*> pair { nullptr };
    std::unique_ptr<ZKStreamBufferPool::Pair> ownPair;

    // What the job works from, under `lock`: the zone it reads (held, so that it stays while a read
    // uses it), the file frame the next refill reads from and the buffer it fills.
    juce::CriticalSection lock;
    juce::CriticalSection readLock;
    ZKSamplerSound::Ptr jobZone;
    juce::int64 nextFilePosition = 0;
    int fillIndex = -1; // the buffer the latest request fills; -1 none
    int fillOffset = 0;      // in a packed pair: the ring frame that buffer starts at,
    bool fillGated = false;  // and whether it lies behind a front that is still played

    // Set (under `lock`) when a refill of the back buffer is handed over, cleared by the job once that
    // buffer is filled for the latest request: while it is set, the job owns the back buffer.
    std::atomic<bool> refillPending { false };

    // The dispatcher's bookkeeping: whether the loader is in its list of requests, and the next one there.
    ZKRefillDispatcher* dispatcher = nullptr;
    std::atomic<bool> refillRequested { false };
    ZKSampleLoader* nextRequest = nullptr;
    std::atomic<juce::int64> requestDue { 0 }, requestSlack { 0 }; // ticks: when the buffer is played, and how long after the request
    std::atomic<bool> waitingForBuffers { false }; // the pool had no buffers for the latest request

private:
    //==============================================================================
    // A stream of a file of packed 16- or 24-bit frames served by the dispatcher plays, past its
    // preload, from the blocks of its file that the job holds for it, through a table of them that the
    // job publishes: the block index each slot holds (-1 none) and its frames.
    struct BlockSlot
    {
        std::atomic<juce::int64> index { -1 };
        std::atomic<const juce::uint8*> frames { nullptr };
    };

    // The job's own record of a slot: the block it holds, and whether the block is let go already
    // (no longer published) but may still be read by the render that was under way then, whose count
    // of block reads (below) it keeps.
    struct HeldBlock
    {
        ZKStreamBlocks::Block* block = nullptr;
        bool retiring = false;
        juce::uint32 readsAtRetiring = 0;
    };

    // How stream frames from `start` on map to file frames: from fileStart on, round the loop
    // [loopStart, loopEnd] when looped, silence past `end` when not. A new one starts where the job
    // finds the loop moved.
    struct MapSegment
    {
        std::atomic<juce::int64> start { 0 }, fileStart { 0 };
        std::atomic<int> loopStart { 0 }, loopEnd { 0 }, end { 0 };
        std::atomic<bool> looped { false };
    };

    struct SegmentValues
    {
        juce::int64 start = 0, fileStart = 0;
        int loopStart = 0, loopEnd = 0, end = 0;
        bool looped = false;

        juce::int64 fileFrameOf (juce::int64 streamed) const noexcept;
        // Frames from stream frame `streamed` (at file frame `f`) that follow each other in the file.
        juce::int64 runFrom (juce::int64 f) const noexcept;
        bool silentAt (juce::int64 f) const noexcept { return ! looped && f > end; }
    };

    static constexpr int maxMapSegments = 4;

    // A refill reads frames it packs (or a block frames the file's map does not hold in its form) a
    // piece at a time into float channels of the serving thread's own, and packs them from there.
    static constexpr int packPieceFrames = 4096;
    static juce::AudioBuffer<float>& packScratch();

    // The published window: serial (16 bits) | newest segment (8 bits) | segments valid (3 bits) |
    // the stream frame the window ends at (37 bits).
    static juce::uint64 windowWord (juce::uint32 serial, int newest, int valid, juce::int64 end) noexcept
    {
        return ((juce::uint64) (serial & 0xffffu) << 48) | ((juce::uint64) (newest & 0xff) << 40) | ((juce::uint64) (valid & 7) << 37)
               | ((juce::uint64) end & ((1ull << 37) - 1));
    }

    bool blocksPublished() const noexcept
    {
        return (blockWindow.load (std::memory_order_acquire) >> 48) == (streamSerial & 0xffffu);
    }

    // Audio thread: the stream frame up to which the published window holds the stream (the preload's
    // end while nothing is published for it), and the segment that maps stream frame `streamed`.
    juce::int64 blockWindowEnd() const noexcept;
    bool segmentFor (juce::int64 streamed, SegmentValues& values, juce::int64& nextStart) const noexcept;
    const juce::uint8* blockFrames (juce::int64 index) const noexcept;

    // Audio thread: reads of a stream that plays from blocks.
    void readFromBlocks (juce::AudioBuffer<float>& destination, int destStart, int numSamples, juce::int64 streamed);
    bool blockFrontPacked (juce::int64 streamed, int numSamples, const juce::uint8*& frames, int& bytesPerSample) const noexcept;
    void noteBlocksPlayedTo (juce::int64 streamed) noexcept;
    bool waitForBlocks (juce::int64 end);

    // On the serving thread, under readLock: extends the window of a stream that plays from blocks;
    // false when the store had no blocks for it. And lets go of every block the stream holds.
    enum class BlockServe
    {
        served,
        dropped,
        starved
    };

    BlockServe serveBlocks (ZKSamplerSound& zone, juce::uint32 number, juce::uint32 serial, int preload, juce::int64 origin,
                      const std::shared_ptr<ZKSampleData>& data, int bytesPerSample, int channels);
    void releaseBlocks();

    // On the serving thread: the blocks let go that no render reads any more go back to the store
    // (all of them once the stream has stopped); returns how many still wait.
    int releaseRetiredBlocks (ZKStreamBlocks& store);

    // The audio thread's reads of blocks: every look-up of a block opens them, and they close once the
    // player holds none of the frames it found (the end of a read, noteFrontReadTo, a start or a stop).
    // While they are open, blockReads is odd: a block the job lets go meanwhile goes back to the store
    // only once it has changed, so that no block is written while a render may still read it.
    void openBlockReads() const noexcept;
    void closeBlockReads() noexcept;

    std::unique_ptr<BlockSlot[]> blockSlots;
    std::unique_ptr<HeldBlock[]> slotBlocks; // the job's: what each slot holds
    mutable std::atomic<juce::uint32> blockReads { 0 };
    mutable juce::uint32 blockReadsCount = 0; // the audio thread's copy of blockReads
    int numBlockSlots = 0;
    MapSegment segments[maxMapSegments];
    std::atomic<juce::uint64> blockWindow { 0 };
    std::atomic<juce::uint64> blockPlayed { 0 }; // serial << 48 | the stream frames no read needs again
    std::atomic<int> heldBlockCount { 0 };
    std::atomic<int> blockBytes { 0 }, blockChannelCount { 0 };

    // The audio thread's: the stream's serial (a new one at each start), whether it plays from blocks
    // now, the frames played, and the frames ahead when it last asked for more.
    juce::uint32 streamSerial = 0;
    bool blockStream = false;
    juce::int64 blocksPlayed = 0;
    juce::int64 aheadAtRequest = 0;

    // The job's, under `lock`: the serial of the stream handed over and its preload's length; under
    // readLock: the stream the table is for, its window's end, its segments and its file's data.
    juce::uint32 jobSerial = 0;
    int jobPreload = 0;
    bool tableValid = false;
    bool modeKnown = false, modeBlocks = false; // whether the stream of serial modeSerial plays from blocks
    juce::uint32 modeSerial = 0;
    SegmentValues jobSegments[maxMapSegments];
    std::vector<juce::int64> wantedBlocks, wantedFrom; // a refill's list of the blocks its window needs
    juce::uint32 tableSerial = 0;
    juce::int64 tableEnd = 0;
    int segmentsTotal = 0;
    SegmentValues newestSegment;
    std::shared_ptr<ZKSampleData> tableData;

    // The buffer just played becomes the back buffer; the other one (or the first, after the preload)
    // is played next.
    void switchBuffers() noexcept;

    // The buffer played from now on (null for none).
    void setFront (juce::AudioBuffer<float>* buffer) noexcept;

    // A zone's preload of packed frames played from now on.
    void setFrontPacked (const ZKPackedFrames& frames) noexcept;

    // Buffer 0 or 1 of the pair played from now on, in whichever form the pair holds it.
    void setFrontFromPair (int which) noexcept;

    bool hasFront() const noexcept { return front != nullptr || frontPacked != nullptr; }

    // Whether the front holds the frames [streamPosition, streamPosition + numSamples) short of its
    // end, and at which frame of it they start.
    bool frontHolds (juce::int64 streamPosition, int numSamples, juce::int64& rel) const noexcept;

    // A read of a packed front is at frame rel of its length: frames before `consumed` are not read
    // again. Asks for a refill that waits for them.
    void notePackedFrontPlayed (int consumed, juce::int64 rel, juce::int64 length) noexcept;

    // Copies frames [from, from + count) of a source buffer, as far as it holds them, silence beyond.
    static void copyFrames (juce::AudioBuffer<float>& destination, int destStart, const juce::AudioBuffer<float>& source,
                            juce::int64 from, int count);

    // The same from the front, converting packed frames to float as a read of the file does.
    void copyFromFront (juce::AudioBuffer<float>& destination, int destStart, juce::int64 from, int count) const noexcept;

    // On the serving thread, under `lock`: the pair form a refill of the zone fills (packed frames for
    // a file of 16- or 24-bit integer frames whose reads are the file's frames, i.e. no crossfade).
    static void pairFormFor (ZKSamplerSound& zone, int& bytesPerSample, int& channels);

    // What a refill of a packed pair did: filled the buffer, wrote what the front allows and waits for
    // it to be played further, or found its request replaced.
    enum class RingFill
    {
        filled,
        waiting,
        dropped
    };

    // On the serving thread, with the request taken: fills the buffer of a packed pair that starts at
    // ring frame `offset` from frame `done` on (count of its frames from the file, from file position
    // `next`, the rest silence), as far as the front lets it when gated.
    RingFill fillRing (ZKStreamBufferPool::Pair& ring, ZKSamplerSound& zone, juce::uint32 number, int offset, bool gated,
                       int done, int count, juce::int64 next, bool restOfZone);

    // Frames [at, at + n) of the buffer starting at ring frame `offset`, from the zone's looped read at
    // file position `from`; returns the position after them.
    juce::int64 writeRingFrames (ZKStreamBufferPool::Pair& ring, ZKSamplerSound& zone, int offset, int at, int n, juce::int64 from);

    // Whether the back buffer holds the frames to play next; offline it waits for the refill first.
    bool isBackBufferReady();

    // Under `lock`: the job's zone becomes `zone` (kept while a read still uses the old one).
    void setJobZone (ZKSamplerSound* zone);

    // Under `lock`: a new request for the back buffer; the job serves it next (also when it is busy
    // with an older one, whose result is then dropped).
    void postRequest() noexcept;

    // Queues the job (through the dispatcher or on the pool) for a request handed over.
    void queueJob();

    // Under `lock`, on the serving thread: a loader of the engine whose stream has stopped gives its
    // buffers back to the pool.
    void giveBackBuffersIfIdle();

    // Once per buffer that comes too late.
    void noteLateBuffer() noexcept;

    // The stream fell further behind than a whole buffer: the front is let go, and the back buffer is
    // refilled from the file frame that belongs to stream frame `streamed` (counted from streamStart),
    // which it then starts at. Audio thread.
    void resumeAt (juce::int64 streamed);

    // The zone frame that stream frame `streamed` (counted from streamStart) is read from, as the
    // zone's looped read delivers its frames.
    juce::int64 filePositionOf (juce::int64 streamed) const noexcept;

    // Hands the stream's start and a refill of its back buffer to the job as far as they wait for it,
    // when `lock` is free (audio thread).
    void handOver();

    // `lock` as the audio thread takes it: only when it is free, except offline.
    struct HandOverLock
    {
        explicit HandOverLock (ZKSampleLoader& loader);
        ~HandOverLock();
        ZKSampleLoader& loader;
        bool locked = false;
    };

    // What the audio thread could not hand over yet (the job held `lock`): the stream's start (the zone
    // and the file frame its first refill reads from) and a refill of the back buffer; and whether the
    // buffer the stream now waits for was counted as late.
    bool startNotHandedOver = false;
    bool refillNotHandedOver = false;
    bool resumeNotHandedOver = false; // the start waiting to be handed over resumes the stream after a stall
    juce::int64 startFilePosition = 0;
    bool lateCounted = false;
    bool hurriedForFront = false; // the low-water mark of the front buffer asked the refill thread to hurry
    juce::int64 streamFileOrigin = 0; // the file frame the stream reads at the end of its preload
    double playbackRate = 44100.0;
    double requestedFrames = 0.0; // frames the stream has left to play when the refill it asks for is due

    // Under `lock`: the number of the latest request, whether a read is in progress and the zone it
    // reads, and a zone let go while it was being read (kept until the read is over).
    juce::uint32 requestNumber = 0;
    // How far a refill of a packed pair got before it waited for the front to be played (for the
    // request numbered partialNumber): the frames written, the frames of them read from the file,
    // the file position after them and whether the zone ends in the buffer.
    bool partialValid = false;
    juce::uint32 partialNumber = 0;
    int partialDone = 0, partialCount = 0;
    juce::int64 partialPosition = 0;
    bool partialRest = false;

    // A new stream was handed over whose front is its preload: until its first refill, nothing plays
    // from the pair, so the job may swap it for one of the form the new zone wants.
    bool jobStreamStarted = false;
    bool reading = false;
    ZKSamplerSound* readingZone = nullptr;
    ZKSamplerSound::Ptr retiredZone;

    std::atomic<bool> stopNotHandedOver { false };
    std::atomic<bool> requeueNeeded { false };
    std::shared_ptr<const std::atomic<bool>> offline;
    std::shared_ptr<std::atomic<ReadHold*>> readHold;
    std::atomic<int>* lateBuffers = nullptr;
    juce::WaitableEvent refilled;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleLoader)
};
