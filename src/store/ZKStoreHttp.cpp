#include "store/ZKStoreHttp.h"
#include "store/ZKStoreSettings.h"

ZKStoreHttpRequest::Result ZKStoreHttpRequest::perform (const juce::URL& url, const Options& options)
{
    Result result;

    if (! ZKStoreSettings::isPermittedAddress (url))
    {
        result.failure = "refused: not an HTTPS address";
        return result;
    }

    juce::WebInputStream stream (url, options.post);
    stream.withExtraHeaders (options.extraHeaders)
          .withConnectionTimeout (juce::jmax (1, options.connectTimeoutMs))
          .withNumRedirectsToFollow (options.maxRedirects);

    {
        const juce::ScopedLock sl (streamLock);

        if (cancelled)
            return result;

        activeStream = &stream;
    }

    struct Detach
    {
        ZKStoreHttpRequest& owner;
        ~Detach()
        {
            const juce::ScopedLock sl (owner.streamLock);
            owner.activeStream = nullptr;
        }
    } detach { *this };

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool open = stream.connect (nullptr);

    result.statusCode = stream.getStatusCode();
    result.headers = stream.getResponseHeaders();

    if (! open || cancelled)
    {
        result.failure = cancelled ? "cancelled" : "no connection";
        return result;
    }

    if (stream.getTotalLength() > options.maxBytes)
    {
        result.failure = "answer too large";
        return result;
    }

    juce::MemoryOutputStream out (result.data, false);
    juce::HeapBlock<char> buffer (16384);

    for (;;)
    {
        if (cancelled)
        {
            result.failure = "cancelled";
            return result;
        }

        if (juce::Time::getMillisecondCounterHiRes() - start > options.totalLimitMs)
        {
            result.failure = "timed out";
            return result;
        }

        auto n = stream.read (buffer.get(), 16384);

        if (n > 0)
        {
            out.write (buffer.get(), (size_t) n);

            if ((juce::int64) out.getDataSize() > options.maxBytes)
            {
                result.failure = "answer too large";
                return result;
            }

            continue;
        }

        if (stream.isError())
        {
            result.failure = "transfer broke off";
            return result;
        }

        if (stream.isExhausted() || n == 0)
            break;
    }

    out.flush();

    if (stream.getTotalLength() >= 0 && (juce::int64) result.data.getSize() < stream.getTotalLength())
    {
        result.failure = "transfer broke off";
        return result;
    }

    result.body = juce::String::fromUTF8 (static_cast<const char*> (result.data.getData()), (int) result.data.getSize());
    result.connected = true;
    return result;
}

void ZKStoreHttpRequest::cancel()
{
    const juce::ScopedLock sl (streamLock);
    cancelled = true;

    if (activeStream != nullptr)
        activeStream->cancel();
}
