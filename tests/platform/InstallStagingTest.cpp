// The working folders of installs: their leases, what the next start removes of them, and the
// staged copy that only ever shows a whole library under its final name.
#include "platform/ZKInstallStaging.h"
#include "support/FileTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <sys/stat.h>
#endif

namespace
{
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

// What a killed install leaves: its folder and the lock file beside it, which nobody holds.
juce::File leftoverOfAKilledInstall (const juce::File& parent, const juce::String& name)
{
    const auto folder = parent.getChildFile (name);
    zktest::writeFile (folder.getChildFile ("Samples/c4.wav"), "RIFF");
    EXPECT_TRUE (ZKInstallLease::lockFileOf (folder).create().wasOk());
    return folder;
}
} // namespace

TEST (InstallStaging, OnlyFoldersWhoseLeaseNobodyHoldsAreRemoved)
{
    const auto parent = zktest::makeTempFolder ("leases");
    juce::String error;

    auto running = ZKInstallLease::createFolder (parent, "temp_", true, error);
    ASSERT_NE (running, nullptr) << error;
    zktest::writeFile (running->getFolder().getChildFile ("half.wav"), "RIFF");
    const auto killed = leftoverOfAKilledInstall (parent, ".zkinstall-0badf00d");
    const auto unleased = parent.getChildFile ("Kept.zkbundle");   // a library, or a temporary copy kept on record
    zktest::writeFile (unleased.getChildFile ("Pad.zkpreset"));
    const auto orphanedLock = ZKInstallLease::lockFileOf (parent.getChildFile ("temp_gone"));
    ASSERT_TRUE (orphanedLock.create().wasOk());

    juce::StringArray failures;
    const auto removed = ZKInstallLease::removeAbandoned (parent, failures);
    EXPECT_EQ (juce::Array<juce::File> { killed }, removed);
    EXPECT_TRUE (failures.isEmpty());

    // The running install's folder and lease stay (a second open of its lock file, in this very
    // process, finds it held); the killed one's and the lone lock file are gone.
    const auto runningName = running->getFolder().getFileName();
    juce::StringArray expected { "Kept.zkbundle" };
    expected.add (runningName);
    expected.add (runningName + ".zklease");
    EXPECT_EQ (expected, namesIn (parent));

    // A lease that ends takes its folder along, unless the folder was kept.
    running.reset();
    EXPECT_EQ (juce::StringArray { "Kept.zkbundle" }, namesIn (parent));
    auto kept = ZKInstallLease::createFolder (parent, "temp_", true, error);
    ASSERT_NE (kept, nullptr);
    const auto keptFolder = kept->getFolder();
    kept->keepFolder();
    kept.reset();
    EXPECT_TRUE (keptFolder.isDirectory());
    EXPECT_FALSE (ZKInstallLease::lockFileOf (keptFolder).exists());

    // A name that is used again (the store's "tmpDir") takes over the lock file a killed install left.
    const auto reused = parent.getChildFile ("tmpDir");
    ASSERT_TRUE (ZKInstallLease::lockFileOf (reused).create().wasOk());
    auto again = ZKInstallLease::createFolder ([&] { return reused; }, true, error);
    ASSERT_NE (again, nullptr) << error;
    EXPECT_EQ (reused, again->getFolder());
    EXPECT_TRUE (reused.isDirectory());
}

TEST (InstallStaging, AStagedCopyIsCheckedAndNeverTakesAFolderThatIsThere)
{
    const auto work = zktest::makeTempFolder ("staged");
    const auto source = work.getChildFile ("Keys.zkbundle");
    zktest::writeFile (source.getChildFile ("Grand.zkpreset"), "<Corvalinthrop/>");
    zktest::writeFile (source.getChildFile ("Samples/Soft/c4.wav"), "RIFF soft");
    const auto libraries = work.getChildFile ("Sample Libraries");
    ASSERT_TRUE (libraries.createDirectory());

    // Another install takes the name that was free a moment ago: this one goes to the next free name
    // and the other's folder is left exactly as it was.
    const auto first = libraries.getChildFile ("Keys.zkbundle");
    int asked = 0;
    juce::File installed;
    const auto result = ZKInstallStaging::installCopy (source, libraries, [&]
    {
        if (++asked == 1)
        {
            zktest::writeFile (first.getChildFile ("theirs.txt"), "theirs");
            return first;
        }
        return libraries.getChildFile ("Keys (0).zkbundle");
    }, installed);

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (2, asked);
    EXPECT_EQ (libraries.getChildFile ("Keys (0).zkbundle"), installed);
    EXPECT_EQ (juce::String ("RIFF soft"), installed.getChildFile ("Samples/Soft/c4.wav").loadFileAsString());
    EXPECT_EQ (juce::StringArray { "theirs.txt" }, namesIn (first));
    EXPECT_EQ (juce::StringArray ({ "Keys (0).zkbundle", "Keys.zkbundle" }), namesIn (libraries));

    // A source that cannot be read whole (a named pipe among its files; here a file that another
    // program holds open for itself alone) fails, and nothing of the staged copy stays.
   #if JUCE_WINDOWS
    const auto held = zktest::writeFile (source.getChildFile ("Samples/pipe.wav"), "RIFF held");
    const auto holder = ::CreateFileW (held.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (holder, INVALID_HANDLE_VALUE);
   #else
    ASSERT_EQ (0, ::mkfifo (source.getChildFile ("Samples/pipe.wav").getFullPathName().toRawUTF8(), 0600));
   #endif
    const auto refused = ZKInstallStaging::installCopy (source, libraries, [&] { return libraries.getChildFile ("Other"); },
                                                        installed);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.error.contains ("pipe.wav")) << refused.error;
    EXPECT_EQ (juce::StringArray ({ "Keys (0).zkbundle", "Keys.zkbundle" }), namesIn (libraries));
   #if JUCE_WINDOWS
    ::CloseHandle (holder);
   #endif
}
