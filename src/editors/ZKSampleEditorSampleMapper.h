#pragma once

#include "editors/ZKSampleEditorSampleMapperStage.h"
#include "ui/widgets/ZKMidiKeyboardComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The stage above a keyboard strip on the processor's keyboard state: the keyboard gives the note
// columns their positions, and its keys play notes like the main on-screen keyboard.
class ZKSampleEditorSampleMapper : public juce::Component,
                                   public juce::ChangeListener,
                                   public juce::ValueTree::Listener
{
public:
    static constexpr int keyboardHeight = 100;

    explicit ZKSampleEditorSampleMapper (juce::MidiKeyboardState& keyboardState);
    ~ZKSampleEditorSampleMapper() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The right edge of the keyboard's last key (key 127) at the keyboard's key width.
    int getKeyboardRightEdge() const;

    ZKMidiKeyboardComponent keyboard;
    ZKSampleEditorSampleMapperStage stage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorSampleMapper)
};
