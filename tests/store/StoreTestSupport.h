#pragma once

#include "support/StoreTestServer.h"
#include "store/ZKOnlineManager.h"
#include "store/ZKStoreSettings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <map>

// An in-memory stand-in for the library database's store tables.
class FakeStoreLibrary : public ZKStoreLibraryAccess
{
public:
    std::vector<ZKDatabaseProduct> products;
    std::vector<ZKDatabaseSampleLibrary> libraries;
    int nextId = 1;

    juce::Array<ZKDatabaseProduct> getAllProducts() override
    {
        auto sorted = products;
        std::sort (sorted.begin(), sorted.end(), [] (auto& a, auto& b) { return a.name.compareIgnoreCase (b.name) < 0; });
        juce::Array<ZKDatabaseProduct> out;
        for (auto& p : sorted) out.add (p);
        return out;
    }

    ZKDatabaseProduct getProduct (int productId) override
    {
        for (auto& p : products)
            if (p.productId == productId)
                return p;
        return {};
    }

    int addOrUpdateProduct (int productId, juce::String name, juce::URL coverArtUrl, VersionNumber latestVersion,
                            VersionNumber downloadedVersion, juce::String shortDescription, juce::String longDescription,
                            float price, juce::String publisherName, int publisherId, juce::int64 releaseDate,
                            juce::URL onlineUrl, bool forPatronsOnly) override
    {
        ZKDatabaseProduct* row = nullptr;
        for (auto& p : products)
            if (p.productId == productId)
                row = &p;
        if (row == nullptr)
        {
            products.push_back ({});
            row = &products.back();
            row->id = nextId++;
        }
        row->productId = productId;
        row->name = name;
        row->coverArtUrl = coverArtUrl;
        row->latestVersion = latestVersion;
        row->downloadedVersion = downloadedVersion;
        row->shortDescription = shortDescription;
        row->longDescription = longDescription;
        row->price = price;
        row->publisherName = publisherName;
        row->publisherId = publisherId;
        row->releaseDate = releaseDate;
        row->onlineUrl = onlineUrl;
        row->forPatronsOnly = forPatronsOnly;
        return productId;
    }

    bool removeProduct (const ZKDatabaseProduct& product) override
    {
        products.erase (std::remove_if (products.begin(), products.end(), [&] (auto& p) { return p.id == product.id; }),
                        products.end());
        return true;
    }

    juce::Array<ZKDatabaseSampleLibrary> getSampleLibrariesForProduct (juce::String productId) override
    {
        juce::Array<ZKDatabaseSampleLibrary> out;
        for (auto& l : libraries)
            if (l.productId == productId)
                out.add (l);
        return out;
    }

    int addOrUpdateSampleLibrary (juce::File folder, juce::String name, juce::String productId, VersionNumber version) override
    {
        for (auto& l : libraries)
            if (l.fileUrl.toString (false) == juce::URL (folder).toString (false))
                return l.sampleLibraryId;
        ZKDatabaseSampleLibrary row;
        row.sampleLibraryId = nextId++;
        row.name = name;
        row.fileUrl = juce::URL (folder);
        row.productId = productId;
        row.version = version;
        libraries.push_back (row);
        return row.sampleLibraryId;
    }

    ZKDatabaseSampleLibrary getSampleLibrary (int id) override
    {
        for (auto& l : libraries)
            if (l.sampleLibraryId == id)
                return l;
        return {};
    }

    bool removeSampleLibrary (int id) override
    {
        libraries.erase (std::remove_if (libraries.begin(), libraries.end(), [&] (auto& l) { return l.sampleLibraryId == id; }),
                         libraries.end());
        return true;
    }

    bool setSampleLibraryFileUrl (int id, juce::URL url) override
    {
        for (auto& l : libraries)
            if (l.sampleLibraryId == id)
            {
                l.fileUrl = url;
                return true;
            }
        return false;
    }
};

// Records every notification of the store client, in order.
struct RecordingListener : public ZKOnlineManager::Listener
{
    juce::StringArray events;
    juce::StringArray loginFailures, requestFailures;
    std::vector<std::tuple<bool, juce::String, juce::String>> finishedDownloads;
    std::vector<double> progressValues;

    void loginSucceeded() override { events.add ("loginSucceeded"); }
    void loginFailed (juce::String m) override { events.add ("loginFailed"); loginFailures.add (m); }
    void loggedOut() override { events.add ("loggedOut"); }
    void catalogUpdated() override { events.add ("catalogUpdated"); }
    void storeRequestFailed (juce::String m) override { events.add ("storeRequestFailed"); requestFailures.add (m); }
    void downloadProgress (juce::String, double p) override { progressValues.push_back (p); }
    void downloadFinished (bool ok, juce::String id, juce::String m) override
    {
        events.add ("downloadFinished");
        finishedDownloads.emplace_back (ok, id, m);
    }

    int count (const juce::String& e) const
    {
        int n = 0;
        for (auto& x : events)
            if (x == e)
                ++n;
        return n;
    }
};

// One answer of an API callback.
struct ApiAnswer
{
    int calls = 0;
    bool success = false;
    int status = 0;
    juce::String body, error;
    juce::StringPairArray headers;

    ZKOnlineManager::ApiCallback callback()
    {
        return [this] (bool s, int st, juce::String b, juce::String e, juce::StringPairArray h)
        {
            ++calls;
            success = s;
            status = st;
            body = b;
            error = e;
            headers = h;
        };
    }
};

// Under Wine, closing a WinINet connection does not wake a read blocked on it, and the client cuts an
// exchange short (its deadline, a cancel, a shut-down) by closing the exchange's connection: the
// tests of that wait there until the server gives up, and are skipped.
inline constexpr const char* exchangeCutShortUnderWine =
    "under Wine, closing a WinINet connection does not wake a read blocked on it, and the client cuts an exchange "
    "short by closing its connection";
#define ZK_SKIP_UNDER_WINE_WHERE_AN_EXCHANGE_IS_CUT_SHORT() \
    if (zktest::runsUnderWine())                        \
    GTEST_SKIP() << exchangeCutShortUnderWine

// Base of the store client's tests: a private loopback server, the client's addresses pointed at it,
// a short request time-out and a credential service of this test alone.
class StoreClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning());
        zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_BASE_URL", server.url ("/store"));
        zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_WEBSITE_URL", server.url (""));
        zktest::setEnvironmentVariable ("CORVALINTHROP_VERSIONS_URL", server.url ("/corvalinthrop-versions.json"));
        zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_TIMEOUT_MS", "2000");
        credentials = std::make_unique<ZKCredentialStore> ("CorvalinthropTest-" + juce::Uuid().toString());
        ZKOnlineManager::getRefreshLockFile().deleteFile();
        ZKOnlineManager::getCatalogCacheFile().deleteFile();
        sampleLibraries = zktest::makeTempFolder ("libraries");
    }

    void TearDown() override
    {
        manager.reset();
        // A set-up that stopped before the credential service was made leaves nothing to remove.
        if (credentials != nullptr)
            for (auto name : { "email", "jwtToken", "jwtExpiresAt" })
                credentials->remove (name);
        // Drain what the client posted before it went away.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    ZKOnlineManager& makeManager (juce::PropertiesFile* settings = nullptr)
    {
        ZKOnlineManager::Services services;
        services.library = &library;
        services.getSampleLibraryFolder = [this] { return sampleLibraries; };
        services.credentials = credentials.get();
        services.userSettings = settings;
        manager = std::make_unique<ZKOnlineManager> (nullptr, services);
        manager->addListener (&listener);
        return *manager;
    }

    // Stores a login as a previous run would have left it.
    void saveLogin (const juce::String& token, double secondsLeft)
    {
        credentials->store ("email", "user@example.com");
        credentials->store ("jwtToken", token);
        credentials->store ("jwtExpiresAt", juce::String (juce::Time::currentTimeMillis() + (juce::int64) (secondsLeft * 1000.0)));
    }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 8000)
    {
        return zktest::runMessageLoopUntil (condition, timeoutMs);
    }

    static juce::var tokenReply (const juce::String& token, int expiresIn = 3600)
    {
        return StoreTestServer::object ({ { "access_token", token }, { "expires_in", expiresIn } });
    }

    StoreTestServer server;
    FakeStoreLibrary library;
    RecordingListener listener;
    std::unique_ptr<ZKCredentialStore> credentials;
    juce::File sampleLibraries;
    std::unique_ptr<ZKOnlineManager> manager;
};
