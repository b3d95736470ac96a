#include "support/SmallFileSystem.h"

#include "support/TestEnvironment.h"

#include <cerrno>
#include <cstring>

#if JUCE_WINDOWS
namespace zktest
{
// A file system of a given size cannot be had here without the rights to make a disk: the tests
// that need one skip that part.
SmallFileSystem::SmallFileSystem (juce::int64)
{
    whyNot = "a small file system of its own cannot be mounted on Windows";
}

SmallFileSystem::~SmallFileSystem() = default;

juce::int64 SmallFileSystem::freeBytes() const { return 0; }
bool SmallFileSystem::makeReadOnly() { return false; }
bool SmallFileSystem::leaveFree (juce::int64) { return false; }
} // namespace zktest
#else
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zktest
{
SmallFileSystem::SmallFileSystem (juce::int64 bytes)
    : folder (makeTempFolder ("smallfs"))
{
    const auto options = "size=" + juce::String (bytes) + ",mode=0755";
    if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.toRawUTF8()) == 0)
        mounted = true;
    else
        whyNot = "no small file system could be mounted (" + juce::String (std::strerror (errno)) + ")";
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted)
        ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    folder.deleteRecursively();
}

juce::int64 SmallFileSystem::freeBytes() const
{
    struct statvfs info {};
    if (::statvfs (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}

bool SmallFileSystem::makeReadOnly()
{
    return mounted
           && ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr) == 0;
}

bool SmallFileSystem::leaveFree (juce::int64 bytes)
{
    if (! mounted)
        return false;

    const auto filler = folder.getChildFile ("filler");
    filler.deleteFile();
    const auto toTake = freeBytes() - bytes;
    if (toTake < 0)
        return false;

    juce::MemoryBlock block ((size_t) toTake, true);
    return (toTake == 0 || filler.replaceWithData (block.getData(), block.getSize())) && freeBytes() == bytes;
}
} // namespace zktest
#endif
