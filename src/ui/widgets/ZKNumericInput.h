#pragma once

#include "ui/widgets/ZKLabel.h"
#include "ui/widgets/ZKSlider.h"

#include <functional>

// A value field: a label over (or beside) a thin draggable bar. A double-click can reset the value and
// a right-click is reported to the listeners (which open the MIDI-learn menu) without changing it.
class ZKNumericInput : public juce::Component,
                       public ZKSlider::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void numericInputValueChanged (ZKNumericInput*) {}
        virtual void numericInputRightClicked (ZKNumericInput*, const juce::MouseEvent&) {}
    };

    enum LayoutMode
    {
        stackedLayout = 0,
        rowLayout = 1
    };

    ZKNumericInput();
    ~ZKNumericInput() override;

    // Listeners are called last added first; null is ignored and nobody is added twice.
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    void addSliderListener (ZKSlider::Listener* listener);

    void setValueFromTextFunction (std::function<double (const juce::String&)> f);
    void setTextFromValueFunction (std::function<juce::String (double)> f);
    void setNormalisableRange (juce::NormalisableRange<double> range);
    void setTextValueSuffix (const juce::String& suffix);
    void setValue (double value, juce::NotificationType notification = juce::sendNotificationAsync);
    double getValue() const { return slider.getValue(); }
    // Without a value to show (nothing selected), the field is empty and takes no input.
    void setValueShown (bool shouldShow) { slider.setValueShown (shouldShow); }

    void setText (const juce::String& text);
    void setTextColour (juce::Colour colour);
    void setLabelFontSize (float size);
    // The large bold font (20 pixels) of the main view's inputs.
    void setFontSize();
    void setResetValue (double value);
    void setDefeatSnapWithShift();
    void setSnapToWholeNumbers();
    void useRowLayout();

    void sliderValueChanged (juce::Slider* s) override;
    void sliderRightClicked (ZKSlider* s, const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    // The caption drags (and right-clicks) the value as the bar under it does: the whole field is one
    // control.
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    ZKSlider slider;
    ZKLabel label;
    juce::Colour backgroundColour { 0x8c000000 };

    int getFontSize() const noexcept { return fontSize; }
    int getLayoutMode() const noexcept { return layoutMode; }

private:
    juce::Array<Listener*> listeners;
    int fontSize = 17;
    bool resetOnDoubleClick = false;
    double resetValue = 0.0;
    int layoutMode = stackedLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKNumericInput)
};
