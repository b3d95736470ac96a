#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
 #include <semaphore.h>
#endif

#include <atomic>

// A wake-up that any thread can give, the audio thread included: giving it takes no lock, allocates
// nothing and enters the kernel only when the waiting thread sleeps. One thread waits for it; wake-ups
// given while it was busy are not lost (each makes one wait return at once).
class ZKWakeSignal
{
public:
    ZKWakeSignal();
    ~ZKWakeSignal();

    void signal() noexcept;

    // Waits for a wake-up for at most timeoutMs milliseconds (negative: for ever). True when woken.
    bool wait (int timeoutMs) noexcept;

private:
   #if JUCE_LINUX || JUCE_BSD
    sem_t semaphore;
   #elif JUCE_WINDOWS
    // Wake-ups not yet taken; below zero, minus the one waiting thread that sleeps on the kernel's
    // semaphore (ZKWakeSignal_windows.cpp).
    std::atomic<int> count { 0 };
    void* semaphore = nullptr;
   #else
    // Elsewhere the portable event, which takes a short lock when given.
    juce::WaitableEvent event;
   #endif

    JUCE_DECLARE_NON_COPYABLE (ZKWakeSignal)
};
