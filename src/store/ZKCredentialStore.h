#pragma once

#include <juce_core/juce_core.h>
#include <map>

// The user's protected credential storage: a few named secrets of the store login, kept in the
// system's own store of secrets: on Linux the desktop's Secret Service (through libsecret) when a
// session bus offers one, on Windows the credential manager (generic credentials of the user).
// When none can be reached the values live in this object's memory only, so a login lasts until the
// program ends; they are never written to a file in clear. One implementation per platform
// (ZKCredentialStore_posix.cpp, ...).
//
// Every value is stored under two names: the service (the program's name, or the value of
// CORVALINTHROP_CREDENTIAL_SERVICE, which lets tests keep to their own items) and the value's name.
class ZKCredentialStore
{
public:
    ZKCredentialStore();
    explicit ZKCredentialStore (juce::String serviceName);

    // True when values go to the system's store (they outlive the program).
    bool isPersistent() const;

    bool store (const juce::String& name, const juce::String& value);
    // The stored value, or an empty text when there is none.
    juce::String load (const juce::String& name);
    void remove (const juce::String& name);

    const juce::String& getServiceName() const { return service; }

    static juce::String defaultServiceName();

private:
    bool persistentStoreUsable();

    juce::String service;
    int persistentState = 0; // 0 untried, 1 usable, -1 not reachable
    std::map<juce::String, juce::String> memory;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ZKCredentialStore)
};
