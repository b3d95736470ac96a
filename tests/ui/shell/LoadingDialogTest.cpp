/*
 * Opens presets and SFZ instruments through the processor's file manager and checks what the
 * loading dialog shows while a load runs, when it ends and when it fails. The samples are still
 * being loaded when openURL returns, so a test first looks at the running state and then runs the
 * message loop until the dialog reports its end. Whether the dialog is on screen is read from the
 * modal manager's entries, while its title and log are read from the dialog itself. A test has to
 * call open() before it uses modal(), because the way to the dialog goes through the editor.
 */
#include "ShellTestSupport.h"

#include "foundation/ZKLogger.h"
#include "support/UnreadableSamples.h"
#include "ui/shell/ZKSampleLoadingModal.h"

#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
class LoadingDialog : public ShellFixture
{
protected:
    // The main view holds the dialog, not the modal manager, so the title and log can still be
    // read after the entry has gone.
    ZKSampleLoadingModal& modal() { return editor->getMainView().getLoadingModal(); }

    // Entries are compared by address: the same dialog entered twice gives 2, and other modals in
    // the manager count for nothing. The tests rely on this to tell one showing from two.
    int entriesOfModal()
    {
        int n = 0;
        auto& m = editor->getModalManager();
        for (int i = 0; i < m.getNumEntries(); ++i)
            n += m.getEntry (i) == &modal() ? 1 : 0;
        return n;
    }

    // The one sample it names is written first, so the load has no error to report and the dialog
    // may close by itself.
    juce::File cleanPreset()
    {
        writeTone (folder.getChildFile ("tone.wav"));
        return writePreset (folder.getChildFile ("Clean.zkpreset"), { "tone.wav" });
    }

    // Names two samples but writes only the first, so missing.wav puts an error into the log.
    juce::File brokenPreset()
    {
        writeTone (folder.getChildFile ("tone.wav"));
        return writePreset (folder.getChildFile ("Broken.zkpreset"), { "tone.wav", "missing.wav" });
    }
};
} // namespace

TEST_F (LoadingDialog, ACleanLoadShowsOneDialogThatClosesItself)
{
    open();

    // With detailed logging on, the one showing of the dialog is logged once.
    auto* logger = ZKLogger::getInstance();
    // The logger is shared by the whole process, so its threshold is kept here and put back once
    // the logged text has been taken.
    const int threshold = logger->getThreshold();
    logger->setThreshold (ZKLogLevel::detail);
    // The log may already hold earlier text. Only what is appended after this length belongs to
    // the load below.
    const int mark = logger->getLogText().length();

    const auto result = processor->fileManager.openURL (juce::URL (cleanPreset()), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (result.success);

    // Announced by the editor, by the refresh of the loaded preset and by the listeners: one entry.
    EXPECT_EQ (entriesOfModal(), 1);
    const auto logged = logger->getLogText().substring (mark);
    logger->setThreshold (threshold);
    const juce::String shown ("sampleLibraryLoadingBegins calls showModal on the ZKSampleLoadingModal");
    EXPECT_NE (logged.indexOf (shown), -1) << logged;
    // The first and last positions are equal only when the line occurs once. The check above is
    // needed as well, since two results of -1 would also be equal.
    EXPECT_EQ (logged.indexOf (shown), logged.lastIndexOf (shown)) << logged;
    EXPECT_EQ (modal().getBounds().getWidth(), 400);
    EXPECT_EQ (modal().getBounds().getHeight(), 290);
    // During a load the background must not put the dialog away. The flag is checked first, then a
    // real click is tried, which has to leave the entry in place.
    EXPECT_FALSE (modal().closesOnOutsideClick());
    clickBackground (editor->getModalManager());
    EXPECT_EQ (entriesOfModal(), 1);

    // No click is sent here: the entry has to go by the dialog's own doing once the clean load is
    // over.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return entriesOfModal() == 0; }, 20000));
    EXPECT_EQ (modal().titleLabel.getText(), "LOADING COMPLETE");
    EXPECT_FALSE (editor->getModalManager().isVisible());
    EXPECT_TRUE (modal().getLogText().contains ("tone.wav: OK"));
}

TEST_F (LoadingDialog, ErrorsStayScrolledToTheEndUntilTheBackgroundIsClicked)
{
    open();
    ASSERT_TRUE (openAndWait (*processor, brokenPreset()));
    // The dialog keeps its own running flag, which is waited for in addition to the load itself;
    // the flush afterwards delivers messages still queued before the final text is read.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! modal().isLoadRunning(); }, 20000));
    flushMessages();

    EXPECT_EQ (entriesOfModal(), 1);
    EXPECT_EQ (modal().titleLabel.getText(), "ERRORS WERE ENCOUNTERED");
    const auto text = modal().logView.getText();
    EXPECT_TRUE (text.startsWith ("Depending on the size of the sample library, loading may take a while.\n"));
    EXPECT_TRUE (text.contains (": ERROR"));
    // Notes are for imports from other formats, so a native preset must not get one even when it
    // has errors.
    EXPECT_FALSE (text.contains ("NOTE:"));
    // A caret behind the last character keeps the newest lines in view, where the errors stand.
    EXPECT_EQ (modal().logView.getCaretPosition(), text.length());
    snapshot (*editor, "loading-errors");

    clickBackground (editor->getModalManager());
    EXPECT_EQ (entriesOfModal(), 0);
}

TEST_F (LoadingDialog, ANewLoadStartsOverAndFailedLoadsEndTheWait)
{
    open();
    ASSERT_TRUE (openAndWait (*processor, brokenPreset()));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! modal().isLoadRunning(); }, 20000));
    ASSERT_EQ (modal().titleLabel.getText(), "ERRORS WERE ENCOUNTERED");

    // A second load while the errors are shown: the same dialog starts over.
    const auto second = processor->fileManager.openURL (juce::URL (cleanPreset()), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (second.success);
    EXPECT_EQ (entriesOfModal(), 1);
    EXPECT_EQ (modal().titleLabel.getText(), "LOADING");
    // The whole text is compared, not just its start, so an error line left over from the first
    // load would fail here.
    EXPECT_EQ (modal().logView.getText(), "Depending on the size of the sample library, loading may take a while.\n");
    // The first load ended with errors and could be clicked away; the new load has to take that
    // permission back.
    EXPECT_FALSE (modal().closesOnOutsideClick());
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return entriesOfModal() == 0; }, 20000));
    EXPECT_EQ (modal().titleLabel.getText(), "LOADING COMPLETE");

    // A failed load reported after the end (a file that is no preset) changes nothing.
    const auto before = modal().logView.getText();
    // The file has the right extension but no preset inside, so the open fails on its content
    // rather than on its name.
    const auto garbage = folder.getChildFile ("Garbage.zkpreset");
    garbage.replaceWithText ("this is not a preset");
    EXPECT_FALSE (processor->fileManager.openURL (juce::URL (garbage), false, false, ZKFileManager::originUser).success);
    flushMessages();
    EXPECT_EQ (modal().titleLabel.getText(), "LOADING COMPLETE");
    EXPECT_EQ (modal().logView.getText(), before);
    EXPECT_EQ (entriesOfModal(), 0);
}

TEST_F (LoadingDialog, ImportNotesFollowTheErrorLines)
{
    open();

    // An SFZ instrument whose sample is missing, opened as the user would.
    const auto sfz = folder.getChildFile ("Keys.sfz");
    sfz.replaceWithText ("<region> sample=nowhere.wav lokey=0 hikey=127\n");
    processor->fileManager.openURL (juce::URL (sfz), false, false, ZKFileManager::originUser);
    // Both conditions are needed: an idle dialog need not be on screen, and one on screen may
    // still be loading.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! modal().isLoadRunning() && entriesOfModal() == 1; }, 20000));
    const auto text = modal().logView.getText();
    EXPECT_EQ (modal().titleLabel.getText(), "ERRORS WERE ENCOUNTERED");
    EXPECT_TRUE (text.contains ("NOTE: You are importing an SFZ into Corvalinthrop format."));
    // The first note is compared with the last error, so a single error line after the note would
    // fail.
    EXPECT_GT (text.indexOf ("NOTE:"), text.lastIndexOf (": ERROR"));
    EXPECT_FALSE (text.contains ("importing an EXS"));

    // The EXS note, for a load the file manager marks as an EXS import.
    editor->getMainView().sampleLibraryLoadingBegins ({});
    // The flags are set by hand because no EXS file is loaded here. With only the EXS flag
    // standing, the error is handed to the file manager and the timer callback is called directly,
    // so the dialog picks up both without waiting for a tick.
    processor->fileManager.isSFZImport = false;
    processor->fileManager.isEXSImport = true;
    processor->fileManager.addLoadingError ("Strings.aif: ERROR");
    modal().timerCallback();
    EXPECT_TRUE (modal().logView.getText().contains ("NOTE: You are importing an EXS into Corvalinthrop format."));
    processor->fileManager.isEXSImport = false;
}

TEST_F (LoadingDialog, AnSfzOfSamplesThatCannotBeReadNamesEachWithWhyAndThatNothingLoaded)
{
    open();

    // The library as it was published: its samples are Ogg Vorbis files, and some are damaged.
    ASSERT_TRUE (zktest::writeUnreadableSamples (folder.getChildFile ("Samples")));
    const auto sfz = folder.getChildFile ("Piano.sfz");
    // The default path is put in front of each sample name, so "Samples\" and "cut.wav" lead to
    // cut.wav in the Samples folder. The first name contains a space and has to be read to the end
    // of its line.
    ASSERT_TRUE (sfz.replaceWithText ("<control> default_path=Samples\\\n"
                                      "<region> lokey=a0 hikey=a0 pitch_keycenter=a0 sample=Piano A0.ogg\n"
                                      "<region> sample=notes.wav key=b0\n<region> sample=cut.wav key=c1\n"));
    processor->fileManager.openURL (juce::URL (sfz), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return ! modal().isLoadRunning() && entriesOfModal() == 1; }, 20000));
    flushMessages();

    const auto text = modal().logView.getText();
    EXPECT_EQ (modal().titleLabel.getText(), "ERRORS WERE ENCOUNTERED");
    // Each once, with why.
    EXPECT_TRUE (text.contains ("Piano A0.ogg (Ogg Vorbis files are not supported as samples; use WAV, AIFF or FLAC): ERROR")) << text;
    EXPECT_TRUE (text.contains ("notes.wav (the file cannot be read as WAV audio: it is damaged or holds other data): ERROR")) << text;
    EXPECT_TRUE (text.contains ("cut.wav (the file cannot be read as WAV audio")) << text;
    for (const char* name : { "Piano A0.ogg", "notes.wav", "cut.wav" })
        EXPECT_EQ (text.indexOf (name), text.lastIndexOf (name)) << name << "\n" << text;
    // The 3 stands for the three regions above, each with a different file.
    EXPECT_TRUE (text.contains ("None of the preset's 3 samples could be loaded: it plays no sound.")) << text;
    // The files are there but unreadable, so a message about missing files would send the user
    // looking in the wrong place.
    EXPECT_FALSE (text.containsIgnoreCase ("does not exist")) << text;
    snapshot (*editor, "loading-unreadable-samples");
}

// Reload (F5) and Load Recent of a preset deleted since: the loading dialog says so as it does for a
// load that fails, and stays until put away; the recent entry of the deleted file goes, while one
// whose folder is gone too (a drive not there) stays.
TEST_F (LoadingDialog, AReloadOrRecentLoadOfADeletedPresetSaysSoOnScreen)
{
    open();
    auto& files = processor->fileManager;
    const auto preset = cleanPreset();
    ASSERT_TRUE (files.openURL (juce::URL (preset), false, false, ZKFileManager::originUser).success);
    // The dialog must be gone before the cases start, because each of them expects exactly one
    // entry after its own request.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([this] { return entriesOfModal() == 0 && ! modal().isLoadRunning(); }, 20000));
    auto& recent = *files.recentFiles;
    // Entries are matched by URL, so the name under which a file is listed plays no part.
    const auto listed = [&recent] (const juce::File& f)
    {
        for (const auto& entry : recent.entries)
            if (entry.url == juce::URL (f))
                return true;
        return false;
    };
    ASSERT_TRUE (listed (preset));

    // One whose whole folder is gone: listed, and left listed.
    const auto away = writePreset (folder.getChildFile ("Drive/Away.zkpreset"), { "tone.wav" });
    recent.addRecentFile ("Away", juce::URL (away), {});
    // The preset loses only its file while Away also loses its folder. That difference decides
    // which recent entry is dropped.
    ASSERT_TRUE (folder.getChildFile ("Drive").deleteRecursively());
    ASSERT_TRUE (preset.deleteFile());

    // The cases share one recent list, so their order matters: the reload expects the preset still
    // listed and must run before the recent load that removes it.
    struct Case
    {
        const char* what;
        std::function<void()> ask;
        juce::File file;
        bool stillListed;
    };
    const Case cases[] = {
        { "reload", [this] { editor->getMainView().keyPressed (juce::KeyPress (juce::KeyPress::F5Key)); }, preset, true },
        { "recent", [this, preset] { editor->getMainView().openSayingWhyNot (juce::URL (preset), true); }, preset, false },
        { "recent, folder gone", [this, away] { editor->getMainView().openSayingWhyNot (juce::URL (away), true); }, away, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.ask();
        flushMessages();
        ASSERT_EQ (entriesOfModal(), 1);
        EXPECT_FALSE (modal().isLoadRunning());
        EXPECT_EQ (modal().titleLabel.getText(), "ERRORS WERE ENCOUNTERED");
        const auto text = modal().logView.getText();
        EXPECT_TRUE (text.contains (c.file.getFullPathName())) << text;
        EXPECT_FALSE (text.contains ("tone.wav: OK")) << text; // only what this open said
        EXPECT_TRUE (modal().closesOnOutsideClick());
        // Wrapping one side in a juce::String compares the text; two plain char pointers would be
        // compared by address.
        if (juce::String (c.what) == "recent")
            snapshot (*editor, "loading-recent-preset-deleted");
        EXPECT_EQ (listed (c.file), c.stillListed);
        // Putting the dialog away leaves no entry for the next case, whose count of 1 then proves
        // a new showing.
        clickBackground (editor->getModalManager());
        EXPECT_EQ (entriesOfModal(), 0);
    }

    // The list on disk lost the deleted preset's entry only.
    ZKRecentFiles reread (&processor->settings);
    // A second list is filled from the same settings, so the check covers what was stored and not
    // merely the list in memory.
    reread.loadFromSettings();
    bool deletedListed = false, awayListed = false;
    for (const auto& entry : reread.entries)
    {
        deletedListed = deletedListed || entry.url == juce::URL (preset);
        awayListed = awayListed || entry.url == juce::URL (away);
    }
    EXPECT_FALSE (deletedListed);
    EXPECT_TRUE (awayListed);
}
