#include "platform/ZKMappedPages.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace
{
#if JUCE_LINUX
// The resident kilobytes of the mapping that holds `address`, from the process's own map.
int residentKilobytesOfMapping (const void* address)
{
    std::ifstream smaps ("/proc/self/smaps");
    std::string line;
    bool inside = false;

    while (std::getline (smaps, line))
    {
        unsigned long from = 0, to = 0;

        if (std::sscanf (line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find (':') > line.find (' '))
            inside = (unsigned long) address >= from && (unsigned long) address < to;
        else if (inside && line.rfind ("Rss:", 0) == 0)
            return std::atoi (line.c_str() + 4);
    }

    return -1;
}
#endif
} // namespace

TEST (MappedPages, ReleasedPagesReadBackTheFileAndLeaveTheResidentMemory)
{
    const auto folder = zktest::makeTempFolder ("mapped");
    const auto file = folder.getChildFile ("data.bin");
    const int pageBytes = 4096;
    const int size = 6 * pageBytes + 100;

    juce::MemoryBlock bytes ((size_t) size);
    juce::Random random (7);
    for (int i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    juce::MemoryMappedFile map (file, juce::MemoryMappedFile::readOnly);
    ASSERT_NE (map.getData(), nullptr);
    const auto* data = static_cast<const unsigned char*> (map.getData());

    const auto matchesFile = [&]
    {
        return std::memcmp (data, bytes.getData(), (size_t) size) == 0;
    };

    ASSERT_TRUE (matchesFile()); // every page read once

    // Ranges that end and start inside pages, a range inside one page, nothing at all, and the whole
    // file: only whole pages go, and what is read afterwards is the file's.
    ZKMappedPages::release (data + 100, (size_t) pageBytes * 2);
    ZKMappedPages::release (data + pageBytes + 10, 20);
    ZKMappedPages::release (data, 0);
    ZKMappedPages::release (nullptr, 100);
    EXPECT_TRUE (matchesFile());

   #if JUCE_LINUX
    EXPECT_GE (residentKilobytesOfMapping (data), size / 1024);
    ZKMappedPages::release (data, (size_t) size);
    // The last page, which the file fills only in part, stays.
    EXPECT_LE (residentKilobytesOfMapping (data), pageBytes / 1024);
   #else
    ZKMappedPages::release (data, (size_t) size);
   #endif

    EXPECT_TRUE (matchesFile());
}
