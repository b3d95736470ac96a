#include "editors/ZKMidiImportSettingsModal.h"

#include "editors/ZKMidiFileImport.h"
#include "foundation/ZKLogger.h"
#include "ui/shell/ZKShellStyle.h"

ZKMidiImportSettingsModal::ZKMidiImportSettingsModal (std::function<void (bool, int)> callback)
    : onDone (std::move (callback))
{
    label.setText ("In order for MIDI import to work correctly, you must choose a quantize factor for the imported "
                   "MIDI notes. This will snap the notes to the nearest note length unit.",
                   juce::dontSendNotification);
    label.setJustificationType (juce::Justification::topLeft);
    // A size below the label's largest, so that the explanation stands clear of the choice under it.
    label.fontSize = 14.0f;
    label.updateFont();
    addAndMakeVisible (label);

    quantizeBox.addItem ("1/4", 1);
    quantizeBox.addItem ("1/8", 2);
    quantizeBox.addItem ("1/16", 4);
    quantizeBox.addItem ("1/32", 8);
    quantizeBox.addItem ("1/64", 16);
    quantizeBox.addItem ("1/128", 32);
    quantizeBox.addItem ("No quantize", ZKMidiFileImport::noQuantize);
    quantizeBox.setSelectedId (4, juce::dontSendNotification);
    addAndMakeVisible (quantizeBox);

    cancelButton.addListener (this);
    okButton.addListener (this);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (okButton);

    // Return confirms: the dialog itself takes the keys, as it holds no text field.
    setWantsKeyboardFocus (true);
}

ZKMidiImportSettingsModal::~ZKMidiImportSettingsModal()
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKMidiImportSettingsModal got destroyed");
}

void ZKMidiImportSettingsModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::darkDialog);
}

void ZKMidiImportSettingsModal::resized()
{
    const int w = getWidth(), h = getHeight();
    label.setBounds (7, 7, w - 14, 99);
    quantizeBox.setBounds (10, 101, w - 20, 28);
    cancelButton.setBounds (w - 90, h - 40, 80, 30);
    okButton.setBounds (w - 180, h - 40, 80, 30);
}

void ZKMidiImportSettingsModal::modalShown()
{
    if (isShowing())
        grabKeyboardFocus();
}

bool ZKMidiImportSettingsModal::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
    {
        finish (true);
        return true;
    }
    return false;
}

void ZKMidiImportSettingsModal::buttonClicked (juce::Button* button)
{
    if (button == &okButton)
        finish (true);
    else if (button == &cancelButton)
        finish (false);
}

void ZKMidiImportSettingsModal::textEditorReturnKeyPressed (juce::TextEditor&)
{
    finish (true);
}

void ZKMidiImportSettingsModal::finish (bool ok)
{
    if (dismissed)
        return;

    // The callback may close this dialog or its opener: it runs from a copy, and the dialog is only
    // touched again when it still exists.
    const auto callback = onDone;
    const juce::Component::SafePointer<ZKMidiImportSettingsModal> self (this);
    if (callback)
        callback (ok, ok ? quantizeBox.getSelectedId() : 0);

    if (self != nullptr)
        self->closeModal();
}
