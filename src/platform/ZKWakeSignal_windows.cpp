#include "platform/ZKWakeSignal.h"

#include "foundation/ZKWindowsApi.h"

#include <climits>

// A count in user space in front of the kernel's semaphore: giving a wake-up adds one to the count
// and touches the semaphore only when the count shows the waiting thread asleep on it.

ZKWakeSignal::ZKWakeSignal()
{
    semaphore = ::CreateSemaphoreW (nullptr, 0, LONG_MAX, nullptr);
}

ZKWakeSignal::~ZKWakeSignal()
{
    if (semaphore != nullptr)
        ::CloseHandle (semaphore);
}

void ZKWakeSignal::signal() noexcept
{
    if (count.fetch_add (1, std::memory_order_release) < 0)
        ::ReleaseSemaphore (semaphore, 1, nullptr);
}

bool ZKWakeSignal::wait (int timeoutMs) noexcept
{
    // A wake-up already given is taken without the kernel.
    if (count.fetch_sub (1, std::memory_order_acquire) > 0)
        return true;

    if (::WaitForSingleObject (semaphore, timeoutMs < 0 ? INFINITE : (DWORD) timeoutMs) == WAIT_OBJECT_0)
        return true;

    // Timed out: take back the claim, unless a wake-up arrived meanwhile and released the semaphore
    // for this thread; that one is taken then (it is there, or about to be).
    for (int c = count.load (std::memory_order_relaxed); c < 0;)
        if (count.compare_exchange_weak (c, c + 1, std::memory_order_relaxed))
            return false;

    ::WaitForSingleObject (semaphore, INFINITE);
    return true;
}
