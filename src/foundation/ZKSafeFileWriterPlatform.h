#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

/**
    The calls on the disk under ZKSafeFileWriter, one implementation per platform
    (ZKSafeFileWriter_posix.cpp, ...). Each returns an empty text on success, otherwise the reason in
    the system's words ("No space left on device"). Nothing here logs, retries a whole step or removes
    anything it was not asked to.
*/
namespace ZKSafeFileWriterPlatform
{
using Handle = std::intptr_t;
constexpr Handle noHandle = -1;

enum class Created
{
    yes,
    nameTaken, // something already has that name: the caller picks another
    failed
};

/** Creates the file, failing when the name exists (never following a link there). When model names
    an existing regular file, the new file takes its permissions, so a replaced file keeps them. */
Created createExclusive (const juce::File& file, const juce::File& model, Handle& handle, juce::String& error);

/** Writes all the bytes, or fails; some of them may have reached the file then. */
juce::String write (Handle handle, const void* data, size_t size);

/** Flushes the file's data to the disk. */
juce::String sync (Handle handle);

/** Closes the file; the handle is gone afterwards whatever the result. */
juce::String close (Handle handle);

/** Puts the temporary file in the target's place in one step: the target's name then names either
    the old file or the new one, never neither or a mixture. */
juce::String replace (const juce::File& temporary, const juce::File& target);

/** Flushes a file already written and closed to the disk. */
juce::String syncFile (const juce::File& file);

/** Makes the folder's entries (the rename) durable, where the platform allows it. */
juce::String syncFolder (const juce::File& folder);

/** Removes a file this writer created. */
void remove (const juce::File& file);
} // namespace ZKSafeFileWriterPlatform
