#pragma once

#include "foundation/ZKRegularFile.h"

#include <cstdint>

/**
    The calls on the disk under ZKRegularFile, one implementation per platform
    (ZKRegularFile_posix.cpp, ...).
*/
namespace ZKRegularFilePlatform
{
using Handle = std::intptr_t;
constexpr Handle noHandle = -1;

/** Looks at what the path names without opening it, opens it for reading without waiting and judges
    what was opened: the handle of a regular file and its identity, or noHandle and the reason. */
Handle open (const juce::File& file, ZKRegularFile::Identity& identity, juce::String& failure);

/** Reads up to numBytes at the handle's position: the count read (less only at the end of the file),
    or -1 and the reason. */
juce::int64 read (Handle handle, void* dest, juce::int64 numBytes, juce::String& failure);

bool seek (Handle handle, juce::int64 position);

void close (Handle handle);

/** ZKRegularFile::identify. */
bool identify (const juce::File& file, ZKRegularFile::Identity& identity, juce::String& failure);
} // namespace ZKRegularFilePlatform
