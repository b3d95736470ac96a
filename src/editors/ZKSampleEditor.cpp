/*
 * Shows the preset editor: a header of buttons above a group list and a sample list, with a drag
 * bar between them. A group selection flows through the listener callbacks into
 * sampleList.setGroups, so the sample list follows the chosen groups. Header buttons, menu and
 * keys end in undo, redo, the file manager or the host. Undo and redo change the tree first and
 * then start a sample load, while a timer splits edits into undo steps. The view's size goes to
 * the user settings as it changes.
 */
#include "editors/ZKSampleEditor.h"

#include "editors/ZKEditorPictures.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKModal.h"

// The edit tracker's test reads this view later, when the tree changes: a hidden view, or one
// without a parent, counts as not editing.
ZKSampleEditor::ZKSampleEditor (ZKAudioProcessor& p, std::unique_ptr<ZKPresetEditorHost> h, ZKModalManager& modals)
    : processor (p),
      host (std::move (h)),
      modalManager (modals),
      groupList (modals, p.instrument, p.undoManager),
      sampleList (modals, p.formatManager, p.instrument, p.undoManager, p.fileManager, p.keyboardState),
      gestures (*this, p.undoManager),
      editTracker (p.valueTreeState.state, p.fileManager, [this] { return isVisible() && getParentComponent() != nullptr; })
{
    // Back dims under the mouse (1.0 to 0.8) while undo and redo brighten (0.5 to 0.8); all three
    // drop to 0.3 when pressed.
    ZKEditorPictures::setButtonPicture (backButton, ZKEditorPictures::back(), 1.0f, 0.8f, 0.3f);
    ZKEditorPictures::setButtonPicture (undoButton, ZKEditorPictures::undo(), 0.5f, 0.8f, 0.3f);
    ZKEditorPictures::setButtonPicture (redoButton, ZKEditorPictures::redo(), 0.5f, 0.8f, 0.3f);

    fileButton.setTriggeredOnMouseDown (true);
    fileButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff555555));
    fileButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    fileButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd3d3d3));
    fileButton.setColour (juce::TextButton::buttonColourId, juce::Colours::white);
    fileButton.setColour (ZKOutlineButton::outlineColourId, juce::Colour (0xff808080));

    titleLabel.setText ("PRESET EDITOR", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.fontSize = 25.0f;
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.updateFont();
    titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));

    for (auto* button : { (juce::Button*) &backButton, (juce::Button*) &fileButton, (juce::Button*) &undoButton,
                          (juce::Button*) &redoButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
    addAndMakeVisible (titleLabel);
    groupList.addListener (this);
    sampleList.addListener (this);
    addAndMakeVisible (groupList);
    addAndMakeVisible (columnResizer);
    addAndMakeVisible (sampleList);

    // Undo and redo keys reach the view from any of its children that does not take them itself.
    setWantsKeyboardFocus (true);
    sampleList.getMapperBox().getKeyboard().addKeyListener (&undoKeys);

    // Negative sizes are shares of the total width, in the order minimum, maximum, preferred;
    // positive ones are pixels. At a width of 1000 the group list may take 200 to 400 and prefers
    // 200, and the bar is fixed at 8.
    columnLayout.setItemLayout (0, -0.2, -0.4, -0.2);
    columnLayout.setItemLayout (1, 8, 8, 8);
    columnLayout.setItemLayout (2, -0.2, -0.8, -0.8);

    startTimer (500);
}

ZKSampleEditor::~ZKSampleEditor()
{
    stopTimer();
    // undoKeys is the last member and so the first destroyed; the keyboard holds only a pointer to
    // it and must let go before that.
    sampleList.getMapperBox().getKeyboard().removeKeyListener (&undoKeys);
    groupList.removeListener (this);
    sampleList.removeListener (this);
    for (auto* button : { (juce::Button*) &backButton, (juce::Button*) &fileButton, (juce::Button*) &undoButton,
                          (juce::Button*) &redoButton })
        button->removeListener (this);
}

void ZKSampleEditor::refresh()
{
    // Keys go to the focused component and up through its parents: while the view is shown, take
    // the focus from the main view beneath it, but never from a dialog over it.
    if (isShowing() && ! hasKeyboardFocus (true))
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        if (focused == nullptr || ! modalManager.isParentOf (focused))
            grabKeyboardFocus();
    }

    sampleList.clearMapperSelection();
    groupList.updateTable();
    if (groupList.getNumRows() == 0)
        return;

    // A list sends no change when its only selected row is selected again. After a load row 0 may
    // be another group, so the callback is made by hand, or the sample list would keep the old
    // one.
    auto& table = groupList.getTable();
    if (table.getNumSelectedRows() == 1 && table.isRowSelected (0))
        groupList.selectedRowsChanged (0); // already chosen: tell the listeners again for the new preset
    else
        table.selectRow (0);
}

void ZKSampleEditor::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
    {
        // Hidden first, so the edit tracker no longer counts changes as edits when the host
        // switches views.
        setVisible (false);
        host->showMainView();
    }
    else if (button == &fileButton)
    {
        showFileMenu();
    }
    else if (button == &undoButton)
    {
        undo();
    }
    else if (button == &redoButton)
    {
        redo();
    }
}

// A sample load runs even when there was nothing to undo: it is cheap and keeps the engine in step
// with whatever the tree holds.
void ZKSampleEditor::undo()
{
    processor.undoManager.undo();
    processor.fileManager.beginSampleLoad();
}

void ZKSampleEditor::redo()
{
    processor.undoManager.redo();
    processor.fileManager.beginSampleLoad();
}

bool ZKSampleEditor::keyPressed (const juce::KeyPress& key)
{
    return undoKeyPressed (key);
}

bool ZKSampleEditor::undoKeyPressed (const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;
    // KeyPress compares modifiers exactly, so Shift keeps redo from passing as undo. A text
    // character of 0 matches any character.
    if (key == juce::KeyPress ('z', command, 0))
    {
        undo();
        return true;
    }
    if (key == juce::KeyPress ('z', command | juce::ModifierKeys::shiftModifier, 0) || key == juce::KeyPress ('y', command, 0))
    {
        redo();
        return true;
    }
    return false;
}

juce::PopupMenu ZKSampleEditor::buildFileMenu() const
{
    juce::PopupMenu menu;
    // The ids follow FileMenuItem, not the order shown, and start at 1 because a dismissed menu
    // returns 0.
    menu.addItem (newItem, "New");
    menu.addItem (loadItem, "Load...");
    menu.addItem (saveItem, "Save...");
    menu.addItem (showXmlItem, "Show Preset XML...");
    menu.addSeparator();
    menu.addItem (sequenceManagerItem, "Sequence Manager...");
    menu.addSeparator();
    menu.addItem (resetWindowSizeItem, "Reset Window Size");
    return menu;
}

void ZKSampleEditor::showFileMenu()
{
    fileButton.setColour (juce::PopupMenu::backgroundColourId, juce::Colours::black.withAlpha (0.75f));
    auto menu = buildFileMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    // The choice comes after this method has returned. If the view is gone by then, the pointer is
    // null and the choice is dropped.
    juce::Component::SafePointer<ZKSampleEditor> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileButton),
                        [self] (int result)
                        {
                            if (auto* editor = self.getComponent())
                                editor->fileMenuItemChosen (result);
                        });
}

void ZKSampleEditor::fileMenuItemChosen (int itemId)
{
    switch (itemId)
    {
        case newItem: processor.fileManager.newPreset(); break;
        case loadItem: host->showLoadPresetDialog(); break;
        case saveItem: host->showSavePresetDialog(); break;
        case showXmlItem: host->showPresetXML(); break;
        case sequenceManagerItem: host->showSequenceManager(); break;
        case resetWindowSizeItem: host->setWindowBounds ({ 0, 0, 1024, 668 }); break;
        default: break;
    }
}

void ZKSampleEditor::groupSelectionCleared()
{
    sampleList.setGroups ({});
}

void ZKSampleEditor::groupSelectionChanged (int)
{
    // The whole selection is passed on, since the single row in the callback cannot describe
    // several chosen groups.
    sampleList.setGroups (groupList.getSelectedRows());
}

void ZKSampleEditor::timerCallback()
{
    // Edits made within one period undo as one step; a gesture or a typed value still going on
    // keeps its step open until it ends.
    gestures.beginTransactionUnlessEditing();
}

void ZKSampleEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void ZKSampleEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    backButton.setBounds (10, 10, 46, 36);
    fileButton.setBounds (66, 10, 100, 30);
    undoButton.setBounds (176, 10, 30, 30);
    redoButton.setBounds (216, 10, 30, 30);
    titleLabel.setBounds ((w - 200) / 2, 0, 200, 46);

    // The order must match the indices given to setItemLayout and the bar's own index of 1.
    juce::Component* columns[] = { &groupList, &columnResizer, &sampleList };
    columnLayout.layOutComponents (columns, 3, 0, 46, w, h - 46, false, true);
    // Width the layout leaves free on the right goes to the sample list: if it ends at 1022 of
    // 1024, it grows by 2.
    if (sampleList.getRight() < w)
        sampleList.setBounds (sampleList.getX(), 46, w - sampleList.getX(), h - 46);

    rememberSize();
}

void ZKSampleEditor::rememberSize()
{
    // A hidden view's size is not stored, so a layout before it is shown leaves the settings
    // alone.
    if (! isVisible())
        return;

    auto* settings = processor.settings.getUserSettings();
    if (settings == nullptr)
        return;

    // Both remembered sizes start at 0, so the first visible layout with a real size writes them;
    // later only a changed side is written.
    if (getWidth() != lastSavedWidth)
    {
        lastSavedWidth = getWidth();
        settings->setValue ("sampleEditorWidth", lastSavedWidth);
    }
    if (getHeight() != lastSavedHeight)
    {
        lastSavedHeight = getHeight();
        settings->setValue ("sampleEditorHeight", lastSavedHeight);
    }
    // On the store's own thread: a window dragged to a new size changes it many times a second, and
    // the message thread does not wait for the disk each time.
    if (settings->needsToBeSaved())
        processor.settings.saveInBackground();
}
