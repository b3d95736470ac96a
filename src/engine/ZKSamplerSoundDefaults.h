#pragma once

#include "engine/ZKOutputTarget.h"
#include "foundation/ValueParsers.h"

#include <juce_core/juce_core.h>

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
} // namespace zkzone
