/*
 * Gives the program's JUCE widgets their look: flat translucent black boxes, ZKFonts lettering and
 * dimming when disabled. The constructor sets default colours, and the drawing methods look
 * colours up through the component or this object, so a widget can override them.
 * disabledOpacityOf is the common source of dimming for buttons, image buttons and sliders. Text
 * buttons that should match are first given a shared font height, stored on the buttons
 * themselves, which getTextButtonFont reads back when they are drawn. drawVisibleOutline and
 * layoutTooltipText are helpers for the drawing code.
 */
#include "ui/widgets/ZKLookAndFeel.h"

#include "platform/ZKFonts.h"
#include "ui/widgets/ZKButtons.h"
#include "ui/widgets/ZKMenus.h"
#include "ui/widgets/ZKSlider.h"
#include "ui/widgets/ZKWebLinkButton.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
const juce::Colour baseColour (0x8c000000);

juce::Colour grey (float fraction)
{
    // The fraction must lie within 0 to 1 to fit a byte. It is rounded, not truncated: 0.5 gives
    // 127.5 and so level 128.
    const auto level = (juce::uint8) std::nearbyint (fraction * 255.0f);
    return juce::Colour (level, level, level);
}

// Each channel times 1 / 1.4, truncated (darkened by 0.4).
juce::Colour darkenedByPoint4 (juce::Colour c)
{
    // Only the colour channels are scaled; the alpha is passed through, so a translucent colour
    // stays as translucent as it was.
    const auto scale = [] (juce::uint8 v) { return (juce::uint8) ((float) v / 1.4f); };
    return juce::Colour (scale (c.getRed()), scale (c.getGreen()), scale (c.getBlue()), c.getAlpha());
}

// Each channel becomes 255 - (255 - c) / 1.4, truncated (brightened by 0.4).
juce::Colour brightenedByPoint4 (juce::Colour c)
{
    // Black rises to 255 - 182.14, truncated to 72, while 255 stays 255.
    const auto scale = [] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) / 1.4f); };
    return juce::Colour (scale (c.getRed()), scale (c.getGreen()), scale (c.getBlue()), c.getAlpha());
}

bool enabledWithParents (const juce::Component& c)
{
    // Component::isEnabled already answers false when a parent is disabled.
    return c.isEnabled();
}

juce::Font sizedCopy (juce::Font font, float height)
{
    // The font came in by value, so the ZKFonts font it was made from keeps its height.
    font.setHeight (height);
    return font;
}
} // namespace

ZKLookAndFeel::ZKLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, baseColour);
    setColour (juce::TooltipWindow::backgroundColourId, grey (0.89f));
    setColour (juce::TooltipWindow::outlineColourId, grey (0.7f));
    // Fully transparent: drawLinearSlider and drawRotarySlider still paint a thumb, but it shows
    // only on a slider that sets its own thumb colour.
    setColour (juce::Slider::thumbColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::rotarySliderFillColourId, grey (0.5f));
    setColour (juce::ComboBox::backgroundColourId, baseColour);
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::KeyboardComponentBase::upDownButtonBackgroundColourId, grey (0.85f));
    // The base is black, so darkening leaves it unchanged and the highlighted row below becomes
    // level 72; both keep the base's alpha.
    setColour (juce::PopupMenu::backgroundColourId, darkenedByPoint4 (baseColour));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, brightenedByPoint4 (baseColour));
    setColour (juce::ListBox::backgroundColourId, baseColour);
}

ZKLookAndFeel::~ZKLookAndFeel() = default;

float ZKLookAndFeel::disabledOpacityOf (const juce::Component& component)
{
    // The result is a factor to multiply an alpha by, so 1 means no dimming.
    if (enabledWithParents (component))
        return 1.0f;

    // The two classes with a disabledOpacity of their own are asked before the plain ImageButton
    // test, so that their value wins over the general 0.3.
    if (auto* zkText = dynamic_cast<const ZKTextButton*> (&component))
        return zkText->disabledOpacity;
    if (auto* zkImage = dynamic_cast<const ZKImageButton*> (&component))
        return zkImage->disabledOpacity;
    if (dynamic_cast<const juce::ImageButton*> (&component) != nullptr)
        return 0.3f;
    return 0.5f;
}

void ZKLookAndFeel::drawVisibleOutline (juce::Graphics& g, juce::Rectangle<int> bounds, int thickness)
{
    // The same four strips as drawRect, each cut to the clip. drawRect would build an edge table
    // as large as the whole rectangle, however little of it is on screen.
    const auto clip = g.getClipBounds();
    // Each call cuts its strip off bounds before the next one runs, and a braced list is evaluated
    // in order. For 100 x 20 at thickness 1, top and bottom are 100 x 1 and the sides 1 x 18, so
    // no corner is painted twice, which would show with a translucent colour.
    const juce::Rectangle<int> strips[] = { bounds.removeFromTop (thickness), bounds.removeFromBottom (thickness),
                                            bounds.removeFromLeft (thickness), bounds.removeFromRight (thickness) };
    for (const auto& strip : strips)
    {
        const auto visible = strip.getIntersection (clip);
        if (! visible.isEmpty())
            g.fillRect (visible);
    }
}

juce::Typeface::Ptr ZKLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Only fonts that name no particular typeface are redirected. Fonts with a name of their own,
    // and all fonts while there is no ZKFonts instance, go to JUCE's lookup.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
    {
        if (auto* fonts = ZKFonts::getInstance())
            return font.isBold() ? fonts->boldTypeface : fonts->regularTypeface;
    }
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void ZKLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Passing true counts focus held by a child as well. Focus strengthens the colour and its
    // absence weakens it a little; the product is capped at 1, the top of the saturation range. A
    // grey or black has no saturation and so shows no difference.
    const auto saturationFactor = button.hasKeyboardFocus (true) ? 1.3f : 0.9f;
    auto colour = backgroundColour.withSaturation (juce::jmin (1.0f, backgroundColour.getSaturation() * saturationFactor))
                      .withMultipliedAlpha (disabledOpacityOf (button));

    // A pressed button is usually under the mouse too, so the pressed state is tested first and
    // gets the stronger contrast.
    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (0.05f);

    g.setColour (colour);
    g.fillRect (button.getLocalBounds());
}

namespace
{
// The property through which shareTextButtonFontHeight hands its result to getTextButtonFont. It
// is kept on the button, so no list of buttons has to be held here.
const juce::Identifier sharedFontHeightId ("zkSharedFontHeight");

// Where drawButtonText puts the text: the width left between the indents at this font height.
int textWidthFor (const juce::TextButton& button, float fontHeight)
{
    // These indents must stay the same as those in drawButtonText, or the shared height is worked
    // out for the wrong width. For a button of 100 x 24 at font height 14.4 the corner is 12 and
    // the limit 9, so each indent is 2 + 12 / 2 = 8 and 84 pixels are left. A side connected to a
    // neighbour gets 2 + 12 / 4 = 5.
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int indentLimit = juce::roundToInt (fontHeight * 0.6f);
    const int leftIndent = juce::jmin (indentLimit, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (indentLimit, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    return button.getWidth() - leftIndent - rightIndent;
}
} // namespace

void ZKLookAndFeel::shareTextButtonFontHeight (std::initializer_list<juce::TextButton*> buttons)
{
    // Buttons without a size yet (hidden ones) take the height the others share.
    float height = 16.0f;
    // The lowest button sets the starting height: with heights of 30 and 20 it is min (16, 18, 12)
    // = 12.
    for (auto* button : buttons)
        if (button->getHeight() > 0)
            height = juce::jmin (height, (float) button->getHeight() * 0.6f);

    // One height runs through all the buttons, so each starts from what the earlier ones needed.
    // Lowering it later does not spoil an earlier fit, as the text gets narrower and the indents
    // never grow. The loop stops once the height is 8 or less, even if the text is still too wide;
    // drawFittedText then has to make it fit.
    for (auto* button : buttons)
        while (button->getHeight() > 0 && height > 8.0f && sizedCopy (ZKFonts::bold(), height).getStringWidthFloat (button->getButtonText())
                                    > (float) textWidthFor (*button, height))
            height -= 0.5f;

    for (auto* button : buttons)
    {
        // Unsized buttons get the value too, ready for when they are shown. It is a stored result:
        // a later change of text or size does not alter it until this method runs again.
        button->getProperties().set (sharedFontHeightId, height);
        button->repaint();
    }
}

juce::Font ZKLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    auto height = juce::jmin ((float) buttonHeight * 0.6f, 16.0f);
    // The property is void on a button that was never shared. A shared height can only lower the
    // button's own: 30 pixels give 18, capped at 16, and a shared 12.5 makes it 12.5.
    if (const auto shared = button.getProperties()[sharedFontHeightId]; ! shared.isVoid())
        height = juce::jmin (height, (float) shared);
    // Link buttons are told apart by class and get the regular weight, underlined, in place of
    // bold.
    if (dynamic_cast<ZKWebLinkButton*> (&button) != nullptr)
    {
        auto font = sizedCopy (ZKFonts::regular(), height);
        font.setUnderline (true);
        return font;
    }
    return sizedCopy (ZKFonts::bold(), height);
}

void ZKLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (disabledOpacityOf (button)));

    // At most 4 pixels above and below, less on low buttons: one 10 high gets 3, which leaves 4
    // for the text.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    // Despite its name this is 0.6 of the font's height, the upper limit for the side indents, as
    // in textWidthFor.
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // On a very narrow button the indents can use up the whole width, and then no text is drawn.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);
}

void ZKLookAndFeel::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                                     int imageH, const juce::Colour& overlayColour, float imageOpacity,
                                     juce::ImageButton& button)
{
    if (image == nullptr || ! image->isValid())
        return;

    imageOpacity *= disabledOpacityOf (button);

    // Stretches the picture to exactly the rectangle passed in, so any keeping of proportions has
    // to be done by whoever worked that rectangle out.
    const auto t = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                       .getTransformToFit (image->getBounds().toFloat(),
                                           juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat());

    // An opaque overlay would hide the picture completely, so drawing it first would be wasted.
    if (! overlayColour.isOpaque())
    {
        g.setOpacity (imageOpacity);
        g.drawImageTransformed (*image, t, false);
    }

    if (! overlayColour.isTransparent())
    {
        // The last argument of the draw call makes the image's alpha a stencil for this colour, so
        // the tint covers the picture's shape and not its whole rectangle.
        g.setColour (overlayColour);
        g.drawImageTransformed (*image, t, true);
    }
}

//==============================================================================
void ZKLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                        const juce::PopupMenu::Options& options)
{
    // A menu opened from a component takes that component's background colour, so one widget can
    // colour its own menu. Without a target this look-and-feel's colour is used.
    auto* target = options.getTargetComponent();
    const auto background = target != nullptr ? target->findColour (juce::PopupMenu::backgroundColourId)
                                              : findColour (juce::PopupMenu::backgroundColourId);
    g.setColour (background);
    g.fillRect (0, 0, width, height);

    // The border is the text colour at alpha 0x99, which is 153 of 255 or 60 percent.
    g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x99));
    g.drawRect (0, 0, width, height, 1);
}

void ZKLookAndFeel::preparePopupMenuWindow (juce::Component& newWindow)
{
    ZKMenus::repaintBeneathWhenClosed (newWindow);
}

void ZKLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                  juce::TextLayout& textLayout)
{
    // The alert lays its text out 80 pixels from its left edge when it has a sign, and from 30
    // pixels down; the sign takes that column, level with the title.
    constexpr int signColumn = 80, textTop = 30, signSize = 48;
    const auto box = alert.getLocalBounds().toFloat();
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (box.reduced (1.0f), 4.0f);
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (box.reduced (1.0f), 4.0f, 2.0f);

    int textLeft = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // Centres the sign in its column: (80 - 48) / 2 = 16 from the left and 26 from the top.
        // constrainedWithin moves or shrinks it to stay 6 pixels inside a very small alert.
        const auto area = juce::Rectangle<float> ((float) (signColumn - signSize) * 0.5f, (float) textTop - 4.0f,
                                                  (float) signSize, (float) signSize)
                              .constrainedWithin (box.reduced (6.0f));
        juce::Path sign;
        juce::String mark;
        juce::Colour colour;
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            sign.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            sign = sign.createPathWithRoundedCorners (4.0f);
            mark = "!";
            colour = juce::Colour (0xffd9542b);
        }
        else
        {
            // Every sign but the warning is a disc: "i" for information, and "?" for whatever type
            // remains.
            sign.addEllipse (area);
            mark = type == juce::MessageBoxIconType::InfoIcon ? "i" : "?";
            colour = juce::Colour (0xff2a9aa1);
        }

        // The mark is cut out of the sign, a little below its middle where the triangle is widest.
        juce::GlyphArrangement glyphs;
        // The mark's box starts 15 percent down and is 80 percent high. For a 48 pixel sign its
        // centre lies at 7.2 + 19.2 = 26.4 instead of 24.
        glyphs.addFittedText (juce::Font (area.getHeight() * 0.6f, juce::Font::bold), mark, area.getX(),
                              area.getY() + area.getHeight() * 0.15f, area.getWidth(), area.getHeight() * 0.8f,
                              juce::Justification::centred, 1);
        // Adds the mark's outline to the same path as the sign; the even-odd rule set next turns
        // the doubly covered part into a hole, so the alert's background shows through.
        glyphs.createPath (sign);
        sign.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (sign);
        textLeft = signColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // Starts at the same offsets as the alert's own layout and ends 20 pixels above the button
    // row's height. An alert 400 wide with a sign leaves 320 for the text; without one, textLeft
    // is 0 and the text has the full width.
    textLayout.draw (g, juce::Rectangle<int> (textLeft, textTop, alert.getWidth() - textLeft,
                                              alert.getHeight() - getAlertWindowButtonHeight() - 20 - textTop)
                            .toFloat());
}

void ZKLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                  juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRect (0, 0, width, height);

    const auto cy = (float) (height / 2);
    const auto w = (float) width;
    juce::Path chevron;
    // The chevron is placed from the right edge: in a box 100 wide it runs from 81 over 85 to 89
    // and is 4 pixels deep.
    chevron.startNewSubPath (w - 19.0f, cy - 2.0f);
    chevron.lineTo (w - 15.0f, cy + 2.0f);
    chevron.lineTo (w - 11.0f, cy - 2.0f);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font ZKLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // The same rule as an unshared text button, 0.6 of the height and at most 16, so boxes and
    // buttons of equal height match.
    return sizedCopy (ZKFonts::bold(), juce::jmin ((float) box.getHeight() * 0.6f, 16.0f));
}

void ZKLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label reaches the right edge, over the chevron's column, so its text is placed against
    // the whole box and not just the part left of the chevron.
    label.setBounds (1, 1, box.getWidth() - 1, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void ZKLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // The prompt is drawn fully opaque, whatever alpha the text colour has.
    g.setColour (box.findColour (juce::ComboBox::textColourId).withAlpha (1.0f));
    g.setFont (getComboBoxFont (box));

    // Uses the label's bounds within the box, since it is the box that is being painted here, not
    // the label.
    const auto area = label.getBorderSize().subtractedFrom (label.getBounds());
    const auto defaultHeight = ZKFonts::bold().getHeight();
    g.drawFittedText (box.getTextWhenNothingSelected(), area, juce::Justification::centred,
                      juce::jmax (1, (int) ((float) area.getHeight() / defaultHeight)),
                      label.getMinimumHorizontalScale());
}

//==============================================================================
void ZKLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    const auto opacity = disabledOpacityOf (slider);
    // Applies the dimming to whatever colour is looked up, so all parts of a disabled slider fade
    // alike.
    const auto colour = [&slider, opacity] (int id) { return slider.findColour (id).withMultipliedAlpha (opacity); };

    // A bar slider is only a filled rectangle: from the left edge to sliderPos, or from sliderPos
    // down to the bottom. With y 2, height 100 and sliderPos 42 the vertical fill is 2 + (100 -
    // 42) = 60 high and ends at 102. The half pixel taken off each long side keeps it just inside
    // the slider.
    if (slider.isBar())
    {
        g.setColour (colour (juce::Slider::trackColourId));
        g.fillRect (slider.isHorizontal() ? juce::Rectangle<float> ((float) x, (float) y + 0.5f, sliderPos - (float) x, (float) height - 1.0f)
                                          : juce::Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f, (float) y + ((float) height - sliderPos)));
        return;
    }

    const auto isTwoVal = (style == juce::Slider::TwoValueVertical || style == juce::Slider::TwoValueHorizontal);
    const auto isThreeVal = (style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal);
    // A quarter of the slider's thickness, at most 6: 16 pixels give 4, and 24 or more give 6.
    const auto trackWidth = juce::jmin (6.0f, slider.isHorizontal() ? (float) height * 0.25f : (float) width * 0.25f);

    // The track starts at the low end of the range, which is the left, or the bottom of a vertical
    // slider, whose y is the larger one.
    const juce::Point<float> startPoint (slider.isHorizontal() ? (float) x : (float) x + (float) width * 0.5f,
                                         slider.isHorizontal() ? (float) y + (float) height * 0.5f : (float) (height + y));
    const juce::Point<float> endPoint (slider.isHorizontal() ? (float) (width + x) : startPoint.x,
                                       slider.isHorizontal() ? startPoint.y : (float) y);

    juce::Path backgroundTrack;
    backgroundTrack.startNewSubPath (startPoint);
    backgroundTrack.lineTo (endPoint);
    g.setColour (colour (juce::Slider::backgroundColourId));
    g.strokePath (backgroundTrack, { trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

    juce::Path valueTrack;
    juce::Point<float> minPoint, maxPoint, thumbPoint;

    if (isTwoVal || isThreeVal)
    {
        minPoint = { slider.isHorizontal() ? minSliderPos : (float) width * 0.5f,
                     slider.isHorizontal() ? (float) height * 0.5f : minSliderPos };
        if (isThreeVal)
            thumbPoint = { slider.isHorizontal() ? sliderPos : (float) width * 0.5f,
                           slider.isHorizontal() ? (float) height * 0.5f : sliderPos };
        maxPoint = { slider.isHorizontal() ? maxSliderPos : (float) width * 0.5f,
                     slider.isHorizontal() ? (float) height * 0.5f : maxSliderPos };
    }
    else
    {
        const auto kx = slider.isHorizontal() ? sliderPos : ((float) x + (float) width * 0.5f);
        const auto ky = slider.isHorizontal() ? ((float) y + (float) height * 0.5f) : sliderPos;
        // With a single value the coloured part begins at the track's low end and stops at the
        // thumb.
        minPoint = startPoint;
        maxPoint = { kx, ky };
    }

    const auto thumbWidth = getSliderThumbRadius (slider);

    valueTrack.startNewSubPath (minPoint);
    // A three-value slider is coloured from its minimum to the current value, a two-value one from
    // minimum to maximum.
    valueTrack.lineTo (isThreeVal ? thumbPoint : maxPoint);
    g.setColour (colour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, { trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

    // A two-value slider has no current value to mark, so it gets only the two pointers below.
    if (! isTwoVal)
    {
        g.setColour (colour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> ((float) thumbWidth, (float) thumbWidth).withCentre (isThreeVal ? thumbPoint : maxPoint));
    }

    if (isTwoVal || isThreeVal)
    {
        const auto sr = juce::jmin (trackWidth, (slider.isHorizontal() ? (float) height : (float) width) * 0.4f);
        const auto pointerColour = colour (juce::Slider::thumbColourId);

        if (slider.isHorizontal())
        {
            // JUCE's drawPointer takes a number of quarter turns for an arrow that points up: 2
            // points down and 4 points up again. The minimum's pointer sits above the track and
            // the maximum's below, both aimed at it. On a slider 20 high the track is 5 and each
            // pointer 10, so they take y 0 to 10 and 10 to 20; jmax and jmin keep them inside when
            // there is less room.
            drawPointer (g, minSliderPos - sr, juce::jmax (0.0f, (float) y + (float) height * 0.5f - trackWidth * 2.0f),
                         trackWidth * 2.0f, pointerColour, 2);
            drawPointer (g, maxSliderPos - trackWidth,
                         juce::jmin ((float) (y + height) - trackWidth * 2.0f, (float) y + (float) height * 0.5f),
                         trackWidth * 2.0f, pointerColour, 4);
        }
        else
        {
            // The upright counterpart: the minimum's pointer stands left of the track pointing
            // right, and the maximum's stands right of it pointing left.
            drawPointer (g, juce::jmax (0.0f, (float) x + (float) width * 0.5f - trackWidth * 2.0f),
                         minSliderPos - trackWidth, trackWidth * 2.0f, pointerColour, 1);
            drawPointer (g, juce::jmin ((float) (x + width) - trackWidth * 2.0f, (float) x + (float) width * 0.5f),
                         maxSliderPos - sr, trackWidth * 2.0f, pointerColour, 3);
        }
    }
}

void ZKLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Only a ZKSlider has a scale, which multiplies the margin and the line width; other sliders
    // use 1.
    auto* zkSlider = dynamic_cast<ZKSlider*> (&slider);
    const auto s = zkSlider != nullptr ? zkSlider->scale : 1.0f;
    const auto opacity = disabledOpacityOf (slider);

    const auto margin = 10.0f * s;
    // The margin leaves room for the thumb, which is wider than the arc. An 80 x 80 slider at
    // scale 1 keeps 60 x 60, and jmax stops a tiny slider from giving a negative size.
    const juce::Rectangle<float> bounds ((float) x + margin, (float) y + margin,
                                         juce::jmax (0.0f, (float) width - 2.0f * margin),
                                         juce::jmax (0.0f, (float) height - 2.0f * margin));

    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    const auto lineWidth = juce::jmin (radius / 2.0f, 8.0f) * s;
    // A stroke spreads equally to both sides of its path, so the path lies half a line width
    // further in. With radius 30 the line is min (15, 8) = 8 and the path's radius 26, which puts
    // the outer edge at 30.
    const auto arcRadius = radius - lineWidth / 2.0f;
    // sliderPos is the proportion from 0 to 1 along the range, not a pixel position as in
    // drawLinearSlider.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto centre = bounds.getCentre();
    const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    // The full arc keeps its colour when the slider is disabled; only the value arc and the thumb
    // fade.
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    g.strokePath (background, stroke);

    juce::Path valueArc;
    valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedAlpha (opacity));
    g.strokePath (valueArc, stroke);

    // JUCE measures arc angles clockwise from the top, while cos and sin start at the right, hence
    // the quarter turn taken off. Angle 0 gives (0, -1), the top of the arc.
    const juce::Point<float> thumb (centre.x + arcRadius * std::cos (angle - juce::MathConstants<float>::halfPi),
                                    centre.y + arcRadius * std::sin (angle - juce::MathConstants<float>::halfPi));
    g.setColour (slider.findColour (juce::Slider::thumbColourId).withMultipliedAlpha (opacity));
    g.fillEllipse (juce::Rectangle<float> (lineWidth * 2.0f, lineWidth * 2.0f).withCentre (thumb));
}

void ZKLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // JUCE's plain label, with the outline drawn only where it shows (and not at all when it is
    // transparent): a preset can make a menu, and so its label, of any size.
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
    auto outline = label.findColour (juce::Label::outlineColourId);

    if (! label.isBeingEdited())
    {
        const auto font = getLabelFont (label);
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // As many whole lines as the height holds, and at least one: 40 pixels at font height 16
        // give 2.
        const auto lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        g.drawFittedText (label.getText(), area, label.getJustificationType(), lines, label.getMinimumHorizontalScale());
        // Only the label at rest fades its outline when disabled; during editing the text is left
        // to the editor and the outline keeps its full colour.
        outline = outline.withMultipliedAlpha (alpha);
    }

    if (! outline.isTransparent())
    {
        g.setColour (outline);
        drawVisibleOutline (g, label.getLocalBounds());
    }
}

juce::Label* ZKLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // JUCE builds and sets up the box, and only its font is changed here. The slider that asked
    // for it takes ownership.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (ZKFonts::regular());
    return label;
}

//==============================================================================
juce::TextLayout ZKLookAndFeel::layoutTooltipText (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, sizedCopy (ZKFonts::regular(), 13.0f), colour);

    juce::TextLayout layout;
    // Lines are at most 400 pixels wide, and JUCE evens out their lengths so that a long tip does
    // not end in a single short word.
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}

void ZKLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<int> bounds (width, height);
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (bounds);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (bounds, 1);

    // The text is laid out afresh on each paint and drawn into the full bounds, border included.
    layoutTooltipText (text, grey (0.27f)).draw (g, bounds.toFloat());
}

void ZKLookAndFeel::createTabTextLayout (const juce::TabBarButton& button, float length, float depth,
                                         juce::Colour colour, juce::TextLayout& textLayout)
{
    // The font follows the tab's depth, so a tab 30 deep gets 15. Underlining marks a tab that
    // holds the keyboard itself, as passing false leaves its children out.
    auto font = sizedCopy (ZKFonts::regular(), depth * 0.5f);
    font.setUnderline (button.hasKeyboardFocus (false));

    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (button.getButtonText().trim(), font, colour);
    // length is measured along the text, so for tabs at the side the caller passes the tab's
    // height here.
    textLayout.createLayout (s, length);
}

void ZKLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const auto activeArea = button.getActiveArea();
    const auto o = button.getTabbedButtonBar().getOrientation();
    const auto bkg = button.getTabBackgroundColour();

    // The selected tab is filled flat with its own colour; the others get a gradient that sets
    // them back.
    if (button.getToggleState())
    {
        g.setColour (bkg);
    }
    else
    {
        // p1 lies on the tab's outer edge and p2 on the edge next to the content, so the gradient
        // runs from light outside to dark inside wherever the bar is.
        juce::Point<int> p1, p2;
        switch (o)
        {
            case juce::TabbedButtonBar::TabsAtBottom: p1 = activeArea.getBottomLeft(); p2 = activeArea.getTopLeft(); break;
            case juce::TabbedButtonBar::TabsAtTop:    p1 = activeArea.getTopLeft(); p2 = activeArea.getBottomLeft(); break;
            case juce::TabbedButtonBar::TabsAtRight:  p1 = activeArea.getTopRight(); p2 = activeArea.getTopLeft(); break;
            case juce::TabbedButtonBar::TabsAtLeft:   p1 = activeArea.getTopLeft(); p2 = activeArea.getTopRight(); break;
            default: break;
        }
        g.setGradientFill (juce::ColourGradient (bkg.brighter (0.2f), p1.toFloat(), bkg.darker (0.1f), p2.toFloat(), false));
    }

    g.fillRect (activeArea);

    g.setColour (button.findColour (juce::TabbedButtonBar::tabOutlineColourId));
    // Draws one-pixel borders on three sides and leaves out the one facing the content, so that
    // tab and page join. r shrinks with each strip, which keeps the strips from overlapping at the
    // corners.
    auto r = activeArea;
    if (o != juce::TabbedButtonBar::TabsAtBottom) g.fillRect (r.removeFromTop (1));
    if (o != juce::TabbedButtonBar::TabsAtTop)    g.fillRect (r.removeFromBottom (1));
    if (o != juce::TabbedButtonBar::TabsAtRight)  g.fillRect (r.removeFromLeft (1));
    if (o != juce::TabbedButtonBar::TabsAtLeft)   g.fillRect (r.removeFromRight (1));

    const auto alpha = button.isEnabled() ? ((isMouseOver || isMouseDown) ? 1.0f : 0.8f) : 0.3f;
    auto col = bkg.contrasting().withMultipliedAlpha (alpha);

    // A colour set on the bar comes first, then one set on this look-and-feel, and otherwise the
    // contrasting colour stays. A set colour is taken as it is, so the alpha for hovering and
    // disabling applies only to the contrasting one.
    if (auto* bar = button.findParentComponentOfClass<juce::TabbedButtonBar>())
    {
        const auto colId = button.isFrontTab() ? juce::TabbedButtonBar::frontTextColourId
                                               : juce::TabbedButtonBar::tabTextColourId;
        if (bar->isColourSpecified (colId))
            col = bar->findColour (colId);
        else if (isColourSpecified (colId))
            col = findColour (colId);
    }

    const auto area = button.getTextArea().toFloat();
    auto length = area.getWidth();
    auto depth = area.getHeight();
    // Text on a vertical bar runs along the tab's height: an area of 30 x 100 is laid out as 100
    // long and 30 deep.
    if (button.getTabbedButtonBar().isVertical())
        std::swap (length, depth);

    juce::TextLayout textLayout;
    createTabTextLayout (button, length, depth, col, textLayout);

    juce::AffineTransform t;
    switch (o)
    {
        // Turned counter-clockwise from the area's bottom left corner, the text reads upwards; the
        // case below turns it clockwise from the top right corner, so it reads downwards.
        case juce::TabbedButtonBar::TabsAtLeft:  t = t.rotated (-juce::MathConstants<float>::halfPi).translated (area.getX(), area.getBottom()); break;
        case juce::TabbedButtonBar::TabsAtRight: t = t.rotated (juce::MathConstants<float>::halfPi).translated (area.getRight(), area.getY()); break;
        default:                                 t = t.translated (area.getX(), area.getY()); break;
    }

    // The transform applies to whatever is drawn after it, so the text has to come last, in a
    // rectangle that starts at the new origin.
    g.addTransform (t);
    textLayout.draw (g, juce::Rectangle<float> (length, depth));
}
