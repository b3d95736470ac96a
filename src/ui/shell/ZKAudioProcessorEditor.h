#pragma once

#include "foundation/TaskRunner.h"
#include "processor/ZKEditorServices.h"
#include "processor/ZKFileManager.h"
#include "processor/ZKPresetVerifier.h"
#include "ui/shell/ZKMainViewScreen.h"
#include "ui/shell/ZKModal.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/widgets/ZKLookAndFeel.h"
#include "ui/widgets/ZKTooltipHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class ZKAudioProcessor;
class ZKInstrument;

// The window content the processor creates for a host or the standalone program: the main view,
// the library browser, the preset editor and the layer of dialogs. It keeps its size in step with
// the preset's own interface, runs the steps due at its first show, takes dropped files and opens
// the load, save and XML dialogs.
class ZKAudioProcessorEditor : public juce::AudioProcessorEditor,
                               private juce::Timer,
                               public juce::FileDragAndDropTarget,
                               private juce::ComponentListener,
                               private ZKFileManager::Listener,
                               public ZKEditorServices,
                               private ZKPresetVerifier::Dialogs
{
public:
    // The full-window views.
    enum View : int
    {
        viewMain = 1,
        viewLibraryBrowser = 2,
        viewPresetEditor = 3
    };

    // The look and feel that every editor of the process shares; it is the toolkit's default while
    // any editor holds it.
    class DefaultLookAndFeel : public ZKLookAndFeel
    {
    public:
        ~DefaultLookAndFeel() override;
        static std::shared_ptr<DefaultLookAndFeel> acquire();
    };

    ZKAudioProcessorEditor (ZKAudioProcessor& processor, ZKInstrument& instrument);
    ~ZKAudioProcessorEditor() override;

    void showView (int view, bool force);
    void togglePresetEditor();
    void applySizeForView();
    void updateSizeConstraints();
    void fitHeightToAspectRatio();

    void showPresetXML();
    // The save dialog; afterSaving runs once the preset was saved (not when the dialog was cancelled
    // or the save failed).
    void showSavePresetDialog (std::function<void()> afterSaving = {});
    void showLoadPresetDialog();

    // The question put before unsaved edits are left.
    static constexpr const char* unsavedEditsQuestion = "The preset has unsaved changes.\nSave them first?";

    // The preset interface's size (812 x 375 when it gives none that can be used).
    juce::Point<int> getInterfaceSize() const;

    int getCurrentView() const;
    ZKModalManager& getModalManager() { return modalManager; }
    ZKMainViewScreen& getMainView() { return mainView; }
    ZKShellView* getLibraryBrowser() { return libraryBrowser.get(); }
    ZKShellView* getPresetEditor() { return presetEditor.get(); }

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // ZKEditorServices
    void refreshForLoadedPreset() override;
    void sampleLibraryLoadingBegins (const juce::String& fileName) override;
    void showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                    std::function<void (bool)> answer) override;
    void showMessage (const juce::String& message) override;
    void confirmLeavingEditedPreset (std::function<void()> leave) override;
    void showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl) override;
    void showChooseProductLibrary (const juce::Array<ZKDatabaseSampleLibrary>& libraries) override;
    ZKPresetVerifier::Dialogs* getVerifierDialogs() override { return this; }
    void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond) override;

    // The steps of the first show (run by the timer once this is the processor's active editor).
    void timerCallback() override;

private:
    // ZKFileManager::Listener
    void presetLoaded() override;

    // juce::ComponentListener (the dialog layer)
    void componentVisibilityChanged (juce::Component& component) override;

    // ZKPresetVerifier::Dialogs
    void showMinimumVersionDialog (const juce::String& minimumVersion) override;
    void showFindMissingLibraryDialog (const juce::URL& canonicalPresetUrl) override;

    void showVersionPrompt();
    void logSkipped (const juce::String& what);
    std::unique_ptr<ZKShellView> makeView (int view);
    void bringInView (ZKShellView& view);
    void showPresetEditorView();

    // Made before every component and gone after them: while it exists an offline render leaves
    // the loading of a host state to the message thread.
    ZKFileManager::InterfaceShown interfaceShown;
    // Released after the dialogs, which draw with it.
    std::shared_ptr<DefaultLookAndFeel> lookAndFeel;
    ZKModalManager modalManager;
    // Dialogs that stepped aside for the first show's dialog, shown again once the layer empties.
    juce::Array<ZKModalManager::ModalEntry> waitingDialogs;
    // The question about unsaved edits while it is shown.
    std::weak_ptr<ZKModal> leavingQuestion;
    ZKTooltipHost tooltips { *this };
    ZKAudioProcessor& processor;
    ZKInstrument& instrument;
    ZKMainViewScreen mainView;
    std::unique_ptr<ZKShellView> libraryBrowser;
    std::unique_ptr<ZKShellView> presetEditor;
    TaskRunner taskRunner { {} };
    std::shared_ptr<ZKVersionPrompt> versionChecker;
    juce::ValueTree uiTree;
    bool keepAspectRatio = true;
    bool constructing = true;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKAudioProcessorEditor)
};
