#pragma once

// Real-time scheduling for the thread that calls: what an audio callback asks for where the system
// lets a program have it. Nothing here allocates, so the audio thread itself may call it.
struct ZKRealtimePriority
{
    struct Result
    {
        bool raised = false; // the thread runs with real-time scheduling now (also when it already did)
        int priority = 0;    // its real-time priority
        int error = 0;       // why it could not, as the system's error number (0 when raised)
    };

    static constexpr int wantedPriority = 70;

    // Gives the calling thread real-time scheduling: on Linux first-in-first-out at the wanted
    // priority, or at the highest one that the user's limit allows; on Windows the time-critical
    // priority. A thread that already runs with real-time scheduling (as a JACK client's process
    // thread does) is left as it is. One implementation per platform (ZKRealtimePriority_posix.cpp, ...).
    static Result raiseCallingThread() noexcept;

    // Back to normal scheduling.
    static void restoreCallingThread() noexcept;

    // The reason of a failed raise, in words.
    static const char* describe (int error) noexcept;
};
