#include "platform/ZKTrash.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKTrash
{
namespace
{
// The home trash of the freedesktop trash specification: $XDG_DATA_HOME/Trash, where
// $XDG_DATA_HOME is ~/.local/share unless it is set to an absolute path.
juce::File homeTrash()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (dataHome) ? juce::File (dataHome)
                                                             : juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                                                   .getChildFile (".local/share");
    return base.getChildFile ("Trash");
}

// Makes the folder and any missing one above it, each readable by its owner only.
bool makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;
    if (folder.getParentDirectory() == folder || ! makeFolder (folder.getParentDirectory()))
        return false;
    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || folder.isDirectory();
}

bool sameDevice (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    return ::lstat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev;
}

// The original path for the info file, escaped as a URI path is (the slashes stay).
juce::String escapedPath (const juce::String& path)
{
    juce::String escaped;
    for (const auto* c = path.toRawUTF8(); *c != 0; ++c)
    {
        const auto byte = (unsigned char) *c;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) byte) || juce::String ("/-_.~").containsChar ((juce::juce_wchar) byte))
            escaped << (char) byte;
        else
            escaped << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
    return escaped;
}

juce::String deletionDate()
{
    const auto now = std::time (nullptr);
    std::tm local {};
    ::localtime_r (&now, &local);
    char text[32] {};
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Claims a name in the trash by creating its info file exclusively (two programs trashing at once
// never take the same name); returns the name, or empty when none could be had.
juce::String claimName (const juce::File& info, const juce::File& files, const juce::File& item, int& descriptor)
{
    const auto stem = item.getFileNameWithoutExtension(), extension = item.getFileExtension();
    for (int n = 1; n < 10000; ++n)
    {
        const auto name = n == 1 ? item.getFileName() : stem + "." + juce::String (n) + extension;
        if (files.getChildFile (name).exists())
            continue;
        descriptor = ::open (info.getChildFile (name + ".trashinfo").getFullPathName().toRawUTF8(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0)
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}
} // namespace

bool moveToTrash (const juce::File& item)
{
    if (! item.exists())
        return false;

    const auto trash = homeTrash();
    const auto files = trash.getChildFile ("files"), info = trash.getChildFile ("info");
    if (! makeFolder (files) || ! makeFolder (info))
        return false;

    // The home trash holds only what lies on its own file system; a move to it never copies.
    if (! sameDevice (item, files))
        return false;

    int descriptor = -1;
    const auto name = claimName (info, files, item, descriptor);
    if (name.isEmpty())
        return false;

    const auto infoFile = info.getChildFile (name + ".trashinfo");
    const auto text = "[Trash Info]\nPath=" + escapedPath (item.getFullPathName()) + "\nDeletionDate=" + deletionDate() + "\n";
    const auto* bytes = text.toRawUTF8();
    const auto length = (ssize_t) std::strlen (bytes);
    const bool written = ::write (descriptor, bytes, (size_t) length) == length;
    const bool closed = ::close (descriptor) == 0;

    if (written && closed && ::rename (item.getFullPathName().toRawUTF8(), files.getChildFile (name).getFullPathName().toRawUTF8()) == 0)
        return true;

    infoFile.deleteFile();
    return false;
}
} // namespace ZKTrash
