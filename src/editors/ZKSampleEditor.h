#pragma once

#include "editors/ZKEditGestures.h"
#include "editors/ZKPresetEditorHost.h"
#include "editors/ZKPresetEditTracker.h"
#include "editors/ZKSampleEditorGroupListBox.h"
#include "editors/ZKSampleEditorSampleListBox.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/widgets/ZKDualTextButton.h"
#include "ui/widgets/ZKLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ZKAudioProcessor;
class ZKModalManager;

// The "PRESET EDITOR" view: a header with the way back, the FILE menu, undo and redo, and below it
// the group list and the sample list side by side. It edits the processor's preset tree directly
// and records every edit in the processor's undo manager.
class ZKSampleEditor : public ZKShellView,
                       public juce::Button::Listener,
                       public ZKSampleEditorGroupListBox::Listener,
                       public ZKSampleEditorSampleListBox::Listener,
                       public juce::Timer
{
public:
    enum FileMenuItem
    {
        newItem = 1,
        loadItem = 2,
        saveItem = 3,
        resetWindowSizeItem = 4,
        showXmlItem = 5,
        sequenceManagerItem = 6
    };

    ZKSampleEditor (ZKAudioProcessor& processor, std::unique_ptr<ZKPresetEditorHost> host, ZKModalManager& modalManager);
    ~ZKSampleEditor() override;

    // Brings the lists up to date and selects the first group (when the view is shown, after loads).
    void refresh();
    void refreshView() override { refresh(); }

    juce::PopupMenu buildFileMenu() const;
    void fileMenuItemChosen (int itemId);

    // Undo and redo, as the header's buttons and the keys do them.
    void undo();
    void redo();

    bool keyPressed (const juce::KeyPress& key) override;
    void buttonClicked (juce::Button* button) override;
    void groupSelectionCleared() override;
    void groupSelectionChanged (int lastRowSelected) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    ZKPresetEditorHost& getHost() { return *host; }
    ZKSampleEditorGroupListBox& getGroupList() { return groupList; }
    ZKSampleEditorSampleListBox& getSampleList() { return sampleList; }

    ZKAudioProcessor& processor;
    std::unique_ptr<ZKPresetEditorHost> host;
    ZKModalManager& modalManager;
    int lastSavedWidth = 0, lastSavedHeight = 0;
    juce::StretchableLayoutManager columnLayout;
    juce::StretchableLayoutResizerBar columnResizer { &columnLayout, 1, true };
    juce::ImageButton backButton;
    ZKOutlineButton fileButton { "FILE..." };
    juce::ImageButton undoButton, redoButton;
    ZKLabel titleLabel;
    ZKSampleEditorGroupListBox groupList;
    ZKSampleEditorSampleListBox sampleList;
    ZKEditGestures gestures;
    // The edits made here, for the question before they are left.
    ZKPresetEditTracker editTracker;

private:
    // The mapper's keyboard takes Z and X with any modifier for its octave shift: the undo and redo
    // keys are taken from it before it sees them, so they work while it has the focus too.
    struct UndoKeys : public juce::KeyListener
    {
        explicit UndoKeys (ZKSampleEditor& v) : view (v) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return view.undoKeyPressed (key); }
        ZKSampleEditor& view;
    };

    // Undo or redo for their keys; false for any other key.
    bool undoKeyPressed (const juce::KeyPress& key);
    void showFileMenu();
    void rememberSize();

    UndoKeys undoKeys { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditor)
};
