// A folder of the fuzz target's own, for the files it writes for each input.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace zkfuzz
{
/** Makes a new folder whose name begins with the name given, removed when the fuzzer ends: in memory
    where the machine has a memory file system (every input writes files; the disk would set the
    pace), else under the temporary folder. Call once. */
inline juce::File makeOwnFolder (const char* name)
{
    static juce::File folder;
    const juce::File shm ("/dev/shm");
    const auto parent = shm.isDirectory() && shm.hasWriteAccess() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    folder = parent.getNonexistentChildFile (name, {});
    folder.createDirectory();
    std::atexit ([] { folder.deleteRecursively(); });
    return folder;
}
} // namespace zkfuzz
