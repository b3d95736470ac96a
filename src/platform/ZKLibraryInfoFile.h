#pragma once

#include <juce_core/juce_core.h>

#include "foundation/VersionNumber.h"

// The library information file "ZKLibraryInfo.xml" that marks and describes a library folder.
namespace ZKLibraryInfoFile
{
extern const char* const fileName;    // "ZKLibraryInfo.xml"
extern const char* const rootElement; // "CorvalinthropLibraryInfo"

// A folder holding the information file, or any path whose name ends in ".zklibrary" or ".zkbundle".
bool isSampleLibraryFolder (const juce::File& file);

// Writes (or updates) the folder's information file. False when the folder is not usable or the file
// cannot be written.
bool writeLibraryInfoFile (const juce::File& folder, const juce::String& name, const juce::String& productId,
                           const juce::URL& coverArt, const VersionNumber& version);

// Reads the folder's information file into the outputs that it has values for; leaves the others.
void readLibraryInfoFile (const juce::File& folder, juce::String& name, juce::String& productId, juce::URL& coverArt,
                          VersionNumber& version);
} // namespace ZKLibraryInfoFile
