#include "ExsTestFiles.h"

#include "processor/import/ZKPresetConverter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using exstest::FileBuilder;
using exstest::Zone;

namespace
{
struct Parsed
{
    ZKEXSInstrument instrument;
    bool ok = false;
    std::string errors;
};

Parsed parse (const juce::MemoryBlock& bytes)
{
    Parsed p;
    testing::internal::CaptureStderr();
    juce::MemoryInputStream stream (bytes, false);
    p.ok = p.instrument.parseEXSStream (stream);
    p.errors = testing::internal::GetCapturedStderr();
    return p;
}

juce::ValueTree convert (const ZKEXSInstrument& instrument)
{
    ZKPresetConverter converter;
    converter.convertEXSToPreset (instrument);
    return converter.presetTree;
}

juce::ValueTree groupsOf (const juce::ValueTree& preset) { return preset.getChildWithName ("groups"); }
juce::String prop (const juce::ValueTree& tree, const char* name) { return tree.getProperty (name).toString(); }

// One instrument exercising groups, samples, zones and a round-robin pair.
FileBuilder richInstrument (bool bigEndian)
{
    FileBuilder b (bigEndian);
    b.group ("Sustain", 1, -3, 10).group ("Sustain RR", -1).sample ("Piano C4.wav").sample ("Piano D4.aif", 1624);
    Zone z;
    z.name = "C4";
    z.groupIndex = 0;
    z.options = 0x08;
    z.velocityLow = 20;
    z.velocityHigh = 100;
    z.fineTune = 50;
    z.coarseTune = -2;
    z.sampleEnd = 44100;
    z.loopOptions = 0x03;
    z.loopStart = 100;
    z.loopEnd = 2000;
    z.loopCrossfade = 10;
    b.zone (z);
    z.name = "D4";
    z.groupIndex = 1;
    z.sampleIndex = 1;
    z.withVolumeFloat = true;
    z.volumeFloat = -6.5f;
    b.zone (z);
    return b;
}
} // namespace

TEST (ExsImport, BothByteOrdersGiveTheSamePreset)
{
    const auto big = parse (richInstrument (true).build());
    const auto little = parse (richInstrument (false).build());
    ASSERT_TRUE (big.ok) << big.errors;
    ASSERT_TRUE (little.ok) << little.errors;
    EXPECT_EQ (big.instrument.zones.size(), 2u);
    EXPECT_EQ (big.instrument.groups.size(), 2u);
    EXPECT_EQ (big.instrument.samples.size(), 2u);
    EXPECT_EQ (big.instrument.samples[1].fileName, "Piano D4.aif");
    EXPECT_EQ (big.instrument.samples[1].sampleRate, 44100);

    const auto bigXml = convert (big.instrument).toXmlString();
    EXPECT_EQ (bigXml, convert (little.instrument).toXmlString());

    // The "SOBJ"/"JBOS" spellings are accepted as well.
    auto bytes = richInstrument (false).build();
    std::memcpy (static_cast<char*> (bytes.getData()) + 16, "JBOS", 4);
    const auto other = parse (bytes);
    EXPECT_TRUE (other.ok);
    EXPECT_EQ (convert (other.instrument).toXmlString(), bigXml);

    const auto preset = convert (big.instrument);
    const auto groups = groupsOf (preset);
    ASSERT_EQ (groups.getNumChildren(), 2);
    const auto sustain = groups.getChild (0);
    EXPECT_EQ (prop (sustain, "attack"), "0.001");
    EXPECT_EQ (prop (sustain, "name"), "Sustain");
    EXPECT_EQ (prop (sustain, "volume"), "-3dB");
    EXPECT_EQ ((int) sustain.getProperty ("pan"), 10);

    const auto c4 = sustain.getChild (0);
    EXPECT_EQ (prop (c4, "path"), "Piano C4.wav");
    EXPECT_EQ (prop (c4, "name"), "C4");
    EXPECT_EQ ((int) c4.getProperty ("loVel"), 20);
    EXPECT_EQ ((int) c4.getProperty ("hiVel"), 100);
    EXPECT_FLOAT_EQ ((float) c4.getProperty ("tuning"), -1.5f);
    EXPECT_EQ ((int) c4.getProperty ("end"), 44099);
    EXPECT_TRUE (c4.getProperty ("loopEnabled").isBool());
    EXPECT_EQ ((int) c4.getProperty ("loopStart"), 100);
    EXPECT_EQ ((int) c4.getProperty ("loopEnd"), 1999);
    EXPECT_EQ ((int) c4.getProperty ("loopCrossfadeMilliseconds"), 10);
    EXPECT_EQ ((int) c4.getProperty ("loopCrossfade"), 480);
    EXPECT_EQ (prop (c4, "loopCrossfadeMode"), "equal_power");
    EXPECT_EQ (prop (groups.getChild (1).getChild (0), "volume"), "-6.5dB");
}

TEST (ExsImport, ZoneFieldsBecomeSampleAttributes)
{
    struct Case
    {
        const char* what;
        Zone zone;
        const char* attribute;
        const char* expected;   // nullptr: the attribute is absent
    };
    const auto zone = [] (auto edit) { Zone z; z.groupIndex = 0; edit (z); return z; };
    const Case cases[] = {
        { "pitch tracking off", zone ([] (Zone& z) { z.options = 0x02; }), "pitchKeyTrack", "0" },
        { "pitch tracking on", zone ([] (Zone&) {}), "pitchKeyTrack", nullptr },
        { "velocity range off: low", zone ([] (Zone& z) { z.velocityLow = 10; z.velocityHigh = 90; }), "loVel", "0" },
        { "velocity range off: high", zone ([] (Zone& z) { z.velocityLow = 10; z.velocityHigh = 90; }), "hiVel", "127" },
        { "notes", zone ([] (Zone& z) { z.rootKey = 48; z.keyLow = 40; z.keyHigh = 52; }), "loNote", "40" },
        { "pan byte", zone ([] (Zone& z) { z.pan = 0xF6; }), "pan", "-10" },
        { "volume byte", zone ([] (Zone& z) { z.volume = 0xFA; }), "volume", "-6dB" },
        { "volume float", zone ([] (Zone& z) { z.volume = 0xFA; z.withVolumeFloat = true; z.volumeFloat = -6.25f; }), "volume", "-6.25dB" },
        { "volume float zero", zone ([] (Zone& z) { z.volume = 0xFA; z.withVolumeFloat = true; }), "volume", nullptr },
        { "volume float in a short zone", zone ([] (Zone& z) { z.volume = 0xFA; z.bodySize = 125; z.withVolumeFloat = false; }), "volume", "-6dB" },
        { "no tuning", zone ([] (Zone&) {}), "tuning", nullptr },
        { "coarse only", zone ([] (Zone& z) { z.coarseTune = 0xFE; }), "tuning", "-2.0" },
        { "start", zone ([] (Zone& z) { z.sampleStart = 7; }), "start", "7" },
        { "no end", zone ([] (Zone&) {}), "end", nullptr },
        { "looped, loop end 0", zone ([] (Zone& z) { z.loopOptions = 1; }), "loopEnd", "0" },
        { "linear crossfade", zone ([] (Zone& z) { z.loopOptions = 1; z.loopCrossfade = 5; }), "loopCrossfadeMode", "linear" },
        { "no crossfade", zone ([] (Zone& z) { z.loopOptions = 1; }), "loopCrossfade", nullptr },
        { "not looped", zone ([] (Zone& z) { z.loopCrossfade = 5; }), "loopEnabled", nullptr },
        { "lowest end", zone ([] (Zone& z) { z.sampleEnd = (int) 0x80000000; }), "end", "-2147483649" },
    };

    for (const bool bigEndian : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + (bigEndian ? " (big-endian)" : " (little-endian)"));
            FileBuilder b (bigEndian);
            b.group ("G").sample ("a.wav").zone (c.zone);
            const auto parsed = parse (b.build());
            ASSERT_TRUE (parsed.ok) << parsed.errors;
            const auto sample = groupsOf (convert (parsed.instrument)).getChild (0).getChild (0);
            ASSERT_TRUE (sample.isValid());
            if (c.expected == nullptr)
                EXPECT_FALSE (sample.hasProperty (c.attribute));
            else
                EXPECT_EQ (prop (sample, c.attribute), c.expected);
        }
    }
}

TEST (ExsImport, SampleChunkSizesAndNames)
{
    FileBuilder b (false);
    b.sample ("Short Name.wav", 336).sample ("Long Name.wav", 600).sample ("x.wav", 1624);
    const auto parsed = parse (b.build());
    ASSERT_TRUE (parsed.ok) << parsed.errors;
    ASSERT_EQ (parsed.instrument.samples.size(), 3u);
    EXPECT_EQ (parsed.instrument.samples[0].fileName, "Short Name.wav");
    EXPECT_EQ (parsed.instrument.samples[1].fileName, "Long Name.wav");
    EXPECT_EQ (parsed.instrument.samples[1].name, "sample name");

    // Names are Latin-1, cut at the first zero byte, trailing blanks removed.
    FileBuilder latin (true);
    exstest::Chunk c (3, 592, true);
    c.text (420, "Caf\xe9  ").text (440, "ignored");
    latin.add (c);
    const auto parsedLatin = parse (latin.build());
    ASSERT_EQ (parsedLatin.instrument.samples.size(), 1u);
    EXPECT_EQ (parsedLatin.instrument.samples[0].fileName, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
}

TEST (ExsImport, UngroupedZonesPlaceholdersAndUnplayableZones)
{
    FileBuilder b (true);
    b.group ("Only").sample ("a.wav");
    Zone z;
    z.name = "grouped";
    z.groupIndex = 0;
    b.zone (z);
    z.name = "ungrouped";
    z.groupIndex = -1;
    b.zone (z);
    z.name = "in group 3";
    z.groupIndex = 3;
    b.zone (z);
    z.name = "bad sample";
    z.groupIndex = 2;
    z.sampleIndex = 5;
    b.zone (z);
    z.name = "far group";
    z.groupIndex = 150;
    z.sampleIndex = 0;
    b.zone (z);
    z.name = "below -1";
    z.groupIndex = -2;
    b.zone (z);

    const auto parsed = parse (b.build());
    ASSERT_TRUE (parsed.ok) << parsed.errors;
    testing::internal::CaptureStdout();
    const auto groups = groupsOf (convert (parsed.instrument));
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ (out, "This zone's group index is greater than 100. This converter may not support this file.");

    ASSERT_EQ (groups.getNumChildren(), 3);
    EXPECT_FALSE (groups.getChild (0).hasProperty ("name"));
    EXPECT_EQ (prop (groups.getChild (0).getChild (0), "name"), "ungrouped");
    EXPECT_EQ (prop (groups.getChild (1), "name"), "Only");
    EXPECT_EQ (prop (groups.getChild (2), "name"), "Couldn't find group index 3");
    EXPECT_EQ (prop (groups.getChild (2).getChild (0), "name"), "in group 3");
    for (const auto& group : groups)
        EXPECT_EQ (group.getNumChildren(), 1);
}

TEST (ExsImport, RoundRobinChains)
{
    {
        FileBuilder b (false);
        b.group ("A", 1).group ("B", 2).group ("C", -1).group ("Solo").sample ("a.wav");
        for (int g = 0; g < 4; ++g)
        {
            Zone z;
            z.groupIndex = g;
            b.zone (z);
        }
        const auto parsed = parse (b.build());
        ASSERT_TRUE (parsed.ok) << parsed.errors;
        ASSERT_EQ (parsed.instrument.sequences.size(), 1u);
        EXPECT_EQ (parsed.instrument.sequences[0], (std::vector<int> { 2, 1, 0 }));

        const auto groups = groupsOf (convert (parsed.instrument));
        ASSERT_EQ (groups.getNumChildren(), 4);
        const int expectedPositions[] = { 3, 2, 1 };
        for (int g = 0; g < 3; ++g)
        {
            EXPECT_EQ ((int) groups.getChild (g).getProperty ("seqPosition"), expectedPositions[g]);
            EXPECT_EQ ((int) groups.getChild (g).getProperty ("seqLength"), 3);
            EXPECT_EQ (prop (groups.getChild (g), "seqMode"), "round_robin");
        }
        EXPECT_FALSE (groups.getChild (3).hasProperty ("seqPosition"));
        EXPECT_FALSE (groups.getChild (3).hasProperty ("seqMode"));
    }
    {
        // A cycle stops at the first group met again; a second, shorter chain shares the longest length;
        // links to groups that do not exist and to a group itself are harmless.
        FileBuilder b (true);
        b.group ("X", 1).group ("Y", 2).group ("Z", 0).group ("P", 4).group ("Q", 99).group ("Self", 5);
        const auto parsed = parse (b.build());
        ASSERT_TRUE (parsed.ok) << parsed.errors;
        const auto& groups = parsed.instrument.groups;
        ASSERT_GE (parsed.instrument.sequences.size(), 2u);
        EXPECT_EQ (parsed.instrument.sequences[0], (std::vector<int> { 2, 1, 0 }));
        EXPECT_EQ (groups[0].sequencePosition, 3);
        EXPECT_EQ (groups[2].sequencePosition, 1);
        // P -> Q -> (outside the list, taken as group 0) -> X -> Y -> Z, stopping at X again.
        EXPECT_EQ (parsed.instrument.sequences[1], (std::vector<int> { 2, 1, 0, 4, 3 }));
        EXPECT_EQ (groups[5].sequencePosition, 0);
    }
}

TEST (ExsImport, TemplateInterfaceAndEffects)
{
    const auto preset = convert (ZKEXSInstrument {});
    EXPECT_EQ (preset.getType().toString(), "Corvalinthrop");
    ASSERT_EQ (preset.getNumChildren(), 3);
    EXPECT_EQ (preset.getChild (0).getType().toString(), "effects");
    EXPECT_EQ (preset.getChild (1).getType().toString(), "ui");
    EXPECT_EQ (preset.getChild (2).getType().toString(), "groups");
    EXPECT_EQ (preset.getChild (2).getNumChildren(), 0);

    const auto effects = preset.getChild (0);
    ASSERT_EQ (effects.getNumChildren(), 3);
    EXPECT_EQ (prop (effects.getChild (0), "frequency"), "22000.0");
    EXPECT_EQ (prop (effects.getChild (1), "modRate"), "0.2");
    EXPECT_EQ (prop (effects.getChild (2), "wetLevel"), "0.5");

    const auto ui = preset.getChild (1);
    EXPECT_EQ (prop (ui, "bgImage"), "Images/background.jpg");
    const auto tab = ui.getChild (0);
    EXPECT_EQ (prop (tab, "name"), "main");
    ASSERT_EQ (tab.getNumChildren(), 7);

    const char* labels[] = { "Attack", "Decay", "Sustain", "Release", "Chorus", "Tone", "Reverb" };
    const char* parameters[] = { "ENV_ATTACK", "ENV_DECAY", "ENV_SUSTAIN", "ENV_RELEASE", "FX_MIX", "FX_FILTER_FREQUENCY", "FX_REVERB_WET_LEVEL" };
    for (int k = 0; k < 7; ++k)
    {
        const auto knob = tab.getChild (k);
        EXPECT_EQ (knob.getType().toString(), "labeled-knob");
        EXPECT_EQ (prop (knob, "label"), labels[k]);
        EXPECT_EQ (knob.getPropertyName (0).toString(), "x");
        EXPECT_EQ (knob.getPropertyName (11).toString(), "value");
        ASSERT_EQ (knob.getNumChildren(), 1);
        EXPECT_EQ (prop (knob.getChild (0), "level"), "instrument");
        EXPECT_EQ (prop (knob.getChild (0), "parameter"), parameters[k]);
    }
    EXPECT_EQ (prop (tab.getChild (0), "textColor"), "AA000000");
    EXPECT_EQ (prop (tab.getChild (6), "textColor"), "FF000000");
    EXPECT_EQ (prop (tab.getChild (6), "type"), "percent");
    EXPECT_EQ (prop (tab.getChild (5).getChild (0), "translationTable"),
               "0,33;0.3,150;0.4,450;0.5,1100;0.7,4100;0.9,11000;1.0001,22000");
    EXPECT_EQ (prop (tab.getChild (6).getChild (0), "translationOutputMax"), "1");
}

TEST (ExsImport, FlaggedChunkSizesAndFilesOnDisk)
{
    // An instrument header size above 0x8000 marks every larger chunk size as carrying 0x8000.
    for (const bool bigEndian : { true, false })
    {
        FileBuilder b (bigEndian);
        auto& header = b.data;
        exstest::Chunk flagged (0, 40, bigEndian);
        flagged.int32 (4, 0x8000 + 40);
        std::copy (flagged.bytes.begin(), flagged.bytes.begin() + 8, header.begin());
        exstest::Chunk group (2, 100, bigEndian);
        group.int32 (4, 0x8000 + 100).text (20, "Flagged").int32 (164, -1);
        b.add (group).group ("Plain");
        const auto parsed = parse (b.build());
        EXPECT_TRUE (parsed.ok) << parsed.errors;
        ASSERT_EQ (parsed.instrument.groups.size(), 2u);
        EXPECT_EQ (parsed.instrument.groups[1].name, "Plain");
    }

    const auto folder = zktest::makeTempFolder ("exs");
    const auto file = folder.getChildFile ("Piano.exs");
    ASSERT_TRUE (file.replaceWithData (richInstrument (true).build().getData(), richInstrument (true).build().getSize()));
    ZKEXSInstrument fromDisk;
    EXPECT_TRUE (fromDisk.parseEXSFile (file));
    EXPECT_EQ (fromDisk.zones.size(), 2u);

    testing::internal::CaptureStderr();
    ZKEXSInstrument missing;
    EXPECT_FALSE (missing.parseEXSFile (folder.getChildFile ("absent.exs")));
    EXPECT_FALSE (missing.parseEXSFile (folder));
    EXPECT_FALSE (testing::internal::GetCapturedStderr().empty());
}

TEST (ExsImport, HostileFilesEndTheParseWithAnError)
{
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> bytes;
        const char* error;
        size_t groupsKept;
    };

    const auto withChunk = [] (int type, int size, bool big)
    {
        FileBuilder b (big);
        b.group ("Before");
        exstest::Chunk c (type, 120, big);
        c.int32 (4, size);
        b.add (c);
        return b.build();
    };
    const auto truncated = [] (bool big, size_t cut)
    {
        auto bytes = richInstrument (big).build();
        bytes.setSize (bytes.getSize() - cut);
        return bytes;
    };

    std::vector<Case> cases;
    for (const bool big : { true, false })
    {
        cases.push_back ({ "empty", [] { return juce::MemoryBlock(); }, "too short", 0 });
        cases.push_back ({ "nineteen bytes", [big] { auto b = FileBuilder (big).build(); b.setSize (19); return b; }, "too short", 0 });
        cases.push_back ({ "not EXS", [] { return juce::MemoryBlock ("hello, this is not an instrument file at all", 44); }, "not an EXS file", 0 });
        cases.push_back ({ "negative size", [=] { return withChunk (1, -84, big); }, "negative size", 1 });
        cases.push_back ({ "most negative size", [=] { return withChunk (2, (int) 0x80000000, big); }, "negative size", 1 });
        cases.push_back ({ "overlong size", [=] { return withChunk (0, 0x7fffffff, big); }, "runs past the end", 1 });
        cases.push_back ({ "size one past the end", [=] { return withChunk (2, 121, big); }, "runs past the end", 1 });
        cases.push_back ({ "zone too small", [=] { return withChunk (1, 103, big); }, "too small", 1 });
        cases.push_back ({ "odd sample size", [=] { return withChunk (3, 120, big); }, "unexpected size", 1 });
        cases.push_back ({ "truncated in a zone", [=] { return truncated (big, 100); }, "runs past the end", 2 });
        cases.push_back ({ "truncated by one byte", [=] { return truncated (big, 1); }, "runs past the end", 2 });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto parsed = parse (c.bytes());
        EXPECT_FALSE (parsed.ok);
        EXPECT_NE (parsed.errors.find (c.error), std::string::npos) << parsed.errors;
        EXPECT_EQ (parsed.instrument.groups.size(), c.groupsKept);
        // Whatever was read still converts.
        EXPECT_TRUE (groupsOf (convert (parsed.instrument)).isValid());
    }
}

TEST (ExsImport, ShortGroupChunksAndRunawayChainsStayBounded)
{
    // A group chunk too short for its link field: the link reads as none instead of the next chunk's bytes.
    FileBuilder shortGroup (true);
    exstest::Chunk c (2, 20, true);
    c.text (20, "Short");
    shortGroup.add (c).group ("After", 0);
    auto parsed = parse (shortGroup.build());
    EXPECT_TRUE (parsed.ok);
    ASSERT_EQ (parsed.instrument.groups.size(), 2u);
    EXPECT_EQ (parsed.instrument.groups[0].nextGroup, -1);
    EXPECT_NE (parsed.errors.find ("too short"), std::string::npos);

    // Many heads joining one long tail would make chains whose total length grows with the square of
    // the group count; the reader gives up with an error instead of exhausting memory.
    const int tail = 1100;
    FileBuilder b (false);
    for (int g = 0; g < tail; ++g)
        b.group ("t", g + 1 < tail ? g + 1 : -1);
    for (int h = 0; h < tail; ++h)
        b.group ("h", 0);
    parsed = parse (b.build());
    EXPECT_FALSE (parsed.ok);
    EXPECT_NE (parsed.errors.find ("round-robin links are too many"), std::string::npos);
    size_t total = 0;
    for (const auto& chain : parsed.instrument.sequences)
        total += chain.size();
    EXPECT_LE (total, ZKEXSInstrument::maxSequenceEntries);
    EXPECT_EQ (parsed.instrument.groups[(size_t) tail].sequencePosition, tail + 1);
}
