/*
 * Shows the sample library folder as a searchable tree beside a detail pane, and carries out what
 * the user asks of its folders and libraries. Most changes follow one path: the disk is changed
 * first, then the database rows and the search index, and then refresh rebuilds the tree. The
 * search text, the two lists of matching paths that the root item reads through pointers, and
 * selectedLibraryPath are the shared state. selectedLibraryPath decides whether the detail pane is
 * shown. Dialogs answer later, so their callbacks hold a SafePointer and a path, not a tree item.
 */
#include "ui/browser/ZKFileBrowser.h"

#include "foundation/ZKLogger.h"
#include "platform/ZKTrash.h"
#include "processor/ZKFileManager.h"
#include "ui/browser/ZKBrowserPictures.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKShellPlatform.h"

namespace
{
// The logger may be null here, in which case the text is dropped and the calling operation goes
// on.
void logImportant (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}

const char* indexFailure = "The database class was unable to add preset to the search index.";

// Adds to `into` every item that `from` holds open (the tree view's openness XML: nested "OPEN"
// elements named by the items' ids).
void mergeOpenness (juce::XmlElement& into, const juce::XmlElement& from)
{
    for (auto* child : from.getChildWithTagNameIterator ("OPEN"))
    {
        // Items are matched by id within the same parent. If `into` holds Keys open and `from`
        // holds Keys open with Grand open inside it, the call for Keys finds no Grand and adds a
        // copy of it with everything below. An entry that `into` holds under another tag than OPEN
        // stays as it is.
        const auto id = child->getStringAttribute ("id");
        auto* same = into.getChildByAttribute ("id", id);
        if (same == nullptr)
            into.addChildElement (new juce::XmlElement (*child));
        else if (same->hasTagName ("OPEN"))
            mergeOpenness (*same, *child);
    }
}
} // namespace

// The root item gets the addresses of the two match lists, not their contents. refresh and
// collectMatches can therefore refill the lists without handing them over again, and the lists
// must outlive the item's use of them.
ZKFileBrowser::ZKFileBrowser (ZKModalManager& modals, ZKDatabase& db, ZKFileManager& files)
    : database (db), modalManager (modals), fileManager (files),
      rootItem (this, &db, files.sampleLibraryFolder, {}, {}, ZKFileBrowserTreeViewItem::Root, 0, {}, {},
                &matchingLibraryPaths, &matchingFolderPaths)
{
    treeView.setRootItem (&rootItem);
    treeView.setRootItemVisible (false);
    treeView.setMultiSelectEnabled (true);
    addAndMakeVisible (treeView);

    ZKBrowserPictures::setUpIconButton (newFolderButton, ZKBrowserPictures::newFolder());
    newFolderButton.addListener (this);
    addAndMakeVisible (newFolderButton);

    searchBox.setMultiLine (false);
    searchBox.setJustification (juce::Justification::centredLeft);
    searchBox.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    searchBox.setColour (juce::TextEditor::textColourId, juce::Colour (0xff808080));
    searchBox.setTextToShowWhenEmpty ("Search", juce::Colour (0xffd3d3d3));
    // Escape in the box leaves the library browser, as anywhere in it.
    searchBox.setEscapeAndReturnKeysConsumed (false);
    searchBox.addListener (this);
    addAndMakeVisible (searchBox);

    ZKBrowserPictures::setUpIconButton (optionsButton, ZKBrowserPictures::options());
    optionsButton.addListener (this);
    addAndMakeVisible (optionsButton);

    detail.addListener (this);
    // The detail pane is added hidden and stays so until a library is selected and resized shows
    // it.
    addChildComponent (detail);

    // The call is forced because the search text is still empty, and an unforced call with the
    // same text would return before building the tree. Listening to the database starts only after
    // this first build.
    setSearchText ({}, true);
    database.addListener (this);
}

ZKFileBrowser::~ZKFileBrowser()
{
    database.removeListener (this);
    detail.removeListener (this);
    searchBox.removeListener (this);
    optionsButton.removeListener (this);
    newFolderButton.removeListener (this);
    // A juce::TreeView does not own its root item. Detaching it here keeps the view from reaching
    // the root item while the members are destroyed.
    treeView.setRootItem (nullptr);
}

juce::String ZKFileBrowser::getLibraryFolderPath() const
{
    return fileManager.sampleLibraryFolder;
}

//==============================================================================
void ZKFileBrowser::setSearchText (const juce::String& text, bool force)
{
    // The unforced call saves a rebuild when Return is pressed on an unchanged text.
    if (! force && text == searchText)
        return;
    // The open folders are stored only on the step from no search to a search. Going from "pia" to
    // "piano" keeps the state stored before "pia", so that refresh can bring it back once the box
    // is emptied.
    if (searchText.isEmpty() && text.isNotEmpty())
        opennessBeforeSearch = treeView.getOpennessState (false);
    searchText = text;
    refresh (&rootItem);
}

// Fills the two lists with the index hits below folderPath. Folder hits replace the earlier ones
// or are merged into them, as replaceFolders says, while library hits are only appended, so a full
// new search has to clear that list first, as refresh does. With no search text both lists stay as
// they are.
void ZKFileBrowser::collectMatches (const juce::String& folderPath, bool replaceFolders)
{
    if (searchText.isEmpty())
        return;

    juce::StringArray folders;
    // Passing the path through juce::File gives it the same form as the paths added below, so that
    // equal places compare as equal strings.
    for (const auto& row : database.searchIndex (searchText, ZKSearchIndexKindFolder, folderPath))
        folders.add (juce::File (juce::String (row.path)).getFullPathName());
    if (replaceFolders)
        matchingFolderPaths = folders;
    else
        matchingFolderPaths.mergeArray (folders);

    const juce::File libraryFolder (getLibraryFolderPath());
    for (const auto& row : database.searchIndex (searchText, ZKSearchIndexKindSampleLibrary, folderPath))
    {
        const juce::File library (juce::String (row.path));
        matchingLibraryPaths.add (library.getFullPathName());

        auto current = library;
        // The folders above a matching library count as matches too, so that the tree can lead
        // down to it. With the library folder /Lib, a hit at /Lib/Keys/Grand/Piano.zkbundle adds
        // /Lib/Keys/Grand and /Lib/Keys and stops at /Lib. The climb also ends at the top of the
        // drive, at a folder that does not exist, or after 10 levels.
        for (int level = 0; level < 10; ++level)
        {
            const auto parent = current.getParentDirectory();
            if (parent == current || parent == libraryFolder || parent.getFullPathName().isEmpty() || ! parent.exists())
                break;
            matchingFolderPaths.addIfNotAlreadyThere (parent.getFullPathName());
            current = parent;
        }
    }
}

// Collects the matches again and rebuilds the tree from the given item, or from the root when it
// is null. The lists and the root's path and filter text have to be up to date before the item is
// opened again, because the items read them. Item pointers obtained before this call should be
// looked up again with findItem.
void ZKFileBrowser::refresh (juce::TreeViewItem* item)
{
    matchingLibraryPaths.clear();
    matchingFolderPaths.clear();
    collectMatches (getLibraryFolderPath(), true);

    // The root follows the library folder, which the preferences may have changed.
    if (rootItem.getPath() != getLibraryFolderPath())
        rootItem.setPath (getLibraryFolderPath());
    if (rootItem.getFilterText() != searchText)
        rootItem.setFilterText (searchText);

    if (item == nullptr)
        item = &rootItem;

    // The openness is read before the item is closed below, otherwise the state of everything
    // under it would be lost.
    auto state = treeView.getOpennessState (false);
    // When a search has just been cleared, the stored state comes back with the folders opened
    // during the search added to it. Moving it out leaves the member null, so later refreshes use
    // the current state until another search starts.
    if (searchText.isEmpty() && opennessBeforeSearch != nullptr)
    {
        if (state != nullptr)
            mergeOpenness (*opennessBeforeSearch, *state);
        state = std::move (opennessBeforeSearch);
    }

    // Closing the item and letting the restored state open it again makes its openness really
    // change, where restoring over an open item would change nothing.
    item->setOpen (false);
    if (state != nullptr)
        treeView.restoreOpennessState (*state, false);
    // The root row is not shown, so the user has no way to open it, and a closed root would leave
    // the tree empty.
    if (item == &rootItem)
        rootItem.setOpen (true);

    // A library the search no longer shows leaves the detail pane.
    if (selectedLibraryPath.isNotEmpty() && findItem (selectedLibraryPath) == nullptr)
    {
        selectedLibraryPath.clear();
        updateDetailForSelection();
    }
}

// Looks depth first through the sub-items the tree holds at this moment and returns null when none
// has the path. The root is compared as a file, the others by the exact path text, so callers
// should pass full path names. The pointer is good only until the tree is rebuilt.
ZKFileBrowserTreeViewItem* ZKFileBrowser::findItem (const juce::String& path)
{
    if (path.isEmpty())
        return nullptr;
    if (juce::File (path) == juce::File (rootItem.getPath()))
        return &rootItem;

    std::function<ZKFileBrowserTreeViewItem* (juce::TreeViewItem&)> search = [&] (juce::TreeViewItem& node) -> ZKFileBrowserTreeViewItem*
    {
        for (int i = 0; i < node.getNumSubItems(); ++i)
            if (auto* child = dynamic_cast<ZKFileBrowserTreeViewItem*> (node.getSubItem (i)))
            {
                if (child->getPath() == path)
                    return child;
                if (auto* found = search (*child))
                    return found;
            }
        return nullptr;
    };
    return search (rootItem);
}

// Only the parent of the path is used, so the old path still works after its item was renamed or
// deleted. A parent that is not in the tree falls back to a refresh of the whole tree.
void ZKFileBrowser::refreshParentOf (const juce::String& path)
{
    auto* parent = findItem (juce::File (path).getParentDirectory().getFullPathName());
    refresh (parent != nullptr ? static_cast<juce::TreeViewItem*> (parent) : &rootItem);
}

// Brings the detail pane in line with the tree's selection. While selectedLibraryPath is set the
// pane keeps its contents; when it is empty, the first selected library takes over. With no
// library among the selected items the path is cleared and the pane is hidden.
void ZKFileBrowser::updateDetailForSelection()
{
    bool found = false;
    for (int i = 0; i < treeView.getNumSelectedItems(); ++i)
        if (auto* item = dynamic_cast<ZKFileBrowserTreeViewItem*> (treeView.getSelectedItem (i)))
            if (item->getType() == ZKFileBrowserTreeViewItem::SampleLibrary)
            {
                if (selectedLibraryPath.isEmpty())
                {
                    selectedLibraryPath = item->getPath();
                    detail.setSampleLibrary (item->getPath(), item->getSampleLibrary());
                }
                detail.setVisible (true);
                found = true;
                break;
            }

    if (! found)
    {
        selectedLibraryPath.clear();
        detail.setVisible (false);
    }
    resized();
}

//==============================================================================
void ZKFileBrowser::paint (juce::Graphics& g)
{
    // The line lies in the 2 pixel gap above the tools row. At a height of 600 the tree ends at
    // 568, the tools start at 570 and the line is drawn at 569. It stops at half the width when
    // the detail pane takes the other half.
    const float y = (float) (getHeight() - 31);
    const float x = selectedLibraryPath.isNotEmpty() ? (float) getWidth() * 0.5f : (float) getWidth();
    g.setColour (juce::Colour (0xffd3d3d3));
    g.drawLine (0.0f, y, x, y, 1.0f);
}

// Lays out the tree above the tools row, with the detail pane beside them when selectedLibraryPath
// is set. Both sides have the same flex, so a width of 800 gives 400 to each. The selection
// methods call this directly to show or hide the pane.
void ZKFileBrowser::resized()
{
    juce::FlexBox tools;
    tools.flexDirection = juce::FlexBox::Direction::row;
    tools.items.add (juce::FlexItem (newFolderButton).withWidth (30.0f));
    tools.items.add (juce::FlexItem (searchBox).withFlex (1.0f).withMargin ({ 2, 0, 2, 0 }));
    tools.items.add (juce::FlexItem (optionsButton).withWidth (30.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (treeView).withFlex (1.0f));
    column.items.add (juce::FlexItem (tools).withHeight (30.0f).withMargin ({ 2, 0, 0, 0 }));

    juce::FlexBox whole;
    whole.flexDirection = juce::FlexBox::Direction::row;
    whole.items.add (juce::FlexItem (column).withFlex (1.0f));
    const bool showDetail = selectedLibraryPath.isNotEmpty();
    if (showDetail)
        whole.items.add (juce::FlexItem (detail).withFlex (1.0f));
    whole.performLayout (getLocalBounds());
    detail.setVisible (showDetail);
    // The length of the line that paint draws depends on the selection, which can change without
    // any change of size, so the repaint is asked for here.
    repaint();
}

//==============================================================================
juce::PopupMenu ZKFileBrowser::buildOptionsMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (1, "Rescan Samples Folder");
    menu.addItem (2, "Show Samples Folder...");
    return menu;
}

// The numbers are the item ids from buildOptionsMenu. A menu closed without a choice gives 0,
// which matches neither branch.
void ZKFileBrowser::handleOptionsResult (int result)
{
    if (result == 1)
    {
        // The index is rebuilt before the refresh, because an active search takes its matches from
        // it.
        database.rebuildSearchIndex();
        refresh (&rootItem);
    }
    else if (result == 2)
    {
        if (const auto shown = fileManager.showSampleLibraryFolder(); shown.failed())
            modalManager.showMessage (shown.getErrorMessage());
    }
}

void ZKFileBrowser::buttonClicked (juce::Button* button)
{
    // The dialog and the menu both return at once and answer later. The safe pointer turns null if
    // the browser is deleted in the meantime, and the answer is then ignored.
    juce::Component::SafePointer<ZKFileBrowser> self (this);

    if (button == &newFolderButton)
    {
        modalManager.showModal (std::make_shared<ZKSimpleTextboxModal> ("New Folder:", "Folder name", juce::String(),
                                                                       [self] (bool ok, juce::String name)
                                                                       {
                                                                           if (ok && self != nullptr)
                                                                               self->createFolder (name);
                                                                       }),
                                300, 110, true);
    }
    else if (button == &optionsButton)
    {
        // The target area has no size and sits at the mouse, so the menu opens there and not along
        // the button's edge.
        const auto mouse = juce::Desktop::getMousePosition();
        buildOptionsMenu().showMenuAsync (juce::PopupMenu::Options()
                                              .withTargetComponent (&optionsButton)
                                              .withTargetScreenArea ({ mouse.x, mouse.y, 0, 0 }),
                                          [self] (int result)
                                          {
                                              if (self != nullptr)
                                                  self->handleOptionsResult (result);
                                          });
    }
}

void ZKFileBrowser::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    setSearchText (editor.getText(), false);
}

// Creates the folder inside the first selected item, or in the library folder when nothing is
// selected. It returns false when the place or the name is refused or the disk operation fails. A
// folder that already exists under that name counts as success, since createDirectory accepts it.
bool ZKFileBrowser::createFolder (const juce::String& name)
{
    juce::TreeViewItem* target = &rootItem;
    juce::String parentPath = getLibraryFolderPath();

    if (treeView.getNumSelectedItems() > 0)
    {
        target = treeView.getSelectedItem (0);
        auto* item = dynamic_cast<ZKFileBrowserTreeViewItem*> (target);
        // A selected preset stands for the folder that holds it. If that holder is a sample
        // library the check below still refuses, so no folder is made inside a library from here.
        if (item != nullptr && item->getType() == ZKFileBrowserTreeViewItem::Preset)
        {
            target = item->getParentItem();
            item = dynamic_cast<ZKFileBrowserTreeViewItem*> (target);
        }
        if (item == nullptr || item->getType() == ZKFileBrowserTreeViewItem::SampleLibrary)
            return false;
        parentPath = item->getPath();
    }

    const juce::File parent (parentPath);
    if (! parent.isDirectory() || ! ZKFileBrowserMoves::isPlainName (name))
        return false;

    const auto folder = parent.getChildFile (name);
    if (! folder.createDirectory())
        return false;

    refresh (target);
    // The folder that received the new one is opened so that the user sees the result.
    target->setOpen (true);
    return true;
}

//==============================================================================
void ZKFileBrowser::loadClicked (const juce::String& path, const ZKDatabaseSampleLibrary& library)
{
    sampleLibraryItemDoubleClicked (path, library);
}

// The whole tree is rebuilt whichever row went, so code that removes a row must not use its tree
// item afterwards.
void ZKFileBrowser::sampleLibraryRemoved (int)
{
    refresh (&rootItem);
}

// The tree is refreshed at once to match the emptied database, and again after a rescan if the
// user agrees to one.
void ZKFileBrowser::databaseCleared()
{
    refresh (&rootItem);
    juce::Component::SafePointer<ZKFileBrowser> self (this);
    modalManager.showModal (std::make_shared<ZKYesNoModal> (
                                "The database was successfully cleared.\n\nWould you like to scan the preset directory for presets?",
                                "Yes", "No",
                                [self] (bool yes)
                                {
                                    if (yes && self != nullptr)
                                    {
                                        self->database.rebuildSearchIndex();
                                        self->refresh (&self->rootItem);
                                    }
                                }),
                            300, 140, true);
}

void ZKFileBrowser::folderItemSelected (const juce::String&) { resized(); }
void ZKFileBrowser::folderItemDeselected (const juce::String&) { resized(); }

// The library selected last is the one shown. The path has to be set before resized, which gives
// the pane its space only when the path is not empty.
void ZKFileBrowser::sampleLibraryItemSelected (const juce::String& path, const ZKDatabaseSampleLibrary& library)
{
    detail.setVisible (true);
    selectedLibraryPath = path;
    detail.setSampleLibrary (path, library);
    resized();
}

void ZKFileBrowser::sampleLibraryItemDeselected (const juce::String& path)
{
    // Only the library on show gives up its place. If A and B are selected, B is shown and A is
    // deselected, the path still names B and the pane keeps it. If B goes instead,
    // updateDetailForSelection picks A.
    if (selectedLibraryPath == path)
        selectedLibraryPath.clear();
    updateDetailForSelection();
}

void ZKFileBrowser::sampleLibraryItemDoubleClicked (const juce::String& path, const ZKDatabaseSampleLibrary& library)
{
    // Copies: a listener may rebuild the tree that owns the originals.
    const auto p = path;
    const auto row = library;
    // A listener may remove itself or others while it is called. With three listeners, if the call
    // at index 2 removes two of them, index 1 is now out of range and is skipped, and index 0 is
    // still called.
    for (int i = listeners.size(); --i >= 0;)
        if (i < listeners.size())
            listeners.getUnchecked (i)->sampleLibrarySelected (p, row);
}

void ZKFileBrowser::presetItemDoubleClicked (const juce::String& path, const ZKDatabasePreset& preset)
{
    const auto p = path;
    const auto row = preset;
    for (int i = listeners.size(); --i >= 0;)
        if (i < listeners.size())
            listeners.getUnchecked (i)->presetSelected (p, row);
}

ZKDatabaseSampleLibrary ZKFileBrowser::toggleSampleLibraryFavorite (int id)
{
    return database.toggleFavoriteSampleLibrary (id);
}

ZKDatabasePreset ZKFileBrowser::togglePresetFavorite (int id)
{
    return database.toggleFavoritePreset (id);
}

//==============================================================================
void ZKFileBrowser::moveFailed (const juce::String& message)
{
    modalManager.showMessage (message);
}

// Brings the database, the detail pane and the match lists in line with a move. In renameItem the
// disk move has already succeeded when this runs, and a row that cannot be updated is logged
// without undoing it. An id of 0 or less skips the step that works by library id.
void ZKFileBrowser::itemMoved (const juce::String& oldPath, const juce::String& newPath, int id)
{
    const juce::File oldFile (oldPath), newFile (newPath);

    // Every row that names a place in what moved follows it, at once: the libraries (their covers
    // too), the presets with their favourites, and the search index.
    if (! database.relocatePath (oldFile, newFile))
        logImportant ("Unable to tell the internal sample database that " + juce::URL (oldFile).toString (false)
                      + " has moved to " + juce::URL (newFile).toString (false));

    // A library row that names another place than the item (its id is the item's) is moved by its id;
    // a preset's id is never taken for a library's.
    if (id > 0 && ! newFile.hasFileExtension (".zkpreset"))
        if (const auto library = database.getSampleLibrary (id);
            library.sampleLibraryId == id && library.fileUrl != juce::URL (newFile)
            && ! (library.fileUrl.isLocalFile() && library.fileUrl.getLocalFile().isAChildOf (newFile))
            && ! database.setSampleLibraryFileUrl (id, juce::URL (newFile)))
            logImportant ("Unable to tell the internal sample database that sample library ID " + juce::String (id)
                          + " has moved to " + juce::URL (newFile).toString (false));

    // The detail pane follows the library it shows, moved itself or inside a moved folder.
    if (selectedLibraryPath.isNotEmpty())
    {
        // The comparison uses paths alone, so it works although the old place no longer exists on
        // disk.
        const juce::File shown (selectedLibraryPath);
        if (shown == oldFile || shown.isAChildOf (oldFile))
        {
            // The part below the moved folder is kept. When /Lib/Keys becomes /Lib/Pianos and
            // /Lib/Keys/Grand.zkbundle is on show, the relative part is Grand.zkbundle and the new
            // path is /Lib/Pianos/Grand.zkbundle.
            const auto moved = shown == oldFile ? newFile : newFile.getChildFile (shown.getRelativePathFrom (oldFile));
            selectedLibraryPath = moved.getFullPathName();
            auto row = database.getSampleLibraryByFileUrl (juce::URL (moved));
            // The row is looked up under the new place because the rows were moved above. If none
            // is found there, the pane keeps the row it already shows with only the address
            // changed.
            if (row.sampleLibraryId <= 0)
            {
                row = detail.getSampleLibrary();
                row.fileUrl = juce::URL (moved);
            }
            detail.setSampleLibrary (selectedLibraryPath, row);
        }
    }

    // The folder matches are taken again from the index after it has followed the move, so that a
    // search in progress knows the new paths. This does nothing without a search text.
    collectMatches (newFile.getParentDirectory().getFullPathName(), true);
}

void ZKFileBrowser::renameItemRequested (ZKFileBrowserTreeViewItem& item)
{
    const auto type = item.getType();
    if (type != ZKFileBrowserTreeViewItem::Folder && type != ZKFileBrowserTreeViewItem::SampleLibrary)
        return;

    const bool isFolder = type == ZKFileBrowserTreeViewItem::Folder;
    // The path is copied because the item may be gone by the time the dialog is answered.
    // renameItem finds the item again from it.
    const auto path = item.getPath();
    juce::Component::SafePointer<ZKFileBrowser> self (this);
    modalManager.showModal (std::make_shared<ZKSimpleTextboxModal> (
                                isFolder ? "Rename Folder:" : "Rename Sample Library:",
                                isFolder ? "Folder name" : "Sample Library name",
                                juce::File (path).getFileNameWithoutExtension(),
                                [self, path] (bool ok, juce::String name)
                                {
                                    if (ok && self != nullptr)
                                        self->renameItem (path, name);
                                }),
                            300, 110, true);
}

// Renames on disk first and touches the database only if that worked, so a failed rename leaves
// both as they were. It returns false for an item no longer in the tree, a refused name, an
// unchanged name or any type other than folder and sample library.
bool ZKFileBrowser::renameItem (const juce::String& path, const juce::String& newName)
{
    auto* item = findItem (path);
    if (item == nullptr || ! ZKFileBrowserMoves::isPlainName (newName))
        return false;

    // The type, id and row are copied now, because the item must not be relied on once the
    // database and the tree begin to change.
    const auto type = item->getType();
    const int id = item->getId();
    const auto row = item->getSampleLibrary();
    const juce::File oldFile (path);

    if (type == ZKFileBrowserTreeViewItem::Folder)
    {
        const auto newFile = oldFile.getParentDirectory().getChildFile (newName);
        if (newFile == oldFile || ! ZKFileBrowserMoves::moveToFreeTarget (oldFile, newFile))
            return false;
        itemMoved (path, newFile.getFullPathName(), id);
        refreshParentOf (path);
        return true;
    }

    if (type != ZKFileBrowserTreeViewItem::SampleLibrary)
        return false;

    const auto extension = oldFile.getFileExtension();
    // The extension is put back because the dialog offers the name without it: Piano.zkbundle
    // renamed to Grand becomes Grand.zkbundle.
    const auto newFile = oldFile.getParentDirectory().getChildFile (newName + extension);
    if (newFile == oldFile || ! ZKFileBrowserMoves::moveToFreeTarget (oldFile, newFile))
        return false;

    itemMoved (path, newFile.getFullPathName(), id);

    // A cover inside the library moved with it: the information file keeps naming it as its author
    // did (relative to the library).
    auto coverArt = row.coverArtUrl;
    // The row was copied before the move, so its cover still names the old place. A cover at
    // Piano.zkbundle/art/cover.png is turned into Grand.zkbundle/art/cover.png. Covers elsewhere
    // keep their address.
    if (coverArt.isLocalFile())
        if (const auto art = coverArt.getLocalFile(); art.isAChildOf (oldFile))
            coverArt = juce::URL (newFile.getChildFile (art.getRelativePathFrom (oldFile)));
    VersionNumber version ("1.0.0");
    // For a library that belongs to a known product, the product's cover and downloaded version
    // replace the library's own cover and the default 1.0.0. A negative product id in the result
    // means that no product was found.
    if (row.productId.isNotEmpty())
    {
        const auto product = database.getProduct (row.productId.getIntValue());
        if (product.productId >= 0)
        {
            coverArt = product.coverArtUrl;
            version = product.downloadedVersion;
        }
    }
    // Only a library that is a folder has room for the information file; a library that is a
    // single file is left without one.
    if (newFile.isDirectory())
        ZKFileManager::writeLibraryInfoFile (newFile, newName, row.productId, coverArt, version);

    refreshParentOf (path);
    return true;
}

// Tells whether the current preset comes from this library, which deleteItem uses to refuse the
// deletion. The address in the row is tested as well as the path, because the two can differ.
bool ZKFileBrowser::isLoadedFrom (const juce::String& libraryPath, const ZKDatabaseSampleLibrary& row) const
{
    const auto current = fileManager.getCurrentPresetUrl();
    if (current.isEmpty())
        return false;

    const juce::File folder (libraryPath);
    if (current == row.fileUrl || current == juce::URL (folder))
        return true;

    // A preset inside the library folder is loaded from it too.
    return current.isLocalFile() && current.getLocalFile().isAChildOf (folder);
}

// Only folders and sample libraries can be deleted from here; for other items no question is
// asked.
void ZKFileBrowser::deleteItemRequested (ZKFileBrowserTreeViewItem& item)
{
    const auto type = item.getType();
    const juce::File file (item.getPath());
    juce::String message;
    if (type == ZKFileBrowserTreeViewItem::Folder)
        message = "Are you sure you want to delete\nthe \"" + file.getFileName()
                  + "\" folder? This will also delete any sample libraries inside this folder.";
    else if (type == ZKFileBrowserTreeViewItem::SampleLibrary)
        message = "Are you sure you want to delete\nthe \"" + file.getFileNameWithoutExtension() + "\" sample library?";
    else
        return;

    // Only the path is kept: the tree may be rebuilt while the question is up.
    const auto path = item.getPath();
    juce::Component::SafePointer<ZKFileBrowser> self (this);
    modalManager.showModal (std::make_shared<ZKYesNoModal> (message, "Yes", "No",
                                                           [self, path] (bool yes)
                                                           {
                                                               if (yes && self != nullptr)
                                                                   self->deleteItem (path);
                                                           }),
                            300, 200, true);
}

// Deletes a library through the file manager, or moves a folder to the trash and then removes its
// library rows. The result is true only when the deletion is complete within this call.
bool ZKFileBrowser::deleteItem (const juce::String& path)
{
    auto* item = findItem (path);
    if (item == nullptr)
        return false;

    // These copies are taken while the item is surely alive, since the steps below can rebuild the
    // tree.
    const auto type = item->getType();
    const auto row = item->getSampleLibrary();
    const juce::File file (path);
    bool result = false;

    if (type == ZKFileBrowserTreeViewItem::SampleLibrary)
    {
        if (isLoadedFrom (path, row))
        {
            modalManager.showMessage ("You can't delete the currently loaded library.");
            return false;
        }
        // Removing the row rebuilds the tree (sampleLibraryRemoved): item is not used after this.
        result = fileManager.deleteSampleLibrary (file, row);
    }
    else if (type == ZKFileBrowserTreeViewItem::Folder)
    {
        // The rows go only once the folder is really gone. Where no trash can take it (another
        // drive), the user is asked whether it is to go for good.
        if (! ZKTrash::moveToTrash (file))
        {
            logImportant ("Unable to move the folder " + path + " to the trash.");
            juce::Component::SafePointer<ZKFileBrowser> self (this);
            modalManager.showModal (std::make_shared<ZKYesNoModal> (
                                        "The folder \"" + file.getFileName()
                                            + "\" cannot be moved to the trash.\nDo you want to delete it permanently?",
                                        "Delete", "Cancel",
                                        [self, path] (bool yes)
                                        {
                                            if (yes && self != nullptr)
                                                self->deleteFolderPermanently (path);
                                        }),
                                    300, 200, true);
            // False here means not deleted yet. If the user agrees, deleteFolderPermanently
            // finishes the work later, rows and tree included.
            return false;
        }
        result = database.removeSampleLibrariesInFolder (file);
    }
    else
    {
        return false;
    }

    // The selection and the tree are updated only after success, so a failed deletion leaves the
    // view as it was.
    if (result)
        forgetDeleted (path);
    return result;
}

bool ZKFileBrowser::deleteFolderPermanently (const juce::String& path)
{
    const juce::File file (path);
    // The database is left alone unless the folder is gone from the disk. A folder that
    // disappeared while the question was open ends here too, with the same message.
    if (! file.isDirectory() || ! file.deleteRecursively() || file.exists())
    {
        logImportant ("Unable to delete the folder " + path + ".");
        modalManager.showMessage ("Unable to delete the folder \"" + file.getFileName() + "\".");
        return false;
    }
    const bool result = database.removeSampleLibrariesInFolder (file);
    if (result)
        forgetDeleted (path);
    return result;
}

// The path is emptied before resized runs, because resized shows the pane again whenever the path
// is set. The refresh starts from the parent, since the deleted item itself can no longer be
// found.
void ZKFileBrowser::forgetDeleted (const juce::String& path)
{
    selectedLibraryPath.clear();
    treeView.clearSelectedItems();
    detail.setVisible (false);
    resized();
    refreshParentOf (path);
    resized();
}

void ZKFileBrowser::convertToFolderRequested (ZKFileBrowserTreeViewItem& item)
{
    convertToFolder (item.getPath());
}

void ZKFileBrowser::convertToSampleLibraryRequested (ZKFileBrowserTreeViewItem& item)
{
    convertToSampleLibrary (item.getPath());
}

void ZKFileBrowser::revealItemRequested (ZKFileBrowserTreeViewItem& item)
{
    const juce::File file (item.getPath());
    // A plain folder is opened itself. For a library or a preset the folder that contains it is
    // opened, so /Lib/Keys/Grand.zkbundle shows /Lib/Keys.
    const bool plainFolder = file.isDirectory() && ! ZKFileManager::isSampleLibraryFolder (file);
    const auto what = item.getType() == ZKFileBrowserTreeViewItem::Preset        ? "The preset's folder"
                    : item.getType() == ZKFileBrowserTreeViewItem::SampleLibrary ? "The library's folder"
                                                                                 : "The folder";

    if (const auto shown = ZKShellPlatform::showFolder (plainFolder ? file : file.getParentDirectory(), what); shown.failed())
        modalManager.showMessage (shown.getErrorMessage());
}

// Turns a library into a plain folder by taking off its extension, deleting its information file,
// removing its library row and indexing its contents as a folder. A step that fails on the disk is
// logged and the conversion goes on, with `folder` naming wherever the contents are now.
void ZKFileBrowser::convertToFolder (const juce::String& path)
{
    auto* item = findItem (path);
    const juce::File oldFolder (path);
    if (item == nullptr || item->getType() != ZKFileBrowserTreeViewItem::SampleLibrary || ! oldFolder.isDirectory())
        return;

    auto folder = oldFolder;
    if (oldFolder.hasFileExtension (".zkbundle"))
    {
        // Piano.zkbundle becomes Piano. If that name cannot be used the folder keeps its old one,
        // and the later steps work on the old path.
        const auto renamed = oldFolder.withFileExtension ({});
        if (ZKFileBrowserMoves::moveToFreeTarget (oldFolder, renamed))
            folder = renamed;
        else
            logImportant ("ZKFileBrowser was unable to rename folder " + oldFolder.getFullPathName() + " to "
                          + renamed.getFullPathName());
    }

    const auto info = folder.getChildFile ("ZKLibraryInfo.xml");
    if (info.existsAsFile() && ! info.deleteFile())
        logImportant ("File browser was unable to delete the file " + info.getFullPathName());

    // The row goes first; its removal refreshes the tree, so the node is looked up again afterwards.
    const auto row = database.getSampleLibraryByFileUrl (juce::URL (oldFolder));
    if (row.sampleLibraryId != -1)
        database.removeSampleLibrary (row.sampleLibraryId);

    // The presets inside keep their rows (and favourites) under the folder's new name; the index is
    // made again for the folder below.
    if (folder != oldFolder && ! database.relocatePath (oldFolder, folder, false))
        logImportant ("Unable to tell the internal sample database that " + oldFolder.getFullPathName() + " has moved to "
                      + folder.getFullPathName());

    {
        // The lock is held from reading the slot number to the last write, so other code that
        // takes the same lock cannot come between them. The old entry goes first, so the place is
        // not listed both as a library and as a folder.
        const juce::ScopedLock indexLock (database.getIndexLock());
        const int slot = database.getCurrentSearchIndex();
        database.removeFromSearchIndex (slot, oldFolder.getFullPathName());
        // A negative result means the entry was not added. The contents are indexed only when the
        // folder's own entry went in.
        if (database.addToSearchIndex (slot, folder.getFullPathName(), folder.getFileNameWithoutExtension(),
                                       ZKSearchIndexKindFolder) < 0)
            logImportant (indexFailure);
        else
            database.indexFolder (slot, folder, 10);
    }

    // The item is looked up by the old path, which it may still carry until the refresh. If the
    // tree has already dropped it there is nothing to change.
    if (auto* again = findItem (path))
        again->setType (ZKFileBrowserTreeViewItem::Folder);
    refreshParentOf (path);
}

// The reverse of convertToFolder: adds the extension, makes sure there is an information file and
// a library row, and replaces the index entry with one for a library. Here too a failed rename is
// logged and the work goes on under the old name.
void ZKFileBrowser::convertToSampleLibrary (const juce::String& path)
{
    auto* item = findItem (path);
    const juce::File oldFolder (path);
    if (item == nullptr || item->getType() != ZKFileBrowserTreeViewItem::Folder || ! oldFolder.isDirectory())
        return;

    auto folder = oldFolder;
    if (! oldFolder.hasFileExtension (".zkbundle"))
    {
        const auto renamed = oldFolder.withFileExtension (".zkbundle");
        if (ZKFileBrowserMoves::moveToFreeTarget (oldFolder, renamed))
            folder = renamed;
        else
            logImportant ("File browser was unable to rename folder " + oldFolder.getFullPathName() + " to "
                          + renamed.getFullPathName());
    }

    auto name = folder.getFileNameWithoutExtension();
    juce::String productId;
    // The row is read under the old address before relocatePath moves it. Its name and product id,
    // where set, take precedence over the name taken from the folder.
    const auto row = database.getSampleLibraryByFileUrl (juce::URL (oldFolder));
    if (row.sampleLibraryId != -1)
    {
        if (row.name.isNotEmpty())
            name = row.name;
        if (row.productId.isNotEmpty())
            productId = row.productId;
    }

    // An information file that is already there is kept as it is; one is written only when it is
    // missing.
    if (! folder.getChildFile ("ZKLibraryInfo.xml").existsAsFile()
        && ! ZKFileManager::writeLibraryInfoFile (folder, name, productId, {}, VersionNumber ("1.0.0")))
        logImportant ("File browser was unable to create a ZKLibraryInfo.xml file for " + folder.getFullPathName());

    // Whatever rows name places in the folder follow its new name (the presets with their favourites).
    if (folder != oldFolder && ! database.relocatePath (oldFolder, folder))
        logImportant ("Unable to tell the internal sample database that " + oldFolder.getFullPathName() + " has moved to "
                      + folder.getFullPathName());
    // This tests the copy read before the move, so a library that already had a row does not get a
    // second one. The information file was dealt with above, hence InfoFile::leave.
    if (row.sampleLibraryId == -1)
        database.addOrUpdateSampleLibrary (folder, name, productId, VersionNumber ("0.0.0"), ZKDatabase::InfoFile::leave);

    {
        const juce::ScopedLock indexLock (database.getIndexLock());
        const int slot = database.getCurrentSearchIndex();
        database.removeFromSearchIndex (slot, oldFolder.getFullPathName());
        // relocatePath may already have carried the index entry to the new path, so both paths are
        // cleared before the library entry is added. Otherwise the folder could be listed twice,
        // once under each kind.
        database.removeFromSearchIndex (slot, folder.getFullPathName());
        if (database.addToSearchIndex (slot, folder.getFullPathName(), name, ZKSearchIndexKindSampleLibrary) < 0)
            logImportant (indexFailure);
    }

    if (auto* again = findItem (path))
        again->setType (ZKFileBrowserTreeViewItem::SampleLibrary);
    // The rename changed only the last part of the path, so the parent of the old path is also the
    // parent of the new one.
    refreshParentOf (path);
}
