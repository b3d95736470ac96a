#include "editors/ZKSampleEditorSampleListBox.h"

#include "editors/ZKEditorListRows.h"
#include "engine/ZKInstrument.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "processor/ZKFileManager.h"

namespace P = PropertyIds;

namespace
{
constexpr const char* audioFileExtensions = "wav;aif;aiff";
constexpr const char* resizeStepName = "Resize sample";

// "C3" for note 60; nothing outside 0..127.
juce::String noteName (int note)
{
    if (note < 0 || note > 127)
        return {};
    return juce::MidiMessage::getMidiNoteName (note, true, true, 3);
}

void logImportant (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}
} // namespace

ZKSampleEditorSampleListBox::ZKSampleEditorSampleListBox (ZKModalManager& modals, juce::AudioFormatManager& formats,
                                                          ZKInstrument& inst, juce::UndoManager& undo,
                                                          ZKFileManager& files, juce::MidiKeyboardState& keyboardState)
    : modalManager (modals),
      fileManager (files),
      instrument (inst),
      undoManager (undo),
      details (formats, &undo, files),
      mapperBox (undo, keyboardState),
      self (this)
{
    table.setModel (this);
    auto& header = table.getHeader();
    header.addColumn ("Path", 1, 200, 50, 400);
    header.addColumn ("Root Note", 2, 80, 60, 100);
    header.addColumn ("Lo Note", 3, 80, 60, 100);
    header.addColumn ("Hi Note", 4, 80, 60, 100);
    header.addColumn ("Lo Vel", 5, 50, 50, 100);
    header.addColumn ("Hi Vel", 6, 50, 50, 100);
    // Marked only: the rows keep the order of the tree.
    header.setSortColumnId (1, true);
    table.setMultipleSelectionEnabled (true);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff808080));
    table.setOutlineThickness (1);

    addChildComponent (table);
    addAndMakeVisible (mapperBox);
    addAndMakeVisible (rowResizer);
    addAndMakeVisible (details);
    addAndMakeVisible (menuBar);

    rowLayout.setItemLayout (0, -0.2, -0.8, -0.6);
    rowLayout.setItemLayout (1, 8, 8, 8);
    rowLayout.setItemLayout (2, -0.2, -0.8, -0.4);

    menuBar.addListener (this);
    // Registered on the instrument's own member: when a load gives it a new tree, the toolkit moves
    // this listener along.
    instrument.groupsTree.addListener (this);
    getStage().setDataSource (this);
}

ZKSampleEditorSampleListBox::~ZKSampleEditorSampleListBox()
{
    menuBar.removeListener (this);
    instrument.groupsTree.removeListener (this);
    getStage().setDataSource (nullptr);
    table.setModel (nullptr);
}

ZKSampleEditorSampleMapperStage& ZKSampleEditorSampleListBox::getStage()
{
    return mapperBox.getStage();
}

//==============================================================================
void ZKSampleEditorSampleListBox::setGroups (const juce::Array<int>& indices)
{
    if (indices != groupIndices)
        clearSelections();

    groupIndices = indices;
    rebuild();
    repaint();
}

juce::ValueTree ZKSampleEditorSampleListBox::findGroup (int index) const
{
    auto group = getNthChildOfType (instrument.groupsTree, P::group, index);
    if (! group.isValid())
        logImportant ("Unable to find group with index " + juce::String (index) + ". This should never happen.");
    return group;
}

void ZKSampleEditorSampleListBox::rebuild()
{
    // A listed group that was removed (deleted, or an addition undone) leaves the list; the group
    // list drops the same row numbers from its selection, so both keep showing the same groups.
    groupIndices.removeIf ([this] (int index) { return ! getNthChildOfType (instrument.groupsTree, P::group, index).isValid(); });

    samples.clearQuick();
    for (const int index : groupIndices)
    {
        const auto group = findGroup (index);
        for (auto child : group)
        {
            if (! child.hasType (P::sample))
                continue;
            // Bookkeeping only: no undo record.
            child.setProperty (P::_groupIndex, index, nullptr);
            samples.add (child);
        }
    }

    table.updateContent();
    table.repaint();
    getStage().updateRegions();
}

void ZKSampleEditorSampleListBox::clearMapperSelection()
{
    auto& stage = getStage();
    if (! stage.selectedRegions.isEmpty())
        stage.setSelection ({}, true);
}

void ZKSampleEditorSampleListBox::clearSelections()
{
    table.deselectAllRows();
    clearMapperSelection();
}

//==============================================================================
juce::Array<int> ZKSampleEditorSampleListBox::getSelectedRows() const
{
    if (viewMode == mapperView)
        return mapperBox.mapper.stage.selectedRegions;

    juce::Array<int> rows;
    const auto selected = table.getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        rows.add (selected[i]); // ascending
    return rows;
}

juce::Array<juce::ValueTree> ZKSampleEditorSampleListBox::getSelectedSamples() const
{
    juce::Array<juce::ValueTree> elements;
    for (const int row : getSelectedRows())
        if (juce::isPositiveAndBelow (row, samples.size()))
            elements.add (samples.getReference (row));
    return elements;
}

void ZKSampleEditorSampleListBox::updateSelection()
{
    const auto rows = getSelectedRows();

    if (viewMode == listView)
    {
        getStage().setSelection (rows, false);
    }
    else
    {
        juce::SparseSet<int> set;
        for (const int row : rows)
            set.addRange ({ row, row + 1 });
        table.setSelectedRows (set, juce::dontSendNotification);
        table.repaint();
    }

    const auto elements = getSelectedSamples();
    auto& editBar = mapperBox.getRegionEditBar();
    if (elements.isEmpty())
    {
        details.clearSelection();
        editBar.clearSelection();
        mapperBox.clearRootNoteMarks();
    }
    else
    {
        details.setSelectedSamples (elements, instrument.getSoundForTree (elements.getFirst()));
        mapperBox.selectedSamples = elements;
        editBar.setSelectedSamples (elements);
        mapperBox.updateRootNoteMarks();
    }

    menuBar.selectedCount = elements.size();
}

//==============================================================================
void ZKSampleEditorSampleListBox::resized()
{
    const int w = getWidth(), h = getHeight();
    menuBar.setBounds (0, 0, w, 33);
    juce::Component* shown = viewMode == listView ? static_cast<juce::Component*> (&table) : &mapperBox;
    juce::Component* rows[] = { shown, &rowResizer, &details };
    rowLayout.layOutComponents (rows, 3, 0, 33, w, h - 33, true, true);
}

bool ZKSampleEditorSampleListBox::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
    {
        const auto rows = getSelectedRows();
        deleteKeyPressed (rows.isEmpty() ? -1 : rows.getFirst());
        return true;
    }
    if (key == juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 0))
    {
        copySelectedSamples();
        return true;
    }
    if (key == juce::KeyPress ('v', juce::ModifierKeys::ctrlModifier, 0))
    {
        pasteSamples();
        return true;
    }
    return false;
}

//==============================================================================
int ZKSampleEditorSampleListBox::getNumRows()
{
    return samples.size();
}

void ZKSampleEditorSampleListBox::paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height,
                                                      bool rowIsSelected)
{
    ZKEditorListRows::paintRowBackground (table, g, rowNumber, width, height, rowIsSelected);
}

void ZKSampleEditorSampleListBox::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                                             bool rowIsSelected)
{
    ZKEditorListRows::paintCell (table, g, getCellText (rowNumber, columnId), width, height, rowIsSelected, 5);
}

juce::String ZKSampleEditorSampleListBox::noteCellText (const juce::String& valueText)
{
    // Read as the engine reads it, so that "C3" shows as the note it plays.
    return (noteName (parseNoteNumber (valueText)) + " (" + valueText + ")").trimStart();
}

juce::String ZKSampleEditorSampleListBox::getCellText (int row, int columnId) const
{
    if (! juce::isPositiveAndBelow (row, samples.size()))
        return {};

    const auto& e = samples.getReference (row);
    const auto text = [&e] (const juce::Identifier& id, const juce::String& missing)
    { return e.hasProperty (id) ? e.getProperty (id).toString() : missing; };

    switch (columnId)
    {
        case 1: return text (P::path, "Sample " + juce::String (row));
        case 2: return e.hasProperty (P::rootNote) ? noteCellText (text (P::rootNote, {})) : juce::String ("--");
        case 3: return noteCellText (text (P::loNote, "0"));
        case 4: return noteCellText (text (P::hiNote, "127"));
        case 5: return text (P::loVel, "0");
        case 6: return text (P::hiVel, "127");
        default: return {};
    }
}

void ZKSampleEditorSampleListBox::selectedRowsChanged (int)
{
    if (viewMode == listView)
        updateSelection();
}

void ZKSampleEditorSampleListBox::deleteKeyPressed (int)
{
    deleteSelectedSamples();
}

void ZKSampleEditorSampleListBox::backgroundClicked (const juce::MouseEvent&)
{
    clearSelections();
}

//==============================================================================
void ZKSampleEditorSampleListBox::menuItemChosen (ZKSampleEditorMenuBar*, int, int itemId)
{
    switch (itemId)
    {
        case addItem: addSample(); break;
        case deleteItem:
        {
            const auto rows = getSelectedRows();
            deleteKeyPressed (rows.isEmpty() ? -1 : rows.getFirst());
            break;
        }
        case copyItem: copySelectedSamples(); break;
        case pasteItem: pasteSamples(); break;
        case selectAllItem: selectAll(); break;
        default: break;
    }
}

void ZKSampleEditorSampleListBox::viewModeChanged (ZKSampleEditorMenuBar*, int mode)
{
    if (mode == viewMode)
        return;
    viewMode = mode;
    table.setVisible (viewMode == listView);
    mapperBox.setVisible (viewMode == mapperView);
    resized();
}

//==============================================================================
juce::ValueTree ZKSampleEditorSampleListBox::listedGroup (bool last, int& index) const
{
    if (groupIndices.isEmpty())
        return {};
    index = last ? groupIndices.getLast() : groupIndices.getFirst();
    return findGroup (index);
}

void ZKSampleEditorSampleListBox::insertSample (juce::ValueTree group, int groupIndex, juce::ValueTree sample, int childIndex)
{
    // The engine starts loading a sample as soon as it is in the tree, and its loading thread reads
    // the element's attributes: the bookkeeping that the rebuild after the insertion would write
    // goes in first, so that nothing changes under that thread.
    sample.setProperty (P::_groupIndex, groupIndex, nullptr);
    group.addChild (sample, childIndex, &undoManager);
}

void ZKSampleEditorSampleListBox::addSample()
{
    int index = -1;
    auto group = listedGroup (false, index);
    if (! group.isValid())
        return;

    juce::ValueTree sample (P::sample);
    sample.setProperty (P::name, "New Sample", nullptr);
    insertSample (group, index, sample, -1);
}

juce::String ZKSampleEditorSampleListBox::deleteQuestion (int count)
{
    juce::String question ("Are you sure you want to delete\n ");
    question += count == 1 ? juce::String ("this sample") : "these " + juce::String (count) + " samples";
    return question + "?";
}

void ZKSampleEditorSampleListBox::deleteSelectedSamples()
{
    const auto elements = getSelectedSamples();
    if (elements.isEmpty())
        return;

    ZKEditorListRows::askThenRemove (*this, modalManager, deleteQuestion (elements.size()), elements, undoManager,
                                     [this] { clearSelections(); });
}

void ZKSampleEditorSampleListBox::copySelectedSamples()
{
    clipboard = getSelectedSamples();
    clipboardPresetFolder = fileManager.getPresetFolder();
    clipboardSamplePathFolder = fileManager.getSamplePathFolder();
    menuBar.clipboardCount = clipboard.size();
}

juce::ValueTree ZKSampleEditorSampleListBox::makePasteCopy (const juce::ValueTree& source) const
{
    juce::ValueTree copy (P::sample);
    copy.copyPropertiesFrom (source, nullptr);
    for (const auto& child : source)
        copy.appendChild (child.createCopy(), nullptr);

    // A relative path names a file beside the preset it was copied from; in a preset elsewhere it
    // would name nothing, so it goes in as the full path of the file it named.
    const auto path = copy.getProperty (P::path).toString();
    if (path.isNotEmpty() && ! juce::File::isAbsolutePath (path.replaceCharacter ('\\', '/'))
        && fileManager.getPresetFolder() != clipboardPresetFolder)
    {
        const auto resolved = ZKFileManager::resolveRelativePathIn (path, clipboardPresetFolder, clipboardSamplePathFolder);
        if (resolved.isNotEmpty())
            copy.setProperty (P::path, resolved, nullptr);
    }
    return copy;
}

void ZKSampleEditorSampleListBox::pasteSamples()
{
    // Unlike adding and dropping, pasting goes to the last listed group.
    int index = -1;
    auto group = listedGroup (true, index);
    if (! group.isValid())
        return;

    const auto rows = getSelectedRows();
    const int anchor = rows.isEmpty() ? -1 : rows.getFirst();
    const bool atAnchor = groupIndices.size() == 1 && anchor != -1;

    // The clipboard is copied first: pasting rebuilds the list, which may be the source.
    const auto entries = clipboard;
    for (int i = 0; i < entries.size(); ++i)
    {
        auto copy = makePasteCopy (entries.getReference (i));
        // The group may hold other children (effects) between its samples: the copy goes in at the
        // child position of the sample it is pasted before.
        int childIndex = -1;
        if (atAnchor && ! samples.isEmpty())
            childIndex = group.indexOf (samples[juce::jmin (samples.size() - 1, anchor + i)]);
        insertSample (group, index, copy, childIndex);
    }
}

void ZKSampleEditorSampleListBox::selectAll()
{
    juce::Array<int> all;
    for (int i = 0; i < samples.size(); ++i)
        all.add (i);

    // In list view the rows show it at once; the mapper follows through updateSelection.
    if (viewMode == listView)
    {
        if (! all.isEmpty())
            table.selectRangeOfRows (0, all.size() - 1);
        return;
    }
    getStage().setSelection (all, true);
}

//==============================================================================
bool ZKSampleEditorSampleListBox::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& f : files)
        if (juce::File::getCurrentWorkingDirectory().getChildFile (f).hasFileExtension (audioFileExtensions))
            return true;
    return false;
}

void ZKSampleEditorSampleListBox::filesDropped (const juce::StringArray& files, int, int)
{
    int index = -1;
    auto group = listedGroup (false, index);
    if (! group.isValid())
        return;

    for (const auto& f : files)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (f);
        if (! file.hasFileExtension (audioFileExtensions))
            continue;
        juce::ValueTree sample (P::sample);
        sample.setProperty (P::path, file.getFullPathName(), nullptr);
        insertSample (group, index, sample, -1);
        fileManager.beginSampleLoad();
    }
}

//==============================================================================
int ZKSampleEditorSampleListBox::getNumRegions()
{
    return samples.size();
}

juce::String ZKSampleEditorSampleListBox::regionNameForPath (const juce::String& path)
{
    if (path.isEmpty())
        return {};
    // Presets written elsewhere may separate folders with backslashes: both count.
    const auto full = juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
    const auto fileName = full.substring (juce::jmax (full.lastIndexOfChar ('/'), full.lastIndexOfChar ('\\')) + 1);
    const int dot = fileName.lastIndexOfChar ('.');
    return dot >= 0 ? fileName.substring (0, dot) : fileName;
}

ZKSampleEditorSampleMapperStage::RegionInfo ZKSampleEditorSampleListBox::getRegion (int index)
{
    ZKSampleEditorSampleMapperStage::RegionInfo info;
    if (! juce::isPositiveAndBelow (index, samples.size()))
        return info;

    const auto& e = samples.getReference (index);
    // Notes as the engine reads them (names or numbers), velocities as whole numbers.
    const auto note = [&e] (const juce::Identifier& id, int missing)
    { return e.hasProperty (id) ? parseNoteNumber (e.getProperty (id).toString()) : missing; };
    const auto number = [&e] (const juce::Identifier& id, int missing) { return (int) e.getProperty (id, missing); };

    info.name = regionNameForPath (e.getProperty (P::path).toString());
    info.loNote = note (P::loNote, 0);
    info.hiNote = juce::jmax (info.loNote, note (P::hiNote, 127));
    info.loVel = number (P::loVel, 0);
    info.hiVel = juce::jmax (info.loVel, number (P::hiVel, 127));
    return info;
}

void ZKSampleEditorSampleListBox::setRegion (int index, ZKSampleEditorSampleMapperStage::RegionInfo info)
{
    if (! juce::isPositiveAndBelow (index, samples.size()))
        return;

    // A drag or resize writes at every column or row it reaches; those writes make one step, which
    // ends where the preset editor draws its boundaries (at the press and the release). A region
    // write never joins a step of another kind.
    if (undoManager.getNumActionsInCurrentTransaction() == 0 || undoManager.getCurrentTransactionName() != resizeStepName)
        undoManager.beginNewTransaction (resizeStepName);
    auto e = samples[index];
    e.setProperty (P::loNote, info.loNote, &undoManager);
    e.setProperty (P::hiNote, info.hiNote, &undoManager);
    e.setProperty (P::loVel, info.loVel, &undoManager);
    e.setProperty (P::hiVel, info.hiVel, &undoManager);
}

void ZKSampleEditorSampleListBox::regionSelectionChanged (int)
{
    if (viewMode == mapperView)
        updateSelection();
}

//==============================================================================
void ZKSampleEditorSampleListBox::onMessageThread (std::function<void (ZKSampleEditorSampleListBox&)> call)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        call (*this);
        return;
    }

    auto target = self;
    juce::MessageManager::callAsync ([target, call = std::move (call)]
                                     {
                                         if (auto* list = target.getComponent())
                                             call (*list);
                                     });
}

void ZKSampleEditorSampleListBox::samplePropertyChanged (juce::ValueTree tree, const juce::Identifier& property)
{
    // The panels show the selected samples only; a load writes its file facts into every sample.
    if (getSelectedSamples().contains (tree))
    {
        details.valueTreePropertyChanged (tree, property);
        mapperBox.getRegionEditBar().valueTreePropertyChanged (tree, property);
    }

    if (property == P::rootNote)
        mapperBox.updateRootNoteMarks();

    // Only what a row or a region shows is looked up among the rows.
    if (! (property == P::path || property == P::rootNote || property == P::loNote || property == P::hiNote
           || property == P::loVel || property == P::hiVel))
        return;

    const int row = samples.indexOf (tree);
    if (row < 0)
        return;
    if (viewMode == listView)
        table.repaintRow (row);
    else
        mapperBox.refreshRegion (row);
}

void ZKSampleEditorSampleListBox::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (! tree.hasType (P::sample))
        return;
    // Components are only touched on the message thread; a notice from elsewhere is handed over.
    onMessageThread ([tree, property] (ZKSampleEditorSampleListBox& list) { list.samplePropertyChanged (tree, property); });
}

void ZKSampleEditorSampleListBox::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    onMessageThread ([] (ZKSampleEditorSampleListBox& list) { list.rebuild(); });
}

void ZKSampleEditorSampleListBox::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    onMessageThread ([] (ZKSampleEditorSampleListBox& list) { list.rebuild(); });
}

void ZKSampleEditorSampleListBox::valueTreeRedirected (juce::ValueTree&)
{
    // The instrument has another `groups` element: emptied while the old preset is unloaded, then
    // the new preset's. The listed groups were the old preset's; the preset editor chooses again
    // once the load is done.
    onMessageThread ([] (ZKSampleEditorSampleListBox& list) { list.setGroups ({}); });
}
