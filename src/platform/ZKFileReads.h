#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// A file opened for reads at given offsets, through the system's file cache without mapping the file
// into the process: the bytes read count as the process's memory only where they are copied to, and
// reading changes no mapping (so other threads of the process are not interrupted to forget one).
// Opening and reading enter the kernel: never on the audio thread. One thread reads at a time.
class ZKFileReads
{
public:
    ZKFileReads() = default;
    ~ZKFileReads();

    // Opens the file for reading, closing the one opened before; false when it cannot be opened.
    bool open (const juce::File& file);
    bool isOpen() const noexcept;

    // Exactly `bytes` bytes from `offset` on; false when the file holds fewer or the read fails.
    bool read (juce::int64 offset, void* destination, std::size_t bytes) noexcept;

private:
    void close() noexcept;

   #if JUCE_WINDOWS
    void* handle = nullptr;
   #else
    int descriptor = -1;
   #endif

    JUCE_DECLARE_NON_COPYABLE (ZKFileReads)
};
