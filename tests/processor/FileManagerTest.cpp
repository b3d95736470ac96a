#include "processor/ZKFileManager.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (FileManager, ResolvesRelativePathsAgainstPresetFolderThenSamplePathFolder)
{
    ZKFileManager fm;
    const auto presetFolder = zktest::makeTempFolder ("preset");
    const auto sampleFolder = zktest::makeTempFolder ("samples");
    fm.setPresetFolder (presetFolder);
    fm.setSamplePathFolder (sampleFolder);

    presetFolder.getChildFile ("IR/hall.wav").create();
    presetFolder.getChildFile ("both.wav").create();
    sampleFolder.getChildFile ("both.wav").create();
    sampleFolder.getChildFile ("IR/room.wav").create();
    presetFolder.getChildFile ("Folder").createDirectory();
    sampleFolder.getChildFile ("Folder").create(); // a file of that name in the sample folder

    struct Case
    {
        juce::String path;
        juce::File expected;
    };

    const Case cases[] = {
        { "IR/hall.wav", presetFolder.getChildFile ("IR/hall.wav") },
        { "IR\\hall.wav", presetFolder.getChildFile ("IR/hall.wav") }, // written on Windows
        { "both.wav", presetFolder.getChildFile ("both.wav") },
        { "IR\\room.wav", sampleFolder.getChildFile ("IR/room.wav") },
        { "Folder", sampleFolder.getChildFile ("Folder") }, // a folder is not a file
        { presetFolder.getChildFile ("IR/hall.wav").getFullPathName(), presetFolder.getChildFile ("IR/hall.wav") },
        { "missing.wav", {} },
        { "", {} },
        { "IR", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fm.resolveRelativePath (c.path), c.expected.getFullPathName()) << c.path;

    // Without folders only absolute paths resolve.
    ZKFileManager bare;
    bare.setPresetFolder ({});
    EXPECT_EQ (bare.resolveRelativePath ("IR/hall.wav"), juce::String());
    EXPECT_EQ (bare.resolveRelativePath (presetFolder.getChildFile ("both.wav").getFullPathName()),
               presetFolder.getChildFile ("both.wav").getFullPathName());
}

TEST (FileManager, LoadingStatusCountsLinesAndCompletion)
{
    ZKFileManager fm;
    auto& status = fm.loadingStatus;

    {
        const juce::ScopedLock sl (status.lock);
        status.totalSamples = 4;
    }

    status.sampleLoaded ("a.wav");
    fm.addLoadingError ("Invalid CC Number 128 in MIDI bindings.");
    status.sampleLoaded ("b.wav");

    const auto lines = status.getStatusLines();
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0].text, "a.wav: OK");
    EXPECT_FALSE (lines[0].isError);
    EXPECT_EQ (lines[1].text, "Invalid CC Number 128 in MIDI bindings.");
    EXPECT_TRUE (lines[1].isError);
    EXPECT_EQ (status.loadedSamples, 2);
    EXPECT_DOUBLE_EQ (status.progress, 0.5);

    status.presetReady = true;
    status.loadingInProgress = true;
    EXPECT_FALSE (status.isReadyForVerification());
    status.markComplete();
    EXPECT_EQ (status.state.load(), ZKFileManager::LoadingStatus::complete);
    EXPECT_DOUBLE_EQ (status.progress, 1.0);
    EXPECT_TRUE (status.isReadyForVerification());

    status.reset();
    EXPECT_TRUE (status.getStatusLines().isEmpty());
    EXPECT_FALSE ((bool) status.presetReady.getValue());
    EXPECT_EQ (status.origin, 1);
}
