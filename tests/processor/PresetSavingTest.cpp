// Saving a preset file: a save that fails (a full disk at any byte, a folder that is gone) leaves the
// preset on disk byte for byte, reports why, logs it, and leaves the current preset's name, folder and
// address as they were; a save while a preset is still on its way in writes nothing.
#include "ProcessorTestSupport.h"

#include "foundation/ZKSafeFileWriter.h"
#include "support/FileTestSupport.h"
#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

using namespace proctest;
using ZKSafeFileWriter::Testing::Fault;
using ZKSafeFileWriter::Testing::ScopedFault;

namespace
{
// A preset of about 9.7 KB as saved, and a different one of the same kind to save over it.
juce::String presetOfZones (int zones, int rootNote)
{
    juce::StringArray paths;
    for (int i = 0; i < zones; ++i)
        paths.add ("samples/zone" + juce::String (i) + ".wav");
    return presetXml (paths).replace ("rootNote=\"60\"", "rootNote=\"" + juce::String (rootNote) + "\"");
}

struct Current
{
    juce::URL url, canonical;
    juce::String name;
    juce::File folder;

    static Current of (ZKFileManager& files)
    {
        return { files.getCurrentPresetUrl(), files.canonicalPresetUrl, files.displayName.toString(), files.getPresetFolder() };
    }

    bool operator== (const Current& o) const
    {
        return url == o.url && canonical == o.canonical && name == o.name && folder == o.folder;
    }
};
} // namespace

TEST (PresetSaving, AFailedSaveLeavesThePresetOnDiskAndTheCurrentPresetAsTheyWere)
{
    const auto folder = zktest::makeTempFolder ("failed-save");
    const auto opened = writePreset (folder.getChildFile ("Keys.zkpreset"), presetXml ({}));
    FakeOwner owner;
    owner.fileManager.openFile (juce::URL (opened), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (waitForLoad (owner.fileManager));
    owner.tree = juce::ValueTree::fromXml (presetOfZones (120, 61));
    const auto before = Current::of (owner.fileManager);

    // The preset saved over itself and saved as another, existing preset ("Save As").
    const auto other = folder.getChildFile ("Other.zkpreset");
    other.replaceWithText (presetOfZones (120, 60));
    const auto size = (juce::int64) owner.tree.createXml()->toString().getNumBytesAsUTF8();
    ASSERT_GT (size, 9000);

    const struct
    {
        const char* name;
        Fault::Step step;
        juce::int64 bytesBeforeFailure;
    } faults[] = {
        { "a full disk at once", Fault::Step::write, 0 },
        { "4 KiB free", Fault::Step::write, 4096 },
        { "8 KiB free", Fault::Step::write, 8192 },
        { "the last chunk short", Fault::Step::write, size - 712 },
        { "the flush failing", Fault::Step::sync, 0 },
        { "the close failing", Fault::Step::close, 0 },
    };

    for (const auto& target : { opened, other })
        for (const auto& f : faults)
        {
            SCOPED_TRACE (target.getFileName() + ", " + f.name);
            const auto old = zktest::bytesOf (target);
            Fault fault;
            fault.step = f.step;
            fault.bytesBeforeFailure = f.bytesBeforeFailure;
            const ScopedFault scoped (fault);

            const auto result = owner.fileManager.savePresetToFile (target);
            EXPECT_FALSE (result.ok);
            EXPECT_EQ (result.error, "No space left on device");
            EXPECT_EQ (zktest::bytesOf (target), old);
            EXPECT_TRUE (Current::of (owner.fileManager) == before);
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"),
                       folder.getNumberOfChildFiles (juce::File::findFiles, "*"));
        }

    EXPECT_TRUE (logText().contains ("Unable to save the preset to " + other.getFullPathName() + ": No space left on device."));

    // "Save As" into a folder that is gone names nothing that does not exist.
    const auto gone = folder.getChildFile ("gone/New.zkpreset");
    EXPECT_FALSE (owner.fileManager.saveStateTreeToFile (gone).ok);
    EXPECT_TRUE (Current::of (owner.fileManager) == before);

    // A save that lands names the preset after its file.
    ASSERT_TRUE (owner.fileManager.savePresetToFile (other));
    EXPECT_EQ (owner.fileManager.getCurrentPresetUrl(), juce::URL (other));
    EXPECT_EQ (owner.fileManager.displayName.toString(), "Other");
    EXPECT_TRUE (juce::parseXML (other)->isEquivalentTo (owner.tree.createXml().get(), false));
}

TEST (PresetSaving, OnAFullFileSystemThePresetStaysWhole)
{
    zktest::SmallFileSystem disk (64 * 1024);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;

    FakeOwner owner;
    owner.tree = juce::ValueTree::fromXml (presetOfZones (120, 61));
    const auto preset = disk.folder.getChildFile ("Keys.zkpreset");

    for (const juce::int64 free : { 4096, 8192 })
    {
        SCOPED_TRACE (free);
        disk.folder.getChildFile ("filler").deleteFile();
        ASSERT_TRUE (preset.replaceWithText (presetOfZones (120, 60)));
        const auto old = zktest::bytesOf (preset);
        ASSERT_TRUE (disk.leaveFree (free));

        const auto result = owner.fileManager.savePresetToFile (preset);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, "No space left on device");
        EXPECT_EQ (zktest::bytesOf (preset), old);
        ASSERT_NE (juce::parseXML (preset), nullptr);
    }
}

TEST (PresetSaving, ASaveWhileAPresetIsOnItsWayInWritesNothing)
{
    const auto folder = zktest::makeTempFolder ("save-during-load");
    writeTone (folder.getChildFile ("t.wav"), 440.0, 0.05, 0.5f, false);
    juce::StringArray paths;
    while ((int) presetXml (paths).getNumBytesAsUTF8() < ZKFileManager::largePresetCharacters)
        for (int i = 0; i < 500; ++i)
            paths.add ("t.wav");
    const auto large = writePreset (folder.getChildFile ("large.zkpreset"), presetXml (paths));

    auto processor = zktest::makeOfflineProcessor();
    auto& files = processor->fileManager;
    const auto target = folder.getChildFile ("Saved.zkpreset");

    // Once while the file is read on the worker, once between the unloading and the building.
    struct Saver : public ZKFileManager::Listener
    {
        void sampleLibraryLoadingBegins (const juce::String&) override
        {
            juce::MessageManager::callAsync ([this] { duringUnload = files->savePresetToFile (*target); });
        }
        ZKFileManager* files = nullptr;
        const juce::File* target = nullptr;
        ZKWriteResult duringUnload { true, "not reached" };
    } saver;
    saver.files = &files;
    saver.target = &target;
    files.addListener (&saver);

    ASSERT_TRUE (files.openURL (juce::URL (large), false, false, ZKFileManager::originUser).pending);
    const auto whileRead = files.savePresetToFile (target);
    EXPECT_FALSE (whileRead.ok);
    EXPECT_EQ (whileRead.error, "a preset is still being opened");

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return processor->instrument.sounds.size() == paths.size(); }, 60000));
    files.removeListener (&saver);
    EXPECT_FALSE (saver.duringUnload.ok);
    EXPECT_EQ (saver.duringUnload.error, "a preset is still being opened");
    EXPECT_FALSE (target.exists());

    // Built, it saves whole, zones and all.
    ASSERT_TRUE (files.savePresetToFile (target));
    const auto saved = juce::parseXML (target);
    ASSERT_NE (saved, nullptr);
    int zones = 0;
    for (auto* groups : saved->getChildWithTagNameIterator ("groups"))
        for (auto* group : groups->getChildWithTagNameIterator ("group"))
            for (auto* sample : group->getChildWithTagNameIterator ("sample"))
                zones += sample != nullptr ? 1 : 0;
    EXPECT_EQ (zones, paths.size());
}

// "Save..." into another folder: the saved preset names its samples from where it lies, opens there
// with every sample found and plays; a second save from the moved preset into a third folder too.
TEST (PresetSaving, APresetSavedIntoAnotherFolderPlaysThere)
{
    const auto work = zktest::makeTempFolder ("save-elsewhere");
    writeTone (work.getChildFile ("Keys/samples/tone.wav"), 440.0, 0.5, 0.5f);
    const auto opened = writePreset (work.getChildFile ("Keys/Keys.zkpreset"), presetXml ({ "samples/tone.wav" }));

    auto processor = zktest::makeOfflineProcessor();
    processor->fileManager.openFile (juce::URL (opened), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (waitForLoad (processor->fileManager));

    const struct
    {
        const char* file;
        const char* samplePath;
    } saves[] = {
        { "Elsewhere/Moved.zkpreset", "../Keys/samples/tone.wav" },
        { "Elsewhere/Deeper/Again.zkpreset", "../../Keys/samples/tone.wav" },
        { "Keys/Back.zkpreset", "samples/tone.wav" },
    };
    for (const auto& save : saves)
    {
        SCOPED_TRACE (save.file);
        const auto target = work.getChildFile (save.file);
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        ASSERT_TRUE (processor->fileManager.savePresetToFile (target).ok);
        const auto xml = juce::parseXML (target);
        ASSERT_NE (xml, nullptr);
        const auto* sample = xml->getChildByName ("groups")->getChildByName ("group")->getChildByName ("sample");
        EXPECT_EQ (sample->getStringAttribute ("path"), save.samplePath);

        auto reopened = zktest::makeOfflineProcessor();
        reopened->fileManager.openFile (juce::URL (target), false, false, ZKFileManager::originUser);
        ASSERT_TRUE (waitForLoad (reopened->fileManager));
        ASSERT_EQ (reopened->instrument.sounds.size(), 1);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        juce::AudioBuffer<float> block (2, 512);
        float peak = 0.0f;
        for (int b = 0; b < 8; ++b)
        {
            block.clear();
            reopened->processBlock (block, midi);
            midi.clear();
            peak = std::max (peak, block.getMagnitude (0, 0, block.getNumSamples()));
        }
        EXPECT_GT (peak, 0.05f);
    }
}

// On Windows another program can hold a file open so that nothing may replace it: the save over it
// fails, the old file stays byte for byte and the user is told why. The holder is this test program
// run again with a filter that picks the child test below.
namespace
{
constexpr const char* heldVariable = "CORVALINTHROP_TEST_HELD_PRESET";
}

TEST (PresetSaving, ChildHoldsAPresetOpen)
{
    const auto* path = std::getenv (heldVariable);
    if (path == nullptr)
        GTEST_SKIP() << "runs only as a process of PresetSaving.ASaveOverAFileAnotherProgramHoldsOpenFailsAndSaysWhy";
   #if JUCE_WINDOWS
    const juce::File held (path);
    const auto handle = ::CreateFileW (held.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE (held.getSiblingFile ("held").create().wasOk());

    // Held until the other process has tried its save and says so (or gives up long after).
    const auto release = held.getSiblingFile ("release");
    for (int i = 0; i < 12000 && ! release.exists(); ++i)
        ::Sleep (10);
    ::CloseHandle (handle);
    EXPECT_TRUE (release.exists());
   #endif
}

TEST (PresetSaving, ASaveOverAFileAnotherProgramHoldsOpenFailsAndSaysWhy)
{
   #if ! JUCE_WINDOWS
    GTEST_SKIP() << "only Windows lets a program hold a file open so that it cannot be replaced";
   #else
    const auto folder = zktest::makeTempFolder ("held");
    const auto preset = folder.getChildFile ("Keys.zkpreset");
    ASSERT_TRUE (preset.replaceWithText (presetOfZones (3, 60)));
    const auto old = zktest::bytesOf (preset);
    FakeOwner owner;
    owner.tree = juce::ValueTree::fromXml (presetOfZones (3, 61));
    const auto before = Current::of (owner.fileManager);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    zktest::setEnvironmentVariable (heldVariable, preset.getFullPathName());
    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray { self, "--gtest_filter=PresetSaving.ChildHoldsAPresetOpen" }));
    zktest::unsetEnvironmentVariable (heldVariable);

    // Waits for the holder to have the file, not for a time.
    const auto held = folder.getChildFile ("held");
    for (int i = 0; i < 12000 && ! held.exists() && holder.isRunning(); ++i)
        juce::Thread::sleep (10);
    ASSERT_TRUE (held.exists()) << holder.readAllProcessOutput();

    const auto result = owner.fileManager.savePresetToFile (preset);
    ASSERT_TRUE (folder.getChildFile ("release").create().wasOk());
    const auto output = holder.readAllProcessOutput();
    ASSERT_TRUE (holder.waitForProcessToFinish (120000));
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.isNotEmpty());
    EXPECT_EQ (zktest::bytesOf (preset), old);
    EXPECT_TRUE (Current::of (owner.fileManager) == before);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.zktmp"), 0);
    const auto shown = ZKFileManager::describeFailedSave (preset, result);
    EXPECT_EQ (shown, "Unable to save the preset to " + preset.getFullPathName() + ": " + result.error + ".");
    EXPECT_TRUE (logText().contains (shown));
   #endif
}

#if ! JUCE_WINDOWS
// "Save..." into a folder reached through a link: the saved preset names its samples by where both
// really lie, so that it plays opened by its real path and through the link alike, also when the
// link lies deeper than the folder it points at.
TEST (PresetSaving, APresetSavedThroughALinkedFolderPlaysFromItsRealPlaceAndThroughTheLink)
{
    const auto work = zktest::makeTempFolder ("save-linked");
    constexpr int samples = 8;
    juce::StringArray paths;
    for (int i = 0; i < samples; ++i)
    {
        paths.add ("samples/s" + juce::String (i) + ".wav");
        writeTone (work.getChildFile ("Libs/Demo.zkbundle/" + paths[i]), 220.0 * (i + 1), 0.1, 0.5f);
    }
    const auto opened = writePreset (work.getChildFile ("Libs/Demo.zkbundle/Demo.zkpreset"), presetXml (paths));

    const struct
    {
        const char* link;
        const char* real;
    } cases[] = { { "Libs/Link", "Elsewhere/Real" }, { "Libs/A/B/Link", "Elsewhere/Real2" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        const auto real = work.getChildFile (c.real);
        const auto link = work.getChildFile (c.link);
        ASSERT_TRUE (real.createDirectory());
        ASSERT_TRUE (link.getParentDirectory().createDirectory());
        ASSERT_TRUE (real.createSymbolicLink (link, false));

        auto processor = zktest::makeOfflineProcessor();
        processor->fileManager.openFile (juce::URL (opened), false, false, ZKFileManager::originUser);
        ASSERT_TRUE (waitForLoad (processor->fileManager));
        ASSERT_TRUE (processor->fileManager.savePresetToFile (link.getChildFile ("Saved.zkpreset")).ok);

        for (const auto& place : { real, link })
        {
            auto reopened = zktest::makeOfflineProcessor();
            reopened->fileManager.openFile (juce::URL (place.getChildFile ("Saved.zkpreset")), false, false, ZKFileManager::originUser);
            ASSERT_TRUE (waitForLoad (reopened->fileManager));
            int found = 0;
            for (auto* sound : reopened->instrument.sounds)
                found += sound->isFileOpen() ? 1 : 0;
            std::cout << "saved through " << c.link << ", opened " << (place == real ? "by its real path" : "through the link")
                      << ": " << found << " of " << samples << " samples found" << std::endl;
            EXPECT_EQ (found, samples) << real.getChildFile ("Saved.zkpreset").loadFileAsString();
        }
    }
}
#endif
