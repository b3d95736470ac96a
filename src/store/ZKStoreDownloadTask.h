#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

// A library download into a file, on a thread of its own. Unlike the framework's plain downloader it
// connects on its own thread (never on the caller's), applies the store's time-outs, treats an HTTP
// error status as a failed download, and counts a transfer that broke off as failed. The listener
// hears progress() while data arrives and finished() exactly once, unless the task is destroyed first.
class ZKStoreDownloadTask : public juce::URL::DownloadTask,
                            private juce::Thread
{
public:
    ZKStoreDownloadTask (juce::URL address, juce::File target, juce::URL::DownloadTaskListener* listener,
                         int connectTimeoutMs);
    // Stops the transfer and waits for the thread; no listener call follows.
    ~ZKStoreDownloadTask() override;

    void start();

private:
    void run() override;

    juce::URL url;
    juce::URL::DownloadTaskListener* listener;
    int timeoutMs;
    juce::CriticalSection streamLock;
    juce::WebInputStream* stream = nullptr;
};
