#include "engine/ZKRefillDispatcher.h"

#include "engine/ZKSampleLoader.h"

#include <algorithm>
#include <cmath>

namespace
{
// The shortest sleep between two looks at the requests, and the least time the thread keeps in hand
// before a buffer is due (beside twice what its last batch took).
constexpr double shortestSleepSeconds = 0.002;
constexpr double leastLeadSeconds = 0.01;
} // namespace

ZKRefillDispatcher::ZKRefillDispatcher()
    : juce::Thread ("WavePlayers"), ticksPerSecond ((double) juce::Time::getHighResolutionTicksPerSecond())
{
    waiting.ensureStorageAllocated (64);
    leadTicks = (juce::int64) (leastLeadSeconds * ticksPerSecond);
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

void ZKRefillDispatcher::request (ZKSampleLoader& loader, double dueInSeconds) noexcept
{
    // A stream that let its buffers go needs nothing soon, unless a stream waits for buffers.
    const bool release = dueInSeconds < 0.0;
    const auto slack = release ? never : (juce::int64) (juce::jlimit (0.0, 3600.0, dueInSeconds) * ticksPerSecond);
    const auto due = release ? never : now() + slack;

    if (loader.refillRequested.exchange (true, std::memory_order_acq_rel))
    {
        // Listed already: the earlier of the two dues counts.
        if (due < loader.requestDue.load())
        {
            loader.requestDue.store (due);
            loader.requestSlack.store (slack);
        }
    }
    else
    {
        loader.requestDue.store (due);
        loader.requestSlack.store (slack);
        auto* head = incoming.load (std::memory_order_relaxed);

        do
            loader.nextRequest = head;
        while (! incoming.compare_exchange_weak (head, &loader, std::memory_order_seq_cst, std::memory_order_relaxed));
    }

    // Listed before the look at the planned wake: either the thread, before it sleeps, finds the
    // request, or this finds the wake it planned.
    const bool offlineNow = offline != nullptr && offline->load (std::memory_order_relaxed);

    if (offlineNow || (release ? starving.load() > 0 : due - leadTicks.load() < plannedWake.load()))
        wakeUpWanted.store (true);
}

void ZKRefillDispatcher::hurry() noexcept
{
    wakeUpWanted.store (true);
}

void ZKRefillDispatcher::endOfBlock() noexcept
{
    if (wakeUpWanted.load (std::memory_order_relaxed))
        giveWakeUp();
}

void ZKRefillDispatcher::wakeIfRequested() noexcept
{
    wakeUpWanted.store (true);
    giveWakeUp();
}

void ZKRefillDispatcher::giveWakeUp() noexcept
{
    // A thread that is awake looks at the flag itself before it sleeps again.
    if (sleeping.load() && wakeUpWanted.exchange (false))
    {
        wakeUpsGiven.fetch_add (1, std::memory_order_relaxed);
        sleepsAtWakeUp.store (sleeps.load());
        wake.signal();
    }
}

void ZKRefillDispatcher::takeRequests()
{
    for (auto* loader = incoming.exchange (nullptr, std::memory_order_seq_cst); loader != nullptr;)
    {
        auto* next = loader->nextRequest;
        loader->nextRequest = nullptr;

        if (! waiting.contains (loader))
            waiting.add (loader);

        loader = next;
    }
}

void ZKRefillDispatcher::forget (ZKSampleLoader& loader)
{
    const std::lock_guard<std::mutex> sl (lock);
    takeRequests();
    waiting.removeAllInstancesOf (&loader);
    starved.removeAllInstancesOf (&loader);
    starving.store (starved.size());
    loader.refillRequested.store (false, std::memory_order_release);
    bufferPool.giveBack (loader.pair.exchange (nullptr));
}

void ZKRefillDispatcher::serveWaiting (juce::int64 started)
{
    auto shortestSlack = never;

    const auto serve = [this, &shortestSlack] (juce::Array<ZKSampleLoader*>& list, bool fromRequests)
    {
        for (int i = 0; i < list.size();)
        {
            auto* loader = list.getUnchecked (i);

            // Cleared before the refill: a request made from here on lists the loader again, and one
            // made before is served by what follows.
            if (fromRequests)
                loader->refillRequested.store (false, std::memory_order_release);

            const auto slack = loader->requestSlack.load();

            if (loader->serveRefill())
            {
                list.remove (i);
                refills.fetch_add (1, std::memory_order_relaxed);
                loader->waitingForBuffers.store (false, std::memory_order_relaxed);

                if (slack > 0 && slack < never)
                    shortestSlack = juce::jmin (shortestSlack, slack);
            }
            else if (fromRequests)
            {
                // No buffers for it: it waits until a stream gives some back.
                list.remove (i);
                loader->waitingForBuffers.store (true, std::memory_order_relaxed);

                if (! starved.contains (loader))
                    starved.add (loader);
            }
            else
            {
                ++i;
            }
        }
    };

    // The requests first (among them the streams that gave buffers back), then the streams that
    // waited for buffers.
    serve (waiting, true);
    serve (starved, false);
    starving.store (starved.size());

    // The next look comes early enough for the fastest stream seen, and for the time a batch takes.
    const auto took = now() - started;
    const auto least = (juce::int64) (leastLeadSeconds * ticksPerSecond);
    const auto lead = juce::jmax (least, 2 * took, shortestSlack == never ? least : shortestSlack / 2);
    leadTicks.store (lead);

    if (shortestSlack != never)
        nextSleep = juce::jmax ((juce::int64) (shortestSleepSeconds * ticksPerSecond), shortestSlack - lead);
}

void ZKRefillDispatcher::run()
{
    auto planned = never;

    while (! threadShouldExit())
    {
        {
            // Requests listed while the last batch was read asked for no wake-up (the thread was
            // awake): the planned wake comes early enough for them too.
            const std::lock_guard<std::mutex> sl (lock);
            plannedWake.store (planned);
            takeRequests();

            // A stream that let its buffers go while others wait for buffers is served at once: it
            // may have looked for waiting streams before the last batch counted them, and then asked
            // for no wake-up.
            const auto lead = leadTicks.load();
            for (auto* loader : waiting)
            {
                const auto due = loader->requestDue.load();
                planned = juce::jmin (planned, due >= never && ! starved.isEmpty() ? (juce::int64) 0 : due - lead);
            }

            plannedWake.store (planned);
        }

        sleeps.fetch_add (1);
        sleeping.store (true);

        if (! wakeUpWanted.exchange (false))
        {
            const auto t = now();

            if (planned >= never / 2)
                wake.wait (-1);
            else if (planned > t)
                wake.wait ((int) juce::jlimit (1.0, 3600000.0, std::ceil ((double) (planned - t) * 1000.0 / ticksPerSecond)));
        }

        sleeping.store (false);
        plannedWake.store (0);
        wakeUpWanted.store (false);

        if (threadShouldExit())
            break;

        if (auto* hold = wakeHold.load())
            hold->holdWake();

        const auto started = now();
        const std::lock_guard<std::mutex> sl (lock);
        takeRequests();

        if (waiting.isEmpty() && starved.isEmpty())
        {
            // Nothing came: sleep until a request wants a wake-up.
            planned = never;
            continue;
        }

        batches.fetch_add (1, std::memory_order_relaxed);
        nextSleep = never;
        serveWaiting (started);

        // Look again in time for the next buffer of the fastest stream (streams still without buffers
        // wake the thread when buffers come back).
        planned = nextSleep == never ? never : now() + nextSleep;
    }
}
