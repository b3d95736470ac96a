#include "store/ZKStoreHttp.h"
#include "store/ZKStoreSettings.h"

#include "foundation/ZKAddressRules.h"
#include "foundation/ZKLogger.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
juce::CriticalSection gateLock;

ZKStoreHttpRequest::ConnectionGate& connectionGate()
{
    static ZKStoreHttpRequest::ConnectionGate gate;
    return gate;
}

bool gateAllows (const juce::URL& url)
{
    ZKStoreHttpRequest::ConnectionGate gate;

    {
        const juce::ScopedLock sl (gateLock);
        gate = connectionGate();
    }

    return gate == nullptr || gate (url);
}

bool isRedirectStatus (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasScheme (const juce::String& address)
{
    for (int i = 0; i < address.length(); ++i)
    {
        auto c = address[i];

        if (c == ':')
            return i > 0;

        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');

        if (! (letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return false;
    }

    return false;
}

// The address a redirect's Location names, read against the address that answered with it.
juce::String resolveLocation (const juce::String& base, const juce::String& location)
{
    if (hasScheme (location))
        return location;

    const int schemeEnd = base.indexOf ("://");

    if (location.startsWith ("//"))
        return base.substring (0, schemeEnd + 1) + location;

    int authorityEnd = schemeEnd + 3;

    while (authorityEnd < base.length() && ! juce::String ("/?#").containsChar (base[authorityEnd]))
        ++authorityEnd;

    auto origin = base.substring (0, authorityEnd);

    if (location.startsWithChar ('/'))
        return origin + location;

    auto path = base.substring (authorityEnd).upToFirstOccurrenceOf ("?", false, false)
                                              .upToFirstOccurrenceOf ("#", false, false);

    if (location.startsWithChar ('?'))
        return origin + path + location;

    auto folder = path.upToLastOccurrenceOf ("/", true, false);
    return origin + (folder.isEmpty() ? juce::String ("/") : folder) + location;
}

juce::String originOf (const juce::URL& url)
{
    auto authority = ZKAddressRules::parseAuthority (url.toString (false));
    return authority.scheme + "://" + authority.host + ":" + juce::String (authority.port);
}

juce::String withoutAuthorization (const juce::String& headers)
{
    juce::StringArray lines;
    lines.addLines (headers);
    juce::StringArray kept;

    for (auto& line : lines)
        if (line.isNotEmpty() && ! line.trimStart().startsWithIgnoreCase ("Authorization:"))
            kept.add (line);

    return kept.joinIntoString ("\r\n");
}

// Ends the exchange when its whole time has run out, even while a read is waiting for data.
class Deadline
{
public:
    Deadline (int limitMs, std::function<void()> onExpiry)
    {
        if (limitMs <= 0)
            return;

        watcher = std::thread ([this, limitMs, expire = std::move (onExpiry)]
        {
            std::unique_lock<std::mutex> lock (mutex);

            if (! wake.wait_for (lock, std::chrono::milliseconds (limitMs), [this] { return done; }))
                expire();
        });
    }

    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }

        wake.notify_all();

        if (watcher.joinable())
            watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher;
};

struct MemoryReceiver : public ZKStoreHttpRequest::BodyReceiver
{
    explicit MemoryReceiver (juce::MemoryBlock& target) : out (target, false) {}

    bool begin (int, juce::int64) override { return true; }

    bool receive (const void* data, size_t size, juce::String&) override
    {
        return out.write (data, size);
    }

    juce::MemoryOutputStream out;
};
} // namespace

void ZKStoreHttpRequest::setConnectionGate (ConnectionGate gate)
{
    const juce::ScopedLock sl (gateLock);
    connectionGate() = std::move (gate);
}

ZKStoreHttpRequest::Result ZKStoreHttpRequest::perform (const juce::URL& url, const Options& options)
{
    Result result;
    juce::MemoryBlock data;

    {
        MemoryReceiver receiver (data);
        result = perform (url, options, receiver);
        receiver.out.flush();
    }

    result.data = std::move (data);

    // An answer that is not UTF-8 is read as the program reads such text files (Windows-1252): a string
    // of other bytes would make every later step over it read past its end.
    if (result.connected)
    {
        const auto* bytes = static_cast<const char*> (result.data.getData());
        const auto size = (int) result.data.getSize();

        if (juce::CharPointer_UTF8::isValidString (bytes, size))
        {
            result.body = juce::String::fromUTF8 (bytes, size);
        }
        else
        {
            result.body = juce::String::createStringFromData (bytes, size);
            if (auto* logger = ZKLogger::getInstance())
                logger->logImportant ("The answer of the store at " + url.getDomain() + " (/" + url.getSubPath()
                                      + ") is not UTF-8 text; it is read as Windows-1252.");
        }
    }

    return result;
}

bool ZKStoreHttpRequest::attach (juce::WebInputStream* stream)
{
    const juce::ScopedLock sl (streamLock);

    if (stream != nullptr && (cancelled || timedOut))
        return false;

    activeStream = stream;
    return true;
}

void ZKStoreHttpRequest::stopActiveStream()
{
    // cancel() frees the stream's connection at once, which wakes a read blocked on it. The thread
    // that owns the stream asks it nothing outside JUCE's own guard or this lock (streamBrokeOff).
    const juce::ScopedLock sl (streamLock);

    if (activeStream != nullptr)
        activeStream->cancel();
}

bool ZKStoreHttpRequest::streamBrokeOff (juce::WebInputStream& stream)
{
    // The stream's error state reads its connection unguarded: never while cancel() frees it.
    const juce::ScopedLock sl (streamLock);
    return stream.isError();
}

bool ZKStoreHttpRequest::connectFollowingRedirects (const juce::URL& url, const Options& options,
                                                    std::unique_ptr<juce::WebInputStream>& stream, Result& result)
{
    auto current = url;
    auto post = options.post;
    auto headers = options.extraHeaders;

    for (int hop = 0;; ++hop)
    {
        if (! ZKStoreSettings::isPermittedAddress (current))
        {
            result.failure = hop == 0 ? "refused: not an HTTPS address" : "refused: redirect to a forbidden address";
            return false;
        }

        if (cancelled || timedOut)
        {
            result.failure = timedOut ? "timed out" : "cancelled";
            return false;
        }

        if (! gateAllows (current))
        {
            result.failure = "refused: connection not allowed";
            return false;
        }

        attach (nullptr);
        stream = std::make_unique<juce::WebInputStream> (current, post);
        stream->withExtraHeaders (headers)
               .withConnectionTimeout (juce::jmax (1, options.connectTimeoutMs))
               .withNumRedirectsToFollow (0);

        if (! attach (stream.get()))
        {
            result.failure = timedOut ? "timed out" : "cancelled";
            return false;
        }

        const bool open = stream->connect (nullptr);

        result.statusCode = stream->getStatusCode();
        result.headers = stream->getResponseHeaders();

        if (cancelled || timedOut)
        {
            result.failure = timedOut ? "timed out" : "cancelled";
            return false;
        }

        if (! open)
        {
            result.failure = "no connection could be made (a host name that is not known, no network, nothing "
                             "answering there, or a secure connection that failed)";
            return false;
        }

        auto location = result.headers["Location"].trim();

        // A redirect status without a target is an answer like any other.
        if (! isRedirectStatus (result.statusCode) || location.isEmpty())
            return true;

        if (hop >= options.maxRedirects)
        {
            result.failure = "too many redirects";
            return false;
        }

        if (location.containsAnyOf (" \t\r\n") || location.length() > 8192)
        {
            result.failure = "refused: redirect to a forbidden address";
            return false;
        }

        auto next = juce::URL::createWithoutParsing (resolveLocation (current.toString (false), location));

        // 307 and 308 repeat the request as it was; the others continue with a GET of the new address.
        if (post && (result.statusCode == 307 || result.statusCode == 308))
        {
            juce::StringPairArray parameters;

            for (int i = 0; i < current.getParameterNames().size(); ++i)
                parameters.set (current.getParameterNames()[i], current.getParameterValues()[i]);

            next = next.withParameters (parameters);
        }
        else
        {
            post = false;
        }

        // The bearer token belongs to the server it was sent to.
        if (originOf (next) != originOf (current))
            headers = withoutAuthorization (headers);

        current = std::move (next);
    }
}

ZKStoreHttpRequest::Result ZKStoreHttpRequest::perform (const juce::URL& url, const Options& options,
                                                        BodyReceiver& receiver)
{
    Result result;
    timedOut = false;

    std::unique_ptr<juce::WebInputStream> stream;

    struct Detach
    {
        ZKStoreHttpRequest& owner;
        ~Detach() { owner.attach (nullptr); }
    } detach { *this };

    // Declared after the stream and its detachment, so it is gone before either.
    Deadline deadline (options.totalLimitMs, [this]
    {
        timedOut = true;
        stopActiveStream();
    });

    auto fail = [this, &result] (const juce::String& why)
    {
        result.failure = timedOut ? juce::String ("timed out") : cancelled ? juce::String ("cancelled") : why;
        return result;
    };

    if (! connectFollowingRedirects (url, options, stream, result))
        return result;

    const auto totalLength = stream->getTotalLength();

    if (options.maxBytes >= 0 && totalLength > options.maxBytes)
        return fail ("answer too large");

    if (! receiver.begin (result.statusCode, totalLength))
        return fail ("answer not taken");

    juce::HeapBlock<char> buffer (16384);
    juce::int64 received = 0;

    for (;;)
    {
        if (cancelled || timedOut)
            return fail ({});

        auto n = stream->read (buffer.get(), 16384);

        // A read cut short by cancel() or the deadline looks like the end of the body.
        if (cancelled || timedOut)
            return fail ({});

        if (n > 0)
        {
            received += n;

            if (options.maxBytes >= 0 && received > options.maxBytes)
                return fail ("answer too large");

            juce::String why;

            if (! receiver.receive (buffer.get(), (size_t) n, why))
                return fail (why.isNotEmpty() ? why : juce::String ("answer not taken"));

            continue;
        }

        // A stream that never had a status line never reached a server: the toolkit reports a name it
        // cannot look up, or a connection refused, only this way.
        if (streamBrokeOff (*stream))
            return fail (result.statusCode == 0 && received == 0
                             ? "no answer from the server (a host name that is not known, no network, or nothing answering there)"
                             : "transfer broke off");

        break;
    }

    if (totalLength >= 0 && received < totalLength)
        return fail ("transfer broke off");

    result.connected = true;
    return result;
}

void ZKStoreHttpRequest::cancel()
{
    cancelled = true;
    stopActiveStream();
}
