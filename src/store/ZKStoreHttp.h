#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>

// One blocking HTTP exchange of the store client, bounded in every direction: a connection and stall
// time-out, a limit on the whole exchange kept on the clock (a slow body is cut off when it runs out,
// not after its next read), a limit on the body size, and cancel() from another thread.
//
// Redirects are followed here, one hop at a time, and every hop must pass the same address rule as
// the first request: HTTPS, or plain HTTP to a loopback host, never with user info. Addresses that
// fail it are refused without a connection. The bearer token is not carried to another server.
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
        int totalLimitMs = 120000;   // 0 or less: no limit on the whole exchange
        int maxRedirects = 5;
        juce::int64 maxBytes = 16 * 1024 * 1024;   // less than 0: no limit
    };

    // Takes the body of the final answer while it arrives, in place of the result's data.
    struct BodyReceiver
    {
        virtual ~BodyReceiver() = default;
        // Called once the final answer's status and headers are in, before any byte of its body;
        // returning false ends the exchange there (the result then counts as connected).
        virtual bool begin (int statusCode, juce::int64 totalLength) = 0;
        // Returning false stops the transfer; the result names the failure given.
        virtual bool receive (const void* data, size_t size, juce::String& failure) = 0;
    };

    Result perform (const juce::URL& url, const Options& options);
    Result perform (const juce::URL& url, const Options& options, BodyReceiver& receiver);

    // Ends a perform() in progress on another thread (it returns unconnected) and any later one.
    void cancel();

    // Consulted before every connection this class makes (each redirect hop included), after the
    // address rule: returning false refuses the connection. Tests record the connections with it and
    // keep them on this machine; null (the default) allows every permitted address.
    using ConnectionGate = std::function<bool (const juce::URL&)>;
    static void setConnectionGate (ConnectionGate gate);

private:
    bool connectFollowingRedirects (const juce::URL& url, const Options& options,
                                    std::unique_ptr<juce::WebInputStream>& stream, Result& result);
    bool attach (juce::WebInputStream* stream);
    void stopActiveStream();
    bool streamBrokeOff (juce::WebInputStream& stream);

    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> timedOut { false };
};
