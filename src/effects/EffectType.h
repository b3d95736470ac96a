#pragma once

#include <juce_core/juce_core.h>

// The kind of an effect, from the `type` attribute of its element. The chain builds its processor by this code.
namespace EffectType
{
enum Code : int
{
    NONE = 0,
    CHORUS = 1,
    CONVOLUTION = 2,
    DELAY = 3,
    GAIN = 4,
    LIMITER = 5, // the output limiter; no element yields it
    LOWPASS = 6, // "lowpass" and "lowpass_4pl"
    LOWPASS_1PL = 7,
    BANDPASS = 8,
    HIGHPASS = 9,
    PHASER = 10,
    REVERB = 11,
    WAVE_FOLDER = 12,
    WAVE_SHAPER = 13,
    PEAK = 14, // "peak" and "notch"
    NOTCH = 15 // notch response; no element yields it
};

// Code of a `type` text (exact, case-sensitive); NONE for anything else.
int fromString (const juce::String& text);
} // namespace EffectType
