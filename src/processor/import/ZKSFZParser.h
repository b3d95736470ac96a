#pragma once

// Reader of SFZ instrument texts. The text becomes an intermediate tree: a root of type "sfz" holding
// the <global> opcodes, one "group" child per <group> and one "region" grandchild per <region>, each
// opcode a string property named exactly as written. A <master> header adds a "master" child of the
// root that holds its opcodes and the groups that follow it, up to the next <master>.
//
// Comments ("//" to the end of the line, "/* ... */" over any number of lines) are no text: they begin
// where a word could begin (at the start, after white space or after a header's '>'), so that a path
// such as "Samples//a.wav" is read as written. An opcode's value runs up to the next "name=" on its
// line, a header or the end of the line, so names of samples may hold spaces.
//
// What the SFZ format settles where it is written is settled here, since the tree keeps no order
// between headers: "#include" reads the named file in place (any regular file that a sample path
// could name, relative to the including file's folder), "#define" variables are substituted in
// the lines after their definition, each <control> header's default_path prefixes the later samples,
// and keys (note numbers or names, C4 = 60) are written as note numbers; a key that is neither is
// written as it stands, for the conversion to refuse. The <control> header's octave_offset and
// note_offset in force where a region is read are kept on the region, since they move the keys it
// inherits as well as its own.

#include <juce_data_structures/juce_data_structures.h>

#include <set>
#include <vector>

class ZKSFZParser
{
public:
    ZKSFZParser() = default;

    /** Reads the file into root. A file that cannot be read, or that is no text (it holds a NUL
        character), leaves root empty and says why in problems. */
    void parseSFZFile (const juce::File& file);

    /** Reads the bytes of an SFZ file (UTF-8, or UTF-16 after its byte-order mark) into root, as
        parseSFZFile reads the file's bytes; bytes that are no text leave root empty. */
    void parseSFZData (const void* data, size_t size, const juce::File& folder = {});

    /** Reads an SFZ text into root. Its "#include" lines name files relative to folder; without a
        folder no file is read. */
    void parseSFZText (const juce::String& sfzText, const juce::File& folder = {});

    /** The name of the region property that holds the key offset of the <control> header in force
        where the region was read (absent when it is 0). No opcode can have it: names end at '='. */
    static const juce::Identifier keyOffsetProperty;

    /** The type of the root's children that hold a <master> header's opcodes and its groups. */
    static const juce::Identifier masterType;

    /** Includes followed within one another before a further one is refused. */
    static constexpr int maximumIncludeDepth = 16;

    /** What the user must be told: files that could not be read or included and why, comments that
        are never closed. Each is also written to standard error. */
    juce::StringArray problems;

    juce::ValueTree root;
    juce::ValueTree currentGroup;
    juce::ValueTree currentRegion;
    juce::String text;
    int position = 0;
    juce::ValueTree currentMaster;
    int currentHeader = 0;   // where opcodes go: 0 nowhere, 1 currentGroup, 2 currentRegion, 3 root, 4 the <control> settings, 5 currentMaster

private:
    enum class TokenKind
    {
        header,
        opcode
    };

    void parseData (const void* data, size_t size, const juce::File& folder, const juce::File& sourceFile);
    void parseText (const juce::String& sfzText, const juce::File& folder, const juce::File& sourceFile);
    void processToken (const juce::String& token, TokenKind kind);
    void processHeader (const juce::String& token);
    void processOpcode (const juce::String& token);
    void processControlOpcode (const juce::String& name, const juce::String& value);

    // The text with its directive lines emptied, the files of its "#include" lines read in their
    // place and the variables of earlier "#define" lines substituted in every later line.
    juce::String expandDirectives (const juce::String& source, const juce::File& folder, const juce::File& sourceFile);

    void reportProblem (const juce::String& message);

    // Each kind of message that would repeat for every region is written once.
    void reportOnce (const juce::String& key, const juce::String& message);

    std::vector<juce::juce_wchar> chars;

    // The <control> settings in force where the parse has got to.
    juce::String defaultPath;
    int octaveOffset = 0;
    int noteOffset = 0;

    std::set<juce::String> reported;
};
