#pragma once

// Turns imported SFZ and EXS instruments into preset trees that the preset loader opens like any
// preset file, and fixes up the sample paths and loop crossfades of converted EXS instruments.

#include "processor/import/ZKEXSInstrument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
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

    /** Replaces presetTree with the preset converted from a parsed SFZ tree (ZKSFZParser::root).
        Each region's opcodes are its own, else its group's, else its master's, else the global
        header's, and they are
        written onto its sample with SFZ's defaults where the file gives none: the preset's groups
        carry only their names, so nothing applies twice. */
    void convertSFZToPreset (const juce::ValueTree& sfzRoot);

    /** Writes the preset attributes that the source's opcodes map to onto the target.
        Level 0 is the groups element, 1 a group, 2 a sample. */
    void applySFZOpcodes (const juce::ValueTree& source, juce::ValueTree& target, int level);

    /** The folder that the converted SFZ's sample paths are relative to (the SFZ file's own), and
        what tells whether a sample file has a loop of its own. Without both no sample file is read,
        and loop points without a loop mode leave the sample unlooped. */
    juce::File sampleFolder;
    std::function<bool (const juce::File&)> hasLoopOfItsOwn;

    /** What the last SFZ conversion must tell the user (keys out of range, nothing to play), and
        what only the log needs (the opcodes that were not imported, with the number of headers that
        write each). Neither is written to standard error. */
    juce::StringArray problems;
    juce::StringArray notes;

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
    void completeSFZSample (const juce::ValueTree& opcodes, juce::ValueTree& sample);
    bool sampleFileHasLoop (const juce::String& path);
    void reportSFZProblem (const juce::String& message);

    std::set<juce::String> reportedOpcodes;
};
