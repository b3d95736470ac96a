/*
 * Lays out the region edit bar above a viewport that scrolls the mapper sideways, and marks root
 * notes on the keyboard strip. The marks come from selectedSamples, which is filled from outside,
 * so updateRootNoteMarks has to run after the list changes. When the stage is too low for editing,
 * a notice is painted over the children.
 */
#include "editors/ZKSampleEditorSampleMapperBox.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"

#include <algorithm>
#include <array>

ZKSampleEditorSampleMapperBox::ZKSampleEditorSampleMapperBox (juce::UndoManager& undoManager,
                                                              juce::MidiKeyboardState& keyboardState)
    : regionEditBar (&undoManager), mapper (keyboardState)
{
    addAndMakeVisible (regionEditBar);
    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&mapper, false);
    viewport.setScrollBarsShown (false, true, false, false);
}

ZKSampleEditorSampleMapperBox::~ZKSampleEditorSampleMapperBox()
{
    // The mapper is declared after the viewport and so is destroyed before it; detaching first
    // leaves the viewport without a view that is about to go.
    viewport.setViewedComponent (nullptr, false);
}

void ZKSampleEditorSampleMapperBox::resized()
{
    const int w = getWidth(), h = getHeight();
    regionEditBar.setBounds (0, 0, w, editBarHeight);
    viewport.setBounds (0, editBarHeight, w, juce::jmax (0, h - editBarHeight));
    // The current position is kept, so the scroll offset survives a resize. The width comes from
    // the keyboard, not from the viewport, and the height leaves room for the scroll bar.
    mapper.setBounds (mapper.getX(), mapper.getY(), mapper.getKeyboardRightEdge(),
                      juce::jmax (0, viewport.getHeight() - viewport.getScrollBarThickness()));
    repaint();
}

void ZKSampleEditorSampleMapperBox::paintOverChildren (juce::Graphics& g)
{
    const auto& stage = mapper.stage;
    if (stage.isTallEnoughToEdit() || viewport.getHeight() <= 0)
        return;

    // Over the stage when the line fits there, else over the keyboard strip as well.
    const juce::Font font (14.0f);
    const int lineHeight = (int) std::ceil (font.getHeight()) + 8;
    auto area = getLocalArea (&viewport, viewport.getLocalBounds());
    // With the 14-point font a line takes 22 pixels; a lower stage makes the notice centre on the
    // viewport area above the scroll bar instead.
    area.setHeight (juce::jmax (0, stage.getHeight() >= lineHeight ? stage.getHeight() : area.getHeight() - viewport.getScrollBarThickness()));
    const int width = juce::jmin (area.getWidth() - 8, (int) std::ceil (font.getStringWidthFloat (tooLowNotice())) + 20);
    const auto box = area.withSizeKeepingCentre (width, juce::jmin (area.getHeight(), lineHeight));

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.fillRoundedRectangle (box.toFloat(), 4.0f);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawFittedText (tooLowNotice(), box.reduced (4, 0), juce::Justification::centred, 1, 0.8f);
}

void ZKSampleEditorSampleMapperBox::refreshRegion (int index)
{
    auto& stage = mapper.stage;
    auto* region = stage.regions[index];
    if (region == nullptr)
        return;

    {
        // Without this flag the new bounds would come back through componentMovedOrResized and be
        // written to the data source as if the user had dragged the region.
        const juce::ScopedValueSetter<bool> positioning (stage.updating, true);
        stage.positionRegion (index);
    }

    region->repaint();
}

void ZKSampleEditorSampleMapperBox::updateRootNoteMarks()
{
    std::array<bool, 128> marks {};

    for (const auto& sample : selectedSamples)
    {
        // Read as the engine reads it: a note name ("C3") or a number; 48 when there is none.
        const int note = sample.hasProperty (PropertyIds::rootNote) ? parseNoteNumber (sample.getProperty (PropertyIds::rootNote).toString()) : 48;
        // The parsed value indexes a 128-entry array, so notes outside 0 to 127 are left unmarked.
        if (juce::isPositiveAndBelow (note, 128))
            marks[(size_t) note] = true;
    }

    auto& keyboard = mapper.keyboard;
    if (marks != keyboard.highlightedKeys)
    {
        keyboard.highlightedKeys = marks;
        keyboard.repaint();
    }
}

void ZKSampleEditorSampleMapperBox::clearRootNoteMarks()
{
    selectedSamples.clear();

    auto& keyboard = mapper.keyboard;
    if (std::any_of (keyboard.highlightedKeys.begin(), keyboard.highlightedKeys.end(), [] (bool b) { return b; }))
    {
        keyboard.highlightedKeys.fill (false);
        keyboard.repaint();
    }
}
