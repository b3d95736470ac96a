#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <aclapi.h>
 #include <sddl.h>
 #include <shlobj.h>
#else
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
// Points one of the program's root folders somewhere else for the duration of a test.
class ScopedRoot
{
public:
    ScopedRoot (const char* variable, const juce::File& folder) : name (variable)
    {
        previous = juce::SystemStats::getEnvironmentVariable (variable, {});
        zktest::setEnvironmentVariable (variable, folder.getFullPathName());
    }

    ~ScopedRoot() { zktest::setEnvironmentVariable (name, previous); }

private:
    const char* name;
    juce::String previous;
};

#if JUCE_WINDOWS
// The access list's grants, as "<whom>" text ("S-1-5-21-..."), and whether it inherits nothing.
juce::StringArray grantsOf (const juce::File& f, bool& isProtected)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    juce::StringArray whom;
    isProtected = false;

    if (::GetNamedSecurityInfoW (f.getFullPathName().toWideCharPointer(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return { "unreadable" };

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    isProtected = ::GetSecurityDescriptorControl (descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;

    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    if (dacl == nullptr)
        whom.add ("everyone (no access list)");
    else if (::GetExplicitEntriesFromAclW (dacl, &count, &entries) == ERROR_SUCCESS)
    {
        for (ULONG i = 0; i < count; ++i)
        {
            LPWSTR text = nullptr;
            if (entries[i].grfAccessMode == GRANT_ACCESS && entries[i].Trustee.TrusteeForm == TRUSTEE_IS_SID
                && ::ConvertSidToStringSidW ((PSID) entries[i].Trustee.ptstrName, &text))
            {
                whom.add (juce::String (text));
                ::LocalFree (text);
            }
            else if (entries[i].grfAccessMode == GRANT_ACCESS)
                whom.add ("another");
        }
        ::LocalFree (entries);
    }

    ::LocalFree (descriptor);
    return whom;
}

juce::String currentUser()
{
    HANDLE token = nullptr;
    juce::String text;
    if (::OpenProcessToken (::GetCurrentProcess(), TOKEN_QUERY, &token))
    {
        union { TOKEN_USER user; BYTE bytes[256]; } info {};
        DWORD size = 0;
        LPWSTR sid = nullptr;
        if (::GetTokenInformation (token, TokenUser, &info, sizeof (info), &size) && ::ConvertSidToStringSidW (info.user.User.Sid, &sid))
        {
            text = juce::String (sid);
            ::LocalFree (sid);
        }
        ::CloseHandle (token);
    }
    return text;
}

// Only the user may enter the folder: a protected list that grants the user alone.
bool isPrivate (const juce::File& f)
{
    bool isProtected = false;
    const auto grants = grantsOf (f, isProtected);
    const auto user = currentUser();
    return isProtected && user.isNotEmpty() && ! grants.isEmpty()
           && std::all_of (grants.begin(), grants.end(), [&user] (const juce::String& g) { return g == user; });
}

// Everyone may do everything in the folder.
void openToEveryone (const juce::File& f)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE (::ConvertStringSecurityDescriptorToSecurityDescriptorW (L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE (::GetSecurityDescriptorDacl (descriptor, &present, &dacl, &defaulted));
    EXPECT_EQ (::SetNamedSecurityInfoW (const_cast<LPWSTR> (f.getFullPathName().toWideCharPointer()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
               (DWORD) ERROR_SUCCESS);
    ::LocalFree (descriptor);
}

juce::String programTempFolderName()
{
    return "Corvalinthrop";
}
#else
int modeOf (const juce::File& f)
{
    struct stat info {};
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 0777);
}

bool isPrivate (const juce::File& f)
{
    return modeOf (f) == 0700;
}

void openToEveryone (const juce::File& f)
{
    ::chmod (f.getFullPathName().toRawUTF8(), 0777);
}

juce::String programTempFolderName()
{
    return "Corvalinthrop-" + juce::String ((int) ::geteuid());
}
#endif

juce::StringArray relativeNames (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getRelativePathFrom (root).replaceCharacter ('\\', '/'));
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

namespace
{
constexpr const char* raceRoamingVariable = "CORVALINTHROP_TEST_RACE_ROAMING";
constexpr const char* raceRoleVariable = "CORVALINTHROP_TEST_RACE_ROLE";
} // namespace

// One side of the race below: says it is ready, waits for the start (the other side waits for the
// same), then makes the application-data folder and says which one it got.
TEST (Folders, ChildMakesTheAppDataFolder)
{
    const auto roaming = juce::SystemStats::getEnvironmentVariable (raceRoamingVariable, {});
    const auto role = juce::SystemStats::getEnvironmentVariable (raceRoleVariable, {});
    if (roaming.isEmpty() || role.isEmpty())
        GTEST_SKIP() << "runs only as a process of Folders.TwoFreshStartsAtOnceShareOneAppDataFolder";

    const juce::File roamingFolder (roaming);
    const ScopedRoot root ("CORVALINTHROP_APPDATA_DIR", roamingFolder);
    const auto go = roamingFolder.getSiblingFile (roamingFolder.getFileName() + ".go");
    ASSERT_TRUE (roamingFolder.getSiblingFile (roamingFolder.getFileName() + "." + role).create().wasOk());
    while (! go.exists())
        juce::Thread::yield();

    std::cout << "app-data: " << getAppDataFolder().getFullPathName() << std::endl;
}

// Two processes that start together on a fresh account (a standalone and a plug-in a host scans at
// its first start) both make the application-data folder: the one that finds it made by the other a
// moment before uses it all the same, and neither goes to the fallback.
TEST (Folders, TwoFreshStartsAtOnceShareOneAppDataFolder)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto base = zktest::makeTempFolder ("race");
    // Under Wine a process takes far longer to start: a few trials there.
    const int trials = zktest::runsUnderWine() ? 4 : 60;
    int split = 0, fallback = 0;

    for (int trial = 0; trial < trials; ++trial)
    {
        const auto roaming = base.getChildFile ("roaming" + juce::String (trial));
        ASSERT_TRUE (roaming.createDirectory().wasOk());
        const auto expected = roaming.getChildFile ("Hollowind").getChildFile ("Corvalinthrop");

        // The variables are read by each child as it starts; this process never reads them.
        zktest::setEnvironmentVariable (raceRoamingVariable, roaming.getFullPathName());
        juce::ChildProcess first, second;
        zktest::setEnvironmentVariable (raceRoleVariable, "first");
        ASSERT_TRUE (first.start (juce::StringArray { self, "--gtest_filter=Folders.ChildMakesTheAppDataFolder" }));
        zktest::setEnvironmentVariable (raceRoleVariable, "second");
        ASSERT_TRUE (second.start (juce::StringArray { self, "--gtest_filter=Folders.ChildMakesTheAppDataFolder" }));
        zktest::unsetEnvironmentVariable (raceRoleVariable);
        zktest::unsetEnvironmentVariable (raceRoamingVariable);

        // Both wait for the start, which comes once both are ready.
        const auto ready = [&roaming] (const char* role) { return roaming.getSiblingFile (roaming.getFileName() + "." + role).exists(); };
        while ((! ready ("first") || ! ready ("second")) && (first.isRunning() || second.isRunning()))
            juce::Thread::yield();
        ASSERT_TRUE (roaming.getSiblingFile (roaming.getFileName() + ".go").create().wasOk());

        juce::StringArray folders;
        for (auto* child : { &first, &second })
        {
            const auto output = child->readAllProcessOutput();
            ASSERT_TRUE (child->waitForProcessToFinish (60000));
            ASSERT_EQ (child->getExitCode(), 0u) << output;
            ASSERT_TRUE (output.contains ("app-data: ")) << output;
            folders.add (output.fromFirstOccurrenceOf ("app-data: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim());
        }

        EXPECT_TRUE (folders[0] == expected.getFullPathName() && folders[1] == expected.getFullPathName())
            << trial << ": " << folders.joinIntoString (" | ");
        split += folders[0] != folders[1] ? 1 : 0;
        fallback += (folders[0] != expected.getFullPathName() || folders[1] != expected.getFullPathName()) ? 1 : 0;
        EXPECT_TRUE (expected.isDirectory());
        EXPECT_FALSE (roaming.getChildFile ("Corvalinthrop").exists()) << trial;
        EXPECT_EQ (expected.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << trial; // no test file left
    }

    std::cout << "fresh starts at once: " << trials << ", split: " << split << ", not in the application-data folder: "
              << fallback << std::endl;
    EXPECT_EQ (split, 0);
    EXPECT_EQ (fallback, 0);
}

#if JUCE_WINDOWS
// Left to the system, the program's roots are the shell's own folders: the roaming application data
// folder (%APPDATA%) and the user's profile (%USERPROFILE%), which the token in a stored path names.
TEST (Folders, WindowsRootsAreTheShellsFolders)
{
    const ScopedRoot roaming ("CORVALINTHROP_APPDATA_DIR", juce::File());
    const ScopedRoot home ("CORVALINTHROP_HOME_DIR", juce::File());

    auto shellFolder = [] (int csidl) {
        WCHAR path[MAX_PATH] = {};
        return SUCCEEDED (::SHGetFolderPathW (nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? juce::File (juce::String (path)) : juce::File();
    };

    const auto appData = shellFolder (CSIDL_APPDATA);
    const auto profile = shellFolder (CSIDL_PROFILE);
    ASSERT_NE (appData, juce::File());
    ASSERT_NE (profile, juce::File());

    EXPECT_EQ (getRoamingAppDataFolder(), appData);
    EXPECT_EQ (getUserProfileFolder(), profile);
    EXPECT_EQ (replaceUserProfileToken ("%USERPROFILE%\\Music\\Libraries"), profile.getFullPathName() + "\\Music\\Libraries");
    EXPECT_NE (appData, shellFolder (CSIDL_LOCAL_APPDATA));
}
#endif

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
    const auto expected = systemTemp.getChildFile (programTempFolderName());

    EXPECT_EQ (getTempFolder(), expected);
    EXPECT_TRUE (expected.isDirectory());
   #if JUCE_WINDOWS
    if (zktest::runsUnderWine() && ! isPrivate (expected))
    {
        bool isProtected = false;
        GTEST_SKIP() << "Wine kept no access list on this file system (the folder reads back as granting "
                     << grantsOf (expected, isProtected).joinIntoString (", ") << ")";
    }
   #endif
    EXPECT_TRUE (isPrivate (expected));

    // An own folder with wider access is narrowed to the owner.
    openToEveryone (expected);
    EXPECT_FALSE (isPrivate (expected));
    EXPECT_EQ (getTempFolder(), expected);
    EXPECT_TRUE (isPrivate (expected));

    const auto unique = getUniqueTempFolder();
    EXPECT_FALSE (unique.exists());
    EXPECT_EQ (unique.getParentDirectory(), expected);
    EXPECT_TRUE (std::regex_match (unique.getFileName().toStdString(), std::regex ("temp_[0-9a-f]{1,8}")))
        << unique.getFileName();

    const auto created = createUniqueTempFolder();
    EXPECT_TRUE (created.isDirectory());
    EXPECT_TRUE (isPrivate (created));
    EXPECT_NE (created, createUniqueTempFolder());

    const auto thumbnails = getThumbnailFolder();
    EXPECT_EQ (thumbnails, expected.getChildFile ("Images"));
    EXPECT_TRUE (thumbnails.isDirectory());
}

#if ! JUCE_WINDOWS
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
#else
TEST (Folders, TempFolderNamedByAFileIsRefused)
{
    const auto systemTemp = zktest::makeTempFolder ("systemp");
    const ScopedRoot root ("CORVALINTHROP_TEMP_DIR", systemTemp);
    const auto name = systemTemp.getChildFile (programTempFolderName());

    touch (systemTemp, name.getFileName());
    EXPECT_EQ (getTempFolder(), systemTemp);
    EXPECT_EQ (getUniqueTempFolder().getParentDirectory(), systemTemp);
    name.deleteFile();

    // A thumbnail folder named by a file is refused as well.
    ASSERT_EQ (getTempFolder(), name);
    touch (name, "Images");
    EXPECT_EQ (getThumbnailFolder(), juce::File());
}
#endif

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
