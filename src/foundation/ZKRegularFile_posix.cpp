#include "foundation/ZKRegularFilePlatform.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKRegularFilePlatform
{
namespace
{
using ZKRegularFile::Identity;

juce::String describeKind (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a named pipe";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISDIR (mode))
        return "a folder";
    return "not a file";
}

juce::String notRegular (mode_t mode)
{
    return "it is " + describeKind (mode) + ", not a regular file";
}

juce::String systemError (int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return "the file does not exist";

    return "the file cannot be read (" + juce::String (std::strerror (error)) + ")";
}

Identity identityOf (const struct stat& info)
{
    Identity identity;
    identity.device = (juce::uint64) info.st_dev;
    identity.inode = (juce::uint64) info.st_ino;
    identity.size = (juce::int64) info.st_size;
    identity.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    return identity;
}
} // namespace

Handle open (const juce::File& file, Identity& identity, juce::String& failure)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
    {
        failure = "the file does not exist";
        return noHandle;
    }

    struct stat info {};

    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        failure = systemError (errno);
        return noHandle;
    }

    // Refused before opening: opening some devices already does something.
    if (! S_ISREG (info.st_mode))
    {
        failure = notRegular (info.st_mode);
        return noHandle;
    }

    int fd = -1;

    do
        fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
    {
        failure = systemError (errno);
        return noHandle;
    }

    // The path may have been replaced since it was looked at: what counts is what was opened.
    if (::fstat (fd, &info) != 0)
    {
        failure = systemError (errno);
        ::close (fd);
        return noHandle;
    }

    if (! S_ISREG (info.st_mode))
    {
        failure = notRegular (info.st_mode);
        ::close (fd);
        return noHandle;
    }

    // Reads of a regular file never wait; the flag only mattered for the opening.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    identity = identityOf (info);
    return (Handle) fd;
}

juce::int64 read (Handle handle, void* dest, juce::int64 numBytes, juce::String& failure)
{
    juce::int64 done = 0;

    while (done < numBytes)
    {
        const auto n = ::read ((int) handle, static_cast<char*> (dest) + done, (size_t) (numBytes - done));

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            failure = systemError (errno);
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
    return ::lseek ((int) handle, (off_t) position, SEEK_SET) >= 0;
}

void close (Handle handle)
{
    ::close ((int) handle);
}

bool identify (const juce::File& file, Identity& identity, juce::String& failure)
{
    struct stat info {};

    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        failure = file.getFullPathName().isEmpty() ? juce::String ("the file does not exist") : systemError (errno);
        return false;
    }

    identity = identityOf (info);

    if (! S_ISREG (info.st_mode))
    {
        failure = notRegular (info.st_mode);
        return false;
    }

    return true;
}
} // namespace ZKRegularFilePlatform
