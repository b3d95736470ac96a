#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The hand-over between two copies of the standalone program: the first copy listens on a local
// socket that only the same user can reach; a second copy connects, sends its command line and ends.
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
    int listenSocket = -1;
};
