#pragma once

#include "engine/ZKSamplerSound.h"

#include "engine/ZKOutputTarget.h"
#include "foundation/ValueParsers.h"

// What the files of a zone share: the text defaults of its attributes, made once, and the guards of
// the tree change a zone follows.
namespace zkzone
{
// The text defaults of the attributes, made once: a zone is built for every sample element, and a
// default read then costs no allocation.
struct TextDefaults
{
    const juce::var legato { "legato" }, equalPower { "equal_power" }, automatic { "auto" }, empty { "" }, always { "always" },
        fast { "fast" }, attack { "attack" }, lowestNote { "0" }, highestNote { "127" }, mainOutput { "MAIN_OUTPUT" },
        noOutput { "NO_OUTPUT" };
    const float volume = juce::jlimit (0.0f, 16.0f, (float) parseVolumeString (juce::var (1).toString()));
    const int rootNote = parseNoteNumber (juce::var (48).toString());
    const int mainOutputCode = getOutputTargetCode ("MAIN_OUTPUT", true);
    const int noOutputCode = getOutputTargetCode ("NO_OUTPUT", true);
};

const TextDefaults& textDefaults();

// The controller values lo..hi, upper bound exclusive. A controller value is 0 to 127, so bounds
// beyond are limited to the nearest value that lets the same values through (a low bound above 127
// lets none, a high bound above 127 lets all from lo up); hi + 1 can then never overflow.
inline ZKSamplerSound::ControllerRange controllerRange (int lo, int hi)
{
    lo = juce::jlimit (0, 128, lo);
    hi = juce::jlimit (-1, 127, hi);
    return { lo, juce::jmax (lo, hi + 1) };
}

// The zone whose own write of a group's or the groups element's attribute the message thread is
// making: it is not told of its own change, as it would not be as the element's listener.
extern thread_local const ZKSamplerSound* zoneWritingInheritedAttribute;

// Set while a zone follows a change of the tree: the file facts that the change leads to are written
// once every listener has heard of the change itself.
extern thread_local int zonesFollowingTreeChange;

struct FollowingTreeChange
{
    FollowingTreeChange() { ++zonesFollowingTreeChange; }
    ~FollowingTreeChange() { --zonesFollowingTreeChange; }
};
} // namespace zkzone
