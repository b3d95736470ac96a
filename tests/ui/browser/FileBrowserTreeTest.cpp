// The file browser's tree: what a search shows, clicks on rows and stars, and the menu of each kind
// of row, on a library folder the fixture writes.
#include "BrowserTestSupport.h"

#include "support/FakeDesktopOpener.h"

using namespace browsertest;

namespace
{
// Keeps the names in the order given. The search cases sort copies of both lists before comparing,
// so a case may name its rows in any order.
juce::StringArray rows (std::initializer_list<const char*> names)
{
    juce::StringArray a;
    for (auto* n : names)
        a.add (n);
    return a;
}
} // namespace

class FileBrowserTreeTest : public BrowserFixture {};

TEST_F (FileBrowserTreeTest, SearchShowsMatchesAndTheFoldersAboveThem)
{
    buildIndex();
    auto& b = makeBrowser();

    // Plain folders show their bare name, while libraries and presets carry a kind in brackets.
    // The names a_b and axb differ in one character, to catch a search that takes the underscore
    // as "any one character", as SQL's LIKE does.
    const auto everything = rows ({ "HiddenOnly", "Empty", "Keys", "Nested", "Strings [Sample Library]", "Pad [Preset]",
                                    "Warm Pads [Sample Library]", "Soft [Preset]", "Deep [Preset]", "a_b", "axb",
                                    "Lone [Preset]" });
    // "pad" and "PAD" expect the same rows, so case must not matter. Soft and Deep come along with
    // the library Warm Pads though their own names don't match, while "Pad [Preset]" stays out
    // although its name does. "a_b" must not bring up axb.
    const struct
    {
        const char* text;
        juce::StringArray expected;
    } cases[] = {
        { "", everything },
        { "pad", rows ({ "Keys", "Warm Pads [Sample Library]", "Soft [Preset]", "Deep [Preset]" }) },
        { "PAD", rows ({ "Keys", "Warm Pads [Sample Library]", "Soft [Preset]", "Deep [Preset]" }) },
        { "a_b", rows ({ "a_b" }) },
    };

    for (const auto& c : cases)
    {
        // The false keeps setText from sending a change message, so the search is applied by the
        // Return handler called next.
        b.searchBox.setText (c.text, false);
        b.textEditorReturnKeyPressed (b.searchBox);
        auto shown = openAllAndList (b.getRootItem());
        auto expected = c.expected;
        // Sorting both sides makes this a check of which rows exist and how often, not of their
        // order; the order is checked after the loop.
        shown.sort (false);
        expected.sort (false);
        EXPECT_EQ (shown.joinIntoString ("|"), expected.joinIntoString ("|")) << "search \"" << c.text << "\"";
    }

    // Subfolders come first, then presets and libraries, each group in code-point order.
    b.searchBox.setText ({}, false);
    b.textEditorReturnKeyPressed (b.searchBox);
    juce::StringArray top;
    for (int i = 0; i < b.getRootItem().getNumSubItems(); ++i)
        top.add (dynamic_cast<ZKFileBrowserTreeViewItem*> (b.getRootItem().getSubItem (i))->getDisplayName());
    // Upper case sorts before lower case, so Keys (K is 75) precedes a_b (a is 97), and a_b
    // precedes axb because _ is 95 and x is 120. Lone starts with a capital and still comes last,
    // since presets follow the folders.
    EXPECT_EQ (top.joinIntoString ("|"), "Empty|HiddenOnly|Keys|a_b|axb|Lone [Preset]");

    snapshot (b, "file-browser");
}

TEST_F (FileBrowserTreeTest, ReturnWithTheSameTextKeepsTheTree)
{
    auto& b = makeBrowser();
    auto* keysNode = item (keys);
    ASSERT_NE (keysNode, nullptr);

    b.searchBox.setText ({}, false);
    b.textEditorReturnKeyPressed (b.searchBox);
    // The same pointer means that the same node is still in the tree. This holds when the search
    // text hasn't changed; refresh below has no such shortcut.
    EXPECT_EQ (item (keys), keysNode); // not rebuilt

    keysNode->setOpen (true);
    b.refresh (&b.getRootItem());
    // The rows are looked up by path from here on, because a rebuild may have deleted the node
    // keysNode points to.
    ASSERT_NE (item (keys), nullptr);
    EXPECT_TRUE (item (keys)->isOpen()); // openness survives a rebuild
    EXPECT_NE (item (warmPads), nullptr);
}

// A search that hides the library in the detail pane hides the pane; clearing the search brings back
// open what the user had open before it, also the folders the search hid, and what was opened during it.
TEST_F (FileBrowserTreeTest, ASearchHidesTheDetailOfAHiddenLibraryAndClearingItReopensTheFolders)
{
    buildIndex();
    auto& b = makeBrowser();
    const auto search = [&b] (const juce::String& text)
    {
        b.searchBox.setText (text, false);
        b.textEditorReturnKeyPressed (b.searchBox);
    };

    // The folders are opened from the outside in, so that each row exists by the time it is looked
    // up.
    item (keys)->setOpen (true);
    item (nested)->setOpen (true);
    // The second true deselects other rows first. Selecting in code has the same effect on the
    // detail pane as a click.
    item (warmPads)->setSelected (true, true);
    ASSERT_TRUE (b.detail.isVisible());
    ASSERT_EQ (b.getSelectedLibraryPath(), warmPads.getFullPathName());

    // "Strings" doesn't match Warm Pads, so its row goes, and the pane and the selected path must
    // go with it instead of showing a library that is no longer listed.
    search ("Strings");
    EXPECT_EQ (item (warmPads), nullptr);
    EXPECT_FALSE (b.detail.isVisible());
    EXPECT_EQ (b.getSelectedLibraryPath(), "");

    // A search that keeps the library keeps the pane.
    search ({});
    // The library has to be selected again, because the search before emptied the selected path.
    item (warmPads)->setSelected (true, true);
    search ("Warm");
    EXPECT_TRUE (b.detail.isVisible());
    EXPECT_EQ (b.getSelectedLibraryPath(), warmPads.getFullPathName());

    // "a_b" hides Keys; it is opened during the search and kept open with Keys after it.
    search ("a_b");
    ASSERT_EQ (item (keys), nullptr);
    const auto aB = library.getChildFile ("a_b");
    item (aB)->setOpen (true);
    search ({});
    ASSERT_NE (item (keys), nullptr);
    // Keys and Nested were opened before the first search and have since been through several, so
    // their open state must outlast more than one rebuild.
    EXPECT_TRUE (item (keys)->isOpen());
    ASSERT_NE (item (nested), nullptr);
    EXPECT_TRUE (item (nested)->isOpen());
    EXPECT_TRUE (item (aB)->isOpen());
}

TEST_F (FileBrowserTreeTest, ClicksSelectRowsAndTheStarTogglesTheFavourite)
{
    auto& b = makeBrowser();
    item (keys)->setOpen (true);
    auto* pads = item (warmPads);
    ASSERT_NE (pads, nullptr);
    // The id is copied so that the database can be asked about the library without the node, which
    // may be replaced after a click.
    const int id = pads->getId();
    ASSERT_GT (id, 0);

    // The row must lie in the visible part of the tree to be clicked, and pending layout must be
    // done before its position is read.
    b.treeView.scrollToKeepItemVisible (pads);
    flushMessages();
    const auto row = pads->getItemPosition (true);
    // The row's position is relative to the tree view, but mouseClick takes points of the browser,
    // hence the conversion.
    const auto inTree = b.getLocalPoint (&b.treeView, row.getPosition());

    // A click on the text selects the library and shows the detail pane.
    mouseClick (b, inTree + juce::Point<int> (80, 10), juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (item (warmPads)->isSelected());
    EXPECT_EQ (b.getSelectedLibraryPath(), warmPads.getFullPathName());
    EXPECT_TRUE (b.detail.isVisible());
    // The click landed 80 pixels into the row, past the star, so it must select without touching
    // the favourite.
    EXPECT_FALSE (processor->database.getSampleLibrary (id).isFavorite);

    // A click on the star marks it.
    const int indent = row.getX();
    mouseClick (b, inTree + juce::Point<int> (8, 10), juce::ModifierKeys::leftButtonModifier);
    EXPECT_TRUE (processor->database.getSampleLibrary (id).isFavorite);
    // The row's own data must agree with the database, or the star would be drawn from an old
    // state.
    EXPECT_TRUE (item (warmPads)->getSampleLibrary().isFavorite);

    auto image = snapshot (b, "file-browser-selected");
    // This pixel lies 3 pixels below the row's top edge, in its background. Component coordinates
    // serve as image coordinates, so the snapshot must be at scale 1.
    const auto rowPixel = image.getPixelAt (b.getLocalPoint (&b.treeView, juce::Point<int> (indent + 150, row.getY() + 3)).x,
                                            b.getLocalPoint (&b.treeView, juce::Point<int> (indent + 150, row.getY() + 3)).y);
    EXPECT_EQ (rowPixel.getARGB(), 0xffadd8e6u);
    const auto star = image.getPixelAt (inTree.x + 7, inTree.y + 10);
    // The row's colour ffadd8e6 has red 173 and blue 230, so a pixel of plain background fails
    // both limits.
    EXPECT_GT (star.getRed(), 180); // the golden star, not the blue row
    EXPECT_LT (star.getBlue(), 120);

    // Again: unmarked.
    mouseClick (b, inTree + juce::Point<int> (8, 10), juce::ModifierKeys::leftButtonModifier);
    EXPECT_FALSE (processor->database.getSampleLibrary (id).isFavorite);
}

TEST_F (FileBrowserTreeTest, MenuItemsFollowTheKindOfRow)
{
    // The library is written before the browser is made, so the first tree already holds it. Its
    // expected menu is that of Warm Pads without item 4.
    library.getChildFile ("Store.zkbundle").createDirectory();
    ZKFileManager::writeLibraryInfoFile (library.getChildFile ("Store.zkbundle"), "Store", "77", {}, VersionNumber ("1.0.0"));
    auto& b = makeBrowser();
    item (keys)->setOpen (true);
    // Warm Pads is opened so that the row of its preset Soft can be found.
    item (warmPads)->setOpen (true);

    // Flattens a menu into one string, so that a single comparison covers ids, texts, order and
    // enabled state, as in "2 Delete Folder... (disabled)". The ids count because handleMenuResult
    // acts on them.
    const auto describe = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& i = it.getItem();
            if (i.isSeparator)
                items.add ("-");
            else
                items.add (juce::String (i.itemID) + " " + i.text + (i.isEnabled ? "" : " (disabled)"));
        }
        return items.joinIntoString ("|");
    };

    const struct
    {
        juce::File file;
        const char* expected;
    } cases[] = {
        { warmPads, "5 Load Sample Library...|6 Mark as Favorite|-|1 Rename Sample Library...|2 Delete Sample Library..."
                    "|4 Turn this sample library into a folder|7 Reveal in Explorer" },
        { library.getChildFile ("Store.zkbundle"), "5 Load Sample Library...|6 Mark as Favorite|-|1 Rename Sample Library..."
                                                   "|2 Delete Sample Library...|7 Reveal in Explorer" },
        { warmPads.getChildFile ("Soft.zkpreset"), "5 Load Preset...|6 Mark as Favorite|7 Reveal in Explorer" },
        { keys, "1 Rename Folder...|2 Delete Folder... (disabled)|3 Mark this folder as a sample library|7 Reveal in Explorer" },
        { library.getChildFile ("HiddenOnly"), "1 Rename Folder...|2 Delete Folder... (disabled)"
                                               "|3 Mark this folder as a sample library|7 Reveal in Explorer" },
        { library.getChildFile ("Empty"), "1 Rename Folder...|2 Delete Folder...|3 Mark this folder as a sample library"
                                          "|7 Reveal in Explorer" },
    };
    for (const auto& c : cases)
    {
        auto* node = item (c.file);
        ASSERT_NE (node, nullptr) << c.file.getFullPathName();
        EXPECT_EQ (describe (node->buildPopupMenu()), juce::String (c.expected)) << c.file.getFileName();
    }
    EXPECT_EQ (b.getRootItem().buildPopupMenu().getNumItems(), 0);

    // After a toggle the favourite item reads "Unmark".
    item (warmPads)->handleMenuResult (6);
    EXPECT_TRUE (describe (item (warmPads)->buildPopupMenu()).contains ("6 Unmark as Favorite"));
}

TEST_F (FileBrowserTreeTest, RevealHandsTheOpenerOnePlainArgument)
{
    // A stand-in opener first on PATH records its arguments; a shell would have run the command.
    zktest::FakeDesktopOpener opener;
    const auto oldCwd = juce::File::getCurrentWorkingDirectory();
    // A shell running the folder's name as a command would create m in the working directory, so
    // that is set to a place the last checks can look at.
    folder.setAsCurrentWorkingDirectory();

    // A legal folder name that a POSIX shell would expand as a command.
    const auto hostile = library.getChildFile ("$(touch m)");
    hostile.createDirectory();
    makeBrowser();
    auto* node = item (hostile);
    ASSERT_NE (node, nullptr);
    node->handleMenuResult (7);

    opener.waitForCalls (1);
    oldCwd.setAsCurrentWorkingDirectory();

    const auto calls = opener.calls();
    ASSERT_EQ (calls.size(), 1u);
    const auto& args = calls[0];
    // One argument also shows that the path wasn't split at its space, which would give two.
    ASSERT_EQ (args.size(), 1);
    EXPECT_TRUE (args[0].endsWith ("$(touch m)")) << args[0];
    EXPECT_FALSE (folder.getChildFile ("m").exists());
    EXPECT_FALSE (library.getChildFile ("m").exists());
}

// Without the desktop's opener, "Reveal in Explorer" tells the user which folder could not be shown,
// why, and where it is, in a message over the browser.
TEST_F (FileBrowserTreeTest, RevealWithoutAnOpenerSaysWhyAndWhereTheFolderIs)
{
    auto& b = makeBrowser();
    b.addAndMakeVisible (modals);
    modals.setBounds (b.getLocalBounds());
    // Reads the newest modal. The placeholder covers both an empty stack and a modal of another
    // class, so a failure prints a readable mismatch instead of following a null pointer.
    const auto message = [this]() -> juce::String
    {
        auto* shown = modals.getNumEntries() > 0 ? dynamic_cast<ZKSimpleMessageModal*> (modals.getEntry (modals.getNumEntries() - 1)) : nullptr;
        return shown != nullptr ? shown->messageLabel.getText() : "<no message>";
    };
    // Must exist before the menu calls, and stays in force until the test ends.
    const zktest::NoDesktopOpener noOpener;

    ASSERT_NE (item (lone), nullptr);
    item (lone)->handleMenuResult (7);
    // A preset's row reveals the folder that holds it, here the library folder, whereas the row of
    // Keys below reveals Keys itself.
    EXPECT_EQ (message(), "The preset's folder can't be shown: \"xdg-open\" is not installed. The folder is:\n" + library.getFullPathName());
    snapshot (b, "reveal-without-opener");
    // Clears the first message, so that the next check can't read it again.
    modals.hideAllModals();

    ASSERT_NE (item (keys), nullptr);
    item (keys)->handleMenuResult (7);
    EXPECT_EQ (message(), "The folder can't be shown: \"xdg-open\" is not installed. The folder is:\n" + keys.getFullPathName());
    b.removeChildComponent (&modals);
}
