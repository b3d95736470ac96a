#pragma once

#include <juce_core/juce_core.h>

class ZKPresetPictures;

// Turns a path written in a preset (relative to the preset or the sample-path folder) into the full
// path of an existing file. The effects read file names through this; the file manager answers.
class ZKRelativePathResolver
{
public:
    virtual ~ZKRelativePathResolver() = default;

    // The full path of an existing file (not a folder), else an empty string.
    virtual juce::String resolveRelativePath (const juce::String& path) const = 0;

    // The pictures of the preset whose paths this resolves (shared copies, one memory budget), or null
    // where there is no preset to hold them.
    virtual ZKPresetPictures* getPresetPictures() const { return nullptr; }
};
