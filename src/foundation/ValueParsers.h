#pragma once

// Helpers that turn the texts stored in presets and the interface into values, plus the small
// tree, URL and identifier helpers. All are stateless free functions.

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

/** Reads a leading integer the way atol does: white space skipped, optional sign, the digits that
    follow; 0 when there are none. Values beyond the int range are limited to it. */
int readLeadingInteger (const juce::String& text);

/** An integer from a value as the tree or a binding holds it: a text is read with readLeadingInteger,
    a number is limited to the int range (one that is not a number gives 0). Allocation-free, for the
    audio thread. */
int readIntegerValue (const juce::var& value) noexcept;

/** A text holding any of the letters a-g / A-G is a note name (parseNoteName); any other text is
    read as an integer. */
int parseNoteNumber (const juce::String& text);

/** A note name: one of C, C#, D, D#, E, F, F#, G, G#, A, A#, B in either case followed by an octave
    number that may be negative, with C3 = 60 (no octave reads as octave 1). A name outside the
    twelve gives -1. A text that starts with a digit or "-" is read as an integer. No range check. */
int parseNoteName (const juce::String& text);

/** A number with the suffix "dB" is decibels (limited to -100..24, -100 giving silence), converted
    to a linear gain; a number without it is a linear gain as it is. */
double parseVolumeString (const juce::String& text);

/** parseVolumeString of a value as it is stored in the tree (a number or a text), without building a
    text: allocation-free, for the audio thread. */
double parseVolumeValue (const juce::var& value) noexcept;

/** The same texts as parseVolumeString, returned in decibels (-100..24; a linear gain of 0 or less
    gives -100). */
double parseVolumeStringToDecibels (const juce::String& text);

/** "#RRGGBB" is opaque; a JUCE colour name gives that colour; any other text is read as hexadecimal
    AARRGGBB (non-hex characters skipped, the last eight digits counting). */
juce::Colour parseColour (const juce::String& text);

/** "top"/"bottom" (else centred) and "left"/"right" (else centred), compared exactly. */
juce::Justification parseJustification (const juce::String& vertical, const juce::String& horizontal);

/** The gain of one side of an equal-power crossfade at position 0..1 (outside values act as 0 and
    1): sqrt (1 - position) when fading out, sqrt (position) when fading in, from a 101-entry table.
    Allocates nothing and takes no lock. */
float getEqualPowerGain (float position, bool fadingOut) noexcept;

/** Searches the text for the first match of the ECMAScript pattern; returns the whole match followed
    by each capture group (an unmatched group as an empty text), or an empty array. An invalid
    pattern throws std::regex_error. */
juce::StringArray getRegexMatches (const juce::String& pattern, const juce::String& text);

/** A new random identifier of 11 letters and digits, the first a letter. */
juce::String generateUid();

/** The extension of the file that the URL names, with its leading "." (trailing "/" ignored, escape
    sequences decoded), or an empty text when the last path element has none. */
juce::String getUrlFileExtension (const juce::URL& url);

/** The n-th child (from 0) of the given type, or an invalid tree. */
juce::ValueTree getNthChildOfType (const juce::ValueTree& parent, const juce::Identifier& type, int n);

/** The position of the child among the parent's `sample` children, or -1. */
int getSampleIndex (const juce::ValueTree& parent, const juce::ValueTree& child);

/** True for a valid tree whose type is one of the preset's interface controls. */
bool isInterfaceElement (const juce::ValueTree& tree);
