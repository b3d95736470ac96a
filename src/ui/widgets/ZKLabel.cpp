/*
 * A label that chooses its own font and paints its text as a filled path, which lets the text be
 * turned a quarter turn. A positive fontSize fixes the height; otherwise resized fits the font to
 * the label's height. The weight and size fields are public and take effect when updateFont runs,
 * while paint reads the orientation each time.
 */
#include "ui/widgets/ZKLabel.h"

#include "platform/ZKFonts.h"
#include "ui/widgets/ZKLookAndFeel.h"

ZKLabel::ZKLabel (const juce::String& componentName, const juce::String& labelText)
    : juce::Label (componentName, labelText)
{
    updateFont();
}

ZKLabel::~ZKLabel() = default;

void ZKLabel::updateFont()
{
    auto font = ZKFonts::forWeight (weight);
    font.setUnderline (false);
    if (fontSize > 0.0f)
        font.setHeight (fontSize);
    setFont (font);
    fontApplied = true;
}

void ZKLabel::fitFontToHeight()
{
    const auto height = (float) getHeight();
    // A fixed size switches fitting off. The exact comparison works because the height is a whole
    // number of pixels.
    if (fontSize > 0.0f || height == lastHeight)
        return;

    lastHeight = height;
    auto font = getFont();
    // With the limit at 16, a label 20 high gets 12 and one 40 high gets 16 instead of 24.
    font.setHeight (juce::jmin (maxFontHeight, 0.6f * height));
    setFont (font);
}

void ZKLabel::resized()
{
    if (! fontApplied)
        updateFont();
    fitFontToHeight();
}

void ZKLabel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (backgroundColourId));

    if (! isBeingEdited())
    {
        auto& lf = getLookAndFeel();
        const auto alpha = isEnabled() ? 1.0f : 0.5f;
        const auto font = lf.getLabelFont (*this);
        const auto fontHeight = font.getHeight();
        const auto area = lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds());

        // How many lines fit across a given extent; a font without height gets one line.
        const auto linesFor = [fontHeight] (int extent)
        {
            // Written as a negation so that a NaN height is caught along with zero, before the
            // division.
            if (! (fontHeight > 0.0f))
                return 1;
            // The cap keeps the float within int's range. An extent of 50 at font height 16 gives
            // 3 lines.
            return juce::jmax (1, (int) juce::jmin (10000.0f, (float) extent / fontHeight));
        };

        g.setColour (findColour (textColourId).withMultipliedAlpha (alpha));

        juce::GlyphArrangement glyphs;
        juce::Path path;
        if (orientation == verticalUp || orientation == verticalDown)
        {
            // The text is laid out lying flat, with the area's x and y and its width and height
            // swapped, and turned afterwards.
            glyphs.addFittedText (font, getText(), (float) area.getY(), (float) area.getX(),
                                  (float) area.getHeight(), (float) area.getWidth(),
                                  getJustificationType(), linesFor (area.getWidth()), 0.0f);
            glyphs.createPath (path);

            const auto w = (float) getWidth();
            const auto h = (float) getHeight();
            const auto up = orientation == verticalUp;
            // Turning about the label's centre leaves the flat layout off centre, and this shift
            // brings it back. In a label 20 wide and 100 high the layout's centre (50, 10) turns
            // upwards to (-30, 10), and a shift of 40 puts it at (10, 50), the label's middle.
            const auto shift = up ? (h - w) / 2.0f : (w - h) / 2.0f;
            path.applyTransform (juce::AffineTransform::rotation (up ? -juce::MathConstants<float>::halfPi
                                                                     : juce::MathConstants<float>::halfPi,
                                                                  w / 2.0f, h / 2.0f)
                                     .translated (shift, shift));
        }
        else
        {
            glyphs.addFittedText (font, getText(), (float) area.getX(), (float) area.getY(),
                                  (float) area.getWidth(), (float) area.getHeight(),
                                  getJustificationType(), linesFor (area.getHeight()), 0.0f);
            glyphs.createPath (path);
        }
        g.fillPath (path);

        g.setColour (findColour (outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (isEnabled())
    {
        g.setColour (findColour (outlineColourId));
    }

    // Uses the outline colour set in the branches above.
    ZKLookAndFeel::drawVisibleOutline (g, getLocalBounds());
}

void ZKLabel::setTextSize (float size)
{
    // The limit has to be set first because fitFontToHeight reads it. A positive size then takes
    // over through updateFont and ends the fitting.
    maxFontHeight = size;
    fitFontToHeight();
    if (fontSize != size)
    {
        fontSize = size;
        updateFont();
    }
}
