// The credential storage over the Secret Service, and its in-memory fallback.
#include "store/ZKCredentialStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace
{
bool fileTreeContains (const juce::File& folder, const juce::String& text)
{
    if (! folder.isDirectory())
        return false;

    for (auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);

        if (data.toString().contains (text))
            return true;
    }

    return false;
}

// scripts/test runs the suite inside a private session bus with its own unlocked keyring.
bool keyringProvided()
{
    return juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_KEYRING_DIR", {}).isNotEmpty();
}
} // namespace

TEST (StoreCredentials, SecretsSurviveTheObjectOnlyInTheSecretServiceAndNeverInClear)
{
    const auto service = "CorvalinthropTest-" + juce::Uuid().toString();
    const juce::String secret ("secret-" + juce::Uuid().toString());

    {
        ZKCredentialStore store (service);
        store.store ("jwtToken", secret);
        EXPECT_EQ (store.load ("jwtToken"), secret);

        if (keyringProvided())
            EXPECT_TRUE (store.isPersistent());
    }

    ZKCredentialStore later (service);
    const auto found = later.load ("jwtToken");
    EXPECT_EQ (found, later.isPersistent() ? secret : juce::String());

    EXPECT_FALSE (fileTreeContains (zktest::scratchRoot(), secret));

    if (keyringProvided())
        EXPECT_FALSE (fileTreeContains (juce::File (juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_KEYRING_DIR", {})), secret));

    later.remove ("jwtToken");
    EXPECT_EQ (later.load ("jwtToken"), "");
    EXPECT_EQ (ZKCredentialStore (service).load ("jwtToken"), "");
}

TEST (StoreCredentials, WithoutASessionBusTheLoginLastsOnlyInMemory)
{
    const auto bus = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");

    const auto service = "CorvalinthropTest-" + juce::Uuid().toString();
    {
        ZKCredentialStore store (service);
        store.store ("jwtToken", "in-memory");
        EXPECT_FALSE (store.isPersistent());
        EXPECT_EQ (store.load ("jwtToken"), "in-memory");
        store.remove ("jwtToken");
        EXPECT_EQ (store.load ("jwtToken"), "");
        store.store ("email", "a@example.com");
    }

    EXPECT_EQ (ZKCredentialStore (service).load ("email"), "");
    EXPECT_FALSE (fileTreeContains (zktest::scratchRoot(), "a@example.com"));

    if (bus.isNotEmpty())
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", bus.toRawUTF8(), 1);
}
