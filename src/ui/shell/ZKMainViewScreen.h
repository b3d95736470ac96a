#pragma once

#include "ui/shell/ZKSampleLoadingModal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ZKAudioProcessor;
class ZKAudioProcessorEditor;
class ZKInstrument;
class ZKModalManager;
class ZKLookAndFeel;

// The editor's main view. It owns the sample-loading dialog and shows it for every load.
class ZKMainViewScreen : public juce::Component
{
public:
    ZKMainViewScreen (ZKAudioProcessor& processor, ZKInstrument& instrument, ZKAudioProcessorEditor* editor,
                      ZKModalManager* modalManager, ZKLookAndFeel* lookAndFeel);
    ~ZKMainViewScreen() override;

    // A preset load begins: the loading dialog is shown (once per load, however often the load is
    // announced) and starts over.
    void sampleLibraryLoadingBegins (const juce::String& fileName);

    // Brings the view up to date for the preset now loaded.
    void refreshForLoadedPreset();

    void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond);

    ZKSampleLoadingModal& getLoadingModal() { return *loadingModal; }

private:
    ZKAudioProcessor& processor;
    ZKAudioProcessorEditor* editor;
    ZKModalManager* modalManager;
    std::shared_ptr<ZKSampleLoadingModal> loadingModal;

    JUCE_DECLARE_NON_COPYABLE (ZKMainViewScreen)
};
