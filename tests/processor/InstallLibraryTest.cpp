#include "InstallTestSupport.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKSafeFileWriter.h"
#include "platform/ZKArchiveExtraction.h"
#include "platform/ZKFolderSafety.h"
#include "processor/ZKLibraryInstaller.h"
#include "support/RawZip.h"
#include "support/SmallFileSystem.h"

using namespace installtest;

namespace
{
// The arguments of the latest open callback and the number of calls so far. A later call
// overwrites the URLs, so a test that makes several installs has to compare them after each one.
struct Opened
{
    juce::URL folder, canonical;
    int calls = 0;
};

// The callback holds the Opened record by reference, so the record must outlive the installer; the
// tests declare it first for that reason.
ZKLibraryInstaller makeInstaller (Fixture& f, Opened& opened, bool openSucceeds = true)
{
    // A copy, so that the folder lambda holds its own value and no reference into the fixture.
    auto libs = f.libraryFolder;
    return ZKLibraryInstaller (*f.db, [libs] { return libs; },
                               [&opened, openSucceeds] (const juce::URL& folder, const juce::URL& canonical, bool, int)
                               {
                                   opened.folder = folder;
                                   opened.canonical = canonical;
                                   ++opened.calls;
                                   return openSucceeds;
                               });
}

// Names of the direct children only, hidden ones included, since the search flags do not leave
// them out. A stray metadata file would therefore show up in a comparison.
juce::StringArray childNames (const juce::File& folder)
{
    juce::StringArray names;
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    // The order of a directory listing is up to the file system; sorting, with case respected,
    // makes the list fit for comparing with a fixed one.
    names.sort (false);
    return names;
}

// A bundle with a preset, a sample of the given size and a second sample in a sub-folder.
juce::File writeBundle (const juce::File& bundle, size_t sampleBytes)
{
    installtest::writeFile (bundle.getChildFile ("Grand.zkpreset"), "<Corvalinthrop/>");
    const auto sample = zktest::patternedBytes (sampleBytes);
    // replaceWithData does not create missing parent folders, so the folder has to be there before
    // the sample is written.
    bundle.getChildFile ("Samples").createDirectory();
    bundle.getChildFile ("Samples/c4.wav").replaceWithData (sample.getData(), sample.getSize());
    installtest::writeFile (bundle.getChildFile ("Samples/Soft/c5.wav"), "RIFF soft");
    return bundle;
}

} // namespace

TEST (InstallArchiveEntries, EntryNamesAreJudgedOnTheirStoredBytes)
{
    using namespace std::string_literals;
    // The names are std::string so that their length travels with them: the entry with a NUL in it
    // carries the s suffix, without which it would end at "a". Literals are split after some hex
    // escapes because an escape swallows every hex digit that follows, as the "be" of "ber" would
    // be. A name that climbs is refused even where it would end up inside, as in "a/../b.txt",
    // while single dots beside real parts pass. The length limit falls between 255 and 256 bytes
    // for one part of a path.
    const std::pair<std::string, bool> cases[] = {
        { "Lib/Piano.zkpreset", true },       { "Lib/", true },                { "./Lib/./a.wav", true },
        { "Lib\\Samples\\a.wav", true },      { "a//b.txt", true },
        { "\xc3\x9c" "ber/\xe3\x83\x94\xe3\x82\xa2\xe3\x83\x8e.wav", true },   // "Über/ピアノ.wav"
        { "Lib/" + std::string (255, 'n'), true },
        { "", false },                        { ".", false },                  { "./", false },
        { "/", false },                       { "..", false },                 { "../x.txt", false },
        { "a/../../x.txt", false },           { "a/..", false },               { "a/../b.txt", false },
        { "/etc/passwd", false },             { "\\server\\share\\x", false }, { "\\x.txt", false },
        { "C:x.txt", false },                 { "C:/x.txt", false },           { "c:\\x.txt", false },
        { "a/D:/x.txt", false },              { "..\\x.txt", false },          { "a\\..\\..\\x.txt", false },
        { "a/..\\x.txt", false },           { "a/.../x.txt", false },          { "a/.. /x.txt", false },
        { "a/ ./x.txt", false },
        { "a/.\xd2\xd0../evil.txt", false },  // invalid UTF-8
        { "\xc0\xaf../x", false },             // overlong '/'
        { "\xed\xa0\x80.txt", false },        // a surrogate
        { "\xf4\x90\x80\x80.txt", false },    // above U+10FFFF
        { "a\xe3\x83", false },                // cut short
        { "a\0../x.txt"s, false },           { "a\x01b.txt", false },          { "a\x7f.txt", false },
        { "a\xc2\x85.txt", false },            // U+0085, a control character
        { "a\nb.txt", false },
        { std::string (10000, 'a'), false },  { "Lib/" + std::string (256, 'n'), false },
    };

    // Data and size are passed separately so that a NUL does not end the name. A failure prints
    // the first 40 bytes at most, in hex, because many of these names cannot be shown as text.
    for (const auto& [name, accepted] : cases)
        EXPECT_EQ (ZKArchiveExtraction::checkEntryName (name.data(), name.size()).wasOk(), accepted)
            << juce::String::toHexString (name.data(), (int) juce::jmin ((size_t) 40, name.size()));
}

TEST (InstallArchiveEntries, AnArchiveWithOneBadNameIsRefusedWhole)
{
    const auto work = zktest::makeTempFolder ("badname");
    const auto tempBefore = getTempFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size();

    // One entry named "a/." + D2 D0 + "../evil.txt": 131 bytes in all.
    const auto single = zktest::makeRawZip ({ { "a/.\xd2\xd0../evil.txt", "x" } });
    // The zip records add up: a local header of 30 bytes, the 16-byte name and 1 byte of data make
    // 47, the central entry of 46 plus 16 makes 62, and the end record takes 22. A different sum
    // would mean that the raw writer had altered the name.
    EXPECT_EQ (single.getSize(), 131u);
    const auto singleFile = work.getChildFile ("single.zklibrary");
    ASSERT_TRUE (singleFile.replaceWithData (single.getData(), single.getSize()));
    // An empty File is how unzipLibraryToTempDir reports a refusal.
    EXPECT_EQ (juce::File(), ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (singleFile)));

    // Good entries first: nothing of them is written either.
    using namespace std::string_literals;
    // The s suffix keeps the bytes behind the NUL. As a plain literal the second name would shrink
    // to "Lib/a", which is harmless, and the test would prove nothing.
    const auto mixed = zktest::makeRawZip ({ { "Lib/good.zkpreset", "<preset/>" }, { "Lib/a\0../../evil.txt"s, "x" } });
    const auto mixedFile = work.getChildFile ("mixed.zklibrary");
    ASSERT_TRUE (mixedFile.replaceWithData (mixed.getData(), mixed.getSize()));
    // The stream reads straight from the block without a copy, so the block has to outlive it.
    juce::MemoryInputStream in (mixed, false);
    const auto target = work.getChildFile ("out");
    const auto result = ZKArchiveExtraction::extractAll (in, target);
    EXPECT_TRUE (result.failed());
    // Entries are counted from one in the message: the bad name is the second of the two.
    EXPECT_TRUE (result.getErrorMessage().contains ("entry 2")) << result.getErrorMessage();
    EXPECT_TRUE (result.getErrorMessage().contains ("NUL")) << result.getErrorMessage();
    // Writing the good first entry would have needed this folder, so its absence shows that the
    // refusal covers the whole archive.
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (juce::File(), ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (mixedFile)));

    EXPECT_TRUE (work.findChildFiles (juce::File::findFiles, true, "evil.txt").isEmpty());
    EXPECT_TRUE (getTempFolder().findChildFiles (juce::File::findFiles, true, "evil.txt").isEmpty());
    // Compares with the count taken before the first archive: a refused archive must not leave
    // even an empty unpacking folder behind.
    EXPECT_EQ (getTempFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), tempBefore);
    EXPECT_TRUE (ZKLogger::getInstance()->getLogText().contains ("cannot be unpacked safely"));
}

// Three kinds of bad input in separate blocks: a path that climbs, a link used as a stepping
// stone, and something that is no archive.
TEST (InstallArchiveEntries, HostileArchivesAreRefusedWithoutWritingOutside)
{
    const auto work = zktest::makeTempFolder ("hostile");
    const auto victim = work.getChildFile ("victim.txt");

    {
        juce::StringPairArray entries;
        entries.set ("Lib/good.zkpreset", "<preset/>");
        // The good entry comes first, so the refusal has to hold for the archive and not just for
        // this entry.
        entries.set ("Lib/../../victim.txt", "overwritten");
        const auto zip = makeZip (work.getChildFile ("climb.zklibrary"), entries);
        EXPECT_EQ (juce::File(), ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (zip)));
        EXPECT_FALSE (victim.exists());
    }
    {
        // A link entry that points out of the folder, followed by an entry written through it.
        const auto outside = zktest::makeTempFolder ("linktarget");
        // The link entry is taken from a real link on disk, whose path goes to makeZip. The link
        // leads to a folder away from the unpacking folder, where a planted file would be seen.
        const auto linkOnDisk = work.getChildFile ("linkOnDisk");
        const bool linked = outside.createSymbolicLink (linkOnDisk, true);
       #if ! JUCE_WINDOWS
        ASSERT_TRUE (linked);
       #endif
        // Where the system makes no link (Wine, or Windows without the right to make links) there is
        // no link on disk to write through: the archive may then unpack, but never outside.
        juce::StringPairArray links, entries;
        // Links are kept apart from ordinary entries: the key is the name in the archive, the
        // value the path of the link on disk.
        links.set ("Lib/escape", linkOnDisk.getFullPathName());
        entries.set ("Lib/escape/planted.txt", "planted");
        const auto zip = makeZip (work.getChildFile ("link.zklibrary"), entries, links);
        const auto unpacked = ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (zip));
        // The refusal can be demanded only where a link was made. The check after it, that nothing
        // was planted outside, holds in both cases.
        if (linked)
            EXPECT_EQ (juce::File(), unpacked);
        EXPECT_FALSE (outside.getChildFile ("planted.txt").exists());
    }
    {
        // Not an archive at all, and a missing file.
        const auto junk = installtest::writeFile (work.getChildFile ("junk.zklibrary"), "not a zip");
        const auto before = childNames (getTempFolder()).size();
        EXPECT_EQ (juce::File(), ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (work.getChildFile ("missing.zip"))));
        const auto unpacked = ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (junk));
        // Junk may end in a refusal or in an empty folder; both are accepted, as long as no file
        // comes out of it.
        EXPECT_TRUE (unpacked == juce::File() || childNames (unpacked).isEmpty());
        juce::ignoreUnused (before);
    }
}

// The root is the single top-level folder when there is exactly one real item at the top, and the
// unpacking folder itself otherwise.
TEST (InstallArchiveEntries, TheLibraryRootOfAnArchive)
{
    const auto work = zktest::makeTempFolder ("roots");
    {
        juce::StringPairArray entries;
        entries.set ("Inner/Pad.zkpreset", "<preset/>");
        entries.set ("Inner/Samples/a.wav", "RIFF");
        // Metadata that macOS adds must not count as a second top-level item. If it did, the root
        // would stay one level too high and the library would appear as "Inner" inside it.
        entries.set ("__MACOSX/Inner/._Pad.zkpreset", "meta");
        entries.set (".DS_Store", "meta");
        const auto root = ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (makeZip (work.getChildFile ("one.zklibrary"), entries)));
        ASSERT_NE (juce::File(), root);
        EXPECT_TRUE (root.isAChildOf (getTempFolder()));
        // The preset and the samples are direct children, so the root returned is "Inner" and not
        // the folder above it.
        EXPECT_EQ (juce::StringArray ({ "Pad.zkpreset", "Samples" }), childNames (root));
    }
    // Either a second folder or a loose file beside "Inner" is enough to keep the root at the top,
    // so that nothing of the archive is dropped.
    for (auto second : { "Other/x.zkpreset", "loose.txt" })
    {
        juce::StringPairArray entries;
        entries.set ("Inner/Pad.zkpreset", "<preset/>");
        entries.set (second, "x");
        const auto root = ZKLibraryInstaller::unzipLibraryToTempDir (juce::URL (makeZip (work.getChildFile ("two.zklibrary"), entries)));
        ASSERT_NE (juce::File(), root);
        // The path still begins with "Inner", which shows that the root was not moved down into
        // it.
        EXPECT_TRUE (root.getChildFile ("Inner/Pad.zkpreset").existsAsFile()) << second;
    }
}

// The same source is installed three times, so that each later copy meets the names taken before
// it.
TEST (InstallLibrary, FolderInstallsGetNumberedNamesThatKeepTheBundleExtension)
{
    Fixture f;
    Opened opened;
    auto installer = makeInstaller (f, opened);
    // writeFile gives back the file it wrote, so its parent is the bundle folder; other tests here
    // build their folders in the same way.
    const auto source = installtest::writeFile (f.folder.getChildFile ("Downloads/Keys.zkbundle/Grand.zkpreset")).getParentDirectory();
    installtest::writeFile (source.getChildFile ("Samples/c4.wav"), "RIFF");

    juce::StringArray installed;
    for (int i = 0; i < 3; ++i)
    {
        // The third argument asks for an install; with false, as further down, the folder is
        // opened where it is.
        const auto result = installer.installLibraryFolder (juce::URL (source), juce::URL (source), true, false, 3);
        EXPECT_TRUE (result.success);
        // The source was passed as the canonical URL, yet after an install the copy takes that
        // place, both in the result and for the callback.
        EXPECT_EQ (result.canonicalUrl.toString (false), opened.canonical.toString (false));
        EXPECT_EQ (result.canonicalUrl.toString (false), opened.folder.toString (false));
        installed.add (result.canonicalUrl.getLocalFile().getFileName());
        EXPECT_TRUE (result.canonicalUrl.getLocalFile().getChildFile ("Samples/c4.wav").existsAsFile());
    }
    // The first copy keeps the plain name and the numbers begin at 0 for the second. The number
    // goes before the extension, so the folder is still recognised as a bundle.
    EXPECT_EQ (juce::StringArray ({ "Keys.zkbundle", "Keys (0).zkbundle", "Keys (1).zkbundle" }), installed);
    EXPECT_TRUE (source.getChildFile ("Grand.zkpreset").existsAsFile());

    // Opening in place copies nothing and keeps the caller's canonical URL.
    const auto inPlace = installer.installLibraryFolder (juce::URL (source), juce::URL ("file:///canonical"), false, false, 3);
    // An empty canonical URL in the result means that nothing was installed, even though the
    // library was opened.
    EXPECT_TRUE (inPlace.canonicalUrl.isEmpty());
    EXPECT_EQ ("file:///canonical", str (opened.canonical.toString (false)));
}

TEST (InstallLibrary, AFailedCopyIsAFailureAndLeavesTheSource)
{
    Fixture f;
    Opened opened;
    auto installer = makeInstaller (f, opened);
    const auto source = installtest::writeFile (f.folder.getChildFile ("Loop.zkbundle/Pad.zkpreset")).getParentDirectory();
    // A folder that links back to its own library can never be copied completely.
   #if JUCE_WINDOWS
    if (! source.createSymbolicLink (source.getChildFile ("again"), true))
        GTEST_SKIP() << "the system made no symbolic link here (Wine, or Windows without the right to make links)";
   #else
    // Following the link leads into the same folder again without end, so the copy has to notice
    // this and give up rather than leave out part of the library.
    ASSERT_TRUE (source.createSymbolicLink (source.getChildFile ("again"), true));
   #endif

    const auto result = installer.installLibraryFolder (juce::URL (source), juce::URL (source), true, false, 3);
    EXPECT_FALSE (result.success);
    // A failed install of a folder does not fall back to opening the source.
    EXPECT_EQ (0, opened.calls);
    EXPECT_TRUE (source.getChildFile ("Pad.zkpreset").existsAsFile());
    EXPECT_FALSE (f.libraryFolder.getChildFile ("Loop.zkbundle").exists()); // no half-copied library left behind
}

// A copy that cannot be written whole (a full disk at any point of a file, a flush or a rename that
// fails) leaves no library and no part of one in the library folder, records nothing and says why; an
// archive is then opened from its temporary copy, which stays whole.
TEST (InstallLibrary, AnInstallThatCannotBeWrittenWholeLeavesNothingAndSaysWhy)
{
    using Step = ZKSafeFileWriter::Testing::Fault::Step;
    constexpr size_t sampleBytes = 300000; // more than one chunk of the writer
    struct Case
    {
        const char* what;
        Step step;
        // How many bytes of the file are let through before the write fails.
        juce::int64 bytesBeforeFailure;
        const char* error;
    };
    // The write fails at byte 0, after 100000 and after 299999 of 300000 bytes, so the failure
    // falls at the start, in the middle and at the very end. The last two cases fail once the data
    // is written, where a copy could most easily be mistaken for a finished one.
    const Case cases[] = {
        { "nothing of the file fits", Step::write, 0, "No space left on device" },
        { "the disk fills up part way", Step::write, 100000, "No space left on device" },
        { "only the last chunk fails", Step::write, (juce::int64) sampleBytes - 1, "No space left on device" },
        { "the flush to the disk fails", Step::sync, 0, "Input/output error" },
        { "the rename fails", Step::replace, 0, "Read-only file system" },
    };

    for (const auto& c : cases)
    {
        // Both forms share the failing copy but end differently: a folder install fails outright,
        // while an archive can still be opened from where it was unpacked.
        for (const bool archive : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (archive ? " (archive)" : " (folder)"));
            // A new fixture in each pass, so that the library folder, the database and the call
            // count start out empty.
            Fixture f;
            Opened opened;
            auto installer = makeInstaller (f, opened);
            const auto bundle = writeBundle (f.folder.getChildFile ("Keys.zkbundle"), sampleBytes);
            const auto zip = zipFolder (f.folder.getChildFile ("Keys.zklibrary"), bundle, "Keys");
            // Made beforehand, so that the empty listing further down speaks of a folder with
            // nothing in it and not of a missing one.
            f.libraryFolder.createDirectory();

            // Declared outside the block because the fault ends with the block, while the result
            // is examined after it.
            ZKLibraryInstaller::LoadResult result;
            {
                // The fault strikes at the file "c4.wav" alone, so other files of the bundle can
                // already have been copied when it comes, and these have to be removed again.
                const ZKSafeFileWriter::Testing::ScopedFault fault ({ c.step, c.bytesBeforeFailure, c.error, "c4.wav" });
                result = archive ? installer.installLibraryArchive (juce::URL (zip), true, false, 3)
                                 : installer.installLibraryFolder (juce::URL (bundle), juce::URL (bundle), true, false, 3);
                // Exactly one failure shows that the fault was really met and that the copy was
                // not tried a second time.
                EXPECT_EQ (1, fault.failures());
            }

            EXPECT_TRUE (result.installError.contains (c.error)) << result.installError;
            EXPECT_TRUE (result.canonicalUrl.isEmpty());
            // Hidden working folders would count here as well, so neither a staged copy nor a
            // partial library may remain.
            EXPECT_EQ (juce::StringArray(), everythingIn (f.libraryFolder));
            EXPECT_TRUE (f.db->getAllSampleLibraries().isEmpty());
            EXPECT_TRUE (ZKLogger::getInstance()->getLogText().contains ("The library was not installed: " + result.installError));

            if (archive)
            {
                // Opened where it was unpacked, as a library that was not installed is.
                EXPECT_TRUE (result.success);
                // Success here means that the library was opened, not that it was installed. A
                // caller has to look at this flag, the error text or the empty canonical URL to
                // tell the two apart.
                EXPECT_TRUE (result.openedFromTemporaryCopy);
                const auto temporary = opened.folder.getLocalFile();
                EXPECT_TRUE (temporary.isAChildOf (getTempFolder()));
                // The fault hit the copy into the library folder and not the unpacking, so the
                // temporary copy has to match the bundle in full.
                EXPECT_TRUE (sameLibrary (bundle, temporary));
                // The record is what lets cleanUpTempFolders find and remove this copy later. The
                // assertion also guards the index in the next line.
                ASSERT_EQ (1, f.db->getAllTempDirectories().size());
                EXPECT_EQ (temporary.getFullPathName(), f.db->getAllTempDirectories()[0].path);
            }
            else
            {
                EXPECT_FALSE (result.success);
                EXPECT_EQ (0, opened.calls);
            }
            EXPECT_TRUE (bundle.getChildFile ("Samples/c4.wav").existsAsFile());
        }
    }
}

// The same on real disks: a library folder on a file system that fills up, and one that is read-only.
TEST (InstallLibrary, AFullOrReadOnlyLibraryFolderRefusesTheInstallAndKeepsNothing)
{
    for (const bool readOnly : { false, true })
    {
        SCOPED_TRACE (readOnly ? "read-only" : "full");
        // One mebibyte: enough to hold the folder, yet small enough to be filled quickly.
        zktest::SmallFileSystem disk (1 << 20);
        if (! disk.mounted)
            GTEST_SKIP() << disk.whyNot;

        const auto work = zktest::makeTempFolder ("disk");
        const auto libraryFolder = disk.folder.getChildFile ("Sample Libraries");
        ASSERT_TRUE (libraryFolder.createDirectory());
        // The database lies on the ordinary disk, so that the copy is the step that fails and not
        // the recording.
        ZKDatabase db ([libraryFolder] { return libraryFolder; }, work.getChildFile ("SampleLibrary.db"));
        int opens = 0;
        ZKLibraryInstaller installer (db, [libraryFolder] { return libraryFolder; },
                                      [&opens] (const juce::URL&, const juce::URL&, bool, int) { return ++opens > 0; });
        // The sample of 200000 bytes is far larger than the 65536 bytes left free, so the copy has
        // to run out of space part way through it.
        const auto bundle = writeBundle (work.getChildFile ("Keys.zkbundle"), 200000);

        // This comes after the library folder has been created, which a read-only disk would
        // refuse.
        ASSERT_TRUE (readOnly ? disk.makeReadOnly () : disk.leaveFree (64 * 1024));
        // Taken after the disk was prepared, so that anything the preparation put there belongs to
        // both listings.
        const auto before = everythingIn (disk.folder);

        const auto result = installer.installLibraryFolder (juce::URL (bundle), juce::URL (bundle), true, false, 3);
        EXPECT_FALSE (result.success);
        EXPECT_EQ (0, opens);
        EXPECT_TRUE (result.installError.contains (readOnly ? "Read-only file system" : "No space left on device"))
            << result.installError;
        EXPECT_EQ (before, everythingIn (disk.folder));
        EXPECT_TRUE (db.getAllSampleLibraries().isEmpty());
        if (! readOnly)
            EXPECT_EQ (64 * 1024, disk.freeBytes()); // every byte of the partial copy given back
    }
}

// An install is reported as one only when the library is on disk and in the database: with the
// database's disk full the copy is taken back and the failure says why; an archive is
// then opened from its temporary copy as when the copy fails.
TEST (InstallLibrary, AnInstallThatCannotBeRecordedIsAFailureAndLeavesNoUnlistedLibrary)
{
    // Holds the database and nothing else of this test. The library folder and the sources are on
    // the ordinary disk, so the copy succeeds and the recording fails.
    zktest::SmallFileSystem disk (4 << 20);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;

    const auto work = zktest::makeTempFolder ("unrecorded");
    const auto libraryFolder = work.getChildFile ("Sample Libraries");
    ASSERT_TRUE (libraryFolder.createDirectory());
    ZKDatabase db ([libraryFolder] { return libraryFolder; }, disk.folder.getChildFile ("SampleLibrary.db"));
    Opened opened;
    ZKLibraryInstaller installer (db, [libraryFolder] { return libraryFolder; },
                                  [&opened] (const juce::URL& folder, const juce::URL& canonical, bool, int)
                                  {
                                      opened.folder = folder;
                                      opened.canonical = canonical;
                                      return ++opened.calls > 0;
                                  });
    const auto bundle = writeBundle (work.getChildFile ("Keys.zkbundle"), 20000);
    juce::StringPairArray entries;
    entries.set ("Pads/Only.zkpreset", "<preset/>");
    const auto zip = makeZip (work.getChildFile ("Pads.zklibrary"), entries);
    // Filled only when the sources are written and the installer is set up, so the first thing to
    // suffer from it is an install.
    ASSERT_TRUE (disk.leaveFree (0));

    const auto folder = installer.installLibraryFolder (juce::URL (bundle), juce::URL (bundle), true, false, 3);
    EXPECT_FALSE (folder.success);
    // Compared as a whole: this message carries no text from the system, unlike the copy errors
    // above.
    EXPECT_EQ (folder.installError, "the library could not be recorded in the library database");
    EXPECT_EQ (0, opened.calls);

    const auto archive = installer.installLibraryArchive (juce::URL (zip), true, false, 3);
    EXPECT_EQ (archive.installError, "the library could not be recorded in the library database");
    EXPECT_TRUE (archive.openedFromTemporaryCopy);
    EXPECT_TRUE (opened.folder.getLocalFile().isAChildOf (getTempFolder()));

    // The copying itself had nothing in its way, so an empty folder means that both copies were
    // taken back after the database refused them.
    EXPECT_TRUE (childNames (libraryFolder).isEmpty()) << childNames (libraryFolder).joinIntoString (", ");
    EXPECT_TRUE (bundle.getChildFile ("Samples/c4.wav").existsAsFile());
}

TEST (InstallLibrary, ArchivesInstallIntoTheLibraryFolderOrOpenFromATemporaryCopy)
{
    Fixture f;
    Opened opened;
    auto installer = makeInstaller (f, opened);
    juce::StringPairArray entries;
    entries.set ("Inner/Pad.zkpreset", "<preset/>");
    const auto zip = makeZip (f.folder.getChildFile ("My Strings.v2.zklibrary"), entries);

    const auto installed = installer.installLibraryArchive (juce::URL (zip), true, false, 3);
    EXPECT_TRUE (installed.success);
    EXPECT_FALSE (installed.openedFromTemporaryCopy);
    const auto target = installed.canonicalUrl.getLocalFile();
    // The name ends at the first dot, not at the last one: "My Strings.v2.zklibrary" becomes "My
    // Strings" and not "My Strings.v2". The inner folder's name "Inner" plays no part.
    EXPECT_EQ (f.libraryFolder.getChildFile ("My Strings"), target);
    EXPECT_TRUE (target.getChildFile ("Pad.zkpreset").existsAsFile());
    // The archive holds no such file, so the install has written it.
    EXPECT_TRUE (target.getChildFile ("ZKLibraryInfo.xml").existsAsFile());
    EXPECT_EQ ("My Strings", str (f.db->getSampleLibraryByFileUrl (juce::URL (target)).name));
    EXPECT_EQ (target, opened.folder.getLocalFile());
    // An installed archive leaves no temporary copy on record, since the library is opened from
    // its place in the library folder.
    EXPECT_TRUE (f.db->getAllTempDirectories().isEmpty());

    const auto again = installer.installLibraryArchive (juce::URL (zip), true, false, 3);
    // Archives are numbered differently from folders: the second copy gets "(2)" with no space
    // before it, where a folder would get " (0)".
    EXPECT_EQ ("My Strings(2)", str (again.canonicalUrl.getLocalFile().getFileName()));

    const auto temporary = installer.installLibraryArchive (juce::URL (zip), false, false, 3);
    EXPECT_TRUE (temporary.success);
    EXPECT_TRUE (temporary.openedFromTemporaryCopy);
    // When opened from a temporary copy, the canonical URL is the archive itself, while the folder
    // to read from is the unpacked one.
    EXPECT_EQ (zip, opened.canonical.getLocalFile());
    EXPECT_TRUE (opened.folder.getLocalFile().isAChildOf (getTempFolder()));
    ASSERT_EQ (1, f.db->getAllTempDirectories().size());
    EXPECT_EQ (opened.folder.getLocalFile().getFullPathName(), f.db->getAllTempDirectories()[0].path);

    EXPECT_FALSE (installer.installLibraryArchive (juce::URL (f.folder.getChildFile ("none.zklibrary")), true, false, 3).success);
}

TEST (InstallLibrary, TemporaryFoldersAreCleanedAfterFortyEightHoursAndOnlyInsideTheTemporaryFolder)
{
    Fixture f;
    Opened opened;
    auto installer = makeInstaller (f, opened);
    // Three records that differ in what they name: a folder inside the temporary folder, one
    // elsewhere, and one that does not exist.
    const auto ours = createUniqueTempFolder();
    installtest::writeFile (ours.getChildFile ("a/b.txt"));
    const auto foreign = zktest::makeTempFolder ("foreign");
    installtest::writeFile (foreign.getChildFile ("keep.txt"));
    const auto gone = getTempFolder().getChildFile ("temp_gone");

    for (auto& folder : { ours, foreign, gone })
        f.db->recordTempDirectory (folder.getFullPathName());

    // Read after the records were written. The clean-up takes the present time as an argument, so
    // the test can move the clock forward instead of waiting.
    const auto now = juce::Time::currentTimeMillis();
    installer.cleanUpTempFolders (now + 1000);
    EXPECT_TRUE (ours.isDirectory()); // young: kept, and so is its record
    EXPECT_EQ (juce::String (ours.getFullPathName()), f.db->getTempDirectory (ours.getFullPathName()).path);
    // An id of -1 means that there is no such row. A record whose folder is gone is dropped at
    // once, whatever its age.
    EXPECT_EQ (-1, f.db->getTempDirectory (gone.getFullPathName()).tempDirectoryId);

    // One second beyond the lifetime, so that what was kept above is now due.
    installer.cleanUpTempFolders (now + ZKLibraryInstaller::tempFolderLifetimeMs + 1000);
    EXPECT_FALSE (ours.exists());
    // The folder outside is left alone although its record has expired, and the record goes all
    // the same, as the next line shows, so it is not tried again at each clean-up.
    EXPECT_TRUE (foreign.getChildFile ("keep.txt").existsAsFile());
    EXPECT_TRUE (f.db->getAllTempDirectories().isEmpty());
}

TEST (InstallLibrary, DeletingALibraryStaysInsideTheLibraryFolders)
{
    Fixture f;
    Opened opened;
    auto installer = makeInstaller (f, opened);
    const auto outside = zktest::makeTempFolder ("precious");
    const auto preciousArt = installtest::writeFile (outside.getChildFile ("art.png"));
    installtest::writeFile (outside.getChildFile ("data.txt"));

    // Cover art outside the library folders is left alone; the library goes with its row.
    const auto lib = installtest::writeFile (f.libraryFolder.getChildFile ("Lib/Pad.zkpreset")).getParentDirectory();
    // Belongs to a second library and is used further down as the cover art of a third.
    const auto otherLibrariesFile = installtest::writeFile (f.libraryFolder.getChildFile ("Other/Samples/a.wav"));
    // Lies in the program's temporary folder, where a cover image may be deleted together with its
    // library.
    const auto thumbnail = installtest::writeFile (getTempFolder().getChildFile ("Images/lib2.png"));
    // The cover art is the fifth argument; here it names a file the library has no right to.
    int id = f.db->addOrUpdateSampleLibraryRecord ("Lib", juce::URL (lib), "", {}, juce::URL (preciousArt), {});
    EXPECT_TRUE (installer.deleteSampleLibrary (lib, f.db->getSampleLibrary (id)));
    EXPECT_FALSE (lib.exists());
    EXPECT_TRUE (preciousArt.existsAsFile());
    EXPECT_EQ (-1, f.db->getSampleLibraryByFileUrl (juce::URL (lib)).sampleLibraryId);

    const auto lib2 = installtest::writeFile (f.libraryFolder.getChildFile ("Lib2/Pad.zkpreset")).getParentDirectory();
    id = f.db->addOrUpdateSampleLibraryRecord ("Lib2", juce::URL (lib2), "", {}, juce::URL (thumbnail), {});
    // With an empty folder argument the place of the library is taken from its row.
    EXPECT_TRUE (installer.deleteSampleLibrary ({}, f.db->getSampleLibrary (id)));
    EXPECT_FALSE (thumbnail.exists());

    // Cover art that names another library's file is not the deleted library's to take along.
    const auto lib3 = installtest::writeFile (f.libraryFolder.getChildFile ("Lib3/Pad.zkpreset")).getParentDirectory();
    id = f.db->addOrUpdateSampleLibraryRecord ("Lib3", juce::URL (lib3), "", {}, juce::URL (otherLibrariesFile), {});
    EXPECT_TRUE (installer.deleteSampleLibrary ({}, f.db->getSampleLibrary (id)));
    EXPECT_TRUE (otherLibrariesFile.existsAsFile());

    // A row that points outside, or the library folder itself, is refused and kept.
    id = f.db->addOrUpdateSampleLibraryRecord ("Out", juce::URL (outside), "", {}, {}, {});
    EXPECT_FALSE (installer.deleteSampleLibrary ({}, f.db->getSampleLibrary (id)));
    EXPECT_TRUE (outside.getChildFile ("data.txt").existsAsFile());
    // The row stays, so the refused library does not vanish from the list while its files are
    // still there.
    EXPECT_EQ (id, f.db->getSampleLibrary (id).sampleLibraryId);
    // Inside has to mean strictly inside: if the library folder counted as lying in itself, this
    // one call would delete every library.
    EXPECT_FALSE (installer.deleteSampleLibrary (f.libraryFolder, ZKDatabaseSampleLibrary()));
    EXPECT_TRUE (f.libraryFolder.isDirectory());

    // A library that is a link into another place is removed as a link only.
    // (Where the system makes no link, Wine or Windows without the right to make links, this is not tried.)
    const auto linked = f.libraryFolder.getChildFile ("Linked.zkbundle");
    const bool madeLink = outside.createSymbolicLink (linked, true);
   #if ! JUCE_WINDOWS
    ASSERT_TRUE (madeLink);
   #endif
    if (madeLink)
    {
        id = f.db->addOrUpdateSampleLibraryRecord ("Linked", juce::URL (linked), "", {}, {}, {});
        EXPECT_TRUE (installer.deleteSampleLibrary ({}, f.db->getSampleLibrary (id)));
        // The target still exists, as the next line checks, so a false here means that the link
        // itself has gone.
        EXPECT_FALSE (linked.exists());
        EXPECT_TRUE (outside.getChildFile ("data.txt").existsAsFile());
    }

    // A folder inside the library folder whose path climbs out through "..".
    EXPECT_FALSE (ZKFolderSafety::isStrictlyInside (f.libraryFolder.getChildFile ("x/../../precious"), f.libraryFolder));
}

TEST (InstallLibrary, ProductLibrariesAreDeletedTogetherAndRecognisedWhenLoaded)
{
    Fixture f;
    Opened opened;
    auto installer = makeInstaller (f, opened);
    // This one stays a file, since the check for a loaded library is given a preset; the other is
    // the library's folder.
    const auto a = installtest::writeFile (f.libraryFolder.getChildFile ("A/Pad.zkpreset"));
    const auto b = installtest::writeFile (f.libraryFolder.getChildFile ("B/Pad.zkpreset")).getParentDirectory();
    // Library rows hold the product id as text, whereas the product's own row has it as a number.
    f.db->addOrUpdateSampleLibraryRecord ("A", juce::URL (a.getParentDirectory()), "5", {}, {}, {});
    f.db->addOrUpdateSampleLibraryRecord ("B", juce::URL (b), "5", {}, {}, {});
    f.db->addOrUpdateProduct (5, "Prod", {}, {}, {}, "", "", 1.0f, "", 1, 0, {}, false);

    // The preset lies in library A, which is enough without a library URL.
    EXPECT_TRUE (installer.isProductLibraryLoaded ("5", juce::URL (a), {}));
    // The preset is elsewhere, but the library URL names library B and decides the matter.
    EXPECT_TRUE (installer.isProductLibraryLoaded ("5", juce::URL ("file:///elsewhere.zkpreset"), juce::URL (b)));
    // With no preset loaded the answer is no, even though the library URL would match.
    EXPECT_FALSE (installer.isProductLibraryLoaded ("5", {}, juce::URL (b)));
    EXPECT_FALSE (installer.isProductLibraryLoaded ("6", juce::URL (a), {}));

    EXPECT_TRUE (installer.deleteProductSampleLibraries ("5"));
    EXPECT_FALSE (a.exists());
    EXPECT_FALSE (b.exists());
    EXPECT_TRUE (f.db->getSampleLibrariesForProduct ("5").isEmpty());
    // The product row goes once its last library has been deleted.
    EXPECT_EQ (-1, f.db->getProduct (5).productId);

    // One library that cannot be deleted (it lies outside the library folders): the others go, the
    // failure is reported, and the refused row and the product row stay.
    const auto c = installtest::writeFile (f.libraryFolder.getChildFile ("C/Pad.zkpreset")).getParentDirectory();
    const auto outside = installtest::writeFile (f.folder.getChildFile ("Elsewhere/Pad.zkpreset")).getParentDirectory();
    f.db->addOrUpdateSampleLibraryRecord ("C", juce::URL (c), "7", {}, {}, {});
    f.db->addOrUpdateSampleLibraryRecord ("Out", juce::URL (outside), "7", {}, {}, {});
    f.db->addOrUpdateProduct (7, "Prod7", {}, {}, {}, "", "", 1.0f, "", 1, 0, {}, false);

    // False although library C was deleted: the result tells whether all of them went, and one
    // refusal does not stop the others.
    EXPECT_FALSE (installer.deleteProductSampleLibraries ("7"));
    EXPECT_FALSE (c.exists());
    EXPECT_TRUE (outside.isDirectory());
    const auto left = f.db->getSampleLibrariesForProduct ("7");
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ (left.size(), 1);
    EXPECT_EQ (left[0].name, "Out");
    EXPECT_EQ (7, f.db->getProduct (7).productId);
}

TEST (InstallLibrary, InstallRelocateRemoveRoundTrip)
{
    Fixture f;
    Opened opened;
    auto installer = makeInstaller (f, opened);
    const auto source = installtest::writeFile (f.folder.getChildFile ("Downloads/Choir.zkbundle/Aah.zkpreset")).getParentDirectory();

    const auto result = installer.installLibraryFolder (juce::URL (source), juce::URL (source), true, false, 3);
    ASSERT_TRUE (result.success);
    // The id lets the test follow this one row through the move, where its URL changes.
    const int id = f.db->addOrUpdateSampleLibrary (result.canonicalUrl.getLocalFile(), "Choir", "", {}, ZKDatabase::InfoFile::write);
    ASSERT_GE (id, 1);
    // A sibling folder whose name only begins with the same characters is not part of the move.
    const auto sibling = f.folder.getChildFile ("Sample Libraries2/Other.zkbundle");
    // Comparing bare path beginnings would take this folder along and turn it into "Moved
    // Libraries2/Other.zkbundle", which does not exist.
    sibling.createDirectory();
    const int siblingId = f.db->addOrUpdateSampleLibrary (sibling, "Other", "", {}, ZKDatabase::InfoFile::write);

    // The user moves the whole sample-library folder.
    const auto moved = f.folder.getChildFile ("Moved Libraries");
    // The folder is moved on disk first; relocateSampleLibraries then brings the rows into line
    // with where the files are.
    ASSERT_TRUE (f.libraryFolder.moveFileTo (moved));
    EXPECT_TRUE (f.db->relocateSampleLibraries (f.libraryFolder, moved));
    const auto row = f.db->getSampleLibrary (id);
    EXPECT_EQ (moved.getChildFile ("Choir.zkbundle"), row.fileUrl.getLocalFile());
    EXPECT_TRUE (row.fileUrl.getLocalFile().getChildFile ("Aah.zkpreset").existsAsFile());
    EXPECT_EQ (sibling, f.db->getSampleLibrary (siblingId).fileUrl.getLocalFile());

    // Given the new place, since the rows point there now. The sibling lies outside it and keeps
    // its row.
    EXPECT_TRUE (f.db->removeSampleLibrariesInFolder (moved));
    // The row was copied before the removal, so its URL can still be used to look for it.
    EXPECT_EQ (-1, f.db->getSampleLibraryByFileUrl (row.fileUrl).sampleLibraryId);
    EXPECT_EQ (siblingId, f.db->getSampleLibrary (siblingId).sampleLibraryId);
}
