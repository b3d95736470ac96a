#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The one look and feel of the program: JUCE's dark scheme with flat translucent buttons and
    boxes, arc knobs and every text in Work Sans. JUCE's default sans-serif font resolves to Work Sans.
*/
class ZKLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZKLookAndFeel();
    ~ZKLookAndFeel() override;

    /** The alpha factor a widget draws with: 1 when it and its parents are enabled, otherwise the
        disabled opacity of its kind. */
    static float disabledOpacityOf (const juce::Component& component);

    /** The tooltip's text: centred, plain 13-pixel font, lines balanced within 400 pixels. */
    static juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour);

    /** Draws the outline of a rectangle as Graphics::drawRect does, but only the part inside the
        clip: a component of any size costs no more than the area being painted. */
    static void drawVisibleOutline (juce::Graphics& g, juce::Rectangle<int> bounds, int thickness = 1);

    // Gives text buttons that stand together one font height: the largest (up to their usual
    // height) at which each button's text fits on its face, so that a narrow button's text is not
    // the one squeezed smaller than its neighbours'. Run again when their sizes change.
    static void shareTextButtonFontHeight (std::initializer_list<juce::TextButton*> buttons);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    // Buttons
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

    // Menus and boxes. Every menu window has the area it covered painted again as it closes.
    void preparePopupMenuWindow (juce::Component& newWindow) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    // Alerts (the file chooser's question before overwriting): the sign stands whole inside the box,
    // in the column the alert leaves for it left of the text.
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    // Labels
    void drawLabel (juce::Graphics&, juce::Label&) override;

    // Sliders
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Tooltips and tabs
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    static void createTabTextLayout (const juce::TabBarButton&, float length, float depth, juce::Colour colour,
                                     juce::TextLayout&);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKLookAndFeel)
};
