/*
 * Keeps a combo box and one element of the preset in step, in both directions. A choice reaches
 * comboBoxChanged, which writes it into the element; a change of the element reaches
 * valueTreePropertyChanged, which stores it in the atomics, and handleAsyncUpdate copies them into
 * the components. Until configureFrom or setValueTree supplies the element, choices are dropped.
 */
#include "ui/performance/ZKOptionsMenu.h"

#include "foundation/PropertyIds.h"
#include "ui/performance/ZKElementSupport.h"

namespace P = PropertyIds;

ZKOptionsMenu::ZKOptionsMenu (const bool* showBoundingBoxesFlag, juce::UndoManager* undo)
    : ZKUIElement (showBoundingBoxesFlag), undoManager (undo)
{
    addAndMakeVisible (comboBox);
    comboBox.addListener (this);
}

ZKOptionsMenu::~ZKOptionsMenu()
{
    // Cancelled first, so that no posted handleAsyncUpdate is left to run on a half-destroyed
    // menu.
    cancelPendingUpdate();
    state.removeListener (this);
    comboBox.removeListener (this);
}

void ZKOptionsMenu::configureFrom (const juce::ValueTree& element)
{
    setValueTree (element);

    int id = 1;
    for (const auto& child : element)
    {
        if (! child.hasType (P::option))
            continue;

        const auto name = child.getProperty (P::name).toString();
        if (name.isNotEmpty())
            comboBox.addItem (name, id);
        // Nameless options are counted too: "A", "" and "C" leave ids 1 and 3 in the list, and a
        // `value` of 3 selects "C".
        ++id;
    }

    const auto value = ZKElementSupport::readInteger (element.getProperty (P::value, 0), 0);
    if (value >= 1)
    {
        comboBox.setSelectedId (value, juce::sendNotificationAsync);
        selectedId = value;
    }

    comboBox.setTooltip (element.getProperty (P::tooltip).toString());
    // Stored as well as applied: handleAsyncUpdate compares all three values, so a mere change of
    // `value` would otherwise enable a menu that started disabled.
    pendingEnabled = (bool) element.getProperty (P::enabled, true);
    pendingVisible = (bool) element.getProperty (P::visible, true);
    setEnabled (pendingEnabled.load());
    setVisible (pendingVisible.load());
}

void ZKOptionsMenu::setValueTree (juce::ValueTree tree)
{
    state.removeListener (this);
    state = tree;
    state.addListener (this);
}

void ZKOptionsMenu::applyCurrentValue()
{
    comboBox.setSelectedId (selectedId.load(), juce::sendNotification);
}

void ZKOptionsMenu::resized()
{
    comboBox.setBounds (getLocalBounds());
}

void ZKOptionsMenu::paint (juce::Graphics& g)
{
    paintBoundingBox (g);
}

void ZKOptionsMenu::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &comboBox || ! state.isValid())
        return;

    // Only a choice writes back: a box left without a selection (a `value` naming no entry) reports
    // id 0, and the selection the element already holds is no change. Either write would apply
    // bindings the user never asked for.
    const auto id = comboBox.getSelectedId();
    if (id == 0 || id == ZKElementSupport::readInteger (state.getProperty (P::value, 0), 0))
        return;

    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    // This listener is left out of the callback, so selectedId is updated by hand: after a change
    // from 1 to 3, a stale 1 would make the next handleAsyncUpdate put the box back.
    state.setPropertyExcludingListener (this, P::value, id, undoManager);
    selectedId = id;
}

void ZKOptionsMenu::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Changes inside the `option` children are reported to this listener too; only the element
    // itself counts.
    if (tree != state || ! tree.hasType (P::menu))
        return;

    if (property == P::enabled)
        pendingEnabled = (bool) tree.getProperty (P::enabled, true);
    else if (property == P::value)
        selectedId = ZKElementSupport::readInteger (tree.getProperty (P::value, 0), 0);
    else if (property == P::visible)
        pendingVisible = (bool) tree.getProperty (P::visible, true);
    else
        return;

    ZKElementSupport::applyPendingValues (*this);
}

void ZKOptionsMenu::handleAsyncUpdate()
{
    if (comboBox.getSelectedId() != selectedId.load())
        comboBox.setSelectedId (selectedId.load(), juce::dontSendNotification);
    if (isEnabled() != pendingEnabled.load())
        setEnabled (pendingEnabled.load());
    if (isVisible() != pendingVisible.load())
        setVisible (pendingVisible.load());
}
