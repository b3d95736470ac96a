#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

#include <memory>

class ZKAudioProcessor;
class ZKPreferencesModal;

// The tab buttons in a column at the left and the screen of the selected tab beside them. A screen
// is made when its tab is selected and deleted when another tab is selected or the panel goes.
class ZKPreferencesPanel : public juce::Component,
                           public juce::Button::Listener
{
public:
    ZKPreferencesPanel (ZKAudioProcessor& processor, ZKPreferencesModal& ownerModal);
    ~ZKPreferencesPanel() override;

    void addTab (const juce::String& name, juce::Drawable* icon);
    void showTab (const juce::String& name);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override {}

    ZKAudioProcessor& processor;
    ZKPreferencesModal& ownerModal;
    juce::String currentTabName;
    std::unique_ptr<juce::Component> currentScreen;
    juce::OwnedArray<juce::DrawableButton> tabButtons;
    int tabSize = 70;
    bool vertical = true;
    juce::DrawableImage engineIcon, generalIcon;
};

// The dialog of the program-wide settings: a close button over the panel.
class ZKPreferencesModal : public ZKModal,
                           public juce::Button::Listener
{
public:
    explicit ZKPreferencesModal (ZKAudioProcessor& processor);
    ~ZKPreferencesModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void modalDismissed() override {}

    ZKAudioProcessor& processor;
    juce::ImageButton closeButton;
    ZKPreferencesPanel panel;
};

// The library folder, the computer keyboard, detailed logging and MIDI output: each control writes
// its setting at once.
class ZKGeneralPreferencesScreen : public juce::Component,
                                   public juce::Button::Listener,
                                   public juce::TextEditor::Listener
{
public:
    ZKGeneralPreferencesScreen (ZKAudioProcessor& processor, ZKPreferencesPanel& panel);
    ~ZKGeneralPreferencesScreen() override;

    // Stores the typed folder when it is an existing folder; otherwise tells the user and puts the
    // stored value back.
    void applyTypedLibraryLocation();
    // Re-reads the stored folder; "Set" shows exactly while the typed text differs from it.
    void refreshLibraryLocation();
    // The folder chooser's answer: stored when it is a folder on this computer.
    void libraryFolderChosen (const juce::URL& chosen);

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;

    ZKAudioProcessor& processor;
    ZKLabel titleLabel;
    ZKPreferencesPanel& panel;
    ZKLabel libraryLocationLabel;
    juce::TextEditor libraryLocationEditor;
    juce::String lastLibraryLocation;
    juce::TextButton setButton { "Set" }, browseButton { "Browse" }, useDefaultButton { "Use Default" };
    ZKLabel keyboardLabel;
    juce::ToggleButton keyboardToggle { "Enable input from computer keyboard" };
    ZKLabel loggingLabel;
    juce::ToggleButton loggingToggle { "Enabled" };
    juce::TextButton openLogFolderButton { "Open Log Folder" };
    ZKLabel midiOutputLabel;
    juce::ToggleButton midiOutputToggle { "Enabled" };

private:
    juce::String getStoredLibraryLocation();
};

// The sampling engine. Changes are only noted; they are applied and written when the screen goes
// (tab left or dialog closed), and only when something was really changed.
class ZKEnginePreferencesScreen : public juce::Component,
                                  public juce::Button::Listener,
                                  public juce::Slider::Listener
{
public:
    explicit ZKEnginePreferencesScreen (ZKAudioProcessor& processor);
    ~ZKEnginePreferencesScreen() override;

    void updateControlStates();

    void paint (juce::Graphics&) override {}
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

    bool changed = false;
    ZKAudioProcessor& processor;
    ZKLabel titleLabel;
    ZKLabel effectsLabel;
    juce::ToggleButton effectsToggle { "Disable when not in use" };
    ZKLabel maxVoicesLabel;
    juce::Slider maxVoicesSlider;
    ZKLabel engineModeLabel;
    juce::ToggleButton autoToggle { "Auto" }, ramToggle { "RAM" }, diskToggle { "Disk Streaming" };
    ZKLabel preloadLabel;
    juce::Slider preloadSlider;
    ZKLabel readLabel;
    juce::Slider readSlider;
    ZKLabel ramUsageLabel;
    juce::TextEditor ramUsageField;

private:
    void apply();
    bool effectsState = false;
};
