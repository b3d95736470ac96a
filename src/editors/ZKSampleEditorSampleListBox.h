#pragma once

#include "editors/ZKSampleEditorMenuBar.h"
#include "editors/ZKSampleEditorSampleDetails.h"
#include "editors/ZKSampleEditorSampleMapperBox.h"
#include "editors/ZKSampleEditorRegionEditBar.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

class ZKFileManager;
class ZKInstrument;
class ZKModalManager;

// The right-hand column of the preset editor: the `sample` elements of the groups chosen in the
// group list, as a table or as regions on the sample mapper, with the sample details below. It owns
// the selection of samples and hands it to the details, the region edit bar and the mapper's
// keyboard; it adds, deletes, copies, pastes and takes dropped audio files, every edit through the
// undo manager. Only the bookkeeping attribute `_groupIndex` is written without an undo record.
class ZKSampleEditorSampleListBox : public juce::Component,
                                   public juce::TableListBoxModel,
                                   public juce::ValueTree::Listener,
                                   public ZKSampleEditorMenuBar::Listener,
                                   public juce::FileDragAndDropTarget,
                                   public ZKSampleEditorSampleMapperStage::DataSource
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sampleSelectionCleared() {}
        virtual void sampleSelectionChanged (int) {}
    };

    enum ViewMode { mapperView = ZKSampleEditorMenuBar::mapperView, listView = ZKSampleEditorMenuBar::listView };

    enum MenuItem
    {
        addItem = 1,
        deleteItem = 2,
        copyItem = 3,
        pasteItem = 4,
        selectAllItem = 5
    };

    ZKSampleEditorSampleListBox (ZKModalManager& modalManager, juce::AudioFormatManager& formatManager,
                                 ZKInstrument& instrument, juce::UndoManager& undoManager, ZKFileManager& fileManager,
                                 juce::MidiKeyboardState& keyboardState);
    ~ZKSampleEditorSampleListBox() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    // Lists the samples of the given group indices (ascending). Other groups than before clear the
    // selection first.
    void setGroups (const juce::Array<int>& indices);
    const juce::Array<int>& getGroups() const { return groupIndices; }
    const juce::Array<juce::ValueTree>& getSamples() const { return samples; }

    // Clears the mapper's selection, with notification, when it has one.
    void clearMapperSelection();

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;
    void backgroundClicked (const juce::MouseEvent&) override;

    // The text of a table cell.
    juce::String getCellText (int row, int columnId) const;

    // ZKSampleEditorMenuBar::Listener
    void menuItemChosen (ZKSampleEditorMenuBar* bar, int barType, int itemId) override;
    void viewModeChanged (ZKSampleEditorMenuBar* bar, int mode) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // ZKSampleEditorSampleMapperStage::DataSource
    int getNumRegions() override;
    ZKSampleEditorSampleMapperStage::RegionInfo getRegion (int index) override;
    void setRegion (int index, ZKSampleEditorSampleMapperStage::RegionInfo info) override;
    void regionSelectionChanged (int primaryIndex) override;

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    void addSample();
    void deleteSelectedSamples();
    void copySelectedSamples();
    void pasteSamples();
    void selectAll();

    // The selected rows of the shown view: the table's in ascending order, or the mapper's in the
    // order they were selected.
    juce::Array<int> getSelectedRows() const;
    juce::Array<juce::ValueTree> getSelectedSamples() const;

    // The question asked before deleting the given number of samples.
    static juce::String deleteQuestion (int count);
    // The text of a note attribute as the table shows it: "C3 (60)".
    static juce::String noteCellText (const juce::String& valueText);
    // The region name of a sample path: the file name without its extension.
    static juce::String regionNameForPath (const juce::String& path);

    int getViewMode() const { return viewMode; }
    const juce::Array<juce::ValueTree>& getClipboard() const { return clipboard; }
    juce::TableListBox& getTable() { return table; }
    ZKSampleEditorMenuBar& getMenuBar() { return menuBar; }
    ZKSampleEditorSampleMapperBox& getMapperBox() { return mapperBox; }
    ZKSampleEditorSampleMapperStage& getStage();
    ZKSampleEditorSampleDetails& getDetails() { return details; }

private:
    // Re-reads `samples` from the listed groups and brings the table and the mapper up to date.
    void rebuild();
    // Hands the selection of the shown view to the other view, the details and the edit bar.
    void updateSelection();
    // Deselects the table and the mapper, each with notification.
    void clearSelections();
    // The n-th `group` element of `groups`, or an invalid tree (logged).
    juce::ValueTree findGroup (int index) const;
    // The first (or last) listed group and its index; invalid when none is listed or it cannot be
    // found.
    juce::ValueTree listedGroup (bool last, int& index) const;
    // Inserts a new sample into the listed group through the undo manager (-1: at the end).
    void insertSample (juce::ValueTree group, int groupIndex, juce::ValueTree sample, int childIndex);
    // What a changed attribute of a sample means for the views (message thread).
    void samplePropertyChanged (juce::ValueTree tree, const juce::Identifier& property);
    // Runs the call now on the message thread, or posts it there from any other thread, where it
    // does nothing once this list has gone.
    void onMessageThread (std::function<void (ZKSampleEditorSampleListBox&)> call);
    // A copy of a clipboard element for pasting; its relative path made absolute when the preset it
    // was copied from lies elsewhere.
    juce::ValueTree makePasteCopy (const juce::ValueTree& source) const;

    juce::ListenerList<Listener> listeners;
    juce::Array<int> groupIndices;
    juce::Array<juce::ValueTree> samples;
    ZKModalManager& modalManager;
    ZKFileManager& fileManager;
    ZKInstrument& instrument;
    juce::UndoManager& undoManager;
    juce::Array<juce::ValueTree> clipboard;
    // The folders the clipboard's relative paths resolve against, as they were when copying.
    juce::File clipboardPresetFolder, clipboardSamplePathFolder;
    int viewMode = mapperView;
    ZKSampleEditorSampleDetails details;
    juce::TableListBox table;
    ZKSampleEditorSampleMapperBox mapperBox;
    juce::StretchableLayoutManager rowLayout;
    juce::StretchableLayoutResizerBar rowResizer { &rowLayout, 1, false };
    ZKSampleEditorMenuBar menuBar { ZKSampleEditorMenuBar::samplesBar };
    // Made at construction, so that copying it from another thread never creates the shared part.
    juce::Component::SafePointer<ZKSampleEditorSampleListBox> self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorSampleListBox)
};
