#include "foundation/ZKWindowsUser.h"

#include <sddl.h>

#include <vector>

namespace ZKWindowsUser
{
namespace
{
// One token query of the given class, kept for the life of the process.
std::vector<BYTE> queryToken (TOKEN_INFORMATION_CLASS kind)
{
    std::vector<BYTE> data;
    HANDLE token = nullptr;

    if (! ::OpenProcessToken (::GetCurrentProcess(), TOKEN_QUERY, &token))
        return data;

    DWORD size = 0;
    ::GetTokenInformation (token, kind, nullptr, 0, &size);

    if (size > 0)
    {
        data.resize (size);
        if (! ::GetTokenInformation (token, kind, data.data(), size, &size))
            data.clear();
    }

    ::CloseHandle (token);
    return data;
}
} // namespace

PSID userSid()
{
    static const auto data = queryToken (TokenUser);
    return data.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*> (data.data())->User.Sid;
}

PSID defaultOwnerSid()
{
    static const auto data = queryToken (TokenOwner);
    return data.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*> (data.data())->Owner;
}

juce::String userSidText()
{
    auto* sid = userSid();
    LPWSTR text = nullptr;

    if (sid == nullptr || ! ::ConvertSidToStringSidW (sid, &text))
        return {};

    const juce::String result (text);
    ::LocalFree (text);
    return result;
}

juce::String describe (DWORD error)
{
    WCHAR buffer[512] = {};
    const auto length = ::FormatMessageW (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                          MAKELANGID (LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, (DWORD) std::size (buffer), nullptr);

    if (length == 0)
        return "error " + juce::String ((juce::int64) error);

    auto text = juce::String (buffer, (size_t) length).replaceCharacters ("\r\n", "  ").trim();
    return text.endsWithChar ('.') ? text.dropLastCharacters (1) : text;
}

OwnerOnlyAccess::OwnerOnlyAccess()
{
    const auto sid = userSidText();

    if (sid.isEmpty())
        return;

    // Protected (nothing inherited from above), full access for the user, passed on to every file and
    // folder inside.
    const auto text = "D:P(A;OICI;FA;;;" + sid + ")";

    if (! ::ConvertStringSecurityDescriptorToSecurityDescriptorW (text.toWideCharPointer(), SDDL_REVISION_1, &descriptor, nullptr))
    {
        descriptor = nullptr;
        return;
    }

    BOOL present = FALSE, defaulted = FALSE;
    if (! ::GetSecurityDescriptorDacl (descriptor, &present, &dacl, &defaulted) || ! present)
        dacl = nullptr;

    security.nLength = sizeof (security);
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
}

OwnerOnlyAccess::~OwnerOnlyAccess()
{
    if (descriptor != nullptr)
        ::LocalFree (descriptor);
}

bool isOwnerOnly (PACL dacl, bool isProtected)
{
    auto* user = userSid();

    if (dacl == nullptr || user == nullptr || ! isProtected)
        return false;

    ACL_SIZE_INFORMATION info {};
    if (! ::GetAclInformation (dacl, &info, sizeof (info), AclSizeInformation) || info.AceCount == 0)
        return false;

    for (DWORD i = 0; i < info.AceCount; ++i)
    {
        void* ace = nullptr;
        if (! ::GetAce (dacl, i, &ace))
            return false;

        const auto* header = static_cast<const ACE_HEADER*> (ace);

        // Denials take nothing away from the user; any grant must be to the user.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;

        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;

        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*> (ace);
        if (! ::EqualSid (reinterpret_cast<PSID> (&allowed->SidStart), user))
            return false;
    }

    return true;
}
} // namespace ZKWindowsUser
