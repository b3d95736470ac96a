/*
 * Paints a text button with the look-and-feel's own background and font, but sets aside a fixed
 * width to the right of the text for a picture from the embedded assets.
 */
#include "editors/ZKSampleEditorMenuBarButton.h"

#include <ZKAssets.h>

ZKSampleEditorMenuBarButton::~ZKSampleEditorMenuBarButton() = default;

juce::Image ZKSampleEditorMenuBarButton::getChevronPicture()
{
    // Asked for on each paint; the image cache saves decoding the PNG again while it still holds
    // the picture.
    return juce::ImageCache::getFromMemory (ZKAssets::chevron_png, ZKAssets::chevron_pngSize);
}

void ZKSampleEditorMenuBarButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                               bool shouldDrawButtonAsDown)
{
    auto& lf = getLookAndFeel();
    const auto colourId = getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId;
    lf.drawButtonBackground (g, *this, findColour (colourId), shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    const auto font = lf.getTextButtonFont (*this, getHeight());
    g.setFont (font);
    g.setColour (findColour (getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));

    // Indents follow the font and the corner size, and tighten on an edge joined to another
    // button. At 96 x 23 with free edges, cornerSize is 11 and an indent is at most 2 + 11 / 2 =
    // 7, which leaves at least 96 - 7 - 7 - 18 = 64 for the text.
    const int yIndent = juce::jmin (4, proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (getWidth(), getHeight()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (isConnectedOnRight() ? 4 : 2));
    const int chevronSize = 18;
    const int textWidth = getWidth() - leftIndent - rightIndent - chevronSize;

    // A very narrow button drops its text. The chevron keeps its place, since leftIndent +
    // textWidth always equals the width less rightIndent and chevronSize.
    if (textWidth > 0)
        g.drawFittedText (getButtonText(), leftIndent, yIndent, textWidth, getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);

    const auto chevron = getChevronPicture();
    if (chevron.isValid())
        g.drawImageWithin (chevron, leftIndent + textWidth, (getHeight() - chevronSize) / 2, chevronSize, chevronSize,
                           juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}
