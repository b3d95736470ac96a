#include "ProcessorTestSupport.h"
#include "support/FileTestSupport.h"

#include <gtest/gtest.h>

using namespace proctest;

namespace
{
struct LibraryRecording : public ::testing::Test
{
    FakeOwner owner;
    ZKFileManager& files = owner.fileManager;
    juce::File work = zktest::makeTempFolder ("record");

    ZKFileManager::LoadResult openAndWait (const juce::File& f)
    {
        auto result = files.openFile (juce::URL (f), false, false, ZKFileManager::originUser);
        EXPECT_TRUE (waitForLoad (files));
        return result;
    }

    juce::StringArray presetNamesOf (int libraryId)
    {
        juce::StringArray names;
        for (const auto& row : owner.database.getPresetsForSampleLibrary (libraryId))
            names.add (row.name);
        names.sort (false);
        return names;
    }

    bool inRecentFiles (const juce::URL& url)
    {
        for (const auto& e : files.recentFiles->entries)
            if (e.url == url)
                return true;
        return false;
    }
};
} // namespace

TEST_F (LibraryRecording, AnOpenedBundleIsRecordedWithItsInformationFileAndPreset)
{
    // The preset's extension is in capitals: the bundle is not empty for that.
    const auto bundle = work.getChildFile ("Strings.zkbundle");
    const auto violin = writePreset (bundle.getChildFile ("Violin.ZKPRESET"), presetXml ({}));

    const auto result = openAndWait (bundle);
    ASSERT_TRUE (result.success);
    EXPECT_EQ (files.getCurrentPresetUrl(), juce::URL (violin));

    // Opened, not installed: the bundle gets no information file of the program's making.
    EXPECT_FALSE (bundle.getChildFile ("ZKLibraryInfo.xml").exists());

    const auto library = owner.database.getSampleLibraryByFileUrl (juce::URL (bundle));
    ASSERT_GE (library.sampleLibraryId, 0);
    EXPECT_EQ (library.name, "Strings");
    EXPECT_EQ (files.currentSampleLibraryId, library.sampleLibraryId);

    const auto preset = owner.database.getPresetByFileUrl (juce::URL (violin));
    ASSERT_GT (preset.presetId, 0);
    EXPECT_EQ (preset.sampleLibraryId, library.sampleLibraryId);
    EXPECT_EQ (files.currentPresetDatabaseId, preset.presetId);
    EXPECT_TRUE ((bool) files.loadingStatus.presetReady.getValue());
    EXPECT_TRUE (inRecentFiles (juce::URL (bundle)));

    // A preset that left the library loses its row at the next open; new ones gain theirs.
    owner.database.addOrUpdatePreset ("Gone", juce::URL (bundle.getChildFile ("Gone.zkpreset")), library.sampleLibraryId, {}, {});
    writePreset (bundle.getChildFile ("Viola.zkpreset"), presetXml ({}));
    ASSERT_EQ (presetNamesOf (library.sampleLibraryId), juce::StringArray ({ "Gone", "Violin" }));

    openAndWait (violin);
    EXPECT_EQ (presetNamesOf (library.sampleLibraryId), juce::StringArray ({ "Viola", "Violin" }));
    EXPECT_EQ (files.currentSampleLibraryId, library.sampleLibraryId);
    EXPECT_EQ (files.currentPresetDatabaseId, preset.presetId);
    EXPECT_EQ (owner.database.getAllSampleLibraries().size(), 1);
}

TEST_F (LibraryRecording, APresetInALibraryFolderIsRecordedUnderThatLibrary)
{
    // A plain folder marked as a library by its information file.
    const auto folder = work.getChildFile ("Brass");
    folder.createDirectory();
    folder.getChildFile ("ZKLibraryInfo.xml").replaceWithText ("<CorvalinthropLibraryInfo name=\"Brass Section\" version=\"1.2.0\"/>");
    const auto horn = writePreset (folder.getChildFile ("Horn.zkpreset"), presetXml ({}));

    ASSERT_TRUE (openAndWait (horn).success);

    const auto library = owner.database.getSampleLibraryByFileUrl (juce::URL (folder));
    ASSERT_GE (library.sampleLibraryId, 0);
    EXPECT_EQ (library.name, "Brass Section");
    EXPECT_EQ (library.version, VersionNumber ("1.2.0"));
    EXPECT_EQ (owner.database.getPresetByFileUrl (juce::URL (horn)).sampleLibraryId, library.sampleLibraryId);
    EXPECT_EQ (files.currentSampleLibraryId, library.sampleLibraryId);
    EXPECT_TRUE (inRecentFiles (juce::URL (horn)));

    // The information file keeps what it held.
    const auto info = juce::parseXML (folder.getChildFile ("ZKLibraryInfo.xml"));
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (info->getStringAttribute ("name"), "Brass Section");
    EXPECT_EQ (info->getStringAttribute ("version"), "1.2.0");

    // A loose preset outside any library is recorded without one.
    const auto loose = writePreset (work.getChildFile ("Loose/Pad.zkpreset"), presetXml ({}));
    ASSERT_TRUE (openAndWait (loose).success);
    const auto row = owner.database.getPresetByFileUrl (juce::URL (loose));
    EXPECT_GT (row.presetId, 0);
    EXPECT_EQ (row.sampleLibraryId, -1);
    EXPECT_EQ (owner.database.getAllSampleLibraries().size(), 1);
}

TEST_F (LibraryRecording, AFailedOpenRecordsNothing)
{
    const auto bundle = work.getChildFile ("Empty.zkbundle");
    bundle.createDirectory();
    EXPECT_FALSE (files.openFile (juce::URL (bundle), false, false, ZKFileManager::originUser).success);

    const auto broken = writePreset (work.getChildFile ("Broken.zkpreset"), "<Other/>");
    EXPECT_FALSE (files.openFile (juce::URL (broken), false, false, ZKFileManager::originUser).success);

    EXPECT_TRUE (owner.database.getAllSampleLibraries().isEmpty());
    EXPECT_LT (owner.database.getPresetByFileUrl (juce::URL (broken)).presetId, 0);
    EXPECT_FALSE (bundle.getChildFile ("ZKLibraryInfo.xml").exists());
    EXPECT_FALSE (inRecentFiles (juce::URL (bundle)));
    EXPECT_FALSE (inRecentFiles (juce::URL (broken)));
}

// A library's information file is its author's: opening a preset of a bundle that has none writes
// none (the bundle is listed under its folder's name), and one the author wrote keeps every byte,
// however it is opened or indexed again.
TEST_F (LibraryRecording, OpeningAPresetOfABundleLeavesTheBundlesInformationFileToItsAuthor)
{
    const auto demo = zktest::demoBundle();
    ASSERT_TRUE (demo.isDirectory());
    const auto demoPresets = demo.findChildFiles (juce::File::findFiles, false, "*.zkpreset");
    ASSERT_FALSE (demoPresets.isEmpty());
    const auto keys = work.getChildFile ("Keys.zkbundle");
    const auto piano = writePreset (keys.getChildFile ("Piano.zkpreset"), presetXml ({}));

    for (const auto& preset : { demoPresets.getFirst(), piano })
    {
        SCOPED_TRACE (preset.getFullPathName());
        const auto bundle = preset.getParentDirectory();
        ASSERT_TRUE (openAndWait (preset).success);
        EXPECT_FALSE (bundle.getChildFile ("ZKLibraryInfo.xml").exists());
        EXPECT_EQ (owner.database.getSampleLibraryByFileUrl (juce::URL (bundle)).name, bundle.getFileNameWithoutExtension());
    }

    const auto strings = work.getChildFile ("Strings.zkbundle");
    const auto violin = writePreset (strings.getChildFile ("Violin.zkpreset"), presetXml ({}));
    const auto info = strings.getChildFile ("ZKLibraryInfo.xml");
    const juce::String authors ("<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo\tname=\"Strings by Ada\"  version=\"2.0.1\"/>\n");
    info.replaceWithText (authors, false, false, nullptr);

    ASSERT_TRUE (openAndWait (violin).success);
    ASSERT_TRUE (openAndWait (strings).success);
    owner.database.addOrUpdateSampleLibrary (strings, "Strings", {}, VersionNumber(), ZKDatabase::InfoFile::leave);
    EXPECT_EQ (info.loadFileAsString(), authors);
    EXPECT_EQ (owner.database.getSampleLibraryByFileUrl (juce::URL (strings)).name, "Strings by Ada");

    // Authors' files in their own words, opened as a bundle, through a preset and from the command
    // line: every byte stays, a nameless file too.
    const char* const ownWords[] = {
        "<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo name=\"Strings\" version=\"1.0\" coverArt=\"./cover.png\"/>\n",
        "<CorvalinthropLibraryInfo\r\n  name=\"Strings\"\r\n  version=\"1.0.0\"/>\r\n",
        "<CorvalinthropLibraryInfo name=\"\"/>",
    };
    strings.getChildFile ("cover.png").replaceWithText ("png");
    for (const auto* text : ownWords)
        for (const int origin : { ZKFileManager::originUser, ZKFileManager::originCommandLine })
            for (const auto& opened : { strings, violin })
            {
                SCOPED_TRACE (juce::String (text) + " " + juce::String (origin) + " " + opened.getFileName());
                ASSERT_TRUE (info.replaceWithText (text, false, false, nullptr));
                const auto before = zktest::bytesOf (info);
                files.openFile (juce::URL (opened), false, false, origin);
                ASSERT_TRUE (waitForLoad (files));
                EXPECT_EQ (zktest::bytesOf (info), before);
                EXPECT_EQ (strings.getNumberOfChildFiles (juce::File::findFiles), 3); // nothing written beside it
            }

    // A nameless file an earlier version left behind names nothing; an install's write mends it.
    info.replaceWithText ("<CorvalinthropLibraryInfo name=\"\"/>");
    const auto mended = owner.database.addOrUpdateSampleLibrary (strings, "Strings", {}, VersionNumber(), ZKDatabase::InfoFile::write);
    EXPECT_GE (mended, 0);
    EXPECT_EQ (juce::parseXML (info)->getStringAttribute ("name"), "Strings");
}
