// Renames, conversions, drops and deletes of the file browser: the disk, the database rows, the
// library information file and the search index must stay in step.
#include "BrowserTestSupport.h"

#include "support/FakeDesktopOpener.h"
#include "support/FileTestSupport.h"
#include "support/PeerInput.h"
#include "support/SmallFileSystem.h"

#include <iostream>

using namespace browsertest;

namespace
{
// A missing or unreadable information file gives a marker text, which keeps it apart from a file
// whose name attribute is empty.
juce::String infoName (const juce::File& folder)
{
    auto xml = juce::XmlDocument::parse (folder.getChildFile ("ZKLibraryInfo.xml"));
    return xml != nullptr ? xml->getStringAttribute ("name") : juce::String ("<none>");
}
} // namespace

class FileBrowserOperationsTest : public BrowserFixture
{
protected:
    void SetUp() override
    {
        makeBrowser();
        // Opening a folder registers the libraries in it, so the tests find a row for Warm Pads
        // without further steps; those that need the row of Strings open Nested first.
        item (keys)->setOpen (true);
    }

    int libraryId (const juce::File& f) { return processor->database.getSampleLibraryByFileUrl (juce::URL (f)).sampleLibraryId; }

    // Asks under -1 and then under each library, so rows for one file that were filed under
    // different owners are all counted: a result of 2 would mean a duplicate.
    int countRowsNaming (const juce::File& preset)
    {
        int n = 0;
        for (const auto& row : processor->database.getPresetsForSampleLibrary (-1))
            n += row.fileUrl == juce::URL (preset) ? 1 : 0;
        for (const auto& l : processor->database.getAllSampleLibraries())
            for (const auto& row : processor->database.getPresetsForSampleLibrary (l.sampleLibraryId))
                n += row.fileUrl == juce::URL (preset) ? 1 : 0;
        return n;
    }

    // The empty search text puts no limit on the names, so this lists what the index holds of one
    // kind below the library folder, by file name and with the extension.
    juce::StringArray indexed (int kind)
    {
        juce::StringArray paths;
        for (const auto& row : processor->database.searchIndex ("", kind, library.getFullPathName()))
            paths.add (juce::File (juce::String (row.path)).getFileName());
        return paths;
    }
};

TEST_F (FileBrowserOperationsTest, RenamesKeepTheExtensionAndRefuseWhatIsNotAPlainFreeName)
{
    const int id = libraryId (warmPads);
    ASSERT_GT (id, 0);
    library.getChildFile ("Keys/Taken.zkbundle").createDirectory();
    library.getChildFile ("Keys/Taken.zkbundle/x.txt").replaceWithText ("keep");
    library.getChildFile ("Keys/Plain.txt").replaceWithText ("keep");

    // Each name fails in its own way: Taken becomes Taken.zkbundle, which exists; ../x and a/b
    // lead to another folder; .. and the empty text give no new name.
    const struct
    {
        const char* name;
        bool renamed;
    } refused[] = { { "Taken", false }, { "../x", false }, { "..", false }, { "", false }, { "a/b", false } };
    for (const auto& c : refused)
    {
        EXPECT_FALSE (browser->renameItem (warmPads.getFullPathName(), c.name)) << c.name;
        EXPECT_TRUE (warmPads.isDirectory()) << c.name;
    }
    EXPECT_EQ (library.getChildFile ("Keys/Taken.zkbundle/x.txt").loadFileAsString(), "keep");
    EXPECT_FALSE (library.getChildFile ("x.zkbundle").exists());
    EXPECT_FALSE (keys.getChildFile ("x.zkbundle").exists());

    // A plain name: extension kept, row follows, info file rewritten.
    ASSERT_TRUE (browser->renameItem (warmPads.getFullPathName(), "Warm Pads 2"));
    const auto renamed = keys.getChildFile ("Warm Pads 2.zkbundle");
    EXPECT_TRUE (renamed.isDirectory());
    EXPECT_FALSE (warmPads.exists());
    // Looked up by the old id: the row itself was changed, not replaced by a new one, so whatever
    // refers to the id stays good.
    EXPECT_EQ (processor->database.getSampleLibrary (id).fileUrl, juce::URL (renamed));
    EXPECT_EQ (infoName (renamed), "Warm Pads 2");
    EXPECT_NE (item (renamed), nullptr);

    // A folder onto an existing file is refused; a free name moves the rows below it.
    item (nested)->setOpen (true); // registers the library inside
    const int stringsId = libraryId (strings);
    ASSERT_GT (stringsId, 0);
    // A plain folder's name is used whole, so Plain.txt meets the file of that name. The file must
    // come out untouched.
    EXPECT_FALSE (browser->renameItem (nested.getFullPathName(), "Plain.txt"));
    EXPECT_EQ (keys.getChildFile ("Plain.txt").loadFileAsString(), "keep");
    ASSERT_TRUE (browser->renameItem (nested.getFullPathName(), "Deeper"));
    EXPECT_EQ (processor->database.getSampleLibrary (stringsId).fileUrl,
               juce::URL (keys.getChildFile ("Deeper/Strings.zkbundle")));
}

TEST_F (FileBrowserOperationsTest, ALibraryBecomesAFolderAndBackInTheIndexAndDatabase)
{
    const auto piano = writeLibrary (library.getChildFile ("Piano.zkbundle"), "Piano");
    writePreset (piano.getChildFile ("Grand.zkpreset"));
    // Piano was written after the browser was made, so the tree must read the disk again before it
    // has a node and a row for it.
    browser->refresh (&browser->getRootItem());
    ASSERT_NE (item (piano), nullptr);
    ASSERT_GT (libraryId (piano), 0);

    // Turns Piano.zkbundle into Piano: the extension, the information file and the library row all
    // go, and the index lists the place as a folder. The conversion below reverses each of these,
    // with Piano again as the name in the new information file.
    browser->convertToFolder (piano.getFullPathName());
    const auto plain = library.getChildFile ("Piano");
    EXPECT_TRUE (plain.isDirectory());
    EXPECT_FALSE (plain.getChildFile ("ZKLibraryInfo.xml").exists());
    EXPECT_EQ (libraryId (piano), -1);
    EXPECT_TRUE (indexed (ZKSearchIndexKindFolder).contains ("Piano"));
    ASSERT_NE (item (plain), nullptr);
    EXPECT_EQ (item (plain)->getType(), ZKFileBrowserTreeViewItem::Folder);

    browser->convertToSampleLibrary (plain.getFullPathName());
    EXPECT_TRUE (piano.isDirectory());
    EXPECT_EQ (infoName (piano), "Piano");
    EXPECT_GT (libraryId (piano), 0);
    EXPECT_TRUE (indexed (ZKSearchIndexKindSampleLibrary).contains ("Piano.zkbundle"));
    EXPECT_FALSE (indexed (ZKSearchIndexKindFolder).contains ("Piano"));
    ASSERT_NE (item (piano), nullptr);
    EXPECT_EQ (item (piano)->getType(), ZKFileBrowserTreeViewItem::SampleLibrary);

    // The index lock is free again: another thread can take it.
    std::atomic<bool> taken { false };
    // A juce::CriticalSection may be entered again by the thread that holds it, so a check from
    // this thread would succeed even with the lock still held. If it were held, the other thread
    // would wait and join() would not return.
    std::thread other ([&] { const juce::ScopedLock sl (processor->database.getIndexLock()); taken = true; });
    other.join();
    EXPECT_TRUE (taken);
}

TEST_F (FileBrowserOperationsTest, DropsMoveIntoFoldersButNeverIntoThemselves)
{
    const auto target = library.getChildFile ("a_b");
    const auto child = nested.getChildFile ("Inner");
    const auto grandchild = child.getChildFile ("Deep");
    grandchild.createDirectory();
    browser->refresh (&browser->getRootItem());
    item (nested)->setOpen (true);
    item (child)->setOpen (true);

    // Onto its own child and grandchild: nothing moves.
    for (const auto& into : { child, grandchild })
    {
        item (nested)->setSelected (true, true);
        ASSERT_NE (item (into), nullptr);
        item (into)->moveSelectedItemsHere (browser->treeView);
        flushMessages();
        EXPECT_TRUE (nested.isDirectory());
        EXPECT_TRUE (grandchild.isDirectory());
    }

    // A library and a preset together: both move, the library row follows, the preset keeps its favourite.
    item (keys)->setOpen (true);
    item (warmPads)->setOpen (true);
    const auto soft = warmPads.getChildFile ("Soft.zkpreset");
    const int presetId = item (soft)->getId();
    // The star lives on the database row, so it shows later whether the row moved with the file or
    // a new one was made.
    processor->database.toggleFavoritePreset (presetId);
    const int stringsId = libraryId (strings);
    item (strings)->setSelected (true, true);
    item (soft)->setSelected (true, false);
    item (target)->moveSelectedItemsHere (browser->treeView);
    flushMessages();

    const auto movedLibrary = target.getChildFile ("Strings.zkbundle");
    const auto movedPreset = target.getChildFile ("Soft.zkpreset");
    EXPECT_TRUE (movedLibrary.isDirectory());
    EXPECT_TRUE (movedPreset.existsAsFile());
    EXPECT_EQ (processor->database.getSampleLibrary (stringsId).fileUrl, juce::URL (movedLibrary));
    // The preset's id was never used as a library id.
    const auto presetRow = processor->database.getPresetByFileUrl (juce::URL (movedPreset));
    EXPECT_TRUE (presetRow.isFavorite);
    EXPECT_EQ (processor->database.getPresetByFileUrl (juce::URL (soft)).presetId, -1);
    // Presets and libraries have ids of their own, so one number can belong to a row of each kind.
    // If a library has the preset's number, its address must not have been changed to the preset's
    // new place.
    const auto maybeLibrary = processor->database.getSampleLibrary (presetId);
    if (maybeLibrary.sampleLibraryId == presetId)
        EXPECT_NE (maybeLibrary.fileUrl, juce::URL (movedPreset));

    // A second library of the same name lands beside it with a number.
    writeLibrary (nested.getChildFile ("Strings.zkbundle"), "Strings");
    // The first Strings.zkbundle has left Nested and sits in a_b, so the new one meets its name
    // there and becomes Strings2.zkbundle, with the number before the extension.
    browser->refresh (&browser->getRootItem());
    item (keys)->setOpen (true);
    item (nested)->setOpen (true);
    ASSERT_NE (item (nested.getChildFile ("Strings.zkbundle")), nullptr);
    item (nested.getChildFile ("Strings.zkbundle"))->setSelected (true, true);
    item (target)->moveSelectedItemsHere (browser->treeView);
    flushMessages();
    EXPECT_TRUE (target.getChildFile ("Strings2.zkbundle").isDirectory());
}

// The detail pane follows the library it shows when that is dropped into another folder: LOAD
// then finds the library where it now lies.
TEST_F (FileBrowserOperationsTest, TheDetailPaneFollowsADraggedLibrary)
{
    struct Loads : ZKFileBrowserDetail::Listener
    {
        // Records the path together with the address in the row: a pane with a fresh path but an
        // old row would be caught by the second half.
        void loadClicked (const juce::String& path, const ZKDatabaseSampleLibrary& row) override { paths.add (path + " " + row.fileUrl.toString (false)); }
        juce::StringArray paths;
    } loads;
    browser->detail.addListener (&loads);
    browser->addToDesktop (0);
    browser->setVisible (true);

    const auto target = library.getChildFile ("a_b");
    item (nested)->setOpen (true);
    const int stringsId = libraryId (strings);
    zktest::PeerMouse mouse (*browser);
    // Scrolls the row into view and lets the posted layout run on either side of that, since a
    // position read earlier could be out of date. The point is 80 pixels in from the row's left
    // edge and half way down it, in the browser's coordinates.
    const auto centreOf = [this] (const juce::File& f)
    {
        flushMessages();
        auto* node = item (f);
        browser->treeView.scrollToKeepItemVisible (node);
        flushMessages();
        const auto row = node->getItemPosition (true);
        return browser->getLocalPoint (&browser->treeView, row.getPosition() + juce::Point<int> (80, row.getHeight() / 2)).toFloat();
    };
    // Into another folder, and on again.
    struct Case { juce::File dragged, onto, shown, shownAfter; };
    const auto inTarget = target.getChildFile ("Strings.zkbundle");
    // The second case starts where the first ends, so the order matters: Strings goes from Nested
    // into a_b, then from a_b into Keys. The same library row is followed through both.
    const Case cases[] = {
        { strings, target, strings, inTarget },
        { inTarget, keys, inTarget, keys.getChildFile ("Strings.zkbundle") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dragged.getFullPathName());
        for (auto* open : { item (keys), item (target), item (c.shown.getParentDirectory()) })
            if (open != nullptr)
                open->setOpen (true);
        mouse.click (centreOf (c.shown));
        ASSERT_EQ (browser->detail.getPath(), c.shown.getFullPathName());

        // What a drop onto the folder's row does with the rows selected by the mouse.
        item (c.onto)->moveSelectedItemsHere (browser->treeView);
        flushMessages();
        const auto moved = c.shownAfter;
        ASSERT_TRUE (moved.isDirectory());
        EXPECT_EQ (browser->getSelectedLibraryPath(), moved.getFullPathName());
        EXPECT_EQ (browser->detail.getPath(), moved.getFullPathName());
        EXPECT_EQ (browser->detail.pathLabel.getText(), "FILE PATH\n" + moved.getFullPathName());
        EXPECT_EQ (browser->detail.getSampleLibrary().sampleLibraryId, stringsId);
        EXPECT_EQ (browser->detail.getSampleLibrary().fileUrl, juce::URL (moved));

        loads.paths.clear();
        mouse.click (browser->getLocalPoint (&browser->detail.loadButton, browser->detail.loadButton.getLocalBounds().getCentre()).toFloat());
        EXPECT_EQ (loads.paths, juce::StringArray (moved.getFullPathName() + " " + juce::URL (moved).toString (false)));
        snapshot (*browser, "file-browser-detail-after-a-drag-" + juce::String (&c - cases));
    }
    // loads is local to the test while the browser lives on in the fixture, so the listener is
    // taken off before it goes out of scope.
    browser->detail.removeListener (&loads);
    browser->removeFromDesktop();
}

// A preset dropped onto a folder on another drive that is full stays where it was, whole, and the
// user is told why; with room it moves, every byte, and its row follows.
TEST_F (FileBrowserOperationsTest, ADropOntoAFullDriveKeepsTheItemAndSaysWhy)
{
    zktest::SmallFileSystem disk (1 << 20);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;

    const auto drive = library.getChildFile ("Drive");
    // The link makes another file system appear inside the library, so a drop onto it cannot be a
    // plain rename: the bytes have to be copied and the original removed afterwards.
    ASSERT_TRUE (disk.folder.createSymbolicLink (drive, false));
    const auto bytes = zktest::patternedBytes (300034);
    ASSERT_TRUE (lone.replaceWithData (bytes.getData(), bytes.getSize()));
    browser->refresh (&browser->getRootItem());
    ASSERT_NE (item (drive), nullptr);
    ASSERT_NE (item (lone), nullptr);

    // Leaves 4096 bytes of room against a file of 300034, so the copy fails for lack of space.
    ASSERT_TRUE (disk.leaveFree (4096));
    item (lone)->setSelected (true, true);
    item (drive)->moveSelectedItemsHere (browser->treeView);
    flushMessages();
    EXPECT_EQ (zktest::bytesOf (lone), bytes);
    EXPECT_FALSE (drive.getChildFile ("Lone.zkpreset").exists());
    ASSERT_GT (modals.getNumEntries(), 0);
    auto* message = dynamic_cast<ZKSimpleMessageModal*> (modals.getEntry (modals.getNumEntries() - 1));
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->messageLabel.getText(), "Unable to move \"Lone.zkpreset\":\nNo space left on device.");
    modals.hideAllModals();

    // With the filler gone the 1 MiB disk (1 << 20 bytes) has room for the 300034 bytes, and the
    // same drop goes through.
    disk.folder.getChildFile ("filler").deleteFile();
    browser->refresh (&browser->getRootItem());
    const int presetId = item (lone)->getId();
    processor->database.toggleFavoritePreset (presetId);
    item (lone)->setSelected (true, true);
    item (drive)->moveSelectedItemsHere (browser->treeView);
    flushMessages();
    EXPECT_FALSE (lone.exists());
    // Read through the disk's own folder, not the link, to show that the bytes lie on the other
    // drive. The row is looked up under the link's path, the one the tree uses.
    EXPECT_EQ (zktest::bytesOf (disk.folder.getChildFile ("Lone.zkpreset")), bytes);
    EXPECT_TRUE (processor->database.getPresetByFileUrl (juce::URL (drive.getChildFile ("Lone.zkpreset"))).isFavorite);
    EXPECT_EQ (modals.getNumEntries(), 0);
}

TEST_F (FileBrowserOperationsTest, DeleteRefusesTheLoadedLibraryAndRemovesFoldersOnlyWhenTrashed)
{
    // The loaded preset lies inside the library.
    processor->fileManager.setCurrentPresetUrl (juce::URL (warmPads.getChildFile ("Soft.zkpreset")));
    // A preset inside the bundle is enough to protect the bundle: the loaded file is
    // Soft.zkpreset, the refused item its parent folder.
    item (warmPads)->setSelected (true, true);
    EXPECT_FALSE (browser->deleteItem (warmPads.getFullPathName()));
    EXPECT_TRUE (warmPads.isDirectory());
    ASSERT_GT (modals.getNumEntries(), 0);
    auto* message = dynamic_cast<ZKSimpleMessageModal*> (modals.getEntry (modals.getNumEntries() - 1));
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->messageLabel.getText(), "You can't delete the currently loaded library.");
    modals.hideAllModals();

    // Another library: deleted from an open folder node, the tree rebuilt while the call runs.
    processor->fileManager.setCurrentPresetUrl ({});
    item (nested)->setOpen (true);
    const int stringsId = libraryId (strings);
    item (strings)->setSelected (true, true);
    EXPECT_TRUE (browser->deleteItem (strings.getFullPathName()));
    EXPECT_FALSE (strings.exists());
    EXPECT_EQ (processor->database.getSampleLibrary (stringsId).sampleLibraryId, -1);
    EXPECT_EQ (item (strings), nullptr);
    EXPECT_TRUE (browser->getSelectedLibraryPath().isEmpty());
    EXPECT_FALSE (browser->detail.isVisible());
    EXPECT_NE (item (nested), nullptr);

    // A fresh account has no trash yet: it is made, and the folder goes into it.
    const auto dataHome = zktest::makeTempFolder ("account").getChildFile ("data");
    // The trash is looked for below XDG_DATA_HOME. Pointing it at a folder that does not exist yet
    // gives an account without a trash, and keeps the real one out of the test.
    zktest::setEnvironmentVariable ("XDG_DATA_HOME", dataHome.getFullPathName());
    const int padsId = libraryId (warmPads);
    EXPECT_TRUE (browser->deleteItem (keys.getFullPathName()));
    EXPECT_FALSE (keys.exists());
    // The folder goes to files and its description to info under the same name; a desktop needs
    // both to restore it.
    EXPECT_TRUE (dataHome.getChildFile ("Trash/files/Keys").isDirectory());
    EXPECT_TRUE (dataHome.getChildFile ("Trash/info/Keys.trashinfo").existsAsFile());
    EXPECT_EQ (processor->database.getSampleLibrary (padsId).sampleLibraryId, -1);
    EXPECT_EQ (modals.getNumEntries(), 0);
    dataHome.deleteRecursively();

    // Where no trash can be had the user is asked; a folder kept stays with its rows, one
    // deleted goes with them.
    const auto empty = library.getChildFile ("Empty");
    ASSERT_TRUE (browser->createFolder ("Empty"));
    // A file now stands where the data folder was, so no Trash folder can be made below it. This
    // is why the data folder was removed first.
    ASSERT_TRUE (dataHome.replaceWithText ("a file, where the trash would be made"));
    // No comes first, since it leaves the folder in place for the round that answers yes.
    for (const bool confirm : { false, true })
    {
        // False in both rounds: at this point nothing is deleted, only the question is up. The
        // outcome comes with the answer.
        EXPECT_FALSE (browser->deleteItem (empty.getFullPathName()));
        ASSERT_EQ (modals.getNumEntries(), 1);
        auto* question = dynamic_cast<ZKYesNoModal*> (modals.getEntry (0));
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->messageLabel.getText(),
                   "The folder \"Empty\" cannot be moved to the trash.\nDo you want to delete it permanently?");
        auto& answer = confirm ? question->yesButton : question->noButton;
        mouseClick (answer, answer.getLocalBounds().getCentre(), juce::ModifierKeys::leftButtonModifier);
        flushMessages();
        EXPECT_EQ (empty.exists(), ! confirm);
        EXPECT_EQ (item (empty) != nullptr, ! confirm);
        modals.hideAllModals();
    }
    dataHome.deleteFile();
    zktest::unsetEnvironmentVariable ("XDG_DATA_HOME");
}

TEST_F (FileBrowserOperationsTest, TheDeleteQuestionHoldsOnlyThePath)
{
    item (nested)->setOpen (true);
    // The node is handed over by reference, and the refresh below replaces the tree's nodes. The
    // question therefore has to find its item by path, not through the node.
    browser->deleteItemRequested (*item (strings));
    ASSERT_EQ (modals.getNumEntries(), 1);
    auto* question = dynamic_cast<ZKYesNoModal*> (modals.getEntry (0));
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->messageLabel.getText(), "Are you sure you want to delete\nthe \"Strings\" sample library?");

    // The tree is rebuilt while the question is up: the answer finds its node again.
    browser->refresh (&browser->getRootItem());
    // triggerClick() posts the click instead of running it at once, so the queue is flushed before
    // the disk is checked.
    question->yesButton.triggerClick();
    flushMessages();
    EXPECT_FALSE (strings.exists());
}

TEST_F (FileBrowserOperationsTest, NewFolderGoesBesideASelectedPresetButNeverIntoALibrary)
{
    item (warmPads)->setOpen (true);
    // The new folder would go next to the selected preset, which is inside the Warm Pads library,
    // so it is refused.
    item (warmPads.getChildFile ("Soft.zkpreset"))->setSelected (true, true);
    EXPECT_FALSE (browser->createFolder ("Inside"));
    EXPECT_FALSE (warmPads.getChildFile ("Inside").exists());

    item (lone)->setSelected (true, true);
    EXPECT_TRUE (browser->createFolder ("Beside"));
    EXPECT_TRUE (library.getChildFile ("Beside").isDirectory());
    EXPECT_NE (item (library.getChildFile ("Beside")), nullptr);
    // With the selection at the top of the library, ../Outside would land one level above it, in
    // the temporary folder.
    EXPECT_FALSE (browser->createFolder ("../Outside"));
    EXPECT_FALSE (folder.getChildFile ("Outside").exists());
}

TEST_F (FileBrowserOperationsTest, AClearedDatabaseOffersARescan)
{
    browser->databaseCleared();
    ASSERT_EQ (modals.getNumEntries(), 1);
    auto* question = dynamic_cast<ZKYesNoModal*> (modals.getEntry (0));
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->messageLabel.getText(),
               "The database was successfully cleared.\n\nWould you like to scan the preset directory for presets?");
    EXPECT_EQ (question->getWidth(), 300);
    EXPECT_EQ (question->getHeight(), 140);
    EXPECT_NE (item (keys), nullptr);
}

TEST_F (FileBrowserOperationsTest, ShowSamplesFolderSaysWhyItCannot)
{
    {
        // Scoped to this block, so the opener is taken away for this call alone. The message stays
        // on the modal stack after the block and is read there.
        const zktest::NoDesktopOpener noOpener;
        browser->handleOptionsResult (2);
    }

    ASSERT_EQ (modals.getNumEntries(), 1);
    auto* message = dynamic_cast<ZKSimpleMessageModal*> (modals.getEntry (0));
    ASSERT_NE (message, nullptr);
    EXPECT_TRUE (message->messageLabel.getText().contains ("\"xdg-open\" is not installed")) << message->messageLabel.getText();
}

// Renames and drops of a favourite library, of a folder of presets and of a bundle with a cover: every
// row naming a place inside follows at once (libraries with their covers, presets with their
// favourites, the search index), marking a preset at its new place adds no second row, and an
// author's relative cover stays as written.
TEST_F (FileBrowserOperationsTest, RenamesAndMovesTakeFavouritesIndexRowsAndCoversAlong)
{
    const auto target = library.getChildFile ("a_b");
    struct Case
    {
        const char* what;
        juce::File moved;      // what is renamed or dropped
        juce::File after;      // where it is afterwards
        juce::File preset;     // a favourite preset inside
        juce::File cover;      // the library whose cover is looked at (inside what moves)
        bool rename;
    };
    // Renames and drops are each tried on a library and on a folder around one. In the folder
    // cases the item moved is Nested but the cover and the preset belong to Strings, so their rows
    // must follow a change made one level above them.
    const Case cases[] = {
        { "a library renamed", warmPads, keys.getChildFile ("Silk.zkbundle"), warmPads.getChildFile ("Soft.zkpreset"), warmPads, true },
        { "a folder of presets renamed", nested, keys.getChildFile ("Deeper"), strings.getChildFile ("Pad.zkpreset"), strings, true },
        { "a library dropped", warmPads, target.getChildFile ("Warm Pads.zkbundle"), warmPads.getChildFile ("sub/Deep.zkpreset"), warmPads, false },
        { "a folder dropped", nested, target.getChildFile ("Nested"), strings.getChildFile ("Pad.zkpreset"), strings, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The library with a cover its author names relative to it.
        c.cover.getChildFile ("art/c.png").create();
        c.cover.getChildFile ("ZKLibraryInfo.xml")
            .replaceWithText ("<CorvalinthropLibraryInfo name=\"" + c.cover.getFileNameWithoutExtension() + "\" coverArt=\"art/c.png\"/>");
        auto& db = processor->database;
        // An older row is removed first, so the new one is made from the information file just
        // written; InfoFile::leave keeps that file as the author wrote it.
        if (const int old = libraryId (c.cover); old > 0)
            db.removeSampleLibrary (old);
        const int libraryRow = db.addOrUpdateSampleLibrary (c.cover, {}, {}, {}, ZKDatabase::InfoFile::leave);
        ASSERT_GT (libraryRow, 0);
        // A whole rebuild of the index, finished (it makes its slot the current one at the end).
        const int slot = db.getCurrentSearchIndex();
        db.rebuildSearchIndex();
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&db, slot] { return db.getCurrentSearchIndex() != slot; }, 20000));
        browser->refresh (&browser->getRootItem());
        item (keys)->setOpen (true);
        item (nested)->setOpen (true);
        if (! db.getSampleLibrary (libraryRow).isFavorite)
            db.toggleFavoriteSampleLibrary (libraryRow);
        const int presetRow = db.addOrUpdatePreset (c.preset.getFileNameWithoutExtension(), juce::URL (c.preset), libraryRow, {}, {});
        ASSERT_GT (presetRow, 0);
        // The call only toggles, and the cases share one fixture: Pad is used by two of them, and
        // its row may still carry the star from the first, which a second toggle would take off.
        if (! db.getPreset (presetRow).isFavorite)
            db.toggleFavoritePreset (presetRow);
        const auto indexedBelow = [&db] (const juce::File& f)
        {
            int n = 0;
            for (int kind : { ZKSearchIndexKindFolder, ZKSearchIndexKindSampleLibrary, ZKSearchIndexKindPreset })
                n += db.searchIndex ("", kind, f.getFullPathName()).size();
            return n;
        };
        const int indexedBefore = indexedBelow (c.moved);
        // An empty index would satisfy the checks below with 0 on either side, so there must be
        // something to move.
        ASSERT_GT (indexedBefore, 0);

        if (c.rename)
        {
            // renameItem() keeps the extension itself, so Silk.zkbundle is asked for as Silk.
            ASSERT_TRUE (browser->renameItem (c.moved.getFullPathName(), c.after.getFileNameWithoutExtension()));
        }
        else
        {
            item (c.moved)->setSelected (true, true);
            item (target)->moveSelectedItemsHere (browser->treeView);
            flushMessages();
        }
        ASSERT_TRUE (c.after.isDirectory());

        // The part of the path below the moved item is put under its new place. For the folder
        // renamed to Deeper, Strings.zkbundle/Pad.zkpreset relative to Nested becomes
        // Keys/Deeper/Strings.zkbundle/Pad.zkpreset.
        const auto movedPreset = c.after.getChildFile (c.preset.getRelativePathFrom (c.moved));
        const auto movedCover = c.moved == c.cover ? c.after : c.after.getChildFile (c.cover.getRelativePathFrom (c.moved));
        const auto favourites = db.getFavoritePresets();
        int favouritesThere = 0, favouritesLeft = 0;
        for (const auto& row : favourites)
        {
            favouritesThere += row.fileUrl == juce::URL (movedPreset) ? 1 : 0;
            favouritesLeft += row.fileUrl.getLocalFile().isAChildOf (c.moved) ? 1 : 0;
        }
        EXPECT_EQ (favouritesThere, 1);
        EXPECT_EQ (favouritesLeft, 0);
        EXPECT_EQ (db.getPreset (presetRow).fileUrl.toString (false), juce::URL (movedPreset).toString (false));
        EXPECT_EQ (db.getSampleLibrary (libraryRow).fileUrl.toString (false), juce::URL (movedCover).toString (false));
        EXPECT_TRUE (db.getSampleLibrary (libraryRow).isFavorite);
        // The row holds the cover's full address, which has to move with the library; the
        // information file holds art/c.png relative to itself and must not be rewritten with a
        // full path.
        EXPECT_EQ (db.getSampleLibrary (libraryRow).coverArtUrl.toString (false),
                   juce::URL (movedCover.getChildFile ("art/c.png")).toString (false));
        EXPECT_TRUE (movedCover.getChildFile ("ZKLibraryInfo.xml").loadFileAsString().contains ("coverArt=\"art/c.png\""))
            << movedCover.getChildFile ("ZKLibraryInfo.xml").loadFileAsString();

        // The index: nothing left at the old place, all of it at the new, the moved item by its name.
        EXPECT_EQ (indexedBelow (c.moved), 0);
        EXPECT_EQ (indexedBelow (c.after), indexedBefore);
        // A bundle is indexed as a library and a plain folder as a folder, so the extension of the
        // new place decides which kind the search asks for.
        const int kind = c.after.hasFileExtension (".zkbundle") ? ZKSearchIndexKindSampleLibrary : ZKSearchIndexKindFolder;
        EXPECT_EQ (db.searchIndex (c.after.getFileNameWithoutExtension(), kind, library.getFullPathName()).size(), 1);

        // The preset's node at its new place has its row: the star marks that row, adds none.
        browser->refresh (&browser->getRootItem());
        // Goes from the preset's folder outwards, and a folder inside a closed one may have no
        // node yet. For Deeper/Strings.zkbundle this pass can open Deeper and miss the bundle; the
        // pass below then opens the bundle.
        for (auto f = movedPreset.getParentDirectory(); f != library; f = f.getParentDirectory())
            if (auto* node = item (f))
                node->setOpen (true);
        for (auto f = movedPreset.getParentDirectory(); f.isAChildOf (library); f = f.getParentDirectory())
            if (auto* node = item (f))
                node->setOpen (true);
        ASSERT_NE (item (movedPreset), nullptr);
        EXPECT_EQ (item (movedPreset)->getId(), db.getPresetByFileUrl (juce::URL (movedPreset)).presetId);
        // Two toggles leave the star as it was. If the node did not know its row, marking it would
        // add one, and the count below would be 2.
        item (movedPreset)->toggleFavorite();
        item (movedPreset)->toggleFavorite();
        EXPECT_EQ (countRowsNaming (movedPreset), 1);
        std::cout << c.what << ": favourites at the new place " << favouritesThere << ", left at the old " << favouritesLeft
                  << "; index rows at the old place " << indexedBelow (c.moved) << ", at the new " << indexedBelow (c.after)
                  << " of " << indexedBefore << std::endl;

        // Back where it was for the next case.
        ASSERT_TRUE (c.after.moveFileTo (c.moved));
        // The file move alone goes past the browser, so the rows have to be taken back too;
        // otherwise the next case would start with addresses that no longer exist.
        db.relocatePath (c.after, c.moved);
    }
}
