#include "store/ZKOnlineManager.h"
#include "store/ZKStoreJson.h"
#include "store/ZKStoreSettings.h"

#include "foundation/SettingsStore.h"
#include "foundation/ZKLogger.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
// Names of the saved login's values in the credential storage, and the settings keys that an older
// settings file may still hold them under.
const juce::String savedEmail ("email");
const juce::String savedToken ("jwtToken");
const juce::String savedExpiry ("jwtExpiresAt");
const char* const oldEmailKey = "loginEmail";
const char* const oldTokenKey = "loginJwtToken";
const char* const oldExpiryKey = "loginJwtExpiresAt";

void logStandard (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logStandard (text);
}

void logImportant (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}
} // namespace

struct ZKOnlineManager::PendingRequest
{
    juce::URL url;
    bool post = false;
    bool needsAuth = false;
    ApiCallback callback;
    bool retried = false;    // already sent again after a token renewal
    bool isRenewal = false;  // the renewal itself never triggers a renewal
};

juce::String makeRequestKey()
{
    auto now = juce::Time::getCurrentTime();
    juce::Time hourStart (now.getYear(), now.getMonth(), now.getDayOfMonth(), now.getHours(), 0, 0, 0, true);
    auto text = juce::String (hourStart.toMilliseconds() / 1000);
    return juce::MD5 (text.toUTF8()).toHexString().toLowerCase();
}

ZKOnlineManager::ZKOnlineManager (ZKAudioProcessor* ownerToUse, Services servicesToUse)
    : owner (ownerToUse), services (std::move (servicesToUse))
{
    if (services.credentials != nullptr)
    {
        credentials = services.credentials;
    }
    else
    {
        ownCredentials = std::make_unique<ZKCredentialStore>();
        credentials = ownCredentials.get();
    }

    if (services.userSettings != nullptr)
        ZKStoreSettings::setSettingsFile (services.userSettings);
}

ZKOnlineManager::~ZKOnlineManager()
{
    stopped = true;
    refreshPoller.reset();
    endRequestInFlight();
    cancelAllDownloads();

    if (refreshLockOwned)
        getRefreshLockFile().deleteFile();

    ZKStoreSettings::forgetSettingsFile (services.userSettings);
    masterReference.clear();
}

void ZKOnlineManager::addListener (Listener* l) { listeners.add (l); }
void ZKOnlineManager::removeListener (Listener* l) { listeners.remove (l); }

bool ZKOnlineManager::ownerBeingDestroyed() const
{
    return services.isOwnerBeingDestroyed != nullptr && services.isOwnerBeingDestroyed();
}

void ZKOnlineManager::stop()
{
    owner = nullptr;
    stopped = true;
    endRequestInFlight();
}

void ZKOnlineManager::endRequestInFlight()
{
    // A request in flight is cut off at once, so that shutting down never waits for a slow server;
    // its thread then ends the exchange itself and is waited for.
    {
        const juce::ScopedLock sl (requestLock);

        if (activeRequest != nullptr)
            activeRequest->cancel();
    }

    taskRunner.stopAndClear (5000);
}

//==================================================================================================
juce::URL ZKOnlineManager::makeStoreUrl (const juce::String& path) const
{
    return juce::URL (ZKStoreSettings::getStoreBaseUrl() + path);
}

void ZKOnlineManager::sendApiRequest (juce::URL url, bool post, bool needsAuth, ApiCallback callback)
{
    auto request = std::make_shared<PendingRequest>();
    request->url = std::move (url);
    request->post = post;
    request->needsAuth = needsAuth;
    request->callback = std::move (callback);
    queueRequest (request);
}

void ZKOnlineManager::queueRequest (std::shared_ptr<PendingRequest> request)
{
    if (request->needsAuth && jwtToken.isEmpty())
    {
        if (request->callback)
            request->callback (false, -1, {}, "This API call requires authentication.", {});
        return;
    }

    juce::String headers ("Accept: application/json");

    if (jwtToken.isNotEmpty())
        headers << "\r\nAuthorization: Bearer " << jwtToken;

    if (! ZKStoreSettings::isPermittedAddress (request->url))
    {
        // Never send a login or a token over an unprotected connection.
        auto cb = request->callback;
        juce::WeakReference<ZKOnlineManager> weak (this);
        juce::MessageManager::callAsync ([weak, cb]
        {
            if (weak != nullptr && ! weak->stopped && cb)
                cb (false, -1, {}, "The store address must use HTTPS.", {});
        });
        return;
    }

    juce::WeakReference<ZKOnlineManager> weak (this);

    taskRunner.addTask ([this, weak, request, headers]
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

        ZKStoreHttpRequest::Options options;
        options.post = request->post;
        options.extraHeaders = headers;
        options.connectTimeoutMs = ZKStoreSettings::getRequestTimeoutMs();
        options.totalLimitMs = services.requestTotalLimitMs > 0 ? services.requestTotalLimitMs
                                                               : ZKStoreSettings::getRequestTotalLimitMs();
        options.maxBytes = ZKStoreSettings::maxResponseBytes;

        auto answer = http.perform (request->url, options);

        {
            const juce::ScopedLock sl (requestLock);
            activeRequest = nullptr;
        }

        if (stopped)
            return;

        juce::MessageManager::callAsync ([weak, request, answer]
        {
            auto* self = weak.get();

            if (self == nullptr)
            {
                return;
            }

            if (! answer.connected)
            {
                // The user is told no more than the store client ever says; the log says where and
                // why (the address without its query, which may carry a token).
                const auto& url = request->url;
                logImportant ("Unable to reach the store at " + url.getDomain() + (url.getPort() > 0 ? ":" + juce::String (url.getPort()) : juce::String())
                              + " (/" + url.getSubPath() + "): " + (answer.failure.isNotEmpty() ? answer.failure : juce::String ("no answer")));
                self->routeAnswer (request, false, answer.statusCode, answer.body,
                                   "Unknown error when trying to connect.", answer.headers);
                return;
            }

            if (answer.statusCode < 400)
            {
                self->routeAnswer (request, true, answer.statusCode, answer.body, {}, answer.headers);
                return;
            }

            juce::String error = answer.body;
            auto json = parseStoreJson (answer.body);

            if (isJsonObject (json))
            {
                auto errorText = json.getProperty ("error", {}).toString();

                if (errorText.isNotEmpty())
                    error = "Server response: " + errorText;

                auto messageText = json.getProperty ("message", {}).toString();

                if (messageText.isNotEmpty())
                    error = "Server response: " + messageText;
            }

            self->routeAnswer (request, false, answer.statusCode, answer.body, error, answer.headers);
        });
    });
}

void ZKOnlineManager::routeAnswer (std::shared_ptr<PendingRequest> request, bool success, int status,
                                   juce::String body, juce::String error, juce::StringPairArray headers)
{
    if (stopped)
        return;

    if (! success && request->needsAuth && status == 401 && ! request->isRenewal && ! request->retried)
    {
        // Renew the token, then send the same request once more; the caller hears the answer to its
        // own request (or, when the renewal fails, the original refusal), exactly once.
        juce::WeakReference<ZKOnlineManager> weak (this);
        refreshLoginToken ([weak, request, status, body, error, headers] (bool renewed, int, juce::String,
                                                                          juce::String, juce::StringPairArray)
        {
            auto* self = weak.get();

            if (self == nullptr || self->stopped)
                return;

            if (renewed && self->loggedIn)
            {
                request->retried = true;
                self->queueRequest (request);
                return;
            }

            if (request->callback)
                request->callback (false, status, body, error, headers);
        });
        return;
    }

    if (request->callback)
        request->callback (success, status, body, error, headers);
}

bool ZKOnlineManager::parseTokenResponse (const juce::String& body, juce::String& error)
{
    auto json = parseStoreJson (body);

    if (! isJsonObject (json))
    {
        error = "Unable to parse the Corval Samples server's response.";
        return false;
    }

    auto errorText = json.getProperty ("error", {}).toString();

    if (errorText.equalsIgnoreCase ("Unauthorized"))
    {
        error = "The username or password you have entered is invalid.";
        return false;
    }

    if (errorText.isNotEmpty())
    {
        error = "The token was not valid. Server response: " + errorText;
        return false;
    }

    auto messageText = json.getProperty ("message", {}).toString();

    if (messageText.isNotEmpty())
    {
        error = "Server response: " + messageText;
        return false;
    }

    auto token = json.getProperty ("access_token", {}).toString();

    if (token.isEmpty())
    {
        error = "The server's response did not contain the expected access token.";
        return false;
    }

    auto seconds = (juce::int64) json.getProperty ("expires_in", 0);
    jwtExpiresAt = juce::Time::currentTimeMillis() + seconds * 1000;
    jwtToken = token;
    loggedIn = true;

    if (! ownerBeingDestroyed())
    {
        saveLoginValue (savedToken, jwtToken);
        saveLoginValue (savedExpiry, juce::String (jwtExpiresAt));
    }

    return true;
}

void ZKOnlineManager::saveLoginValue (const juce::String& name, const juce::String& value)
{
    credentials->store (name, value);
}

//==================================================================================================
void ZKOnlineManager::login (juce::String address, juce::String password)
{
    email = address;

    auto url = makeStoreUrl ("/api/auth/login")
                   .withParameter ("email", address)
                   .withParameter ("password", password);

    juce::WeakReference<ZKOnlineManager> weak (this);

    sendApiRequest (url, true, false, [weak] (bool success, int status, juce::String body, juce::String error,
                                              juce::StringPairArray)
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        auto message = error;

        if (status == 401)
            message = "The username or password you entered does not match our records.";

        if (success)
        {
            if (self->parseTokenResponse (body, message))
            {
                self->saveLoginValue (savedEmail, self->email);
                self->listeners.call ([] (Listener& l) { l.loginSucceeded(); });

                if (weak == nullptr)
                    return;

                self->downloadCatalog();
                self->fetchPurchasedProducts();
                return;
            }

            self->listeners.call ([&message] (Listener& l) { l.loginFailed (message); });
            return;
        }

        if (message.isEmpty())
            message = "An unknown error occurred when trying to reach the Corval Samples server.";

        self->listeners.call ([&message] (Listener& l) { l.loginFailed (message); });
    });
}

void ZKOnlineManager::registerAccount (juce::String address, juce::String password, juce::String firstName,
                                       juce::String lastName, ApiCallback callback)
{
    auto url = makeStoreUrl ("/api/auth/register")
                   .withParameter ("email", address)
                   .withParameter ("password", password)
                   .withParameter ("first_name", firstName)
                   .withParameter ("last_name", lastName);

    juce::WeakReference<ZKOnlineManager> weak (this);

    sendApiRequest (url, true, false, [weak, address, callback] (bool success, int status, juce::String body,
                                                                 juce::String error, juce::StringPairArray headers)
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        if (success && status == 200)
        {
            juce::String parseError;
            const bool ok = self->parseTokenResponse (body, parseError);

            if (ok)
            {
                self->email = address;
                self->saveLoginValue (savedEmail, address);
            }

            if (callback)
                callback (ok, 200, body, parseError, headers);

            return;
        }

        juce::String joined;
        auto json = parseStoreJson (body);

        if (isJsonObject (json))
        {
            auto errors = json.getProperty ("errors", {});

            if (auto* fields = errors.getDynamicObject())
            {
                for (auto& field : fields->getProperties())
                    if (auto* texts = field.value.getArray())
                        for (auto& text : *texts)
                            joined << text.toString() << " ";
            }
        }

        if (joined.isNotEmpty())
            error = joined;

        if (callback)
            callback (success, status, body, error, headers);
    });
}

void ZKOnlineManager::refreshLoginToken (ApiCallback callback)
{
    if (jwtToken.isEmpty())
    {
        if (callback)
            callback (false, 0, {}, "Can't refresh the JWT token because we don't have one.", {});
        return;
    }

    auto request = std::make_shared<PendingRequest>();
    request->url = makeStoreUrl ("/api/auth/refresh");
    request->post = true;
    request->needsAuth = true;
    request->isRenewal = true;

    juce::WeakReference<ZKOnlineManager> weak (this);

    request->callback = [weak, callback] (bool success, int status, juce::String body, juce::String error,
                                          juce::StringPairArray headers)
    {
        auto* self = weak.get();

        if (self == nullptr || self->stopped || self->ownerBeingDestroyed())
            return;

        if (! success && status < 400)
        {
            // The store was not reached: the token stays, the caller hears why.
            if (callback)
                callback (false, status, body, error, headers);
            return;
        }

        if (status >= 400)
        {
            self->loggedIn = false;
            self->jwtToken.clear();

            if (callback)
                callback (false, status, body, error, headers);
            return;
        }

        juce::String parseError;
        const bool ok = self->parseTokenResponse (body, parseError);

        if (callback)
            callback (ok, status, body, parseError, headers);
    };

    queueRequest (request);
}

void ZKOnlineManager::logout()
{
    loggedIn = false;
    jwtToken.clear();
    jwtExpiresAt = 0;
    email.clear();

    credentials->remove (savedEmail);
    credentials->remove (savedToken);
    credentials->remove (savedExpiry);

    listeners.call ([] (Listener& l) { l.loggedOut(); });
}

bool ZKOnlineManager::isTokenExpired()
{
    auto expiry = credentials->load (savedExpiry).getLargeIntValue();

    if (expiry < 1)
        return true;

    jwtExpiresAt = expiry;
    const auto secondsLeft = (float) ((double) (expiry - juce::Time::currentTimeMillis()) / 1000.0);
    return secondsLeft < 3600.0f;
}

void ZKOnlineManager::registerDeviceToken (juce::String token)
{
    if (token.isEmpty())
    {
        logImportant ("registerDeviceToken() called with blank token.");
        return;
    }

    auto url = makeStoreUrl ("/api/push-notifications/save-token")
                   .withParameter ("token", token)
                   .withParameter ("k", makeRequestKey());

    sendApiRequest (url, true, false, [] (bool success, int status, juce::String, juce::String error,
                                          juce::StringPairArray)
    {
        if (success && status == 200)
            return;

        logStandard ("Unable to send device token to ZK servers. HTTP Status: " + juce::String (status)
                     + " Error message: " + error);
    });
}

//==================================================================================================
void ZKOnlineManager::restoreLogin()
{
    if (auto* settings = services.userSettings)
    {
        if (settings->containsKey (oldEmailKey) || settings->containsKey (oldTokenKey)
            || settings->containsKey (oldExpiryKey))
        {
            // One-time move of a login that an older version kept in the settings file.
            if (settings->containsKey (oldEmailKey))
                saveLoginValue (savedEmail, settings->getValue (oldEmailKey));
            if (settings->containsKey (oldTokenKey))
                saveLoginValue (savedToken, settings->getValue (oldTokenKey));
            if (settings->containsKey (oldExpiryKey))
                saveLoginValue (savedExpiry, settings->getValue (oldExpiryKey));

            settings->removeValue (oldEmailKey);
            settings->removeValue (oldTokenKey);
            settings->removeValue (oldExpiryKey);
            SettingsStore::saveIfNeeded (settings);
        }
    }

    email = credentials->load (savedEmail);
    jwtToken = credentials->load (savedToken);
    auto expiry = credentials->load (savedExpiry).getLargeIntValue();

    if (expiry > 0)
        jwtExpiresAt = expiry;

    if (expiry > 0 && ! isTokenExpired())
    {
        loggedIn = true;
        listeners.call ([] (Listener& l) { l.loginSucceeded(); });
        refreshCatalog();
        return;
    }

    juce::WeakReference<ZKOnlineManager> weak (this);

    refreshLoginToken ([weak] (bool, int status, juce::String body, juce::String error, juce::StringPairArray)
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        if (self->loggedIn)
        {
            self->listeners.call ([] (Listener& l) { l.loginSucceeded(); });

            if (weak != nullptr)
                self->refreshCatalog();
            return;
        }

        auto json = parseStoreJson (body);

        if (status == 500 && isJsonObject (json)
            && json.getProperty ("message", {}).toString() == "The token has been blacklisted")
        {
            logStandard ("Not logged in. Status code: " + juce::String (status) + "\n" + "Response: " + body + "\n"
                         + error);
            return;
        }

        self->refreshCatalog();
    });
}
