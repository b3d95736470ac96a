#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Points one of the program's root folders somewhere else for the duration of a test.
class ScopedRoot
{
public:
    ScopedRoot (const char* variable, const juce::File& folder) : name (variable)
    {
        if (const char* old = ::getenv (variable))
            previous = old;
        ::setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedRoot() { ::setenv (name, previous.toRawUTF8(), 1); }

private:
    const char* name;
    juce::String previous;
};

int modeOf (const juce::File& f)
{
    struct stat info {};
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 0777);
}

juce::StringArray relativeNames (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getRelativePathFrom (root));
    names.sort (false);
    return names;
}

juce::StringArray sorted (juce::StringArray a)
{
    a.sort (false);
    return a;
}

void touch (const juce::File& root, const juce::String& path)
{
    ASSERT_TRUE (root.getChildFile (path).create().wasOk()) << path;
}
} // namespace

TEST (Folders, AppDataFolderWithWriteTestAndFallback)
{
    const auto roaming = zktest::makeTempFolder ("roaming");
    const ScopedRoot root ("CORVALINTHROP_APPDATA_DIR", roaming);

    const auto appData = getAppDataFolder();
    EXPECT_EQ (appData, roaming.getChildFile ("Hollowind").getChildFile ("Corvalinthrop"));
    EXPECT_TRUE (appData.isDirectory());
    EXPECT_EQ (appData.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0); // no test file left

    // An existing test-file.tmp is left alone.
    touch (appData, "test-file.tmp");
    appData.getChildFile ("test-file.tmp").replaceWithText ("keep");
    EXPECT_EQ (getAppDataFolder(), appData);
    EXPECT_EQ (appData.getChildFile ("test-file.tmp").loadFileAsString(), "keep");
    EXPECT_EQ (appData.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    EXPECT_EQ (getDefaultSampleLibraryFolder(), appData.getChildFile ("Sample Libraries"));
    EXPECT_EQ (getFallbackAppDataFolder(), roaming.getChildFile ("Corvalinthrop"));

    const auto home = zktest::makeTempFolder ("home");
    const ScopedRoot profile ("CORVALINTHROP_HOME_DIR", home);
    EXPECT_EQ (replaceUserProfileToken ("%USERPROFILE%/Music/Libraries"), home.getFullPathName() + "/Music/Libraries");
    EXPECT_EQ (replaceUserProfileToken ("/data/Libraries"), "/data/Libraries");
}

TEST (Folders, BlockedAppDataFolderFallsBackAndSettingsFollow)
{
    const auto roaming = zktest::makeTempFolder ("roaming");
    const ScopedRoot root ("CORVALINTHROP_APPDATA_DIR", roaming);
    touch (roaming, "Hollowind/Corvalinthrop"); // a file where the folder belongs

    const auto fallback = roaming.getChildFile ("Corvalinthrop");
    EXPECT_EQ (getAppDataFolder(), fallback);
    EXPECT_EQ (fallback, getFallbackAppDataFolder()); // the log folder

    // When only the first level is blocked, the candidate cannot be created and the write test
    // runs in the fallback, creating it.
    roaming.getChildFile ("Hollowind").deleteRecursively();
    touch (roaming, "Hollowind");
    EXPECT_EQ (getAppDataFolder(), fallback);
    EXPECT_TRUE (fallback.isDirectory());

    SettingsStore store ("Corvalinthrop.xml");
    EXPECT_EQ (store.getSettingsFile(), fallback.getChildFile ("Corvalinthrop.xml"));
}

TEST (Folders, ProgramTempFolderIsPrivatePerUser)
{
    const auto systemTemp = zktest::makeTempFolder ("systemp");
    const ScopedRoot root ("CORVALINTHROP_TEMP_DIR", systemTemp);
    const auto expected = systemTemp.getChildFile ("Corvalinthrop-" + juce::String ((int) ::geteuid()));

    EXPECT_EQ (getTempFolder(), expected);
    EXPECT_TRUE (expected.isDirectory());
    EXPECT_EQ (modeOf (expected), 0700);

    // An own folder with wider access is narrowed to the owner.
    ::chmod (expected.getFullPathName().toRawUTF8(), 0777);
    EXPECT_EQ (getTempFolder(), expected);
    EXPECT_EQ (modeOf (expected), 0700);

    const auto unique = getUniqueTempFolder();
    EXPECT_FALSE (unique.exists());
    EXPECT_EQ (unique.getParentDirectory(), expected);
    EXPECT_TRUE (std::regex_match (unique.getFileName().toStdString(), std::regex ("temp_[0-9a-f]{1,8}")))
        << unique.getFileName();

    const auto created = createUniqueTempFolder();
    EXPECT_TRUE (created.isDirectory());
    EXPECT_EQ (modeOf (created), 0700);
    EXPECT_NE (created, createUniqueTempFolder());

    const auto thumbnails = getThumbnailFolder();
    EXPECT_EQ (thumbnails, expected.getChildFile ("Images"));
    EXPECT_TRUE (thumbnails.isDirectory());
}

TEST (Folders, ForeignOrLinkedTempFolderIsRefused)
{
    const auto systemTemp = zktest::makeTempFolder ("systemp");
    const ScopedRoot root ("CORVALINTHROP_TEMP_DIR", systemTemp);
    const auto name = systemTemp.getChildFile ("Corvalinthrop-" + juce::String ((int) ::geteuid()));

    // A link planted under the program's name is not followed.
    const auto elsewhere = zktest::makeTempFolder ("elsewhere");
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0755);
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), name.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (getTempFolder(), systemTemp);
    EXPECT_EQ (modeOf (elsewhere), 0755); // the link's target is left untouched
    EXPECT_EQ (getUniqueTempFolder().getParentDirectory(), systemTemp);
    ::unlink (name.getFullPathName().toRawUTF8());

    // A file of that name.
    touch (systemTemp, name.getFileName());
    EXPECT_EQ (getTempFolder(), systemTemp);
    name.deleteFile();

    // A thumbnail folder that is a link is refused as well.
    ASSERT_EQ (getTempFolder(), name);
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), name.getChildFile ("Images").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (getThumbnailFolder(), juce::File());
    name.getChildFile ("Images").deleteFile();

    // A folder of that name owned by another user (only root can set one up).
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (name.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        EXPECT_EQ (getTempFolder(), systemTemp);
    }
}

TEST (Folders, FinderHonoursDepthAndHiddenNames)
{
    const auto root = zktest::makeTempFolder ("finder");
    for (const auto* path : { "a.zkpreset", ".hidden.zkpreset", "notes.txt", "one/b.zkpreset", "one/two/c.zkpreset",
                              ".dot/d.zkpreset", "one/.dot/e.zkpreset" })
        touch (root, path);

    EXPECT_EQ (relativeNames (findFilesRecursively (root, 0, juce::File::findFiles, "*.zkpreset"), root),
               juce::StringArray ({ "a.zkpreset" }));
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 1, juce::File::findFiles, "*.zkpreset"), root),
               juce::StringArray ({ "a.zkpreset", "one/b.zkpreset" }));
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 5, juce::File::findFiles, "*.zkpreset;*.txt"), root),
               juce::StringArray ({ "a.zkpreset", "notes.txt", "one/b.zkpreset", "one/two/c.zkpreset" }));
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 5, juce::File::findDirectories, "*"), root),
               juce::StringArray ({ "one", "one/two" }));
    EXPECT_EQ (relativeNames (findPresetFiles (root), root), juce::StringArray ({ "a.zkpreset", "one/b.zkpreset" }));

    // A file matching two patterns is listed twice.
    EXPECT_EQ (findFilesRecursively (root, 0, juce::File::findFiles, "a.*|*.zkpreset").size(), 2);

    EXPECT_EQ (sorted (findFilesRecursively (root.getFullPathName(), 1, juce::File::findFiles, "*.zkpreset")),
               sorted ({ root.getChildFile ("a.zkpreset").getFullPathName(), root.getChildFile ("one/b.zkpreset").getFullPathName() }));
}

TEST (Folders, FinderReplacesBundlesAndLibrariesByTheirFolder)
{
    const auto root = zktest::makeTempFolder ("libs");
    for (const auto* path : { "Loose.zkpreset", "Pack.zklibrary", "Old.zip", "Strings.zkbundle/one.zkpreset",
                              "Strings.zkbundle/two.zkpreset", "Piano.ZKBUNDLE/p.zkpreset", "Lib/ZKLibraryInfo.xml",
                              "Lib/Presets/x.zkpreset", "Lib/Presets/y.zkpreset", "Plain/z.zkpreset", "Plain/LOUD.ZKPRESET",
                              "Upper.ZkLibrary", "Box.ZIP", "notes.txt" })
        touch (root, path);

    // Extensions match whatever their case.
    const auto expected = juce::StringArray ({ "Box.ZIP", "Lib", "Loose.zkpreset", "Old.zip", "Pack.zklibrary", "Piano.ZKBUNDLE",
                                               "Plain/LOUD.ZKPRESET", "Plain/z.zkpreset", "Strings.zkbundle", "Upper.ZkLibrary" });
    EXPECT_EQ (relativeNames (findPresetsAndLibraries (root, 3), root), expected);
    EXPECT_EQ (relativeNames (findPresetsAndLibraries (root.getChildFile ("Plain"), 0), root.getChildFile ("Plain")),
               juce::StringArray ({ "LOUD.ZKPRESET", "z.zkpreset" }));
    EXPECT_EQ (relativeNames (findPresetFiles (root.getChildFile ("Plain")), root.getChildFile ("Plain")),
               juce::StringArray ({ "LOUD.ZKPRESET", "z.zkpreset" }));

    // Depth 0 sees the top-level folders but not what lies in plain sub-folders.
    EXPECT_FALSE (relativeNames (findPresetsAndLibraries (root, 0), root).contains ("Plain/z.zkpreset"));
    EXPECT_EQ (findPresetsAndLibraries (root.getFullPathName(), 3).size(), expected.size());
}

// What a save killed part way leaves beside a preset is no preset of the library: no listing has it.
TEST (Folders, LeftoversOfKilledSavesAreNotListed)
{
    const auto root = zktest::makeTempFolder ("leftovers");
    for (const auto* path : { "Lib/ZKLibraryInfo.xml", "Lib/Pad.zkpreset", "Lib/Pad_temp3fa91c0e.zkpreset",
                              "Lib/Loud.ZKPRESET", "Lib/Loud_temp0.ZKPRESET", "Lib/Sub/Lead.zkpreset", "Lib/Sub/Lead_tempffffffff.zkpreset",
                              "Lib/.Pad.zkpreset.0badf00d.zktmp", "Loose_temp12.zkpreset", "Bass_tempo.zkpreset",
                              "Keys.zkpreset", "Keys_temp123456789.zkpreset", "Keys_tempG1.zkpreset", "_temp1.zkpreset" })
        touch (root, path);

    struct Case
    {
        const char* path;
        bool leftover;
    };
    const Case cases[] = {
        { "Lib/Pad_temp3fa91c0e.zkpreset", true },
        { "Lib/Loud_temp0.ZKPRESET", true },
        { "Lib/Sub/Lead_tempffffffff.zkpreset", true },
        { "Lib/.Pad.zkpreset.0badf00d.zktmp", true },
        { "Lib/Pad.zkpreset", false },
        { "Loose_temp12.zkpreset", false },        // no "Loose.zkpreset" beside it: it may be the user's own
        { "Bass_tempo.zkpreset", false },
        { "Keys_temp123456789.zkpreset", false },  // more digits than a 32-bit number has
        { "Keys_tempG1.zkpreset", false },
        { "_temp1.zkpreset", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.leftover, isLeftoverOfSave (root.getChildFile (c.path))) << c.path;

    EXPECT_EQ (relativeNames (findPresetFiles (root.getChildFile ("Lib")), root),
               juce::StringArray ({ "Lib/Loud.ZKPRESET", "Lib/Pad.zkpreset", "Lib/Sub/Lead.zkpreset" }));
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 5, juce::File::findFiles, "*"), root),
               juce::StringArray ({ "Bass_tempo.zkpreset", "Keys.zkpreset", "Keys_temp123456789.zkpreset", "Keys_tempG1.zkpreset",
                                    "Lib/Loud.ZKPRESET", "Lib/Pad.zkpreset", "Lib/Sub/Lead.zkpreset", "Lib/ZKLibraryInfo.xml",
                                    "Loose_temp12.zkpreset",
                                    "_temp1.zkpreset" }));
}
