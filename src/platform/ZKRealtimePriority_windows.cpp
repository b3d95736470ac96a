#include "platform/ZKRealtimePriority.h"

#include <juce_core/juce_core.h>

#include "foundation/ZKWindowsApi.h"

// Here a thread's real-time level is the time-critical priority, which every program may give its
// own threads; the priority reported is the system's level for it (15).
ZKRealtimePriority::Result ZKRealtimePriority::raiseCallingThread() noexcept
{
    Result result;
    const auto thread = ::GetCurrentThread();
    const int current = ::GetThreadPriority (thread);

    // A driver's callback thread may have been given it already.
    if (current != THREAD_PRIORITY_ERROR_RETURN && current >= THREAD_PRIORITY_TIME_CRITICAL)
    {
        result.raised = true;
        result.priority = current;
        return result;
    }

    if (! ::SetThreadPriority (thread, THREAD_PRIORITY_TIME_CRITICAL))
    {
        result.error = (int) ::GetLastError();
        return result;
    }

    result.raised = true;
    result.priority = THREAD_PRIORITY_TIME_CRITICAL;
    return result;
}

void ZKRealtimePriority::restoreCallingThread() noexcept
{
    ::SetThreadPriority (::GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

const char* ZKRealtimePriority::describe (int error) noexcept
{
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD)
        return "the system does not permit it for this user";

    // The system's words, kept per thread until its next call.
    thread_local char text[256];
    const auto length = ::FormatMessageA (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD) error,
                                          MAKELANGID (LANG_NEUTRAL, SUBLANG_DEFAULT), text, (DWORD) sizeof (text), nullptr);
    if (length == 0)
        return "the system refused it";

    // Without the line end and the full stop the system ends its message with.
    auto end = (int) length;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '.'))
        --end;
    text[end] = 0;
    return text;
}
