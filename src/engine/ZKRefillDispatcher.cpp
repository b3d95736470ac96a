#include "engine/ZKRefillDispatcher.h"

#include "engine/ZKSampleLoader.h"

ZKRefillDispatcher::ZKRefillDispatcher (std::shared_ptr<juce::ThreadPool> poolToUse)
    : juce::Thread ("WavePlayer refills"), pool (std::move (poolToUse))
{
    waiting.ensureStorageAllocated (64);
    startThread();
}

ZKRefillDispatcher::~ZKRefillDispatcher()
{
    stop();
}

void ZKRefillDispatcher::stop()
{
    signalThreadShouldExit();
    wake.signal();
    stopThread (5000);
}

void ZKRefillDispatcher::request (ZKSampleLoader& loader) noexcept
{
    if (loader.refillRequested.exchange (true, std::memory_order_acq_rel))
        return; // already in the list

    auto* head = incoming.load (std::memory_order_relaxed);

    do
        loader.nextRequest = head;
    while (! incoming.compare_exchange_weak (head, &loader, std::memory_order_release, std::memory_order_relaxed));

    requested.store (true, std::memory_order_release);
}

void ZKRefillDispatcher::wakeIfRequested() noexcept
{
    if (requested.load (std::memory_order_acquire) && requested.exchange (false, std::memory_order_acq_rel))
        wake.signal();
}

void ZKRefillDispatcher::takeRequests()
{
    // The list comes newest first: reversed, the oldest request is queued first.
    const int first = waiting.size();

    for (auto* loader = incoming.exchange (nullptr, std::memory_order_acquire); loader != nullptr;)
    {
        auto* next = loader->nextRequest;
        loader->nextRequest = nullptr;
        waiting.insert (first, loader);
        loader = next;
    }
}

void ZKRefillDispatcher::forget (ZKSampleLoader& loader)
{
    const std::lock_guard<std::mutex> sl (lock);
    takeRequests();
    waiting.removeAllInstancesOf (&loader);
    loader.refillRequested.store (false, std::memory_order_release);
}

void ZKRefillDispatcher::run()
{
    while (! threadShouldExit())
    {
        bool retry = false;

        {
            const std::lock_guard<std::mutex> sl (lock);
            takeRequests();

            for (int i = 0; i < waiting.size();)
            {
                auto* loader = waiting.getUnchecked (i);

                // Cleared before the look at the pool: a request made from here on is listed again,
                // and one made before is served by what follows.
                loader->refillRequested.store (false, std::memory_order_release);

                if (! loader->refillPending.load (std::memory_order_acquire))
                {
                    waiting.remove (i);
                    continue;
                }

                if (pool != nullptr && pool->contains (loader))
                {
                    // Queued, or still leaving after its last run: look again shortly.
                    loader->refillRequested.store (true, std::memory_order_release);
                    retry = true;
                    ++i;
                    continue;
                }

                waiting.remove (i);

                if (pool != nullptr)
                    pool->addJob (loader, false);
            }
        }

        wake.wait (retry ? 1 : -1);
    }
}
