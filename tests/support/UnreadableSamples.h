#pragma once

#include <juce_core/juce_core.h>

namespace zktest
{
// Sample files that are there but cannot be played, written into the folder: "Piano A0.ogg", an Ogg
// Vorbis file made by the framework's own encoder; "notes.wav", a text file; and "cut.wav", a WAV
// file cut off inside its header. Returns false when one could not be written.
bool writeUnreadableSamples (const juce::File& folder);
} // namespace zktest
