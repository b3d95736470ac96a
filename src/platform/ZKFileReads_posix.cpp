#include "platform/ZKFileReads.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

ZKFileReads::~ZKFileReads()
{
    close();
}

void ZKFileReads::close() noexcept
{
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
}

bool ZKFileReads::open (const juce::File& file)
{
    close();
    descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    return descriptor >= 0;
}

bool ZKFileReads::isOpen() const noexcept
{
    return descriptor >= 0;
}

bool ZKFileReads::read (juce::int64 offset, void* destination, std::size_t bytes) noexcept
{
    if (descriptor < 0 || offset < 0)
        return false;

    auto* to = static_cast<char*> (destination);

    while (bytes > 0)
    {
        const auto got = ::pread (descriptor, to, bytes, (off_t) offset);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        to += got;
        offset += got;
        bytes -= (std::size_t) got;
    }

    return true;
}
