#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

// Unpacking of zip archives (library archives and bundles) with every entry kept inside its folder.
namespace ZKArchiveExtraction
{
// Longest entry name accepted, in bytes, and longest single component of one.
constexpr size_t maxEntryNameBytes = 1024;
constexpr size_t maxEntryComponentBytes = 255;

// Checks an entry name as stored in the archive, before it becomes a text or a file: valid UTF-8,
// no NUL or other control character, at most maxEntryNameBytes, no absolute or drive-letter start,
// and no component (separated by '/' or '\') that is "..", only dots and blanks ("...", ".. "), a
// drive or longer than maxEntryComponentBytes. The failure says what is wrong.
juce::Result checkEntryName (const void* nameBytes, size_t numBytes);

// The entry names of an archive exactly as stored, read from its central directory the same way the
// framework's zip reader finds and walks it, so that both see the same entries. The stream must be
// able to seek; its position is left anywhere.
std::vector<std::string> readRawEntryNames (juce::InputStream& archive);

// Where an entry of the given name lands below targetFolder, or the empty file when it would land
// outside it (an absolute name, ".." components, a drive or back-slash path that climbs out, or a
// folder on the way that is a symbolic link leading elsewhere).
juce::File entryTarget (const juce::File& targetFolder, const juce::String& entryName);

// What one extraction may write: at most maxEntries entries and maxTotalBytes unpacked bytes in all,
// at most maxExpansion times the archive's own size (plus expansionAllowance), and never more than
// the target's volume has free. The sizes judged are those the archive states for its entries; an
// entry that inflates to more than it states is stopped there.
struct Budget
{
    int maxEntries = 50000;
    juce::int64 maxTotalBytes = (juce::int64) 256 << 30;
    juce::int64 maxExpansion = 100;
    juce::int64 expansionAllowance = (juce::int64) 16 << 20;
};

// Asked before every entry and every 64 KiB an extraction writes, on the extracting thread: false
// stops the extraction there, which then fails with cancelledMessage.
using KeepGoing = std::function<bool()>;
extern const char* const cancelledMessage;

// Extracts every entry of the archive (a seekable stream) into targetFolder, in order, overwriting
// existing files. The whole archive is refused before anything is written when any entry name fails
// checkEntryName or its entries exceed the budget. Stops at the first entry that fails: an entry
// that would land outside the folder, a symbolic-link entry (never created), one that inflates to
// more than it states, or one that cannot be read or written. The result names the entry. An
// extraction that fails, or that keepGoing stops, removes the files and folders it made.
juce::Result extractAll (juce::InputStream& archive, const juce::File& targetFolder, const Budget& budget = {},
                         const KeepGoing& keepGoing = {});
} // namespace ZKArchiveExtraction
