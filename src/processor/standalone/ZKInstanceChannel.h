#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// The hand-over between two copies of the standalone program: the first copy listens on a local
// channel that only the same user can reach (a local socket on Linux; on Windows a named pipe, with
// a named mutex that marks the first copy); a second copy connects, sends its command line and ends.
// There is one channel per user and per temporary folder. One implementation per platform
// (ZKInstanceChannel_posix.cpp, ...).
class ZKInstanceChannel : private juce::Thread
{
public:
    // The receiver runs on the listening thread; it is handed the command line of the other copy.
    explicit ZKInstanceChannel (std::function<void (const juce::String&)> receiver);
    ~ZKInstanceChannel() override;

    // Starts listening; false when another copy already listens (or the socket cannot be made).
    bool startListening();

    // Sends the command line to a copy that listens; false when none does.
    static bool sendToRunningInstance (const juce::String& commandLine);

private:
    void run() override;

    std::function<void (const juce::String&)> receiver;
    // The platform's handles: the listening socket (Linux); the mutex and the pipe (Windows).
    std::intptr_t listener = -1;
    std::intptr_t pipe = -1;
};
