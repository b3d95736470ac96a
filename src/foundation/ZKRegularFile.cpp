#include "foundation/ZKRegularFile.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKRegularFile
{
namespace
{
constexpr juce::int64 chunkBytes = 65536;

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

// An open descriptor of a regular file, closed with this object.
class Descriptor
{
public:
    // Looks at the path (without opening it), opens it without waiting and judges what was opened.
    Descriptor (const juce::File& file, juce::String& failure)
    {
        const auto path = file.getFullPathName();

        if (path.isEmpty())
        {
            failure = "the file does not exist";
            return;
        }

        struct stat info {};

        if (::stat (path.toRawUTF8(), &info) != 0)
        {
            failure = systemError (errno);
            return;
        }

        // Refused before opening: opening some devices already does something.
        if (! S_ISREG (info.st_mode))
        {
            failure = notRegular (info.st_mode);
            return;
        }

        do
            fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);

        if (fd < 0)
        {
            failure = systemError (errno);
            return;
        }

        // The path may have been replaced since it was looked at: what counts is what was opened.
        if (::fstat (fd, &info) != 0)
        {
            failure = systemError (errno);
            close();
            return;
        }

        if (! S_ISREG (info.st_mode))
        {
            failure = notRegular (info.st_mode);
            close();
            return;
        }

        // Reads of a regular file never wait; the flag only mattered for the opening.
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
        identity = identityOf (info);
    }

    ~Descriptor() { close(); }

    bool isOpen() const noexcept { return fd >= 0; }
    int get() const noexcept { return fd; }
    const Identity& getIdentity() const noexcept { return identity; }

    // The descriptor, now owned by the caller.
    int release() noexcept { return std::exchange (fd, -1); }

private:
    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    int fd = -1;
    Identity identity;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

// Reads up to numBytes at the descriptor's position; the count read, or -1 (with errno) on an error.
juce::int64 readFully (int fd, void* dest, juce::int64 numBytes)
{
    juce::int64 done = 0;

    while (done < numBytes)
    {
        const auto n = ::read (fd, static_cast<char*> (dest) + done, (size_t) (numBytes - done));

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;

        done += n;
    }

    return done;
}

// A seekable stream over a judged descriptor, which it owns.
class DescriptorInputStream : public juce::InputStream
{
public:
    DescriptorInputStream (int descriptor, juce::int64 length) : fd (descriptor), totalLength (length) {}
    ~DescriptorInputStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;

        position = newPosition;
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        if (maxBytesToRead <= 0)
            return 0;

        const auto n = readFully (fd, destBuffer, maxBytesToRead);

        if (n <= 0)
            return 0;

        position += n;
        return (int) n;
    }

private:
    int fd;
    juce::int64 totalLength;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (DescriptorInputStream)
};
} // namespace

bool Identity::operator< (const Identity& other) const noexcept
{
    return std::tie (device, inode, size, modifiedNs) < std::tie (other.device, other.inode, other.size, other.modifiedNs);
}

bool check (const juce::File& file, juce::String& failure)
{
    return Descriptor (file, failure).isOpen();
}

bool read (const juce::File& file, juce::MemoryBlock& bytes, juce::int64 maxBytes, juce::String& failure, Identity* identity)
{
    bytes.reset();
    Descriptor descriptor (file, failure);

    if (! descriptor.isOpen())
        return false;

    const auto limit = maxBytes >= 0 ? maxBytes : std::numeric_limits<juce::int64>::max();
    const auto tooLarge = "it is larger than " + juce::String (maxBytes) + " bytes";

    if (descriptor.getIdentity().size > limit)
    {
        failure = tooLarge;
        return false;
    }

    {
        // The file may grow while it is read: what is read counts, not the size it had.
        juce::MemoryOutputStream out (bytes, false);
        out.preallocate ((size_t) descriptor.getIdentity().size);
        juce::HeapBlock<char> buffer (chunkBytes);

        for (juce::int64 total = 0;;)
        {
            const auto n = readFully (descriptor.get(), buffer.get(), chunkBytes);

            if (n < 0 || total + n > limit)
            {
                failure = n < 0 ? systemError (errno) : tooLarge;
                out.reset();
                return false;
            }

            if (n == 0)
                break;

            out.write (buffer.get(), (size_t) n);
            total += n;
        }
    }

    if (identity != nullptr)
        *identity = descriptor.getIdentity();

    return true;
}

bool readText (const juce::File& file, juce::String& text, juce::String& failure)
{
    juce::MemoryBlock bytes;

    if (! read (file, bytes, -1, failure))
        return false;

    text = bytes.getSize() > 0 ? juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()) : juce::String();
    return true;
}

std::unique_ptr<juce::InputStream> openStream (const juce::File& file, juce::String& failure)
{
    Descriptor descriptor (file, failure);

    if (! descriptor.isOpen())
        return {};

    const auto size = descriptor.getIdentity().size;
    return std::make_unique<DescriptorInputStream> (descriptor.release(), size);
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
} // namespace ZKRegularFile
