#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the preset editor needs of the window it lives in. The editor window implements it through a
// small adapter; tests use a recording fake.
class ZKPresetEditorHost
{
public:
    virtual ~ZKPresetEditorHost() = default;

    // Leaves the preset editor for the main view.
    virtual void showMainView() = 0;

    virtual void showLoadPresetDialog() = 0;
    virtual void showSavePresetDialog() = 0;
    virtual void showPresetXML() = 0;

    // Sets the bounds of the whole editor window.
    virtual void setWindowBounds (juce::Rectangle<int> bounds) = 0;

    // A yes/no question; the answer arrives later on the message thread.
    virtual void showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                            std::function<void (bool)> answer) = 0;
    virtual void showMessage (const juce::String& message) = 0;

    // Opens the sequence manager over the editor.
    virtual void showSequenceManager() = 0;
};
