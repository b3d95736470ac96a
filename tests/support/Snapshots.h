#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zktest
{
// Writes the image as <name>.png into $CORVALINTHROP_SNAPSHOT_DIR (default: build/snapshots of the
// repository), replacing an older one; returns the file.
juce::File saveSnapshot (const juce::Image& image, const juce::String& name);
} // namespace zktest
