#include "platform/ZKFolderSafetyPlatform.h"

#include "foundation/ZKWindowsApi.h"

#include <vector>

namespace ZKFolderSafetyPlatform
{
juce::File realLocationOfExisting (const juce::File& existing)
{
    // Opened for nothing but its name, following every link and junction; a folder opens too.
    const auto handle = ::CreateFileW (existing.getFullPathName().toWideCharPointer(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return existing;

    std::vector<WCHAR> buffer (MAX_PATH + 1);
    auto length = ::GetFinalPathNameByHandleW (handle, buffer.data(), (DWORD) buffer.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);

    if (length >= buffer.size())
    {
        buffer.resize (length + 1);
        length = ::GetFinalPathNameByHandleW (handle, buffer.data(), (DWORD) buffer.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }

    ::CloseHandle (handle);

    if (length == 0 || length >= buffer.size())
        return existing;

    // The name comes in the long form: "\\?\C:\..." or "\\?\UNC\server\share\...".
    auto path = juce::String (buffer.data(), (size_t) length);

    if (path.startsWith ("\\\\?\\UNC\\"))
        path = "\\\\" + path.substring (8);
    else if (path.startsWith ("\\\\?\\"))
        path = path.substring (4);

    return juce::File::isAbsolutePath (path) ? juce::File (path) : existing;
}
} // namespace ZKFolderSafetyPlatform
