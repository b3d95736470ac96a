#include "ExsTestFiles.h"

#include "processor/import/ZKPresetConverter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
void writeWav (const juce::File& file, double sampleRate, int frames = 64)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer (1, frames);
    buffer.clear();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

juce::ValueTree sampleElement (const juce::String& path, juce::var crossfadeMs = {})
{
    juce::ValueTree s ("sample");
    s.setProperty ("path", path, nullptr);
    if (! crossfadeMs.isVoid())
    {
        s.setProperty ("loopCrossfadeMilliseconds", crossfadeMs, nullptr);
        s.setProperty ("loopCrossfade", (int) crossfadeMs * 48, nullptr);
    }
    return s;
}

/** A converter holding one group with the given samples. */
void setPreset (ZKPresetConverter& converter, std::initializer_list<juce::ValueTree> samples)
{
    converter.presetTree = juce::ValueTree ("Corvalinthrop");
    juce::ValueTree groups ("groups");
    juce::ValueTree group ("group");
    for (const auto& s : samples)
        group.appendChild (s, nullptr);
    groups.appendChild (group, nullptr);
    converter.presetTree.appendChild (groups, nullptr);
}

juce::ValueTree sampleAt (const ZKPresetConverter& converter, int index)
{
    return converter.presetTree.getChildWithName ("groups").getChild (0).getChild (index);
}

juce::String pathAt (const ZKPresetConverter& converter, int index)
{
    return sampleAt (converter, index).getProperty ("path").toString();
}

struct Output
{
    std::string out, err;
};

template <typename Fn>
Output capture (Fn&& fn)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

size_t count (const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (auto pos = text.find (what); pos != std::string::npos; pos = text.find (what, pos + 1))
        ++n;
    return n;
}
} // namespace

TEST (ExsFixups, ImportedInstrumentFindsItsSamplesBesideItAndLoadsRelativePaths)
{
    // Strings.exs with its samples in a folder named like it, built and imported end to end.
    const auto folder = zktest::makeTempFolder ("strings");
    writeWav (folder.getChildFile ("Strings/Violin C4.wav"), 44100.0);
    writeWav (folder.getChildFile ("Strings/Viola C3.wav"), 48000.0);

    exstest::FileBuilder b (true);
    b.group ("Bows").sample ("Violin C4.wav").sample ("Viola C3.wav");
    exstest::Zone z;
    z.groupIndex = 0;
    z.loopOptions = 1;
    z.loopCrossfade = 10;
    b.zone (z);
    z.sampleIndex = 1;
    b.zone (z);
    const auto exsFile = folder.getChildFile ("Strings.exs");
    const auto bytes = b.build();
    ASSERT_TRUE (exsFile.replaceWithData (bytes.getData(), bytes.getSize()));

    ZKEXSInstrument instrument;
    ASSERT_TRUE (instrument.parseEXSFile (exsFile));
    ZKPresetConverter converter;
    converter.convertEXSToPreset (instrument);

    bool found = false;
    const auto output = capture ([&]
    {
        found = converter.findSamplesInSamplesFolder (exsFile.getParentDirectory(), exsFile.getFileNameWithoutExtension());
        EXPECT_EQ (pathAt (converter, 0), folder.getChildFile ("Strings/Violin C4.wav").getFullPathName());
        if (found)
            EXPECT_TRUE (converter.upgradeLoopCrossfade());
        EXPECT_TRUE (converter.relocateSamplePaths (exsFile.getParentDirectory()));
    });
    ASSERT_TRUE (found) << output.err;

    const auto expectedPath = juce::String ("Strings") + juce::File::getSeparatorString() + "Violin C4.wav";
    EXPECT_EQ (pathAt (converter, 0), expectedPath);
    EXPECT_EQ ((int) sampleAt (converter, 0).getProperty ("loopCrossfade"), 441);
    EXPECT_EQ ((int) sampleAt (converter, 1).getProperty ("loopCrossfade"), 480);
    EXPECT_FALSE (sampleAt (converter, 0).hasProperty ("loopCrossfadeMilliseconds"));

    EXPECT_NE (output.out.find ("Sample file path changed to \"" + folder.getChildFile ("Strings/Violin C4.wav").getFullPathName().toStdString() + "\"."),
               std::string::npos) << output.out;
    EXPECT_NE (output.out.find ("Sample file path changed to \"" + expectedPath.toStdString() + "\"."), std::string::npos);
    EXPECT_TRUE (output.err.empty()) << output.err;

    // The relative path resolves against the instrument's folder, as the preset loader does it.
    EXPECT_TRUE (folder.getChildFile (pathAt (converter, 0)).existsAsFile());
}

TEST (ExsFixups, CandidateFoldersAndSeparators)
{
    const auto folder = zktest::makeTempFolder ("candidates");
    const auto absolute = folder.getChildFile ("elsewhere/abs.wav");
    writeWav (absolute, 44100.0);
    writeWav (folder.getChildFile ("Samples/third.wav"), 44100.0);
    writeWav (folder.getChildFile ("Samples/sub/deep.wav"), 44100.0);
    writeWav (folder.getChildFile ("Kit/both.wav"), 44100.0);
    writeWav (folder.getChildFile ("Samples/both.wav"), 44100.0);
    // A file in the working folder must not be taken for a bare file name.
    const auto workingFolder = zktest::makeTempFolder ("cwd");
    writeWav (workingFolder.getChildFile ("third.wav"), 44100.0);
    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    workingFolder.setAsCurrentWorkingDirectory();

    ZKPresetConverter converter;
    setPreset (converter, { sampleElement (absolute.getFullPathName()), sampleElement ("third.wav"),
                            sampleElement ("sub\\deep.wav"), sampleElement ("both.wav") });

    bool found = false;
    const auto output = capture ([&] { found = converter.findSamplesInSamplesFolder (folder, "Kit"); });
    previousWorkingFolder.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (found) << output.err;
    EXPECT_EQ (pathAt (converter, 0), absolute.getFullPathName());
    EXPECT_EQ (pathAt (converter, 1), folder.getChildFile ("Samples/third.wav").getFullPathName());
    EXPECT_EQ (pathAt (converter, 2), folder.getChildFile ("Samples/sub/deep.wav").getFullPathName());
    EXPECT_EQ (pathAt (converter, 3), folder.getChildFile ("Kit/both.wav").getFullPathName());

    // Found where it was: the found message with the path as written, not the changed message.
    EXPECT_NE (output.out.find ("Sample file \"" + absolute.getFullPathName().toStdString() + "\" found."), std::string::npos);
    EXPECT_EQ (count (output.out, "path changed"), 3u) << output.out;

    // Relative paths step out of the instrument's folder where needed.
    capture ([&] { EXPECT_TRUE (converter.relocateSamplePaths (folder.getChildFile ("Kit"))); });
    EXPECT_EQ (pathAt (converter, 0), juce::String ("../elsewhere/abs.wav").replaceCharacter ('/', juce::File::getSeparatorChar()));
    EXPECT_EQ (pathAt (converter, 3), "both.wav");
}

TEST (ExsFixups, AMissingSampleStopsTheSearchAndTheCrossfadePass)
{
    const auto folder = zktest::makeTempFolder ("missing");
    writeWav (folder.getChildFile ("Samples/a.wav"), 44100.0);
    writeWav (folder.getChildFile ("Samples/c.wav"), 44100.0);

    ZKPresetConverter converter;
    setPreset (converter, { sampleElement ("a.wav", 10), sampleElement ("gone.wav", 10), sampleElement ("c.wav", 10) });

    const auto output = capture ([&]
    {
        const bool found = converter.findSamplesInSamplesFolder (folder, "Inst");
        EXPECT_FALSE (found);
        if (found)
            converter.upgradeLoopCrossfade();
        EXPECT_FALSE (converter.relocateSamplePaths (folder));
    });

    // Reported twice by the search, then twice more by the path pass, which stops at it too.
    EXPECT_EQ (count (output.err, "Sample file \"gone.wav\" not found.\n"), 4u) << output.err;
    EXPECT_EQ (pathAt (converter, 0), "Samples" + juce::File::getSeparatorString() + "a.wav");
    EXPECT_EQ (pathAt (converter, 1), "gone.wav");
    EXPECT_EQ (pathAt (converter, 2), "c.wav");
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ ((int) sampleAt (converter, i).getProperty ("loopCrossfadeMilliseconds"), 10);
        EXPECT_EQ ((int) sampleAt (converter, i).getProperty ("loopCrossfade"), 480);
    }
}

TEST (ExsFixups, CrossfadesBecomeFramesAtEachFilesRate)
{
    const auto folder = zktest::makeTempFolder ("xfade");
    struct Case { double rate; int ms; int frames; };
    const Case cases[] = { { 44100.0, 10, 441 }, { 48000.0, 10, 480 }, { 96000.0, 10, 960 }, { 44100.0, 7, 308 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.ms) + " ms at " + juce::String (c.rate));
        const auto file = folder.getChildFile ("rate" + juce::String (c.rate) + ".wav");
        writeWav (file, c.rate);
        ZKPresetConverter converter;
        setPreset (converter, { sampleElement (file.getFullPathName(), c.ms) });
        EXPECT_TRUE (converter.upgradeLoopCrossfade());
        EXPECT_EQ ((int) sampleAt (converter, 0).getProperty ("loopCrossfade"), c.frames);
    }

    // Inheritance: groups -> group -> sample; an own value wins; no element keeps the milliseconds.
    const auto file = folder.getChildFile ("rate44100.wav");
    ZKPresetConverter converter;
    setPreset (converter, { sampleElement (file.getFullPathName()), sampleElement (file.getFullPathName(), 20) });
    auto groups = converter.presetTree.getChildWithName ("groups");
    groups.setProperty ("loopCrossfadeMilliseconds", 5, nullptr);
    juce::ValueTree second ("group");
    second.appendChild (sampleElement (file.getFullPathName()), nullptr);
    groups.appendChild (second, nullptr);
    groups.getChild (0).setProperty ("loopCrossfadeMilliseconds", 10, nullptr);

    EXPECT_TRUE (converter.upgradeLoopCrossfade());
    EXPECT_EQ ((int) sampleAt (converter, 0).getProperty ("loopCrossfade"), 441);
    EXPECT_EQ ((int) sampleAt (converter, 1).getProperty ("loopCrossfade"), 882);
    EXPECT_EQ ((int) second.getChild (0).getProperty ("loopCrossfade"), 220);
    EXPECT_FALSE (groups.hasProperty ("loopCrossfadeMilliseconds"));
    EXPECT_FALSE (groups.getChild (0).hasProperty ("loopCrossfadeMilliseconds"));
    EXPECT_FALSE (sampleAt (converter, 1).hasProperty ("loopCrossfadeMilliseconds"));
}

TEST (ExsFixups, UnreadableOrVanishedSampleFilesAreReported)
{
    const auto folder = zktest::makeTempFolder ("unreadable");
    const auto garbage = folder.getChildFile ("noise.wav");
    ASSERT_TRUE (garbage.replaceWithText ("this is not audio"));
    const auto good = folder.getChildFile ("good.wav");
    writeWav (good, 44100.0);

    ZKPresetConverter converter;
    setPreset (converter, { sampleElement (garbage.getFullPathName(), 10), sampleElement (good.getFullPathName(), 10) });
    bool converted = true;
    const auto output = capture ([&] { converted = converter.upgradeLoopCrossfade(); });
    EXPECT_FALSE (converted);
    EXPECT_NE (output.err.find ("Unable to read the sample file"), std::string::npos) << output.err;
    // The pass stops there: the next sample keeps its milliseconds and provisional frames.
    EXPECT_EQ ((int) sampleAt (converter, 1).getProperty ("loopCrossfade"), 480);
    EXPECT_TRUE (sampleAt (converter, 1).hasProperty ("loopCrossfadeMilliseconds"));

    // A file gone between the passes stops the crossfade pass with the not-found message.
    ZKPresetConverter vanished;
    setPreset (vanished, { sampleElement (folder.getChildFile ("deleted.wav").getFullPathName(), 10) });
    const auto gone = capture ([&] { EXPECT_FALSE (vanished.upgradeLoopCrossfade()); });
    EXPECT_EQ (count (gone.err, "deleted.wav\" not found."), 2u) << gone.err;

    // A preset without groups, or samples without crossfades or paths, need nothing.
    ZKPresetConverter empty;
    empty.presetTree = juce::ValueTree ("Corvalinthrop");
    EXPECT_TRUE (empty.findSamplesInSamplesFolder (folder, "x"));
    EXPECT_TRUE (empty.upgradeLoopCrossfade());
    EXPECT_TRUE (empty.relocateSamplePaths (folder));
    setPreset (empty, { juce::ValueTree ("sample"), sampleElement ("nowhere.wav") });
    EXPECT_TRUE (empty.upgradeLoopCrossfade());
}
