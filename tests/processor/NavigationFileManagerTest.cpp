#include "ProcessorTestSupport.h"

#include "foundation/Folders.h"

#include <gtest/gtest.h>

#include <thread>

using namespace proctest;

namespace
{
// Counts what the file manager tells its listeners.
struct Recorder : ZKFileManager::Listener
{
    void sampleLibraryLoadingBegins (const juce::String&) override { ++loadsBegun; }
    void sampleLibraryLocationChanged (const juce::String& folder) override { locations.add (folder); }
    void fileDownloadFinished (const juce::String& path) override { downloads.add (path); }

    int loadsBegun = 0;
    juce::StringArray locations, downloads;
};

struct NavigationFileManager : public ::testing::Test
{
    FakeOwner owner;
    ZKFileManager& files = owner.fileManager;
    Recorder recorder;
    juce::File work = zktest::makeTempFolder ("nav");
    juce::File keys = work.getChildFile ("Keys.zkbundle");
    juce::File one = writePreset (keys.getChildFile ("1.zkpreset"), presetXml ({}));
    juce::File two = writePreset (keys.getChildFile ("2.zkpreset"), presetXml ({}));
    juce::File three = writePreset (keys.getChildFile ("3.zkpreset"), presetXml ({}));
    juce::File lead = writePreset (work.getChildFile ("Pads.zkbundle/Lead.zkpreset"), presetXml ({}));

    NavigationFileManager() { files.addListener (&recorder); }
    ~NavigationFileManager() override { files.removeListener (&recorder); }

    // The chooser's road: a preset of the Keys library with the library's list.
    void chooseFromKeys (const juce::File& preset)
    {
        const juce::Array<juce::URL> list { juce::URL (one), juce::URL (two), juce::URL (three) };
        ASSERT_TRUE (files.loadPresetFromURL (juce::URL (preset), juce::URL (keys), list, false, ZKFileManager::originUser).success);
        ASSERT_TRUE (waitForLoad (files));
    }

    void expectCurrent (const juce::File& preset)
    {
        ASSERT_TRUE (waitForLoad (files));
        EXPECT_EQ (files.getCurrentPresetUrl(), juce::URL (preset)) << files.getCurrentPresetUrl().toString (false);
    }
};
} // namespace

TEST_F (NavigationFileManager, NextAndPreviousStepThroughTheLibraryThenTheSearchIndex)
{
    // The index knows the Keys presets (as opening the library leaves them) and the Pads library after them.
    files.scanLibraryPresets (keys.getFullPathName());
    {
        const juce::ScopedLock sl (owner.database.getIndexLock());
        owner.database.addToSearchIndex (owner.database.getCurrentSearchIndex(), lead.getFullPathName(), "Lead", 2);
    }

    chooseFromKeys (two);
    EXPECT_EQ (files.getCurrentPresetIndex(), 1);
    EXPECT_EQ (files.nextPresetUrl, juce::URL (three));
    EXPECT_EQ (files.previousPresetUrl, juce::URL (one));

    files.loadNextPreset();
    expectCurrent (three);
    EXPECT_EQ (files.getCurrentPresetIndex(), 2);
    EXPECT_EQ (files.loadingStatus.origin, ZKFileManager::originUser);
    // At the end of the library the index continues into the next one.
    EXPECT_EQ (files.nextPresetUrl, juce::URL (lead));

    files.loadNextPreset();
    expectCurrent (lead);
    EXPECT_EQ (files.previousPresetUrl, juce::URL (three)); // back through the index

    // Nothing after the last preset of the index: nothing is opened.
    EXPECT_TRUE (files.nextPresetUrl.isEmpty());
    const int loadsBefore = recorder.loadsBegun;
    files.loadNextPreset();
    EXPECT_EQ (recorder.loadsBegun, loadsBefore);
    EXPECT_EQ (files.getCurrentPresetUrl(), juce::URL (lead));

    files.loadPreviousPreset();
    expectCurrent (three);
    files.loadPreviousPreset();
    expectCurrent (two);

    // A neighbour cleared meanwhile is found again before it is opened.
    files.previousPresetUrl = juce::URL();
    files.loadPreviousPreset();
    expectCurrent (one);
}

TEST_F (NavigationFileManager, LibraryPresetsByIndexKeepTheLibraryAndItsList)
{
    chooseFromKeys (one);
    const auto list = files.libraryPresets;
    ASSERT_EQ (list.size(), 3);

    files.loadLibraryPreset (2);
    expectCurrent (three);
    EXPECT_EQ (files.canonicalPresetUrl, juce::URL (keys));
    EXPECT_EQ (files.libraryPresets, list);
    EXPECT_EQ (files.getCurrentPresetIndex(), 2);

    const int loadsBefore = recorder.loadsBegun;
    for (int index : { 3, -1 })
    {
        files.loadLibraryPreset (index);
        EXPECT_TRUE (logText().contains ("We've received a request to load a library preset with index " + juce::String (index)
                                         + " this is out of range. This should never happen."))
            << index;
    }
    EXPECT_EQ (recorder.loadsBegun, loadsBefore);
    EXPECT_EQ (files.getCurrentPresetUrl(), juce::URL (three));
}

TEST_F (NavigationFileManager, ReloadOpensTheCurrentPresetAgain)
{
    EXPECT_FALSE (files.reloadPreset()); // nothing loaded yet
    EXPECT_EQ (recorder.loadsBegun, 0);

    chooseFromKeys (two);
    owner.tree.setProperty ("edited", true, nullptr);

    EXPECT_TRUE (files.reloadPreset());
    expectCurrent (two);
    EXPECT_EQ (recorder.loadsBegun, 2);
    EXPECT_FALSE (owner.tree.hasProperty ("edited")); // read again from the file

    // A preset whose file has gone cannot be reloaded; the failure is reported.
    two.deleteFile();
    EXPECT_FALSE (files.reloadPreset());
}

TEST_F (NavigationFileManager, FavouriteOfTheCurrentPresetFollowsItsDatabaseRow)
{
    files.toggleCurrentPresetFavorite(); // no preset, no row: nothing happens
    EXPECT_TRUE (files.currentPresetIsFavorite.getValue().isVoid());

    chooseFromKeys (two);
    const int id = files.currentPresetDatabaseId;
    ASSERT_GT (id, 0);
    EXPECT_FALSE ((bool) files.currentPresetIsFavorite.getValue());

    files.toggleCurrentPresetFavorite();
    EXPECT_TRUE ((bool) files.currentPresetIsFavorite.getValue());
    EXPECT_TRUE (owner.database.getPreset (id).isFavorite);
    EXPECT_TRUE ((bool) files.loadingStatus.presetReady.getValue());

    // Opening it again shows the stored flag.
    files.loadLibraryPreset (1);
    ASSERT_TRUE (waitForLoad (files));
    EXPECT_EQ (files.currentPresetDatabaseId, id);
    EXPECT_TRUE ((bool) files.currentPresetIsFavorite.getValue());

    files.toggleCurrentPresetFavorite();
    EXPECT_FALSE ((bool) files.currentPresetIsFavorite.getValue());
    EXPECT_FALSE (owner.database.getPreset (id).isFavorite);
}

TEST_F (NavigationFileManager, LibraryFolderChangeIsStoredToldAndPutsTheStatusInOrder)
{
    auto& props = *owner.settings.getUserSettings();
    const auto defaultFolder = work.getChildFile ("Default Libraries");
    files.defaultSampleLibraryFolder = defaultFolder.getFullPathName();

    // A stored folder that has gone: status 2, not created again.
    props.setValue ("sampleLibraryDirectory", work.getChildFile ("Gone").getFullPathName());
    files.getSampleLibraryDirectory();
    EXPECT_EQ (files.loadingStatus.libraryFolderStatus, 2);
    EXPECT_FALSE (work.getChildFile ("Gone").exists());

    const auto chosen = getUserProfileFolder().getChildFile ("My Libraries");
    chosen.createDirectory();
    files.setSampleLibraryDirectory ("%USERPROFILE%/My Libraries", {});

    EXPECT_EQ (recorder.locations, juce::StringArray (chosen.getFullPathName()));
    EXPECT_EQ (files.sampleLibraryFolder, chosen.getFullPathName());
    EXPECT_EQ (files.loadingStatus.libraryFolderStatus, 0);
    EXPECT_EQ (props.getValue ("sampleLibraryDirectory"), "%USERPROFILE%/My Libraries");
    EXPECT_EQ (props.getValue ("sampleLibraryUrl"), juce::URL (chosen).toString (false));
    EXPECT_FALSE (props.needsToBeSaved());

    // The next start reads it back.
    files.getSampleLibraryDirectory();
    EXPECT_EQ (files.sampleLibraryFolder, chosen.getFullPathName());
    EXPECT_EQ (files.loadingStatus.libraryFolderStatus, 0);

    // A bundle inside the new folder opens without the install question.
    FakeEditor editor;
    owner.editor = &editor;
    const auto inside = writePreset (chosen.getChildFile ("Solo.zkbundle/Solo.zkpreset"), presetXml ({})).getParentDirectory();
    EXPECT_TRUE (files.openURL (juce::URL (inside), true, false, ZKFileManager::originUser).success);
    ASSERT_TRUE (waitForLoad (files));
    EXPECT_TRUE (editor.questions.isEmpty());
    owner.editor = nullptr;

    // A URL given by the chooser is stored as given.
    const juce::URL given ("file:///somewhere/else");
    files.setSampleLibraryDirectory (work.getFullPathName(), given);
    EXPECT_EQ (props.getValue ("sampleLibraryUrl"), given.toString (false));
    EXPECT_EQ (recorder.locations.size(), 2);

    props.removeValue ("sampleLibraryDirectory");
    props.removeValue ("sampleLibraryUrl");
    owner.settings.saveIfNeeded();
}

namespace
{
struct FinishedDownload : juce::URL::DownloadTask
{
    explicit FinishedDownload (const juce::File& target)
    {
        targetLocation = target;
        finished = true;
    }
};
} // namespace

TEST_F (NavigationFileManager, AFinishedDownloadIsToldOnlyForThePendingFile)
{
    const auto pending = work.getChildFile ("Pack.zklibrary");
    FinishedDownload other (work.getChildFile ("Other.zip")), awaited (pending);

    files.pendingDownloadPath = pending.getFullPathName();
    files.finished (&awaited, false); // a failed download does nothing
    files.finished (&other, true);
    EXPECT_TRUE (recorder.downloads.isEmpty());
    EXPECT_EQ (files.pendingDownloadPath, pending.getFullPathName());

    // Downloads report from their own thread; the listeners hear of it on the message thread.
    std::thread downloader ([&] { files.finished (&awaited, true); });
    downloader.join();
    EXPECT_TRUE (recorder.downloads.isEmpty());
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! recorder.downloads.isEmpty(); }));
    EXPECT_EQ (recorder.downloads, juce::StringArray (pending.getFullPathName()));
    EXPECT_TRUE (files.pendingDownloadPath.isEmpty());

    // Once taken, the same file is not told twice.
    files.finished (&awaited, true);
    EXPECT_EQ (recorder.downloads.size(), 1);
}

// A preset saved under a new name inside the library joins the arrows' list in its path order; one
// saved elsewhere, or over a preset already listed, leaves the list as it is.
TEST_F (NavigationFileManager, APresetSavedAsANewNameInTheLibraryJoinsTheList)
{
    chooseFromKeys (two);
    const auto twoAndHalf = keys.getChildFile ("2b.zkpreset");
    ASSERT_TRUE (files.savePresetToFile (twoAndHalf));
    ASSERT_EQ (files.libraryPresets.size(), 4);
    EXPECT_EQ (files.libraryPresets[2], juce::URL (twoAndHalf));
    EXPECT_TRUE ((bool) files.hasLibraryPresets.getValue());
    EXPECT_EQ (files.getCurrentPresetIndex(), 2);
    EXPECT_EQ (files.previousPresetUrl, juce::URL (two));
    EXPECT_EQ (files.nextPresetUrl, juce::URL (three));

    files.loadNextPreset();
    expectCurrent (three);
    EXPECT_EQ (files.previousPresetUrl, juce::URL (twoAndHalf));

    // Over a listed preset, and outside the library.
    ASSERT_TRUE (files.savePresetToFile (three));
    ASSERT_TRUE (files.savePresetToFile (work.getChildFile ("Loose.zkpreset")));
    EXPECT_EQ (files.libraryPresets.size(), 4);
}
