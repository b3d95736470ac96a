/*
 * Checks ZKLookAndFeel in two ways: by asking it directly for colours, fonts and text layouts, and
 * by drawing components with it and probing the pixels. The drawing tests create a
 * ScopedLookAndFeel before their components, so it is destroyed after them. Several tests put a ZK
 * widget beside its plain JUCE counterpart, because the look reads extra settings from the former
 * and needs a default for the latter. Test colours are chosen so that a simple colour condition
 * separates the part being measured from the rest of the picture.
 */
#include "PixelTestSupport.h"

#include "platform/ZKFonts.h"
#include "ui/widgets/ZKButtons.h"
#include "ui/widgets/ZKSlider.h"
#include "ui/widgets/ZKWebLinkButton.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

using pixeltest::render;

TEST (LookAndFeel, ColourTable)
{
    ZKLookAndFeel lf;
    struct Case { int id; juce::uint32 argb; };
    // The values are compared as full ARGB, so the opacity counts as well: 0x8c is an alpha of 140
    // out of 255, and 0x00000000 makes the part invisible.
    const Case cases[] = {
        { juce::TextButton::buttonColourId, 0x8c000000 },
        { juce::TooltipWindow::backgroundColourId, 0xffe3e3e3 },
        { juce::TooltipWindow::outlineColourId, 0xffb2b2b2 },
        { juce::Slider::thumbColourId, 0x00000000 },
        { juce::Slider::rotarySliderFillColourId, 0xff808080 },
        { juce::ComboBox::backgroundColourId, 0x8c000000 },
        { juce::ComboBox::outlineColourId, 0x00000000 },
        { juce::KeyboardComponentBase::upDownButtonBackgroundColourId, 0xffd9d9d9 },
        { juce::PopupMenu::backgroundColourId, 0x8c000000 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x8c484848 },
        { juce::ListBox::backgroundColourId, 0x8c000000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lf.findColour (c.id).getARGB(), c.argb) << std::hex << c.id;
}

TEST (LookAndFeel, RotaryMarginsAndStrokeFollowTheSliderScale)
{
    pixeltest::ScopedLookAndFeel scoped;
    const auto blue = juce::Colour (0xff0000ff);

    ZKSlider scaled;
    juce::Slider plain;
    for (juce::Slider* s : { static_cast<juce::Slider*> (&scaled), &plain })
    {
        s->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        s->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        s->setRange (0.0, 1.0);
        // With the value at the start of the range, the arc on the left of the middle row is still
        // unfilled and shows the blue outline colour set below.
        s->setValue (0.0);
        s->setColour (juce::Slider::rotarySliderOutlineColourId, blue);
        s->setBounds (0, 0, 200, 200);
    }
    scaled.scale = 2.0f;

    // Scale 2: 20-pixel margin, radius 80, stroke min (40, 8) x 2 = 16, so the arc covers x 20..36
    // on the middle row. Scale 1: 10-pixel margin, radius 90, stroke 8: x 10..18.
    const auto zk = render (scaled);
    const auto juceDrawn = render (plain);
    pixeltest::saveSnapshot (zk, "rotary_scale2");

    const auto isBlue = [] (juce::Colour c) { return c.getAlpha() > 200 && c.getBlue() > 200 && c.getRed() < 50; };
    // The probes lie two pixels to either side of each edge of the stroke, 20 and 36, which keeps
    // them clear of the blended edge pixels. A wrong margin or a wrong stroke width moves at least
    // one of them across an edge.
    EXPECT_FALSE (isBlue (zk.getPixelAt (18, 100)));
    EXPECT_TRUE (isBlue (zk.getPixelAt (22, 100)));
    EXPECT_TRUE (isBlue (zk.getPixelAt (34, 100)));
    EXPECT_FALSE (isBlue (zk.getPixelAt (38, 100)));

    // The plain slider has no scale field, so it must be drawn as at scale 1, with edges at 10 and
    // 18.
    EXPECT_FALSE (isBlue (juceDrawn.getPixelAt (8, 100)));
    EXPECT_TRUE (isBlue (juceDrawn.getPixelAt (12, 100)));
    EXPECT_TRUE (isBlue (juceDrawn.getPixelAt (16, 100)));
    EXPECT_FALSE (isBlue (juceDrawn.getPixelAt (21, 100)));
}

TEST (LookAndFeel, DisabledButtonsDrawWithTheirOwnOpacity)
{
    pixeltest::ScopedLookAndFeel scoped;
    const auto red = juce::Colour (0xffff0000);

    // Pixel (1, 1) shows the button's fill, well away from the centred text.
    const auto corner = [] (juce::Button& b) { return render (b).getPixelAt (1, 1); };

    ZKTextButton zk ("x");
    juce::TextButton plain ("x");
    for (juce::TextButton* b : { static_cast<juce::TextButton*> (&zk), &plain })
    {
        b->setColour (juce::TextButton::buttonColourId, red);
        b->setBounds (0, 0, 80, 30);
    }

    const auto enabledColour = corner (zk);
    EXPECT_EQ (enabledColour.getAlpha(), 255);

    // At opacity 1 a disabled button must look the same as an enabled one, so the whole colour is
    // compared below and not just its alpha.
    zk.disabledOpacity = 1.0f;
    zk.setEnabled (false);
    plain.setEnabled (false);
    const auto disabledZk = render (zk);
    pixeltest::saveSnapshot (disabledZk, "text_button_disabled_opacity_1");
    EXPECT_EQ (disabledZk.getPixelAt (1, 1), enabledColour);
    // A plain JUCE button has no opacity of its own and gets one half: 0.5 x 255 is about 128. The
    // tolerance of 2 allows for rounding.
    EXPECT_NEAR (corner (plain).getAlpha(), 128, 2);

    zk.disabledOpacity = 0.25f;
    // 0.25 x 255 is about 64. The button is still disabled from above, so only the opacity has
    // changed.
    EXPECT_NEAR (corner (zk).getAlpha(), 64, 2);

    // A button inside a disabled parent counts as disabled.
    juce::Component parent;
    ZKTextButton child ("y");
    child.setColour (juce::TextButton::buttonColourId, red);
    child.setBounds (0, 0, 80, 30);
    parent.addAndMakeVisible (child);
    // The child itself is never disabled; JUCE's isEnabled also asks the parents. Its
    // disabledOpacity is untouched, so the default of 0.5 comes back.
    parent.setEnabled (false);
    EXPECT_NEAR (ZKLookAndFeel::disabledOpacityOf (child), 0.5f, 1e-6);
}

TEST (LookAndFeel, ButtonFontsByKind)
{
    ZKLookAndFeel lf;
    ZKWebLinkButton link ("site");
    juce::TextButton text ("go");
    // The two kinds differ in size as well as typeface. The link's 12 is 0.6 of its height of 20;
    // in that proportion the text button would get 24 from its height of 40, but it gets 16.
    const auto linkFont = lf.getTextButtonFont (link, 20);
    const auto textFont = lf.getTextButtonFont (text, 40);
    EXPECT_EQ (linkFont.getTypefacePtr(), ZKFonts::getInstance()->regularTypeface);
    EXPECT_TRUE (linkFont.isUnderlined());
    EXPECT_FLOAT_EQ (linkFont.getHeight(), 12.0f);
    EXPECT_EQ (textFont.getTypefacePtr(), ZKFonts::getInstance()->boldTypeface);
    EXPECT_FLOAT_EQ (textFont.getHeight(), 16.0f);
}

TEST (LookAndFeel, ComboBoxPlaceholderIsCentredBoldTextAndAChevron)
{
    pixeltest::ScopedLookAndFeel scoped;
    juce::ComboBox box;
    box.setTextWhenNothingSelected ("Choose");
    // The box asks for text on the left, yet the placeholder is expected around x 100, the middle
    // of 200 pixels: it does not follow this setting.
    box.setJustificationType (juce::Justification::centredLeft);
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0x8000ff00)); // drawn at full alpha
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff0000ff));
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    box.setBounds (0, 0, 200, 30);

    const auto image = render (box);
    pixeltest::saveSnapshot (image, "combo_nothing_selected");
    // The text colour was set with an alpha of 128, so requiring more than 200 finds ink only if
    // the placeholder is drawn opaque.
    const auto text = pixeltest::inkBounds (image, [] (juce::Colour c) { return c.getGreen() > 200 && c.getAlpha() > 200; });
    ASSERT_FALSE (text.isEmpty());
    EXPECT_NEAR (text.getCentreX(), 100, 3);

    const auto chevron = pixeltest::inkBounds (image, [] (juce::Colour c) { return c.getBlue() > 150 && c.getAlpha() > 100; });
    ASSERT_FALSE (chevron.isEmpty());
    // The chevron spans about x 181 to 189, eight pixels wide and 11 from the right edge.
    EXPECT_NEAR (chevron.getX(), 200 - 19, 2);
    EXPECT_NEAR (chevron.getRight(), 200 - 11, 2);
}

TEST (LookAndFeel, TooltipsWrapInBalancedLinesWithinFourHundredPixels)
{
    const juce::String text = "A tooltip long enough to need more than one line, because it explains at length what "
                              "this control changes in the sound and how the binding translates its value.";
    const auto layout = ZKLookAndFeel::layoutTooltipText (text, juce::Colours::black);
    ASSERT_GE (layout.getNumLines(), 2);
    EXPECT_LE (layout.getWidth(), 400.0f);

    float shortest = 1.0e9f, longest = 0.0f;
    for (int i = 0; i < layout.getNumLines(); ++i)
    {
        const auto w = layout.getLine (i).getLineBoundsX().getLength();
        shortest = std::min (shortest, w);
        longest = std::max (longest, w);
    }
    // If the longest line were 390 pixels, the shortest would have to exceed 234. Plain wrapping,
    // which fills each line before starting the next, could leave a much shorter last line.
    EXPECT_GT (shortest, longest * 0.6f); // balanced, not one full line and a stub

    pixeltest::ScopedLookAndFeel scoped;
    juce::Image image (juce::Image::ARGB, 300, 60, true);
    {
        juce::Graphics g (image);
        scoped.lookAndFeel.drawTooltip (g, "Tip", 300, 60);
    }
    pixeltest::saveSnapshot (image, "tooltip");
    // The image starts out transparent, so a rounded corner would leave this pixel without the
    // full outline colour.
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xffb2b2b2u); // square corner in the outline colour
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xffe3e3e3u);
}

TEST (LookAndFeel, TabsAndMenusDrawInWorkSans)
{
    pixeltest::ScopedLookAndFeel scoped;
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.addTab ("Main", juce::Colour (0xff404850), 0);
    bar.addTab ("Effects", juce::Colour (0xff404850), 1);
    bar.setCurrentTabIndex (0);
    bar.setBounds (0, 0, 240, 30);
    const auto image = render (bar);
    pixeltest::saveSnapshot (image, "tab_bar");
    // The front tab is flat, the other one a gradient; both carry their text.
    EXPECT_EQ (image.getPixelAt (20, 4), image.getPixelAt (20, 26));
    // Rows 4 and 26 lie near the top and bottom of the 30-pixel bar, so a vertical gradient gives
    // them different colours.
    EXPECT_NE (image.getPixelAt (140, 4), image.getPixelAt (140, 26));

    juce::TextLayout layout;
    ZKLookAndFeel::createTabTextLayout (*bar.getTabButton (0), 120.0f, 30.0f, juce::Colours::white, layout);
    // Stops the test if the layout is empty, because the next line dereferences the first run of
    // the first line.
    ASSERT_GT (layout.getNumLines(), 0);
    const auto& run = *layout.getLine (0).runs.getFirst();
    EXPECT_EQ (run.font.getTypefacePtr(), ZKFonts::getInstance()->regularTypeface);
    EXPECT_FLOAT_EQ (run.font.getHeight(), 15.0f);

    // The menu's background follows the colour of its target component.
    juce::Component target;
    // This opaque colour differs from the look's own translucent black menu background, so finding
    // it in the picture proves that the target component was asked.
    target.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff123456));
    juce::Image menu (juce::Image::ARGB, 50, 40, true);
    {
        juce::Graphics g (menu);
        scoped.lookAndFeel.drawPopupMenuBackgroundWithOptions (g, 50, 40, juce::PopupMenu::Options().withTargetComponent (&target));
    }
    EXPECT_EQ (menu.getPixelAt (10, 10).getARGB(), 0xff123456u);
}

// The warning sign of an alert (the file chooser's question before overwriting a file) stands
// whole inside the box, clear of its edges, beside the text.
TEST (LookAndFeel, AnAlertsWarningSignStandsWholeInsideTheBox)
{
    pixeltest::ScopedLookAndFeel scoped;
    juce::AlertWindow alert ("File already exists",
                             "There's already a file called: Demo.zkpreset\n\nAre you sure you want to overwrite it?",
                             juce::MessageBoxIconType::WarningIcon);
    alert.addButton ("Overwrite", 1);
    alert.addButton ("Cancel", 0);
    const auto image = render (alert);
    pixeltest::saveSnapshot (image, "ui_widgets_overwrite-alert");

    const auto sign = pixeltest::inkBounds (image, [] (juce::Colour c)
    {
        // Red must exceed the stronger of the other two channels by more than 50, which leaves out
        // greys and white text. The channels are promoted to int, so the difference can go below
        // zero without wrapping.
        return c.getRed() - juce::jmax (c.getGreen(), c.getBlue()) > 50;
    });
    ASSERT_FALSE (sign.isEmpty());
    // Taking 6 pixels off each side turns "inside the box" into "clear of its edges": a sign that
    // touches or crosses the border fails.
    const auto inside = alert.getLocalBounds().reduced (6);
    EXPECT_TRUE (inside.contains (sign)) << sign.toString() << " in " << alert.getLocalBounds().toString();
    EXPECT_GE (sign.getHeight(), 40);
    // Beside the text: the title starts right of it.
    const auto title = pixeltest::inkBounds (image.getClippedImage ({ 0, 0, image.getWidth(), 50 }), [] (juce::Colour c)
    {
        // Bright and nearly colourless pixels are the title's letters; a strong red has too much
        // saturation to count. The clip starts at (0, 0), so these x positions compare directly
        // with those of the sign.
        return c.getBrightness() > 0.8f && c.getSaturation() < 0.2f;
    });
    EXPECT_GT (title.getX(), sign.getRight()) << title.toString() << " " << sign.toString();
}
