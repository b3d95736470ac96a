#pragma once

#include <juce_core/juce_core.h>

class ZKMPESampler;

// Counts the locks that the thread that asks for it takes, so a test can tell whether the audio path
// takes a lock it should not. Where the C library lets a program put its own functions in place of the
// thread library's (glibc, when no sanitizer has put its own there), every mutex, read-write lock and
// spin lock that the test executable takes goes through counting ones; elsewhere nothing is counted.
namespace zktest
{
class LockCounter
{
public:
    // Counts from here on, for the calling thread only. One counter at a time.
    LockCounter();
    ~LockCounter();

    // Whether locks are counted in this build at all (tests that rely on it skip otherwise).
    static bool isSupported() noexcept;

    // A lock that may be taken without being counted (one the design names for the path under test),
    // or every lock that lies inside an object (a toolkit object whose only locks are named ones).
    void allow (const void* lock);
    void allow (const juce::CriticalSection& lock) { allow (static_cast<const void*> (&lock)); }
    void allowWithin (const void* object, size_t size);
    template <typename Object>
    void allowWithin (const Object& object) { allowWithin (static_cast<const void*> (&object), sizeof (Object)); }

    // Locks taken since the counter was made or last reset, but for the allowed ones; and all of them.
    int count() const noexcept;
    int countAll() const noexcept;
    void reset() noexcept;

    // The locks counted, for a failing test's message: the address of each lock and of its caller.
    juce::String describe() const;

    // Whether a lock of each kind the audio path may meet is counted: a toolkit critical section, a
    // standard mutex and the lock that the standard library takes inside itself for an atomic shared
    // pointer (each taken once on the calling thread).
    static int countsOfKnownLocks();

    LockCounter (const LockCounter&) = delete;
    LockCounter& operator= (const LockCounter&) = delete;
};

// Allows the locks that the engine's design names for the audio thread: the synthesiser's (the
// toolkit's note-state, voices and MPE instrument locks), soundsLock, ccVoicesLock, each voice's own
// lock, each bus's and each wave player's effect chain, each player's stream loader's lock and each
// listed zone's lock over its preload.
void allowNamedEngineLocks (LockCounter& counter, ZKMPESampler& engine);
} // namespace zktest
