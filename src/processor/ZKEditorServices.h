#pragma once

#include "library/ZKDatabaseRows.h"
#include "processor/ZKPresetVerifier.h"

#include <juce_core/juce_core.h>

#include <functional>


// What the processor and the file manager need of an open editor: its dialogs, its main view's
// loading notification and its refresh after a preset change. The editor implements it; when no
// editor is shown the processor has none, and every road that would show a dialog takes its
// no-editor path.
class ZKEditorServices
{
public:
    virtual ~ZKEditorServices() = default;

    // Redraws the editor for the preset now loaded (or for the empty instrument).
    virtual void refreshForLoadedPreset() = 0;

    // Told before every other listener that a preset is about to be loaded (the loading dialog).
    virtual void sampleLibraryLoadingBegins (const juce::String& fileName) = 0;

    // A yes/no question; the answer arrives later on the message thread.
    virtual void showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                            std::function<void (bool)> answer) = 0;

    // The current preset has unsaved edits and the user is about to leave it: asks whether to save
    // them, discard them or stay. `leave` runs (later, on the message thread) once they were saved or
    // discarded; staying, or a save that did not happen, leaves everything as it was.
    virtual void confirmLeavingEditedPreset (std::function<void()> leave) = 0;

    // A message with an "OK" button.
    virtual void showMessage (const juce::String& message) = 0;

    // The library preset chooser (320 x 300, earlier dialogs closed).
    virtual void showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl) = 0;

    // The chooser of one of a store product's libraries (320 x 300, earlier dialogs closed).
    virtual void showChooseProductLibrary (const juce::Array<ZKDatabaseSampleLibrary>& libraries) = 0;

    // The dialogs of the preset verification.
    virtual ZKPresetVerifier::Dialogs* getVerifierDialogs() = 0;

    // The on-screen keyboard plays from the computer keyboard.
    virtual void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond) = 0;
};
