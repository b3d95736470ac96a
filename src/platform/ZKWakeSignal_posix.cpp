#include "platform/ZKWakeSignal.h"

#include <cerrno>
#include <ctime>

#if JUCE_LINUX || JUCE_BSD

ZKWakeSignal::ZKWakeSignal()
{
    sem_init (&semaphore, 0, 0);
}

ZKWakeSignal::~ZKWakeSignal()
{
    sem_destroy (&semaphore);
}

void ZKWakeSignal::signal() noexcept
{
    sem_post (&semaphore);
}

bool ZKWakeSignal::wait (int timeoutMs) noexcept
{
    if (timeoutMs < 0)
    {
        while (sem_wait (&semaphore) != 0)
            if (errno != EINTR)
                return false;

        return true;
    }

    timespec until {};
    clock_gettime (CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }

    while (sem_timedwait (&semaphore, &until) != 0)
        if (errno != EINTR)
            return false;

    return true;
}

#else

ZKWakeSignal::ZKWakeSignal() = default;
ZKWakeSignal::~ZKWakeSignal() = default;

void ZKWakeSignal::signal() noexcept
{
    event.signal();
}

bool ZKWakeSignal::wait (int timeoutMs) noexcept
{
    return event.wait (timeoutMs);
}

#endif
