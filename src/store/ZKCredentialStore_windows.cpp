#include "store/ZKCredentialStore.h"

#include "foundation/ZKWindowsApi.h"
#include <wincred.h>

namespace
{
// One generic credential per value, named "<service>/<name>", its secret the value's UTF-8 bytes.
juce::String targetOf (const juce::String& service, const juce::String& name)
{
    return service + "/" + name;
}

// The credential manager answers "not found" for a name it does not hold; any other failure of a
// lookup means it cannot be used (no logon session of the user, for example).
bool lookUp (const juce::String& target, juce::String& value, DWORD& error)
{
    PCREDENTIALW found = nullptr;

    if (! ::CredReadW (target.toWideCharPointer(), CRED_TYPE_GENERIC, 0, &found))
    {
        error = ::GetLastError();
        return false;
    }

    error = 0;
    value = found->CredentialBlobSize > 0
                ? juce::String::fromUTF8 (reinterpret_cast<const char*> (found->CredentialBlob), (int) found->CredentialBlobSize)
                : juce::String();

    // The copy of the secret in this buffer is wiped before it is given back.
    if (found->CredentialBlob != nullptr)
        ::SecureZeroMemory (found->CredentialBlob, found->CredentialBlobSize);

    ::CredFree (found);
    return true;
}
} // namespace

bool ZKCredentialStore::persistentStoreUsable()
{
    if (persistentState != 0)
        return persistentState > 0;

    juce::String ignored;
    DWORD error = 0;
    persistentState = lookUp (targetOf (service, "probe"), ignored, error) || error == ERROR_NOT_FOUND ? 1 : -1;
    return persistentState > 0;
}

bool ZKCredentialStore::store (const juce::String& name, const juce::String& value)
{
    const juce::ScopedLock sl (lock);

    // The credential manager holds a few kilobytes per credential; a larger value stays in memory.
    if (persistentStoreUsable() && value.getNumBytesAsUTF8() <= CRED_MAX_CREDENTIAL_BLOB_SIZE)
    {
        const auto target = targetOf (service, name);
        const auto label = "Corvalinthrop store login (" + name + ")";
        juce::MemoryBlock secret (value.toRawUTF8(), value.getNumBytesAsUTF8());

        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<LPWSTR> (target.toWideCharPointer());
        credential.Comment = const_cast<LPWSTR> (label.toWideCharPointer());
        credential.UserName = const_cast<LPWSTR> (name.toWideCharPointer());
        credential.CredentialBlobSize = (DWORD) secret.getSize();
        credential.CredentialBlob = static_cast<LPBYTE> (secret.getData());
        // Kept for this user on this computer, never carried to others with a roaming profile.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;

        const bool stored = ::CredWriteW (&credential, 0) != 0;
        ::SecureZeroMemory (secret.getData(), secret.getSize());

        if (stored)
        {
            memory.erase (name);
            return true;
        }
    }

    // An older value kept for the name would outlive this one: it goes.
    if (persistentStoreUsable())
        ::CredDeleteW (targetOf (service, name).toWideCharPointer(), CRED_TYPE_GENERIC, 0);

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

    juce::String result;
    DWORD error = 0;
    lookUp (targetOf (service, name), result, error);
    return result;
}

void ZKCredentialStore::remove (const juce::String& name)
{
    const juce::ScopedLock sl (lock);

    memory.erase (name);

    if (persistentStoreUsable())
        ::CredDeleteW (targetOf (service, name).toWideCharPointer(), CRED_TYPE_GENERIC, 0);
}
