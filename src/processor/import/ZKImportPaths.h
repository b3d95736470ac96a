#pragma once

// Sample paths of imported instruments, which may be written with either separator whatever system
// the instrument was made on.

#include <juce_core/juce_core.h>

namespace ZKImportPaths
{
/** The path with every backslash turned into a forward slash, which JUCE accepts on every system. */
inline juce::String withForwardSlashes (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/');
}

/** The file that a sample path names: an absolute path as it is, a relative one inside the folder.
    The path is tried as written and, when that names no existing file, with forward slashes; the
    second form is returned when neither exists. */
inline juce::File resolveSampleFile (const juce::File& folder, const juce::String& path)
{
    const auto resolve = [&folder] (const juce::String& p)
    { return juce::File::isAbsolutePath (p) ? juce::File (p) : folder.getChildFile (p); };

    const auto asWritten = resolve (path);
    if (asWritten.existsAsFile() || ! path.containsChar ('\\'))
        return asWritten;
    return resolve (withForwardSlashes (path));
}
} // namespace ZKImportPaths
