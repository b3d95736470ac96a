#pragma once

#include "engine/ZKStreamBlocks.h"
#include "engine/ZKStreamBufferPool.h"
#include "platform/ZKWakeSignal.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class ZKSampleLoader;

// The thread that refills the sample loaders' streams ("WavePlayers"). Each time it wakes it serves
// every stream that wants a buffer, one whole buffer read per stream, and then sleeps until the next
// buffer can be due: a request says when its buffer will be played (the frames the stream has left
// at its playback rate), and the thread wakes early enough for the most urgent stream it knows of.
// So a thread is woken neither per request nor per player; the audio thread gives a wake-up only when
// a request cannot wait for the wake already planned (a stream faster than those before, a stream
// that found its buffer missing, rendering offline), and then once at the end of its block.
//
// When more refills are due than the thread can read in time (streams played faster than real time,
// or very many of them), it recruits helpers for the batch: up to `maxHelpers` threads of the same
// name, made the first time they are needed, which take the batch's streams one at a time beside it
// and sleep again once the batch is read. A stream is in a batch once, so each stream's refills are
// still read one after another, and the batch ends only when all of them are read.
//
// The dispatcher also owns the pool the streams' buffers come from (ZKStreamBufferPool): a stream is
// given its pair when its first refill is read and the pair goes back once the stream has stopped.
class ZKRefillDispatcher : private juce::Thread
{
public:
    ZKRefillDispatcher();
    ~ZKRefillDispatcher() override;

    // Audio thread: the loader's back buffer is wanted, to be played in dueInSeconds (or the loader
    // let its stream go and may give its buffers back). No lock, no allocation, no kernel call.
    void request (ZKSampleLoader& loader, double dueInSeconds) noexcept;

    // Audio thread: a stream found the buffer it plays next missing, or is playing its front faster
    // than the thread planned for (it reached its low-water mark with the refill still pending); the
    // thread is woken at the end of the block, once for all streams that asked.
    void hurry() noexcept;

    // The same, for a stream that has played what takes playedSeconds at the real-time rate since it
    // asked for its refill: how much sooner it got there tells how much faster than real time the
    // streams are played, and so how much sooner than planned their buffers are due.
    void hurry (const ZKSampleLoader& loader, double playedSeconds) noexcept;

    // Audio thread, once at the end of each block: gives the wake-up that requests of the block asked
    // for, if any.
    void endOfBlock() noexcept;

    // Any thread: has the thread serve what waits now (tests, and renders that wait for the disk).
    void wakeIfRequested() noexcept;

    // Before a loader goes away (its player no longer renders): drops its request and takes back its
    // buffers. Waits for a batch in progress.
    void forget (ZKSampleLoader& loader);

    // Ends the thread; requests made after this are kept but never served.
    void stop();

    // While the flag is set every request is served at once (nothing plays in real time).
    void followRenderingOffline (std::shared_ptr<const std::atomic<bool>> flag) { offline = std::move (flag); }

    ZKStreamBufferPool& getBufferPool() noexcept { return bufferPool; }

    // The blocks of packed files that streams of such files share (see ZKStreamBlocks); a limit of 0
    // (the default) leaves every stream its pair of buffers.
    ZKStreamBlocks& getStreamBlocks() noexcept { return streamBlocks; }

    // Whether the thread sleeps now (until its planned wake or a wake-up).
    bool isSleeping() const noexcept { return sleeping.load(); }

    // Whether the thread sleeps with nothing asked of it that it has not looked at: every wake-up given
    // was followed by a look at the requests, and no wake-up waits to be given (tests that hold the
    // audio thread until the refill thread has answered).
    bool hasAnsweredWakeUps() const noexcept
    {
        return sleeping.load() && ! wakeUpWanted.load() && sleeps.load() > sleepsAtWakeUp.load();
    }

    // What holds the thread when it has woken, before it takes the requests (tests).
    struct WakeHold
    {
        virtual ~WakeHold() = default;
        virtual void holdWake() = 0;
    };

    void holdWakesAt (WakeHold* hold) noexcept { wakeHold.store (hold); }

    // Counted for tests and benchmarks: the thread's wake-ups that found requests (batches), the
    // refills it read, the wake-ups the audio thread gave, and the batches read with helpers.
    std::atomic<int> batches { 0 }, refills { 0 }, wakeUpsGiven { 0 }, helpedBatches { 0 };

    // The most helper threads a batch recruits.
    static constexpr int maxHelpers = 3;

private:
    class Helper;

    void run() override;
    void takeRequests();           // under lock
    void serveWaiting (juce::int64 now); // under lock
    void giveWakeUp() noexcept;

    // Under lock: serves every loader of the list, the most urgent first (the list is put in that
    // order), with helpers when one thread could not read each buffer before it is due. served[i]
    // tells whether list[i] was served.
    void serveAll (juce::Array<ZKSampleLoader*>& list, bool fromRequests, juce::int64 started);

    // The fewest helpers with which the rest of the batch, from byDue[from] on, is read in time from
    // `at` on; all of them when even that is late.
    int helpersFor (int from, juce::int64 at) const noexcept;

    // Has helpers, up to `wanted` in all, read beside the thread (making those not there yet).
    void recruit (int wanted);

    // Takes the next loader of the batch not taken yet; the batch's size when none is left.
    int takeFromBatch() noexcept { return nextInBatch.fetch_add (1, std::memory_order_relaxed); }
    void serveFromBatch (int index);
    void serveShare(); // a helper's share: until none is left
    void stopHelpers();

    static juce::int64 now() noexcept { return juce::Time::getHighResolutionTicks(); }

    static constexpr juce::int64 never = std::numeric_limits<juce::int64>::max() / 2;

    std::atomic<ZKSampleLoader*> incoming { nullptr };
    std::atomic<juce::int64> plannedWake { 0 };  // when the thread looks at the requests next; 0 while it is awake
    std::atomic<juce::int64> leadTicks { 0 };    // how long before a buffer is due the thread wants to serve it
    std::atomic<bool> wakeUpWanted { false }, sleeping { false };
    std::atomic<int> sleeps { 0 }, sleepsAtWakeUp { -1 }; // the thread's sleeps, and the one the last wake-up ended
    std::atomic<int> starving { 0 };             // streams that wait for buffers from the pool
    std::shared_ptr<const std::atomic<bool>> offline;
    std::atomic<WakeHold*> wakeHold { nullptr };
    ZKWakeSignal wake;
    std::mutex lock;
    juce::Array<ZKSampleLoader*> waiting; // taken from the incoming list, not served yet
    juce::Array<ZKSampleLoader*> starved; // served, but the pool had no buffers for them
    juce::int64 nextSleep = 0;            // from the end of a batch to the next look

    // The batch being read: its loaders, the next one to take, and what each serve gave (1 served,
    // 0 no buffers for it) with the slack of its request; the threads still reading it (the refill
    // thread counts itself until its own share is done), the one wake-up the last helper to finish
    // gives when that is not the refill thread, and the helpers recruited for it.
    const juce::Array<ZKSampleLoader*>* batchList = nullptr;
    bool batchFromRequests = false;
    std::atomic<int> nextInBatch { 0 };
    std::vector<char> served;
    std::vector<juce::int64> servedSlack;
    struct Due
    {
        juce::int64 due, slack; // when the buffer is due at the real-time rate, and how long after the request
        ZKSampleLoader* loader;
    };
    std::vector<Due> byDue; // the batch's loaders, sorted by their dues
    std::atomic<int> readingBatch { 0 };
    ZKWakeSignal helpersDone;
    int recruited = 0;
    double ticksPerRefill = 0.0; // what one refill took lately (the thread's own reads)
    std::atomic<double> speedSeen { 0.0 }; // the fastest played stream's speed since the last batch (0 none)
    double speed = 1.0;          // how much faster than real time the streams are played, as last seen
    juce::OwnedArray<Helper> helpers;
    ZKStreamBufferPool bufferPool;
    ZKStreamBlocks streamBlocks;
    const double ticksPerSecond;

    JUCE_DECLARE_NON_COPYABLE (ZKRefillDispatcher)
};
