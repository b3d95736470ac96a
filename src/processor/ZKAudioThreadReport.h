#pragma once

#include "platform/ZKRealtimePriority.h"
#include "platform/ZKWakeableTimer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// What the audio thread has to tell the user, carried to the log on the message thread: stream
// buffers that the disk did not refill in time (one line a second at most, with how many), and a
// real-time priority that the system refused to the standalone program's audio thread (once). The
// audio thread only sets atomics and rings the timer's doorbell.
class ZKAudioThreadReport : private ZKWakeableTimer
{
public:
    using RaiseFunction = ZKRealtimePriority::Result (*)();

    // takeLateBuffers: on the message thread, the late buffers counted since it was last asked.
    // raise: what gives the calling thread real-time priority (the platform's, unless a test says).
    explicit ZKAudioThreadReport (std::function<int()> takeLateBuffers,
                                  RaiseFunction raise = &ZKRealtimePriority::raiseCallingThread);
    ~ZKAudioThreadReport() override;

    // Audio thread: late buffers wait to be counted.
    void lateBuffersWaiting() noexcept { wakeUp(); }

    // Audio thread: the host renders faster than real time without saying so (logged once).
    void renderingFasterThanRealTime() noexcept
    {
        if (! fastRenderNoted.load (std::memory_order_relaxed) && ! fastRenderNoted.exchange (true))
        {
            fastRenderToLog.store (true);
            wakeUp();
        }
    }

    // The audio device (re)starts, with a thread that may be new (when the host prepares to play).
    void audioThreadStarting() noexcept { raiseWanted.store (true); }

    // Audio thread: the first block after a start asks for real-time priority for its thread; other
    // blocks do nothing.
    void raiseAudioThreadIfStarting() noexcept;

    // What the last attempt gave (false before the first), and whether it still waits for the log.
    bool isAudioThreadRealtime() const noexcept { return raisedPriority.load() > 0; }
    bool hasPendingReport() const noexcept { return raiseToLog.load(); }

    // The text of a report of late buffers.
    static juce::String describeLateBuffers (int count);

    // The line that says the host renders faster than real time.
    static const char* const fastRenderLine;

    static constexpr int reportIntervalMs = 1000;

private:
    void timerCallback() override;
    bool hasWork() const noexcept;

    const std::function<int()> takeLateBuffers;
    const RaiseFunction raise;
    std::atomic<bool> raiseWanted { true };
    std::atomic<int> raisedPriority { 0 };
    std::atomic<int> refusal { 0 };        // errno of a refused raise, until it is logged
    std::atomic<bool> raiseToLog { false }; // a raise (granted or refused) waits to be logged
    std::atomic<bool> fastRenderNoted { false }, fastRenderToLog { false };
    bool refusalLogged = false;

    JUCE_DECLARE_NON_COPYABLE (ZKAudioThreadReport)
};
