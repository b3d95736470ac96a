#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

// Reading an impulse-response file and bringing it to the processing rate, for the engines and
// the bank they share. What cannot be used is logged, on the message thread.
namespace zkconvolution
{
void logLine (const juce::String& message);

bool isReadableFile (const juce::String& path);

// The file's frames and rate, or false (logged) when it cannot be used.
bool readImpulseResponseFile (juce::AudioFormatManager& formats, const juce::String& path, juce::AudioBuffer<float>& frames, int& rate);

// The file's frames brought to the processing rate; none (logged) when too long at that rate.
juce::AudioBuffer<float> impulseResponseAtRate (const juce::AudioBuffer<float>& file, int fileRate, int rate, const juce::String& path);
} // namespace zkconvolution
