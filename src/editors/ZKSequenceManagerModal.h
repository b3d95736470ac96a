#pragma once

#include "editors/ZKSampleEditorMenuBarButton.h"
#include "processor/ZKFileManager.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

#include <juce_data_structures/juce_data_structures.h>

class ZKAudioProcessor;

// The title bar of the sequence manager: "SEQUENCES" and its "EDIT" menu.
class ZKSequenceManagerModalMenuBar : public juce::Component,
                                      public juce::Button::Listener
{
public:
    enum ItemIds
    {
        importMidiFileItem = 106,
        deleteItem = 102,
        selectAllItem = 105
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void menuItemChosen (ZKSequenceManagerModalMenuBar* bar, int itemId) = 0;
    };

    ZKSequenceManagerModalMenuBar();
    ~ZKSequenceManagerModalMenuBar() override;

    void addListener (Listener* listener) { listeners.addIfNotAlreadyThere (listener); }
    void removeListener (Listener* listener) { listeners.removeFirstMatchingValue (listener); }

    // The "EDIT" menu as it reads for the current selection.
    juce::PopupMenu buildMenu() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    ZKLabel title;
    ZKSampleEditorMenuBarButton editButton { "EDIT" };
    int selectedCount = 0;

private:
    void itemChosen (int itemId);

    juce::Array<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (ZKSequenceManagerModalMenuBar)
};

// Lists the note sequences of the current preset, imports a MIDI file as a new sequence and deletes
// sequences; every change goes through the processor's undo manager. The table follows the preset's
// `noteSequences` element across edits, undo and preset loads.
class ZKSequenceManagerModal : public ZKModal,
                               public juce::TableListBoxModel,
                               public ZKSequenceManagerModalMenuBar::Listener,
                               public juce::ValueTree::Listener,
                               private ZKFileManager::Listener,
                               private juce::AsyncUpdater
{
public:
    ZKSequenceManagerModal (ZKAudioProcessor& processor, ZKModalManager* modalManager);
    ~ZKSequenceManagerModal() override;

    // Opens the sequence manager above the dialogs already shown.
    static std::shared_ptr<ZKSequenceManagerModal> show (ZKAudioProcessor& processor, ZKModalManager& modals);

    // Table.
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void backgroundClicked (const juce::MouseEvent&) override;
    void deleteKeyPressed (int lastRowSelected) override;

    // The `sequence` children that the selected rows show, in child order.
    juce::Array<juce::ValueTree> getSelectedSequences();
    // Removes the given sequences in one undoable step when confirmed; deselects every row.
    void deleteSelectedSequences (bool confirmed, const juce::Array<juce::ValueTree>& sequences);

    void menuItemChosen (ZKSequenceManagerModalMenuBar* bar, int itemId) override;

    // Asks for a MIDI file, then for its quantize step, then imports it.
    void chooseMidiFile();
    // The chooser's answer: a .mid file goes on to the quantize step.
    void midiFileChosen (const juce::File& file);
    // Imports the file's first track and appends it as the last sequence, in one undoable step.
    void importMidiFile (const juce::File& file, int stepsPerQuarterNote);

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The `sequence` child shown in a row (invalid when there is none).
    juce::ValueTree getSequenceForRow (int row) const;
    // The text a cell shows (empty below the last row).
    juce::String getCellText (int row, int columnId) const;
    const juce::ValueTree& getNoteSequences() const noexcept { return noteSequences; }

    ZKAudioProcessor& processor;
    juce::UndoManager* undoManager = nullptr;
    ZKSequenceManagerModalMenuBar menuBar;
    juce::TableListBox table;

private:
    void presetLoaded() override;
    void handleAsyncUpdate() override;
    void refresh();
    void followCurrentPreset();

    juce::ValueTree noteSequences;

    JUCE_DECLARE_NON_COPYABLE (ZKSequenceManagerModal)
};
