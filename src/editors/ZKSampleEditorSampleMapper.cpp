/*
 * Stacks the stage above the keyboard strip and passes the keyboard's lowest visible key on to the
 * stage, so that its note lines follow the strip.
 */
#include "editors/ZKSampleEditorSampleMapper.h"

#include <cmath>

ZKSampleEditorSampleMapper::ZKSampleEditorSampleMapper (juce::MidiKeyboardState& keyboardState)
    : keyboard (keyboardState)
{
    stage.keyboard = &keyboard;
    addAndMakeVisible (stage);
    addAndMakeVisible (keyboard);
    keyboard.addChangeListener (this);
}

ZKSampleEditorSampleMapper::~ZKSampleEditorSampleMapper()
{
    keyboard.removeChangeListener (this);
}

void ZKSampleEditorSampleMapper::resized()
{
    const int w = getWidth(), h = getHeight();
    stage.setBounds (0, 0, w, h - keyboardHeight);
    keyboard.setBounds (0, h - keyboardHeight, w, keyboardHeight);
}

void ZKSampleEditorSampleMapper::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &keyboard)
        return;

    const int lowest = keyboard.getLowestVisibleKey();

    if (lowest != stage.lowestNote)
    {
        stage.lowestNote = lowest;
        stage.repaint();
        // Called directly: the stage's bounds have not changed, so JUCE would not lay the regions
        // out by itself.
        stage.resized();
    }
}

int ZKSampleEditorSampleMapper::getKeyboardRightEdge() const
{
    // Rounded up, so that the last fraction of key 127 still fits.
    return (int) std::ceil (keyboard.getKeyStartPosition (127) + keyboard.getKeyWidth());
}
