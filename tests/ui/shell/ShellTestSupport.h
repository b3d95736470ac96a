#pragma once

#include "app/ZKAppWiring.h"
#include "processor/ZKAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "ui/shell/ZKAudioProcessorEditor.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/shell/ZKShellPlatform.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace shelltest
{
// A processor as the program makes it (the store never leaves this machine).
std::unique_ptr<ZKAudioProcessor> makeProcessor();

// The program's own views and dialogs in the shell's factories, and the desktop's real choosers,
// whatever earlier tests of this process left.
void useTheProgramsOwnViews();

// A user who has been welcomed and has this (new) library folder.
void welcomeWithLibraryFolder (ZKAudioProcessor& processor, const juce::File& library);

// A short mono WAV tone.
juce::File writeTone (const juce::File& file);

// A preset file holding one group with these samples (paths relative to the preset).
juce::File writePreset (const juce::File& file, const juce::StringArray& samplePaths, const juce::String& rootAttributes = {},
                        const juce::String& uiElement = {});

// Opens the file as the user would and waits for the load to end.
bool openAndWait (ZKAudioProcessor& processor, const juce::File& file);

// Delivers every message posted so far (and those they post in turn, up to a bound).
void flushMessages();

// A click on a button as the toolkit delivers it, then the messages it caused.
void click (juce::Button& button);

// The id of the menu item with this text, searched through the submenus (0 when there is none).
int idOf (const juce::PopupMenu& menu, const juce::String& text);

// A press on the dimmed background of the dialog layer.
void clickBackground (ZKModalManager& manager);

// Saves a snapshot of the component into the snapshot folder; returns the image.
juce::Image snapshot (juce::Component& component, const juce::String& name);

// The editor of a processor, made active as a host would make it.
struct EditorHolder
{
    explicit EditorHolder (ZKAudioProcessor& processor);
    ~EditorHolder();
    void close();

    ZKAudioProcessor& processor;
    ZKAudioProcessorEditor* editor = nullptr;
};

// Ends a test whose editor was a window of its own: the window, the messages it left, the processor
// and the shell's factories go.
void closeWindowAndProcessor (std::unique_ptr<EditorHolder>& holder, ZKAudioProcessorEditor*& editor,
                              std::unique_ptr<ZKAudioProcessor>& processor);

// Replaces the desktop's file dialogs and web browser for the life of the object.
struct FakeDesktop
{
    FakeDesktop();
    ~FakeDesktop();

    juce::Array<ZKShellPlatform::FileDialogRequest> requests;
    juce::StringArray pagesOpened;
    juce::URL answer;
};

// Starts with the shell's factories empty (the program's own registration, which the first editor
// would run, has been run and undone) and empties them again when it goes.
struct ScopedFactories
{
    ScopedFactories()
    {
        ZKAppWiring::registerFactories();
        ZKShellFactories::get() = {};
    }
    ~ScopedFactories() { ZKShellFactories::get() = {}; }
    ZKShellFactories& get() { return ZKShellFactories::get(); }
};

// A dialog that records what happens to it, with a script per event.
struct RecordingModal : public ZKModal
{
    RecordingModal (juce::String n, juce::StringArray& journal, bool closesOutside = true)
        : name (std::move (n)), log (journal)
    {
        setClosesOnOutsideClick (closesOutside);
    }
    ~RecordingModal() override { log.add (name + " destroyed"); }

    void modalShown() override
    {
        log.add (name + " shown");
        if (onShown)
            onShown();
    }
    void modalDismissed() override
    {
        log.add (name + " dismissed");
        if (onDismissed)
            onDismissed();
    }

    juce::String name;
    juce::StringArray& log;
    std::function<void()> onShown, onDismissed;
};
} // namespace shelltest

namespace shelltest
{
// A processor whose user has been welcomed and has a library folder, with the desktop and the
// shell's factories replaced. open() makes the editor and runs its first show at once (so the
// timer has nothing left to do).
class ShellFixture : public ::testing::Test
{
protected:
    ShellFixture();
    ~ShellFixture() override;

    ZKAudioProcessorEditor& open (bool runFirstShow = true);
    void close() { holder.reset(); editor = nullptr; }
    juce::PropertiesFile& settings() { return *processor->settings.getUserSettings(); }

    // The dialog on top of the stack, as the given type (null when it is something else).
    template <typename T>
    T* top()
    {
        auto& m = editor->getModalManager();
        return m.getNumEntries() > 0 ? dynamic_cast<T*> (m.getEntry (m.getNumEntries() - 1)) : nullptr;
    }

    juce::File folder = zktest::makeTempFolder ("shell");
    std::unique_ptr<ZKAudioProcessor> processor = makeProcessor();
    FakeDesktop desktop;
    ScopedFactories factories;
    std::unique_ptr<EditorHolder> holder;
    ZKAudioProcessorEditor* editor = nullptr;
};
} // namespace shelltest
