/*
 * Checks how ZKFileManager looks up a path taken from a preset, how its loading status gathers
 * lines and progress, and what its start-up clears away. The tests that need files create them in
 * temporary folders before the call under test, because the answer depends on what is on disk at
 * that moment. The status test works without files and drives the status object by hand, from
 * loading to complete and back to its reset state.
 */
#include "ProcessorTestSupport.h"

#include "foundation/Folders.h"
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

    // create() also makes missing parent folders, so IR exists as a folder on both sides. The "IR"
    // case below relies on that: it finds folders only, and must resolve to nothing.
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

    // An empty File has an empty full path, so {} means that nothing is found. both.wav exists in
    // both folders and must come from the preset folder.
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
        // The total is written under the status's own lock and is what progress is measured
        // against: 2 loaded of 4 gives 0.5 below.
        const juce::ScopedLock sl (status.lock);
        status.totalSamples = 4;
    }

    status.sampleLoaded ("a.wav");
    // Placed between two samples to show that errors join the same list in call order but do not
    // count as loaded samples.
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
    // Progress goes to 1.0 although only 2 of 4 samples were counted, and the status becomes ready
    // only now, although presetReady was set earlier.
    status.markComplete();
    EXPECT_EQ (status.state.load(), ZKFileManager::LoadingStatus::complete);
    EXPECT_DOUBLE_EQ (status.progress, 1.0);
    EXPECT_TRUE (status.isReadyForVerification());

    status.reset();
    EXPECT_TRUE (status.getStatusLines().isEmpty());
    EXPECT_FALSE ((bool) status.presetReady.getValue());
    EXPECT_EQ (status.origin, 1);
}

// The start-up removes what killed installs left (a staging folder in the library folder, an
// unpacking folder among the temporary files) and keeps temporary copies that are on record.
TEST (FileManager, StartUpRemovesWhatKilledInstallsLeft)
{
    proctest::FakeOwner owner;
    const auto libraries = zktest::makeTempFolder ("libraries");
    owner.fileManager.setSampleLibraryDirectory (libraries.getFullPathName(), {});

    // Makes a folder that is not empty, so removing it has to be recursive, and a lease file
    // beside it named after the folder, which has to go as well.
    const auto leftover = [] (const juce::File& folder)
    {
        folder.getChildFile ("Samples/c4.wav").create();
        folder.getSiblingFile (folder.getFileName() + ".zklease").create();
        return folder;
    };
    const auto staging = leftover (libraries.getChildFile (".zkinstall-1234abcd"));
    const auto unpacking = leftover (getTempFolder().getChildFile ("temp_5678abcd"));
    const auto kept = getTempFolder().getChildFile ("temp_9abc0123");
    kept.getChildFile ("Pad.zkpreset").create();
    // Recorded before initialise() runs, because the record is what saves a folder of this kind
    // from the clean-up.
    owner.database.recordTempDirectory (kept.getFullPathName());
    // An ordinary library next to the staging folder, which the clean-up must leave alone.
    const auto library = libraries.getChildFile ("Keys.zkbundle");
    library.getChildFile ("Grand.zkpreset").create();

    owner.fileManager.initialise();

    EXPECT_FALSE (staging.exists());
    EXPECT_FALSE (unpacking.exists());
    EXPECT_FALSE (libraries.getChildFile (".zkinstall-1234abcd.zklease").exists());
    EXPECT_FALSE (getTempFolder().getChildFile ("temp_5678abcd.zklease").exists());
    EXPECT_TRUE (kept.getChildFile ("Pad.zkpreset").existsAsFile());
    EXPECT_TRUE (library.getChildFile ("Grand.zkpreset").existsAsFile());
    EXPECT_TRUE (proctest::logText().contains ("Removed what an interrupted install left: " + staging.getFullPathName()));
}
