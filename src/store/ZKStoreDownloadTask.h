#pragma once

#include "store/ZKStoreHttp.h"

#include <juce_core/juce_core.h>

// A library download into a file, on a thread of its own. Unlike the framework's plain downloader it
// connects on its own thread (never on the caller's), applies the store's time-outs and address rule
// (redirects included), treats an HTTP error status as a failed download, and counts a transfer that
// broke off as failed. The listener hears progress() while data arrives and finished() exactly once,
// unless the task is destroyed first.
class ZKStoreDownloadTask : public juce::URL::DownloadTask,
                            private juce::Thread,
                            private ZKStoreHttpRequest::BodyReceiver
{
public:
    ZKStoreDownloadTask (juce::URL address, juce::File target, juce::URL::DownloadTaskListener* listener,
                         int connectTimeoutMs);
    // Stops the transfer and waits for the thread; no listener call follows.
    ~ZKStoreDownloadTask() override;

    void start();

private:
    void run() override;
    bool begin (int statusCode, juce::int64 totalLength) override;
    bool receive (const void* data, size_t size, juce::String& failure) override;

    juce::URL url;
    juce::URL::DownloadTaskListener* listener;
    int timeoutMs;
    ZKStoreHttpRequest request;
    std::unique_ptr<juce::FileOutputStream> out;
};
