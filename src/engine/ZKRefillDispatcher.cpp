#include "engine/ZKRefillDispatcher.h"

#include "engine/ZKSampleLoader.h"

#include <algorithm>
#include <cmath>

static_assert (std::atomic<double>::is_always_lock_free, "the audio thread stores the speed it sees");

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

    // The refill thread has gone, and with it every batch: the helpers sleep.
    stopHelpers();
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

void ZKRefillDispatcher::hurry (const ZKSampleLoader& loader, double playedSeconds) noexcept
{
    // The request this stream made (on this thread) said when it was made.
    const auto due = loader.requestDue.load (std::memory_order_relaxed);
    const auto elapsed = now() - (due - loader.requestSlack.load (std::memory_order_relaxed));

    if (due < never && elapsed > 0 && playedSeconds > 0.0)
    {
        const auto seen = juce::jmin (1000.0, playedSeconds * ticksPerSecond / (double) elapsed);

        if (seen > speedSeen.load (std::memory_order_relaxed))
            speedSeen.store (seen, std::memory_order_relaxed);
    }

    hurry();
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

// A thread that reads a share of the batches the refill thread recruits it for, and sleeps between them.
class ZKRefillDispatcher::Helper : public juce::Thread
{
public:
    explicit Helper (ZKRefillDispatcher& ownerToUse) : juce::Thread ("WavePlayers"), owner (ownerToUse) { running = startThread(); }
    ~Helper() override { stop(); }

    void stop()
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (5000);
    }

    bool running = false;
    ZKWakeSignal wake; // one per batch it is recruited for

private:
    void run() override
    {
        for (;;)
        {
            wake.wait (-1);

            if (threadShouldExit())
                return;

            owner.serveShare();

            // The last to finish lets the refill thread go on, unless that is the refill thread.
            if (owner.readingBatch.fetch_sub (1, std::memory_order_acq_rel) == 1)
                owner.helpersDone.signal();
        }
    }

    ZKRefillDispatcher& owner;
};

void ZKRefillDispatcher::stopHelpers()
{
    for (auto* helper : helpers)
        helper->stop();
}

int ZKRefillDispatcher::helpersFor (int from, juce::int64 at) const noexcept
{
    const int count = (int) byDue.size();
    const int most = juce::jmin (maxHelpers, count - from - 1);

    if (most <= 0)
        return 0;

    // Each buffer should be read with some time in hand before it is due, the batch read in the order
    // of the dues by the thread and its helpers side by side. And the whole batch should take no more
    // than a quarter of the shortest time a stream has between its request and its buffer: the
    // requests that come while it is read wait for its end. The dues were planned at the real-time
    // rate: played faster, they come as much sooner (a stream may show it while the batch is read).
    // Streams that let their buffers go are wanted by nobody soon (and come last).
    const double inHand = leastLeadSeconds * 0.5 * ticksPerSecond;
    const double faster = juce::jmax (speed, speedSeen.load (std::memory_order_relaxed));
    auto shortestSlack = (double) never;

    for (int i = from; i < count; ++i)
        if (byDue[(size_t) i].due < never && byDue[(size_t) i].slack > 0)
            shortestSlack = juce::jmin (shortestSlack, (double) byDue[(size_t) i].slack / faster);

    for (int helpersTried = 0; helpersTried <= most; ++helpersTried)
    {
        const double perRefill = ticksPerRefill / (double) (helpersTried + 1);
        bool inTime = perRefill * (double) (count - from) <= shortestSlack * 0.25;

        for (int i = from; i < count && inTime; ++i)
        {
            const auto& d = byDue[(size_t) i];
            const auto dueIn = (double) (d.due - d.slack - at) + (double) d.slack / faster;
            inTime = d.due >= never || perRefill * (double) (i - from + 1) + inHand <= dueIn;
        }

        if (inTime)
            return helpersTried;
    }

    return most;
}

void ZKRefillDispatcher::recruit (int wanted)
{
    for (; recruited < wanted; ++recruited)
    {
        if (recruited == helpers.size())
        {
            auto helper = std::make_unique<Helper> (*this);

            if (! helper->running)
                return;

            helpers.add (helper.release());
        }

        if (recruited == 0)
            helpedBatches.fetch_add (1, std::memory_order_relaxed);

        // Counted before it is woken, while the refill thread still counts itself: the count cannot
        // reach zero before every helper recruited is done.
        readingBatch.fetch_add (1, std::memory_order_acq_rel);
        helpers.getUnchecked (recruited)->wake.signal();
    }
}

void ZKRefillDispatcher::serveFromBatch (int index)
{
    auto* loader = batchList->getUnchecked (index);

    // Cleared before the refill: a request made from here on lists the loader again, and one made
    // before is served by what follows.
    if (batchFromRequests)
        loader->refillRequested.store (false, std::memory_order_release);

    servedSlack[(size_t) index] = loader->requestSlack.load();
    const bool ok = loader->serveRefill();
    served[(size_t) index] = ok ? 1 : 0;

    // A request the pool had no buffers for waits until a stream gives some back.
    if (ok)
    {
        refills.fetch_add (1, std::memory_order_relaxed);
        loader->waitingForBuffers.store (false, std::memory_order_relaxed);
    }
    else if (batchFromRequests)
        loader->waitingForBuffers.store (true, std::memory_order_relaxed);
}

void ZKRefillDispatcher::serveShare()
{
    for (int i; (i = takeFromBatch()) < batchList->size();)
        serveFromBatch (i);
}

void ZKRefillDispatcher::serveAll (juce::Array<ZKSampleLoader*>& list, bool fromRequests, juce::int64 started)
{
    const int count = list.size();

    // Grows (on this thread) to the most streams a batch has had.
    served.resize ((size_t) count);
    servedSlack.resize ((size_t) count);

    // The dues are taken once: a new request may make one earlier meanwhile.
    byDue.clear();
    for (auto* loader : list)
        byDue.push_back ({ loader->requestDue.load(), loader->requestSlack.load(), loader });

    std::stable_sort (byDue.begin(), byDue.end(), [] (const Due& a, const Due& b) { return a.due < b.due; });

    for (int i = 0; i < count; ++i)
        list.setUnchecked (i, byDue[(size_t) i].loader);

    batchList = &list;
    batchFromRequests = fromRequests;
    nextInBatch.store (0);
    readingBatch.store (1);
    recruited = 0;
    recruit (helpersFor (0, started));

    // The thread's own share; after each read it looks again whether helpers are needed (what a read
    // takes and how fast the streams are played are learnt as the batch goes on).
    for (int i; (i = takeFromBatch()) < count;)
    {
        const auto began = now();
        serveFromBatch (i);
        const auto took = (double) (now() - began);
        ticksPerRefill = ticksPerRefill <= 0.0 ? took : 0.875 * ticksPerRefill + 0.125 * took;

        if (recruited < maxHelpers)
            recruit (helpersFor (juce::jmin (count, nextInBatch.load (std::memory_order_relaxed)), now()));
    }

    // Exactly one wake-up comes when a helper is the last to finish.
    if (readingBatch.fetch_sub (1, std::memory_order_acq_rel) != 1)
        helpersDone.wait (-1);

    batchList = nullptr;
}

void ZKRefillDispatcher::serveWaiting (juce::int64 started)
{
    auto shortestSlack = never;

    const auto serve = [this, &shortestSlack, started] (juce::Array<ZKSampleLoader*>& list, bool fromRequests)
    {
        const int count = list.size();

        if (count == 0)
            return;

        serveAll (list, fromRequests, started);
        int kept = 0;

        for (int i = 0; i < count; ++i)
        {
            auto* loader = list.getUnchecked (i);

            if (served[(size_t) i] != 0)
            {
                const auto slack = servedSlack[(size_t) i];

                if (slack > 0 && slack < never)
                    shortestSlack = juce::jmin (shortestSlack, slack);
            }
            else if (fromRequests)
            {
                if (! starved.contains (loader))
                    starved.add (loader);
            }
            else
            {
                list.setUnchecked (kept++, loader);
            }
        }

        list.removeRange (kept, count - kept);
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

        // The speed last seen counts until a stream shows another one, fading towards real time.
        if (const auto seen = speedSeen.exchange (0.0, std::memory_order_relaxed); seen > 0.0)
            speed = juce::jmax (1.0, seen);
        else
            speed = 1.0 + (speed - 1.0) * 0.75;

        serveWaiting (started);

        // Look again in time for the next buffer of the fastest stream (streams still without buffers
        // wake the thread when buffers come back).
        planned = nextSleep == never ? never : now() + nextSleep;
    }
}
