#include "foundation/ZKFileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ZKFileLock::ZKFileLock (const juce::File& lockFile) : file (lockFile) {}

ZKFileLock::~ZKFileLock()
{
    release();
}

bool ZKFileLock::acquire (int timeoutMs, juce::String& failure, const std::function<bool()>& giveUp)
{
    if (handle != noHandle)
        return true;

    // Each acquire opens the file anew: a lock taken on an open file of its own excludes every other
    // open file of the same name, in this process too.
    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
    {
        failure = "the lock file " + path + " cannot be opened (" + juce::String (std::strerror (errno)) + ")";
        return false;
    }

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            handle = (std::intptr_t) fd;
            return true;
        }

        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            failure = "the lock file " + path + " cannot be locked (" + juce::String (std::strerror (errno)) + ")";
            break;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= end || (giveUp != nullptr && giveUp()))
        {
            failure = "another process held the lock file " + path + " for longer than " + juce::String (timeoutMs) + " ms";
            break;
        }

        juce::Thread::sleep (2);
    }

    ::close (fd);
    return false;
}

void ZKFileLock::release()
{
    if (handle == noHandle)
        return;

    // Closing the file drops its lock.
    ::close ((int) handle);
    handle = noHandle;
}
