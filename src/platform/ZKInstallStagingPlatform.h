#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/**
    The calls on the disk under ZKInstallStaging, one implementation per platform
    (ZKInstallStaging_posix.cpp, ...). Each returns an empty text on success, otherwise the reason in
    the system's words.
*/
namespace ZKInstallStagingPlatform
{
using Handle = std::intptr_t;
constexpr Handle noHandle = -1;

enum class Locked
{
    yes,
    held,   // another open of the file (in this process or another) holds the lock
    missing, // there is no such file (only when not creating it)
    failed
};

/** Opens the lock file (creating it when create is set) and locks it exclusively without waiting.
    The lock belongs to this open of the file: a second open, in this process too, finds it held, and
    it goes when the handle is closed or the process ends. A lock taken on a file that was removed or
    replaced meanwhile is given back and reported as held. */
Locked lockFile (const juce::File& file, bool create, Handle& handle, juce::String& error);

/** Removes the lock file, then closes the handle (which lets go of the lock). */
void removeAndUnlock (const juce::File& file, Handle handle);

/** Closes the handle and so lets go of the lock, leaving the lock file where it is. */
void unlock (Handle handle);

/** Creates the folder, failing when the name is taken; the folder is the user's alone when ownerOnly. */
juce::String createFolder (const juce::File& folder, bool ownerOnly, bool& nameTaken);

/** Renames the folder to target in one step, failing (nameTaken set) when target exists: an existing
    folder is never replaced. */
juce::String renameWithoutReplacing (const juce::File& folder, const juce::File& target, bool& nameTaken);

/** Renames a file or a folder to target in one step, never replacing anything there (nameTaken set
    then). otherDevice is set when target lies on another file system, which no rename can reach. */
juce::String moveWithoutReplacing (const juce::File& item, const juce::File& target, bool& nameTaken, bool& otherDevice);
} // namespace ZKInstallStagingPlatform
