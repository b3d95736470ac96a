// Store requests and login against the loopback server.
#include "StoreTestSupport.h"

using S = StoreTestServer;

TEST_F (StoreClientTest, ErrorAnswersAreClassifiedAndDeliveredOnce)
{
    struct Case
    {
        int status;
        const char* body;
        bool json;
        const char* expected;
    };
    const Case cases[] = {
        { 500, R"({"error":"x","message":"y"})", true, "Server response: y" },
        { 403, R"({"error":"x"})", true, "Server response: x" },
        { 500, "plain failure text", false, "plain failure text" },
        { 404, "[1,2]", false, "[1,2]" },
    };

    auto& client = makeManager();

    for (auto& c : cases)
    {
        auto answer = c.json ? S::answer (c.status, juce::JSON::parse (c.body))
                             : S::object ({ { "status", c.status }, { "body", c.body } });
        server.setRoute ("/store/thing", answer);
        ApiAnswer result;
        client.sendApiRequest (client.makeStoreUrl ("/thing"), false, false, result.callback());
        ASSERT_TRUE (waitFor ([&] { return result.calls > 0; })) << c.body;
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.error, juce::String (c.expected));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (result.calls, 1);
    }
}

TEST_F (StoreClientTest, RequestNeedingLoginWithoutTokenFailsAtOnceAndSendsNothing)
{
    auto& client = makeManager();
    ApiAnswer result;
    client.sendApiRequest (client.makeStoreUrl ("/api/products/purchased"), false, true, result.callback());

    EXPECT_EQ (result.calls, 1); // synchronously
    EXPECT_EQ (result.status, -1);
    EXPECT_EQ (result.error, "This API call requires authentication.");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (server.getRequests().isEmpty());
}

TEST_F (StoreClientTest, PlainHttpIsRefusedForAnyHostButLoopback)
{
    EXPECT_TRUE (ZKStoreSettings::isPermittedAddress (juce::URL ("https://store.example.com/store")));
    EXPECT_TRUE (ZKStoreSettings::isPermittedAddress (juce::URL ("http://127.0.0.1:8080/store")));
    EXPECT_TRUE (ZKStoreSettings::isPermittedAddress (juce::URL ("http://localhost/x")));
    EXPECT_FALSE (ZKStoreSettings::isPermittedAddress (juce::URL ("http://store.example.com/store")));
    EXPECT_FALSE (ZKStoreSettings::isPermittedAddress (juce::URL ("http://127.0.0.1.example.com/x")));
    EXPECT_FALSE (ZKStoreSettings::isPermittedAddress (juce::URL ("ftp://127.0.0.1/x")));
    EXPECT_FALSE (ZKStoreSettings::isPermittedAddress (juce::URL ("file:///etc/passwd")));

    zktest::setEnvironmentVariable ("CORVALINTHROP_STORE_BASE_URL", "http://store.example.com/store");
    auto& client = makeManager();
    client.login ("user@example.com", "secret");
    ASSERT_TRUE (waitFor ([&] { return listener.count ("loginFailed") == 1; }));
    EXPECT_EQ (listener.loginFailures[0], "The store address must use HTTPS.");
}

TEST_F (StoreClientTest, TokenRepliesAreReadByTheirRules)
{
    struct Case
    {
        const char* body;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        { "not json", false, "Unable to parse the Corval Samples server's response." },
        { R"({"error":"UNAUTHORIZED"})", false, "The username or password you have entered is invalid." },
        { R"({"error":"expired"})", false, "The token was not valid. Server response: expired" },
        { R"({"message":"slow down"})", false, "Server response: slow down" },
        { R"({"expires_in":3600})", false, "The server's response did not contain the expected access token." },
        { R"({"access_token":"tok","expires_in":3600})", true, "" },
    };

    auto& client = makeManager();

    for (auto& c : cases)
    {
        juce::String error;
        const auto before = juce::Time::currentTimeMillis();
        EXPECT_EQ (client.parseTokenResponse (c.body, error), c.ok) << c.body;
        EXPECT_EQ (error, juce::String (c.error)) << c.body;

        if (c.ok)
        {
            EXPECT_TRUE (client.isLoggedIn());
            EXPECT_GE (client.getTokenExpiry(), before + 3600000);
            EXPECT_LE (client.getTokenExpiry(), juce::Time::currentTimeMillis() + 3600000);
            EXPECT_EQ (credentials->load ("jwtToken"), "tok");
        }
    }
}

TEST_F (StoreClientTest, LoginSucceedsThenFetchesCatalogAndPurchases)
{
    server.setRoute ("/store/api/auth/login", S::answer (200, tokenReply ("token-1")));
    server.setRoute ("/store/product_catalog.json", S::answer (200, S::array ({})));
    server.setRoute ("/store/api/products/purchased", S::answer (200, S::object ({ { "purchases", S::array ({}) } })));

    auto& client = makeManager();
    client.login ("user@example.com", "pa&ss=word");

    ASSERT_TRUE (waitFor ([&] { return listener.count ("catalogUpdated") >= 2; }));
    EXPECT_EQ (listener.events[0], "loginSucceeded");
    EXPECT_TRUE (client.isLoggedIn());
    EXPECT_EQ (client.getLoginEmail(), "user@example.com");
    EXPECT_EQ (credentials->load ("email"), "user@example.com");
    EXPECT_EQ (credentials->load ("jwtToken"), "token-1");

    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 3);
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_EQ (requests[0]["form"]["email"].toString(), "user@example.com");
    EXPECT_EQ (requests[0]["form"]["password"].toString(), "pa&ss=word");
    EXPECT_EQ (requests[0]["authorization"].toString(), "");
    EXPECT_EQ (requests[0]["accept"].toString(), "application/json");
    EXPECT_EQ (requests[1]["path"].toString(), "/store/product_catalog.json");
    EXPECT_EQ (requests[1]["authorization"].toString(), "Bearer token-1");
    EXPECT_EQ (requests[2]["path"].toString(), "/store/api/products/purchased");
}

TEST_F (StoreClientTest, LoginFailuresReachTheListeners)
{
    struct Case
    {
        juce::var answer;
        const char* message;
    };
    const Case cases[] = {
        { S::answer (401, S::object ({ { "message", "anything" } })), "The username or password you entered does not match our records." },
        { S::object ({ { "status", 500 }, { "body", "" } }), "An unknown error occurred when trying to reach the Corval Samples server." },
        { S::answer (200, S::object ({ { "error", "Unauthorized" } })), "The username or password you have entered is invalid." },
    };

    auto& client = makeManager();

    for (auto& c : cases)
    {
        listener.loginFailures.clear();
        server.setRoute ("/store/api/auth/login", c.answer);
        client.login ("user@example.com", "wrong");
        ASSERT_TRUE (waitFor ([&] { return listener.loginFailures.size() == 1; }));
        EXPECT_EQ (listener.loginFailures[0], juce::String (c.message));
        EXPECT_FALSE (client.isLoggedIn());
    }

    EXPECT_EQ (listener.count ("loginSucceeded"), 0);
}

TEST_F (StoreClientTest, RegistrationReportsJoinedErrorsAndOnlyATokenLogsIn)
{
    auto& client = makeManager();

    auto errors = juce::JSON::parse (R"({"errors":{"email":["Taken."],"password":["Too short.","Needs a digit."]}})");
    server.setRoute ("/store/api/auth/register", S::answer (422, errors));
    ApiAnswer refused;
    client.registerAccount ("a@example.com", "pw", "Ann", "Lee", refused.callback());
    ASSERT_TRUE (waitFor ([&] { return refused.calls == 1; }));
    EXPECT_FALSE (refused.success);
    EXPECT_EQ (refused.error, "Taken. Too short. Needs a digit. ");

    auto fields = server.getRequests ("/store/api/auth/register")[0]["form_order"];
    EXPECT_EQ (juce::JSON::toString (fields, true), R"(["email", "password", "first_name", "last_name"])");

    // Created, but no token: success for the panel, no login claimed.
    server.setRoute ("/store/api/auth/register", S::answer (201, S::object ({ { "id", 7 } })));
    ApiAnswer created;
    client.registerAccount ("a@example.com", "pw", "Ann", "Lee", created.callback());
    ASSERT_TRUE (waitFor ([&] { return created.calls == 1; }));
    EXPECT_TRUE (created.success);
    EXPECT_FALSE (client.isLoggedIn());

    server.setRoute ("/store/api/auth/register", S::answer (200, S::object ({ { "status", "ok" } })));
    ApiAnswer noToken;
    client.registerAccount ("a@example.com", "pw", "Ann", "Lee", noToken.callback());
    ASSERT_TRUE (waitFor ([&] { return noToken.calls == 1; }));
    EXPECT_FALSE (noToken.success);
    EXPECT_EQ (noToken.error, "The server's response did not contain the expected access token.");
    EXPECT_FALSE (client.isLoggedIn());
    EXPECT_EQ (credentials->load ("jwtToken"), "");

    server.setRoute ("/store/api/auth/register", S::answer (200, tokenReply ("fresh")));
    ApiAnswer registered;
    client.registerAccount ("a@example.com", "pw", "Ann", "Lee", registered.callback());
    ASSERT_TRUE (waitFor ([&] { return registered.calls == 1; }));
    EXPECT_TRUE (registered.success);
    EXPECT_TRUE (client.isLoggedIn());
    EXPECT_EQ (client.getLoginEmail(), "a@example.com");
    EXPECT_EQ (listener.count ("loginSucceeded"), 0);
}

TEST_F (StoreClientTest, RefusedTokenIsRenewedAndTheRequestSentAgain)
{
    auto& client = makeManager();
    juce::String error;
    ASSERT_TRUE (client.parseTokenResponse (juce::JSON::toString (tokenReply ("old")), error));

    server.setRoute ("/store/api/products/purchased",
                     S::array ({ S::answer (401, S::object ({ { "message", "expired" } })),
                                 S::answer (200, S::object ({ { "purchases", S::array ({}) } })) }));
    server.setRoute ("/store/api/auth/refresh", S::answer (200, tokenReply ("new")));

    ApiAnswer result;
    client.sendApiRequest (client.makeStoreUrl ("/api/products/purchased"), false, true, result.callback());
    ASSERT_TRUE (waitFor ([&] { return result.calls > 0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    EXPECT_EQ (result.calls, 1);
    EXPECT_TRUE (result.success);
    EXPECT_EQ (result.status, 200);

    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 3);
    EXPECT_EQ (requests[0]["authorization"].toString(), "Bearer old");
    EXPECT_EQ (requests[1]["path"].toString(), "/store/api/auth/refresh");
    EXPECT_EQ (requests[1]["authorization"].toString(), "Bearer old");
    EXPECT_EQ (requests[2]["authorization"].toString(), "Bearer new");
}

TEST_F (StoreClientTest, FailedRenewalEndsTheLoginAndAnswersOnce)
{
    auto& client = makeManager();
    juce::String error;
    ASSERT_TRUE (client.parseTokenResponse (juce::JSON::toString (tokenReply ("old")), error));

    server.setRoute ("/store/api/products/purchased", S::answer (401, S::object ({ { "message", "expired" } })));
    server.setRoute ("/store/api/auth/refresh", S::answer (401, S::object ({ { "message", "no" } })));

    ApiAnswer result;
    client.sendApiRequest (client.makeStoreUrl ("/api/products/purchased"), false, true, result.callback());
    ASSERT_TRUE (waitFor ([&] { return result.calls > 0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    EXPECT_EQ (result.calls, 1);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.status, 401);
    EXPECT_EQ (result.error, "Server response: expired");
    EXPECT_FALSE (client.isLoggedIn());
    EXPECT_EQ (server.getRequests().size(), 2);
    // The saved login stays for the next start.
    EXPECT_EQ (credentials->load ("jwtToken"), "old");

    ApiAnswer noToken;
    client.refreshLoginToken (noToken.callback());
    EXPECT_EQ (noToken.calls, 1);
    EXPECT_EQ (noToken.status, 0);
    EXPECT_EQ (noToken.error, "Can't refresh the JWT token because we don't have one.");
}

TEST_F (StoreClientTest, LogoutClearsEverythingEvenWhenLoggedOut)
{
    auto& client = makeManager();
    client.logout();
    EXPECT_EQ (listener.count ("loggedOut"), 1);

    juce::String error;
    ASSERT_TRUE (client.parseTokenResponse (juce::JSON::toString (tokenReply ("t")), error));
    client.logout();
    EXPECT_FALSE (client.isLoggedIn());
    EXPECT_EQ (client.getTokenExpiry(), 0);
    EXPECT_EQ (credentials->load ("jwtToken"), "");
    EXPECT_EQ (listener.count ("loggedOut"), 2);
    EXPECT_TRUE (server.getRequests().isEmpty());
}

TEST_F (StoreClientTest, StartupRestoreUsesValidTokenAndRenewsShortOnes)
{
    server.setRoute ("/store/product_catalog.json", S::answer (200, S::array ({})));
    server.setRoute ("/store/api/products/purchased", S::answer (200, S::object ({ { "purchases", S::array ({}) } })));
    server.setRoute ("/store/api/auth/refresh", S::answer (200, tokenReply ("renewed", 7200)));

    saveLogin ("long", 7200);
    {
        auto& client = makeManager();
        client.initialise (nullptr);
        EXPECT_TRUE (client.isLoggedIn());
        EXPECT_EQ (listener.count ("loginSucceeded"), 1);
        ASSERT_TRUE (waitFor ([&] { return server.getRequests().size() == 2; }));
        EXPECT_TRUE (server.getRequests ("/store/api/auth/refresh").isEmpty());
    }

    manager.reset();
    saveLogin ("short", 1800);
    auto& client = makeManager();
    EXPECT_TRUE (client.isTokenExpired());
    client.initialise (nullptr);
    EXPECT_FALSE (client.isLoggedIn());
    ASSERT_TRUE (waitFor ([&] { return client.isLoggedIn(); }));
    EXPECT_EQ (server.getRequests ("/store/api/auth/refresh")[0]["authorization"].toString(), "Bearer short");
    EXPECT_EQ (credentials->load ("jwtToken"), "renewed");
}

TEST_F (StoreClientTest, BlacklistedTokenAtStartupSkipsTheCatalogRefresh)
{
    server.setRoute ("/store/api/auth/refresh",
                     S::answer (500, S::object ({ { "message", "The token has been blacklisted" } })));
    saveLogin ("bad", 10);

    auto& client = makeManager();
    client.initialise (nullptr);
    ASSERT_TRUE (waitFor ([&] { return server.getRequests().size() == 1; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    EXPECT_EQ (server.getRequests().size(), 1);
    EXPECT_FALSE (client.isLoggedIn());
    EXPECT_FALSE (client.isCatalogReady());
}

TEST_F (StoreClientTest, OldSettingsKeysMoveIntoTheCredentialStoreOnce)
{
    juce::PropertiesFile::Options options;
    auto file = zktest::makeTempFolder ("settings").getChildFile ("Corvalinthrop.xml");
    juce::PropertiesFile settings (file, options);
    const auto expiry = juce::Time::currentTimeMillis() + 7200 * 1000;
    settings.setValue ("loginEmail", "old@example.com");
    settings.setValue ("loginJwtToken", "legacy-token");
    settings.setValue ("loginJwtExpiresAt", juce::String (expiry));
    settings.saveIfNeeded();

    server.setRoute ("/store/product_catalog.json", S::answer (200, S::array ({})));
    server.setRoute ("/store/api/products/purchased", S::answer (200, S::object ({ { "purchases", S::array ({}) } })));

    auto& client = makeManager (&settings);
    client.initialise (nullptr);

    EXPECT_TRUE (client.isLoggedIn());
    EXPECT_EQ (client.getLoginEmail(), "old@example.com");
    EXPECT_EQ (credentials->load ("jwtToken"), "legacy-token");
    EXPECT_FALSE (settings.containsKey ("loginJwtToken"));
    EXPECT_FALSE (file.loadFileAsString().contains ("legacy-token"));
    manager.reset();
}

TEST_F (StoreClientTest, DeviceTokenIsSentWithTheHourlyKey)
{
    server.setRoute ("/store/api/push-notifications/save-token", S::answer (200, S::object ({})));
    auto& client = makeManager();
    client.registerDeviceToken ({});
    client.registerDeviceToken ("device-1");
    ASSERT_TRUE (waitFor ([&] { return server.getRequests().size() == 1; }));

    auto request = server.getRequests()[0];
    EXPECT_EQ (request["form"]["token"].toString(), "device-1");
    EXPECT_EQ (request["form"]["k"].toString(), makeRequestKey());
    EXPECT_EQ (makeRequestKey().length(), 32);
    EXPECT_TRUE (makeRequestKey().containsOnly ("0123456789abcdef"));
}
