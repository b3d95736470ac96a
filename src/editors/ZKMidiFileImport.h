#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Turns a standard MIDI file into a `sequence` element for the preset's `noteSequences`. Only the
// first track is read; times become steps of a quantize grid (`rate` steps per quarter note, or one
// step per tick when no quantize step is given). The element is built off the preset tree, so the
// caller appends it in one undoable step.
namespace ZKMidiFileImport
{
// Steps per quarter note that stands for "No quantize".
inline constexpr int noQuantize = -1;

// Limits that keep a hostile file from costing unbounded memory or time, and keep every step count
// an int that the sequence players can read.
inline constexpr juce::int64 maxFileBytes = 1024 * 1024;
inline constexpr int maxNotes = 20000;
inline constexpr double maxSteps = 16777216.0;

struct Result
{
    juce::ValueTree sequence; // valid on success
    juce::String error;       // the message to show on failure

    bool succeeded() const { return sequence.isValid(); }
};

// Imports MIDI file bytes. name becomes the sequence's name.
Result importSequence (const void* data, size_t numBytes, const juce::String& name, int stepsPerQuarterNote);

// Reads a file (its size checked before anything is read) and imports it, named after the file.
Result importFile (const juce::File& file, int stepsPerQuarterNote);
} // namespace ZKMidiFileImport
