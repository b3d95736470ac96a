#include "foundation/ZKRegularFilePlatform.h"

#include "foundation/ZKWindowsUser.h"

namespace ZKRegularFilePlatform
{
namespace
{
using ZKRegularFile::Identity;

juce::String notRegular (const char* kind)
{
    return "it is " + juce::String (kind) + ", not a regular file";
}

bool isMissing (DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH
           || error == ERROR_BAD_NET_NAME;
}

juce::String systemError (DWORD error)
{
    if (isMissing (error))
        return "the file does not exist";

    return "the file cannot be read (" + ZKWindowsUser::describe (error) + ")";
}

// Paths in the system's device namespace ("\\.\pipe\name", "\\.\COM1", "\\?\GLOBALROOT\...") name no
// file of a drive or a share: they are told apart by their text alone, before anything is opened.
// Nothing: the path names a drive's or a share's file (also in the "\\?\C:\..." form).
const char* deviceNamespaceKind (const juce::String& path)
{
    if (! (path.startsWith ("\\\\.\\") || path.startsWith ("\\\\?\\") || path.startsWith ("//./") || path.startsWith ("//?/")))
        return nullptr;

    const auto rest = path.substring (4).replaceCharacter ('/', '\\');

    if (rest.length() >= 3 && juce::CharacterFunctions::isLetter (rest[0]) && rest[1] == ':' && rest[2] == '\\')
        return nullptr;

    if (rest.startsWithIgnoreCase ("UNC\\"))
        return nullptr;

    return rest.startsWithIgnoreCase ("pipe\\") ? "a named pipe" : "a device";
}

// A name of the device namespace is known by its text, lower-cased: the same name, the same thing.
Identity identityOfName (const juce::String& path)
{
    Identity identity;
    identity.device = ~(juce::uint64) 0;
    identity.inode = (juce::uint64) path.toLowerCase().hashCode64();
    return identity;
}

juce::int64 nanosecondsSince1970 (FILETIME time)
{
    // File times count 100 ns steps from 1601.
    const auto ticks = ((juce::int64) time.dwHighDateTime << 32) | (juce::int64) time.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

Identity identityOf (const BY_HANDLE_FILE_INFORMATION& info)
{
    Identity identity;
    identity.device = (juce::uint64) info.dwVolumeSerialNumber;
    identity.inode = ((juce::uint64) info.nFileIndexHigh << 32) | (juce::uint64) info.nFileIndexLow;
    identity.size = ((juce::int64) info.nFileSizeHigh << 32) | (juce::int64) info.nFileSizeLow;
    identity.modifiedNs = nanosecondsSince1970 (info.ftLastWriteTime);
    return identity;
}

// What an open handle is: a file of a disk (then its information), or why not.
bool judge (HANDLE handle, BY_HANDLE_FILE_INFORMATION& info, juce::String& failure)
{
    switch (::GetFileType (handle))
    {
        case FILE_TYPE_DISK: break;
        case FILE_TYPE_PIPE: failure = notRegular ("a named pipe"); return false;
        case FILE_TYPE_CHAR: failure = notRegular ("a device"); return false;
        default:             failure = notRegular ("not a file"); return false;
    }

    if (! ::GetFileInformationByHandle (handle, &info))
    {
        failure = systemError (::GetLastError());
        return false;
    }

    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        failure = notRegular ("a folder");
        return false;
    }

    return true;
}

constexpr DWORD shareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
} // namespace

Handle open (const juce::File& file, Identity& identity, juce::String& failure)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
    {
        failure = "the file does not exist";
        return noHandle;
    }

    // Refused before opening: opening a pipe takes one of its connections, opening some devices
    // already does something.
    if (auto* kind = deviceNamespaceKind (path))
    {
        failure = notRegular (kind);
        return noHandle;
    }

    // A reserved name ("NUL", "COM1") may have no attributes to give: then the opened handle is judged.
    WIN32_FILE_ATTRIBUTE_DATA attributes {};

    if (! ::GetFileAttributesExW (path.toWideCharPointer(), GetFileExInfoStandard, &attributes))
    {
        const auto error = ::GetLastError();

        if (isMissing (error))
        {
            failure = systemError (error);
            return noHandle;
        }
    }

    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        failure = notRegular ("a folder");
        return noHandle;
    }

    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
    {
        failure = notRegular ("a device");
        return noHandle;
    }

    // Shared for deleting too, so that a save may put a new file in this one's place while it is read.
    const auto handle = ::CreateFileW (path.toWideCharPointer(), GENERIC_READ, shareEverything, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        failure = systemError (::GetLastError());
        return noHandle;
    }

    // A reserved name opens a device wherever it lies: what counts is what was opened.
    BY_HANDLE_FILE_INFORMATION info {};

    if (! judge (handle, info, failure))
    {
        ::CloseHandle (handle);
        return noHandle;
    }

    identity = identityOf (info);
    return (Handle) handle;
}

juce::int64 read (Handle handle, void* dest, juce::int64 numBytes, juce::String& failure)
{
    juce::int64 done = 0;

    while (done < numBytes)
    {
        const auto wanted = (DWORD) juce::jmin (numBytes - done, (juce::int64) (1 << 30));
        DWORD n = 0;

        if (! ::ReadFile ((HANDLE) handle, static_cast<char*> (dest) + done, wanted, &n, nullptr))
        {
            const auto error = ::GetLastError();

            if (error == ERROR_HANDLE_EOF)
                break;

            failure = systemError (error);
            return -1;
        }

        if (n == 0)
            break;

        done += n;
    }

    return done;
}

bool seek (Handle handle, juce::int64 position)
{
    LARGE_INTEGER to {};
    to.QuadPart = position;
    return ::SetFilePointerEx ((HANDLE) handle, to, nullptr, FILE_BEGIN) != 0;
}

void close (Handle handle)
{
    ::CloseHandle ((HANDLE) handle);
}

bool identify (const juce::File& file, Identity& identity, juce::String& failure)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
    {
        failure = "the file does not exist";
        return false;
    }

    if (auto* kind = deviceNamespaceKind (path))
    {
        identity = identityOfName (path);
        failure = notRegular (kind);
        return false;
    }

    // Opened for its attributes only: nothing of the file is read, and a folder opens too.
    const auto handle = ::CreateFileW (path.toWideCharPointer(), FILE_READ_ATTRIBUTES, shareEverything, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        failure = systemError (::GetLastError());
        return false;
    }

    BY_HANDLE_FILE_INFORMATION info {};
    const bool regular = judge (handle, info, failure);
    const bool known = regular || ::GetFileType (handle) == FILE_TYPE_DISK;
    ::CloseHandle (handle);

    identity = known ? identityOf (info) : identityOfName (path);
    return regular;
}
} // namespace ZKRegularFilePlatform
