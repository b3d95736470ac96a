#pragma once

#include "ui/performance/ZKUIElement.h"
#include "ui/widgets/ZKLabel.h"
#include "ui/widgets/ZKSlider.h"

#include <atomic>
#include <memory>

/**
    The preset-defined control (`labeled-knob`, `labeledKnob` and `control` elements): a slider and
    its caption, kept in step with the preset element in both directions. A drag writes `value` into
    the element; a change of `value`, `enabled`, `visible`, `minValue`, `maxValue` or `valueType` in
    the element (from any thread) reaches the widgets on the message thread.
*/
class ZKLabeledKnob : public ZKUIElement,
                      public juce::ValueTree::Listener,
                      public juce::AsyncUpdater,
                      public ZKSlider::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKLabeledKnob>;

    enum ValueType
    {
        floatValue = 0,
        integerValue = 1,
        musicalTimeValue = 2
    };

    explicit ZKLabeledKnob (const bool* showBoundingBoxesFlag);
    ~ZKLabeledKnob() override;

    void setStyle (int newStyle);
    int getStyle() const noexcept { return style; }

    void setCustomSkinImage (const juce::String& path);
    // A skin already decoded (a preset's picture); a null image keeps the current skin.
    void setCustomSkinImage (const juce::Image& image);
    void setCustomSkinNumFrames (int numFrames);
    void setCustomSkinImageOrientation (const juce::String& orientation);

    /** Pixels for a drag over the whole range; 0 or less keeps the current value. */
    void setMouseDragSensitivity (int pixels);
    int getMouseDragSensitivity() const noexcept { return mouseDragSensitivity; }

    void setDefaultValue (double newDefault);
    void setValue (double newValue);
    void setPopupParent (juce::Component* parent);
    void setTextSize (float size);
    float getTextSize() const noexcept { return textSize; }
    void setShowLabel (bool shouldShow);
    bool isLabelShown() const noexcept { return showLabel; }

    void setTrackBackgroundColour (juce::Colour colour);
    void setTrackForegroundColour (juce::Colour colour);
    void setTextColour (juce::Colour colour);
    void setLabelText (const juce::String& text);
    void setParameterName (const juce::String& name);
    juce::String getParameterName() const;

    void setSnapMode (int mode);
    void setSnapStopPoints (const juce::Array<float>& points);
    void setDefeatSnapWithShift (bool shouldDefeat);

    /** Sets the range, snapping and text conversion for a value type (float, integer or musical
        time). A maximum not above the minimum gives the range (minimum, minimum + 1). Called from
        another thread, the change waits for the message thread. */
    void configureValueType (int newValueType, double newMin, double newMax, int newSnapMode,
                             const juce::Array<float>& stopPoints, bool defeatWithShift);

    int getValueType() const noexcept { return valueType; }
    double getMinValue() const noexcept { return minValue; }
    double getMaxValue() const noexcept { return maxValue; }

    void setEnabled (bool shouldBeEnabled);
    void setVisible (bool shouldBeVisible) override;

    ZKSlider& getSlider() noexcept { return slider; }
    /** The caption; a knob makes it only once it is shown or asked for. */
    ZKLabel& getLabel();

    // ZKUIElement
    void setValueTree (juce::ValueTree tree) override;
    juce::ValueTree getValueTree() override;
    void applyCurrentValue() override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;
    void sliderValueChanged (juce::Slider* changed) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    /** A number read from an attribute: texts by their leading number, anything not finite as 0. */
    static double readNumber (const juce::var& v);

private:
    // Range and value-type changes that arrived on another thread, applied on the message thread.
    struct PendingRange
    {
        bool hasValueType = false, hasMin = false, hasMax = false;
        int valueType = floatValue;
        double minValue = 0.0, maxValue = 1.0;
    };

    void applyPendingRange();
    ZKLabel& makeLabel();
    void reconfigureFromCopies (int newValueType, double newMin, double newMax);

    ZKSlider slider { juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox };
    std::unique_ptr<ZKLabel> label;
    // What the caption shows once it is made.
    juce::String labelText;
    juce::Colour labelTextColour { 0xff555555 };
    bool labelHiddenByLayout = false;

    int snapMode = 0;
    juce::Array<float> snapStopPoints;
    bool defeatSnapWithShift = true;

    mutable juce::SpinLock parameterNameLock;
    juce::String parameterName;

    float textSize = 12.0f;
    std::atomic<double> value { 0.0 };
    std::atomic<bool> enabledState { true }, visibleState { true };
    int style = 6;
    bool showLabel = true;
    int mouseDragSensitivity = 250;
    int valueType = floatValue;
    double minValue = 0.0, maxValue = 1.0;

    juce::SpinLock pendingLock;
    PendingRange pendingRange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKLabeledKnob)
};
