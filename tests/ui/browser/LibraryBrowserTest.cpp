// The library browser view, its detail pane and the two choosers, on the fixture's library folder
// with a real processor (and, for the choosers' road through the file manager, a real editor).
#include "BrowserTestSupport.h"

#include "app/ZKAppWiring.h"
#include "foundation/ZKLogger.h"
#include "support/ImageFixtures.h"
#include "ui/browser/ZKLibraryBrowser.h"
#include "ui/browser/ZKLibraryChoosers.h"
#include "ui/shell/ZKAudioProcessorEditor.h"

using namespace browsertest;

class LibraryBrowserTest : public BrowserFixture
{
protected:
    // Each call replaces the view, so a reference from an earlier call is dead afterwards. The
    // size of 900 by 600 is what the layout numbers in the first test are worked out from.
    ZKLibraryBrowser& makeView()
    {
        view = std::make_unique<ZKLibraryBrowser> (*processor, switcher, modals);
        view->setBounds (0, 0, 900, 600);
        view->setVisible (true);
        return *view;
    }

    // The view was given the switcher, the processor and the modal manager by reference, so it
    // goes before the members of this class and its base are destroyed.
    ~LibraryBrowserTest() override { view.reset(); }

    // Returns an empty string both when no modal is up and when the newest one is of another
    // class, so an empty result doesn't prove that the stack is empty.
    juce::String topMessage()
    {
        if (modals.getNumEntries() == 0)
            return {};
        auto* m = dynamic_cast<ZKSimpleMessageModal*> (modals.getEntry (modals.getNumEntries() - 1));
        return m != nullptr ? m->messageLabel.getText() : juce::String();
    }

    RecordingSwitcher switcher;
    std::unique_ptr<ZKLibraryBrowser> view;
};

TEST_F (LibraryBrowserTest, DoubleClickOnAPresetLoadsItAndReturnsToTheMainView)
{
    auto& v = makeView();
    EXPECT_EQ (v.tabs.getNumTabs(), 2);
    EXPECT_EQ (v.tabs.getTabNames().joinIntoString ("|"), "SAMPLE STORE|FILE BROWSER");
    EXPECT_EQ (v.tabs.getCurrentTabIndex(), 0);
    // The title is centred, (900 - 200) / 2 = 350. The tabs start where it ends, 10 + 36 = 46, and
    // keep a margin of 10: 900 - 20 = 880 wide and 600 - 46 - 10 = 544 high.
    EXPECT_EQ (v.titleLabel.getBounds(), juce::Rectangle<int> (350, 10, 200, 36));
    EXPECT_EQ (v.tabs.getBounds(), juce::Rectangle<int> (10, 46, 880, 544));
    // The view opens on the store tab, so the file browser has to be brought to the front before
    // its rows can be clicked.
    v.tabs.setCurrentTabIndex (1);
    flushMessages();
    snapshot (v, "library-browser");

    auto& b = v.getFileBrowser();
    auto* node = b.findItem (lone.getFullPathName());
    ASSERT_NE (node, nullptr);
    flushMessages();
    const auto row = node->getItemPosition (true);
    // The closing 2 is the click count, which makes this a double click. The row's corner is
    // converted from the tree view to the browser, whose points mouseClick takes.
    mouseClick (b, b.getLocalPoint (&b.treeView, row.getPosition()) + juce::Point<int> (60, 10),
                juce::ModifierKeys::leftButtonModifier, 2);

    EXPECT_EQ (switcher.calls.joinIntoString ("|"), "1");
    EXPECT_FALSE (v.isVisible());
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (lone));
    EXPECT_EQ (modals.getNumEntries(), 0);
}

TEST_F (LibraryBrowserTest, AStaleAddressOpensByPathAndAFailureSaysSo)
{
    auto& v = makeView();
    // A preset row whose address names a file that was never written.
    ZKDatabasePreset stale;
    stale.fileUrl = juce::URL (library.getChildFile ("Gone.zkpreset"));

    // The path and the row disagree here: the row's address leads nowhere, so the load must fall
    // back to the path, which names Lone.
    v.presetSelected (lone.getFullPathName(), stale);
    EXPECT_EQ (switcher.calls.joinIntoString ("|"), "1");
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (lone));

    // A successful load hides the view. It is shown again so that the check after the failed load
    // can tell whether the view stayed.
    v.setVisible (true);
    const auto gone = "Unable to open the file " + library.getChildFile ("Gone.zkpreset").getFullPathName() + ": it does not exist.";
    // Counts the log entries for the missing file. Each search resumes behind the last match, and
    // indexOf returns -1 when none is left, which ends the loop.
    const auto countGone = [&gone]
    {
        const auto text = ZKLogger::getInstance()->getLogText();
        int n = 0;
        for (int i = text.indexOf (gone); i >= 0; i = text.indexOf (i + gone.length(), gone))
            ++n;
        return n;
    };
    // The logger is a shared instance and may already hold this text from the first call, so the
    // difference is what counts.
    const int before = countGone();
    v.presetSelected (library.getChildFile ("Gone.zkpreset").getFullPathName(), stale);
    // One place to try, tried and reported once.
    EXPECT_EQ (countGone() - before, 1);
    // Still the one call from the successful load: a failure must not switch views.
    EXPECT_EQ (switcher.calls.size(), 1);
    EXPECT_TRUE (v.isVisible());
    EXPECT_EQ (topMessage(), "Unable to load this sample library.");

    // The back button returns.
    v.backButton.triggerClick();
    // triggerClick delivers the click through the message queue, so nothing has happened until the
    // messages run.
    flushMessages();
    EXPECT_EQ (switcher.calls.joinIntoString ("|"), "1|1");
}

TEST_F (LibraryBrowserTest, TheDetailPaneShowsNameCoverAndPathByItsRules)
{
    ZKFileBrowserDetail detail;
    detail.setBounds (0, 0, 300, 201);

    const auto art = folder.getChildFile ("art");
    art.createDirectory();
    // Writes a file and returns its address, so the table below can create each cover in place.
    // The files are all there before the loop starts.
    const auto write = [&art] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto f = art.getChildFile (name);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return juce::URL (f);
    };
    const auto png = zkimages::encodePng (zkimages::makePattern (40, 30, false));
    // The first half of a valid PNG: the start of the file looks right, but the image data ends
    // too early.
    juce::MemoryBlock truncated (png.getData(), png.getSize() / 2);
    // A small picture whose header claims 60000 by 60000 pixels. That is 3.6 billion pixels, or
    // 14.4 GB at 4 bytes each, so it has to be refused instead of being decoded at the claimed
    // size.
    const auto hugeJpeg = zkimages::withDeclaredJpegSize (zkimages::encodeJpeg (zkimages::makeQuarters (64, 64)), 60000, 60000);

    // The order matters, as one pane goes through all the rows. "missing" and "truncated png" each
    // follow a valid cover, so they also prove that the old image is cleared, and "valid again"
    // proves that a refusal doesn't stick.
    const struct
    {
        const char* what;
        juce::URL cover;
        bool shown;
    } cases[] = {
        { "valid", write ("cover.png", png), true },
        { "missing", juce::URL (art.getChildFile ("none.png")), false },
        { "folder", juce::URL (art), false },
        { "web", juce::URL ("https://example.invalid/cover.png"), false },
        { "valid again", juce::URL (art.getChildFile ("cover.png")), true },
        { "truncated png", write ("cut.png", truncated), false },
        { "huge jpeg", write ("huge.jpg", hugeJpeg), false },
    };
    for (const auto& c : cases)
    {
        ZKDatabaseSampleLibrary row;
        row.coverArtUrl = c.cover;
        detail.setSampleLibrary (warmPads.getFullPathName(), row);
        EXPECT_EQ (detail.coverImage.getImage().isValid(), c.shown) << c.what;
    }

    // Title rules: the row's name, else a bundle folder's name without extension, else the file name.
    ZKDatabaseSampleLibrary named;
    named.name = "Named";
    detail.setSampleLibrary (warmPads.getFullPathName(), named);
    EXPECT_EQ (detail.titleLabel.getText(), "Named");
    // An empty row has no name, so the title comes from the path.
    detail.setSampleLibrary (warmPads.getFullPathName(), {});
    EXPECT_EQ (detail.titleLabel.getText(), "Warm Pads");
    detail.setSampleLibrary (library.getChildFile ("Archive.zklibrary").getFullPathName(), {});
    EXPECT_EQ (detail.titleLabel.getText(), "Archive.zklibrary");
    EXPECT_EQ (detail.pathLabel.getText(), "FILE PATH\n" + library.getChildFile ("Archive.zklibrary").getFullPathName());
    // With an empty path the label is empty too, without the "FILE PATH" heading.
    detail.setSampleLibrary ({}, {});
    EXPECT_EQ (detail.pathLabel.getText(), "");

    // The path label only above 200 pixels.
    detail.setBounds (0, 0, 300, 201);
    EXPECT_TRUE (detail.pathLabel.isVisible());
    // At a height of 201 the label spans 111 to 191, which leaves a margin of 10 below it, and 300
    // - 20 = 280 is its width.
    EXPECT_EQ (detail.pathLabel.getBounds(), juce::Rectangle<int> (10, 111, 280, 80));
    detail.setBounds (0, 0, 300, 200);
    EXPECT_FALSE (detail.pathLabel.isVisible());
    // One pixel less and the label is gone, so the cover reaches down to the margin, 200 - 10 =
    // 190.
    EXPECT_EQ (detail.coverImage.getBottom(), 190);
}

TEST_F (LibraryBrowserTest, ThePresetChooserListsNamesInCodePointOrderAndLoadsOnAClick)
{
    // The names b and B are two files only on a file system that tells case apart.
    const auto b = warmPads.getChildFile ("b.zkpreset"), B = warmPads.getChildFile ("B.zkpreset");
    const auto noExtension = warmPads.getChildFile ("Plain");
    writePreset (b);
    writePreset (B);
    writePreset (noExtension);

    // The addresses go in as b, Plain, B and must come out as B, Plain, b (66, 80, 98), so the
    // chooser has to sort them itself. The shared pointer keeps the chooser alive after it is
    // dismissed, for the checks at the end.
    auto chooser = std::make_shared<ZKChooseLibraryPresetModal> (processor.get(),
                                                                 juce::Array<juce::URL> { juce::URL (b), juce::URL (noExtension), juce::URL (B) },
                                                                 juce::URL());
    modals.showModal (chooser, 320, 300, false);
    EXPECT_EQ (chooser->getRowText (0), "B");
    EXPECT_EQ (chooser->getRowText (1), "Plain");
    EXPECT_EQ (chooser->getRowText (2), "b");
    // Just the last extension is dropped, and a name without one stays whole.
    EXPECT_EQ (ZKChooseLibraryPresetModal::rowTextForPath ("x.y.zkpreset"), "x.y");
    EXPECT_EQ (ZKChooseLibraryPresetModal::rowTextForPath ("nopath"), "nopath");
    EXPECT_EQ (chooser->titleLabel.getText(), "CHOOSE PRESET");
    snapshot (modals, "preset-chooser");

    // Keys move the selection and load nothing.
    chooser->listBox.selectRow (1);
    EXPECT_TRUE (processor->fileManager.getCurrentPresetUrl().isEmpty());

    // A click loads the row with its own address as the library's, and closes the chooser.
    flushMessages();
    // Row 2 is b, the first address passed in, so a click that used the unsorted index would load
    // B instead.
    const auto rowArea = chooser->listBox.getRowPosition (2, true);
    mouseClick (*chooser, chooser->getLocalPoint (&chooser->listBox, rowArea.getCentre()), juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), juce::URL (b));
    // The file manager receives the chooser's whole list, not just the preset that was clicked.
    EXPECT_EQ (processor->fileManager.libraryPresets.size(), 3);
    EXPECT_TRUE (chooser->dismissed);
    EXPECT_FALSE (modals.isOnStack (chooser.get()));
}

TEST_F (LibraryBrowserTest, AProductLibraryWithSeveralPresetsBringsThePresetChooser)
{
    ZKAppWiring::registerFactories();
    // Keeps the welcome screen away, since the checks below expect exactly one modal on the stack.
    processor->settings.getUserSettings()->setValue ("welcomeScreenAlreadyShown", true);
    auto* editor = dynamic_cast<ZKAudioProcessorEditor*> (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // Called directly, so the test doesn't have to wait for the timer.
    editor->timerCallback();

    ZKDatabaseSampleLibrary pads, single;
    pads.name = "Warm Pads";
    pads.fileUrl = juce::URL (warmPads);
    single.name = "Strings";
    single.fileUrl = juce::URL (strings);
    editor->showChooseProductLibrary ({ pads, single });

    auto& m = editor->getModalManager();
    ASSERT_EQ (m.getNumEntries(), 1);
    auto* chooser = dynamic_cast<ZKChooseProductLibraryModal*> (m.getEntry (0));
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->titleLabel.getText(), "CHOOSE SAMPLE LIBRARY");
    // These rows keep the order they were passed in; sorted by code point, Strings would come
    // first.
    EXPECT_EQ (chooser->getRowText (0), "Warm Pads");
    EXPECT_EQ (chooser->getRowText (1), "Strings");
    EXPECT_EQ (chooser->getWidth(), 320);
    EXPECT_EQ (chooser->getHeight(), 300);

    // The first library holds two presets: the load dismisses this chooser from inside its own click.
    flushMessages();
    const auto rowArea = chooser->listBox.getRowPosition (0, true);
    mouseClick (*chooser, chooser->getLocalPoint (&chooser->listBox, rowArea.getCentre()), juce::ModifierKeys::leftButtonModifier);
    flushMessages();

    // The stack must hold one entry again: the library chooser has gone and the preset chooser has
    // taken its place. The old chooser pointer is not used after the click.
    ASSERT_EQ (m.getNumEntries(), 1);
    auto* presets = dynamic_cast<ZKChooseLibraryPresetModal*> (m.getEntry (0));
    ASSERT_NE (presets, nullptr);
    EXPECT_EQ (presets->getNumRows(), 2);
    EXPECT_EQ (presets->getRowText (0), "Soft");
    EXPECT_EQ (presets->getRowText (1), "Deep");

    // The test owns the editor and must delete it while the processor still exists. The modal
    // manager and chooser pointers end with it.
    delete editor;
    flushMessages();
}

TEST_F (LibraryBrowserTest, TheEditorMakesTheBrowserOnceAndRebuildsItsTreeAtEachShowing)
{
    ZKAppWiring::registerFactories();
    processor->settings.getUserSettings()->setValue ("welcomeScreenAlreadyShown", true);
    auto* editor = dynamic_cast<ZKAudioProcessorEditor*> (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->timerCallback();

    editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
    auto* shown = dynamic_cast<ZKLibraryBrowser*> (editor->getLibraryBrowser());
    ASSERT_NE (shown, nullptr);
    EXPECT_EQ (shown->getBounds(), editor->getLocalBounds());
    auto& tree = shown->getFileBrowser();
    // Opened before leaving, so that the second showing has a state to bring back.
    tree.findItem (keys.getFullPathName())->setOpen (true);

    shown->backButton.triggerClick();
    flushMessages();
    EXPECT_EQ (editor->getCurrentView(), (int) ZKAudioProcessorEditor::viewMain);

    // Written while the browser is hidden, so its row can appear only if showing the view reads
    // the folder again.
    writeLibrary (keys.getChildFile ("New.zkbundle"), "New");
    editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
    // The same pointer proves that no second browser was made, and it is also why the tree
    // reference taken earlier can still be used below.
    EXPECT_EQ (editor->getLibraryBrowser(), shown);
    EXPECT_TRUE (shown->isVisible());
    ASSERT_NE (tree.findItem (keys.getFullPathName()), nullptr);
    EXPECT_TRUE (tree.findItem (keys.getFullPathName())->isOpen());
    // The new library must be listed under Keys without a search or a call to refresh from the
    // test.
    EXPECT_NE (tree.findItem (keys.getChildFile ("New.zkbundle").getFullPathName()), nullptr);

    delete editor;
    flushMessages();
}
