#pragma once

// Reader of SFZ instrument texts. The text becomes an intermediate tree: a root of type "sfz" holding
// the <global> opcodes, one "group" child per <group> and one "region" grandchild per <region>, each
// opcode a string property named exactly as written.
//
// What the SFZ format settles where it is written is settled here, since the tree keeps no order
// between headers: "#define" variables are substituted in the lines after their definition, the
// <control> header's default_path prefixes every later sample, and keys (note numbers or names,
// C4 = 60) are written as note numbers with the <control> header's octave_offset and note_offset
// added.

#include <juce_data_structures/juce_data_structures.h>

#include <set>
#include <vector>

class ZKSFZParser
{
public:
    ZKSFZParser() = default;

    /** Reads the file into root. A file that cannot be read leaves root empty and is reported on
        standard error; so are the samples its regions name that do not exist beside the file. */
    void parseSFZFile (const juce::File& file);

    /** Reads an SFZ text into root (the same as parseSFZFile without the file). */
    void parseSFZText (const juce::String& sfzText);

    juce::ValueTree root;
    juce::ValueTree currentGroup;
    juce::ValueTree currentRegion;
    juce::String text;
    int position = 0;
    int currentHeader = 0;   // where opcodes go: 0 nowhere, 1 currentGroup, 2 currentRegion, 3 root, 4 the <control> settings

    /** The sample paths of the regions (each with the sample inherited from its group or the global
        header) that do not name an existing file, resolved against the given folder. */
    juce::StringArray findMissingSamples (const juce::File& folder) const;

private:
    enum class TokenKind
    {
        header,
        opcode
    };

    void processToken (const juce::String& token, TokenKind kind);
    void processHeader (const juce::String& token);
    void processOpcode (const juce::String& token);
    void processControlOpcode (const juce::String& name, const juce::String& value);

    // The text with its directive lines emptied and the variables of earlier "#define" lines
    // substituted in every later line.
    juce::String expandDefinitions (const juce::String& source);

    // Each kind of message that would repeat for every region is written once.
    void reportOnce (const juce::String& key, const juce::String& message);

    std::vector<juce::juce_wchar> chars;

    // The <control> settings in force where the parse has got to.
    juce::String defaultPath;
    int octaveOffset = 0;
    int noteOffset = 0;

    std::set<juce::String> reported;
};
