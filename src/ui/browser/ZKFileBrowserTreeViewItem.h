#pragma once

#include "foundation/ZKSafeFileWriter.h"
#include "library/ZKDatabase.h"

#include <juce_gui_basics/juce_gui_basics.h>

// One node of the file browser's tree: the hidden root (the sample-library folder), a plain folder,
// a sample library or a preset. A node rebuilds its children from the disk and the library database
// each time it is opened, filtered by the browser's search.
class ZKFileBrowserTreeViewItem : public juce::TreeViewItem
{
public:
    enum ItemType : int
    {
        Root = 0,
        Folder = 1,
        SampleLibrary = 2,
        Preset = 3
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderItemSelected (const juce::String&) {}
        virtual void folderItemDeselected (const juce::String&) {}
        virtual void sampleLibraryItemSelected (const juce::String&, const ZKDatabaseSampleLibrary&) {}
        virtual void sampleLibraryItemDeselected (const juce::String&) {}
        virtual void sampleLibraryItemDoubleClicked (const juce::String&, const ZKDatabaseSampleLibrary&) {}
        virtual void presetItemDoubleClicked (const juce::String&, const ZKDatabasePreset&) {}
        virtual void itemMoved (const juce::String& oldPath, const juce::String& newPath, int id) = 0;
        // A drop that could not move an item; the message says which and why.
        virtual void moveFailed (const juce::String& /*message*/) {}
        virtual void renameItemRequested (ZKFileBrowserTreeViewItem&) {}
        virtual void deleteItemRequested (ZKFileBrowserTreeViewItem&) {}
        virtual void convertToFolderRequested (ZKFileBrowserTreeViewItem&) {}
        virtual void convertToSampleLibraryRequested (ZKFileBrowserTreeViewItem&) {}
        virtual void revealItemRequested (ZKFileBrowserTreeViewItem&) {}
        virtual ZKDatabaseSampleLibrary toggleSampleLibraryFavorite (int id) = 0;
        virtual ZKDatabasePreset togglePresetFavorite (int id) = 0;
    };

    ZKFileBrowserTreeViewItem (Listener* listener, ZKDatabase* database, const juce::String& path,
                               const ZKDatabaseSampleLibrary& sampleLibrary, const ZKDatabasePreset& preset,
                               ItemType type, int id, const juce::String& displayName, const juce::String& filterText,
                               const juce::StringArray* matchingLibraryPaths, const juce::StringArray* matchingFolderPaths);
    ~ZKFileBrowserTreeViewItem() override;

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void itemOpennessChanged (bool isNowOpen) override;
    bool canBeSelected() const override;
    std::unique_ptr<juce::Component> createItemComponent() override;
    void paintItem (juce::Graphics& g, int width, int height) override;
    void itemClicked (const juce::MouseEvent& e) override;
    void itemDoubleClicked (const juce::MouseEvent& e) override;
    void itemSelectionChanged (bool isNowSelected) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInDragSource (const juce::DragAndDropTarget::SourceDetails& details) override;
    void itemDropped (const juce::DragAndDropTarget::SourceDetails& details, int insertIndex) override;

    // The context menu, built for this item (empty for the root). Ids: 1 rename, 2 delete, 3 make a
    // library, 4 make a folder, 5 load, 6 favourite, 7 reveal.
    juce::PopupMenu buildPopupMenu();
    void showPopupMenu (juce::Component* target);
    void handleMenuResult (int result);

    // Moves the given items into this node's folder as a drop would; the tree view is the one whose
    // selection is moved.
    void moveSelectedItemsHere (juce::TreeView& tree);

    ItemType getType() const noexcept { return type; }
    void setType (ItemType newType) noexcept { type = newType; }
    int getId() const noexcept { return id; }
    const juce::String& getPath() const noexcept { return path; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    const ZKDatabaseSampleLibrary& getSampleLibrary() const noexcept { return sampleLibrary; }
    const ZKDatabasePreset& getPreset() const noexcept { return preset; }
    void setFilterText (const juce::String& text) { filterText = text; }
    void setPath (const juce::String& newPath) { path = newPath; }
    const juce::String& getFilterText() const noexcept { return filterText; }

    // Toggles the favourite of a library or preset row and repaints.
    void toggleFavorite();

private:
    void rebuildChildren();
    void addPresetItem (const juce::String& presetPath, const juce::String& libraryName, int libraryId,
                        const juce::String& productId, const juce::String& presetName, bool applyFilter);
    void addSampleLibraryItem (const juce::String& libraryPath, const juce::String& name);

    ZKDatabase* database = nullptr;
    ItemType type = Root;
    int id = 0;
    juce::String displayName;
    juce::String path;
    ZKDatabaseSampleLibrary sampleLibrary;
    ZKDatabasePreset preset;
    Listener* listener = nullptr;
    juce::String filterText;
    const juce::StringArray* matchingLibraryPaths = nullptr;
    const juce::StringArray* matchingFolderPaths = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZKFileBrowserTreeViewItem)
    JUCE_DECLARE_NON_COPYABLE (ZKFileBrowserTreeViewItem)
};

// Moving files for the browser: never onto something that exists, never a name that is not a plain
// name (empty, ".", "..", or holding a path separator). Across file systems the item is copied whole
// before the source goes; a failure leaves the source and says why.
namespace ZKFileBrowserMoves
{
bool isPlainName (const juce::String& name);
ZKWriteResult moveToFreeTarget (const juce::File& source, const juce::File& target);
} // namespace ZKFileBrowserMoves
