#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

// One blocking HTTP exchange of the store client, bounded in every direction: a connection and stall
// time-out, a limit on the whole exchange, a limit on the body size, and cancel() from another thread.
// Addresses that are neither HTTPS nor loopback HTTP are refused without a connection.
class ZKStoreHttpRequest
{
public:
    struct Result
    {
        bool connected = false;      // the server was reached and the whole body read
        int statusCode = 0;
        juce::String body;
        juce::MemoryBlock data;      // the body's bytes (when asked for as data)
        juce::StringPairArray headers;
        juce::String failure;        // why connected is false (for the log)
    };

    struct Options
    {
        bool post = false;
        juce::String extraHeaders;
        int connectTimeoutMs = 15000;
        int totalLimitMs = 120000;
        int maxRedirects = 5;
        juce::int64 maxBytes = 16 * 1024 * 1024;
    };

    Result perform (const juce::URL& url, const Options& options);

    // Ends a perform() in progress on another thread (it returns unconnected) and any later one.
    void cancel();

private:
    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
    std::atomic<bool> cancelled { false };
};
