/*
 * Shows a text through a child label that fills the element. configureFrom binds the tree and
 * reads it once in full, with colour, size, orientation and alignment; after that only the text,
 * visibility and enablement are followed. Those three go into pending fields, the text under
 * pendingLock, and handleAsyncUpdate applies them on the message thread.
 */
#include "ui/performance/ZKLabelUIElement.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "ui/performance/ZKElementSupport.h"

namespace P = PropertyIds;

ZKLabelUIElement::ZKLabelUIElement (const bool* showBoundingBoxesFlag)
    : ZKUIElement (showBoundingBoxesFlag)
{
    // These defaults stay where configureFrom finds no colour or size. The 12 has to match the
    // initial textSize, or setTextSize (12) would return early with another size on the label.
    label.setColour (juce::Label::textColourId, juce::Colour (0xff555555));
    label.fontSize = 12.0f;
    label.maxFontHeight = 12.0f;
    label.updateFont();
    label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);

    // Clicks go to whatever lies under the text.
    setInterceptsMouseClicks (false, false);
    label.setInterceptsMouseClicks (false, false);
}

ZKLabelUIElement::~ZKLabelUIElement()
{
    cancelPendingUpdate();
    state.removeListener (this);
}

// Case counts: "Vertical" gives -1, and configureFrom then keeps the orientation the label had.
int ZKLabelUIElement::orientationFromText (const juce::String& text)
{
    if (text == "horizontal")
        return ZKLabel::horizontal;
    if (text == "vertical" || text == "vertical_up")
        return ZKLabel::verticalUp;
    if (text == "vertical_down")
        return ZKLabel::verticalDown;
    return -1;
}

void ZKLabelUIElement::configureFrom (const juce::ValueTree& element)
{
    setValueTree (element);

    const auto text = element.getProperty (P::text).toString();
    const auto visible = (bool) element.getProperty (P::visible, true);
    {
        // The pending fields take the starting values as well, so that handleAsyncUpdate has the
        // tree's text to show from the beginning.
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        pendingText = text;
    }
    pendingVisible = visible;
    pendingEnabled = (bool) element.getProperty (P::enabled, true);

    label.setText (text, juce::dontSendNotification);
    setVisible (visible);
    label.setTooltip (element.getProperty (P::tooltip).toString());

    const auto orientation = orientationFromText (element.getProperty (P::orientation, "horizontal").toString());
    if (orientation >= 0)
        setOrientation (orientation);

    const auto colour = element.getProperty (P::textColor).toString();
    if (colour.isNotEmpty())
        label.setColour (juce::Label::textColourId, parseColour (colour));

    // A missing size has to be skipped here, because readNumber would turn it into 0.
    if (element.getProperty (P::textSize).toString().isNotEmpty())
        setTextSize ((float) ZKElementSupport::readNumber (element.getProperty (P::textSize), 12.0));

    const auto justification = parseJustification (element.getProperty (P::vAlign).toString(),
                                                   element.getProperty (P::hAlign).toString());
    if (justification != label.getJustificationType())
    {
        label.setJustificationType (justification);
        label.repaint();
    }
}

// Takes the value unchecked, so the caller has to hold back a -1 from orientationFromText. Setting
// the field paints nothing by itself, hence the repaint.
void ZKLabelUIElement::setOrientation (int orientation)
{
    label.orientation = orientation;
    label.repaint();
}

void ZKLabelUIElement::setTextSize (float size)
{
    if (size == textSize)
        return;

    textSize = size;
    label.setTextSize (size);
}

// Only rebinds: the label keeps its text until a followed attribute changes or configureFrom reads
// the tree.
void ZKLabelUIElement::setValueTree (juce::ValueTree tree)
{
    state.removeListener (this);
    state = tree;
    state.addListener (this);
}

void ZKLabelUIElement::resized()
{
    label.setBounds (getLocalBounds());
}

void ZKLabelUIElement::paint (juce::Graphics& g)
{
    paintBoundingBox (g);
}

void ZKLabelUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != state || ! tree.hasType (P::label))
        return;
    if (property != P::text && property != P::visible && property != P::enabled)
        return;

    {
        // Read before the lock is taken, so that the spin lock is held for the assignment alone.
        const auto text = tree.getProperty (P::text).toString();
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        pendingText = text;
    }
    // Both flags are renewed even if only the text changed, since handleAsyncUpdate applies them
    // along with it.
    pendingEnabled = (bool) tree.getProperty (P::enabled, true);
    pendingVisible = (bool) tree.getProperty (P::visible, true);

    ZKElementSupport::applyPendingValues (*this);
}

void ZKLabelUIElement::handleAsyncUpdate()
{
    juce::String text;
    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        text = pendingText;
    }
    label.setText (text, juce::dontSendNotification);

    // A disabled label draws at half alpha; it changes only when the state does.
    if (isEnabled() != pendingEnabled.load())
        setEnabled (pendingEnabled.load());
    setVisible (pendingVisible.load());
}
