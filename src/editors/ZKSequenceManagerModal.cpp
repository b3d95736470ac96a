#include "editors/ZKSequenceManagerModal.h"

#include "editors/ZKMidiFileImport.h"
#include "editors/ZKMidiImportSettingsModal.h"
#include "foundation/PropertyIds.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/shell/ZKShellStyle.h"

namespace P = PropertyIds;

namespace
{
enum ColumnIds
{
    idColumn = 1,
    nameColumn = 2
};

juce::String deleteQuestion (int count)
{
    if (count == 1)
        return "Are you sure you want to delete\n this sequence?";
    return "Are you sure you want to delete\n these " + juce::String (count) + " sequences?";
}
} // namespace

//==============================================================================
ZKSequenceManagerModalMenuBar::ZKSequenceManagerModalMenuBar()
{
    title.setText ("SEQUENCES", juce::dontSendNotification);
    title.fontSize = 16.0f;
    title.weight = ZKLabel::boldWeight;
    title.updateFont();
    title.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (title);

    editButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff6f6f6f));
    editButton.addListener (this);
    addAndMakeVisible (editButton);
}

ZKSequenceManagerModalMenuBar::~ZKSequenceManagerModalMenuBar()
{
    editButton.removeListener (this);
}

juce::PopupMenu ZKSequenceManagerModalMenuBar::buildMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (importMidiFileItem, "Import MIDI File...");

    juce::PopupMenu::Item deleteEntry (juce::String ("Delete ") + (selectedCount == 1 ? "Sequence" : "Sequences") + "...");
    deleteEntry.itemID = deleteItem;
    deleteEntry.isEnabled = selectedCount > 0;
    deleteEntry.shortcutKeyDescription = juce::KeyPress (juce::KeyPress::backspaceKey).getTextDescriptionWithIcons();
    menu.addItem (deleteEntry);

    juce::PopupMenu::Item selectAll ("Select All");
    selectAll.itemID = selectAllItem;
    selectAll.shortcutKeyDescription = juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0).getTextDescriptionWithIcons();
    menu.addItem (selectAll);
    return menu;
}

void ZKSequenceManagerModalMenuBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff393939));
}

void ZKSequenceManagerModalMenuBar::resized()
{
    const int w = getWidth(), h = getHeight();
    const int x = juce::jmax (101, (w - 200) / 2);
    title.setBounds (x, 0, juce::jmin (200, w - x), h);
    editButton.setBounds (5, 5, 96, h - 10);
}

void ZKSequenceManagerModalMenuBar::buttonClicked (juce::Button* button)
{
    if (button != &editButton)
        return;

    const juce::Component::SafePointer<ZKSequenceManagerModalMenuBar> self (this);
    buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&editButton), [self] (int result)
    {
        if (self != nullptr)
            self->itemChosen (result);
    });
}

void ZKSequenceManagerModalMenuBar::itemChosen (int itemId)
{
    // A listener may go away while it handles the item: walk a copy and skip the ones that left.
    const auto snapshot = listeners;
    for (auto* listener : snapshot)
        if (listeners.contains (listener))
            listener->menuItemChosen (this, itemId);
}

//==============================================================================
ZKSequenceManagerModal::ZKSequenceManagerModal (ZKAudioProcessor& p, ZKModalManager* manager)
    : processor (p), undoManager (p.getUndoManager())
{
    modalManager = manager;

    menuBar.addListener (this);
    addAndMakeVisible (menuBar);

    table.setModel (this);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff808080));
    table.setOutlineThickness (1);
    table.setMultipleSelectionEnabled (true);
    auto& header = table.getHeader();
    header.addColumn ("ID", idColumn, 40, 40, 50);
    header.addColumn ("Sequence", nameColumn, 100, 50, 400);
    addAndMakeVisible (table);

    processor.fileManager.addListener (this);
    followCurrentPreset();
}

ZKSequenceManagerModal::~ZKSequenceManagerModal()
{
    cancelPendingUpdate();
    table.setModel (nullptr);
    menuBar.removeListener (this);
    noteSequences.removeListener (this);
    processor.fileManager.removeListener (this);
}

std::shared_ptr<ZKSequenceManagerModal> ZKSequenceManagerModal::show (ZKAudioProcessor& processor, ZKModalManager& modals)
{
    auto dialog = std::make_shared<ZKSequenceManagerModal> (processor, &modals);
    modals.showModal (dialog, 400, 210, true);
    return dialog;
}

//==============================================================================
void ZKSequenceManagerModal::followCurrentPreset()
{
    const auto current = processor.getInstrument()->noteSequencesTree;
    if (current == noteSequences)
        return;

    noteSequences.removeListener (this);
    noteSequences = current;
    noteSequences.addListener (this);
}

void ZKSequenceManagerModal::refresh()
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        cancelPendingUpdate();
        handleAsyncUpdate();
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void ZKSequenceManagerModal::handleAsyncUpdate()
{
    table.updateContent();
    table.repaint();
}

void ZKSequenceManagerModal::presetLoaded()
{
    followCurrentPreset();
    table.deselectAllRows();
    refresh();
}

//==============================================================================
juce::ValueTree ZKSequenceManagerModal::getSequenceForRow (int row) const
{
    // Rows show only `sequence` children, so that a row and a deletion always name the same child.
    int count = 0;
    for (const auto& child : noteSequences)
        if (child.hasType (P::sequence) && count++ == row)
            return child;
    return {};
}

juce::String ZKSequenceManagerModal::getCellText (int row, int columnId) const
{
    const auto sequence = getSequenceForRow (row);
    if (! sequence.isValid())
        return {};
    if (columnId == idColumn)
        return juce::String (row);
    if (columnId == nameColumn)
        return sequence.hasProperty (P::name) ? sequence[P::name].toString() : "Sequence " + juce::String (row);
    return {};
}

int ZKSequenceManagerModal::getNumRows()
{
    int count = 0;
    for (const auto& child : noteSequences)
        if (child.hasType (P::sequence))
            ++count;
    return count;
}

void ZKSequenceManagerModal::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    if (selected)
    {
        g.fillAll (juce::Colour (0xffadd8e6));
    }
    else if (row % 2 == 1)
    {
        auto& lf = getLookAndFeel();
        g.fillAll (lf.findColour (juce::ListBox::backgroundColourId)
                       .interpolatedWith (lf.findColour (juce::ListBox::textColourId), 0.03f));
    }
}

void ZKSequenceManagerModal::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    auto& lf = getLookAndFeel();
    g.setColour (selected ? juce::Colour (0xff00008b) : lf.findColour (juce::ListBox::textColourId));
    g.setFont ((float) height * 0.7f);

    const auto text = getCellText (row, columnId);
    if (text.isNotEmpty())
        g.drawText (text, 2, 0, width - 4, height, juce::Justification::centredLeft, true);

    g.setColour (lf.findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

void ZKSequenceManagerModal::selectedRowsChanged (int)
{
    menuBar.selectedCount = table.getNumSelectedRows();
}

void ZKSequenceManagerModal::backgroundClicked (const juce::MouseEvent&)
{
    table.deselectAllRows();
}

//==============================================================================
juce::Array<juce::ValueTree> ZKSequenceManagerModal::getSelectedSequences()
{
    juce::Array<juce::ValueTree> result;
    const auto selected = table.getSelectedRows();
    int count = 0;
    for (const auto& child : noteSequences)
    {
        if (! child.hasType (P::sequence))
            continue;
        if (selected.contains (count))
            result.add (child);
        ++count;
    }
    return result;
}

void ZKSequenceManagerModal::deleteKeyPressed (int)
{
    const auto sequences = getSelectedSequences();
    if (sequences.isEmpty() || modalManager == nullptr)
        return;

    const juce::Component::SafePointer<ZKSequenceManagerModal> self (this);
    auto question = std::make_shared<ZKYesNoModal> (deleteQuestion (sequences.size()), "Yes", "No",
                                                    [self, sequences] (bool yes)
    {
        if (self != nullptr)
            self->deleteSelectedSequences (yes, sequences);
    });
    modalManager->showModal (question, 300, 110, true);
}

void ZKSequenceManagerModal::deleteSelectedSequences (bool confirmed, const juce::Array<juce::ValueTree>& sequences)
{
    if (! confirmed)
        return;

    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    for (auto sequence : sequences)
    {
        auto parent = sequence.getParent();
        if (parent.isValid())
            parent.removeChild (sequence, undoManager);
    }

    table.deselectAllRows();
}

void ZKSequenceManagerModal::menuItemChosen (ZKSequenceManagerModalMenuBar*, int itemId)
{
    switch (itemId)
    {
        case ZKSequenceManagerModalMenuBar::importMidiFileItem:
            chooseMidiFile();
            break;
        case ZKSequenceManagerModalMenuBar::deleteItem:
            deleteKeyPressed (table.getSelectedRow (0));
            break;
        case ZKSequenceManagerModalMenuBar::selectAllItem:
            if (getNumRows() > 0)
                table.selectRangeOfRows (0, getNumRows() - 1, true);
            break;
        default:
            break;
    }
}

//==============================================================================
void ZKSequenceManagerModal::chooseMidiFile()
{
    ZKShellPlatform::FileDialogRequest request;
    request.kind = ZKShellPlatform::FileDialogRequest::openFile;
    request.title = "Select a MIDI (.mid) file...";
    request.patterns = "*.mid";
    request.parent = this;

    const juce::Component::SafePointer<ZKSequenceManagerModal> self (this);
    ZKShellPlatform::runFileDialog (request, [self] (const juce::URL& chosen)
    {
        if (self != nullptr && ! chosen.isEmpty() && chosen.isLocalFile())
            self->midiFileChosen (chosen.getLocalFile());
    });
}

void ZKSequenceManagerModal::midiFileChosen (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.getFileExtension().equalsIgnoreCase (".mid") || modalManager == nullptr)
        return;

    const juce::Component::SafePointer<ZKSequenceManagerModal> self (this);
    auto settings = std::make_shared<ZKMidiImportSettingsModal> ([self, file] (bool ok, int stepsPerQuarterNote)
    {
        if (ok && self != nullptr)
            self->importMidiFile (file, stepsPerQuarterNote);
    });
    modalManager->showModal (settings, 300, 190, true);
}

void ZKSequenceManagerModal::importMidiFile (const juce::File& file, int stepsPerQuarterNote)
{
    auto result = ZKMidiFileImport::importFile (file, stepsPerQuarterNote);
    if (! result.succeeded())
    {
        if (modalManager != nullptr)
            modalManager->showMessage (result.error);
        return;
    }

    followCurrentPreset();
    if (! noteSequences.isValid())
        return;

    // The sequence was built off the preset: its one undo record is the append, so an undo never
    // changes the children of a sequence a player may be reading.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    noteSequences.appendChild (result.sequence, undoManager);
    refresh();
}

//==============================================================================
void ZKSequenceManagerModal::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.hasType (P::sequence) && property == P::name)
        refresh();
}

void ZKSequenceManagerModal::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    refresh();
}

void ZKSequenceManagerModal::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    refresh();
}

//==============================================================================
void ZKSequenceManagerModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::whiteDialog);
    // The table's own background is translucent: an opaque ground keeps whatever lies beneath the
    // dialog (the keyboard) from showing through its rows.
    g.setColour (juce::Colours::white);
    g.fillRect (table.getBounds());
}

void ZKSequenceManagerModal::resized()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.add (juce::FlexItem (menuBar).withHeight (30.0f));
    box.items.add (juce::FlexItem (table).withFlex (1.0f));
    box.performLayout (getLocalBounds().reduced (10));
}
