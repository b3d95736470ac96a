#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "foundation/TaskRunner.h"
#include "foundation/VersionNumber.h"
#include "store/ZKCredentialStore.h"
#include "store/ZKStoreHttp.h"
#include "store/ZKStoreLibraryAccess.h"
#include "store/ZKStoreProduct.h"

class ZKAudioProcessor;

// The client of the maker's online store: login and registration, the access token and its renewal,
// the catalog and the purchased products, thumbnails, library downloads and their installation.
//
// Every public operation is called on the message thread, and every listener call and answer callback
// happens there. Requests travel one at a time, in order, on the client's own task runner.
class ZKOnlineManager : public juce::URL::DownloadTaskListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void loginSucceeded() {}
        virtual void loginFailed (juce::String message) {}
        virtual void loggedOut() {}
        virtual void catalogUpdated() {}
        virtual void storeRequestFailed (juce::String message) {}
        virtual void purchaseFinished (bool ok, std::shared_ptr<ZKStoreProduct> product, juce::String message) {}
        virtual void downloadProgress (juce::String productId, double progress) {}
        virtual void downloadFinished (bool ok, juce::String productId, juce::String message) {}
    };

    // (success, statusCode, responseBody, errorMessage, responseHeaders); success only when the server
    // was reached and answered below 400. Called exactly once per request, on the message thread.
    using ApiCallback = std::function<void (bool, int, juce::String, juce::String, juce::StringPairArray)>;

    // What the client needs of its owner. Any part may be left empty (tools and tests): without a
    // library there is no database copy of the catalog and downloads cannot be installed.
    struct Services
    {
        ZKStoreLibraryAccess* library = nullptr;
        std::function<juce::File()> getSampleLibraryFolder;
        std::function<bool()> isOwnerBeingDestroyed;
        juce::PropertiesFile* userSettings = nullptr;
        // The credential storage; the client makes its own when none is given.
        ZKCredentialStore* credentials = nullptr;
        // Longest time one store request may take in all, in ms; 0 takes the store settings' limit.
        int requestTotalLimitMs = 0;
    };

    struct LibraryDownload
    {
        juce::File file;
        juce::String productId;
        juce::File tempFile;
        std::unique_ptr<juce::URL::DownloadTask> task;
        // The catalog record as it was when the download was asked for: the installation still has
        // its title and version when the product leaves the catalog meanwhile (null when unknown).
        std::shared_ptr<ZKStoreProduct> product;
    };

    struct DownloadHandlingError : public std::exception
    {
        explicit DownloadHandlingError (juce::String text) : message (std::move (text)), utf8 (message.toStdString()) {}
        const char* what() const noexcept override { return utf8.c_str(); }
        juce::String message;
        std::string utf8;
    };

    ZKOnlineManager (ZKAudioProcessor* owner, Services services);
    ~ZKOnlineManager() override;

    void addListener (Listener*);
    void removeListener (Listener*);

    // Start-up: the stored catalog, the login restore and one catalog refresh.
    void initialise (ZKAudioProcessor* owner);
    // Shutting down: the request in flight is asked to end and its thread is waited for; nothing is
    // started or delivered afterwards.
    void stop();

    // Login ----------------------------------------------------------------------------------------
    void login (juce::String email, juce::String password);
    void registerAccount (juce::String email, juce::String password, juce::String firstName, juce::String lastName,
                          ApiCallback callback);
    void refreshLoginToken (ApiCallback callback);
    void logout();
    bool isTokenExpired();
    void registerDeviceToken (juce::String token);

    bool isLoggedIn() const { return loggedIn; }
    juce::String getLoginEmail() const { return email; }
    bool isPatron() const { return patron; }
    bool isCatalogReady() const { return catalogReady; }
    const juce::Array<std::shared_ptr<ZKStoreProduct>>& getCatalog() const { return catalog; }
    juce::int64 getTokenExpiry() const { return jwtExpiresAt; }
    juce::int64 getCatalogUpdateTime() const { return catalogUpdateTime; }
    juce::int64 getPurchasesUpdateTime() const { return purchasesUpdateTime; }

    // Requests -------------------------------------------------------------------------------------
    juce::URL makeStoreUrl (const juce::String& path) const;
    void sendApiRequest (juce::URL url, bool post, bool needsAuth, ApiCallback callback);
    bool parseTokenResponse (const juce::String& body, juce::String& error);

    // Catalog --------------------------------------------------------------------------------------
    void refreshCatalog();
    void downloadCatalog();
    void fetchPurchasedProducts();
    std::shared_ptr<ZKStoreProduct> getProduct (const juce::String& productId) const;
    bool isCatalogStale() const;
    static juce::File getRefreshLockFile();
    static juce::File getCatalogCacheFile();

    void parseProducts (const juce::Array<juce::var>& products);
    void pruneCatalog (const juce::Array<juce::var>& products);
    void markPurchased (const juce::Array<juce::var>& purchases);
    void loadCatalogFromDatabase();
    void saveCatalogToDatabase();
    void readCachedCatalog();
    void writeCachedCatalog();
    void refreshProductFromDatabase (int productId);
    juce::URL getAutologinUrl (const juce::String& path) const;

    // Downloads ------------------------------------------------------------------------------------
    void requestDownloadUrl (juce::String productId);
    void downloadUrlReceived (bool success, int statusCode, juce::String responseBody, juce::String errorMessage,
                              juce::StringPairArray responseHeaders, juce::String productId);
    void cancelAllDownloads();
    // Drops the downloads of one product only; the others run on.
    void cancelDownload (const juce::String& productId);
    int getNumDownloads() const;

    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;
    void finished (juce::URL::DownloadTask* task, bool success) override;
    void handleDownloadFinished (juce::URL::DownloadTask* task, bool success);

    void unzipDownload (juce::File archive, juce::String title, juce::String productId, VersionNumber version,
                        int& installed, int depth);
    void installDownloadedLibrary (juce::File folder, juce::String title, juce::String productId,
                                   VersionNumber version, int& installed, int depth);

private:
    struct PendingRequest;
    struct RefreshLockPoller : public juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    };

    bool ownerBeingDestroyed() const;
    void endRequestInFlight();
    void saveLoginValue (const juce::String& name, const juce::String& value);
    void restoreLogin();
    void runCatalogRefreshAfterLogin();
    void queueRequest (std::shared_ptr<PendingRequest> request);
    void routeAnswer (std::shared_ptr<PendingRequest> request, bool success, int status, juce::String body,
                      juce::String error, juce::StringPairArray headers);
    void applyLoginHeader (const juce::StringPairArray& headers);

    // The client an API answer is for, once the answer was a success and its login header applied;
    // null when the client has gone or the request failed (the failure is reported to the listeners).
    static ZKOnlineManager* clientForAnswer (const juce::WeakReference<ZKOnlineManager>& weak, bool success, int status,
                                             const juce::String& error, const juce::StringPairArray& headers);
    void queueThumbnailsAndUpdate();
    void reportDownload (bool ok, const juce::String& productId, const juce::String& message);
    juce::File getSampleLibraryFolder() const;
    bool tryTakeRefreshLock (bool& ownLock);
    void continueRefresh (bool existedAtStart, bool ownLock);
    void completeDownload (juce::URL::DownloadTask* task, const juce::File& target, int status, bool success);
    bool deleteInsideSampleLibraryFolder (const juce::File& target);
    void retireOlderVersions (const juce::String& productId, const VersionNumber& version);
    void moveNumberedCopiesBack (const juce::String& productId);

    juce::ListenerList<Listener> listeners;
    ZKAudioProcessor* owner = nullptr;
    Services services;
    std::unique_ptr<ZKCredentialStore> ownCredentials;
    ZKCredentialStore* credentials = nullptr;

    juce::String jwtToken;
    bool loggedIn = false;
    bool catalogReady = false;
    std::atomic<bool> stopped { false };
    bool patron = false;
    juce::String email;
    juce::int64 jwtExpiresAt = 0;
    juce::int64 catalogUpdateTime = 0;
    juce::int64 purchasesUpdateTime = 0;
    juce::Array<std::shared_ptr<ZKStoreProduct>> catalog;

    juce::CriticalSection downloadLock;
    juce::OwnedArray<LibraryDownload> downloads;

    // Download addresses asked for and not yet answered are numbered (message thread): an answer
    // to a request made before its product's downloads (or all downloads) were cancelled starts
    // nothing.
    juce::uint64 downloadRequestSerial = 0;
    juce::uint64 allDownloadsCancelledAt = 0;
    std::map<juce::String, juce::uint64> downloadsCancelledAt;

    juce::CriticalSection requestLock;
    ZKStoreHttpRequest* activeRequest = nullptr;

    std::unique_ptr<RefreshLockPoller> refreshPoller;
    bool refreshLockOwned = false;

    // Declared last: destroyed (and its thread stopped) before the members its jobs use.
    TaskRunner taskRunner { "OnlineManager TaskRunner" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZKOnlineManager)
    JUCE_DECLARE_NON_COPYABLE (ZKOnlineManager)
};

// The hourly request key: the MD5 digest (32 lower-case hexadecimal digits) of the decimal seconds
// since 1970 of the start of the current local hour.
juce::String makeRequestKey();
