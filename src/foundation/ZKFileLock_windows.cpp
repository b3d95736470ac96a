#include "foundation/ZKFileLock.h"

#include "foundation/ZKWindowsUser.h"

namespace
{
// Opens the lock file, creating it when missing; a link or junction in its place is refused.
HANDLE openLockFile (const juce::String& path, DWORD& error)
{
    const auto handle = ::CreateFileW (path.toWideCharPointer(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        error = ::GetLastError();
        return handle;
    }

    BY_HANDLE_FILE_INFORMATION info {};

    if (! ::GetFileInformationByHandle (handle, &info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    {
        ::CloseHandle (handle);
        error = ERROR_CANT_ACCESS_FILE;
        return INVALID_HANDLE_VALUE;
    }

    return handle;
}
} // namespace

ZKFileLock::ZKFileLock (const juce::File& lockFile) : file (lockFile) {}

ZKFileLock::~ZKFileLock()
{
    release();
}

bool ZKFileLock::acquire (int timeoutMs, juce::String& failure, const std::function<bool()>& giveUp)
{
    if (handle != noHandle)
        return true;

    // Each acquire opens the file anew: the lock belongs to this open of the file, so it excludes
    // every other open of the same name, in this process too.
    const auto path = file.getFullPathName();
    DWORD openError = 0;
    const auto opened = openLockFile (path, openError);

    if (opened == INVALID_HANDLE_VALUE)
    {
        failure = "the lock file " + path + " cannot be opened (" + ZKWindowsUser::describe (openError) + ")";
        return false;
    }

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        OVERLAPPED from {};

        if (::LockFileEx (opened, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &from))
        {
            handle = (std::intptr_t) opened;
            return true;
        }

        const auto error = ::GetLastError();

        if (error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION && error != ERROR_IO_PENDING)
        {
            failure = "the lock file " + path + " cannot be locked (" + ZKWindowsUser::describe (error) + ")";
            break;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= end || (giveUp != nullptr && giveUp()))
        {
            failure = "another process held the lock file " + path + " for longer than " + juce::String (timeoutMs) + " ms";
            break;
        }

        juce::Thread::sleep (2);
    }

    ::CloseHandle (opened);
    return false;
}

void ZKFileLock::release()
{
    if (handle == noHandle)
        return;

    // Closing the file drops its lock.
    ::CloseHandle ((HANDLE) handle);
    handle = noHandle;
}
