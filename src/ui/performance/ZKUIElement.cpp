/*
 * Holds what the preset's interface elements share: their tree, their scale and the bounding-box
 * tint.
 */
#include "ui/performance/ZKUIElement.h"

ZKUIElement::ZKUIElement (const bool* showBoundingBoxesFlag)
    : showBoundingBoxes (showBoundingBoxesFlag)
{
}

ZKUIElement::~ZKUIElement() = default;

void ZKUIElement::setScale (float newScale)
{
    if (newScale != scale)
        scale = newScale;
}

void ZKUIElement::setValueTree (juce::ValueTree tree)
{
    state = tree;
}

juce::ValueTree ZKUIElement::getValueTree()
{
    return state;
}

void ZKUIElement::applyCurrentValue()
{
}

void ZKUIElement::paintBoundingBox (juce::Graphics& g) const
{
    // Half-transparent red; the flag is read at each paint, so a change needs only a repaint.
    if (showBoundingBoxes != nullptr && *showBoundingBoxes)
        g.fillAll (juce::Colour (0x80ff0000));
}
