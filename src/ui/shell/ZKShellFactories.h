#pragma once

#include "library/ZKDatabaseRows.h"
#include "ui/shell/ZKModal.h"

#include <functional>
#include <memory>

class ZKAudioProcessor;
class ZKAudioProcessorEditor;
class ZKModalManager;

// A full-window view that the editor shows in place of its main view (the library browser, the
// preset editor).
class ZKShellView : public juce::Component
{
public:
    // Brings the view up to date (the editor calls it when it shows the view and after each load).
    virtual void refreshView() {}
};

// The new-version prompt: a dialog that also knows how to ask whether a newer program exists.
class ZKVersionPrompt : public ZKModal
{
public:
    // Runs on the editor's task runner (not the message thread): blocking; true when a newer version
    // than this program is available and the prompt has something to show.
    virtual bool checkForNewVersion() = 0;
};

// The one place through which the shell reaches the library browser, the preset editor, the
// store's login and version dialogs and the choosers, which are built on top of the shell. The
// program fills it once at start-up; while a slot is empty the shell shows a placeholder view or
// skips the dialog with a log line.
struct ZKShellFactories
{
    struct Context
    {
        ZKAudioProcessor& processor;
        ZKAudioProcessorEditor& editor;
        ZKModalManager& modalManager;
    };

    std::function<std::unique_ptr<ZKShellView> (Context)> makeLibraryBrowser;
    std::function<std::unique_ptr<ZKShellView> (Context)> makePresetEditor;
    std::function<std::shared_ptr<ZKVersionPrompt> (ZKAudioProcessor&)> makeVersionPrompt;
    // The login dialog as the first step of the welcome.
    std::function<std::shared_ptr<ZKModal> (ZKAudioProcessor&)> makeWelcomeLogin;
    // The main menu's login dialog (at its first step) and account dialog.
    std::function<std::shared_ptr<ZKModal> (ZKAudioProcessor&)> makeLogin;
    std::function<std::shared_ptr<ZKModal> (ZKAudioProcessor&)> makeMyAccount;
    std::function<std::shared_ptr<ZKModal> (ZKAudioProcessor&, const juce::Array<juce::URL>& presets,
                                            const juce::URL& libraryUrl)> makeChooseLibraryPreset;
    std::function<std::shared_ptr<ZKModal> (ZKAudioProcessor&, const juce::Array<ZKDatabaseSampleLibrary>&)>
        makeChooseProductLibrary;

    // The program's factories (message thread only).
    static ZKShellFactories& get();
};
