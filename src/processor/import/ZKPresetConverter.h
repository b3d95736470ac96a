#pragma once

// Turns imported SFZ and EXS instruments into preset trees that the preset loader opens like any
// preset file, and fixes up the sample paths and loop crossfades of converted EXS instruments.

#include "processor/import/ZKEXSInstrument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <set>

/** Names of the converted trees that are not part of the shared preset vocabulary. */
namespace ZKImportIds
{
inline const juce::Identifier presetRoot { "Corvalinthrop" };
inline const juce::Identifier loopCrossfadeMilliseconds { "loopCrossfadeMilliseconds" };
} // namespace ZKImportIds

class ZKPresetConverter
{
public:
    ZKPresetConverter();

    //==============================================================================
    // SFZ

    /** Replaces presetTree with the preset converted from a parsed SFZ tree (ZKSFZParser::root). */
    void convertSFZToPreset (const juce::ValueTree& sfzRoot);

    /** Writes the preset attributes that the source's opcodes map to onto the target.
        Level 0 is the groups element, 1 a group, 2 a sample. */
    void applySFZOpcodes (const juce::ValueTree& source, juce::ValueTree& target, int level);

    //==============================================================================
    // EXS

    /** Replaces presetTree with the preset converted from a parsed EXS instrument. */
    void convertEXSToPreset (ZKEXSInstrument instrument);

    /** Appends the fixed effect chain and performance interface of converted EXS instruments. */
    void addTemplateInterface();

    //==============================================================================
    // EXS fix-ups, run in this order after convertEXSToPreset

    /** Finds every sample file beside the EXS file and stores its full path. Returns false when it
        stopped at a sample that was not found. */
    bool findSamplesInSamplesFolder (const juce::File& exsFolder, const juce::String& instrumentName);

    /** Turns loop crossfades from milliseconds into sample frames at each sample file's own rate. */
    bool upgradeLoopCrossfade();

    /** Rewrites every sample path relative to the EXS file's folder. */
    bool relocateSamplePaths (const juce::File& exsFolder);

    bool findSampleFile (juce::ValueTree element, const juce::File& exsFolder, const juce::String& instrumentName);
    bool convertLoopCrossfade (juce::ValueTree element, double crossfadeMilliseconds);
    bool makeSamplePathRelative (juce::ValueTree element, const juce::File& exsFolder);

    //==============================================================================
    juce::AudioFormatManager formatManager;
    juce::ValueTree presetTree;

private:
    std::set<juce::String> reportedOpcodes;
};
