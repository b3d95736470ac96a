// Answers a hostile or broken store could give: redirects to forbidden addresses, redirect loops,
// addresses with user info, deeply nested JSON and bodies dripped too slowly. Every connection the
// client makes passes a gate that records it and lets only loopback addresses through, so nothing
// here ever leaves this machine, even if the address rule were broken.
#include "StoreTestSupport.h"

#include "foundation/ZKAddressRules.h"
#include "foundation/ZKLogger.h"
#include "support/HostileInputs.h"
#include "store/ZKStoreHttp.h"
#include "store/ZKStoreJson.h"
#include "store/ZKVersionInfo.h"

#include <cstring>
#include <mutex>

using S = StoreTestServer;

namespace
{
const char* const forbiddenAddresses[] = {
    "http://192.0.2.2:18777/lib.zip",
    "http://203.0.113.5/lib.zip",
    "http://127.0.0.1:x@192.0.2.2:18777/lib.zip",
    "ftp://127.0.0.1/lib.zip",
};

juce::var redirectTo (const juce::String& location, int status = 302)
{
    juce::StringPairArray headers;
    headers.set ("Location", location);
    return S::answer (status, S::object ({}), headers);
}

juce::var nested (int depth)
{
    return S::object ({ { "status", 500 }, { "nested", depth } });
}

juce::var drip (int status = 200)
{
    // 100 KB at 500 bytes a second: more than three minutes if nothing cuts it off.
    return S::object ({ { "status", status },
                        { "drip", S::object ({ { "bytes", 100000 }, { "chunk", 50 }, { "interval_ms", 100 } }) } });
}
} // namespace

class StoreHostileAnswerTest : public StoreClientTest
{
protected:
    void SetUp() override
    {
        StoreClientTest::SetUp();

        ZKStoreHttpRequest::setConnectionGate ([this] (const juce::URL& url)
        {
            auto address = url.toString (false);
            auto authority = ZKAddressRules::parseAuthority (address);

            const std::lock_guard<std::mutex> lock (attemptsLock);
            attempts.add (address);
            return authority.valid && ! authority.hasUserInfo && ZKAddressRules::isLoopbackHost (authority.host);
        });
    }

    void TearDown() override
    {
        StoreClientTest::TearDown();
        ZKStoreHttpRequest::setConnectionGate (nullptr);
    }

    juce::StringArray connectionAttempts()
    {
        const std::lock_guard<std::mutex> lock (attemptsLock);
        return attempts;
    }

    // No connection was tried to anything but the test server.
    void expectOnlyLoopbackAttempts()
    {
        for (auto& a : connectionAttempts())
            EXPECT_TRUE (a.startsWith (server.url ("/")) || a.startsWith ("http://localhost:" + juce::String (server.getPort()) + "/"))
                << "connection attempted to " << a;
    }

    ZKStoreHttpRequest::Result fetch (const juce::String& path, int totalLimitMs = 10000, const juce::String& headers = {})
    {
        ZKStoreHttpRequest request;
        ZKStoreHttpRequest::Options options;
        options.connectTimeoutMs = 2000;
        options.totalLimitMs = totalLimitMs;
        options.extraHeaders = headers;
        return request.perform (juce::URL (server.url (path)), options);
    }

    std::mutex attemptsLock;
    juce::StringArray attempts;
};

TEST_F (StoreHostileAnswerTest, RedirectsAreFollowedOnlyToPermittedAddressesAndOnlyAFewHops)
{
    // Allowed: relative and absolute loopback targets, up to five hops.
    server.setRoutes (S::object ({
        { "/r1", S::array ({ redirectTo ("/r2") }) },
        { "/r2", S::array ({ redirectTo (server.url ("/r3"), 301) }) },
        { "/r3", S::array ({ redirectTo ("r4", 303) }) },
        { "/r4", S::array ({ redirectTo ("//127.0.0.1:" + juce::String (server.getPort()) + "/r5", 307) }) },
        { "/r5", S::array ({ redirectTo ("/final", 308) }) },
        { "/final", S::array ({ S::answer (200, S::object ({ { "ok", true } })) }) },
        { "/loop", S::array ({ redirectTo ("/loop") }) },
        { "/h0", S::array ({ redirectTo ("/r1") }) },
    }));

    auto fiveHops = fetch ("/r1");
    EXPECT_TRUE (fiveHops.connected) << fiveHops.failure;
    EXPECT_EQ (fiveHops.statusCode, 200);
    EXPECT_TRUE (fiveHops.body.contains ("\"ok\""));

    auto sixHops = fetch ("/h0");
    EXPECT_FALSE (sixHops.connected);
    EXPECT_EQ (sixHops.failure, "too many redirects");

    auto loop = fetch ("/loop");
    EXPECT_FALSE (loop.connected);
    EXPECT_EQ (loop.failure, "too many redirects");
    EXPECT_EQ (server.getRequests ("/loop").size(), 6); // the first request and five hops

    // Refused: every hop obeys the rule of the first request, before any connection to it.
    for (auto target : forbiddenAddresses)
    {
        server.setRoute ("/bad", redirectTo (target));
        auto result = fetch ("/bad");
        EXPECT_FALSE (result.connected) << target;
        EXPECT_EQ (result.failure, "refused: redirect to a forbidden address") << target;
    }

    expectOnlyLoopbackAttempts();
}

TEST_F (StoreHostileAnswerTest, TheBearerTokenStaysWithTheServerItWasSentTo)
{
    const auto port = juce::String (server.getPort());
    server.setRoutes (S::object ({
        { "/same", S::array ({ redirectTo ("/landing") }) },
        { "/other", S::array ({ redirectTo ("http://localhost:" + port + "/landing") }) },
        { "/landing", S::array ({ S::answer (200, S::object ({})) }) },
    }));

    ASSERT_TRUE (fetch ("/same", 10000, "Authorization: Bearer secret-token").connected);
    ASSERT_TRUE (fetch ("/other", 10000, "Authorization: Bearer secret-token").connected);

    auto landings = server.getRequests ("/landing");
    ASSERT_EQ (landings.size(), 2);
    EXPECT_EQ (landings[0].getProperty ("authorization", {}).toString(), "Bearer secret-token");
    EXPECT_EQ (landings[1].getProperty ("authorization", {}).toString(), "");
}

TEST_F (StoreHostileAnswerTest, ApiRequestRedirectedToAForbiddenAddressFailsOnce)
{
    auto& client = makeManager();
    server.setRoute ("/store/api/auth/login", redirectTo ("http://192.0.2.2:18777/api/auth/login", 307));

    client.login ("user@example.com", "secret");
    ASSERT_TRUE (waitFor ([&] { return listener.count ("loginFailed") > 0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    EXPECT_EQ (listener.count ("loginFailed"), 1);
    EXPECT_EQ (listener.loginFailures[0], "Unknown error when trying to connect.");
    EXPECT_FALSE (client.isLoggedIn());
    expectOnlyLoopbackAttempts();
}

TEST_F (StoreHostileAnswerTest, DownloadLinksAndDownloadRedirectsToForbiddenAddressesFailOnce)
{
    auto& client = makeManager();
    int expected = 0;

    for (auto target : forbiddenAddresses)
    {
        // The link itself, and a permitted link that redirects to it.
        for (bool viaRedirect : { false, true })
        {
            const juce::String id (1000 + expected);
            auto link = viaRedirect ? server.url ("/files/moved-" + id + ".zip") : juce::String (target);
            server.setRoute ("/store/api/products/" + id + "/download-url", S::answer (200, S::object ({ { "url", link } })));
            server.setRoute ("/files/moved-" + id + ".zip", redirectTo (target));

            client.requestDownloadUrl (id);
            ++expected;
            ASSERT_TRUE (waitFor ([&] { return (int) listener.finishedDownloads.size() >= expected; }, 15000)) << target;

            auto [ok, productId, message] = listener.finishedDownloads.back();
            EXPECT_FALSE (ok) << target;
            EXPECT_EQ (productId, id);
            EXPECT_FALSE (message.isEmpty());
        }
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ ((int) listener.finishedDownloads.size(), expected);
    EXPECT_EQ (client.getNumDownloads(), 0);
    expectOnlyLoopbackAttempts();
}

TEST_F (StoreHostileAnswerTest, DeeplyNestedJsonIsRefusedWherever)
{
    EXPECT_TRUE (isJsonNestingWithin ("[[[]]]", 3));
    EXPECT_FALSE (isJsonNestingWithin ("[[[[]]]]", 3));
    EXPECT_TRUE (isJsonNestingWithin ("[\"[[[[[\", '[[[[\\'[[[', {\"a\\\"[[[[\": 1}]", 3));
    EXPECT_FALSE (isJsonNestingWithin ("['\"', [[[]]]]", 3));   // a quote inside a single-quoted string
    EXPECT_TRUE (parseStoreJson (juce::String::repeatedString ("[", 64) + juce::String::repeatedString ("]", 64)).isArray());

    const int depth = 100000;
    auto& client = makeManager();

    // An error answer and a successful one, from the API.
    server.setRoutes (S::object ({
        { "/store/product_catalog.json", S::array ({ nested (depth) }) },
        { "/store/api/products/purchased", S::array ({ S::object ({ { "status", 200 }, { "nested", depth } }) }) },
        { "/store/api/products/7/download-url", S::array ({ S::object ({ { "status", 200 }, { "nested", depth } }) }) },
        { "/corvalinthrop-versions.json", S::array ({ S::object ({ { "status", 200 }, { "nested", depth } }) }) },
    }));

    client.downloadCatalog();
    client.fetchPurchasedProducts();
    client.requestDownloadUrl ("7");
    ASSERT_TRUE (waitFor ([&] { return listener.count ("storeRequestFailed") >= 2 && listener.finishedDownloads.size() >= 1; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (listener.count ("storeRequestFailed"), 2);
    EXPECT_EQ (listener.requestFailures[1], "Unable to parse the Corval Samples server's response.");
    ASSERT_EQ (listener.finishedDownloads.size(), 1u);
    EXPECT_FALSE (std::get<0> (listener.finishedDownloads[0]));

    EXPECT_EQ (fetchLatestVersionInfo ("VST3"), nullptr);

    // The catalog cache file on disk.
    ZKOnlineManager::getCatalogCacheFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (ZKOnlineManager::getCatalogCacheFile().replaceWithText ("{\"products\":" + juce::String::repeatedString ("[", depth)));
    client.readCachedCatalog();
    EXPECT_TRUE (client.getCatalog().isEmpty());
}

// Answers whose bytes are not UTF-8 (the settings files and host state that once made the program
// read past their end, sent as answers): the body is read as a text file of that kind is, the log
// says so, and a string of such bytes handed to the JSON reader is refused.
TEST_F (StoreHostileAnswerTest, AnAnswerThatIsNotUtf8IsReadWithoutAStepPastItsEnd)
{
    const auto folder = zktest::makeTempFolder ("answers");
    auto inputs = zktest::hostileSettingsFiles();
    inputs.push_back ({ "host state", zktest::hostileHostState });

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        SCOPED_TRACE (inputs[i].name);
        const auto bytes = zktest::fromBase64 (inputs[i].base64);
        const auto file = folder.getChildFile ("answer" + juce::String ((int) i));
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        server.setRoute ("/answer", S::array ({ S::object ({ { "status", 200 }, { "file", file.getFullPathName() } }) }));

        const int mark = ZKLogger::getInstance()->getLogText().length();
        const auto result = fetch ("/answer");
        ASSERT_TRUE (result.connected);
        const auto* body = result.body.toRawUTF8();
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (body, (int) std::strlen (body)));
        EXPECT_TRUE (parseStoreJson (result.body).isVoid());

        const auto utf8 = juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
        EXPECT_EQ (ZKLogger::getInstance()->getLogText().substring (mark).contains (
                       "The answer of the store at 127.0.0.1 (/answer) is not UTF-8 text; it is read as Windows-1252."),
                   ! utf8);

        // The same bytes as a string, as another road could bring them.
        const auto* start = static_cast<const char*> (bytes.getData());
        const juce::String raw (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + bytes.getSize()));
        EXPECT_TRUE (parseStoreJson (raw).isVoid());
    }

    EXPECT_TRUE (ZKLogger::getInstance()->getLogText().contains ("Refused JSON data that is not UTF-8 text."));
    expectOnlyLoopbackAttempts();
}

TEST_F (StoreHostileAnswerTest, ASlowBodyEndsWhenTheWholeExchangeRunsOutOfTime)
{
    ZK_SKIP_UNDER_WINE_WHERE_AN_EXCHANGE_IS_CUT_SHORT();
    server.setRoute ("/slow", drip());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto result = fetch ("/slow", 1500);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_FALSE (result.connected);
    EXPECT_EQ (result.failure, "timed out");
    EXPECT_LT (elapsed, 10000.0);

    // Through the client: one failure, reported once.
    ZKOnlineManager::Services services;
    services.library = &library;
    services.getSampleLibraryFolder = [this] { return sampleLibraries; };
    services.credentials = credentials.get();
    services.requestTotalLimitMs = 1500;
    manager = std::make_unique<ZKOnlineManager> (nullptr, services);
    manager->addListener (&listener);

    server.setRoute ("/store/product_catalog.json", drip());
    manager->downloadCatalog();
    ASSERT_TRUE (waitFor ([&] { return listener.count ("storeRequestFailed") > 0; }, 15000));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (listener.count ("storeRequestFailed"), 1);
    EXPECT_EQ (listener.requestFailures[0], "Unknown error when trying to connect.");
}
