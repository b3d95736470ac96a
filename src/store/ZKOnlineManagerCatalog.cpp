#include "store/ZKOnlineManager.h"
#include "store/ZKStoreJson.h"
#include "store/ZKStoreSettings.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKSafeFileWriterPlatform.h"

namespace
{
constexpr int refreshLockStaleSeconds = 10;
constexpr int refreshLockPollMs = 500;
// A lock that another instance keeps fresh for longer than this is ignored.
constexpr int refreshLockGiveUpMs = 30000;

void logDetail (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logDetail (text);
}

void logImportant (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}

int leadingInteger (const juce::String& text)
{
    auto trimmed = text.trimStart();

    if (trimmed.isEmpty() || ! (juce::CharacterFunctions::isDigit (trimmed[0]) || trimmed[0] == '-' || trimmed[0] == '+'))
        return 0;

    return trimmed.getIntValue();
}

bool hasProperty (const juce::var& object, const char* key)
{
    if (auto* o = object.getDynamicObject())
        return o->hasProperty (key);

    return false;
}

void applyProductJson (ZKStoreProduct& p, const juce::var& json, bool onlyPresent)
{
    auto text = [&json] (const char* key) { return json.getProperty (key, {}).toString(); };
    auto present = [&] (const char* key) { return ! onlyPresent || hasProperty (json, key); };

    if (present ("id")) p.id = text ("id");
    if (present ("title")) p.title = text ("title");
    if (present ("price")) p.price = text ("price");
    if (present ("thumbnail")) p.setThumbnailUrl (text ("thumbnail"));
    if (present ("short_description")) p.shortDescription = text ("short_description");
    if (present ("long_description")) p.longDescription = text ("long_description");
    if (present ("url")) p.url = text ("url");
    if (present ("version")) p.version = VersionNumber (text ("version"));
    if (present ("purchased")) p.purchased = (bool) json.getProperty ("purchased", false);
    if (present ("publisher_name")) p.publisherName = text ("publisher_name");
    if (present ("publisher_id")) p.publisherId = text ("publisher_id");
    if (present ("release_date")) p.releaseDate = (juce::int64) json.getProperty ("release_date", 0) * 1000;
    if (present ("for_patrons_only")) p.forPatronsOnly = (bool) json.getProperty ("for_patrons_only", false);
}
} // namespace

juce::File ZKOnlineManager::getRefreshLockFile()
{
    return getAppDataFolder().getChildFile ("ZKRefreshCatalog.lock");
}

juce::File ZKOnlineManager::getCatalogCacheFile()
{
    return getAppDataFolder().getChildFile ("ZKCatalogCache.json");
}

//==================================================================================================
void ZKOnlineManager::initialise (ZKAudioProcessor* ownerToUse)
{
    owner = ownerToUse;

    loadCatalogFromDatabase();
    readCachedCatalog();

    if (! catalog.isEmpty())
        catalogReady = true;

    restoreLogin();
}

bool ZKOnlineManager::tryTakeRefreshLock (bool& ownLock)
{
    auto file = getRefreshLockFile();
    file.getParentDirectory().createDirectory();

    // 1 when this instance made the lock file, 0 when it exists, -1 when it cannot be made.
    auto createExclusive = [&file]
    {
        namespace Disk = ZKSafeFileWriterPlatform;
        Disk::Handle handle = Disk::noHandle;
        juce::String error;

        switch (Disk::createExclusive (file, {}, handle, error))
        {
            case Disk::Created::yes:       (void) Disk::close (handle); return 1;
            case Disk::Created::nameTaken: return 0;
            case Disk::Created::failed:    break;
        }

        return -1;
    };

    auto created = createExclusive();

    if (created == 1)
    {
        ownLock = true;
        return true;
    }

    if (created < 0)
    {
        ownLock = false; // the folder cannot be written: refresh without the lock
        return true;
    }

    auto modified = file.getLastModificationTime().toMilliseconds();
    auto ageSeconds = (double) (juce::Time::currentTimeMillis() - modified) / 1000.0;

    if (modified > 0 && ageSeconds < refreshLockStaleSeconds)
        return false; // another instance is refreshing; look again later

    if (! file.deleteFile())
    {
        logImportant ("We were unable to delete lock file " + file.getFullPathName());
        ownLock = false;
        return true;
    }

    created = createExclusive();

    if (created == 0)
        return false; // another instance took it over first

    ownLock = created == 1;
    return true;
}

void ZKOnlineManager::refreshCatalog()
{
    if (refreshPoller != nullptr)
        return; // a refresh is already waiting for the lock

    const bool existedAtStart = getRefreshLockFile().exists();
    bool ownLock = false;

    if (tryTakeRefreshLock (ownLock))
    {
        continueRefresh (existedAtStart, ownLock);
        return;
    }

    // The lock is held: look again every 500 ms on the message loop, never blocking it.
    const auto waitStart = juce::Time::getMillisecondCounter();
    refreshPoller = std::make_unique<RefreshLockPoller>();
    refreshPoller->onTick = [this, existedAtStart, waitStart]
    {
        if (stopped)
        {
            refreshPoller->stopTimer();
            return;
        }

        bool own = false;
        const bool giveUp = juce::Time::getMillisecondCounter() - waitStart > (juce::uint32) refreshLockGiveUpMs;

        if (tryTakeRefreshLock (own) || giveUp)
        {
            refreshPoller->stopTimer();
            // Deleted after this call returns, never inside its own callback.
            juce::MessageManager::callAsync ([poller = std::shared_ptr<RefreshLockPoller> (refreshPoller.release())] {});
            continueRefresh (existedAtStart, own);
        }
    };
    refreshPoller->startTimer (refreshLockPollMs);
}

void ZKOnlineManager::continueRefresh (bool existedAtStart, bool ownLock)
{
    refreshLockOwned = ownLock;

    if (stopped)
    {
        if (ownLock)
            getRefreshLockFile().deleteFile();

        refreshLockOwned = false;
        return;
    }

    if (existedAtStart)
        readCachedCatalog();

    if (isCatalogStale())
    {
        downloadCatalog();
        fetchPurchasedProducts();
    }

    if (ownLock)
        getRefreshLockFile().deleteFile();

    refreshLockOwned = false;
    catalogReady = true;
}

bool ZKOnlineManager::isCatalogStale() const
{
    if (catalogUpdateTime == 0)
        return true;

    return (double) (juce::Time::currentTimeMillis() - catalogUpdateTime) * 0.001 > 3600.0;
}

//==================================================================================================
void ZKOnlineManager::applyLoginHeader (const juce::StringPairArray& headers)
{
    auto keys = headers.getAllKeys();

    for (int i = 0; i < keys.size(); ++i)
    {
        if (keys[i].trim().equalsIgnoreCase ("X-User-Logged-In"))
        {
            if (headers.getAllValues()[i].trim() != "true")
                logout();

            return;
        }
    }
}

void ZKOnlineManager::queueThumbnailsAndUpdate()
{
    juce::WeakReference<ZKOnlineManager> weak (this);

    for (auto product : catalog)
    {
        taskRunner.addTask ([this, product]
        {
            if (stopped)
                return;

            ZKStoreHttpRequest http;

            {
                const juce::ScopedLock sl (requestLock);

                if (stopped)
                    return;

                activeRequest = &http;
            }

            product->getThumbnailImage (http);

            const juce::ScopedLock sl (requestLock);
            activeRequest = nullptr;
        });
    }

    taskRunner.addTask ([this, weak]
    {
        if (stopped)
            return;

        juce::MessageManager::callAsync ([weak]
        {
            if (auto* self = weak.get())
                if (! self->stopped)
                    self->listeners.call ([] (Listener& l) { l.catalogUpdated(); });
        });
    });
}

ZKOnlineManager* ZKOnlineManager::clientForAnswer (const juce::WeakReference<ZKOnlineManager>& weak, bool success, int status,
                                                   const juce::String& error, const juce::StringPairArray& headers)
{
    auto* self = weak.get();

    if (self == nullptr)
        return nullptr;

    if (! success || status != 200)
    {
        self->listeners.call ([&error] (Listener& l) { l.storeRequestFailed (error); });
        return nullptr;
    }

    self->applyLoginHeader (headers);
    return weak.get();
}

void ZKOnlineManager::downloadCatalog()
{
    juce::WeakReference<ZKOnlineManager> weak (this);

    sendApiRequest (makeStoreUrl ("/product_catalog.json"), false, loggedIn,
                    [weak] (bool success, int status, juce::String body, juce::String error, juce::StringPairArray headers)
    {
        auto* self = clientForAnswer (weak, success, status, error, headers);

        if (self == nullptr)
            return;

        auto json = parseStoreJson (body);

        if (! json.isArray())
        {
            self->listeners.call ([] (Listener& l) { l.storeRequestFailed ("Unable to parse the Corval Samples server's response."); });
            return;
        }

        self->parseProducts (*json.getArray());
        self->pruneCatalog (*json.getArray());
        self->saveCatalogToDatabase();
        self->catalogUpdateTime = juce::Time::currentTimeMillis();
        self->queueThumbnailsAndUpdate();
    });
}

void ZKOnlineManager::fetchPurchasedProducts()
{
    juce::WeakReference<ZKOnlineManager> weak (this);

    sendApiRequest (makeStoreUrl ("/api/products/purchased"), false, loggedIn,
                    [weak] (bool success, int status, juce::String body, juce::String error, juce::StringPairArray headers)
    {
        auto* self = clientForAnswer (weak, success, status, error, headers);

        if (self == nullptr)
            return;

        auto json = parseStoreJson (body);
        auto failParse = [self]
        {
            self->listeners.call ([] (Listener& l) { l.storeRequestFailed ("Unable to parse the Corval Samples server's response."); });
        };

        if (! isJsonObject (json))
        {
            failParse();
            return;
        }

        if (hasProperty (json, "is_patron"))
            self->patron = (bool) json.getProperty ("is_patron", false);

        auto purchases = json.getProperty ("purchases", {});

        if (! purchases.isArray())
        {
            failParse();
            return;
        }

        self->markPurchased (*purchases.getArray());
        self->writeCachedCatalog();
        self->purchasesUpdateTime = juce::Time::currentTimeMillis();
        self->queueThumbnailsAndUpdate();
    });
}

std::shared_ptr<ZKStoreProduct> ZKOnlineManager::getProduct (const juce::String& productId) const
{
    for (auto& p : catalog)
        if (p->id == productId)
            return p;

    return {};
}

//==================================================================================================
void ZKOnlineManager::parseProducts (const juce::Array<juce::var>& products)
{
    for (auto& element : products)
    {
        if (! isJsonObject (element))
            continue;

        auto id = element.getProperty ("id", {}).toString();
        juce::Array<ZKDatabaseSampleLibrary> libraries;

        if (services.library != nullptr)
            libraries = services.library->getSampleLibrariesForProduct (id);

        bool found = false;

        for (auto& p : catalog)
        {
            if (p->id != id)
                continue;

            found = true;
            applyProductJson (*p, element, true);
            p->libraries = libraries;
        }

        if (! found)
        {
            auto p = std::make_shared<ZKStoreProduct>();
            applyProductJson (*p, element, false);
            p->id = id;
            p->libraries = libraries;
            catalog.add (p);
        }
    }
}

void ZKOnlineManager::pruneCatalog (const juce::Array<juce::var>& products)
{
    juce::StringArray listed;

    for (auto& element : products)
        if (isJsonObject (element))
            listed.add (element.getProperty ("id", {}).toString());

    for (int i = 0; i < catalog.size();)
    {
        if (listed.contains (catalog[i]->id))
            ++i;
        else
            catalog.remove (i);
    }
}

void ZKOnlineManager::markPurchased (const juce::Array<juce::var>& purchases)
{
    for (auto& p : catalog)
        p->purchased = false;

    for (auto& element : purchases)
    {
        auto id = element.toString();

        if (auto p = getProduct (id))
        {
            p->purchased = true;
            continue;
        }

        auto p = std::make_shared<ZKStoreProduct>();
        p->id = id;
        p->purchased = true;
        catalog.add (p);
    }
}

void ZKOnlineManager::loadCatalogFromDatabase()
{
    if (services.library == nullptr)
        return;

    for (auto& row : services.library->getAllProducts())
    {
        auto p = std::make_shared<ZKStoreProduct> (juce::String (row.productId), row.name, row.shortDescription,
                                                   row.longDescription, "$" + juce::String (row.price, 2),
                                                   row.coverArtUrl.toString (true), row.onlineUrl.toString (true), false,
                                                   row.publisherName, juce::String (row.publisherId), row.releaseDate,
                                                   row.latestVersion, row.downloadedVersion, row.forPatronsOnly);
        catalog.add (p);
    }
}

void ZKOnlineManager::saveCatalogToDatabase()
{
    auto* library = services.library;

    if (library == nullptr)
        return;

    juce::Array<int> kept;

    for (auto& p : catalog)
    {
        const auto productId = leadingInteger (p->id);
        const auto priceText = p->price.substring (1);
        const auto price = priceText.isEmpty() ? 0.0f : priceText.getFloatValue();

        library->addOrUpdateProduct (productId, p->title, juce::URL (p->thumbnailUrl), p->version, p->downloadedVersion,
                                     p->shortDescription, p->longDescription, price, p->publisherName,
                                     leadingInteger (p->publisherId), p->releaseDate, juce::URL (p->url),
                                     p->forPatronsOnly);
        kept.addIfNotAlreadyThere (productId);
    }

    for (auto& row : library->getAllProducts())
        if (! kept.contains (row.productId))
            library->removeProduct (row);
}

void ZKOnlineManager::readCachedCatalog()
{
    auto file = getCatalogCacheFile();

    if (! file.existsAsFile())
    {
        logDetail ("Catalog file doesn't exist.");
        return;
    }

    std::unique_ptr<juce::FileInputStream> in (file.createInputStream());

    if (in == nullptr || ! in->openedOk())
    {
        logImportant ("Catalog inputStream was null.");
        return;
    }

    auto content = parseStoreJson (in->readEntireStreamAsString());

    if (! isJsonObject (content))
    {
        logImportant ("The catalog cache file could not be read: " + file.getFullPathName());
        return;
    }

    if (hasProperty (content, "is_patron"))
        patron = (bool) content.getProperty ("is_patron", false);

    auto products = content.getProperty ("products", {});

    if (auto* list = products.getArray())
        parseProducts (*list);

    catalogUpdateTime = juce::jmax ((juce::int64) 0, file.getLastModificationTime().toMilliseconds());
}

void ZKOnlineManager::writeCachedCatalog()
{
    juce::Array<juce::var> products;

    for (auto& p : catalog)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("id", p->id);
        entry->setProperty ("purchased", p->purchased);
        products.add (juce::var (entry.release()));
    }

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("is_patron", patron);
    root->setProperty ("products", products);
    auto text = juce::JSON::toString (juce::var (root.release()), true);

    auto file = getCatalogCacheFile();
    juce::TemporaryFile temp (file);

    {
        std::unique_ptr<juce::FileOutputStream> out (temp.getFile().createOutputStream());

        if (out == nullptr || ! out->openedOk())
        {
            logImportant ("Couldn't open temporary catalog file for writing: " + temp.getFile().getFullPathName());
            return;
        }

        const bool written = out->writeText (text, false, false, nullptr);
        out->flush();

        if (! written || out->getStatus().failed())
        {
            logImportant ("Couldn't write to temporary catalog file: " + temp.getFile().getFullPathName());
            return;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
        logImportant ("Couldn't overwrite catalog file: " + file.getFullPathName());
}

void ZKOnlineManager::refreshProductFromDatabase (int productId)
{
    auto* library = services.library;

    if (library == nullptr)
        return;

    for (int i = 0; i < catalog.size(); ++i)
    {
        auto p = catalog[i];

        if (leadingInteger (p->id) != productId)
            continue;

        auto row = library->getProduct (productId);

        if (row.id < 0 && row.productId < 0)
        {
            catalog.remove (i);
            return;
        }

        p->version = row.latestVersion;
        p->downloadedVersion = row.downloadedVersion;
        p->libraries = library->getSampleLibrariesForProduct (juce::String (productId));
    }
}

juce::URL ZKOnlineManager::getAutologinUrl (const juce::String& path) const
{
    if (! loggedIn || jwtToken.isEmpty())
        return {};

    // Kept as written: the site fills in "{{site_url}}" itself.
    auto url = juce::URL::createWithoutParsing (ZKStoreSettings::getWebSiteUrl()
                                                + "/?rest_route=/simple-jwt-login/v1/autologin&redirectUrl={{site_url}}"
                                                + path + "&JWT=" + jwtToken);

    // The address carries the token: it is only ever handed out for a protected connection.
    if (! ZKStoreSettings::isPermittedAddress (url))
        return {};

    return url;
}
