#include "ui/widgets/ZKNumericInput.h"

ZKNumericInput::ZKNumericInput()
{
    slider.setSliderStyle (juce::Slider::LinearBarVertical);
    slider.setSliderSnapsToMousePosition (false);
    slider.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setSize (60, 20);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 30);
    slider.setPopupDisplayEnabled (false, false, nullptr);
    slider.addListener (static_cast<ZKSlider::Listener*> (this));
    addAndMakeVisible (slider);

    label.weight = ZKLabel::boldWeight;
    label.fontSize = (float) fontSize;
    label.updateFont();
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType (juce::Justification::centred);
    label.addMouseListener (this, false);
    addAndMakeVisible (label);
}

ZKNumericInput::~ZKNumericInput()
{
    label.removeMouseListener (this);
    slider.removeListener (static_cast<ZKSlider::Listener*> (this));
}

void ZKNumericInput::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere (listener);
}

void ZKNumericInput::removeListener (Listener* listener)
{
    listeners.removeAllInstancesOf (listener);
}

void ZKNumericInput::addSliderListener (ZKSlider::Listener* listener)
{
    slider.addListener (listener);
}

void ZKNumericInput::setValueFromTextFunction (std::function<double (const juce::String&)> f)
{
    slider.valueFromTextFunction = std::move (f);
}

void ZKNumericInput::setTextFromValueFunction (std::function<juce::String (double)> f)
{
    slider.textFromValueFunction = std::move (f);
    slider.updateText();
}

void ZKNumericInput::setNormalisableRange (juce::NormalisableRange<double> range)
{
    slider.setNormalisableRange (range);
}

void ZKNumericInput::setTextValueSuffix (const juce::String& suffix)
{
    slider.setTextValueSuffix (suffix);
}

void ZKNumericInput::setValue (double value, juce::NotificationType notification)
{
    slider.setValue (value, notification);
}

void ZKNumericInput::setText (const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}

void ZKNumericInput::setTextColour (juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
}

void ZKNumericInput::setLabelFontSize (float size)
{
    if (size != label.fontSize)
    {
        label.fontSize = size;
        label.updateFont();
    }
}

void ZKNumericInput::setFontSize()
{
    fontSize = 20;
    label.weight = ZKLabel::boldWeight;
    label.fontSize = 20.0f;
    label.updateFont();
    resized();
}

void ZKNumericInput::setResetValue (double value)
{
    resetValue = value;
    resetOnDoubleClick = true;
    slider.setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
}

void ZKNumericInput::setDefeatSnapWithShift()
{
    slider.defeatSnapWithShift = true;
}

void ZKNumericInput::setSnapToWholeNumbers()
{
    slider.snapMode = ZKSlider::wholeNumbers;
    slider.setNumDecimalPlacesToDisplay (2);
}

void ZKNumericInput::useRowLayout()
{
    if (layoutMode != rowLayout)
    {
        layoutMode = rowLayout;
        resized();
    }
}

void ZKNumericInput::sliderValueChanged (juce::Slider*)
{
    for (int i = listeners.size(); --i >= 0;)
        if (auto* l = listeners[i])
            l->numericInputValueChanged (this);
}

void ZKNumericInput::sliderRightClicked (ZKSlider*, const juce::MouseEvent& e)
{
    for (int i = listeners.size(); --i >= 0;)
        if (auto* l = listeners[i])
            l->numericInputRightClicked (this, e);
}

void ZKNumericInput::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == &label && slider.isEnabled())
        slider.mouseDown (e.getEventRelativeTo (&slider));
}

void ZKNumericInput::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent == &label && slider.isEnabled())
        slider.mouseDrag (e.getEventRelativeTo (&slider));
}

void ZKNumericInput::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent == &label && slider.isEnabled())
        slider.mouseUp (e.getEventRelativeTo (&slider));
}

void ZKNumericInput::mouseDoubleClick (const juce::MouseEvent&)
{
    if (resetOnDoubleClick)
        slider.setValue (resetValue, juce::sendNotificationAsync);
}

void ZKNumericInput::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void ZKNumericInput::resized()
{
    const int w = getWidth(), h = getHeight();

    if (layoutMode == stackedLayout)
    {
        const int y = (h - fontSize - 17) / 2;
        label.setBounds (0, y, w, fontSize);
        slider.setBounds (0, y + fontSize, w, 17);
        return;
    }

    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.items.add (juce::FlexItem (label).withFlex (1.0f));
    row.items.add (juce::FlexItem (slider).withFlex (1.0f).withMaxWidth (100.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.items.add (juce::FlexItem (row).withHeight ((float) fontSize));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (juce::Rectangle<int> (0, 0, w, h));
}
