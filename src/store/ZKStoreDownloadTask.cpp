#include "store/ZKStoreDownloadTask.h"
#include "store/ZKStoreSettings.h"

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

    {
        const juce::ScopedLock sl (streamLock);

        if (stream != nullptr)
            stream->cancel();
    }

    waitForThreadToExit (-1);
}

void ZKStoreDownloadTask::start()
{
    startThread();
}

void ZKStoreDownloadTask::run()
{
    bool failed = true;

    if (ZKStoreSettings::isPermittedAddress (url))
    {
        juce::WebInputStream web (url, false);
        web.withConnectionTimeout (juce::jmax (1, timeoutMs));

        {
            const juce::ScopedLock sl (streamLock);
            stream = &web;
        }

        if (! threadShouldExit() && web.connect (nullptr))
        {
            httpCode = web.getStatusCode();
            contentLength = web.getTotalLength();

            targetLocation.deleteFile();
            std::unique_ptr<juce::FileOutputStream> out (targetLocation.createOutputStream (0x8000));

            if (httpCode >= 200 && httpCode < 400 && out != nullptr && out->openedOk())
            {
                juce::HeapBlock<char> buffer (0x8000);
                bool writeFailed = false;

                while (! threadShouldExit())
                {
                    if (listener != nullptr)
                        listener->progress (this, downloaded, contentLength);

                    auto n = web.read (buffer.get(), 0x8000);

                    if (n <= 0)
                        break;

                    if (! out->write (buffer.get(), (size_t) n))
                    {
                        writeFailed = true;
                        break;
                    }

                    downloaded += n;

                    if (contentLength >= 0 && downloaded >= contentLength)
                        break;
                }

                out->flush();
                writeFailed = writeFailed || out->getStatus().failed();
                out.reset();

                const bool complete = contentLength >= 0 ? downloaded == contentLength
                                                         : (web.isExhausted() && ! web.isError());
                failed = writeFailed || threadShouldExit() || ! complete;

                if (! failed && listener != nullptr)
                    listener->progress (this, downloaded, contentLength);
            }
        }

        const juce::ScopedLock sl (streamLock);
        stream = nullptr;
    }

    error = failed;
    finished = true;

    if (listener != nullptr && ! threadShouldExit())
        listener->finished (this, ! failed);
}
