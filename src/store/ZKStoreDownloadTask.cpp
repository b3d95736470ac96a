#include "store/ZKStoreDownloadTask.h"

ZKStoreDownloadTask::ZKStoreDownloadTask (juce::URL address, juce::File target,
                                          juce::URL::DownloadTaskListener* listenerToUse, int connectTimeoutMs)
    : juce::Thread ("Store download"),
      url (std::move (address)),
      listener (listenerToUse),
      timeoutMs (connectTimeoutMs)
{
    targetLocation = std::move (target);
}

ZKStoreDownloadTask::~ZKStoreDownloadTask()
{
    signalThreadShouldExit();
    request.cancel();
    waitForThreadToExit (-1);
}

void ZKStoreDownloadTask::start()
{
    startThread();
}

bool ZKStoreDownloadTask::begin (int statusCode, juce::int64 totalLength)
{
    httpCode = statusCode;
    contentLength = totalLength;

    if (httpCode < 200 || httpCode >= 400 || threadShouldExit())
        return false;

    targetLocation.deleteFile();
    out = targetLocation.createOutputStream (0x8000);

    if (out == nullptr || ! out->openedOk())
        return false;

    if (listener != nullptr)
        listener->progress (this, downloaded, contentLength);

    return true;
}

bool ZKStoreDownloadTask::receive (const void* data, size_t size, juce::String& failure)
{
    if (! out->write (data, size))
    {
        failure = "the download could not be written";
        return false;
    }

    downloaded += (juce::int64) size;

    if (listener != nullptr)
        listener->progress (this, downloaded, contentLength);

    return ! threadShouldExit();
}

void ZKStoreDownloadTask::run()
{
    // Library archives are large: only the stall time-out bounds a download, not its whole length.
    ZKStoreHttpRequest::Options options;
    options.connectTimeoutMs = juce::jmax (1, timeoutMs);
    options.totalLimitMs = 0;
    options.maxBytes = -1;

    auto result = request.perform (url, options, *this);
    bool failed = ! result.connected || threadShouldExit();

    if (out != nullptr)
    {
        out->flush();
        failed = failed || out->getStatus().failed();
        out.reset();
    }

    error = failed;
    finished = true;

    if (listener != nullptr && ! threadShouldExit())
        listener->finished (this, ! failed);
}
