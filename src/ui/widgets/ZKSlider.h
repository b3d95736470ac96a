#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    A slider that snaps dragged values, reports right-clicks to its own listeners instead of moving,
    and can draw itself from a film strip of frames (a custom skin).
*/
class ZKSlider : public juce::Slider
{
public:
    enum SnapMode
    {
        noSnap = 0,
        wholeNumbers = 1,
        tenths = 2,
        hundredths = 3,
        thousandths = 4,
        stopPoints = 5
    };

    class Listener : public juce::Slider::Listener
    {
    public:
        /** A right-click released on the slider; the value is left as it was. */
        virtual void sliderRightClicked (ZKSlider* slider, const juce::MouseEvent& e) { juce::ignoreUnused (slider, e); }
    };

    explicit ZKSlider (const juce::String& componentName = {});
    ~ZKSlider() override;

    using juce::Slider::addListener;
    using juce::Slider::removeListener;

    /** Registers with the slider's listeners and with the right-click listeners (null is ignored). */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void setSnapStopPoints (const juce::Array<float>& points);
    const juce::Array<float>& getSnapStopPoints() const noexcept { return snapStopPoints; }

    void setCustomSkinEnabled (bool enabled);
    bool isCustomSkinEnabled() const noexcept { return customSkinEnabled; }

    /** Takes the film strip from an existing file (through the image cache); anything else keeps the
        current strip. */
    void setCustomSkinImage (const juce::String& path);
    void setCustomSkinImage (const juce::Image& image);
    const juce::Image& getCustomSkinImage() const noexcept { return customSkinImage; }

    /** The frame drawn for the current value, or -1 when the slider draws without its skin. */
    int getCustomSkinFrame();

    /** A dragged value snapped by a mode: whole part, tenths, hundredths, thousandths (each truncated
        toward zero) or the nearest stop point (ties keep the earlier point, none gives 0). */
    static double snap (double x, int mode, const juce::Array<float>& points);

    int snapMode = noSnap;
    bool defeatSnapWithShift = true;
    float scale = 1.0f;
    int customSkinNumFrames = 0;
    bool customSkinHorizontal = false;

    /** With false, the text box stays empty and the slider takes no input: there is no value to show
        (the value itself is kept). */
    void setValueShown (bool shouldShow);
    bool isValueShown() const noexcept { return valueShown; }

    juce::String getTextFromValue (double value) override;
    double snapValue (double attemptedValue, DragMode dragMode) override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

protected:
    /** Whether Shift is held right now. */
    virtual bool isShiftHeld() const;

private:
    juce::Array<Listener*> listeners;
    juce::Array<float> snapStopPoints;
    bool customSkinEnabled = false;
    bool valueShown = true;
    juce::Image customSkinImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSlider)
};
