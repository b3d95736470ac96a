#include "platform/ZKInstallStagingPlatform.h"

#include "foundation/ZKPrivateFolder.h"
#include "foundation/ZKWindowsUser.h"

namespace ZKInstallStagingPlatform
{
namespace
{
constexpr DWORD shareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identityOf (HANDLE handle, BY_HANDLE_FILE_INFORMATION& info)
{
    return ::GetFileInformationByHandle (handle, &info) != 0;
}

// True when the path still names the very file that the handle has open (not a link to it).
bool sameFile (HANDLE handle, const juce::File& file)
{
    const auto named = ::CreateFileW (file.getFullPathName().toWideCharPointer(), FILE_READ_ATTRIBUTES, shareEverything, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (named == INVALID_HANDLE_VALUE)
        return false;

    BY_HANDLE_FILE_INFORMATION opened {}, current {};
    const bool same = identityOf (handle, opened) && identityOf (named, current)
                      && opened.dwVolumeSerialNumber == current.dwVolumeSerialNumber
                      && opened.nFileIndexHigh == current.nFileIndexHigh && opened.nFileIndexLow == current.nFileIndexLow;
    ::CloseHandle (named);
    return same;
}
} // namespace

Locked lockFile (const juce::File& file, bool create, Handle& handle, juce::String& error)
{
    // Opened so that the holder can remove it (the name goes with the last open of it) and so that
    // others can open it to find it held; a link or junction in its place is opened as itself.
    const auto opened = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                       shareEverything, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

    if (opened == INVALID_HANDLE_VALUE)
    {
        const auto failure = ::GetLastError();
        if (! create && (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND))
            return Locked::missing;
        error = ZKWindowsUser::describe (failure);
        return Locked::failed;
    }

    BY_HANDLE_FILE_INFORMATION info {};
    if (! identityOf (opened, info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    {
        ::CloseHandle (opened);
        error = "it is a link or a folder, not a lock file";
        return Locked::failed;
    }

    // The lock of a byte range belongs to this open of the file: two installs of one process exclude
    // each other as two processes do.
    OVERLAPPED from {};
    if (! ::LockFileEx (opened, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &from))
    {
        const auto failure = ::GetLastError();
        ::CloseHandle (opened);
        if (failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING)
            return Locked::held;
        error = ZKWindowsUser::describe (failure);
        return Locked::failed;
    }

    // Whoever held it before may have removed the file after this open found it: the lock of a
    // file that no longer has this name marks nothing.
    if (! sameFile (opened, file))
    {
        ::CloseHandle (opened);
        return Locked::held;
    }

    handle = (Handle) opened;
    return Locked::yes;
}

void removeAndUnlock (const juce::File& file, Handle handle)
{
    if (handle == noHandle)
    {
        (void) ::DeleteFileW (file.getFullPathName().toWideCharPointer());
        return;
    }

    // The file this handle locked, whatever has the name meanwhile, goes when the handle closes.
    FILE_DISPOSITION_INFO disposition {};
    disposition.DeleteFile = TRUE;

    if (! ::SetFileInformationByHandle ((HANDLE) handle, FileDispositionInfo, &disposition, sizeof (disposition))
        && sameFile ((HANDLE) handle, file))
        (void) ::DeleteFileW (file.getFullPathName().toWideCharPointer());

    ::CloseHandle ((HANDLE) handle);
}

void unlock (Handle handle)
{
    if (handle != noHandle)
        ::CloseHandle ((HANDLE) handle);
}

juce::String createFolder (const juce::File& folder, bool ownerOnly, bool& nameTaken)
{
    nameTaken = false;

    if (ownerOnly)
    {
        juce::String error;
        const auto made = ZKPrivateFolder::create (folder, error);
        nameTaken = made == ZKPrivateFolder::Made::nameTaken;
        return made == ZKPrivateFolder::Made::yes ? juce::String() : nameTaken ? ZKWindowsUser::describe (ERROR_ALREADY_EXISTS) : error;
    }

    if (::CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr))
        return {};

    const auto failure = ::GetLastError();
    nameTaken = failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS;
    return ZKWindowsUser::describe (failure);
}

juce::String renameWithoutReplacing (const juce::File& folder, const juce::File& target, bool& nameTaken)
{
    bool otherDevice = false;
    return moveWithoutReplacing (folder, target, nameTaken, otherDevice);
}

juce::String moveWithoutReplacing (const juce::File& item, const juce::File& target, bool& nameTaken, bool& otherDevice)
{
    nameTaken = false;
    otherDevice = false;

    // Without MOVEFILE_REPLACE_EXISTING the rename fails when anything has the target's name; without
    // MOVEFILE_COPY_ALLOWED it only renames: another volume fails instead of a copy.
    if (::MoveFileExW (item.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                       MOVEFILE_WRITE_THROUGH))
        return {};

    const auto failure = ::GetLastError();
    nameTaken = failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS;
    otherDevice = failure == ERROR_NOT_SAME_DEVICE;
    return ZKWindowsUser::describe (failure);
}
} // namespace ZKInstallStagingPlatform
