#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A pad that sets two values, 0 to 1, at once: x grows to the right, y upwards. The marker's centre
    follows the pointer inside an area inset by the marker's radius.
*/
class ZKXYPad : public juce::Component,
                public juce::SettableTooltipClient
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void xyPadValueChanged (ZKXYPad* pad, float x, float y) = 0;
    };

    ZKXYPad();
    ~ZKXYPad() override;

    /** Clamps both to 0..1 (anything not finite gives 0); tells the listeners when either changed. */
    void setValues (float x, float y);
    void setValuesFromPosition (float px, float py);
    void setEnabledIfChanged (bool shouldBeEnabled);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    float getXValue() const noexcept { return xValue; }
    float getYValue() const noexcept { return yValue; }

    /** Not scaled with the interface; kept inside the pad when drawn and used. Anything not finite
        gives 10, a negative number 0. */
    void setMarkerDiameter (float diameter);
    float getMarkerDiameter() const noexcept { return markerDiameter; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override {}

    juce::Colour outlineColour { 0xffffffff };
    juce::Colour backgroundColour { 0xff808080 };
    juce::Colour markerFillColour { 0x00ffffff };    // only red, green and blue are used
    juce::Colour markerOutlineColour { 0xffffffff }; // only red, green and blue are used

private:
    /** The marker's diameter as used: never larger than the pad. */
    float usableDiameter() const;

    juce::Array<Listener*> listeners;
    float xValue = 0.5f, yValue = 0.5f;
    float markerDiameter = 10.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKXYPad)
};
