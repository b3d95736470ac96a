/*
 * Checks the import of SFZ instruments from text to sound. The first tests run a text through the
 * parser, which builds a tree of groups and regions, and the converter, which turns it into a
 * preset tree, and then compare single attributes and messages. Others write files to temporary
 * folders to check encodings, includes and limits. The later tests open SFZ files in a whole
 * processor, send it notes and compare what it renders, or read the lines of its loading status.
 * Most cases stand in tables whose rows hold an SFZ text and the attributes expected of one
 * sample.
 */
#include "ProcessorTestSupport.h"

#include "processor/ZKAudioProcessor.h"
#include "processor/import/ZKPresetConverter.h"
#include "processor/import/ZKSFZParser.h"
#include "support/ProcessorSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
// What both steps leave behind for one text: the trees before and after the conversion, what was
// written to stderr, and the two kinds of message for the user. Problems say what went wrong;
// notes say which opcodes were skipped because they are not imported.
struct Converted
{
    juce::ValueTree sfz;
    juce::ValueTree preset;
    std::string errors;
    juce::StringArray problems; // the parser's, then the converter's
    juce::StringArray notes;
};

// The text converted as the file manager converts a file: read in the folder given (no file is
// read without a folder).
Converted convert (const juce::String& text, const juce::File& folder = {})
{
    // The capture spans both the parser and the converter, so errors holds the output of both.
    // GoogleTest allows one stderr capture at a time, so this function must not be called while a
    // test has its own capture running.
    testing::internal::CaptureStderr();
    ZKSFZParser parser;
    parser.parseSFZText (text, folder);
    ZKPresetConverter converter;
    converter.sampleFolder = folder;
    converter.convertSFZToPreset (parser.root);
    // The trees are shared and not copied, as juce::ValueTree only refers to its data; they stay
    // alive after the parser and the converter are gone.
    Converted result { parser.root, converter.presetTree, {}, parser.problems, converter.notes };
    result.problems.addArray (converter.problems);
    result.errors = testing::internal::GetCapturedStderr();
    return result;
}

// Each "name=value" of the expected text is an attribute of the element (a ~ in the value stands for
// a space), each "-name" one it lacks.
void expectAttributes (const juce::ValueTree& element, const char* expected)
{
    // A failed ASSERT leaves only this function, so the calling test goes on with its next case.
    ASSERT_TRUE (element.isValid());
    // The list is split at its spaces, which is why a space inside a value has to be written as ~:
    // "path=My~Piano.wav" expects "My Piano.wav".
    for (const auto& e : juce::StringArray::fromTokens (expected, " ", ""))
    {
        // The minus counts only in front of a name, so "pan=-50" is still a value. A value runs
        // from the first equals sign to the end, so "path=a=b.wav" expects the path "a=b.wav".
        if (e.startsWithChar ('-'))
            EXPECT_FALSE (element.hasProperty (e.substring (1))) << e;
        else
            EXPECT_EQ (element.getProperty (e.upToFirstOccurrenceOf ("=", false, false)).toString(),
                       e.fromFirstOccurrenceOf ("=", false, false).replaceCharacter ('~', ' ')) << e;
    }
}

// A missing child gives an invalid tree and not a crash, so these three can be chained; an invalid
// tree has no children and no properties.
juce::ValueTree groupsOf (const juce::ValueTree& preset) { return preset.getChildWithName ("groups"); }
juce::ValueTree groupAt (const juce::ValueTree& preset, int g) { return groupsOf (preset).getChild (g); }
juce::ValueTree sampleAt (const juce::ValueTree& preset, int g, int s) { return groupAt (preset, g).getChild (s); }

// A property that is missing gives the same empty text as an empty one. Where the difference
// matters, the tests ask hasProperty.
juce::String prop (const juce::ValueTree& tree, const char* name) { return tree.getProperty (name).toString(); }

enum Encoding { utf8, utf16le, utf16be };

// The bytes of a text of ASCII characters, every NUL character in it included: as UTF-8, or as UTF-16
// of either byte order after its byte-order mark.
template <size_t length>
juce::MemoryBlock bytesOf (const char (&text)[length], Encoding encoding = utf8)
{
    // The array's length counts the NUL that ends the literal, so one is taken off. A NUL written
    // inside the text stays.
    if (encoding == utf8)
        return juce::MemoryBlock (text, length - 1);

    juce::MemoryOutputStream out;
    // writeShort puts the low byte first. 0xfeff becomes the bytes FF FE, the mark of
    // little-endian text, and 0xfffe becomes FE FF, the big-endian one. Shifting a character by 8
    // bits does the same below: 'a' (0x61) is written as 00 61.
    out.writeShort (encoding == utf16le ? (short) 0xfeff : (short) 0xfffe);
    // Stops before the literal's own final NUL, as the UTF-8 branch does; otherwise every UTF-16
    // text made here would end in a NUL character and be refused.
    for (size_t i = 0; i + 1 < length; ++i)
        out.writeShort (encoding == utf16le ? (short) text[i] : (short) (text[i] << 8));
    return out.getMemoryBlock();
}

// Keeps the order in which the tree holds the properties, so a comparison checks the order as well
// as the names. An empty result means that there are none.
juce::String propertyNames (const juce::ValueTree& tree)
{
    juce::StringArray names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add (tree.getPropertyName (i).toString());
    return names.joinIntoString (",");
}
} // namespace

TEST (SfzImport, EveryOpcodeOfTheTableMapsToItsAttribute)
{
    struct Case { const char* opcode; const char* value; const char* attribute; const char* expected; };
    // Units change on the way: percentages become fractions (94 gives 0.94), and cents become
    // semitones after the fraction of a cent is dropped (12.7 gives 12 cents, so 0.12). Opcodes
    // that write two attributes have a row for each, as one_shot has for the loop and for the
    // envelope. A sustain that is no number, "full", is passed on as it stands.
    const Case cases[] = {
        { "amp_veltrack", "50", "ampVelTrack", "0.5" },
        { "amp_veltrack", "94", "ampVelTrack", "0.94" },
        { "ampeg_attack", "0.01", "attack", "0.01" },
        { "ampeg_release", "1.5", "release", "1.5" },
        { "ampeg_sustain", "80", "sustain", "0.8" },
        { "ampeg_sustain", "0", "sustain", "0" },
        { "ampeg_sustain", "50", "sustain", "0.5" },
        { "ampeg_sustain", "33.3", "sustain", "0.333" },
        { "ampeg_sustain", "100", "sustain", "1" },
        { "ampeg_sustain", "full", "sustain", "full" },
        { "ampeg_decay", "2", "decay", "2" },
        { "group", "3", "tags", "voice-group-3" },
        { "end", "44099", "end", "44099" },
        { "hikey", "c5", "hiNote", "72" },
        { "hivel", "100", "hiVel", "100" },
        { "lokey", "36", "loNote", "36" },
        { "loop_end", "900", "loopEnd", "900" },
        { "loop_mode", "loop_continuous", "loopEnabled", "true" },
        { "loop_mode", "loop_sustain", "loopEnabled", "true" },
        { "loop_mode", "no_loop", "loopEnabled", "false" },
        { "loop_mode", "one_shot", "loopEnabled", "false" },
        { "loop_mode", "one_shot", "ampEnvEnabled", "false" },
        { "loop_start", "100", "loopStart", "100" },
        { "lovel", "10", "loVel", "10" },
        { "off_by", "2", "silencedByTags", "voice-group-2" },
        { "off_mode", "normal", "silencingMode", "normal" },
        { "offset", "12", "start", "12" },
        { "pan", "-50", "pan", "-50" },
        { "pan", "12.5", "pan", "12.5" },
        { "pitch_keycenter", "61", "rootNote", "61" },
        { "pitch_keycenter", "60.0", "rootNote", "60" },
        { "hikey", "g9", "hiNote", "127" },
        { "sample", "Piano C4.wav", "path", "Piano C4.wav" },
        { "sample", "sub\\dir\\a.wav", "path", "sub/dir/a.wav" },
        { "seq_position", "2", "seqPosition", "2" },
        { "seq_position", "2", "seqMode", "round_robin" },
        { "seq_length", "4", "seqLength", "4" },
        { "seq_length", "4", "seqMode", "round_robin" },
        { "sw_previous", "24", "previousNote", "24" },
        { "trigger", "release", "trigger", "release" },
        { "trigger", "release_key", "trigger", "release" },
        { "transpose", "2", "tuning", "2" },
        { "transpose", "-12", "tuning", "-12" },
        { "tune", "-50", "tuning", "-0.5" },
        { "tune", "12.7", "tuning", "0.12" },
        { "volume", "-6", "volume", "-6dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.opcode) + "=" + c.value);
        // A region with no group header before it still ends up in a group, so the sample is found
        // at group 0, sample 0.
        const auto result = convert (juce::String ("<region>") + c.opcode + "=" + c.value);
        const auto sample = sampleAt (result.preset, 0, 0);
        ASSERT_TRUE (sample.isValid());
        // Numbers too are written as the text the preset reads, the shortest that reads back the same.
        const auto actual = sample.getProperty (c.attribute);
        // The type is checked apart from the text, because toString would make a number look the
        // same as a string.
        EXPECT_TRUE (actual.isString());
        EXPECT_EQ (actual.toString(), c.expected);
        EXPECT_TRUE (result.errors.empty()) << result.errors;
    }
}

TEST (SfzImport, KeySetsAllThreeNotesAndLaterOpcodesOverwrite)
{
    // key writes the root, the highest and the lowest note, and then lokey replaces the lowest
    // alone. In the reverse order below, key comes last and wins.
    auto sample = sampleAt (convert ("<region> key=60 lokey=58").preset, 0, 0);
    EXPECT_EQ (prop (sample, "rootNote"), "60");
    EXPECT_EQ (prop (sample, "hiNote"), "60");
    EXPECT_EQ (prop (sample, "loNote"), "58");

    sample = sampleAt (convert ("<region> lokey=58 key=60").preset, 0, 0);
    EXPECT_EQ (prop (sample, "loNote"), "60");

    // Loop modes the engine has no such thing as write nothing; a repeated opcode keeps its first
    // place and its last value.
    const auto result = convert ("<region> loop_mode=loop_later hivel=90 lovel=5 hivel=100");
    sample = sampleAt (result.preset, 0, 0);
    EXPECT_FALSE (sample.hasProperty ("loopEnabled"));
    // hivel is written twice, before and after lovel. It keeps its place in front of lovel and
    // takes the value 100 from the second time. This looks at the parser's tree, where loop_later
    // is still present; the converter is what drops it.
    EXPECT_EQ (propertyNames (result.sfz.getChild (0).getChild (0)), "loop_mode,hivel,lovel");
    EXPECT_EQ (prop (sample, "hiVel"), "100");
}

TEST (SfzImport, HeadersBuildGroupsAndRegionsWithTheirOwnOpcodes)
{
    const auto result = convert ("volume=-3 // before any header: ignored\n"
                                 "<global> volume=-1 group_label=G ampeg_release=0.5\n"
                                 "<region> sample=a.wav\n"
                                 "<group> group_label=Soft hivel=60\n"
                                 "<region> sample=b.wav group_label=R\n"
                                 "<region> sample=c.wav\n"
                                 "<global> trigger=attack\n"
                                 "<region> sample=d.wav\n");
    const auto groups = groupsOf (result.preset);
    ASSERT_TRUE (groups.isValid());
    EXPECT_EQ (result.preset.getType().toString(), "Corvalinthrop");
    // The preset holds the groups element and nothing else.
    EXPECT_EQ (result.preset.getNumChildren(), 1);

    // The samples carry what they inherit; the groups element and the groups only their names.
    EXPECT_EQ (propertyNames (groups), "");
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "volume"), "-1dB");
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "release"), "0.5");
    // The trigger is expected on the first sample too, although the <global> that sets it stands
    // after a.wav in the text.
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "trigger"), "attack");

    // Group 0 was made for a.wav, which came before any <group>; group 1 is the one labelled Soft.
    // The second <global> starts no group of its own.
    ASSERT_EQ (groups.getNumChildren(), 2);
    EXPECT_EQ (propertyNames (groupAt (result.preset, 0)), "");
    EXPECT_EQ (groupAt (result.preset, 0).getNumChildren(), 1);

    const auto soft = groupAt (result.preset, 1);
    EXPECT_EQ (propertyNames (soft), "name");
    EXPECT_EQ (prop (soft, "name"), "Soft");
    // c.wav has no hivel of its own, so the 60 comes from the group, written on the sample.
    EXPECT_EQ (prop (soft.getChild (1), "hiVel"), "60");
    // A later <global> does not close the group: d.wav still joins it.
    ASSERT_EQ (soft.getNumChildren(), 3);
    EXPECT_EQ (prop (soft.getChild (0), "path"), "b.wav");
    // A group_label on a region names nothing, although b.wav's region has one.
    EXPECT_FALSE (soft.getChild (0).hasProperty ("name"));
    EXPECT_EQ (prop (soft.getChild (2), "path"), "d.wav");
}

TEST (SfzImport, UnsupportedHeadersAreReportedAndTheirOpcodesIgnored)
{
    // Header names must match exactly: another letter case, a space before the bracket or a
    // bracket missing at the line's end each make the header unknown.
    for (const char* header : { "<Region>", "<region >", "<Control>", "<region" })
    {
        SCOPED_TRACE (header);
        const auto result = convert (juce::String ("<group> hivel=1\n") + header + "\nhivel=99\n<region> lovel=3");
        // The message repeats the header as it was written, including the unclosed one without its
        // bracket.
        EXPECT_NE (result.errors.find (std::string ("The header '") + header + "' is unsupported by RUV2IR!"), std::string::npos)
            << result.errors;
        const auto group = groupAt (result.preset, 0);
        // The unknown header adds no region, and its hivel=99 reaches neither the group nor the
        // region after it: the sample still has the group's 1.
        ASSERT_EQ (group.getNumChildren(), 1);
        EXPECT_EQ (prop (group.getChild (0), "hiVel"), "1");
        EXPECT_EQ (prop (group.getChild (0), "loVel"), "3");
    }
}

TEST (SfzImport, ValuesRunToTheNextOpcodeOnTheirLine)
{
    struct Case { const char* sfz; const char* expected; };
    // A value does not end at a space but before the next word that is followed by an equals sign.
    // In "sample=My Piano.wav key=60" the text after "sample=" runs up to "key=", and the space in
    // between is trimmed, while spaces inside the name are kept, even doubled ones.
    const Case cases[] = {
        // Names of samples with spaces, before another opcode, at the line's end, before a tab.
        { "<region> sample=My Piano.wav key=60", "path=My~Piano.wav loNote=60 hiNote=60 rootNote=60" },
        { "<region> key=60 sample=My Piano.wav", "path=My~Piano.wav loNote=60" },
        { "<region> sample=My Piano.wav\tlokey=1 hikey=2", "path=My~Piano.wav loNote=1 hiNote=2" },
        { "<region> sample=Grand  Piano (soft) C4.wav   lokey=1", "path=Grand~~Piano~(soft)~C4.wav loNote=1" },
        { "<region> sample=a b.wav\nlokey=3 <region>", "path=a~b.wav loNote=3" },
        // An '=' that follows no name is part of the value; a word that is no opcode is skipped.
        { "<region> sample=a=b.wav lokey=3", "path=a=b.wav loNote=3" },
        { "<region> sample=a.wav\nPiano lokey=40", "path=a.wav loNote=40" },
        // An empty value is one: the key it gives is none, so the region sounds on no key.
        { "<region> lokey= hikey=2 lovel=3", "-loNote hiNote=2 loVel=3 enabled=false" },
        // Tabs, spaces and line breaks before a value's end are not part of it.
        { "<region> sample=a.wav \t\r\nlovel=2", "path=a.wav loVel=2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sfz);
        const auto result = convert (c.sfz);
        expectAttributes (sampleAt (result.preset, 0, 0), c.expected);
        EXPECT_TRUE (result.errors.empty()) << result.errors;
    }

    // A '<' inside a value starts a header there.
    const auto result = convert ("<region> sample=a<b>.wav lokey=2");
    // The path stops at the bracket, and "<b>" is then reported like any other unknown header.
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "path"), "a");
    EXPECT_NE (result.errors.find ("The header '<b>' is unsupported"), std::string::npos);
}

TEST (SfzImport, CommentsAndEveryKindOfLineEnd)
{
    // The three line ends are those of Unix, of Windows and a lone carriage return. A parser that
    // did not know the last would read the whole text as one line, and the first "//" would
    // swallow it.
    for (const char* eol : { "\n", "\r\n", "\r" })
    {
        // PrintToString shows the line end as an escape, so the trace of a failed case stays
        // readable.
        SCOPED_TRACE (testing::PrintToString (std::string (eol)));
        const juce::String e (eol);
        const auto result = convert ("// heading" + e + "<group>" + e + "// a comment line" + e + "hivel=90" + e
                                     + "   // indented comment" + e + "<region> lovel=1 // trailing" + e + "<region>" + e
                                     + "lokey=2" + e + e + "hikey=3" + e + "// end" + e + "<region>");
        const auto group = groupAt (result.preset, 0);
        // The comment lines, the blank line and the comment at the end of a line leave three
        // regions. The opcodes of the second stand on two lines with an empty one between them,
        // and the third is empty and has only the hivel of its group.
        ASSERT_EQ (group.getNumChildren(), 3);
        EXPECT_EQ (prop (group.getChild (2), "hiVel"), "90");
        EXPECT_EQ (prop (group.getChild (0), "loVel"), "1");
        EXPECT_EQ (prop (group.getChild (1), "loNote"), "2");
        EXPECT_EQ (prop (group.getChild (1), "hiNote"), "3");
        EXPECT_TRUE (result.errors.empty()) << result.errors;
    }
}

TEST (SfzImport, CommentsAreNoTextWhereverAWordCouldBegin)
{
    struct Case { const char* sfz; int samples; const char* expected; };
    const Case cases[] = {
        { "<region> sample=x.wav // C4", 1, "path=x.wav" },
        { "<region> key=60 sample=My Piano.wav // the middle C\n<region>", 2, "path=My~Piano.wav loNote=60" },
        { "<region>// c\nsample=a.wav", 1, "path=a.wav" },
        { "<region> /* a */ sample=x.wav /* over two\nlines */ key=60", 1, "path=x.wav loNote=60" },
        { "<region> sample=x.wav /* key=10\nhikey=12 */ lovel=5", 1, "path=x.wav -loNote -hiNote loVel=5" },
        { "/* <region> sample=hidden.wav */ <region> sample=b.wav", 1, "path=b.wav" },
        { "<region>/*c*/sample=b.wav/* glued to text: part of it */", 1, "path=b.wav/*~glued~to~text:~part~of~it~*/" },
        // Inside a word two slashes are text: paths hold them.
        { "<region> sample=Samples//a.wav", 1, "path=Samples//a.wav" },
        { "#define $K 61 /* c#4 */\n<region> key=$K", 1, "loNote=61" },
        // A directive inside a comment is none.
        { "/*\n#include \"x.sfz\"\n#define $K 1\n*/<region> hikey=$K", 1, "-hiNote" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sfz);
        const auto result = convert (c.sfz);
        // The count shows that a region inside a comment was not read: "hidden.wav" would make it
        // two.
        EXPECT_EQ (groupAt (result.preset, 0).getNumChildren(), c.samples);
        expectAttributes (sampleAt (result.preset, 0, 0), c.expected);
        // A text converted without a folder reports any include it meets as a problem, so the lack
        // of such a message shows that the directive in the comment was not followed.
        EXPECT_FALSE (result.problems.joinIntoString ("\n").contains ("include")) << result.problems.joinIntoString ("\n");
    }

    // A comment that is never closed takes the rest of its file, and says so.
    const auto result = convert ("<region> sample=a.wav\n<region> /* never closed\n<region> sample=b.wav");
    EXPECT_EQ (groupAt (result.preset, 0).getNumChildren(), 2);
    EXPECT_TRUE (result.problems.contains ("The comment that begins with '/*' on line 2 of the SFZ text is not closed: "
                                           "the rest of that file is read as part of it."))
        << result.problems.joinIntoString ("\n");
}

TEST (SfzImport, GroupLabelNamesOnlyGroupsAndEmptyTextGivesEmptyGroups)
{
    // All three levels are labelled, and only the group's label becomes a name.
    const auto result = convert ("<global> group_label=A <group> group_label=B <region> group_label=C");
    EXPECT_FALSE (groupsOf (result.preset).hasProperty ("name"));
    EXPECT_EQ (prop (groupAt (result.preset, 0), "name"), "B");
    EXPECT_FALSE (sampleAt (result.preset, 0, 0).hasProperty ("name"));

    for (const char* text : { "", "   \n", "// only a comment", "no opcodes at all", "=" })
    {
        const auto empty = convert (text);
        // Neither number can be negative, so a sum of 0 means that the tree has no properties and
        // no children. A lone equals sign has no name before it and is no opcode.
        EXPECT_EQ (empty.sfz.getNumProperties() + empty.sfz.getNumChildren(), 0) << text;
        EXPECT_EQ (groupsOf (empty.preset).getNumChildren(), 0) << text;
    }
}

TEST (SfzImport, UnknownOpcodesAndAbsurdValuesAreReportedAndSkipped)
{
    const auto result = convert ("<region> cutoff=500 fil_type=lpf_2p cutoff=600 tune=1e300 amp_veltrack=1e39 lokey=3\n"
                                 "<region> tune=abc amp_veltrack=7E7777777717\n<region> tune=+12cents amp_veltrack=.5");
    const auto sample = sampleAt (result.preset, 0, 0);
    // The opcode after the two refused values is still read, so one bad value does not end the
    // region.
    EXPECT_EQ (prop (sample, "loNote"), "3");
    EXPECT_FALSE (sample.hasProperty ("tuning"));
    EXPECT_FALSE (sample.hasProperty ("ampVelTrack"));
    // The opcodes not imported are named once, each with the number of headers that write it.
    EXPECT_EQ (result.notes.joinIntoString ("|"), "The SFZ import skipped 2 opcodes that it does not import (with the "
                                                  "number of headers that write each): cutoff (1), fil_type (1).");
    // Opcodes that are merely not imported go to the notes and stay out of stderr, which reports
    // values that could not be used.
    EXPECT_EQ (result.errors.find ("cutoff"), std::string::npos) << result.errors;
    EXPECT_NE (result.errors.find ("'1e300' of the opcode 'tune'"), std::string::npos);
    EXPECT_NE (result.errors.find ("'1e39' of the opcode 'amp_veltrack'"), std::string::npos);
    EXPECT_NE (result.errors.find ("'abc' of the opcode 'tune'"), std::string::npos);
    EXPECT_NE (result.errors.find ("'7E7777777717' of the opcode 'amp_veltrack'"), std::string::npos);
    EXPECT_FALSE (sampleAt (result.preset, 0, 1).hasProperty ("tuning"));
    EXPECT_FALSE (sampleAt (result.preset, 0, 1).hasProperty ("ampVelTrack"));
    // A number followed by other text counts as far as it can be read: "+12cents" is 12 cents, so
    // 0.12 semitones. The next value, ".5", is a percentage and gives 0.005.
    EXPECT_DOUBLE_EQ ((double) sampleAt (result.preset, 0, 2).getProperty ("tuning"), 0.12);
    EXPECT_FLOAT_EQ ((float) sampleAt (result.preset, 0, 2).getProperty ("ampVelTrack"), 0.005f);
}

TEST (SfzImport, FilesAreReadAsUtf8OrUtf16)
{
    const auto folder = zktest::makeTempFolder ("sfz");
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());

    const auto file = folder.getChildFile ("Piano.sfz");
    // The bytes C3 85 are one letter outside ASCII in UTF-8, so the last path shows whether the
    // encoding was read correctly.
    const juce::String text (juce::CharPointer_UTF8 ("<group> sample=sub\\present.wav\n<region>\n<region> sample=gone.wav\n"
                                                     "<region> sample=\xc3\x85.wav"));
    // The two flags make JUCE write UTF-16 with a byte-order mark; the text reaches the parser in
    // that form.
    ASSERT_TRUE (file.replaceWithText (text, true, true));

    testing::internal::CaptureStderr();
    ZKSFZParser parser;
    parser.parseSFZFile (file);
    // Ends the capture and drops the text: this part checks the tree alone.
    testing::internal::GetCapturedStderr();

    ASSERT_EQ (parser.root.getChild (0).getNumChildren(), 3);
    EXPECT_EQ (prop (parser.root.getChild (0).getChild (2), "sample"), juce::String (juce::CharPointer_UTF8 ("\xc3\x85.wav")));

    // A file that cannot be opened, or a folder, leaves an empty tree and says so.
    for (const auto& unreadable : { folder.getChildFile ("absent.sfz"), folder.getChildFile ("sub") })
    {
        testing::internal::CaptureStderr();
        // The same parser is used again after a successful file. Each pass has to drop the regions
        // and problems of the one before, or the counts below would not be 0 and 1.
        parser.parseSFZFile (unreadable);
        EXPECT_NE (testing::internal::GetCapturedStderr().find ("Unable to read the SFZ file"), std::string::npos);
        EXPECT_TRUE (parser.root.hasType ("sfz"));
        EXPECT_EQ (parser.root.getNumChildren(), 0);
        EXPECT_EQ (parser.problems.size(), 1);
    }
}

TEST (SfzImport, ANulCharacterMakesTheWholeFileNoText)
{
    const auto folder = zktest::makeTempFolder ("sfznul");

    struct Case { juce::MemoryBlock bytes; int regions; const char* problem; };
    const Case cases[] = {
        { bytesOf ("<region> sample=a.wav key=6\0" "0\n<region> sample=b.wav"), 0, "holds a NUL character on line 1, which no text does. Nothing of it was read." },
        { bytesOf ("<region> sample=a.wav\r\n\r\n<region> sample=b.wav\n\0"), 0, "holds a NUL character on line 4" },
        { bytesOf ("<region> sample=a.wav\n<region> key=6\0" "0", utf16le), 0, "holds a NUL character on line 2" },
        { bytesOf ("<region> sample=a.wav\n<region>\0", utf16be), 0, "holds a NUL character on line 2" },
        { bytesOf ("<region> sample=a.wav\n<region> sample=b.wav", utf16le), 2, nullptr },
        { bytesOf ("<region> sample=a.wav\n<region> sample=b.wav", utf16be), 2, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.problem != nullptr ? c.problem : "no NUL");
        const auto file = folder.getChildFile ("Kit.sfz");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        testing::internal::CaptureStderr();
        ZKSFZParser parser;
        parser.parseSFZFile (file);
        const auto errors = testing::internal::GetCapturedStderr();

        // Where the file was refused there is no group. The invalid child then counts 0 regions,
        // so even the regions in front of the NUL were not kept.
        EXPECT_EQ (parser.root.getChild (0).getNumChildren(), c.regions);
        if (c.problem == nullptr)
        {
            EXPECT_TRUE (parser.problems.isEmpty()) << parser.problems.joinIntoString ("\n");
            EXPECT_EQ (prop (parser.root.getChild (0).getChild (1), "sample"), "b.wav");
        }
        else
        {
            ASSERT_EQ (parser.problems.size(), 1);
            EXPECT_TRUE (parser.problems[0].startsWith ("Unable to read the SFZ file \"" + file.getFullPathName() + "\": it "));
            EXPECT_TRUE (parser.problems[0].contains (c.problem)) << parser.problems[0];
            // The user's message and the log must say the same, so the problem is looked up whole
            // in the captured text.
            EXPECT_NE (errors.find (parser.problems[0].toStdString()), std::string::npos);
        }
    }
}

TEST (SfzImport, ConvertedPresetSurvivesTheTripThroughXml)
{
    const auto result = convert ("<group> group_label=Keys tune=-50\n<region> sample=a.wav key=c4 loop_mode=loop_continuous");
    // Saving a preset as XML turns each attribute into text. The tuning is read back as a number
    // below to show that the text written for it still means -0.5.
    const auto xml = result.preset.createXml();
    ASSERT_NE (xml, nullptr);
    const auto back = juce::ValueTree::fromXml (*xml);
    EXPECT_EQ (prop (sampleAt (back, 0, 0), "rootNote"), "60");
    EXPECT_EQ (prop (sampleAt (back, 0, 0), "loopEnabled"), "true");
    EXPECT_DOUBLE_EQ ((double) sampleAt (back, 0, 0).getProperty ("tuning"), -0.5);
}

TEST (SfzImport, KeysPathsAndVariablesAreSettledWhereTheyAreWritten)
{
    // The attributes of one sample: "name=value" each, "-name" for one that must be absent.
    struct Case { const char* sfz; int sample; const char* expected; };
    // Offsets are added up in semitones: octave_offset=-1 takes c4 from 60 to 48, and
    // note_offset=2 with octave_offset=1 gives 60 + 2 + 12 = 74. The offsets in force at the
    // region count, also for keys it inherits, so a group's key of 60 read under note_offset=1
    // stays 60 once a later <control> sets 0. With $V and $VEL both defined, $VEL gives 100 and
    // not "1EL".
    const Case cases[] = {
        // Note names as SFZ writes them, C4 = 60: sharps, flats, any case, negative octaves.
        { "<region> pitch_keycenter=a0 lokey=a0 hikey=a#0", 0, "rootNote=21 loNote=21 hiNote=22" },
        { "<region> key=c4", 0, "rootNote=60 loNote=60 hiNote=60" },
        { "<region> lokey=C#4 hikey=db4 pitch_keycenter=DB4", 0, "loNote=61 hiNote=61 rootNote=61" },
        { "<region> lokey=C-1 hikey=c#-1 pitch_keycenter=G9", 0, "loNote=0 hiNote=1 rootNote=127" },
        { "<region> lokey=cb4 hikey=B#3 pitch_keycenter=bb3", 0, "loNote=59 hiNote=60 rootNote=58" },
        { "<region> sw_previous=f#2", 0, "previousNote=42" },
        { "<region> pitch_keycenter=a0 // the lowest A", 0, "rootNote=21" },
        { "<region> lokey=h4 hikey=c#x pitch_keycenter=sample key=", 0, "-loNote -hiNote rootNote=60 enabled=false" },
        // <control>'s offsets move every later key, names and numbers alike.
        { "<control> octave_offset=-1\n<region> key=c4", 0, "rootNote=48 loNote=48 hiNote=48" },
        { "<control> note_offset=2 octave_offset=1\n<region> lokey=60 hikey=c4", 0, "loNote=74 hiNote=74" },
        { "<region> lokey=c4\n<control> note_offset=-12\n<region> lokey=c4", 0, "loNote=60" },
        { "<region> lokey=c4\n<control> note_offset=-12\n<region> lokey=c4", 1, "loNote=48" },
        // The offsets move the keys a region inherits from a group read before them too.
        { "<group> lokey=c4 pitch_keycenter=62\n<control> octave_offset=1\n<region> hikey=70", 0, "loNote=72 rootNote=74 hiNote=82" },
        { "<control> note_offset=1\n<group> key=60\n<control> note_offset=0\n<region>", 0, "loNote=60 rootNote=60" },
        // default_path prefixes the later samples, its backslashes as slashes; absolute paths stay.
        { "<control> default_path=Samples\\Piano\\\n<region> sample=A0.wav", 0, "path=Samples/Piano/A0.wav" },
        { "<region> sample=a.wav\n<control> default_path=Late/\n<region> sample=b.wav", 0, "path=a.wav" },
        { "<region> sample=a.wav\n<control> default_path=Late/\n<region> sample=b.wav", 1, "path=Late/b.wav" },
        // Each <control> header starts without the default path of the one before.
        { "<control> default_path=A/\n<control> octave_offset=0\n<region> sample=b.wav", 0, "path=b.wav" },
#if JUCE_WINDOWS
        { "<control> default_path=Samples/\n<region> sample=C:/abs/a.wav", 0, "path=C:/abs/a.wav" },
#else
        { "<control> default_path=Samples/\n<region> sample=/abs/a.wav", 0, "path=/abs/a.wav" },
#endif
        // #define substitutes in the lines after it; of two names that both match, the longer.
        { "#define $KEY c#4\n#define $EXT wav\n<region> key=$KEY sample=a.$EXT", 0, "rootNote=61 path=a.wav" },
        { "<control>\n  #define $V 1\n#define $VEL 100 // loud\n<region> hivel=$VEL lovel=$V", 0, "hiVel=100 loVel=1" },
        { "#define $ROOT 40\n#define $TOP $ROOT\n<region> hikey=$TOP", 0, "hiNote=40" },
        { "<region> lokey=$LATE\n#define $LATE 50\n<region> lokey=$LATE", 0, "-loNote" },
        { "<region> lokey=$LATE\n#define $LATE 50\n<region> lokey=$LATE", 1, "loNote=50" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sfz);
        // Each row names the sample to look at, since some rows write two regions to show that a
        // directive affects only what comes after it.
        expectAttributes (sampleAt (convert (c.sfz).preset, 0, c.sample), c.expected);
    }

    // A default path on the group's sample: the group's path, prefixed, on the sample that inherits it.
    const auto grouped = convert ("<control> default_path=..\\Samples\\\n<group> sample=sub\\b.wav\n<region>");
    // The prefix is put before the path that the group wrote, and the backslashes of both parts
    // become slashes.
    EXPECT_EQ (prop (sampleAt (grouped.preset, 0, 0), "path"), "../Samples/sub/b.wav");
}

TEST (SfzImport, EachRegionTakesItsOwnValueElseItsGroupsElseTheGlobalOneAndSfzDefaults)
{
    struct Case { const char* sfz; int sample; const char* expected; };
    // Each opcode is inherited by itself: with transpose 2 from the group and tune 10 from the
    // region, the tuning is 2.1, and the global values count for nothing. key stands for three
    // notes at its own level, so a region's key=60 also replaces the group's lokey=38. With
    // octave_offset=2 the key c9 becomes 120 + 24 = 144 and is refused. A refused low or high key
    // turns the region off, while a refused root falls back to 60.
    const Case cases[] = {
        // The most specific header wins, whatever the opcode; nothing is left on the levels above.
        { "<global> volume=-6 pan=-20 lokey=10 loop_mode=no_loop\n<group> volume=-3 pan=30 lokey=20 loop_mode=loop_continuous\n"
          "<region> volume=-1 pan=-50 lokey=30 loop_mode=one_shot", 0, "volume=-1dB pan=-50 loNote=30 loopEnabled=false" },
        { "<global> volume=-6 pan=-20 lokey=10 loop_mode=no_loop\n<group> volume=-3 pan=30 lokey=20 loop_mode=loop_continuous\n"
          "<region>", 0, "volume=-3dB pan=30 loNote=20 loopEnabled=true" },
        { "<global> volume=-6 pan=-20 lokey=10 loop_mode=no_loop\n<group>\n<region>", 0, "volume=-6dB pan=-20 loNote=10 loopEnabled=false" },
        { "<global> hikey=50 <group> key=40 <region> lokey=38", 0, "loNote=38 hiNote=40 rootNote=40" },
        { "<group> lokey=38 key=40 <region> key=60", 0, "loNote=60 hiNote=60 rootNote=60" },
        { "<group> lokey=38 <region> key=60 lokey=58", 0, "loNote=58 hiNote=60 rootNote=60" },
        { "<global> tune=-50 transpose=1 <group> transpose=2 <region> tune=10", 0, "tuning=2.1" },
        { "<global> group=1 off_by=2 <group> group=3 <region>", 0, "tags=voice-group-3 silencedByTags=voice-group-2" },
        { "<global> ampeg_release=2 <group> <region> sample=a.wav <region> ampeg_release=0.3", 1, "release=0.3 -path" },
        // SFZ's defaults where the file gives none: key centre 60, no envelope to speak of.
        { "<region> sample=a.wav lokey=30 hikey=40", 0, "rootNote=60 attack=0 decay=0 sustain=1 release=0.001 -loopEnabled" },
        { "<region> ampeg_attack=0.2 ampeg_sustain=50", 0, "attack=0.2 decay=0 sustain=0.5 release=0.001" },
        // Loop points alone say where, not whether: with no loop in a file (none here) nothing loops.
        { "<region> sample=a.wav loop_start=100 loop_end=900", 0, "loopEnabled=false loopStart=100 loopEnd=900" },
        { "<group> loop_mode=loop_sustain <region> loop_end=900", 0, "loopEnabled=true loopEnd=900" },
        // Tabs, spaces and line breaks all separate opcodes.
        { "<region>\tlokey=1\thikey=2\t\tlovel=3\t\n\tsample=a b.wav\t", 0, "loNote=1 hiNote=2 loVel=3 path=a~b.wav" },
        { "<group>\thivel=9\t<region>\tkey=c4", 0, "hiVel=9 loNote=60 hiNote=60" },
        // Keys beyond MIDI's, or no keys at all, are refused (and named), not written as notes the
        // engine does not have; a region whose key range is refused sounds on no key.
        { "<region> hikey=a9 lokey=c-2 pitch_keycenter=c4", 0, "-hiNote -loNote rootNote=60 enabled=false" },
        { "<control> octave_offset=2\n<region> hikey=c9", 0, "-hiNote enabled=false" },
        { "<region> sample=a.wav key=a9", 0, "-hiNote -loNote rootNote=60 enabled=false" },
        { "<region> sample=a.wav lokey=99999999999 hikey=-", 0, "-loNote -hiNote enabled=false" },
        { "<group> lokey=h4 <region> sample=a.wav hikey=40", 0, "-loNote hiNote=40 enabled=false" },
        { "<group> key=a9 <region> sample=a.wav key=40", 0, "loNote=40 hiNote=40 -enabled" },
        { "<region> sample=a.wav lokey=1 pitch_keycenter=a9 sw_previous=x", 0, "loNote=1 rootNote=60 -previousNote -enabled" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sfz);
        const auto result = convert (c.sfz);
        expectAttributes (sampleAt (result.preset, 0, c.sample), c.expected);
        // Values are settled on the samples, so the groups element must stay bare; a volume left
        // there could take effect a second time.
        EXPECT_EQ (propertyNames (groupsOf (result.preset)), "");
    }

    // Two regions have the same refused key, and the message appears once. Both name a sample, so
    // the problem about an instrument without samples does not join it.
    auto refused = convert ("<region> hikey=a9 sample=a.wav\n<region> hikey=a9 sample=b.wav");
    EXPECT_EQ (refused.problems.joinIntoString ("|"),
               "The opcode 'hikey' gives the key 129, which is not a MIDI note from 0 to 127: the regions that have it do not sound.");
    // The two messages end differently: without its low key the region does not sound, while
    // without its key centre it still can.
    refused = convert ("<region> lokey=h4 sample=a.wav pitch_keycenter=c#x");
    EXPECT_EQ (refused.problems.joinIntoString ("|"),
               "The value 'h4' of the opcode 'lokey' is not a note number or name: the regions that have it do not sound.|"
               "The value 'c#x' of the opcode 'pitch_keycenter' is not a note number or name, and was skipped.");
    EXPECT_EQ (convert ("<group> volume=-3").problems.joinIntoString ("|"),
               "The SFZ instrument has no region that names a sample: it plays no sound.");
}

TEST (SfzImport, AMasterLevelInheritsBetweenTheGlobalOneAndTheGroups)
{
    // The attributes of the sample of a group ("name=value", "-name" for one that must be absent).
    struct Case { const char* sfz; int group, sample; const char* expected; };
    // The order from far to near is global, master, group, region. In the first row the master's
    // volume, tune and pan replace the global ones and the group adds hivel. Rows that check group
    // 1 show that a new <master> passes on nothing from the group or the master before it.
    const Case cases[] = {
        { "<global> volume=-2 pan=10 tune=5\n<master> volume=-4 tune=-20 pan=30\n<group> hivel=100\n<region> sample=x.wav", 0, 0,
          "volume=-4dB tuning=-0.2 pan=30 hiVel=100 path=x.wav" },
        { "<global> volume=-2\n<master> pan=30\n<group>\n<region>", 0, 0, "volume=-2dB pan=30" },
        { "<master> volume=-4 key=40\n<group> volume=-3\n<region> lokey=38", 0, 0, "volume=-3dB loNote=38 hiNote=40 rootNote=40" },
        // A region right after a <master> joins a group of its own under it.
        { "<master> volume=-4\n<region> lokey=3", 0, 0, "volume=-4dB loNote=3" },
        { "<group> volume=-1\n<region>\n<master> tune=10\n<region>", 1, 0, "-volume tuning=0.1" },
        // Each <master> starts afresh; a <global> after one keeps its groups open.
        { "<master> volume=-4 <group> <region> <master> pan=20 <group> <region>", 0, 0, "volume=-4dB -pan" },
        { "<master> volume=-4 <group> <region> <master> pan=20 <group> <region>", 1, 0, "-volume pan=20" },
        { "<master> volume=-4 <group> <region> <global> pan=5 <region>", 0, 1, "volume=-4dB pan=5" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sfz);
        const auto result = convert (c.sfz);
        expectAttributes (sampleAt (result.preset, c.group, c.sample), c.expected);
        EXPECT_EQ (result.errors.find ("unsupported"), std::string::npos) << result.errors;
        // What the group and the master wrote must be on the samples and not on the group as well,
        // even where the group gives a value of its own.
        EXPECT_EQ (propertyNames (groupAt (result.preset, c.group)), "");
    }

    // The master's opcodes that are not imported are named with the others.
    EXPECT_EQ (convert ("<master> master_label=Kit <group> <region> sample=a.wav").notes.joinIntoString ("|"),
               "The SFZ import skipped 1 opcode that it does not import (with the number of headers that write each): "
               "master_label (1).");
}

TEST (SfzImport, IncludedFilesAreReadInPlaceWhereverASamplePathMayLead)
{
    // The folders lie as outside/Library/Programs/maps, and the texts are converted as if they
    // stood in Programs. "../../secret.sfz" therefore leaves the library, which is allowed.
    const auto outside = zktest::makeTempFolder ("sfzoutside");
    const auto library = outside.getChildFile ("Library");
    const auto programs = library.getChildFile ("Programs");
    ASSERT_TRUE (programs.getChildFile ("maps").createDirectory());
    ASSERT_TRUE (outside.getChildFile ("secret.sfz").replaceWithText ("<region> sample=secret.wav"));
    ASSERT_TRUE (library.getChildFile ("shared.sfz").replaceWithText ("<region> sample=shared.wav"));
    // Relative to the including file: maps/keys.sfz includes its neighbour and the library's shared file.
    ASSERT_TRUE (programs.getChildFile ("maps/keys.sfz").replaceWithText ("#define $K 64\n<region> sample=k.wav lokey=$LO\n"
                                                                           "#include \"soft.sfz\"\n#include \"..\\..\\shared.sfz\""));
    // $K is defined in keys.sfz, so this file gets a key only if variables carry over into the
    // files that are included.
    ASSERT_TRUE (programs.getChildFile ("maps/soft.sfz").replaceWithText ("<region> sample=s.wav hikey=$K"));
    ASSERT_TRUE (programs.getChildFile ("loop.sfz").replaceWithText ("<region> sample=l.wav\n#include \"loop.sfz\""));
    // These two files include each other, so the cycle shows only at the second step: a.sfz,
    // b.sfz, then a.sfz again.
    ASSERT_TRUE (programs.getChildFile ("a.sfz").replaceWithText ("#include \"b.sfz\""));
    ASSERT_TRUE (programs.getChildFile ("b.sfz").replaceWithText ("<region> sample=b.wav\n#include \"a.sfz\""));
    ASSERT_TRUE (programs.getChildFile ("open.sfz").replaceWithText ("<region> sample=o.wav /* never closed"));
    const auto nul = bytesOf ("<region> sample=n.wav\n\0");
    // Not "nul.sfz": that name is a device on Windows.
    ASSERT_TRUE (programs.getChildFile ("holds-nul.sfz").replaceWithData (nul.getData(), nul.getSize()));
   #if ! JUCE_WINDOWS
    ASSERT_TRUE (outside.getChildFile ("secret.sfz").createSymbolicLink (programs.getChildFile ("link.sfz"), true));
    // Opening a named pipe for reading waits until somebody writes to it, which nobody does here.
    // The parser must find out what kind of file it is before it opens it, or the test would hang.
    ASSERT_EQ (::mkfifo (programs.getChildFile ("pipe.sfz").getFullPathName().toRawUTF8(), 0600), 0);
   #endif

    // Builds the whole message for a refused include, in which the name appears twice: as the file
    // and inside the directive.
    const auto refused = [] (const char* name, const char* why)
    { return "The file '" + juce::String (name) + "' named by '#include \"" + name + "\"' was not read: " + why + "."; };

    struct Case { juce::String sfz; const char* paths; juce::String problem; };
    // The first row shows the order: k.wav from keys.sfz, then s.wav and shared.wav from the files
    // it includes, and after.wav last, when reading returns to the outer text. An unclosed comment
    // ends with its own file, so after.wav is still read behind open.sfz. A file that includes
    // itself gives its region once before the second reading is refused.
    const Case cases[] = {
        // Beside the file, in a folder below it, above it, absolute, through a link.
        { "#define $LO 40\n<group> hivel=90\n  #include \"maps/keys.sfz\"\n<region> sample=after.wav", "k.wav s.wav shared.wav after.wav", {} },
        { "#include \"../../secret.sfz\"\n<region> sample=x.wav", "secret.wav x.wav", {} },
        { "#include \"" + outside.getChildFile ("secret.sfz").getFullPathName() + "\"", "secret.wav", {} },
        { "#include \"open.sfz\"\n<region> sample=after.wav", "o.wav after.wav",
          "The comment that begins with '/*' on line 1 of 'open.sfz' is not closed: the rest of that file is read as part of it." },
        // Refused: cycles, what is not there, what is no text file.
        { "#include \"loop.sfz\"", "l.wav", refused ("loop.sfz", "it includes itself, directly or through other files") },
        { "#include \"a.sfz\"", "b.wav", refused ("a.sfz", "it includes itself, directly or through other files") },
        { "#include \"gone.sfz\"", "", refused ("gone.sfz", "not found") },
        { "#include \"maps\"\n<region> sample=x.wav", "x.wav", refused ("maps", "it is a folder, not a regular file") },
        { "#include \"holds-nul.sfz\"", "", refused ("holds-nul.sfz", "it holds a NUL character on line 2, which no text does") },
       #if ! JUCE_WINDOWS
        { "#include \"link.sfz\"", "secret.wav", {} },
        { "#include \"pipe.sfz\"", "", refused ("pipe.sfz", "it is a named pipe, not a regular file") },
        { "#include \"/dev/zero\"", "", refused ("/dev/zero", "it is a device, not a regular file") },
       #endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sfz);
        const auto result = convert (c.sfz, programs);

        juce::StringArray paths;
        for (const auto& group : groupsOf (result.preset))
            for (const auto& sample : group)
                paths.add (prop (sample, "path"));
        // The paths are joined in reading order over the groups, so the comparison checks the
        // place of each include as well as its content.
        EXPECT_EQ (paths.joinIntoString (" "), c.paths);

        if (c.problem.isEmpty())
            EXPECT_TRUE (result.problems.isEmpty()) << result.problems.joinIntoString ("\n");
        else
            EXPECT_TRUE (result.problems.contains (c.problem)) << result.problems.joinIntoString ("\n");
    }

    // The included regions read what the including file defined and inherit its group.
    const auto result = convert ("#define $LO 40\n<group> hivel=90\n#include \"maps/keys.sfz\"", programs);
    // lokey=$LO in keys.sfz is 40 through the definition in the outer text, and hivel comes from
    // the group that was open at the include.
    expectAttributes (sampleAt (result.preset, 0, 0), "loNote=40 hiVel=90");
    expectAttributes (sampleAt (result.preset, 0, 1), "hiNote=64 hiVel=90");

    // The top file itself may not be included again; includes of a file are relative to it.
    ZKSFZParser parser;
    testing::internal::CaptureStderr();
    // Parsed as the top file and not through an include, loop.sfz already counts as being read.
    // Its own include is refused and there is one region, not two.
    parser.parseSFZFile (programs.getChildFile ("loop.sfz"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ (parser.root.getChild (0).getNumChildren(), 1);
    EXPECT_EQ (parser.problems.size(), 1);
    testing::internal::CaptureStderr();
    // Here the includes start from maps and not from Programs, so soft.sfz is found beside the
    // file and shared.sfz two folders up.
    parser.parseSFZFile (programs.getChildFile ("maps/keys.sfz"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE (parser.problems.isEmpty()) << parser.problems.joinIntoString ("\n");
    EXPECT_EQ (parser.root.getChild (0).getNumChildren(), 3);
}

TEST (SfzImport, IncludesGoNoDeeperThanTheLimit)
{
    const auto library = zktest::makeTempFolder ("sfzdeep");
    // Makes a chain in which each file has one region and includes the next. It ends in a file
    // that does not exist, l30.sfz, but at 30 files it is well past the limit, so the limit is met
    // first.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE (library.getChildFile ("l" + juce::String (i) + ".sfz")
                         .replaceWithText ("<region> sample=" + juce::String (i) + ".wav\n#include \"l" + juce::String (i + 1) + ".sfz\""));

    const auto result = convert ("#include \"l0.sfz\"", library);
    // With one region in each file, the number of regions is the number of files read: l0 to l15
    // are 16.
    EXPECT_EQ (groupAt (result.preset, 0).getNumChildren(), ZKSFZParser::maximumIncludeDepth);
    ASSERT_EQ (result.problems.size(), 1);
    EXPECT_TRUE (result.problems[0].contains ("the includes go deeper than 16 files")) << result.problems[0];
}

TEST (SfzImport, WhatTheControlHeaderAndTheDirectivesCannotDoIsReportedOnce)
{
    // The text holds one of each thing that cannot be done, and most of them twice, so that the
    // counts below show whether a repeated one is reported again. It is converted without a
    // folder, so both includes are refused.
    const auto result = convert ("<control> set_cc7=100 label_cc7=Volume set_cc7=90 octave_offset=one\n"
                                 "#include \"mappings.sfz\"\n#include \"more.sfz\"\n#define NAME 3\n"
                                 "<region> lokey=h4 sample=$UNSET.wav\n<region> lokey=h4 sample=$UNSET.wav\n"
                                 "<control> set_cc7=10\n<region> cutoff=100\n<region> cutoff=200");
    const auto& errors = result.errors;
    // Counts the places where the text occurs. Each search starts one character behind the last
    // hit, so it moves on and ends.
    const auto count = [&errors] (const std::string& text)
    {
        int n = 0;
        for (auto at = errors.find (text); at != std::string::npos; at = errors.find (text, at + 1))
            ++n;
        return n;
    };

    EXPECT_EQ (count ("The opcode 'set_cc7' of the <control> header is not supported and was skipped."), 1) << errors;
    EXPECT_EQ (count ("The opcode 'label_cc7' of the <control> header is not supported"), 1);
    EXPECT_EQ (count ("The value 'one' of the opcode 'octave_offset' is not a whole number and was skipped."), 1);
    EXPECT_EQ (count ("The file 'mappings.sfz' named by '#include \"mappings.sfz\"' was not read: an SFZ text without a "
                      "file includes nothing."), 1);
    EXPECT_EQ (count ("The line '#define NAME 3' defines no variable"), 1);
    // The user is told what was lost: the includes and, once, the regions that sound on no key.
    ASSERT_EQ (result.problems.size(), 3) << result.problems.joinIntoString ("\n");
    EXPECT_TRUE (result.problems[0].startsWith ("The file 'mappings.sfz'"));
    EXPECT_TRUE (result.problems[1].startsWith ("The file 'more.sfz'"));
    EXPECT_EQ (result.problems[2], "The value 'h4' of the opcode 'lokey' is not a note number or name: the regions that have it do not sound.");
    EXPECT_EQ (count ("The variable '$UNSET' is not defined and was left as it is written."), 1);
    // cutoff stands in two regions and gives 2, while the opcodes of the <control> header are not
    // counted among the notes.
    EXPECT_EQ (result.notes.joinIntoString ("|"), "The SFZ import skipped 1 opcode that it does not import (with the "
                                                  "number of headers that write each): cutoff (2).");
    EXPECT_EQ (errors.find ("is unsupported"), std::string::npos) << "the <control> header is understood";

    // The regions still come through, with what could be read.
    ASSERT_EQ (groupAt (result.preset, 0).getNumChildren(), 4);
    // A variable without a definition stays in the path as its name, so the sample is still made.
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "path"), "$UNSET.wav");
    EXPECT_FALSE (sampleAt (result.preset, 0, 0).hasProperty ("loNote"));
}

namespace
{
// A processor that has imported the file and loaded what it could of its samples.
std::unique_ptr<ZKAudioProcessor> loadImported (const juce::File& sfz, const zktest::ProcessorOptions& options = {})
{
    // A new processor for each import, so that no preset or sounding note is carried from one
    // render to the next.
    auto p = zktest::makeOfflineProcessor (options);
    p->fileManager.openFile (juce::URL (sfz), false, false, ZKFileManager::originUser);
    // A finished load may have failed samples in it, so this asks only that the loading ended; the
    // callers check how many samples were loaded.
    EXPECT_TRUE (proctest::waitForLoad (p->fileManager));
    // The loading can be over while the preset still waits to be taken in, and notes sent before
    // that could meet no instrument.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&p] { return ! p->fileManager.isPresetLoadPending(); }));
    return p;
}

void expectSameRender (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    // Two silent renders would be equal as well, so the expected one must have a peak above 0.05
    // before the comparison means anything.
    ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.05f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", frame " << i;
}

// The processor's output for notes over the keys and velocities that the zones of the instrument
// below split at, from memory so that the render never waits for the disk.
juce::AudioBuffer<float> renderImported (const juce::File& sfz)
{
    auto p = loadImported (sfz);
    // The instruments rendered here have three regions; a sample that failed to load would
    // otherwise show up only as a puzzling difference in the sound.
    EXPECT_EQ (p->fileManager.loadingStatus.loadedSamples, 3) << sfz.getFileName();
    p->setNonRealtime (true);

    // 80 blocks of 512 frames make 40960 frames, a little over 0.9 s at 44.1 kHz, which leaves
    // room for the last note, started in block 24, to fade.
    constexpr int blockSize = 512, blocks = 80;
    // The notes lie on the borders of the zones: keys 20, 40, 41 and 80, and velocities 1, 63, 64
    // and 127. A key or velocity range that is off by one drops a note or plays another sample.
    const struct { int block, note, velocity; } notes[] = {
        { 0, 20, 1 }, { 4, 30, 63 }, { 8, 40, 64 }, { 12, 27, 127 }, { 16, 41, 100 }, { 20, 80, 30 }, { 24, 61, 90 },
    };

    juce::AudioBuffer<float> out (2, blocks * blockSize), block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        for (const auto& n : notes)
        {
            // Each note starts at frame 100 of its block and ends at frame 200 three blocks later,
            // so it sounds for 3 * 512 + 100 = 1636 frames before its release.
            if (n.block == b)
                midi.addEvent (juce::MidiMessage::noteOn (1, n.note, (juce::uint8) n.velocity), 100);
            if (n.block + 3 == b)
                midi.addEvent (juce::MidiMessage::noteOff (1, n.note), 200);
        }
        p->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    return out;
}
} // namespace

TEST (SfzImport, NamesControlAndVariablesRenderAsTheSameInstrumentWrittenInNumbers)
{
    const auto folder = zktest::makeTempFolder ("sfzrender");
    // The three tones differ in pitch and level, so a wrong sample in a zone changes the render.
    proctest::writeTone (folder.getChildFile ("Samples/Piano/Soft.wav"), 220.0, 0.5, 0.3f, false);
    proctest::writeTone (folder.getChildFile ("Samples/Piano/Loud.wav"), 330.0, 0.5, 0.6f, false);
    proctest::writeTone (folder.getChildFile ("Samples/Piano/High.wav"), 440.0, 0.5, 0.5f, false);

    const auto numbers = folder.getChildFile ("Numbers.sfz");
    ASSERT_TRUE (numbers.replaceWithText ("<group> amp_veltrack=94 ampeg_release=0.05 ampeg_sustain=80\n"
                                          "<region> sample=Samples/Piano/Soft.wav lokey=20 hikey=40 pitch_keycenter=21 lovel=1 hivel=63\n"
                                          "<region> sample=Samples/Piano/Loud.wav lokey=20 hikey=40 pitch_keycenter=21 lovel=64 hivel=127\n"
                                          "<region> sample=Samples/Piano/High.wav lokey=41 hikey=80 pitch_keycenter=60\n"));

    // The same instrument as published libraries write it: keys an octave and a semitone away from
    // where they play, in names and numbers, a default path with backslashes and variables.
    const auto named = folder.getChildFile ("Named.sfz");
    // The offsets add up to -12 + 1 = -11, so the keys here are 11 higher than in the plain file:
    // g1 is 31 and plays at 20, d#3 and eb3 are 51 and play at 40, e3 is 52 and plays at 41, G6 is
    // 91 and plays at 80. The roots move as well: ab1 and G#1 are 32 and become 21, and b4 is 71
    // and becomes 60.
    ASSERT_TRUE (named.replaceWithText ("// A piano.\n"
                                        "<control> default_path=Samples\\Piano\\ octave_offset=-1 note_offset=1\n"
                                        "#define $SOFT 63\n"
                                        "#define $EXT wav\n"
                                        "<group> amp_veltrack=94 ampeg_release=0.05 ampeg_sustain=80\n"
                                        "<region> sample=Soft.$EXT lokey=g1 hikey=d#3 pitch_keycenter=ab1 lovel=1 hivel=$SOFT\n"
                                        "<region> sample=Loud.$EXT lokey=31 hikey=eb3 pitch_keycenter=G#1 lovel=64 hivel=127\n"
                                        "<region> sample=High.$EXT lokey=e3 hikey=G6 pitch_keycenter=b4 // middle C\n"));

    // The plain file is the reference, so its render is the one that must not be silent.
    expectSameRender (renderImported (named), renderImported (numbers));
}

TEST (SfzImport, VariablesCannotGrowTheTextWithoutBound)
{
    // A value that doubles at every line stops being defined once it is longer than any value is.
    juce::String doubling ("#define $A x\n");
    // The value has 1, 2, 4 and so on up to 512 characters after nine doublings. The tenth would
    // make 1024, which is over 1000, so $A keeps its 512 and the remaining lines fail in the same
    // way.
    for (int i = 0; i < 40; ++i)
        doubling << "#define $A $A$A\n";
    auto result = convert (doubling + "<region> sample=$A.wav");
    EXPECT_NE (result.errors.find ("The value of the variable '$A' is longer than 1000 characters and was skipped."), std::string::npos)
        << result.errors.substr (0, 500);
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "path"), juce::String::repeatedString ("x", 512) + ".wav");

    // Long values used over and over stop being put in once the text would outgrow any instrument.
    result = convert ("#define $A " + juce::String::repeatedString ("y", 1000) + "\n<region> sample="
                      + juce::String::repeatedString ("$A", 5000) + "\n<region> lokey=1");
    // 5000 uses of a value of 1000 characters would make 5000000. Each value is within its own
    // limit, so a second limit on the whole text has to stop this.
    EXPECT_NE (result.errors.find ("The variables make the text longer than an instrument can be"), std::string::npos);
    // The margin leaves room for the variables that were not replaced: 5000 names of two
    // characters are 10000 at most.
    EXPECT_LE (prop (sampleAt (result.preset, 0, 0), "path").length(), 4000000 + 20000);
    // Reaching the limit ends the replacing and not the reading, so the next region still gets its
    // key.
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 1), "loNote"), "1");
}

namespace
{
// The length of a block for the renders below: 512 frames last about 11.6 ms at 44.1 kHz.
constexpr int blockSize = 512;

// A note played from the start of one block to the start of another, at velocity 100.
struct PlayedNote
{
    int note, onBlock, offBlock;
};

// The processor's output for the notes over the blocks, rendered as offline hosts render.
juce::AudioBuffer<float> play (ZKAudioProcessor& p, std::initializer_list<PlayedNote> notes, int blocks)
{
    // The mode is set before the first block, so the whole render runs as an offline one.
    p.setNonRealtime (true);
    juce::AudioBuffer<float> out (2, blocks * blockSize), block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        for (const auto& n : notes)
        {
            // On and off both fall on the first frame of a block, so a note lasts a whole number
            // of blocks: from block 0 to 5 it is 2560 frames, or 0.058 s. A note whose offBlock is
            // not below the number of blocks gets no note-off.
            if (b == n.onBlock)
                midi.addEvent (juce::MidiMessage::noteOn (1, n.note, (juce::uint8) 100), 0);
            if (b == n.offBlock)
                midi.addEvent (juce::MidiMessage::noteOff (1, n.note), 0);
        }
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }
    return out;
}

// The processor's output for one note of the imported file, held for the blocks before releaseBlock.
juce::AudioBuffer<float> renderNote (const juce::File& sfz, int note, int blocks, int releaseBlock)
{
    // Every call loads the file into a processor of its own, so two renders differ only by what
    // their SFZ texts say.
    auto p = loadImported (sfz);
    EXPECT_EQ (p->fileManager.loadingStatus.loadedSamples, 1) << sfz.getFileName();
    return play (*p, { { note, 0, releaseBlock } }, blocks);
}

// Seconds at 44.1 kHz from the render's start to the end of its last frame above -80 dBFS.
double soundingSeconds (const juce::AudioBuffer<float>& out)
{
    // Searches from the end, so silence inside the sound does not cut it short. The last audible
    // frame i counts in full, which gives i + 1 frames; a silent render gives 0.
    for (int i = out.getNumSamples(); --i >= 0;)
        if (std::abs (out.getSample (0, i)) > 1.0e-4f || std::abs (out.getSample (1, i)) > 1.0e-4f)
            return (i + 1) / 44100.0;
    return 0.0;
}

// Returns the file so that writing it can stand inside the call that renders it.
juce::File writeText (const juce::File& file, const juce::String& text)
{
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}
} // namespace

TEST (SfzImport, DefaultKeyCentreAndInheritedVolumeRenderAsWrittenOnTheRegion)
{
    const auto folder = zktest::makeTempFolder ("sfzplay");
    // The sample carries no loop, so it ends after 0.3 s, within the 40 blocks (0.46 s) rendered
    // below.
    proctest::writeTone (folder.getChildFile ("t.wav"), 220.0, 0.3, 0.5f, false);

    // Note 67 over a region without a key centre plays a fifth up from 60, not from the preset's 48.
    expectSameRender (renderNote (writeText (folder.getChildFile ("a.sfz"), "<region> sample=t.wav"), 67, 40, 20),
                      renderNote (writeText (folder.getChildFile ("b.sfz"), "<region> sample=t.wav pitch_keycenter=60"), 67, 40, 20));

    // The region's own volume is the one heard, not the sum of the three levels; the global one where
    // nothing nearer gives one.
    const auto single = renderNote (writeText (folder.getChildFile ("c.sfz"), "<region> sample=t.wav volume=-1"), 60, 40, 20);
    // Added up, the three levels would give -10 dB and a clearly quieter render than the -1 dB of
    // the region alone.
    expectSameRender (renderNote (writeText (folder.getChildFile ("d.sfz"), "<global> volume=-6\n<group> volume=-3\n"
                                                                            "<region> sample=t.wav volume=-1"), 60, 40, 20),
                      single);
    const auto regionVolume = renderNote (writeText (folder.getChildFile ("f.sfz"), "<region> sample=t.wav volume=-6"), 60, 40, 20);
    expectSameRender (renderNote (writeText (folder.getChildFile ("e.sfz"), "<global> volume=-6\n<group>\n<region> sample=t.wav"), 60, 40, 20),
                      regionVolume);
    // The master stands nearer to the region than the global level, so its -6 dB is heard and the
    // render equals that of a region with -6 dB of its own.
    expectSameRender (renderNote (writeText (folder.getChildFile ("g.sfz"), "<global> volume=-1\n<master> volume=-6\n<group>\n"
                                                                            "<region> sample=t.wav"), 60, 40, 20),
                      regionVolume);

    // A region whose key is refused sounds on no key.
    auto p = loadImported (writeText (folder.getChildFile ("h.sfz"), "<region> sample=t.wav key=a9"));
    // The sample is loaded although its region is turned off, so the silence below comes from the
    // refused key and not from a missing file.
    EXPECT_EQ (p->fileManager.loadingStatus.loadedSamples, 1);
    // Tries the lowest note, the default root and the highest note one after another, since a
    // region that lost its range could otherwise answer to all keys or to its root.
    const auto refused = play (*p, { { 0, 0, 2 }, { 60, 4, 6 }, { 127, 8, 10 } }, 12);
    EXPECT_EQ (refused.getMagnitude (0, refused.getNumSamples()), 0.0f);
}

TEST (SfzImport, OneShotSamplesPlayWholeWhateverTheNoteLength)
{
    const auto folder = zktest::makeTempFolder ("sfzoneshot");

    // A kit of hits of different lengths played by notes of 5 blocks (0.06 s), from memory and
    // streamed from the disk; a no_loop region beside them ends with its note.
    const double lengths[] = { 0.02, 0.25, 0.5, 0.9 };
    juce::String kit ("<group> loop_mode=one_shot ampeg_release=0.05\n");
    for (int i = 0; i < 4; ++i)
    {
        proctest::writeTone (folder.getChildFile ("hit" + juce::String (i) + ".wav"), 441.0, lengths[i], 0.5f, false);
        kit << "<region> sample=hit" << i << ".wav key=" << 36 + i << "\n";
    }
    proctest::writeTone (folder.getChildFile ("open.wav"), 441.0, 0.9, 0.5f, false);
    proctest::writeTone (folder.getChildFile ("closed.wav"), 441.0, 0.1, 0.5f, false);
    // hit3.wav is used a second time under no_loop, and its own loop mode replaces the group's
    // one_shot. The open and closed hits are in voice groups 1 and 2, and the open one is silenced
    // by group 2.
    kit << "<region> sample=hit3.wav key=40 loop_mode=no_loop\n"
           "<group> loop_mode=one_shot off_mode=normal\n"
           "<region> sample=open.wav key=42 group=1 off_by=2\n<region> sample=closed.wav key=44 group=2\n";
    const auto sfz = writeText (folder.getChildFile ("Kit.sfz"), kit);

    for (const bool inMemory : { true, false })
    {
        SCOPED_TRACE (inMemory ? "from memory" : "streamed");
        zktest::ProcessorOptions options;
        options.wholeSamplesInMemory = inMemory;
        auto p = loadImported (sfz, options);
        // Four hits, the no_loop region and the two cymbal regions make 7: a sample file used by
        // two regions counts twice.
        ASSERT_EQ (p->fileManager.loadingStatus.loadedSamples, 7);

        // The render must be longer than the longest hit, 0.9 s, for its end to be seen and for
        // nothing to ring on into the next call, which uses the same processor.
        constexpr int blocks = 90; // 1.04 s
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (soundingSeconds (play (*p, { { 36 + i, 0, 5 } }, blocks)), lengths[i], 0.002) << lengths[i];

        // Ended by its note: 5 blocks and the release.
        EXPECT_NEAR (soundingSeconds (play (*p, { { 40, 0, 5 } }, blocks)), 5 * blockSize / 44100.0 + 0.05, 0.01);

        // The closed hit silences the open one at once: it has no release to play.
        EXPECT_NEAR (soundingSeconds (play (*p, { { 42, 0, 5 }, { 44, 17, 22 } }, blocks)), 17 * blockSize / 44100.0 + 0.1, 0.002);
    }
}

TEST (SfzImport, NoLoopPlaysThroughASampleWithLoopMarkersAndLoopPointsAloneDoNotLoop)
{
    const auto folder = zktest::makeTempFolder ("sfzloop");
    // The two files hold the same tone and differ only in the loop written into the first, so a
    // difference in the tail comes from that loop or from the SFZ text.
    proctest::writeTone (folder.getChildFile ("looped.wav"), 220.0, 0.2, 0.5f, true);
    proctest::writeTone (folder.getChildFile ("plain.wav"), 220.0, 0.2, 0.5f, false);

    // Held for a second: what sounds after the sample's 0.2 s is its loop.
    const auto tailLevel = [&folder] (const char* name, const char* sfz)
    {
        // The note is held up to block 79, the last one, so no release can end the sound within
        // the part that is measured.
        const auto out = renderNote (writeText (folder.getChildFile (name), sfz), 60, 80, 79);
        // Makes sure that the note sounded at all; a tail of 0 would otherwise also fit a sample
        // that did not play.
        EXPECT_GT (out.getMagnitude (0, 0, 8000), 0.1f) << sfz;
        // Frame 13230 is 0.3 s in, 0.1 s behind the end of the sample. What is measured from there
        // to the end of the render can come only from a loop.
        return out.getMagnitude (0, 13230, 80 * 512 - 13230);
    };

    // With no loop_mode the loop in the file decides, so this one repeats. no_loop and one_shot
    // below switch the same loop off.
    EXPECT_GT (tailLevel ("a.sfz", "<region> sample=looped.wav"), 0.1f);
    EXPECT_EQ (tailLevel ("b.sfz", "<region> sample=looped.wav loop_mode=no_loop"), 0.0f);
    EXPECT_EQ (tailLevel ("c.sfz", "<group> loop_mode=one_shot\n<region> sample=looped.wav"), 0.0f);
    // Loop points do not start a loop in a file that has none. In the next two lines the same
    // points do loop, once because the file has a loop and once because loop_mode asks for it.
    EXPECT_EQ (tailLevel ("d.sfz", "<region> sample=plain.wav loop_start=1000 loop_end=4000"), 0.0f);
    EXPECT_GT (tailLevel ("e.sfz", "<region> sample=looped.wav loop_start=1000 loop_end=4000"), 0.1f);
    EXPECT_GT (tailLevel ("f.sfz", "<region> sample=plain.wav loop_mode=loop_continuous loop_start=1000 loop_end=4000"), 0.1f);
}

namespace
{
// A WAV file whose "fmt " chunk names an encoding by its format code, with a little silence.
juce::File writeEncodedWav (const juce::File& file, int formatCode, int bitsPerSample, int blockAlign)
{
    juce::MemoryOutputStream out;
    // The format chunk has the 16 bytes of plain PCM, then the 2-byte size of an extension and its
    // 2 bytes, 20 in all.
    const int fmtSize = 20, dataSize = 512;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows it: "WAVE" (4), the format chunk with its header (8 + 20)
    // and the data chunk with its header (8 + 512), 552 bytes together. Were it wrong, the file
    // could be refused as damaged and not for its encoding.
    out.writeInt (4 + 8 + fmtSize + 8 + dataSize);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (fmtSize);
    out.writeShort ((short) formatCode);
    out.writeShort (1);
    out.writeInt (44100);
    out.writeInt (44100 * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bitsPerSample);
    out.writeShort (2);
    // The extension holds the samples in a block, as IMA-ADPCM in WAV files has it: a mono block
    // of 256 bytes has a 4-byte header with one sample in it and two samples in each other byte,
    // so 252 * 2 + 1 = 505.
    out.writeShort (505);
    out.write ("data", 4);
    out.writeInt (dataSize);
    out.writeRepeatedByte (0, dataSize);
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

juce::String statusText (ZKFileManager& files)
{
    juce::StringArray lines;
    // Puts a mark of two characters before each line, so a test can check in one comparison what a
    // line says and whether it is shown as an error.
    for (const auto& line : files.loadingStatus.getStatusLines())
        lines.add ((line.isError ? "! " : "  ") + line.text);
    return lines.joinIntoString ("\n");
}
} // namespace

TEST (SfzImport, TheLoadingDialogNamesWhatCouldNotBeReadAndWhy)
{
    const auto folder = zktest::makeTempFolder ("sfzdialog");
    proctest::writeTone (folder.getChildFile ("ok.wav"), 220.0, 0.1, 0.5f, false);
    proctest::writeTone (folder.getChildFile ("My Piano.wav"), 220.0, 0.1, 0.5f, false);
    writeEncodedWav (folder.getChildFile ("ima.wav"), 0x0011, 4, 256);
    writeEncodedWav (folder.getChildFile ("mulaw.wav"), 0x0007, 8, 1);
    ASSERT_TRUE (folder.getChildFile ("Programs").createDirectory());
    // A folder with the name of an audio file: it exists, so the message has to say what it is and
    // not that it was not found.
    ASSERT_TRUE (folder.getChildFile ("Folder.wav").createDirectory());

    // Each line brings in one kind of failure beside two samples that load. The last region has
    // two at once, a refused key and an encoding that cannot be played, and both must be reported.
    const auto sfz = writeText (folder.getChildFile ("Kit.sfz"), "#include \"Programs\"\n"
                                                                 "<region> sample=ok.wav cutoff=100\n<region> sample=My Piano.wav key=60 cutoff=200\n"
                                                                 "<region> sample=gone.wav\n<region> sample=Folder.wav\n"
                                                                 "<region> sample=ima.wav\n<region> sample=mulaw.wav hikey=a9");
    auto p = loadImported (sfz);
    const auto text = statusText (p->fileManager);
    // The lines are looked up one by one, so their order does not matter, and each expected text
    // includes its error mark. Names with spaces must appear whole. The bytes C2 B5 are the micro
    // sign in UTF-8, which is why the texts are read as UTF-8.
    for (const auto* expected : {
             "! The file 'Programs' named by '#include \"Programs\"' was not read: it is a folder, not a regular file.",
             "! The opcode 'hikey' gives the key 129, which is not a MIDI note from 0 to 127: the regions that have it do not sound.",
             "  ok.wav: OK",
             "  My Piano.wav: OK",
             "! gone.wav (not found): ERROR",
             "! Folder.wav (the file was not read: it is a folder, not a regular file): ERROR",
             "! ima.wav (the file is encoded as IMA-ADPCM, an encoding that cannot be played (only PCM and floating-point WAV files can)): ERROR",
             "! mulaw.wav (the file is encoded as \xc2\xb5-law, an encoding that cannot be played (only PCM and floating-point WAV files can)): ERROR" })
        EXPECT_TRUE (text.contains (juce::CharPointer_UTF8 (expected))) << expected << "\n" << text;
    // A file in an encoding that cannot be played is intact, and calling it damaged would send the
    // user looking for the wrong cause.
    EXPECT_FALSE (text.contains ("damaged")) << text;

    // Each sample is named once.
    for (const char* name : { "ok.wav", "gone.wav", "Folder.wav", "ima.wav", "mulaw.wav" })
        EXPECT_EQ (text.indexOf (name), text.lastIndexOf (name)) << name << "\n" << text;

    // An instrument that names no sample says so.
    p = loadImported (writeText (folder.getChildFile ("Empty.sfz"), "<group>\tvolume=-3\n<region> lokey=3"));
    // The region has a key but no sample, so two lines follow each other: the one about the
    // instrument and the one about the zone without a file.
    EXPECT_TRUE (statusText (p->fileManager).contains ("! The SFZ instrument has no region that names a sample: it plays no sound.\n"
                                                       "! (a zone that names no sample file): ERROR"))
        << statusText (p->fileManager);
}
