// Installs killed at random points: a child process installs a library (a bundle folder or an
// archive) and is killed part way, the next start cleans up, and the disk is checked byte for byte.
#include "InstallTestSupport.h"

#include "platform/ZKInstallStaging.h"
#include "processor/ZKLibraryInstaller.h"
#include "support/SmallFileSystem.h"

#include <iostream>

#include <juce_cryptography/juce_cryptography.h>

using namespace installtest;

namespace
{
constexpr int samples = 120;
constexpr size_t sampleBytes = 32 * 1024;

juce::String digestOf (const juce::File& folder)
{
    juce::MemoryOutputStream all;
    for (const auto& name : everythingIn (folder))
    {
        all << name;
        if (const auto file = folder.getChildFile (name); file.existsAsFile())
            all << file.loadFileAsString();
    }
    return juce::MD5 (all.getMemoryBlock()).toHexString();
}

// A library of a few hundred samples, so that its copy takes long enough to be killed in.
juce::File writeLibrary (const juce::File& bundle)
{
    installtest::writeFile (bundle.getChildFile ("ZKLibraryInfo.xml"), "<CorvalinthropLibraryInfo name=\"Big\"/>");
    installtest::writeFile (bundle.getChildFile ("Big.zkpreset"), "<Corvalinthrop/>");
    juce::Random random (48);
    juce::MemoryBlock bytes (sampleBytes);
    for (int i = 0; i < samples; ++i)
    {
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        const auto file = bundle.getChildFile ("Samples/" + juce::String (i / 40) + "/s" + juce::String (i) + ".wav");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
    }
    return bundle;
}

// The program's temporary folder for the child and this process alike.
struct SharedTemporaryFolder
{
    explicit SharedTemporaryFolder (const juce::File& folder)
        : saved (juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_TEMP_DIR", {}))
    {
        folder.createDirectory();
        zktest::setEnvironmentVariable ("CORVALINTHROP_TEMP_DIR", folder.getFullPathName());
    }
    ~SharedTemporaryFolder() { zktest::setEnvironmentVariable ("CORVALINTHROP_TEMP_DIR", saved.toRawUTF8()); }

    juce::String saved;
};

bool anyChildMatches (const juce::File& folder, const juce::String& pattern)
{
    return ! folder.findChildFiles (juce::File::findFilesAndDirectories, false, pattern).isEmpty();
}
} // namespace

TEST (InstallKill, AKilledInstallLeavesAWholeLibraryOrNoneAndTheNextStartRemovesItsWorkingFolders)
{
    const auto work = zktest::makeTempFolder ("kill");
    const SharedTemporaryFolder temporary (work.getChildFile ("temp"));
    const auto libraryFolder = work.getChildFile ("Sample Libraries");
    const auto databaseFile = work.getChildFile ("SampleLibrary.db");
    const auto source = writeLibrary (work.getChildFile ("Downloads/Big.zkbundle"));
    const auto archive = zipFolder (work.getChildFile ("Downloads/Big.zklibrary"), source, "Big");
    const auto sourceDigest = digestOf (source);
    const auto archiveDigest = juce::MD5 (archive).toHexString();
    const juce::File child (CORVALINTHROP_INSTALL_CHILD);
    ASSERT_TRUE (child.existsAsFile());

    const auto run = [&] (bool fromArchive, juce::ChildProcess& process)
    {
        return process.start (juce::StringArray { child.getFullPathName(), libraryFolder.getFullPathName(),
                                                  databaseFile.getFullPathName(), fromArchive ? "archive" : "folder",
                                                  (fromArchive ? archive : source).getFullPathName() },
                              juce::ChildProcess::wantStdOut);
    };

    const auto working = [&] (bool fromArchive)
    {
        return anyChildMatches (libraryFolder, ".zkinstall-*") || (fromArchive && anyChildMatches (getTempFolder(), "temp_*"));
    };

    // How long a whole install takes here, start of the process included, and how long of it the
    // install's working folders are there.
    juce::int64 wholeRunMs = 0, workMs = 0;
    for (const bool fromArchive : { false, true })
    {
        juce::ChildProcess process;
        const auto start = juce::Time::currentTimeMillis();
        ASSERT_TRUE (run (fromArchive, process));
        while (process.isRunning() && ! working (fromArchive))
            juce::Thread::sleep (1);
        const auto workStart = juce::Time::currentTimeMillis();
        while (process.isRunning() && working (fromArchive))
            juce::Thread::sleep (1);
        workMs = juce::jmax (workMs, juce::Time::currentTimeMillis() - workStart);
        ASSERT_TRUE (process.waitForProcessToFinish (60000));
        wholeRunMs = juce::jmax (wholeRunMs, juce::Time::currentTimeMillis() - start);
        ASSERT_EQ (juce::String ("installed"), process.readAllProcessOutput().trim());
        libraryFolder.deleteRecursively();
    }
    databaseFile.deleteFile();

    juce::Random random (20260);
    int killedWhileWorking = 0, whole = 0, none = 0, wholeWithoutRecord = 0;
    constexpr int rounds = 18;

    for (int round = 0; round < rounds; ++round)
    {
        const bool fromArchive = round % 2 == 1;
        SCOPED_TRACE ("round " + juce::String (round) + (fromArchive ? " (archive)" : " (folder)"));
        juce::ChildProcess process;
        ASSERT_TRUE (run (fromArchive, process));

        // A third of the kills fall anywhere in the run; the others wait for the install's working
        // folders (the unpacking folder, the staging folder) to appear and fall inside their work.
        if (round % 3 != 0)
            while (process.isRunning() && ! working (fromArchive))
                juce::Thread::sleep (1);
        juce::Thread::sleep (random.nextInt ((int) juce::jmax ((juce::int64) 2, round % 3 == 0 ? wholeRunMs : workMs)));
        const bool wasWorking = working (true);
        process.kill();
        ASSERT_TRUE (process.waitForProcessToFinish (10000));

        // The next start.
        {
            ZKDatabase db ([libraryFolder] { return libraryFolder; }, databaseFile);
            ASSERT_TRUE (db.open());
            ZKLibraryInstaller installer (db, [libraryFolder] { return libraryFolder; },
                                          [] (const juce::URL&, const juce::URL&, bool, int) { return true; });
            installer.cleanUpTempFolders();
            installer.removeInterruptedInstalls();

            // Nothing of the install's work is left: no staging folder or lease in the library
            // folder, no unpacking folder among the temporary files.
            EXPECT_FALSE (anyChildMatches (libraryFolder, ".*"));
            EXPECT_FALSE (anyChildMatches (getTempFolder(), "temp_*")) << everythingIn (getTempFolder()).joinIntoString (" ");
            EXPECT_FALSE (anyChildMatches (getTempFolder(), "*.zklease"));

            // Under the library's own name there is the whole library, byte for byte, or nothing.
            const auto installed = libraryFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
            EXPECT_LE (installed.size(), 1);
            for (const auto& library : installed)
                EXPECT_TRUE (sameLibrary (source, library)) << library.getFullPathName();

            // What the database records is there and whole.
            const auto rows = db.getAllSampleLibraries();
            for (const auto& row : rows)
                EXPECT_TRUE (installed.contains (row.fileUrl.getLocalFile())) << row.fileUrl.toString (false);

            (installed.isEmpty() ? none : whole) += 1;
            wholeWithoutRecord += fromArchive && ! installed.isEmpty() && rows.isEmpty() ? 1 : 0;
            killedWhileWorking += wasWorking ? 1 : 0;

            for (const auto& row : rows)
                db.removeSampleLibrary (row.sampleLibraryId);
        }
        libraryFolder.deleteRecursively();
    }

    // What was installed from is as it was.
    EXPECT_EQ (sourceDigest, digestOf (source));
    EXPECT_EQ (archiveDigest, juce::MD5 (archive).toHexString());

    std::cout << "a whole install: " << wholeRunMs << " ms, of it working: " << workMs << " ms; kills: " << rounds << ", during the work: " << killedWhileWorking << ", whole library left: " << whole
              << " (archives without their record: " << wholeWithoutRecord << "), nothing left: " << none << std::endl;
    // The kills did land in the middle of installs.
    EXPECT_GE (killedWhileWorking, 1);
}

// A move of a library into a folder on another file system (the browser drops it there) killed while
// its copy is staged: the next start removes the staged copy and its mark from the folder the move
// was landing in, however deep in the library folder, and leaves alone what no move of ours left
// there (an unmarked folder of that name, one inside a library, one behind a link to elsewhere).
TEST (InstallKill, AMoveKilledInASubfolderOfTheLibraryFolderLeavesNothingAfterTheNextStart)
{
    zktest::SmallFileSystem disk (24 << 20);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;

    const auto work = zktest::makeTempFolder ("kill-move");
    const SharedTemporaryFolder temporary (work.getChildFile ("temp"));
    const auto libraryFolder = disk.folder.getChildFile ("Library");
    const auto landing = libraryFolder.getChildFile ("Keys/Deeper");
    ASSERT_TRUE (landing.createDirectory());
    const auto source = writeLibrary (work.getChildFile ("Downloads/Big.zkbundle"));
    const auto sourceDigest = digestOf (source);
    const auto target = landing.getChildFile ("Big.zkbundle");

    // What a kill leaves (a staged folder beside its mark, which nobody holds), where our moves
    // stage and where they never do.
    const auto leave = [] (const juce::File& folder, const juce::String& name, bool marked)
    {
        installtest::writeFile (folder.getChildFile (name + "/Samples/s.wav"), "staged");
        if (marked)
            installtest::writeFile (folder.getChildFile (name + ".zklease"), {});
    };
    const auto outside = work.getChildFile ("Outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (libraryFolder.getChildFile ("Keys/Linked"), false));
    leave (outside, ".zkinstall-0000dead", true);
    leave (libraryFolder.getChildFile ("Keys/Other.zkbundle"), ".zkinstall-0000beef", true);
    installtest::writeFile (libraryFolder.getChildFile ("Keys/Other.zkbundle/ZKLibraryInfo.xml"), "<CorvalinthropLibraryInfo name=\"Other\"/>");
    leave (libraryFolder.getChildFile ("Keys"), ".zkinstall-0000cafe", false);
    leave (landing.getChildFile ("Sub"), ".zkinstall-0000f00d", true);

    const juce::File child (CORVALINTHROP_INSTALL_CHILD);
    ASSERT_TRUE (child.existsAsFile());
    const auto staged = [&landing] { return ! landing.findChildFiles (juce::File::findDirectories, false, ".zkinstall-*").isEmpty(); };

    // Killed once its copy is staged; a move that ended before it was seen staging is tried again.
    int attempts = 0;
    bool killedWhileStaged = false;
    while (! killedWhileStaged && attempts++ < 20)
    {
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (juce::StringArray { child.getFullPathName(), "move", source.getFullPathName(), target.getFullPathName() },
                                    juce::ChildProcess::wantStdOut));
        while (process.isRunning() && ! staged())
            juce::Thread::yield();
        killedWhileStaged = staged();
        process.kill();
        ASSERT_TRUE (process.waitForProcessToFinish (10000));
        if (! killedWhileStaged && target.isDirectory())
        {
            // It landed: put it back for another try.
            ASSERT_TRUE (ZKInstallStaging::moveItem (target, source).ok);
        }
    }
    ASSERT_TRUE (killedWhileStaged);

    int leftBefore = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (libraryFolder, true, ".zkinstall-*", juce::File::findDirectories))
        leftBefore += entry.getFile().getFileName().endsWith ("dead") || entry.getFile().getFileName().endsWith ("beef")
                              || entry.getFile().getFileName().endsWith ("cafe") ? 0 : 1;

    // The next start.
    {
        ZKDatabase db ([libraryFolder] { return libraryFolder; }, work.getChildFile ("SampleLibrary.db"));
        ZKLibraryInstaller installer (db, [libraryFolder] { return libraryFolder; },
                                      [] (const juce::URL&, const juce::URL&, bool, int) { return true; });
        installer.removeInterruptedInstalls();
    }

    // Ours are gone, mark and all, wherever our moves landed; the others are as they were.
    for (const auto& place : { landing, landing.getChildFile ("Sub") })
        EXPECT_TRUE (place.findChildFiles (juce::File::findFilesAndDirectories, false, ".zkinstall-*").isEmpty())
            << everythingIn (place).joinIntoString (" ");
    EXPECT_TRUE (outside.getChildFile (".zkinstall-0000dead/Samples/s.wav").existsAsFile());
    EXPECT_TRUE (outside.getChildFile (".zkinstall-0000dead.zklease").existsAsFile());
    EXPECT_TRUE (libraryFolder.getChildFile ("Keys/Other.zkbundle/.zkinstall-0000beef/Samples/s.wav").existsAsFile());
    EXPECT_TRUE (libraryFolder.getChildFile ("Keys/.zkinstall-0000cafe/Samples/s.wav").existsAsFile());

    // The library is whole where it was, and nothing but a whole copy is where it was going.
    EXPECT_EQ (sourceDigest, digestOf (source));
    if (target.exists())
        EXPECT_TRUE (sameLibrary (source, target));
    int leftAfter = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (libraryFolder, true, ".zkinstall-*", juce::File::findDirectories))
        leftAfter += entry.getFile().getFileName().endsWith ("dead") || entry.getFile().getFileName().endsWith ("beef")
                             || entry.getFile().getFileName().endsWith ("cafe") ? 0 : 1;
    std::cout << "moves started: " << attempts << ", killed while staged: 1; staged copies of ours in the library folder "
              << "before the start: " << leftBefore << ", after: " << leftAfter << std::endl;
}
