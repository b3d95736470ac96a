#include "platform/ZKRealtimePriority.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>

#if JUCE_LINUX || JUCE_BSD
 #include <pthread.h>
 #include <sched.h>
 #include <sys/resource.h>

ZKRealtimePriority::Result ZKRealtimePriority::raiseCallingThread() noexcept
{
    Result result;
    int policy = 0;
    sched_param current {};

    if (pthread_getschedparam (pthread_self(), &policy, &current) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR))
    {
        result.raised = true;
        result.priority = current.sched_priority;
        return result;
    }

    const int highest = sched_get_priority_max (SCHED_FIFO);
    int priority = juce::jmin (wantedPriority, highest > 0 ? highest : wantedPriority);
    sched_param wanted {};
    wanted.sched_priority = priority;
    int error = pthread_setschedparam (pthread_self(), SCHED_FIFO, &wanted);

    // Without the privilege, the user's limit (the audio group's, for example) may still allow a
    // lower priority.
    rlimit limit {};
    if (error == EPERM && getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 && (int) limit.rlim_cur < priority)
    {
        priority = (int) limit.rlim_cur;
        wanted.sched_priority = priority;
        error = pthread_setschedparam (pthread_self(), SCHED_FIFO, &wanted);
    }

    result.raised = error == 0;
    result.priority = error == 0 ? priority : 0;
    result.error = error;
    return result;
}

void ZKRealtimePriority::restoreCallingThread() noexcept
{
    sched_param normal {};
    pthread_setschedparam (pthread_self(), SCHED_OTHER, &normal);
}

const char* ZKRealtimePriority::describe (int error) noexcept
{
    if (error == EPERM)
        return "the system does not permit it for this user";

    return std::strerror (error);
}

#else

// Elsewhere the audio drivers give their callbacks the priority they need.
ZKRealtimePriority::Result ZKRealtimePriority::raiseCallingThread() noexcept
{
    Result result;
    result.error = ENOSYS;
    return result;
}

void ZKRealtimePriority::restoreCallingThread() noexcept {}

const char* ZKRealtimePriority::describe (int error) noexcept
{
    return std::strerror (error);
}

#endif
