#include "store/ZKCredentialStore.h"

#include <libsecret/secret.h>

namespace
{
const SecretSchema& loginSchema()
{
    static const SecretSchema schema {
        "com.hollowind.corvalinthrop.StoreLogin",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "name", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return schema;
}

// libsecret reaches the Secret Service over the session bus. Without a session bus address it would
// try to launch a bus of its own (and with it a keyring that may wait for a password prompt), so in
// that case the secret service counts as unreachable.
bool sessionBusAvailable()
{
    return juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {}).isNotEmpty();
}

void clearError (GError*& error)
{
    if (error != nullptr)
        g_error_free (error);

    error = nullptr;
}
} // namespace

bool ZKCredentialStore::persistentStoreUsable()
{
    if (persistentState != 0)
        return persistentState > 0;

    persistentState = -1;

    if (! sessionBusAvailable())
        return false;

    // Probe with a lookup: it fails at once when no Secret Service answers on the bus.
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync (&loginSchema(), nullptr, &error,
                                                "service", service.toRawUTF8(), "name", "probe", nullptr);
    if (found != nullptr)
        secret_password_free (found);

    if (error == nullptr)
        persistentState = 1;

    clearError (error);
    return persistentState > 0;
}

bool ZKCredentialStore::store (const juce::String& name, const juce::String& value)
{
    const juce::ScopedLock sl (lock);

    if (persistentStoreUsable())
    {
        GError* error = nullptr;
        auto label = "Corvalinthrop store login (" + name + ")";
        auto ok = secret_password_store_sync (&loginSchema(), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(),
                                              value.toRawUTF8(), nullptr, &error,
                                              "service", service.toRawUTF8(), "name", name.toRawUTF8(), nullptr);
        const bool stored = ok && error == nullptr;
        clearError (error);

        if (stored)
        {
            memory.erase (name);
            return true;
        }
    }

    memory[name] = value;
    return false;
}

juce::String ZKCredentialStore::load (const juce::String& name)
{
    const juce::ScopedLock sl (lock);

    auto inMemory = memory.find (name);

    if (inMemory != memory.end())
        return inMemory->second;

    if (! persistentStoreUsable())
        return {};

    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync (&loginSchema(), nullptr, &error,
                                                "service", service.toRawUTF8(), "name", name.toRawUTF8(), nullptr);
    juce::String result;

    if (found != nullptr)
    {
        result = juce::String::fromUTF8 (found);
        secret_password_free (found);
    }

    clearError (error);
    return result;
}

void ZKCredentialStore::remove (const juce::String& name)
{
    const juce::ScopedLock sl (lock);

    memory.erase (name);

    if (! persistentStoreUsable())
        return;

    GError* error = nullptr;
    secret_password_clear_sync (&loginSchema(), nullptr, &error,
                                "service", service.toRawUTF8(), "name", name.toRawUTF8(), nullptr);
    clearError (error);
}
