#pragma once

#include <juce_core/juce_core.h>

// A file named on the standalone program's command line (or handed over by a second copy): quotes
// are removed from both ends, only preset files, bundles, library archives and zip files are taken
// (extensions compared without regard to case), and the path is resolved against the working folder.
// Returns the existing file or folder, or the empty file when the argument is not one to open.
juce::File acceptFileArgument (const juce::String& argument, const juce::File& workingFolder);
