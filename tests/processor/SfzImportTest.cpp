#include "ProcessorTestSupport.h"

#include "processor/ZKAudioProcessor.h"
#include "processor/import/ZKPresetConverter.h"
#include "processor/import/ZKSFZParser.h"
#include "support/ProcessorSupport.h"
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
    struct Case { const char* opcode; const char* value; const char* attribute; const char* expected; };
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
        { "tune", "-50", "tuning", "-0.5" },
        { "tune", "12.7", "tuning", "0.12" },
        { "volume", "-6", "volume", "-6dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.opcode) + "=" + c.value);
        const auto result = convert (juce::String ("<region>") + c.opcode + "=" + c.value);
        const auto sample = sampleAt (result.preset, 0, 0);
        ASSERT_TRUE (sample.isValid());
        // Numbers too are written as the text the preset reads, the shortest that reads back the same.
        const auto actual = sample.getProperty (c.attribute);
        EXPECT_TRUE (actual.isString());
        EXPECT_EQ (actual.toString(), c.expected);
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
    for (const char* header : { "<Region>", "<region >", "<Control>", "<region" })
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
                                     + "   // indented comment" + e + "<region> lovel=1 // trailing" + e + "<region>" + e
                                     + "lokey=2" + e + e + "hikey=3" + e + "// end" + e + "<region>");
        const auto group = groupAt (result.preset, 0);
        EXPECT_EQ (prop (group, "hiVel"), "90");
        ASSERT_EQ (group.getNumChildren(), 3);
        // A comment after the last opcode of a region on its line is part of the value.
        EXPECT_EQ (prop (group.getChild (0), "loVel"), "1 // trailing");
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
    EXPECT_EQ (prop (sampleAt (back, 0, 0), "rootNote"), "60");
    EXPECT_EQ (prop (sampleAt (back, 0, 0), "loopEnabled"), "true");
    EXPECT_DOUBLE_EQ ((double) groupAt (back, 0).getProperty ("tuning"), -0.5);
}

TEST (SfzImport, KeysPathsAndVariablesAreSettledWhereTheyAreWritten)
{
    // The attributes of one sample: "name=value" each, "-name" for one that must be absent.
    struct Case { const char* sfz; int sample; const char* expected; };
    const Case cases[] = {
        // Note names as SFZ writes them, C4 = 60: sharps, flats, any case, negative octaves.
        { "<region> pitch_keycenter=a0 lokey=a0 hikey=a#0", 0, "rootNote=21 loNote=21 hiNote=22" },
        { "<region> key=c4", 0, "rootNote=60 loNote=60 hiNote=60" },
        { "<region> lokey=C#4 hikey=db4 pitch_keycenter=DB4", 0, "loNote=61 hiNote=61 rootNote=61" },
        { "<region> lokey=C-1 hikey=c#-1 pitch_keycenter=G9", 0, "loNote=0 hiNote=1 rootNote=127" },
        { "<region> lokey=cb4 hikey=B#3 pitch_keycenter=bb3", 0, "loNote=59 hiNote=60 rootNote=58" },
        { "<region> sw_previous=f#2", 0, "previousNote=42" },
        { "<region> pitch_keycenter=a0 // the lowest A", 0, "rootNote=21" },
        { "<region> lokey=h4 hikey=c#x pitch_keycenter=sample key=", 0, "-loNote -hiNote -rootNote" },
        // <control>'s offsets move every later key, names and numbers alike.
        { "<control> octave_offset=-1\n<region> key=c4", 0, "rootNote=48 loNote=48 hiNote=48" },
        { "<control> note_offset=2 octave_offset=1\n<region> lokey=60 hikey=c4", 0, "loNote=74 hiNote=74" },
        { "<region> lokey=c4\n<control> note_offset=-12\n<region> lokey=c4", 0, "loNote=60" },
        { "<region> lokey=c4\n<control> note_offset=-12\n<region> lokey=c4", 1, "loNote=48" },
        // default_path prefixes the later samples, its backslashes as slashes; absolute paths stay.
        { "<control> default_path=Samples\\Piano\\\n<region> sample=A0.wav", 0, "path=Samples/Piano/A0.wav" },
        { "<region> sample=a.wav\n<control> default_path=Late/\n<region> sample=b.wav", 0, "path=a.wav" },
        { "<region> sample=a.wav\n<control> default_path=Late/\n<region> sample=b.wav", 1, "path=Late/b.wav" },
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
        const auto result = convert (c.sfz);
        const auto sample = sampleAt (result.preset, 0, c.sample);
        ASSERT_TRUE (sample.isValid());

        for (const auto& expected : juce::StringArray::fromTokens (c.expected, " ", ""))
        {
            if (expected.startsWithChar ('-'))
                EXPECT_FALSE (sample.hasProperty (expected.substring (1))) << expected;
            else
                EXPECT_EQ (prop (sample, expected.upToFirstOccurrenceOf ("=", false, false).toRawUTF8()),
                           expected.fromFirstOccurrenceOf ("=", false, false));
        }
    }

    // A default path on the group's sample: the group's path, prefixed.
    const auto grouped = convert ("<control> default_path=..\\Samples\\\n<group> sample=sub\\b.wav\n<region>");
    EXPECT_EQ (prop (groupAt (grouped.preset, 0), "path"), "../Samples/sub/b.wav");
}

TEST (SfzImport, WhatTheControlHeaderAndTheDirectivesCannotDoIsReportedOnce)
{
    const auto result = convert ("<control> set_cc7=100 label_cc7=Volume set_cc7=90 octave_offset=one\n"
                                 "#include \"mappings.sfz\"\n#include \"more.sfz\"\n#define NAME 3\n"
                                 "<region> lokey=h4 sample=$UNSET.wav\n<region> lokey=h4 sample=$UNSET.wav\n"
                                 "<control> set_cc7=10\n<region> cutoff=100\n<region> cutoff=200");
    const auto& errors = result.errors;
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
    EXPECT_EQ (count ("The directive '#include' is not supported and was skipped."), 1);
    EXPECT_EQ (count ("The line '#define NAME 3' defines no variable"), 1);
    EXPECT_EQ (count ("The value 'h4' of the opcode 'lokey' is not a note number or name and was skipped."), 1);
    EXPECT_EQ (count ("The variable '$UNSET' is not defined and was left as it is written."), 1);
    EXPECT_EQ (count ("The opcode 'cutoff' is not supported and was skipped."), 1);
    EXPECT_EQ (errors.find ("is unsupported"), std::string::npos) << "the <control> header is understood";

    // The regions still come through, with what could be read.
    ASSERT_EQ (groupAt (result.preset, 0).getNumChildren(), 4);
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "path"), "$UNSET.wav");
    EXPECT_FALSE (sampleAt (result.preset, 0, 0).hasProperty ("loNote"));
}

namespace
{
// The processor's output for notes over the keys and velocities that the zones of the instrument
// below split at, from memory so that the render never waits for the disk.
juce::AudioBuffer<float> renderImported (const juce::File& sfz)
{
    auto p = zktest::makeOfflineProcessor();
    p->fileManager.openFile (juce::URL (sfz), false, false, ZKFileManager::originUser);
    EXPECT_TRUE (proctest::waitForLoad (p->fileManager));
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&p] { return ! p->fileManager.isPresetLoadPending(); }));
    EXPECT_EQ (p->fileManager.loadingStatus.loadedSamples, 3) << sfz.getFileName();
    p->setNonRealtime (true);

    constexpr int blockSize = 512, blocks = 80;
    const struct { int block, note, velocity; } notes[] = {
        { 0, 20, 1 }, { 4, 30, 63 }, { 8, 40, 64 }, { 12, 27, 127 }, { 16, 41, 100 }, { 20, 80, 30 }, { 24, 61, 90 },
    };

    juce::AudioBuffer<float> out (2, blocks * blockSize), block (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        for (const auto& n : notes)
        {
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
    ASSERT_TRUE (named.replaceWithText ("// A piano.\n"
                                        "<control> default_path=Samples\\Piano\\ octave_offset=-1 note_offset=1\n"
                                        "#define $SOFT 63\n"
                                        "#define $EXT wav\n"
                                        "<group> amp_veltrack=94 ampeg_release=0.05 ampeg_sustain=80\n"
                                        "<region> sample=Soft.$EXT lokey=g1 hikey=d#3 pitch_keycenter=ab1 lovel=1 hivel=$SOFT\n"
                                        "<region> sample=Loud.$EXT lokey=31 hikey=eb3 pitch_keycenter=G#1 lovel=64 hivel=127\n"
                                        "<region> sample=High.$EXT lokey=e3 hikey=G6 pitch_keycenter=b4 // middle C\n"));

    const auto expected = renderImported (numbers);
    const auto actual = renderImported (named);

    ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.05f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", frame " << i;
}

TEST (SfzImport, VariablesCannotGrowTheTextWithoutBound)
{
    // A value that doubles at every line stops being defined once it is longer than any value is.
    juce::String doubling ("#define $A x\n");
    for (int i = 0; i < 40; ++i)
        doubling << "#define $A $A$A\n";
    auto result = convert (doubling + "<region> sample=$A.wav");
    EXPECT_NE (result.errors.find ("The value of the variable '$A' is longer than 1000 characters and was skipped."), std::string::npos)
        << result.errors.substr (0, 500);
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 0), "path"), juce::String::repeatedString ("x", 512) + ".wav");

    // Long values used over and over stop being put in once the text would outgrow any instrument.
    result = convert ("#define $A " + juce::String::repeatedString ("y", 1000) + "\n<region> sample="
                      + juce::String::repeatedString ("$A", 5000) + "\n<region> lokey=1");
    EXPECT_NE (result.errors.find ("The variables make the text longer than an instrument can be"), std::string::npos);
    EXPECT_LE (prop (sampleAt (result.preset, 0, 0), "path").length(), 4000000 + 20000);
    EXPECT_EQ (prop (sampleAt (result.preset, 0, 1), "loNote"), "1");
}
