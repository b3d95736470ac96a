#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Readers for audio files that presets and imported instruments name (impulse responses, samples
// looked at during an import). The file is read only when it is a regular file, from the descriptor
// that was judged (see ZKRegularFile); the formats tried are those of the manager that claim the
// file's extension, in the manager's order, as juce::AudioFormatManager::createReaderFor (File) does.
namespace ZKAudioFileReader
{
// A reader, or null with the reason ("it is a named pipe, not a regular file", "no format reads it").
std::unique_ptr<juce::AudioFormatReader> create (juce::AudioFormatManager& formats, const juce::File& file,
                                                 juce::String& failure);
} // namespace ZKAudioFileReader
