#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

/**
    An exclusive lock shared by every process and every object that names the same lock file, held
    from acquire() until release() or destruction. Two objects in one process exclude each other as
    two processes do (two plug-in instances in one host share a process). The system drops the lock of
    a process that dies, so a lock is never left behind; the lock file itself stays, empty.

    One implementation per platform (ZKFileLock_posix.cpp, ...).
*/
class ZKFileLock
{
public:
    explicit ZKFileLock (const juce::File& lockFile);
    ~ZKFileLock();

    /** Waits up to timeoutMs for the lock, or until giveUp returns true; false and the reason when it
        was not had. */
    bool acquire (int timeoutMs, juce::String& failure, const std::function<bool()>& giveUp = nullptr);

    void release();

    bool isHeld() const noexcept { return handle != noHandle; }

private:
    // The platform's handle of the open lock file.
    static constexpr std::intptr_t noHandle = -1;
    juce::File file;
    std::intptr_t handle = noHandle;

    JUCE_DECLARE_NON_COPYABLE (ZKFileLock)
};
