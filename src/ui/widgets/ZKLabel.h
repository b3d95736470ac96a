#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A label set in the Work Sans fonts. Without a fixed font size it fits its font to its height
    (0.6 of it, at most maxFontHeight); its text can also be drawn turned a quarter turn.
*/
class ZKLabel : public juce::Label
{
public:
    using FontWeight = int;
    enum
    {
        regularWeight = 0,
        lightWeight = 1,
        boldWeight = 2
    };

    enum Orientation
    {
        horizontal = 0,
        verticalUp = 1,   // turned a quarter turn counter-clockwise: reads upwards
        verticalDown = 2  // turned a quarter turn clockwise: reads downwards
    };

    explicit ZKLabel (const juce::String& componentName = {}, const juce::String& labelText = {});
    ~ZKLabel() override;

    /** Takes the font of the weight, at fontSize when that is above 0. Call after changing weight
        or fontSize. */
    void updateFont();

    /** With no fixed font size, sets the font height to min (maxFontHeight, 0.6 x height) when the
        height has changed since the last fit. */
    void fitFontToHeight();

    /** Makes size both the largest font height and the fixed font size. */
    void setTextSize (float size);

    void resized() override;
    void paint (juce::Graphics& g) override;

    FontWeight weight = regularWeight;
    float maxFontHeight = 16.0f;
    float fontSize = -1.0f;
    int orientation = horizontal;

private:
    float lastHeight = 0.0f;
    bool fontApplied = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKLabel)
};
