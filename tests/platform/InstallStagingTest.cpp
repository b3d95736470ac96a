// The working folders of installs: their leases, what the next start removes of them, and the
// staged copy that only ever shows a whole library under its final name.
#include "platform/ZKInstallStaging.h"
#include "support/FileTestSupport.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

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

// Every file below the folder by its relative path, with its bytes.
std::map<juce::String, juce::MemoryBlock> contentOf (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> content;
    if (folder.existsAsFile())
        content[{}] = zktest::bytesOf (folder);
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        content[entry.getFile().getRelativePathFrom (folder)] = zktest::bytesOf (entry.getFile());
    return content;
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

// A move onto another, full drive copies nothing of the source's bytes short: it fails, the source
// stays byte for byte, the drive gets back every byte it lent the copy; with room it lands whole and
// only then does the source go.
TEST (InstallStaging, MovesAcrossFileSystemsLandWholeOrLeaveTheSource)
{
    zktest::SmallFileSystem disk (1 << 20);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;

    const auto work = zktest::makeTempFolder ("moves");
    const auto preset = work.getChildFile ("Grand.zkpreset");
    const auto bundle = work.getChildFile ("Keys.zkbundle");
    const auto sample = zktest::patternedBytes (300034);
    const auto make = [&]
    {
        preset.replaceWithData (sample.getData(), sample.getSize());
        bundle.getChildFile ("Samples").createDirectory();
        bundle.getChildFile ("Samples/c4.wav").replaceWithData (sample.getData(), sample.getSize());
        zktest::writeFile (bundle.getChildFile ("Grand.zkpreset"), "<Corvalinthrop/>");
    };
    make();

    for (const auto& source : { preset, bundle })
    {
        const auto before = contentOf (source);
        const auto beside = namesIn (work).joinIntoString ("|");
        const auto target = disk.folder.getChildFile (source.getFileName());

        for (const juce::int64 free : { 0, 4096, 102400 })
        {
            SCOPED_TRACE (source.getFileName() + ", " + juce::String (free) + " bytes free");
            disk.folder.getChildFile ("filler").deleteFile();
            ASSERT_TRUE (disk.leaveFree (free));

            const auto moved = ZKInstallStaging::moveItem (source, target);
            EXPECT_FALSE (moved.ok);
            EXPECT_TRUE (moved.error.contains ("No space left on device")) << moved.error;
            EXPECT_EQ (before, contentOf (source));
            EXPECT_EQ (juce::String ("filler"), namesIn (disk.folder).joinIntoString ("|"));
            EXPECT_EQ (free, disk.freeBytes());
            EXPECT_EQ (beside, namesIn (work).joinIntoString ("|")); // nothing set aside
        }

        disk.folder.getChildFile ("filler").deleteFile();
        const auto moved = ZKInstallStaging::moveItem (source, target);
        ASSERT_TRUE (moved.ok) << moved.error;
        EXPECT_TRUE (moved.error.isEmpty()) << moved.error;
        EXPECT_EQ (before, contentOf (target));
        EXPECT_FALSE (source.exists());
        ASSERT_TRUE (target.deleteRecursively());
    }
    EXPECT_EQ (juce::String(), namesIn (work).joinIntoString ("|"));

    // On one file system a rename, never over something that is there.
    make();
    const auto taken = zktest::writeFile (work.getChildFile ("Taken/Keys.zkbundle"), "theirs");
    const auto refused = ZKInstallStaging::moveItem (bundle, taken);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.error.contains ("already exists")) << refused.error;
    EXPECT_EQ (juce::String ("theirs"), taken.loadFileAsString());
    const auto before = contentOf (bundle);
    const auto renamed = work.getChildFile ("Taken/Keys 2.zkbundle");
    ASSERT_TRUE (ZKInstallStaging::moveItem (bundle, renamed).ok);
    EXPECT_EQ (before, contentOf (renamed));
    EXPECT_FALSE (bundle.exists());
}
