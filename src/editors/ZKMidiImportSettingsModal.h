#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

#include <functional>

// Asks for the quantize step of a MIDI file import. onDone hears (true, steps per quarter note) for
// "OK" or Return, (false, 0) for "Cancel"; the dialog then closes itself.
class ZKMidiImportSettingsModal : public ZKModal,
                                  public juce::Button::Listener,
                                  public juce::TextEditor::Listener
{
public:
    explicit ZKMidiImportSettingsModal (std::function<void (bool ok, int stepsPerQuarterNote)> onDone);
    ~ZKMidiImportSettingsModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void modalShown() override;
    // Escape answers as "Cancel" does.
    void escapeKeyPressed() override { finish (false); }

    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;

    ZKLabel label;
    juce::TextButton okButton { "OK" }, cancelButton { "Cancel" };
    juce::ComboBox quantizeBox;

private:
    void finish (bool ok);

    std::function<void (bool, int)> onDone;

    JUCE_DECLARE_NON_COPYABLE (ZKMidiImportSettingsModal)
};
