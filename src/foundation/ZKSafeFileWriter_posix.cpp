#include "foundation/ZKSafeFileWriterPlatform.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKSafeFileWriterPlatform
{
namespace
{
// strerror_r comes in two forms; either gives the system's own words for the error.
[[maybe_unused]] juce::String fromStrerror (int result, const char* buffer)
{
    return result == 0 ? juce::String (buffer) : juce::String ("error");
}

[[maybe_unused]] juce::String fromStrerror (const char* text, const char*)
{
    return juce::String (text);
}

juce::String describe (int error)
{
    char buffer[256] = {};
    return fromStrerror (::strerror_r (error, buffer, sizeof (buffer)), buffer);
}

int descriptorOf (Handle handle)
{
    return (int) handle;
}
} // namespace

Created createExclusive (const juce::File& file, const juce::File& model, Handle& handle, juce::String& error)
{
    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

    if (fd < 0)
    {
        if (errno == EEXIST)
            return Created::nameTaken;
        error = describe (errno);
        return Created::failed;
    }

    struct stat info {};
    if (model != juce::File() && ::stat (model.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
        (void) ::fchmod (fd, info.st_mode & 07777);

    handle = (Handle) fd;
    return Created::yes;
}

juce::String write (Handle handle, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (descriptorOf (handle), bytes, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return describe (errno);
        }

        // A regular file that takes nothing has no room left.
        if (written == 0)
            return describe (ENOSPC);

        bytes += written;
        size -= (size_t) written;
    }

    return {};
}

juce::String sync (Handle handle)
{
    while (::fsync (descriptorOf (handle)) != 0)
        if (errno != EINTR)
            return describe (errno);

    return {};
}

juce::String close (Handle handle)
{
    // The descriptor is gone after an interrupted close on this system: only a real error counts.
    if (::close (descriptorOf (handle)) != 0 && errno != EINTR)
        return describe (errno);

    return {};
}

juce::String replace (const juce::File& temporary, const juce::File& target)
{
    const auto from = temporary.getFullPathName();
    const auto to = target.getFullPathName();

    if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
        return describe (errno);

    return {};
}

juce::String syncFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return describe (errno);

    auto error = sync ((Handle) fd);
    ::close (fd);
    return error;
}

juce::String syncFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return describe (errno);

    juce::String error;
    while (::fsync (fd) != 0)
    {
        // Some file systems cannot flush a folder; the rename stands there as it is.
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != ENOTSUP)
            error = describe (errno);
        break;
    }

    ::close (fd);
    return error;
}

void remove (const juce::File& file)
{
    const auto path = file.getFullPathName();
    (void) ::unlink (path.toRawUTF8());
}
} // namespace ZKSafeFileWriterPlatform
