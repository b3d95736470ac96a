/*
 * Binds an XY pad to its preset element in both directions. setValueTree sets the pad up from the
 * tree; later tree changes go through readPending into the atomic members, and handleAsyncUpdate
 * hands those to the pad. Moves of the pad come back through xyPadValueChanged, which writes them
 * to the tree without hearing its own writes.
 */
#include "ui/performance/ZKXYPadUIElement.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "ui/performance/ZKElementSupport.h"

namespace P = PropertyIds;

ZKXYPadUIElement::ZKXYPadUIElement (const bool* showBoundingBoxesFlag)
    : ZKUIElement (showBoundingBoxesFlag)
{
    pad.addListener (this);
    addAndMakeVisible (pad);
}

ZKXYPadUIElement::~ZKXYPadUIElement()
{
    cancelPendingUpdate();
    state.removeListener (this);
    pad.removeListener (this);
}

void ZKXYPadUIElement::setValueTree (juce::ValueTree tree)
{
    state.removeListener (this);
    state = tree;

    // A property the tree lacks leaves the pad's present colour as it is.
    const auto setColour = [this] (const juce::Identifier& id, juce::Colour& colour)
    {
        if (! state.hasProperty (id))
            return;
        const auto parsed = parseColour (state.getProperty (id).toString());
        if (parsed != colour)
        {
            colour = parsed;
            pad.repaint();
        }
    };

    setColour (P::bgColor, pad.backgroundColour);
    // The pending members are filled here too, so an update still queued from the previous tree
    // applies the new values, not the old ones.
    pendingEnabled = (bool) state.getProperty (P::enabled, true);
    pad.setEnabledIfChanged (pendingEnabled.load());

    if (state.hasProperty (P::markerDiameter))
    {
        const auto before = pad.getMarkerDiameter();
        pad.setMarkerDiameter ((float) ZKElementSupport::readNumber (state.getProperty (P::markerDiameter), 10.0));
        if (pad.getMarkerDiameter() != before)
            pad.repaint();
    }

    setColour (P::markerOutlineColor, pad.markerOutlineColour);
    setColour (P::markerFillColor, pad.markerFillColour);
    setColour (P::outlineColor, pad.outlineColour);
    pad.setTooltip (state.getProperty (P::tooltip).toString());
    pendingVisible = (bool) state.getProperty (P::visible, true);
    pad.setVisible (pendingVisible.load());

    // A pad starts at (0.5, 0.5): an element without values gains both, set to 0.
    pendingX = (float) ZKElementSupport::readNumber (state.getProperty (P::xValue), 0.0);
    pendingY = (float) ZKElementSupport::readNumber (state.getProperty (P::yValue), 0.0);
    // When this changes the pad, xyPadValueChanged writes the clamped pair back: an xValue of 1.5
    // becomes 1 in the tree.
    pad.setValues (pendingX.load(), pendingY.load());

    state.addListener (this);
}

void ZKXYPadUIElement::resized()
{
    pad.setBounds (getLocalBounds());
}

void ZKXYPadUIElement::paint (juce::Graphics& g)
{
    paintBoundingBox (g);
}

void ZKXYPadUIElement::xyPadValueChanged (ZKXYPad*, float x, float y)
{
    // Kept in step with the pad, so an update already queued does not put it back to older values.
    pendingX = x;
    pendingY = y;

    if (! state.isValid())
        return;

    // After this first write the tree holds the new x with the old y. Were this listener not
    // excluded, readPending would take that mixed pair: a move from (0.2, 0.3) to (0.6, 0.9) would
    // be read as (0.6, 0.3).
    state.setPropertyExcludingListener (this, P::xValue, x, nullptr);
    state.setPropertyExcludingListener (this, P::yValue, y, nullptr);
}

// Reads all four whichever one changed, because handleAsyncUpdate applies all four together.
void ZKXYPadUIElement::readPending (const juce::ValueTree& tree)
{
    pendingX = (float) ZKElementSupport::readNumber (tree.getProperty (P::xValue), 0.0);
    pendingY = (float) ZKElementSupport::readNumber (tree.getProperty (P::yValue), 0.0);
    pendingEnabled = (bool) tree.getProperty (P::enabled, true);
    pendingVisible = (bool) tree.getProperty (P::visible, true);
}

void ZKXYPadUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A ValueTree listener also hears changes in the tree's descendants; those are ignored.
    if (tree != state || ! tree.hasType (P::xyPad))
        return;
    if (property != P::xValue && property != P::yValue && property != P::enabled && property != P::visible)
        return;

    readPending (tree);

    ZKElementSupport::applyPendingValues (*this);
}

void ZKXYPadUIElement::handleAsyncUpdate()
{
    pad.setVisible (pendingVisible.load());
    pad.setEnabledIfChanged (pendingEnabled.load());
    pad.setValues (pendingX.load(), pendingY.load());
}
