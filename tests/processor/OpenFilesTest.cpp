#include "ProcessorTestSupport.h"

#include "foundation/Folders.h"
#include "InstallTestSupport.h"
#include "support/SmallFileSystem.h"

#include <gtest/gtest.h>

using namespace proctest;

namespace
{
struct OpenFixture : public ::testing::Test
{
    FakeOwner owner;
    juce::File work = zktest::makeTempFolder ("open");

    juce::File makePresetWithSample (const juce::File& folder, const juce::String& name)
    {
        writeTone (folder.getChildFile ("a.wav"), 440.0, 0.2, 0.5f);
        return writePreset (folder.getChildFile (name), presetXml ({ "a.wav" }));
    }

    void openAndWait (const juce::File& f)
    {
        owner.fileManager.openFile (juce::URL (f), false, false, ZKFileManager::originUser);
        waitForLoad (owner.fileManager);
    }
};
} // namespace

TEST_F (OpenFixture, PresetOpensWithItsSamplesWhateverTheCaseOfItsExtension)
{
    for (auto name : { "First.v2.zkpreset", "LOUD.ZKPRESET" })
    {
        const auto preset = makePresetWithSample (work.getChildFile (name).withFileExtension ({}), name);
        const auto result = owner.fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser);
        ASSERT_TRUE (waitForLoad (owner.fileManager));

        EXPECT_TRUE (result.success) << name;
        EXPECT_EQ (owner.fileManager.loadingStatus.state.load(), ZKFileManager::LoadingStatus::complete);
        EXPECT_EQ (owner.instrument.groups.size(), 1);
        EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (preset));
        EXPECT_EQ (owner.fileManager.displayName.toString(), juce::String (name).upToFirstOccurrenceOf (".", false, false));
        const auto lines = owner.fileManager.loadingStatus.getStatusLines();
        ASSERT_EQ (lines.size(), 1);
        EXPECT_TRUE (lines[0].text.endsWith (": OK"));
        EXPECT_TRUE (owner.fileManager.loadingStatus.presetReady.getValue());
    }
}

TEST_F (OpenFixture, FilesThatCannotBeOpenedLeaveTheCurrentInstrument)
{
    openAndWait (makePresetWithSample (work.getChildFile ("good"), "Good.zkpreset"));
    ASSERT_EQ (owner.instrument.groups.size(), 1);

    struct Case
    {
        juce::String name, content, statusLine;
    };
    const Case cases[] = {
        { "notes.txt", "hello", {} },                                               // unknown type
        { "Missing.zkpreset", {}, "Unable to open the Corvalinthrop preset file: " }, // not on disk
        { "Empty.zkpreset", " ", "Unable to parse XML from Corvalinthrop preset file: " },
        { "Broken.zkpreset", "<Corvalinthrop><groups>", "Unable to parse XML from Corvalinthrop preset file: " },
        { "Other.zkpreset", "<Other/>", "Unable to parse XML from Corvalinthrop preset file: " },
    };

    for (const auto& c : cases)
    {
        const auto f = work.getChildFile (c.name);
        if (c.content.isNotEmpty())
            f.replaceWithText (c.content);

        int failures = 0;
        struct Counter : ZKFileManager::Listener
        {
            int& n;
            explicit Counter (int& count) : n (count) {}
            void presetLoadFailed() override { ++n; }
        } counter (failures);
        owner.fileManager.addListener (&counter);

        const auto result = owner.fileManager.openFile (juce::URL (f), false, false, ZKFileManager::originUser);
        owner.fileManager.removeListener (&counter);

        EXPECT_FALSE (result.success) << c.name;
        EXPECT_EQ (owner.instrument.groups.size(), 1) << c.name;
        EXPECT_TRUE (owner.presetXmlText().contains ("a.wav")) << c.name;
        EXPECT_FALSE (owner.fileManager.loadingStatus.loadingInProgress.load()) << c.name;

        if (c.statusLine.isEmpty())
        {
            EXPECT_TRUE (logText().contains ("Unable to determine file type for file: notes.txt"));
            continue;
        }

        EXPECT_EQ (failures, 1) << c.name;
        EXPECT_EQ (owner.fileManager.loadingStatus.state.load(), ZKFileManager::LoadingStatus::openFailed) << c.name;
        const auto lines = owner.fileManager.loadingStatus.getStatusLines();
        ASSERT_FALSE (lines.isEmpty()) << c.name;
        EXPECT_TRUE (lines.getLast().text.startsWith (c.statusLine)) << c.name;
        EXPECT_TRUE (lines.getLast().isError);
    }
}

TEST_F (OpenFixture, BundlesOpenTheirOnlyPresetAndReportEmptyOrAmbiguousOnes)
{
    const auto one = work.getChildFile ("One.zkbundle");
    makePresetWithSample (one, "Inside.zkpreset");
    openAndWait (one);
    EXPECT_EQ (owner.instrument.groups.size(), 1);
    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (one.getChildFile ("Inside.zkpreset")));
    EXPECT_EQ (owner.fileManager.canonicalPresetUrl, juce::URL (one));

    // Empty: logged, not opened, the instrument stays.
    const auto empty = work.getChildFile ("Empty.zkbundle");
    empty.createDirectory();
    auto result = owner.fileManager.openFile (juce::URL (empty), false, false, ZKFileManager::originUser);
    EXPECT_FALSE (result.success);
    EXPECT_TRUE (logText().contains ("The library " + juce::URL (empty).toString (false) + " was found to be empty!"));
    EXPECT_EQ (owner.instrument.groups.size(), 1);

    // Two presets: the chooser through the editor; without one nothing opens, yet the road reports success.
    const auto two = work.getChildFile ("Two.zkbundle");
    makePresetWithSample (two, "A.zkpreset");
    makePresetWithSample (two, "B.zkpreset");
    result = owner.fileManager.openFile (juce::URL (two), false, false, ZKFileManager::originUser);
    EXPECT_TRUE (result.success);
    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (one.getChildFile ("Inside.zkpreset")));

    FakeEditor editor;
    owner.editor = &editor;
    result = owner.fileManager.openFile (juce::URL (two), false, false, ZKFileManager::originUser);
    EXPECT_TRUE (result.success);
    ASSERT_EQ (editor.choosers.size(), 1);
    EXPECT_EQ (editor.choosers[0], 2);
    owner.editor = nullptr;
}

TEST_F (OpenFixture, ArchivesOpenFromAUniqueTemporaryFolder)
{
    const auto sample = writeTone (work.getChildFile ("src/a.wav"), 440.0, 0.2, 0.5f);
    const auto zip = makeZip (work.getChildFile ("Lib.ZIP"), [&]
    {
        juce::StringPairArray e;
        e.set ("Lib/Only.zkpreset", presetXml ({ "a.wav" }));
        e.set ("Lib/a.wav", sample.getFullPathName());
        e.set ("__MACOSX/Lib/._Only.zkpreset", "resource fork");
        e.set ("Lib/.DS_Store", "finder");
        return e;
    }());

    const auto result = owner.fileManager.openFile (juce::URL (zip), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    EXPECT_TRUE (result.success);
    EXPECT_TRUE (result.openedFromTemporaryCopy);
    EXPECT_EQ (owner.instrument.groups.size(), 1);

    const auto opened = owner.fileManager.getCurrentPresetUrl().getLocalFile();
    EXPECT_TRUE (opened.isAChildOf (getTempFolder()));
    EXPECT_EQ (opened.getFileName(), "Only.zkpreset");
    EXPECT_EQ (owner.fileManager.loadingStatus.getStatusLines().size(), 1);
}

TEST_F (OpenFixture, ArchivesWithEntriesOutsideTheirFolderAreRefused)
{
    openAndWait (makePresetWithSample (work.getChildFile ("playing"), "Playing.zkpreset"));

    for (auto bad : { "../escaped.zkpreset", "/tmp/absolute.zkpreset", "Lib/../../escaped.zkpreset", "C:/drive.zkpreset" })
    {
        const auto zip = makeZip (work.getChildFile ("Bad.zklibrary"), [&]
        {
            juce::StringPairArray e;
            e.set ("Lib/Only.zkpreset", presetXml ({}));
            e.set (bad, "<Corvalinthrop/>");
            return e;
        }());

        const auto refusal = juce::URL (zip).toString (false) + ": The archive was refused";
        const auto refusals = [&refusal]
        {
            int n = 0;
            for (const auto& line : juce::StringArray::fromLines (logText()))
                n += line.contains (refusal) ? 1 : 0;
            return n;
        };
        const int refusedBefore = refusals();

        owner.fileManager.openFile (juce::URL (zip), false, false, ZKFileManager::originUser);
        // Unpacked on its own thread: the refusal comes once the archive has been read.
        ASSERT_TRUE (waitForLoad (owner.fileManager)) << bad;
        EXPECT_EQ (refusals(), refusedBefore + 1) << bad;
        EXPECT_FALSE (getTempFolder().getChildFile ("escaped.zkpreset").exists());
        EXPECT_FALSE (getTempFolder().getParentDirectory().getChildFile ("escaped.zkpreset").exists());
        EXPECT_FALSE (juce::File ("/tmp/absolute.zkpreset").exists());
        EXPECT_EQ (owner.instrument.groups.size(), 1);
        EXPECT_EQ (owner.fileManager.getCurrentPresetUrl().getFileName(), "Playing.zkpreset");
    }
}

namespace
{
// A library archive whose first entry is a sample of `bytes` zero bytes (deflated to a small
// archive) and whose second is a preset.
juce::File makeLargeArchive (const juce::File& zip, size_t bytes)
{
    juce::ZipFile::Builder builder;
    const auto now = juce::Time::getCurrentTime();
    builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (bytes, true), true), 9, "Big/big.wav", now);
    const auto preset = presetXml ({});
    builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (preset.toRawUTF8(), preset.getNumBytesAsUTF8()), true),
                      9, "Big/Only.zkpreset", now);
    zip.getParentDirectory().createDirectory();
    zip.deleteFile();
    juce::FileOutputStream out (zip);
    builder.writeToStream (out, nullptr);
    return zip;
}

// Holds an archive's unpacking before its holdAt-th piece (an entry or 64 KiB) until it is released
// or cancelled; `reached` says it got there.
struct UnpackingHold
{
    explicit UnpackingHold (ZKFileManager& files)
    {
        files.duringArchiveUnpacking = [this] (const std::atomic<bool>& cancelled)
        {
            if (++pieces != holdAt)
                return;
            reached.signal();
            while (! released.load() && ! cancelled.load())
                juce::Thread::sleep (1);
        };
    }

    static constexpr int holdAt = 12; // the big entry begun, ten pieces of it written
    std::atomic<int> pieces { 0 };
    std::atomic<bool> released { false };
    juce::WaitableEvent reached;
};

// Everything in the program's temporary folder (lease files too), and the bytes of the big entry
// unpacked there.
juce::StringArray tempEntries()
{
    return installtest::everythingIn (getTempFolder());
}

juce::int64 unpackedBigBytes()
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (getTempFolder(), true, "big.wav", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}

constexpr size_t bigBytes = 16 << 20;
} // namespace

// An archive is unpacked on a thread of its own: while it is held half done the interface answers
// and the current instrument plays on; let go, the library opens as any archive does.
TEST_F (OpenFixture, TheInterfaceAnswersWhileAnArchiveUnpacks)
{
    openAndWait (makePresetWithSample (work.getChildFile ("playing"), "Playing.zkpreset"));
    const auto zip = makeLargeArchive (work.getChildFile ("Big.zklibrary"), bigBytes);
    UnpackingHold hold (owner.fileManager);

    const auto result = owner.fileManager.openFile (juce::URL (zip), false, false, ZKFileManager::originUser);
    EXPECT_TRUE (result.success);
    EXPECT_TRUE (result.pending);
    ASSERT_TRUE (hold.reached.wait (60000));

    bool answered = false;
    juce::MessageManager::callAsync ([&answered] { answered = true; });
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&answered] { return answered; }, 20000));
    EXPECT_TRUE (owner.fileManager.isOpeningArchive());
    EXPECT_GT (unpackedBigBytes(), 0);
    EXPECT_LT (unpackedBigBytes(), (juce::int64) bigBytes);
    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl().getFileName(), "Playing.zkpreset");
    EXPECT_EQ (owner.instrument.groups.size(), 1);

    hold.released = true;
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    const auto opened = owner.fileManager.getCurrentPresetUrl().getLocalFile();
    EXPECT_EQ (opened.getFileName(), "Only.zkpreset");
    EXPECT_TRUE (opened.isAChildOf (getTempFolder()));
    EXPECT_EQ (opened.getSiblingFile ("big.wav").getSize(), (juce::int64) bigBytes);
    EXPECT_EQ (owner.fileManager.canonicalPresetUrl, juce::URL (zip));
}

// Opening another file, or the file manager's end (the program quitting), while an archive unpacks
// stops the unpacking: the bytes it wrote and its temporary folders are removed, and it opens nothing.
TEST_F (OpenFixture, AnUnpackingStoppedByAnotherFileOrTheEndLeavesNothingBehind)
{
    const auto zip = makeLargeArchive (work.getChildFile ("Big.zklibrary"), bigBytes);
    const auto other = makePresetWithSample (work.getChildFile ("other"), "Other.zkpreset");

    for (const bool quitting : { false, true })
    {
        SCOPED_TRACE (quitting ? "quitting" : "another file");
        auto second = std::make_unique<FakeOwner>();
        auto& files = second->fileManager;
        const auto before = tempEntries();
        UnpackingHold hold (files);

        files.openFile (juce::URL (zip), false, false, ZKFileManager::originUser);
        ASSERT_TRUE (hold.reached.wait (60000));
        EXPECT_GT (unpackedBigBytes(), 0);
        EXPECT_NE (tempEntries(), before);

        if (quitting)
        {
            second.reset();
            EXPECT_TRUE (logText().contains ("The archive " + juce::URL (zip).toString (false)
                                             + " was not opened: the program is closing."));
        }
        else
        {
            files.openFile (juce::URL (other), false, false, ZKFileManager::originUser);
            EXPECT_FALSE (files.isOpeningArchive());
            ASSERT_TRUE (waitForLoad (files));
            EXPECT_TRUE (zktest::runMessageLoopUntil ([&before] { return tempEntries() == before; }, 20000));
            EXPECT_EQ (files.getCurrentPresetUrl(), juce::URL (other));
            EXPECT_TRUE (logText().contains ("The archive " + juce::URL (zip).toString (false)
                                             + " was not opened: another file is being opened."));
        }

        EXPECT_EQ (tempEntries(), before);
        EXPECT_EQ (unpackedBigBytes(), 0);
    }
}

TEST_F (OpenFixture, TheInstallQuestionIsAskedOnlyThroughAnEditor)
{
    const auto zip = makeZip (work.getChildFile ("Ask.zip"), [&]
    {
        juce::StringPairArray e;
        e.set ("Ask/Only.zkpreset", presetXml ({}));
        return e;
    }());

    // No editor: nothing is asked and nothing opened, and the road reports success.
    auto result = owner.fileManager.openURL (juce::URL (zip), true, false, ZKFileManager::originUser);
    EXPECT_TRUE (result.success);
    EXPECT_TRUE (result.url.isEmpty());
    EXPECT_TRUE (owner.fileManager.getCurrentPresetUrl().isEmpty());

    FakeEditor editor;
    owner.editor = &editor;
    result = owner.fileManager.openURL (juce::URL (zip), true, false, ZKFileManager::originUser);
    EXPECT_TRUE (result.success);
    ASSERT_EQ (editor.questions.size(), 1);
    EXPECT_EQ (editor.questions[0], "Would you like to install this preset\ninto your instrument library?");
    EXPECT_TRUE (owner.fileManager.getCurrentPresetUrl().isEmpty());

    editor.answer (false);
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl().getFileName(), "Only.zkpreset");

    // A preset file never asks.
    const auto preset = writePreset (work.getChildFile ("Plain.zkpreset"), presetXml ({}));
    owner.fileManager.openURL (juce::URL (preset), true, false, ZKFileManager::originUser);
    EXPECT_EQ (editor.questions.size(), 1);
    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (preset));
    owner.editor = nullptr;
}

// "Yes" to the install question where the library folder cannot be written: the user is told, and
// nothing is installed or recorded there; an archive plays from its temporary copy meanwhile.
TEST_F (OpenFixture, AnInstallThatCannotBeWrittenSaysSo)
{
    zktest::SmallFileSystem disk (1 << 20);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;
    const auto libraries = disk.folder.getChildFile ("Sample Libraries");
    ASSERT_TRUE (libraries.createDirectory());
    owner.fileManager.setSampleLibraryDirectory (libraries.getFullPathName(), {});
    ASSERT_TRUE (disk.makeReadOnly());

    const auto bundle = makePresetWithSample (work.getChildFile ("Keys.zkbundle"), "Grand.zkpreset").getParentDirectory();
    juce::StringPairArray entries;
    entries.set ("Pads/Only.zkpreset", presetXml ({}));
    const auto zip = makeZip (work.getChildFile ("Pads.zklibrary"), entries);

    FakeEditor editor;
    owner.editor = &editor;
    for (const auto& file : { bundle, zip })
    {
        SCOPED_TRACE (file.getFileName());
        owner.fileManager.openURL (juce::URL (file), true, false, ZKFileManager::originUser);
        ASSERT_TRUE (editor.answer != nullptr);
        std::exchange (editor.answer, nullptr) (true);
    }
    ASSERT_TRUE (waitForLoad (owner.fileManager));

    EXPECT_EQ (juce::StringArray ({ "The library could not be installed:\nRead-only file system.",
                                    "The library could not be installed:\nRead-only file system.\n"
                                    "It was opened from a temporary copy instead." }),
               editor.messages);
    EXPECT_TRUE (logText().contains ("The library was not installed: nothing can be written in " + libraries.getFullPathName()
                                     + ": Read-only file system"));
    EXPECT_EQ (juce::String ("Only.zkpreset"), owner.fileManager.getCurrentPresetUrl().getFileName());
    EXPECT_TRUE (owner.fileManager.getCurrentPresetUrl().getLocalFile().isAChildOf (getTempFolder()));
    for (const auto& row : owner.database.getAllSampleLibraries())
        EXPECT_FALSE (row.fileUrl.getLocalFile().isAChildOf (libraries)) << row.fileUrl.toString (false);
    owner.editor = nullptr;
}

TEST (OpenFiles, ExtensionsAreTakenFromTheLastDotUpToTheNextSlash)
{
    const juce::File base ("/music");
    EXPECT_EQ (ZKFileManager::getExtension (juce::URL (base.getChildFile ("a.b/Lib.zkbundle/"))), ".zkbundle");
    EXPECT_EQ (ZKFileManager::getExtension (juce::URL (base.getChildFile ("My%20Lib.ZIP"))), ".ZIP");
    EXPECT_EQ (ZKFileManager::getExtension (juce::URL (base.getChildFile ("a.b/noext"))), "");
}

TEST_F (OpenFixture, SfzInstrumentsAreImportedAndLoaded)
{
    const auto folder = work.getChildFile ("sfz");
    writeTone (folder.getChildFile ("Samples/a.wav"), 440.0, 0.2, 0.5f);
    const auto sfz = folder.getChildFile ("Strings.Legato.SFZ");
    sfz.replaceWithText ("<group> lovel=1 hivel=127\n<region> sample=Samples/a.wav pitch_keycenter=69\n");

    const auto result = owner.fileManager.openFile (juce::URL (sfz), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (waitForLoad (owner.fileManager));

    EXPECT_TRUE (result.success);
    EXPECT_TRUE (owner.fileManager.isSFZImport);
    EXPECT_EQ (owner.fileManager.displayName.toString(), "Strings");
    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (sfz));
    EXPECT_EQ (owner.instrument.sounds.size(), 1);
    EXPECT_EQ (owner.fileManager.loadingStatus.loadedSamples, 1);
}
