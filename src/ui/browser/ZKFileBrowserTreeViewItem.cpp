/*
 * Builds the browser's tree from the disk one level at a time: opening a node discards its
 * children and lists its folder again. Libraries and presets take their rows from the database,
 * which is given a row for those it does not know yet. Selection, double clicks and menu choices
 * go to the listener, while a drag and drop move is carried out here and then reported to it.
 * After a drop the root is closed and reopened to show the new state. The search text and pointers
 * to the two match lists pass from parent to child, so the lists must outlive the nodes.
 */
#include "ui/browser/ZKFileBrowserTreeViewItem.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKInstallStaging.h"
#include "processor/ZKFileManager.h"
#include "ui/browser/ZKBrowserPictures.h"
#include "ui/browser/ZKFileBrowserDetail.h"
#include "ui/widgets/ZKMenus.h"

namespace
{
void logImportant (const juce::String& text)
{
    // Without a logger the text is dropped.
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}

// Code-point order, as the tree lists each group.
void sortByCodePoints (juce::StringArray& paths)
{
    // Capitals come before small letters, so "Zither" is listed ahead of "alto".
    std::sort (paths.begin(), paths.end(), [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });
}

bool isFolderEmpty (const juce::File& folder)
{
    // Hidden files count: a folder holding only one is not empty.
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0;
}
} // namespace

// Accepts only a name that stays within its folder: "Strings" passes, while "..", "a/b" and an
// empty name do not. Both slashes are refused on every platform.
bool ZKFileBrowserMoves::isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\")
           && ! name.containsChar (0);
}

// Moves only onto a path where nothing exists yet. Each refusal returns a text that can be shown
// to the user, and nothing has been touched by then.
ZKWriteResult ZKFileBrowserMoves::moveToFreeTarget (const juce::File& source, const juce::File& target)
{
    if (! source.exists())
        return ZKWriteResult::failure (source.getFullPathName() + " does not exist");
    if (target.exists())
        return ZKWriteResult::failure (target.getFullPathName() + " already exists");
    // A folder "A" cannot go to "A/B", which lies inside it. Source and target being the same path
    // is already caught above, since the target then exists.
    if (! isPlainName (target.getFileName()) || target.getFullPathName().isEmpty() || target.isAChildOf (source))
        return ZKWriteResult::failure ("it cannot be moved into itself or under that name");

    auto moved = ZKInstallStaging::moveItem (source, target);
    // A move can succeed and still carry an error text. That is logged here, and the caller still
    // sees a success.
    if (moved && moved.error.isNotEmpty())
        logImportant ("Moved " + source.getFullPathName() + " to " + target.getFullPathName() + ", but " + moved.error);
    return moved;
}

ZKFileBrowserTreeViewItem::ZKFileBrowserTreeViewItem (Listener* l, ZKDatabase* db, const juce::String& p,
                                                      const ZKDatabaseSampleLibrary& library, const ZKDatabasePreset& presetRow,
                                                      ItemType t, int itemId, const juce::String& name, const juce::String& filter,
                                                      const juce::StringArray* libraries, const juce::StringArray* folders)
    : database (db), type (t), id (itemId), displayName (name), path (p), sampleLibrary (library), preset (presetRow),
      listener (l), filterText (filter), matchingLibraryPaths (libraries), matchingFolderPaths (folders)
{
    // The suffix is for display only. The plain name stays in the row, and searching and
    // getUniqueName do not use this text.
    if (type == SampleLibrary)
        displayName << " [Sample Library]";
    else if (type == Preset)
        displayName << " [Preset]";
}

ZKFileBrowserTreeViewItem::~ZKFileBrowserTreeViewItem() = default;

bool ZKFileBrowserTreeViewItem::mightContainSubItems()
{
    // A folder's contents are read only when it opens, so even an empty one is said to have
    // children until then.
    return type != Preset;
}

// The tree saves and restores which nodes are open by these names. The path keeps two folders of
// the same name apart, and it also means that a moved or renamed folder has a new name and is not
// reopened from the saved state.
juce::String ZKFileBrowserTreeViewItem::getUniqueName() const
{
    switch (type)
    {
        case Root:          return "Root";
        case Folder:        return "Folder_" + path;
        case SampleLibrary: return "SampleLibrary_" + path;
        case Preset:        return "Preset_" + path;
    }
    return {};
}

void ZKFileBrowserTreeViewItem::itemOpennessChanged (bool isNowOpen)
{
    // Each opening reads the disk again, so changes made elsewhere show up after closing and
    // reopening a node.
    if (isNowOpen && type != Preset)
        rebuildChildren();
}

bool ZKFileBrowserTreeViewItem::canBeSelected() const
{
    return type != Root;
}

std::unique_ptr<juce::Component> ZKFileBrowserTreeViewItem::createItemComponent()
{
    return std::make_unique<ZKFileBrowserTreeViewItemComponent> (this);
}

//==============================================================================
void ZKFileBrowserTreeViewItem::rebuildChildren()
{
    // This deletes the child nodes, so a pointer to one must not be kept across an opening.
    clearSubItems();

    if (type == SampleLibrary)
    {
        // The library's name and ids go along so that a preset new to the database can be added as
        // part of this library.
        for (const auto& file : findFilesRecursively (path, 1, 2, "*.zkpreset"))
            addPresetItem (file, sampleLibrary.name, sampleLibrary.sampleLibraryId, sampleLibrary.productId,
                           juce::File (file).getFileNameWithoutExtension(), true);
        // Folders inside a library do not become nodes; it shows only its presets.
        return;
    }

    const auto containsIgnoringCase = [] (const juce::String& text, const juce::String& part)
    { return text.containsIgnoreCase (part); };

    auto folders = findFilesRecursively (path, 0, 1, "*");
    sortByCodePoints (folders);
    for (const auto& folderPath : folders)
    {
        const juce::File folder (folderPath);
        // While searching for "cello", a folder "Cello Takes" passes by its own name. A folder
        // "Strings" with a match somewhere below it passes only if its path is in the list of
        // matching folders.
        const bool passes = filterText.isEmpty()
                            || (matchingFolderPaths != nullptr && matchingFolderPaths->contains (folderPath))
                            || containsIgnoringCase (folder.getFileNameWithoutExtension(), filterText);
        // A library is a folder too, so it is left out here and added by the loop below; otherwise
        // it could appear twice. A plain folder has the id 0, as it has no database row.
        if (passes && ! ZKFileManager::isSampleLibraryFolder (folder))
            addSubItem (new ZKFileBrowserTreeViewItem (listener, database, folderPath, {}, {}, Folder, 0,
                                                       folder.getFileNameWithoutExtension(), filterText,
                                                       matchingLibraryPaths, matchingFolderPaths));
    }

    // Added after the folders, so libraries and presets are listed below them in one common order.
    auto entries = findPresetsAndLibraries (path, 0);
    sortByCodePoints (entries);
    for (const auto& entryPath : entries)
    {
        const juce::File entry (entryPath);
        // The extension counts here: a search for "zkpreset" matches each preset file in this
        // folder.
        const bool passes = filterText.isEmpty()
                            || (matchingLibraryPaths != nullptr && matchingLibraryPaths->contains (entryPath))
                            || containsIgnoringCase (entry.getFileName(), filterText);
        if (! passes)
            continue;

        // A preset lying outside a library gets no library name and the id -1. It has passed the
        // filter above, so addPresetItem is told not to apply it again.
        if (entry.hasFileExtension (".zkpreset") && ! entry.isDirectory())
            addPresetItem (entryPath, {}, -1, {}, entry.getFileNameWithoutExtension(), false);
        else if (ZKFileManager::isSampleLibraryFolder (entry))
            addSampleLibraryItem (entryPath, entry.getFileNameWithoutExtension());
    }
}

// Finds or creates the preset's database row and adds a node for it. The row comes before the
// filter, so a preset hidden by the search is still entered in the database.
void ZKFileBrowserTreeViewItem::addPresetItem (const juce::String& presetPath, const juce::String& libraryName, int libraryId,
                                               const juce::String& productId, const juce::String& presetName, bool applyFilter)
{
    if (database == nullptr)
        return;

    const juce::File file (presetPath);
    auto row = database->getPresetByFileUrl (juce::URL (file));
    // An id of -1 means there is no row. If adding one fails as well, the preset gets no node.
    if (row.presetId == -1)
    {
        auto library = libraryName;
        auto libId = libraryId;
        auto product = productId;
        const int newId = database->addOrUpdatePresetFromFile (file, presetName, library, libId, product);
        if (newId != -1)
            row = database->getPreset (newId);
    }
    if (row.presetId == -1)
        return;

    if (applyFilter && filterText.isNotEmpty())
    {
        // A match on the library's name shows its whole contents: a search for "piano" lists each
        // preset of "Grand Piano", whatever the presets are called.
        const bool shown = (matchingLibraryPaths != nullptr && matchingLibraryPaths->contains (presetPath))
                           || libraryName.containsIgnoreCase (filterText) || presetName.containsIgnoreCase (filterText);
        if (! shown)
            return;
    }

    // The node shows the name from the row, which can differ from the file name that the filter
    // looked at.
    addSubItem (new ZKFileBrowserTreeViewItem (listener, database, presetPath, {}, row, Preset, row.presetId, row.name,
                                               filterText, matchingLibraryPaths, matchingFolderPaths));
}

void ZKFileBrowserTreeViewItem::addSampleLibraryItem (const juce::String& libraryPath, const juce::String& name)
{
    if (database == nullptr)
        return;

    const juce::File folder (libraryPath);
    auto row = database->getSampleLibraryByFileUrl (juce::URL (folder));
    // A library found on the disk but unknown to the database is entered under its folder's name,
    // so merely opening a folder can write to the database. The row is then read back by its new
    // id.
    if (row.sampleLibraryId == -1)
    {
        const int newId = database->addOrUpdateSampleLibrary (folder, name, {}, VersionNumber ("0.0.0"),
                                                              ZKDatabase::InfoFile::leave);
        if (newId != -1)
            row = database->getSampleLibrary (newId);
    }
    if (row.sampleLibraryId == -1)
        return;

    addSubItem (new ZKFileBrowserTreeViewItem (listener, database, libraryPath, row, {}, SampleLibrary, row.sampleLibraryId,
                                               row.name, filterText, matchingLibraryPaths, matchingFolderPaths));
}

//==============================================================================
void ZKFileBrowserTreeViewItem::paintItem (juce::Graphics& g, int width, int height)
{
    g.fillAll (isSelected() ? juce::Colour (0xffadd8e6) : juce::Colours::white.withAlpha ((juce::uint8) 0xb2));

    g.setColour (juce::Colours::black);
    // Entries with a database row are bold; plain folders have the id 0 and are not.
    const bool bold = id > 0 || type == SampleLibrary;
    g.setFont (juce::Font (0.7f * (float) height, bold ? juce::Font::bold : juce::Font::plain));

    int textX = 5;
    if (type == SampleLibrary || type == Preset)
    {
        const bool favourite = type == SampleLibrary ? sampleLibrary.isFavorite : preset.isFavorite;
        g.drawImage (favourite ? ZKBrowserPictures::starFilled() : ZKBrowserPictures::starOutline(),
                     juce::Rectangle<float> (0.0f, 2.0f, 15.0f, 15.0f), juce::RectanglePlacement::centred);
        // The star takes the first 15 pixels and the text starts at 20. itemClicked treats x below
        // 20 as the star, so both numbers must change together.
        textX = 20;
    }

    g.drawText (displayName, textX, 0, width, height, juce::Justification::centredLeft, true);
}

void ZKFileBrowserTreeViewItem::itemClicked (const juce::MouseEvent& e)
{
    // A press that turned into a drag neither opens the menu nor changes the favourite mark.
    if (e.mouseWasDraggedSinceMouseDown())
        return;

    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
        showPopupMenu (e.eventComponent);

    if (e.mods.isLeftButtonDown() && (type == SampleLibrary || type == Preset) && e.x < 20)
        toggleFavorite();
}

void ZKFileBrowserTreeViewItem::toggleFavorite()
{
    // Without a database row there is nothing to mark.
    if (listener == nullptr || id <= 0)
        return;

    if (type == SampleLibrary)
    {
        // The listener makes the change and returns the resulting row. If that has the id -1, the
        // old row stays and the star is drawn as before.
        const auto row = listener->toggleSampleLibraryFavorite (id);
        if (row.sampleLibraryId != -1)
            sampleLibrary = row;
    }
    else if (type == Preset)
    {
        const auto row = listener->togglePresetFavorite (id);
        if (row.presetId != -1)
            preset = row;
    }
    repaintItem();
}

void ZKFileBrowserTreeViewItem::itemDoubleClicked (const juce::MouseEvent&)
{
    if (listener == nullptr)
        return;
    if (type == SampleLibrary)
        listener->sampleLibraryItemDoubleClicked (path, sampleLibrary);
    else if (type == Preset)
        listener->presetItemDoubleClicked (path, preset);
}

void ZKFileBrowserTreeViewItem::itemSelectionChanged (bool isNowSelected)
{
    if (listener == nullptr)
        return;

    // Selecting a preset is not reported. A library or folder that loses its selection to one
    // still reports that.
    if (type == SampleLibrary)
    {
        if (isNowSelected)
            listener->sampleLibraryItemSelected (path, sampleLibrary);
        else
            listener->sampleLibraryItemDeselected (path);
    }
    else if (type == Folder || type == Root)
    {
        if (isNowSelected)
            listener->folderItemSelected (path);
        else
            listener->folderItemDeselected (path);
    }
}

// isInterestedInDragSource compares these texts, so both must be changed together. They describe
// the grabbed item alone, while a drop moves the tree's whole selection.
juce::var ZKFileBrowserTreeViewItem::getDragSourceDescription()
{
    if (type == Preset)
        return "Preset";
    if (type == SampleLibrary)
        return "SampleLibrary";
    return "Folder";
}

bool ZKFileBrowserTreeViewItem::isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details)
{
    if (type == SampleLibrary || type == Preset)
        return false;
    // Dragging a preset gives "Preset", which no node accepts.
    const auto description = details.description.toString();
    return description == "SampleLibrary" || description == "Folder";
}

//==============================================================================
juce::PopupMenu ZKFileBrowserTreeViewItem::buildPopupMenu()
{
    // The numbers are the ones handleMenuResult switches on, and a number means the same action
    // for each type of node. The root, or a folder that has vanished from the disk, gets no
    // entries here, and showPopupMenu then shows nothing.
    juce::PopupMenu menu;
    const juce::File file (path);

    if (type == SampleLibrary)
    {
        menu.addItem (5, "Load Sample Library...");
        menu.addItem (6, sampleLibrary.isFavorite ? "Unmark as Favorite" : "Mark as Favorite");
        menu.addSeparator();
        menu.addItem (1, "Rename Sample Library...");
        menu.addItem (2, "Delete Sample Library...");
        // Offered only for a library that is a folder on the disk and has no product id.
        if (file.isDirectory() && sampleLibrary.productId.isEmpty())
            menu.addItem (4, "Turn this sample library into a folder");
        menu.addItem (7, "Reveal in Explorer");
    }
    else if (type == Preset)
    {
        menu.addItem (5, "Load Preset...");
        menu.addItem (6, preset.isFavorite ? "Unmark as Favorite" : "Mark as Favorite");
        menu.addItem (7, "Reveal in Explorer");
    }
    else if (type == Folder && file.isDirectory())
    {
        menu.addItem (1, "Rename Folder...");
        // Greyed out unless the folder is empty.
        menu.addItem (2, "Delete Folder...", isFolderEmpty (file));
        menu.addItem (3, "Mark this folder as a sample library");
        menu.addItem (7, "Reveal in Explorer");
    }

    // The rename prompt opens within the click that chose it, and so takes the keys typed after it.
    juce::WeakReference<ZKFileBrowserTreeViewItem> self (this);
    ZKMenus::actAtOnce (menu, 1, [self]
    {
        if (auto* item = self.get())
            item->handleMenuResult (1);
    });
    return menu;
}

void ZKFileBrowserTreeViewItem::showPopupMenu (juce::Component* target)
{
    auto menu = buildPopupMenu();
    if (menu.getNumItems() == 0)
        return;

    // The tree may be rebuilt while the menu is up: the answer goes to this item only if it still exists.
    juce::WeakReference<ZKFileBrowserTreeViewItem> self (this);
    // The empty rectangle at the mouse position replaces the component's bounds as the place to
    // open, so it has to be set after the component.
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (target)
                            .withTargetScreenArea (juce::Rectangle<int> (juce::Desktop::getMousePosition(), juce::Desktop::getMousePosition())),
                        [self] (int result)
                        {
                            if (auto* item = self.get())
                                item->handleMenuResult (result);
                        });
}

void ZKFileBrowserTreeViewItem::handleMenuResult (int result)
{
    if (listener == nullptr)
        return;

    // Closing the menu without a choice gives 0, which does nothing. The listener may rebuild the
    // tree during a call, so add no use of this node after one.
    switch (result)
    {
        case 1: listener->renameItemRequested (*this); break;
        case 2: listener->deleteItemRequested (*this); break;
        case 3: listener->convertToSampleLibraryRequested (*this); break;
        case 4: listener->convertToFolderRequested (*this); break;
        case 5:
            if (type == SampleLibrary)
                listener->sampleLibraryItemDoubleClicked (path, sampleLibrary);
            else if (type == Preset)
                listener->presetItemDoubleClicked (path, preset);
            break;
        case 6:
            if (id > 0)
                toggleFavorite();
            break;
        case 7: listener->revealItemRequested (*this); break;
        default: break;
    }
}

//==============================================================================
void ZKFileBrowserTreeViewItem::itemDropped (const juce::DragAndDropTarget::SourceDetails& details, int)
{
    if (type != Folder && type != Root)
        return;

    // The folder may have been removed from the disk since this node was built.
    if (! juce::File (path).isDirectory())
    {
        logImportant ("For some reason, a folder TreeViewItem exists for the folder \"" + path
                      + "\", but that doesn't seem to be a directory.");
        return;
    }

    // The drag may come from the tree itself or from a component inside it; in both cases the
    // selection is read from that tree. If the source no longer exists, nothing is moved.
    auto* source = details.sourceComponent.get();
    auto* tree = source == nullptr ? nullptr
                                   : (dynamic_cast<juce::TreeView*> (source) != nullptr
                                          ? dynamic_cast<juce::TreeView*> (source)
                                          : source->findParentComponentOfClass<juce::TreeView>());
    if (tree != nullptr)
        moveSelectedItemsHere (*tree);
}

void ZKFileBrowserTreeViewItem::moveSelectedItemsHere (juce::TreeView& tree)
{
    if (tree.getNumSelectedItems() == 0)
        return;

    // What to move is read before anything moves: the moves rebuild nodes of the tree.
    struct Moving
    {
        juce::String path;
        int id;
    };
    juce::Array<Moving> moving;
    for (int i = 0; i < tree.getNumSelectedItems(); ++i)
        if (auto* item = dynamic_cast<ZKFileBrowserTreeViewItem*> (tree.getSelectedItem (i)))
            if (item->type != Root)
                moving.add ({ item->path, item->id });

    // Taken before the first move, while the nodes still carry their old paths. The scroll
    // position is not included.
    auto state = tree.getOpennessState (false);
    const juce::File target (path);
    // Copied like the target, because a call to itemMoved may delete this very node. The loop
    // below therefore uses local values and no members.
    auto* currentListener = listener;

    for (const auto& m : moving)
    {
        const juce::File source (m.path);
        // Already in this folder, so there is nothing to do and the next item follows.
        if (source.getParentDirectory() == target)
            continue;

        // A folder dropped onto itself or anywhere inside itself ends the drop.
        if (target == source || target.isAChildOf (source))
            break;

        // A taken name gets a number: if "Strings.zkbundle" exists here, the item becomes
        // "Strings2.zkbundle". Nothing is overwritten or merged.
        const auto destination = target.getNonexistentChildFile (source.getFileNameWithoutExtension(),
                                                                 source.getFileExtension(), false);
        if (m.path.isEmpty())
            break;
        // The first failure ends the drop with one message. Items moved before it stay where they
        // are now.
        if (const auto moved = ZKFileBrowserMoves::moveToFreeTarget (source, destination); ! moved)
        {
            logImportant ("Unable to move " + source.getFullPathName() + " to " + destination.getFullPathName() + ": "
                          + moved.error + ".");
            if (currentListener != nullptr)
                currentListener->moveFailed ("Unable to move \"" + source.getFileName() + "\":\n" + moved.error + ".");
            break;
        }

        // Reported after each single move, so the listener knows of the finished ones even if a
        // later one fails.
        if (currentListener != nullptr)
            currentListener->itemMoved (m.path, destination.getFullPathName(), m.id);
    }

    // The moved items' nodes are rebuilt once this drop has returned: closing the root and restoring
    // the saved openness re-reads every open node from the disk.
    juce::Component::SafePointer<juce::TreeView> safeTree (&tree);
    // The callback must be copyable, which a lambda holding a unique_ptr is not, so ownership
    // passes to a shared_ptr.
    std::shared_ptr<juce::XmlElement> saved (state.release());
    juce::MessageManager::callAsync ([safeTree, saved]
    {
        // The tree may have been deleted or lost its root before this runs.
        if (safeTree == nullptr || safeTree->getRootItem() == nullptr)
            return;
        auto* root = safeTree->getRootItem();
        // Only a change of openness calls itemOpennessChanged, so an open root has to be closed
        // first to be read again.
        root->setOpen (false);
        // Each node opened here reads its folder, which creates the children that the next level
        // of the saved state refers to. The old selection is not restored.
        if (saved != nullptr)
            safeTree->restoreOpennessState (*saved, false);
        // Opens the root even when there was no saved state or it was saved as closed.
        root->setOpen (true);
    });
}
