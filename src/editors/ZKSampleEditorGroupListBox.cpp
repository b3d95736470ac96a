/*
 * Shows the instrument's groups in a two-column table and edits them through the undo manager. No
 * row list is kept: row counts, cell texts and selected groups are worked out by walking the live
 * tree, and a row number is a position among the `group` children. An edit changes only the tree,
 * whose callbacks then lead through tableNeedsUpdate to updateTable on the message thread.
 * Selection changes go out to the listeners and into the menu bar's count; menu choices come back
 * in through menuItemChosen.
 */
#include "editors/ZKSampleEditorGroupListBox.h"

#include "editors/ZKEditorListRows.h"
#include "engine/ZKInstrument.h"

namespace
{
const juce::Identifier groupType ("group");
const juce::Identifier nameProperty ("name");
} // namespace

ZKSampleEditorGroupListBox::ZKSampleEditorGroupListBox (ZKModalManager& modals, ZKInstrument& inst,
                                                        juce::UndoManager& undo)
    : modalManager (modals), instrument (inst), undoManager (undo), self (this)
{
    table.setModel (this);
    auto& header = table.getHeader();
    header.addColumn ("ID", 1, 40, 40, 50);
    header.addColumn ("Group", 2, 200, 50, 400);
    table.setMultipleSelectionEnabled (true);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff808080));
    table.setOutlineThickness (1);
    addAndMakeVisible (table);
    addAndMakeVisible (menuBar);

    menuBar.addListener (this);
    // Registered on the instrument's own member: when a load assigns a new tree to it, the toolkit
    // moves this listener along.
    instrument.groupsTree.addListener (this);
}

ZKSampleEditorGroupListBox::~ZKSampleEditorGroupListBox()
{
    // Set first, so that an updateTable reached during teardown returns before it touches the
    // table.
    beingDestroyed = true;
    menuBar.removeListener (this);
    instrument.groupsTree.removeListener (this);
    // The table member is destroyed after this body, when the overrides it would call as its model
    // are already gone.
    table.setModel (nullptr);
}

void ZKSampleEditorGroupListBox::resized()
{
    menuBar.setBounds (0, 0, getWidth(), 33);
    table.setBounds (0, 33, getWidth(), getHeight() - 33);
}

juce::ValueTree ZKSampleEditorGroupListBox::getGroupForRow (int row) const
{
    // JUCE uses -1 for "no row", so negative numbers give the invalid tree.
    if (row < 0)
        return {};
    int index = 0;
    // The index advances only on `group` children, as && stops at the type test. With children
    // group, other, group, row 1 is the third child.
    for (const auto& child : instrument.groupsTree)
        if (child.hasType (groupType) && index++ == row)
            return child;
    return {};
}

int ZKSampleEditorGroupListBox::getNumRows()
{
    // Only `group` elements are rows, so that row n is the group the engine and the sample list
    // count as group n.
    int count = 0;
    for (const auto& child : instrument.groupsTree)
        if (child.hasType (groupType))
            ++count;
    return count;
}

void ZKSampleEditorGroupListBox::paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height,
                                                     bool rowIsSelected)
{
    ZKEditorListRows::paintRowBackground (table, g, rowNumber, width, height, rowIsSelected);
}

juce::String ZKSampleEditorGroupListBox::getCellText (int row, int columnId) const
{
    // The ids are those given to the header columns in the constructor. The number shown counts
    // from 0.
    if (columnId == 1)
        return juce::String (row);

    // A row past the end gives an invalid tree, which has no properties, so it takes the same
    // fallback as an unnamed group: row 3 reads "Group 3".
    const auto group = getGroupForRow (row);
    return group.hasProperty (nameProperty) ? group.getProperty (nameProperty).toString()
                                            : "Group " + juce::String (row);
}

void ZKSampleEditorGroupListBox::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                                            bool rowIsSelected)
{
    ZKEditorListRows::paintCell (table, g, getCellText (rowNumber, columnId), width, height, rowIsSelected);
}

void ZKSampleEditorGroupListBox::backgroundClicked (const juce::MouseEvent&)
{
    table.deselectAllRows();
}

void ZKSampleEditorGroupListBox::selectedRowsChanged (int lastRowSelected)
{
    // JUCE passes -1 when the last selected row has gone, which listeners hear as a separate call.
    if (lastRowSelected == -1)
        listeners.call ([] (Listener& l) { l.groupSelectionCleared(); });
    else
        listeners.call ([lastRowSelected] (Listener& l) { l.groupSelectionChanged (lastRowSelected); });
    // The edit menu reads this when it is built, to enable Copy and Delete and to choose between
    // "Group" and "Groups".
    menuBar.selectedCount = table.getNumSelectedRows();
}

juce::Array<int> ZKSampleEditorGroupListBox::getSelectedRows() const
{
    juce::Array<int> rows;
    const auto selected = table.getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        rows.add (selected[i]); // SparseSet iterates in ascending order
    return rows;
}

juce::Array<juce::ValueTree> ZKSampleEditorGroupListBox::getSelectedGroups() const
{
    juce::Array<juce::ValueTree> result;
    const auto selected = table.getSelectedRows();
    // Counts `group` children just as getNumRows does, so one pass pairs nodes with selected rows.
    // A selected row beyond the last group matches nothing.
    int index = 0;
    for (const auto& child : instrument.groupsTree)
        if (child.hasType (groupType))
            if (selected.contains (index++))
                result.add (child);
    return result;
}

juce::String ZKSampleEditorGroupListBox::deleteQuestion (int count)
{
    juce::String question ("Are you sure you want to delete\n ");
    if (count == 1)
        return question + "this group? Any samples under\nthis groups will be deleted as well.";
    return question + "these " + juce::String (count) + " groups? Any samples under\nthese groups will be deleted as well.";
}

void ZKSampleEditorGroupListBox::deleteKeyPressed (int)
{
    // Nodes are handed on rather than row numbers, which would shift if the tree changed before
    // the question is answered.
    const auto groups = getSelectedGroups();
    if (groups.isEmpty())
        return;

    // The rows are deselected afterwards, with notification, which empties the sample list.
    ZKEditorListRows::askThenRemove (*this, modalManager, deleteQuestion (groups.size()), groups, undoManager,
                                     [this] { table.deselectAllRows(); });
}

void ZKSampleEditorGroupListBox::menuItemChosen (ZKSampleEditorMenuBar*, int, int itemId)
{
    // The groups bar adds 100 to its item ids: Add is 101, Delete 102, Select All 105. A dismissed
    // menu sends 0 and does nothing here.
    if (itemId == 101)
        addGroup();
    else if (itemId == 102)
        deleteKeyPressed (table.getSelectedRow (0));
    else if (itemId == 105)
        selectAll();
}

void ZKSampleEditorGroupListBox::addGroup()
{
    // An invalid tree cannot take children, which is the case while the instrument has no `groups`
    // element.
    if (! instrument.groupsTree.isValid())
        return;
    juce::ValueTree group (groupType);
    // Named without the undo manager, before the group joins the tree, so the append is the only
    // undoable action and one undo takes back the whole group.
    group.setProperty (nameProperty, "Untitled", nullptr);
    instrument.groupsTree.appendChild (group, &undoManager);
}

void ZKSampleEditorGroupListBox::selectAll()
{
    // Without rows the range would run from 0 to -1.
    const int rows = getNumRows();
    if (rows > 0)
        table.selectRangeOfRows (0, rows - 1);
}

void ZKSampleEditorGroupListBox::updateTable()
{
    if (beingDestroyed)
        return;
    // Makes the table ask for the row count again. The repaint is for changes that leave the count
    // alone, such as a rename.
    table.updateContent();
    table.repaint();
}

void ZKSampleEditorGroupListBox::tableNeedsUpdate()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        updateTable();
        return;
    }

    // The lambda takes a copy of the safe pointer instead of `this`: if the list is deleted before
    // the message arrives, getComponent returns null and nothing is touched.
    auto target = self;
    juce::MessageManager::callAsync ([target]
                                     {
                                         if (auto* list = target.getComponent())
                                             list->updateTable();
                                     });
}

void ZKSampleEditorGroupListBox::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Tree listeners also hear of changes further down, so other properties and other node types
    // are filtered out. Only the name appears in a cell; the first column is just the position.
    if (tree.hasType (groupType) && property == nameProperty)
        tableNeedsUpdate();
}

void ZKSampleEditorGroupListBox::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    // Also called for nodes added inside a group. The rows are then re-read with the same result.
    tableNeedsUpdate();
}

void ZKSampleEditorGroupListBox::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    tableNeedsUpdate();
}

void ZKSampleEditorGroupListBox::valueTreeRedirected (juce::ValueTree&)
{
    // A load gave the instrument a new `groups` element.
    tableNeedsUpdate();
}
