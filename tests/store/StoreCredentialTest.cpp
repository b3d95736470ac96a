// The credential storage over the system's store of secrets, and its in-memory fallback.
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

#if ! JUCE_WINDOWS
TEST (StoreCredentials, WithoutASessionBusTheLoginLastsOnlyInMemory)
{
    const auto bus = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
    zktest::unsetEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS");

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
        zktest::setEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", bus);
}
#else
// The credential manager is there for every user who is logged on; a value larger than it keeps
// (a few kilobytes) lasts in memory only, and never in clear on the disk.
TEST (StoreCredentials, TheCredentialManagerKeepsTheLoginAndWhatItCannotHoldStaysInMemory)
{
    const auto service = "CorvalinthropTest-" + juce::Uuid().toString();
    const auto large = "large-" + juce::String::repeatedString ("0123456789", 600);
    {
        ZKCredentialStore store (service);
        EXPECT_TRUE (store.store ("email", "a@example.com"));
        EXPECT_TRUE (store.isPersistent());
        EXPECT_FALSE (store.store ("jwtToken", large));
        EXPECT_EQ (store.load ("jwtToken"), large);
    }

    ZKCredentialStore later (service);
    EXPECT_EQ (later.load ("email"), "a@example.com");
    EXPECT_EQ (later.load ("jwtToken"), "");
    EXPECT_FALSE (fileTreeContains (zktest::scratchRoot(), large));
    later.remove ("email");
    EXPECT_EQ (ZKCredentialStore (service).load ("email"), "");
}
#endif
