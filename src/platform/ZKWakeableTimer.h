#pragma once

#include "platform/ZKWakeSignal.h"

#include <juce_events/juce_events.h>

#include <atomic>

// Timers that sleep while there is nothing to do, and that any thread can wake: the audio thread
// included, which must not lock, allocate or call into the message thread. Waking rings a doorbell:
// an atomic flag and, when the timer sleeps, one lock-free wake-up of a thread shared by all such
// timers, which starts the timer (the toolkit's timer lock is taken there, never by the ringer).

class ZKWakeableTimer;

// What a producer rings to wake the one timer attached to it. It may be owned by the producer (which
// then outlives the timer) or by the timer itself.
class ZKDoorbell
{
public:
    ZKDoorbell();
    ~ZKDoorbell();

    // Any thread: makes sure the attached timer runs soon. No lock, no allocation; a kernel call only
    // when the timer sleeps.
    void ring() noexcept;

private:
    friend class ZKWakeableTimer;
    struct Waker;

    std::atomic<bool> awake { false };
    std::atomic<bool> startWanted { false };
    juce::SharedResourcePointer<Waker> waker;

    JUCE_DECLARE_NON_COPYABLE (ZKDoorbell)
};

// A message-thread timer that runs every `intervalMs` while awake. Its owner does the work in
// timerCallback and ends it with sleepUnless (whether more work is waiting): the timer then sleeps
// until the doorbell rings, unless work arrived meanwhile or the timer has stayed awake for less than
// `lingerMs` since it last had work (so a burst of work does not wake it again and again).
class ZKWakeableTimer : public juce::Timer
{
public:
    // With its own doorbell, or with one that the producer owns and that outlives this timer.
    ZKWakeableTimer (int intervalMs, int lingerMs, ZKDoorbell* doorbell = nullptr);
    ~ZKWakeableTimer() override;

    // Any thread: the same as ringing the doorbell.
    void wakeUp() noexcept { doorbell.ring(); }

    ZKDoorbell& getDoorbell() noexcept { return doorbell; }

    // True while the timer runs (for tests).
    bool isAwake() const noexcept { return isTimerRunning(); }

protected:
    // The owner's destructor calls this first: from then on nothing starts the timer again.
    void stopForGood();

    // From timerCallback, after the work: hasWork tells whether work waits now; while it does, or for
    // lingerMs after the last work, the timer keeps running.
    template <typename HasWork>
    void sleepUnless (HasWork&& hasWork)
    {
        if (hasWork())
        {
            idle = false;
            return;
        }

        const auto now = juce::Time::getMillisecondCounter();

        if (! idle)
        {
            idle = true;
            idleSince = now;
        }

        if (now - idleSince < (juce::uint32) lingerMs)
            return;

        // Work given after this store rings again; work given before it is seen by the check below.
        doorbell.awake.store (false);
        std::atomic_thread_fence (std::memory_order_seq_cst);

        idle = false;

        if (hasWork())
        {
            doorbell.awake.store (true);
            return;
        }

        stopTimer();
    }

private:
    friend struct ZKDoorbell::Waker;

    ZKDoorbell ownDoorbell;
    ZKDoorbell& doorbell;
    const int intervalMs, lingerMs;
    bool idle = false;
    juce::uint32 idleSince = 0;

    JUCE_DECLARE_NON_COPYABLE (ZKWakeableTimer)
};
