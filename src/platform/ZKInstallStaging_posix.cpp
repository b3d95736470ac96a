#include "platform/ZKInstallStagingPlatform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKInstallStagingPlatform
{
namespace
{
juce::String describe (int error)
{
    return juce::String (std::strerror (error));
}

bool sameFile (int fd, const juce::File& file)
{
    struct stat opened {}, named {};
    return ::fstat (fd, &opened) == 0 && ::lstat (file.getFullPathName().toRawUTF8(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}
} // namespace

Locked lockFile (const juce::File& file, bool create, Handle& handle, juce::String& error)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open (file.getFullPathName().toRawUTF8(), flags, 0600);

    if (fd < 0)
    {
        if (errno == ENOENT && ! create)
            return Locked::missing;
        error = describe (errno);
        return Locked::failed;
    }

    // flock, not fcntl: its lock belongs to this open of the file, so that two installs of one
    // process exclude each other as two processes do.
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EINTR)
            continue;

        const int failure = errno;
        ::close (fd);
        if (failure == EWOULDBLOCK)
            return Locked::held;
        error = describe (failure);
        return Locked::failed;
    }

    // Whoever held it before may have removed the file after this open found it: the lock of a
    // file that no longer has this name marks nothing.
    if (! sameFile (fd, file))
    {
        ::close (fd);
        return Locked::held;
    }

    handle = (Handle) fd;
    return Locked::yes;
}

void removeAndUnlock (const juce::File& file, Handle handle)
{
    (void) ::unlink (file.getFullPathName().toRawUTF8());
    if (handle != noHandle)
        ::close ((int) handle);
}

void unlock (Handle handle)
{
    if (handle != noHandle)
        ::close ((int) handle);
}

juce::String createFolder (const juce::File& folder, bool ownerOnly, bool& nameTaken)
{
    nameTaken = false;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), ownerOnly ? 0700 : 0777) == 0)
        return {};

    nameTaken = errno == EEXIST;
    return describe (errno);
}

juce::String renameWithoutReplacing (const juce::File& folder, const juce::File& target, bool& nameTaken)
{
    nameTaken = false;
    const auto from = folder.getFullPathName();
    const auto to = target.getFullPathName();

    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return {};

    if (errno == EEXIST)
    {
        nameTaken = true;
        return describe (EEXIST);
    }

    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return describe (errno);

    // A file system without that rename: taking the name with a new empty folder first makes sure no
    // one else's folder is there, and a rename over an empty folder replaces it in one step.
    if (::mkdir (to.toRawUTF8(), 0700) != 0)
    {
        nameTaken = errno == EEXIST;
        return describe (errno);
    }

    if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
    {
        const int failure = errno;
        (void) ::rmdir (to.toRawUTF8());
        nameTaken = failure == ENOTEMPTY || failure == EEXIST;
        return describe (failure);
    }

    return {};
}

juce::String moveWithoutReplacing (const juce::File& item, const juce::File& target, bool& nameTaken, bool& otherDevice)
{
    nameTaken = false;
    otherDevice = false;
    const auto from = item.getFullPathName();
    const auto to = target.getFullPathName();

    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return {};

    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
    {
        // A file system without that rename: a folder takes the way of renameWithoutReplacing, a
        // file a new link that fails on a taken name, then the old name goes.
        struct stat facts {};
        if (::lstat (from.toRawUTF8(), &facts) == 0 && S_ISDIR (facts.st_mode))
            return renameWithoutReplacing (item, target, nameTaken);
        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            if (::unlink (from.toRawUTF8()) == 0)
                return {};
            const int failure = errno;
            (void) ::unlink (to.toRawUTF8());
            return describe (failure);
        }
    }

    nameTaken = errno == EEXIST || errno == ENOTEMPTY;
    otherDevice = errno == EXDEV;
    return describe (errno);
}
} // namespace ZKInstallStagingPlatform
