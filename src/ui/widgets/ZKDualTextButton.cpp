/*
 * Paints two kinds of button over the look and feel's own background, whose colour is chosen by
 * the toggle state. One adds two centred texts that dim when disabled; the other lets the look and
 * feel draw its text and then adds a one-pixel frame.
 */
#include "ui/widgets/ZKDualTextButton.h"

namespace
{
juce::Colour backgroundOf (juce::Button& b)
{
    return b.findColour (b.getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
}
} // namespace

ZKDualTextButton::ZKDualTextButton (const juce::String& name)
    : juce::Button (name)
{
}

ZKDualTextButton::~ZKDualTextButton() = default;

void ZKDualTextButton::setTopText (const juce::String& text)
{
    topText = text;
    repaint();
}

void ZKDualTextButton::setBottomText (const juce::String& text)
{
    bottomText = text;
    repaint();
}

void ZKDualTextButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    getLookAndFeel().drawButtonBackground (g, *this, backgroundOf (*this), isHighlighted, isDown);

    const int w = getWidth(), h = getHeight();
    // Too narrow for the text boxes, which are w - 2 wide; the background is already drawn by
    // then.
    if (w < 3)
        return;

    const juce::Font plain (juce::jmin ((float) h * 0.6f, 16.0f));
    const auto bold = plain.boldened();
    const int n = juce::roundToInt (plain.getHeight() * 0.6f);

    g.setColour (juce::Colours::white.withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.setFont (bold);
    g.drawFittedText (topText, 1, h / 2 - n - 4, w - 2, n, juce::Justification::centred, 2);
    g.setFont (plain);
    g.drawFittedText (bottomText, 1, h / 2 + n / 2, w - 2, n, juce::Justification::centred, 2);
}

//==============================================================================
ZKOutlineButton::~ZKOutlineButton() = default;

void ZKOutlineButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto& lf = getLookAndFeel();
    lf.drawButtonBackground (g, *this, backgroundOf (*this), isHighlighted, isDown);
    lf.drawButtonText (g, *this, isHighlighted, isDown);

    // Without an outline colour of its own or from the look and feel, the outline takes the text's.
    const bool hasOutline = isColourSpecified (outlineColourId) || lf.isColourSpecified (outlineColourId);
    g.setColour (findColour (hasOutline ? (int) outlineColourId : (int) juce::TextButton::textColourOffId));
    // Drawn last, so the background cannot cover the frame.
    g.drawRect (getLocalBounds(), 1);
}
