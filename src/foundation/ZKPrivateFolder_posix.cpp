#include "foundation/ZKPrivateFolder.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ZKPrivateFolder
{
Made create (const juce::File& folder, juce::String& error)
{
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
        return Made::yes;

    if (errno == EEXIST)
        return Made::nameTaken;

    error = std::strerror (errno);
    return Made::failed;
}

juce::String perUserName (const juce::String& name)
{
    return name + "-" + juce::String ((juce::int64) ::geteuid());
}

bool isOwn (const juce::File& folder)
{
    struct stat info {};

    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    if (! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    if ((info.st_mode & 0777) != 0700)
        return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;

    return true;
}
} // namespace ZKPrivateFolder
