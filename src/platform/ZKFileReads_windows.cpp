#include "platform/ZKFileReads.h"

#include "foundation/ZKWindowsApi.h"

ZKFileReads::~ZKFileReads()
{
    close();
}

void ZKFileReads::close() noexcept
{
    if (handle != nullptr)
        ::CloseHandle ((HANDLE) handle);

    handle = nullptr;
}

bool ZKFileReads::open (const juce::File& file)
{
    close();
    const auto opened = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);

    if (opened == INVALID_HANDLE_VALUE)
        return false;

    handle = (void*) opened;
    return true;
}

bool ZKFileReads::isOpen() const noexcept
{
    return handle != nullptr;
}

bool ZKFileReads::read (juce::int64 offset, void* destination, std::size_t bytes) noexcept
{
    if (handle == nullptr || offset < 0)
        return false;

    auto* to = static_cast<char*> (destination);

    while (bytes > 0)
    {
        // Each read names its offset, so no file position is shared between reads.
        OVERLAPPED at {};
        at.Offset = (DWORD) ((juce::uint64) offset & 0xffffffffu);
        at.OffsetHigh = (DWORD) ((juce::uint64) offset >> 32);
        const auto chunk = (DWORD) juce::jmin (bytes, (std::size_t) (1u << 30));
        DWORD got = 0;

        if (! ::ReadFile ((HANDLE) handle, to, chunk, &got, &at) || got == 0)
            return false;

        to += got;
        offset += (juce::int64) got;
        bytes -= (std::size_t) got;
    }

    return true;
}
