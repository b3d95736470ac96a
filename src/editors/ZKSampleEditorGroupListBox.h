#pragma once

#include "editors/ZKSampleEditorMenuBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ZKInstrument;
class ZKModalManager;

// The preset editor's list of the preset's groups: one row per `group` element of the instrument's
// `groups` element, in tree order. Adding and deleting groups edit the tree through the undo
// manager; the rows follow the tree, also across preset loads.
class ZKSampleEditorGroupListBox : public juce::Component,
                                   public juce::TableListBoxModel,
                                   public juce::ValueTree::Listener,
                                   public ZKSampleEditorMenuBar::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void groupSelectionCleared() = 0;
        virtual void groupSelectionChanged (int lastRowSelected) = 0;
    };

    ZKSampleEditorGroupListBox (ZKModalManager& modalManager, ZKInstrument& instrument, juce::UndoManager& undoManager);
    ~ZKSampleEditorGroupListBox() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void resized() override;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    void backgroundClicked (const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void deleteKeyPressed (int lastRowSelected) override;

    // The text of a cell: the row number (column 1) or the group's name (column 2).
    juce::String getCellText (int row, int columnId) const;

    juce::Array<int> getSelectedRows() const;
    juce::Array<juce::ValueTree> getSelectedGroups() const;

    // ZKSampleEditorMenuBar::Listener
    void menuItemChosen (ZKSampleEditorMenuBar* bar, int barType, int itemId) override;

    // juce::ValueTree::Listener
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    // The question asked before deleting the given number of groups.
    static juce::String deleteQuestion (int count);

    // Re-reads the rows and repaints them (message thread).
    void updateTable();

    juce::TableListBox& getTable() { return table; }
    ZKSampleEditorMenuBar& getMenuBar() { return menuBar; }

private:
    // The row-th `group` element of `groups`, or an invalid tree.
    juce::ValueTree getGroupForRow (int row) const;
    void addGroup();
    void selectAll();
    // Runs updateTable now on the message thread, or posts it from any other.
    void tableNeedsUpdate();

    juce::ListenerList<Listener> listeners;
    ZKModalManager& modalManager;
    ZKInstrument& instrument;
    juce::TableListBox table;
    ZKSampleEditorMenuBar menuBar { ZKSampleEditorMenuBar::groupsBar };
    juce::UndoManager& undoManager;
    bool beingDestroyed = false;
    // Made at construction, so that copying it from another thread never creates the shared part.
    juce::Component::SafePointer<ZKSampleEditorGroupListBox> self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorGroupListBox)
};
