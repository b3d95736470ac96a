#pragma once

#include <juce_core/juce_core.h>
#include <map>

// The user's protected credential storage: a few named secrets of the store login, kept in the
// desktop's Secret Service (through libsecret) when a session bus offers one. When none can be
// reached the values live in this object's memory only, so a login lasts until the program ends;
// they are never written to a file in clear.
//
// Every value is stored under two attributes: the service (the program's name, or the value of
// CORVALINTHROP_CREDENTIAL_SERVICE, which lets tests keep to their own items) and the value's name.
class ZKCredentialStore
{
public:
    ZKCredentialStore();
    explicit ZKCredentialStore (juce::String serviceName);

    // True when values go to the Secret Service (they outlive the program).
    bool isPersistent() const;

    bool store (const juce::String& name, const juce::String& value);
    // The stored value, or an empty text when there is none.
    juce::String load (const juce::String& name);
    void remove (const juce::String& name);

    const juce::String& getServiceName() const { return service; }

    static juce::String defaultServiceName();

private:
    bool secretServiceUsable();

    juce::String service;
    int secretServiceState = 0; // 0 untried, 1 usable, -1 not reachable
    std::map<juce::String, juce::String> memory;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ZKCredentialStore)
};
