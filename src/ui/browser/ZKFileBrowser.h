#pragma once

#include "library/ZKDatabase.h"
#include "ui/browser/ZKFileBrowserDetail.h"
#include "ui/browser/ZKFileBrowserTreeViewItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ZKModalManager;
class ZKFileManager;

// The "FILE BROWSER" tab: the sample-library folder as a tree with search, favourites, the folder
// and library operations (mirrored into the database, the library information files and the search
// index) and the detail pane. Opening is left to its listeners.
class ZKFileBrowser : public juce::Component,
                      public ZKFileBrowserDetail::Listener,
                      public ZKFileBrowserTreeViewItem::Listener,
                      public juce::DragAndDropContainer,
                      public juce::Button::Listener,
                      public juce::TextEditor::Listener,
                      public ZKDatabase::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sampleLibrarySelected (const juce::String&, const ZKDatabaseSampleLibrary&) {}
        virtual void presetSelected (const juce::String&, const ZKDatabasePreset&) {}
    };

    ZKFileBrowser (ZKModalManager& modalManager, ZKDatabase& database, ZKFileManager& fileManager);
    ~ZKFileBrowser() override;

    void addListener (Listener* l) { listeners.addIfNotAlreadyThere (l); }
    void removeListener (Listener* l) { listeners.removeAllInstancesOf (l); }

    void setSearchText (const juce::String& text, bool force);
    void refresh (juce::TreeViewItem* item);
    void updateDetailForSelection();

    // The node showing this path, or null (the root for the library folder itself).
    ZKFileBrowserTreeViewItem* findItem (const juce::String& path);
    ZKFileBrowserTreeViewItem& getRootItem() noexcept { return rootItem; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::Button::Listener, juce::TextEditor::Listener
    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    // ZKFileBrowserDetail::Listener
    void loadClicked (const juce::String& path, const ZKDatabaseSampleLibrary& library) override;

    // ZKDatabase::Listener
    void sampleLibraryRemoved (int id) override;
    void databaseCleared() override;

    // ZKFileBrowserTreeViewItem::Listener
    void folderItemSelected (const juce::String&) override;
    void folderItemDeselected (const juce::String&) override;
    void sampleLibraryItemSelected (const juce::String& path, const ZKDatabaseSampleLibrary& library) override;
    void sampleLibraryItemDeselected (const juce::String& path) override;
    void sampleLibraryItemDoubleClicked (const juce::String& path, const ZKDatabaseSampleLibrary& library) override;
    void presetItemDoubleClicked (const juce::String& path, const ZKDatabasePreset& preset) override;
    void itemMoved (const juce::String& oldPath, const juce::String& newPath, int id) override;
    void moveFailed (const juce::String& message) override;
    void renameItemRequested (ZKFileBrowserTreeViewItem& item) override;
    void deleteItemRequested (ZKFileBrowserTreeViewItem& item) override;
    void convertToFolderRequested (ZKFileBrowserTreeViewItem& item) override;
    void convertToSampleLibraryRequested (ZKFileBrowserTreeViewItem& item) override;
    // "Reveal in Explorer": a plain folder opens; anything else is shown in the folder holding it.
    // When that cannot be done, the user is told why and where the folder is.
    void revealItemRequested (ZKFileBrowserTreeViewItem& item) override;
    ZKDatabaseSampleLibrary toggleSampleLibraryFavorite (int id) override;
    ZKDatabasePreset togglePresetFavorite (int id) override;

    // The steps behind the dialogs, for a node found by its path (each looks its node up again).
    bool createFolder (const juce::String& name);
    bool renameItem (const juce::String& path, const juce::String& newName);
    bool deleteItem (const juce::String& path);
    bool deleteFolderPermanently (const juce::String& path);
    void convertToFolder (const juce::String& path);
    void convertToSampleLibrary (const juce::String& path);
    void handleOptionsResult (int result);

    juce::PopupMenu buildOptionsMenu() const;

    juce::TreeView treeView { "Sample List" };
    juce::ImageButton newFolderButton, optionsButton;
    juce::TextEditor searchBox { "Search Box" };
    ZKFileBrowserDetail detail;

    const juce::String& getSelectedLibraryPath() const noexcept { return selectedLibraryPath; }
    const juce::StringArray& getMatchingLibraryPaths() const noexcept { return matchingLibraryPaths; }
    const juce::StringArray& getMatchingFolderPaths() const noexcept { return matchingFolderPaths; }

private:
    juce::String getLibraryFolderPath() const;
    void collectMatches (const juce::String& folderPath, bool replaceFolders);
    void refreshParentOf (const juce::String& path);
    void forgetDeleted (const juce::String& path);
    bool isLoadedFrom (const juce::String& libraryPath, const ZKDatabaseSampleLibrary& row) const;

    juce::Array<Listener*> listeners;
    ZKDatabase& database;
    ZKModalManager& modalManager;
    ZKFileManager& fileManager;
    juce::String selectedLibraryPath;
    juce::StringArray matchingLibraryPaths, matchingFolderPaths;
    ZKFileBrowserTreeViewItem rootItem;
    juce::String searchText;
    // What was open when a search began: a search hides folders, and those come back open with the
    // search cleared.
    std::unique_ptr<juce::XmlElement> opennessBeforeSearch;

    JUCE_DECLARE_NON_COPYABLE (ZKFileBrowser)
};
