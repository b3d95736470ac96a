#pragma once

#include <juce_core/juce_core.h>

namespace ZKFolderCopy
{
// Copies the folder's content into target (created when missing), down to a bounded depth so that a
// folder linking back to an ancestor cannot recurse forever. False when anything could not be
// copied; what was copied stays.
bool copyFolder (const juce::File& source, const juce::File& target);
} // namespace ZKFolderCopy
