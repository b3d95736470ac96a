#include "processor/import/ZKPresetConverter.h"
#include "processor/import/ZKSFZParser.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
struct Converted
{
    juce::ValueTree sfz;
    juce::ValueTree preset;
    std::string errors;
};

Converted convert (const juce::String& text)
{
    testing::internal::CaptureStderr();
    ZKSFZParser parser;
    parser.parseSFZText (text);
    ZKPresetConverter converter;
    converter.convertSFZToPreset (parser.root);
    Converted result { parser.root, converter.presetTree, {} };
    result.errors = testing::internal::GetCapturedStderr();
    return result;
}

juce::ValueTree groupsOf (const juce::ValueTree& preset) { return preset.getChildWithName ("groups"); }
juce::ValueTree groupAt (const juce::ValueTree& preset, int g) { return groupsOf (preset).getChild (g); }
juce::ValueTree sampleAt (const juce::ValueTree& preset, int g, int s) { return groupAt (preset, g).getChild (s); }

juce::String prop (const juce::ValueTree& tree, const char* name) { return tree.getProperty (name).toString(); }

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
    struct Case { const char* opcode; const char* value; const char* attribute; juce::var expected; };
    const Case cases[] = {
        { "amp_veltrack", "50", "ampVelTrack", 0.5 },
        { "ampeg_attack", "0.01", "attack", "0.01" },
        { "ampeg_release", "1.5", "release", "1.5" },
        { "ampeg_sustain", "80", "sustain", 0.8 },
        { "ampeg_sustain", "0", "sustain", 0.0 },
        { "ampeg_sustain", "50", "sustain", 0.5 },
        { "ampeg_sustain", "100", "sustain", 1.0 },
        { "ampeg_sustain", "full", "sustain", "full" },
        { "ampeg_decay", "2", "decay", "2" },
        { "group", "3", "tags", "voice-group-3" },
        { "end", "44099", "end", "44099" },
        { "hikey", "c5", "hiNote", "c5" },
        { "hivel", "100", "hiVel", "100" },
        { "lokey", "36", "loNote", "36" },
        { "loop_end", "900", "loopEnd", "900" },
        { "loop_mode", "loop_continuous", "loopEnabled", "true" },
        { "loop_start", "100", "loopStart", "100" },
        { "lovel", "10", "loVel", "10" },
        { "off_by", "2", "silencedByTags", "voice-group-2" },
        { "off_mode", "normal", "silencingMode", "normal" },
        { "offset", "12", "start", "12" },
        { "pitch_keycenter", "61", "rootNote", "61" },
        { "sample", "Piano C4.wav", "path", "Piano C4.wav" },
        { "sample", "sub\\dir\\a.wav", "path", "sub/dir/a.wav" },
        { "seq_position", "2", "seqPosition", "2" },
        { "seq_position", "2", "seqMode", "round_robin" },
        { "seq_length", "4", "seqLength", "4" },
        { "seq_length", "4", "seqMode", "round_robin" },
        { "sw_previous", "24", "previousNote", "24" },
        { "trigger", "release", "trigger", "release" },
        { "tune", "-50", "tuning", -0.5 },
        { "tune", "12.7", "tuning", 0.12 },
        { "volume", "-6", "volume", "-6dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.opcode) + "=" + c.value);
        const auto result = convert (juce::String ("<region>") + c.opcode + "=" + c.value);
        const auto sample = sampleAt (result.preset, 0, 0);
        ASSERT_TRUE (sample.isValid());
        const auto actual = sample.getProperty (c.attribute);
        if (c.expected.isDouble())
        {
            ASSERT_TRUE (actual.isDouble() || actual.isInt());
            EXPECT_NEAR ((double) actual, (double) c.expected, 1e-6);
        }
        else
        {
            EXPECT_TRUE (actual.isString());
            EXPECT_EQ (actual.toString(), c.expected.toString());
        }
        EXPECT_TRUE (result.errors.empty()) << result.errors;
    }
}

TEST (SfzImport, KeySetsAllThreeNotesAndLaterOpcodesOverwrite)
{
    auto sample = sampleAt (convert ("<region> key=60 lokey=58").preset, 0, 0);
    EXPECT_EQ (prop (sample, "rootNote"), "60");
    EXPECT_EQ (prop (sample, "hiNote"), "60");
    EXPECT_EQ (prop (sample, "loNote"), "58");

    sample = sampleAt (convert ("<region> lokey=58 key=60").preset, 0, 0);
    EXPECT_EQ (prop (sample, "loNote"), "60");

    // Other loop modes write nothing; a repeated opcode keeps its first place and its last value.
    const auto result = convert ("<region> loop_mode=one_shot hivel=90 lovel=5 hivel=100");
    sample = sampleAt (result.preset, 0, 0);
    EXPECT_FALSE (sample.hasProperty ("loopEnabled"));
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
    EXPECT_EQ (result.preset.getNumChildren(), 1);

    // The global opcodes land on the groups element; group_label names only groups.
    EXPECT_EQ (prop (groups, "volume"), "-1dB");
    EXPECT_EQ (prop (groups, "release"), "0.5");
    EXPECT_EQ (prop (groups, "trigger"), "attack");
    EXPECT_FALSE (groups.hasProperty ("name"));

    ASSERT_EQ (groups.getNumChildren(), 2);
    EXPECT_FALSE (groupAt (result.preset, 0).hasProperty ("name"));
    EXPECT_EQ (groupAt (result.preset, 0).getNumChildren(), 1);

    const auto soft = groupAt (result.preset, 1);
    EXPECT_EQ (prop (soft, "name"), "Soft");
    EXPECT_EQ (prop (soft, "hiVel"), "60");
    // A later <global> does not close the group: d.wav still joins it.
    ASSERT_EQ (soft.getNumChildren(), 3);
    EXPECT_EQ (prop (soft.getChild (0), "path"), "b.wav");
    EXPECT_FALSE (soft.getChild (0).hasProperty ("name"));
    EXPECT_EQ (prop (soft.getChild (2), "path"), "d.wav");
}

TEST (SfzImport, UnsupportedHeadersAreReportedAndTheirOpcodesIgnored)
{
    for (const char* header : { "<Region>", "<region >", "<control>", "<region" })
    {
        SCOPED_TRACE (header);
        const auto result = convert (juce::String ("<group> hivel=1\n") + header + "\nhivel=99\n<region> lovel=3");
        EXPECT_NE (result.errors.find (std::string ("The header '") + header + "' is unsupported by RUV2IR!"), std::string::npos)
            << result.errors;
        const auto group = groupAt (result.preset, 0);
        EXPECT_EQ (prop (group, "hiVel"), "1");
        ASSERT_EQ (group.getNumChildren(), 1);
        EXPECT_EQ (prop (group.getChild (0), "loVel"), "3");
    }
}

TEST (SfzImport, ValuesEndAtTheLineOnlyForTheLastOpcodeBeforeAHeader)
{
    auto result = convert ("<region> lokey=1 sample=My Piano.wav\n<region>sample=My Piano.wav lokey=40");
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "path"), "My Piano.wav");
    const auto second = result.sfz.getChild (0).getChild (1);
    EXPECT_EQ (prop (second, "sample"), "My");
    EXPECT_EQ (prop (second, "Piano.wav lokey"), "40");
    EXPECT_FALSE (sampleAt (result.preset, 0, 1).hasProperty ("loNote"));

    // Two opcodes separated only by a tab: the chunk's first value has no end and is dropped whole.
    result = convert ("<region> lokey=1\thikey=2 lovel=3\n<region> lovel=4");
    EXPECT_NE (result.errors.find ("ERROR: Unable to determine the end of the opcode's value.\n"), std::string::npos);
    EXPECT_EQ (sampleAt (result.preset, 0, 0).getNumProperties(), 0);
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 1), "loVel"), "4");

    // A '<' inside a value starts a header there.
    result = convert ("<region> sample=a<b>.wav lokey=2");
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "path"), "a");
    EXPECT_NE (result.errors.find ("The header '<b>' is unsupported"), std::string::npos);
}

TEST (SfzImport, CommentsAndEveryKindOfLineEnd)
{
    for (const char* eol : { "\n", "\r\n", "\r" })
    {
        SCOPED_TRACE (testing::PrintToString (std::string (eol)));
        const juce::String e (eol);
        const auto result = convert ("// heading" + e + "<group>" + e + "// a comment line" + e + "hivel=90" + e
                                     + "   // indented comment" + e + "<region> lokey=1 // trailing" + e + "<region>" + e
                                     + "lokey=2" + e + e + "hikey=3" + e + "// end" + e + "<region>");
        const auto group = groupAt (result.preset, 0);
        EXPECT_EQ (prop (group, "hiVel"), "90");
        ASSERT_EQ (group.getNumChildren(), 3);
        // A comment after the last opcode of a region on its line is part of the value.
        EXPECT_EQ (prop (group.getChild (0), "loNote"), "1 // trailing");
        EXPECT_EQ (prop (group.getChild (1), "loNote"), "2");
        EXPECT_EQ (prop (group.getChild (1), "hiNote"), "3");
        EXPECT_EQ (group.getChild (2).getNumProperties(), 0);
        EXPECT_TRUE (result.errors.empty()) << result.errors;
    }
}

TEST (SfzImport, GroupLabelNamesOnlyGroupsAndEmptyTextGivesEmptyGroups)
{
    const auto result = convert ("<global> group_label=A <group> group_label=B <region> group_label=C");
    EXPECT_FALSE (groupsOf (result.preset).hasProperty ("name"));
    EXPECT_EQ (prop (groupAt (result.preset, 0), "name"), "B");
    EXPECT_FALSE (sampleAt (result.preset, 0, 0).hasProperty ("name"));

    for (const char* text : { "", "   \n", "// only a comment", "no opcodes at all", "=" })
    {
        const auto empty = convert (text);
        EXPECT_EQ (empty.sfz.getNumProperties() + empty.sfz.getNumChildren(), 0) << text;
        EXPECT_EQ (groupsOf (empty.preset).getNumChildren(), 0) << text;
    }
}

TEST (SfzImport, UnknownOpcodesAndAbsurdValuesAreReportedAndSkipped)
{
    const auto result = convert ("<region> cutoff=500 fil_type=lpf_2p cutoff=600 tune=1e300 amp_veltrack=1e39 lokey=3\n"
                                 "<region> tune=abc amp_veltrack=7E7777777717\n<region> tune=+12cents amp_veltrack=.5");
    const auto sample = sampleAt (result.preset, 0, 0);
    EXPECT_EQ (prop (sample, "loNote"), "3");
    EXPECT_FALSE (sample.hasProperty ("tuning"));
    EXPECT_FALSE (sample.hasProperty ("ampVelTrack"));
    EXPECT_NE (result.errors.find ("'cutoff' is not supported"), std::string::npos) << result.errors;
    EXPECT_NE (result.errors.find ("'fil_type' is not supported"), std::string::npos);
    EXPECT_EQ (result.errors.find ("cutoff"), result.errors.rfind ("cutoff")) << "reported once";
    EXPECT_NE (result.errors.find ("'1e300' of the opcode 'tune'"), std::string::npos);
    EXPECT_NE (result.errors.find ("'1e39' of the opcode 'amp_veltrack'"), std::string::npos);
    EXPECT_NE (result.errors.find ("'abc' of the opcode 'tune'"), std::string::npos);
    EXPECT_NE (result.errors.find ("'7E7777777717' of the opcode 'amp_veltrack'"), std::string::npos);
    EXPECT_EQ (sampleAt (result.preset, 0, 1).getNumProperties(), 0);
    EXPECT_DOUBLE_EQ ((double) sampleAt (result.preset, 0, 2).getProperty ("tuning"), 0.12);
    EXPECT_FLOAT_EQ ((float) sampleAt (result.preset, 0, 2).getProperty ("ampVelTrack"), 0.005f);
}

TEST (SfzImport, FilesAreReadAsUtf8OrUtf16AndMissingSamplesAreReported)
{
    const auto folder = zktest::makeTempFolder ("sfz");
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("sub/present.wav").replaceWithText ("x"));

    const auto file = folder.getChildFile ("Piano.sfz");
    const juce::String text (juce::CharPointer_UTF8 ("<group> sample=sub\\present.wav\n<region>\n<region> sample=gone.wav\n"
                                                     "<region> sample=\xc3\x85.wav"));
    ASSERT_TRUE (file.replaceWithText (text, true, true));

    testing::internal::CaptureStderr();
    ZKSFZParser parser;
    parser.parseSFZFile (file);
    const auto errors = testing::internal::GetCapturedStderr();

    ASSERT_EQ (parser.root.getChild (0).getNumChildren(), 3);
    EXPECT_EQ (prop (parser.root.getChild (0).getChild (2), "sample"), juce::String (juce::CharPointer_UTF8 ("\xc3\x85.wav")));
    EXPECT_EQ (errors.find ("present.wav"), std::string::npos) << errors;
    EXPECT_NE (errors.find ("Sample file \"gone.wav\" not found."), std::string::npos) << errors;
    EXPECT_NE (errors.find (juce::String (juce::CharPointer_UTF8 ("Sample file \"\xc3\x85.wav\" not found.")).toStdString()),
               std::string::npos) << errors;

    // A file that cannot be opened, or a folder, leaves an empty tree and says so.
    for (const auto& unreadable : { folder.getChildFile ("absent.sfz"), folder.getChildFile ("sub") })
    {
        testing::internal::CaptureStderr();
        parser.parseSFZFile (unreadable);
        EXPECT_NE (testing::internal::GetCapturedStderr().find ("Unable to read the SFZ file"), std::string::npos);
        EXPECT_TRUE (parser.root.hasType ("sfz"));
        EXPECT_EQ (parser.root.getNumChildren(), 0);
    }
}

TEST (SfzImport, ConvertedPresetSurvivesTheTripThroughXml)
{
    const auto result = convert ("<group> group_label=Keys tune=-50\n<region> sample=a.wav key=c4 loop_mode=loop_continuous");
    const auto xml = result.preset.createXml();
    ASSERT_NE (xml, nullptr);
    const auto back = juce::ValueTree::fromXml (*xml);
    EXPECT_EQ (prop (sampleAt (back, 0, 0), "rootNote"), "c4");
    EXPECT_EQ (prop (sampleAt (back, 0, 0), "loopEnabled"), "true");
    EXPECT_DOUBLE_EQ ((double) groupAt (back, 0).getProperty ("tuning"), -0.5);
}
