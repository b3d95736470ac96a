#include "foundation/ZKSafeFileWriterPlatform.h"

#include "foundation/ZKWindowsUser.h"

namespace ZKSafeFileWriterPlatform
{
namespace
{
HANDLE handleOf (Handle handle)
{
    return (HANDLE) handle;
}

juce::String lastError()
{
    return ZKWindowsUser::describe (::GetLastError());
}
} // namespace

Created createExclusive (const juce::File& file, const juce::File& model, Handle& handle, juce::String& error)
{
    // CREATE_NEW never opens what is there, a link included. The new file's access is inherited from
    // its folder, as the file it replaces had it; of the model's attributes it takes the ones a user
    // sets (hidden, for example), except read-only, which would make the file it is to be impossible
    // to write.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;

    if (model != juce::File())
    {
        const auto modelAttributes = ::GetFileAttributesW (model.getFullPathName().toWideCharPointer());

        const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

        if (modelAttributes != INVALID_FILE_ATTRIBUTES && (modelAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
            && (modelAttributes & kept) != 0)
            attributes = modelAttributes & kept;
    }

    const auto created = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_NEW, attributes, nullptr);

    if (created == INVALID_HANDLE_VALUE)
    {
        const auto failure = ::GetLastError();

        if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS)
            return Created::nameTaken;

        error = ZKWindowsUser::describe (failure);
        return Created::failed;
    }

    handle = (Handle) created;
    return Created::yes;
}

juce::String write (Handle handle, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto chunk = (DWORD) juce::jmin (size, (size_t) (1 << 30));
        DWORD written = 0;

        if (! ::WriteFile (handleOf (handle), bytes, chunk, &written, nullptr))
            return lastError();

        // A file that takes nothing has no room left.
        if (written == 0)
            return ZKWindowsUser::describe (ERROR_DISK_FULL);

        bytes += written;
        size -= (size_t) written;
    }

    return {};
}

juce::String sync (Handle handle)
{
    if (! ::FlushFileBuffers (handleOf (handle)))
        return lastError();

    return {};
}

juce::String close (Handle handle)
{
    if (! ::CloseHandle (handleOf (handle)))
        return lastError();

    return {};
}

juce::String replace (const juce::File& temporary, const juce::File& target)
{
    // Write-through: the call returns once the rename is on the disk.
    if (! ::MoveFileExW (temporary.getFullPathName().toWideCharPointer(), target.getFullPathName().toWideCharPointer(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastError();

    return {};
}

juce::String syncFile (const juce::File& file)
{
    // Flushing needs a handle that may write; nothing is written through it.
    const auto opened = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);

    if (opened == INVALID_HANDLE_VALUE)
        return lastError();

    auto error = sync ((Handle) opened);
    ::CloseHandle (opened);
    return error;
}

juce::String syncFolder (const juce::File& folder)
{
    // A folder's entries cannot be flushed on their own here; the renames that change them are
    // written through to the disk (replace) before they return.
    if (! folder.isDirectory())
        return ZKWindowsUser::describe (ERROR_PATH_NOT_FOUND);

    return {};
}

void remove (const juce::File& file)
{
    (void) ::DeleteFileW (file.getFullPathName().toWideCharPointer());
}
} // namespace ZKSafeFileWriterPlatform
