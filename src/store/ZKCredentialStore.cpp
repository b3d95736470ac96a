#include "store/ZKCredentialStore.h"

// What the store does alike on every system; the keeping of the values is in the file of each.

ZKCredentialStore::ZKCredentialStore() : ZKCredentialStore (defaultServiceName()) {}

ZKCredentialStore::ZKCredentialStore (juce::String serviceName) : service (std::move (serviceName)) {}

juce::String ZKCredentialStore::defaultServiceName()
{
    auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_CREDENTIAL_SERVICE", {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String ("Corvalinthrop");
}

bool ZKCredentialStore::isPersistent() const
{
    const juce::ScopedLock sl (lock);
    return persistentState == 1;
}
