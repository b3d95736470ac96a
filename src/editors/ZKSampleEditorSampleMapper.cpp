#include "editors/ZKSampleEditorSampleMapper.h"

ZKSampleEditorSampleMapper::ZKSampleEditorSampleMapper (juce::MidiKeyboardState& keyboardState)
    : keyboard (keyboardState)
{
    stage.keyboard = &keyboard;
    addAndMakeVisible (stage);
    addAndMakeVisible (keyboard);
}

ZKSampleEditorSampleMapper::~ZKSampleEditorSampleMapper() = default;

void ZKSampleEditorSampleMapper::resized() {}
void ZKSampleEditorSampleMapper::changeListenerCallback (juce::ChangeBroadcaster*) {}
int ZKSampleEditorSampleMapper::getKeyboardRightEdge() const { return 0; }
