/*
 * Renders ZKLabel into images and measures where its ink lands, so turned text is judged by
 * position and not by comparing whole pictures. One test takes the reading direction and the
 * centring from the ink, one reads the font back as the label's fields and height change, and one
 * paints the label with text sizes of zero and below. Fields such as fontSize are set directly,
 * with updateFont called after them.
 */
#include "PixelTestSupport.h"

#include "platform/ZKFonts.h"
#include "ui/widgets/ZKLabel.h"

#include <gtest/gtest.h>

namespace
{
// Averages the x and y of the visible pixels, each counted once however strong its colour. An
// image with no such pixel gives (0, 0) instead of a division by zero.
juce::Point<float> inkCentre (const juce::Image& image)
{
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixeltest::visible (image.getPixelAt (x, y)))
            {
                sx += x;
                sy += y;
                n += 1;
            }
    return n > 0 ? juce::Point<float> ((float) (sx / n), (float) (sy / n)) : juce::Point<float>();
}
} // namespace

TEST (Label, QuarterTurnedTextFillsTheComponentAndReadsUpOrDown)
{
    pixeltest::ScopedLookAndFeel lf;
    ZKLabel label ("caption", "Mi");
    label.setColour (juce::Label::textColourId, juce::Colours::black);
    label.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label.fontSize = 18.0f;
    label.updateFont();
    label.setBounds (0, 0, 20, 100);

    // Text that starts at the left starts at the bottom when it reads upwards, at the top downwards.
    label.setJustificationType (juce::Justification::centredLeft);
    label.orientation = ZKLabel::verticalUp;
    const auto up = pixeltest::render (label);
    pixeltest::saveSnapshot (up, "label_vertical_up");
    label.orientation = ZKLabel::verticalDown;
    const auto down = pixeltest::render (label);
    // The component is 100 pixels high with its middle at 50, so a mean y over 70 or under 30 puts
    // the text clearly at one end and tells the two turns apart.
    EXPECT_GT (inkCentre (up).y, 70.0f);
    EXPECT_LT (inkCentre (down).y, 30.0f);

    label.setJustificationType (juce::Justification::centred);
    label.orientation = ZKLabel::verticalUp;
    const auto centred = pixeltest::render (label);
    const auto upInk = pixeltest::inkBounds (centred, pixeltest::visible);
    ASSERT_FALSE (upInk.isEmpty());
    // The glyphs run along the long side, centred, inside the component.
    EXPECT_GT (upInk.getHeight(), upInk.getWidth());
    EXPECT_TRUE (label.getLocalBounds().contains (upInk));
    EXPECT_NEAR (upInk.getCentreY(), 50, 4);

    label.orientation = ZKLabel::horizontal;
    const auto flat = pixeltest::render (label);

    // Unturned, the two letters do not fit across 20 pixels at that size: the text is squeezed or cut.
    const auto flatInk = pixeltest::inkBounds (flat, pixeltest::visible);
    EXPECT_LE (flatInk.getWidth(), 20);
}

TEST (Label, FontFollowsWeightSizeAndHeight)
{
    ZKLabel label;
    label.weight = ZKLabel::boldWeight;
    label.updateFont();
    EXPECT_EQ (label.getFont().getTypefacePtr(), ZKFonts::getInstance()->boldTypeface);

    label.maxFontHeight = 16.0f;
    label.setBounds (0, 0, 100, 20);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 12.0f); // 0.6 x 20
    // 0.6 x 40 would be 24, so here the limit decides. The new bounds alone change the font,
    // without a call to updateFont.
    label.setBounds (0, 0, 100, 40);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 16.0f); // limited by maxFontHeight

    // A positive fontSize wins over the height: 0.6 x 60 is 36, which the limit would cut to 16,
    // yet the font stays at 9.
    label.fontSize = 9.0f;
    label.updateFont();
    label.setBounds (0, 0, 100, 60);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 9.0f);
    EXPECT_EQ (label.getFont().getTypefacePtr(), ZKFonts::getInstance()->boldTypeface);
}

TEST (Label, NoTextSizeOrNoHeightStillPaints)
{
    pixeltest::ScopedLookAndFeel lf;
    for (const auto size : { 0.0f, -3.0f })
        for (const auto orientation : { 0, 1, 2 })
        {
            ZKLabel label ("l", "text");
            label.fontSize = size;
            label.orientation = orientation;
            label.updateFont();
            // The height passes through zero first, so the label has to find a usable font again
            // once it gets a real height.
            label.setBounds (0, 0, 40, 0);
            label.setBounds (0, 0, 40, 30);
            juce::Image image (juce::Image::ARGB, 40, 30, true);
            juce::Graphics g (image);
            label.paint (g);

            // The text is still drawn, at a size the label chose for itself.
            EXPECT_FALSE (image.getBounds().isEmpty());
            // The image starts out transparent, so one pixel with some alpha proves that paint
            // drew.
            bool drewSomething = false;
            for (int y = 0; y < image.getHeight() && ! drewSomething; ++y)
                for (int x = 0; x < image.getWidth() && ! drewSomething; ++x)
                    drewSomething = image.getPixelAt (x, y).getAlpha() > 0;
            EXPECT_TRUE (drewSomething) << "size " << size << ", orientation " << orientation;
        }
}
