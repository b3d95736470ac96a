// Catalog, purchases, the cache file, thumbnails and the refresh lock.
#include "StoreTestSupport.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "support/ImageFixtures.h"

#include <juce_graphics/juce_graphics.h>

using S = StoreTestServer;

namespace
{
juce::var product (const char* id, const char* title, const char* version = "1.0")
{
    return S::object ({ { "id", juce::String (id).getIntValue() > 0 ? juce::var (juce::String (id).getIntValue()) : juce::var (id) },
                        { "title", title }, { "price", "$12.50" }, { "version", version }, { "release_date", 1700000000 },
                        { "publisher_name", "Pub" }, { "publisher_id", "4" }, { "for_patrons_only", false } });
}

juce::var purchases (std::initializer_list<juce::var> ids, juce::var isPatron = {})
{
    auto o = S::object ({ { "purchases", S::array (ids) } });

    if (! isPatron.isVoid())
        o.getDynamicObject()->setProperty ("is_patron", isPatron);

    return o;
}

juce::MemoryBlock makePng()
{
    juce::Image image (juce::Image::RGB, 4, 3, true);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST_F (StoreClientTest, CatalogAnswerMergesPrunesAndCopiesToTheDatabase)
{
    auto& client = makeManager();
    client.parseProducts ({ product ("1", "A"), product ("2", "B"), product ("3", "C") });
    client.saveCatalogToDatabase();
    ASSERT_EQ (library.products.size(), 3u);

    server.setRoute ("/store/product_catalog.json",
                     S::answer (200, S::array ({ product ("1", "A2", "2.1"), product ("2", "B"), juce::var (5), juce::var ("x") })));
    client.downloadCatalog();
    ASSERT_TRUE (waitFor ([&] { return listener.count ("catalogUpdated") == 1; }));

    auto& catalog = client.getCatalog();
    ASSERT_EQ (catalog.size(), 2);
    EXPECT_EQ (catalog[0]->title, "A2");
    EXPECT_EQ (catalog[0]->version.toString(), "2.1.0");
    EXPECT_EQ (catalog[0]->releaseDate, (juce::int64) 1700000000 * 1000);
    EXPECT_EQ (catalog[0]->price, "$12.50");
    EXPECT_EQ (client.getProduct ("3"), nullptr);

    ASSERT_EQ (library.products.size(), 2u);
    EXPECT_EQ (library.getProduct (1).name, "A2");
    EXPECT_FLOAT_EQ (library.getProduct (1).price, 12.5f);
    EXPECT_EQ (library.getProduct (3).id, -1);
    EXPECT_GT (client.getCatalogUpdateTime(), 0);

    // A product object that carries only "purchased" changes nothing else.
    client.parseProducts ({ S::object ({ { "id", 2 }, { "purchased", true } }) });
    EXPECT_EQ (client.getProduct ("2")->title, "B");
    EXPECT_TRUE (client.getProduct ("2")->purchased);

    // A product whose database row is gone leaves the catalog when it is refreshed from the database.
    client.parseProducts ({ product ("77", "Gone") });
    client.refreshProductFromDatabase (77);
    EXPECT_EQ (client.getProduct ("77"), nullptr);

    // The database copy comes back as records at the next start.
    manager.reset();
    auto& again = makeManager();
    again.loadCatalogFromDatabase();
    ASSERT_EQ (again.getCatalog().size(), 2);
    EXPECT_EQ (again.getCatalog()[0]->title, "A2");
    EXPECT_EQ (again.getCatalog()[0]->price, "$12.50");
}

TEST_F (StoreClientTest, PurchasesMarkProductsAndPersistInTheCacheFile)
{
    auto& client = makeManager();
    client.parseProducts ({ product ("1", "A"), product ("2", "B") });

    server.setRoute ("/store/api/products/purchased", S::answer (200, purchases ({ 2, 9 }, true)));
    client.fetchPurchasedProducts();
    ASSERT_TRUE (waitFor ([&] { return listener.count ("catalogUpdated") == 1; }));

    EXPECT_FALSE (client.getProduct ("1")->purchased);
    EXPECT_TRUE (client.getProduct ("2")->purchased);
    ASSERT_NE (client.getProduct ("9"), nullptr);
    EXPECT_TRUE (client.getProduct ("9")->purchased);
    EXPECT_TRUE (client.isPatron());
    EXPECT_TRUE (ZKOnlineManager::getCatalogCacheFile().existsAsFile());

    manager.reset();
    auto& later = makeManager();
    later.parseProducts ({ product ("2", "B") });
    later.readCachedCatalog();
    EXPECT_TRUE (later.isPatron());
    EXPECT_TRUE (later.getProduct ("2")->purchased);
    EXPECT_EQ (later.getCatalogUpdateTime(), ZKOnlineManager::getCatalogCacheFile().getLastModificationTime().toMilliseconds());
}

TEST_F (StoreClientTest, MalformedOrFailedCatalogAnswersLeaveTheCatalogAlone)
{
    struct Case
    {
        const char* path;
        juce::var answer;
        const char* message;
    };
    const Case cases[] = {
        { "/store/product_catalog.json", S::answer (200, S::object ({ { "products", S::array ({}) } })),
          "Unable to parse the Corval Samples server's response." },
        { "/store/product_catalog.json", S::object ({ { "status", 200 }, { "body", "[{\"id\": 1," } }),
          "Unable to parse the Corval Samples server's response." },
        { "/store/product_catalog.json", S::answer (500, S::object ({ { "message", "down" } })), "Server response: down" },
        { "/store/product_catalog.json", S::object ({ { "huge_bytes", 17 * 1024 * 1024 } }), "Unknown error when trying to connect." },
        { "/store/api/products/purchased", S::answer (200, S::object ({ { "is_patron", true } })),
          "Unable to parse the Corval Samples server's response." },
    };

    auto& client = makeManager();
    client.parseProducts ({ product ("1", "A") });

    for (auto& c : cases)
    {
        listener.requestFailures.clear();
        server.setRoute (c.path, c.answer);

        if (juce::String (c.path).contains ("catalog"))
            client.downloadCatalog();
        else
            client.fetchPurchasedProducts();

        ASSERT_TRUE (waitFor ([&] { return listener.requestFailures.size() == 1; }, 15000)) << c.message;
        EXPECT_EQ (listener.requestFailures[0], juce::String (c.message));
        ASSERT_EQ (client.getCatalog().size(), 1);
        EXPECT_EQ (client.getCatalog()[0]->title, "A");
    }

    // The patron flag of a purchases answer without a purchases list is still taken.
    EXPECT_TRUE (client.isPatron());
    EXPECT_EQ (listener.count ("catalogUpdated"), 0);
}

TEST_F (StoreClientTest, LoggedInHeaderOtherThanTrueLogsOutAndTheAnswerStillApplies)
{
    const char* values[] = { "false", "TRUE", nullptr };

    for (auto value : values)
    {
        auto& client = makeManager();
        listener.events.clear();
        juce::String error;
        ASSERT_TRUE (client.parseTokenResponse (juce::JSON::toString (tokenReply ("t")), error));

        juce::StringPairArray headers;
        if (value != nullptr)
            headers.set ("X-User-Logged-In", value);

        server.setRoute ("/store/product_catalog.json", S::answer (200, S::array ({ product ("1", "A") }), headers));
        client.downloadCatalog();
        ASSERT_TRUE (waitFor ([&] { return listener.count ("catalogUpdated") == 1; }));

        EXPECT_EQ (client.isLoggedIn(), value == nullptr);
        EXPECT_EQ (listener.count ("loggedOut"), value == nullptr ? 0 : 1);
        EXPECT_EQ (client.getCatalog().size(), 1);
    }
}

TEST_F (StoreClientTest, HungServerNeverHoldsTheClientOrItsShutdown)
{
    ZK_SKIP_UNDER_WINE_WHERE_AN_EXCHANGE_IS_CUT_SHORT();
    zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_TIMEOUT_MS", "1000");
    server.setRoute ("/store/product_catalog.json", S::object ({ { "hang", true } }));
    server.setRoute ("/store/slow", S::object ({ { "delay_ms", 300 }, { "status", 200 }, { "json", S::object ({}) } }));

    auto& client = makeManager();
    const auto logStart = ZKLogger::getInstance()->getLogText().length();
    client.downloadCatalog();
    ASSERT_TRUE (waitFor ([&] { return listener.requestFailures.size() == 1; }, 10000));
    EXPECT_EQ (listener.requestFailures[0], "Unknown error when trying to connect.");
    // The user hears no more than that; the log says where and why.
    const auto logged = ZKLogger::getInstance()->getLogText().substring (logStart);
    EXPECT_TRUE (logged.contains ("Unable to reach the store at 127.0.0.1:")) << logged;
    EXPECT_TRUE (logged.fromFirstOccurrenceOf ("/store/product_catalog.json): ", false, false).trim().isNotEmpty()) << logged;

    // A slow answer inside the time-out arrives.
    ApiAnswer slow;
    client.sendApiRequest (client.makeStoreUrl ("/slow"), false, false, slow.callback());
    ASSERT_TRUE (waitFor ([&] { return slow.calls == 1; }));
    EXPECT_TRUE (slow.success);

    // Shutting down while a request hangs returns at once and delivers nothing.
    zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_TIMEOUT_MS", "60000");
    ApiAnswer hanging;
    client.sendApiRequest (client.makeStoreUrl ("/product_catalog.json"), false, false, hanging.callback());
    ASSERT_TRUE (waitFor ([&] { return server.getRequests ("/store/product_catalog.json").size() == 2; }));

    const auto start = juce::Time::getMillisecondCounter();
    client.stop();
    manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (hanging.calls, 0);
}

TEST_F (StoreClientTest, ThumbnailsAreCachedInRecordMemoryAndDisk)
{
    auto png = makePng();
    auto pngFile = zktest::makeTempFolder ("img").getChildFile ("cover.png");
    pngFile.replaceWithData (png.getData(), png.getSize());
    server.setRoute ("/img/cover.png", S::object ({ { "file", pngFile.getFullPathName() } }));
    server.setRoute ("/img/evil..%2F..%2Fx", S::object ({ { "file", pngFile.getFullPathName() } }));

    ZKStoreProduct p;
    p.thumbnailUrl = server.url ("/img/cover.png");
    auto image = p.getThumbnailImage();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 4);

    auto file = ZKStoreProduct::getThumbnailCacheFile (p.thumbnailUrl);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), juce::String (p.thumbnailUrl.hashCode64()) + ".png");
    EXPECT_EQ (p.getThumbnailImage(), image);
    EXPECT_EQ (server.getRequests().size(), 1);

    // Another record with the same address: from the image cache; after clearing it, from disk.
    ZKStoreProduct q;
    q.thumbnailUrl = p.thumbnailUrl;
    EXPECT_TRUE (q.getThumbnailImage().isValid());
    juce::ImageCache::releaseUnusedImages();
    ZKStoreProduct r;
    r.thumbnailUrl = p.thumbnailUrl;
    EXPECT_TRUE (r.getThumbnailImage().isValid());
    EXPECT_EQ (server.getRequests().size(), 1);

    // A hostile extension never leaves the thumbnail folder.
    auto hostile = ZKStoreProduct::getThumbnailCacheFile (server.url ("/img/x.png%2F..%2F..%2F..%2Fetc"));
    EXPECT_EQ (hostile.getParentDirectory(), getThumbnailFolder());
    EXPECT_TRUE (hostile.getFileName().endsWith (".img"));

    // No address, or a failed fetch, gives a null image.
    ZKStoreProduct none;
    EXPECT_FALSE (none.getThumbnailImage().isValid());
    ZKStoreProduct missing;
    missing.thumbnailUrl = server.url ("/img/missing.png");
    EXPECT_FALSE (missing.getThumbnailImage().isValid());
    EXPECT_FALSE (ZKStoreProduct::getThumbnailCacheFile (missing.thumbnailUrl).exists());
}

TEST_F (StoreClientTest, DamagedThumbnailsAreRefusedAndNeverCached)
{
    // A picture cut short and one that declares 65000 x 65000 pixels, next to a good one.
    const auto good = zkimages::encodePng (zkimages::makePattern (30, 20, false));
    const juce::MemoryBlock cut (good.getData(), 40);
    const auto huge = zkimages::withDeclaredJpegSize (zkimages::encodeJpeg (zkimages::makeQuarters (300, 200)), 65000, 65000);
    auto folder = zktest::makeTempFolder ("img");
    const std::pair<const char*, const juce::MemoryBlock*> files[] = { { "good.png", &good }, { "cut.png", &cut }, { "huge.jpg", &huge } };

    for (auto& [name, bytes] : files)
    {
        folder.getChildFile (name).replaceWithData (bytes->getData(), bytes->getSize());
        server.setRoute (juce::String ("/img/") + name, S::object ({ { "file", folder.getChildFile (name).getFullPathName() } }));
    }

    auto withThumbnail = [this] (const char* id, const char* name)
    {
        auto p = product (id, name);
        p.getDynamicObject()->setProperty ("thumbnail", server.url (juce::String ("/img/") + name));
        return p;
    };

    server.setRoute ("/store/product_catalog.json",
                     S::answer (200, S::array ({ withThumbnail ("1", "good.png"), withThumbnail ("2", "cut.png"),
                                                 withThumbnail ("3", "huge.jpg") })));
    auto& client = makeManager();
    client.downloadCatalog();
    ASSERT_TRUE (waitFor ([&] { return listener.count ("catalogUpdated") == 1; }));
    ASSERT_EQ (client.getCatalog().size(), 3);

    auto logged = [] (const juce::String& address)
    {
        auto* logger = ZKLogger::getInstance();
        return logger != nullptr && logger->getLogText().contains ("Unable to read the picture '" + address + "'");
    };

    for (auto* name : { "cut.png", "huge.jpg" })
    {
        SCOPED_TRACE (name);
        const auto address = server.url (juce::String ("/img/") + name);
        EXPECT_TRUE (waitFor ([&] { return logged (address); }));
        EXPECT_FALSE (juce::ImageCache::getFromHashCode (address.hashCode64()).isValid());
        EXPECT_FALSE (ZKStoreProduct::getThumbnailCacheFile (address).exists());
    }

    EXPECT_EQ (client.getProduct ("1")->getThumbnailImage().getWidth(), 30);
    EXPECT_TRUE (ZKStoreProduct::getThumbnailCacheFile (server.url ("/img/good.png")).existsAsFile());

    // A refused picture is asked for again; a kept copy that no longer decodes is replaced.
    const auto requestsBefore = server.getRequests ("/img/cut.png").size();
    EXPECT_FALSE (client.getProduct ("2")->getThumbnailImage().isValid());
    EXPECT_EQ (server.getRequests ("/img/cut.png").size(), requestsBefore + 1);

    ZKStoreProduct other;
    other.thumbnailUrl = server.url ("/img/good.png?copy");
    const auto kept = ZKStoreProduct::getThumbnailCacheFile (other.thumbnailUrl);
    ASSERT_TRUE (kept.replaceWithData (cut.getData(), cut.getSize()));
    EXPECT_EQ (other.getThumbnailImage().getWidth(), 30);
    EXPECT_EQ (kept.getSize(), (juce::int64) good.getSize());
}

TEST_F (StoreClientTest, AutologinAddressOnlyWhileLoggedIn)
{
    auto& client = makeManager();
    EXPECT_TRUE (client.getAutologinUrl ("/my-account/").isEmpty());

    juce::String error;
    ASSERT_TRUE (client.parseTokenResponse (juce::JSON::toString (tokenReply ("abc")), error));
    EXPECT_EQ (client.getAutologinUrl ("/my-account/").toString (true),
               server.url ("") + "/?rest_route=/simple-jwt-login/v1/autologin&redirectUrl={{site_url}}/my-account/&JWT=abc");

    zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_WEBSITE_URL", "http://shop.example.com");
    EXPECT_TRUE (client.getAutologinUrl ("/my-account/").isEmpty());
}

//==================================================================================================
// The refresh lock between store-client objects (as separate program instances would hold it).

TEST_F (StoreClientTest, RefreshWaitsForAFreshLockWithoutBlockingAndTakesOverAStaleOne)
{
    server.setRoute ("/store/product_catalog.json", S::answer (200, S::array ({ product ("1", "A") })));
    server.setRoute ("/store/api/products/purchased", S::answer (200, purchases ({ 1 })));

    auto lock = ZKOnlineManager::getRefreshLockFile();
    ASSERT_TRUE (lock.create());

    auto& client = makeManager();
    const auto start = juce::Time::getMillisecondCounter();
    client.refreshCatalog();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 300u); // never waits on the message thread
    EXPECT_FALSE (client.isCatalogReady());

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
    EXPECT_TRUE (server.getRequests().isEmpty());
    EXPECT_TRUE (lock.existsAsFile());

    // The other instance finishes: the refresh goes on within a poll and releases the lock.
    lock.deleteFile();
    ASSERT_TRUE (waitFor ([&] { return client.isCatalogReady(); }, 2000));
    ASSERT_TRUE (waitFor ([&] { return listener.count ("catalogUpdated") == 2; }));
    EXPECT_FALSE (lock.exists());

    // A lock left behind 20 s ago is stale: taken over at once.
    manager.reset();
    ZKOnlineManager::getCatalogCacheFile().deleteFile();
    ASSERT_TRUE (lock.create());
    lock.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (20));
    auto& second = makeManager();
    second.refreshCatalog();
    EXPECT_TRUE (second.isCatalogReady());
    EXPECT_FALSE (lock.exists());
}

TEST_F (StoreClientTest, SecondInstanceUsesTheCatalogTheFirstOneStoredUnderTheLock)
{
    server.setRoute ("/store/product_catalog.json", S::answer (200, S::array ({ product ("1", "A") })));
    server.setRoute ("/store/api/products/purchased", S::answer (200, purchases ({ 1 }, true)));

    // The first instance refreshes: nothing cached yet, so both requests go out and the cache is written.
    auto& first = makeManager();
    first.refreshCatalog();
    ASSERT_TRUE (waitFor ([&] { return listener.count ("catalogUpdated") == 2; }));
    ASSERT_EQ (server.getRequests().size(), 2);

    // The second instance starts while the first one's lock is still there: it waits, reads the
    // cache the first wrote, finds it fresh and fetches nothing.
    auto lock = ZKOnlineManager::getRefreshLockFile();
    ASSERT_TRUE (lock.create());

    ZKOnlineManager::Services services;
    services.library = &library;
    services.credentials = credentials.get();
    ZKOnlineManager secondInstance (nullptr, services);
    secondInstance.refreshCatalog();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);
    EXPECT_FALSE (secondInstance.isCatalogReady());
    lock.deleteFile();

    ASSERT_TRUE (waitFor ([&] { return secondInstance.isCatalogReady(); }, 2000));
    EXPECT_TRUE (secondInstance.isPatron());
    ASSERT_NE (secondInstance.getProduct ("1"), nullptr);
    EXPECT_TRUE (secondInstance.getProduct ("1")->purchased);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (server.getRequests().size(), 2);
}

TEST_F (StoreClientTest, CatalogAgeDecidesWhetherTheStartupRefreshFetches)
{
    server.setRoute ("/store/product_catalog.json", S::answer (200, S::array ({})));
    server.setRoute ("/store/api/products/purchased", S::answer (200, purchases ({})));

    auto& client = makeManager();
    client.writeCachedCatalog();
    auto cache = ZKOnlineManager::getCatalogCacheFile();

    cache.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (10));
    client.readCachedCatalog();
    EXPECT_FALSE (client.isCatalogStale());
    client.refreshCatalog();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (server.getRequests().isEmpty());

    cache.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (61));
    client.readCachedCatalog();
    EXPECT_TRUE (client.isCatalogStale());
    client.refreshCatalog();
    ASSERT_TRUE (waitFor ([&] { return server.getRequests().size() == 2; }));
}
