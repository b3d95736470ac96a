#include "foundation/ZKPrivateFolder.h"

#include "foundation/ZKWindowsUser.h"

#include <aclapi.h>

namespace ZKPrivateFolder
{
Made create (const juce::File& folder, juce::String& error)
{
    ZKWindowsUser::OwnerOnlyAccess access;

    if (access.attributes() == nullptr)
    {
        error = "the current user cannot be told";
        return Made::failed;
    }

    if (::CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), access.attributes()))
        return Made::yes;

    const auto failure = ::GetLastError();

    if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS)
        return Made::nameTaken;

    error = ZKWindowsUser::describe (failure);
    return Made::failed;
}

juce::String perUserName (const juce::String& name)
{
    // Each user's temporary folder lies in that user's profile.
    return name;
}

bool isOwn (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const auto attributes = ::GetFileAttributesW (path.toWideCharPointer());

    // A junction or a link is judged as itself, never by where it leads.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (::GetNamedSecurityInfoW (path.toWideCharPointer(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;

    auto* user = ZKWindowsUser::userSid();
    auto* defaultOwner = ZKWindowsUser::defaultOwnerSid();
    const bool ours = owner != nullptr
                      && ((user != nullptr && ::EqualSid (owner, user)) || (defaultOwner != nullptr && ::EqualSid (owner, defaultOwner)));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool isProtected = ::GetSecurityDescriptorControl (descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
    const bool narrow = ZKWindowsUser::isOwnerOnly (dacl, isProtected);
    ::LocalFree (descriptor);

    if (! ours)
        return false;

    if (narrow)
        return true;

    ZKWindowsUser::OwnerOnlyAccess access;

    return access.accessList() != nullptr
           && ::SetNamedSecurityInfoW (const_cast<LPWSTR> (path.toWideCharPointer()), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       access.accessList(), nullptr) == ERROR_SUCCESS;
}
} // namespace ZKPrivateFolder
