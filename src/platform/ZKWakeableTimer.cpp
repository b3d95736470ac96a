#include "platform/ZKWakeableTimer.h"

#include <mutex>

// The thread that starts the timers whose doorbells rang. It sleeps until a doorbell wakes it.
struct ZKDoorbell::Waker : private juce::Thread
{
    Waker() : juce::Thread ("Timer wake-ups")
    {
        startThread();
    }

    ~Waker() override
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (5000);
    }

    void signal() noexcept { wake.signal(); }

    void add (ZKWakeableTimer& timer)
    {
        const std::lock_guard<std::mutex> sl (lock);
        timers.add (&timer);
    }

    // Once this returns, the thread no longer touches the timer.
    void remove (ZKWakeableTimer& timer)
    {
        const std::lock_guard<std::mutex> sl (lock);
        timers.removeFirstMatchingValue (&timer);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            wake.wait (-1);

            const std::lock_guard<std::mutex> sl (lock);

            for (auto* timer : timers)
                if (timer->doorbell.startWanted.exchange (false, std::memory_order_acq_rel))
                    timer->startTimer (timer->intervalMs);
        }
    }

    ZKWakeSignal wake;
    std::mutex lock;
    juce::Array<ZKWakeableTimer*> timers;
};

ZKDoorbell::ZKDoorbell() = default;
ZKDoorbell::~ZKDoorbell() = default;

void ZKDoorbell::ring() noexcept
{
    // Whatever the ringer wrote before is seen by a timer that checks for work after going to sleep.
    std::atomic_thread_fence (std::memory_order_seq_cst);

    if (! awake.exchange (true))
    {
        startWanted.store (true, std::memory_order_release);
        waker->signal();
    }
}

ZKWakeableTimer::ZKWakeableTimer (int intervalToUse, int lingerToUse, ZKDoorbell* doorbellToUse)
    : doorbell (doorbellToUse != nullptr ? *doorbellToUse : ownDoorbell),
      intervalMs (juce::jmax (1, intervalToUse)),
      lingerMs (juce::jmax (0, lingerToUse))
{
    doorbell.waker->add (*this);

    // A doorbell that rang before this timer was there wakes it now.
    if (doorbell.awake.load())
    {
        doorbell.startWanted.store (false);
        startTimer (intervalMs);
    }
}

ZKWakeableTimer::~ZKWakeableTimer()
{
    stopForGood();
}

void ZKWakeableTimer::stopForGood()
{
    doorbell.waker->remove (*this);
    stopTimer();
}
