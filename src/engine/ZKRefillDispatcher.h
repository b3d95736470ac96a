#pragma once

#include "platform/ZKWakeSignal.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

class ZKSampleLoader;

// Hands the sample loaders' refill requests from the audio thread to the engine's "WavePlayers" pool.
// Queuing a job on the pool locks the pool and wakes its threads; the audio thread does neither: it
// adds the loader to a lock-free list, and once per block the engine wakes this dispatcher's thread,
// which queues the jobs. A request that finds the loader's job still leaving the pool (so that job
// would not serve it) is tried again a millisecond later.
class ZKRefillDispatcher : private juce::Thread
{
public:
    explicit ZKRefillDispatcher (std::shared_ptr<juce::ThreadPool> pool);
    ~ZKRefillDispatcher() override;

    // Audio thread: the loader wants its job queued. No lock, no allocation, no kernel call.
    void request (ZKSampleLoader& loader) noexcept;

    // Audio thread, once per block: wakes the dispatcher when requests came in since the last time.
    void wakeIfRequested() noexcept;

    // Before a loader goes away (its player no longer renders): drops its request.
    void forget (ZKSampleLoader& loader);

    // Ends the dispatcher's thread; requests made after this are kept but never queued.
    void stop();

private:
    void run() override;
    void takeRequests(); // under lock

    std::shared_ptr<juce::ThreadPool> pool;
    std::atomic<ZKSampleLoader*> incoming { nullptr };
    std::atomic<bool> requested { false };
    ZKWakeSignal wake;
    std::mutex lock;
    juce::Array<ZKSampleLoader*> waiting; // taken from the incoming list, not queued yet

    JUCE_DECLARE_NON_COPYABLE (ZKRefillDispatcher)
};
