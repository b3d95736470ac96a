#pragma once

#include <juce_core/juce_core.h>

// Unpacking of zip archives (library archives and bundles) with every entry kept inside its folder.
namespace ZKArchiveExtraction
{
// Where an entry of the given name lands below targetFolder, or the empty file when it would land
// outside it (an absolute name, ".." components, a drive or back-slash path that climbs out, or a
// folder on the way that is a symbolic link leading elsewhere).
juce::File entryTarget (const juce::File& targetFolder, const juce::String& entryName);

// Extracts every entry of the archive into targetFolder, in order, overwriting existing files.
// Stops at the first entry that fails: an entry that would land outside the folder, a symbolic-link
// entry (never created), or one that cannot be read or written. The result names the entry.
juce::Result extractAll (juce::ZipFile& archive, const juce::File& targetFolder);
} // namespace ZKArchiveExtraction
