/*
 * Paints a button as bare text by leaving out the background and calling just the look and feel's
 * text drawing, with text colours set per button.
 */
#include "ui/widgets/ZKWebLinkButton.h"

ZKWebLinkButton::ZKWebLinkButton (const juce::String& buttonText)
    : juce::TextButton (buttonText)
{
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xff555555));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
}

ZKWebLinkButton::~ZKWebLinkButton() = default;

void ZKWebLinkButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    getLookAndFeel().drawButtonText (g, *this, isHighlighted, isDown);
}
