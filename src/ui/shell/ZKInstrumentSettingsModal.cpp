#include "ui/shell/ZKInstrumentSettingsModal.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKSettingsDialogs.h"

namespace
{
void setUpSlider (juce::Slider& slider, double low, double high, double interval, int decimals)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 90, 20);
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xffffffff));
    slider.setRange (low, high, interval);
    slider.setNumDecimalPlacesToDisplay (decimals);
}
} // namespace

ZKInstrumentSettingsModal::ZKInstrumentSettingsModal (ZKAudioProcessor& p)
    : processor (p), instrument (&p.instrument)
{
    titleLabel.fontSize = 20.0f;
    titleLabel.updateFont();
    titleLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (titleLabel);

    for (auto* label : { &tuningLabel, &mpeLabel, &mpeChannelsLabel, &pitchBendLabel, &notePitchBendLabel })
    {
        label->setJustificationType (juce::Justification::centredRight);
        addAndMakeVisible (label);
    }

    ZKSettingsDialogs::setUpIconButton (closeButton, ZKSettingsDialogs::getClosePicture());
    addAndMakeVisible (closeButton);

    setUpSlider (tuningSlider, -36.0, 36.0, 0.0, 2);
    tuningSlider.snapMode = ZKSlider::wholeNumbers;
    tuningSlider.defeatSnapWithShift = true;
    tuningSlider.setDoubleClickReturnValue (true, 0.0);
    tuningSlider.setValue (instrument->globalTuning.load (std::memory_order_relaxed), juce::dontSendNotification);

    setUpSlider (mpeChannelsSlider, 1.0, 15.0, 1.0, 0);
    mpeChannelsSlider.textFromValueFunction = [] (double value)
    { return "Channels: 2 - " + juce::String ((int) value + 1); };
    mpeChannelsSlider.valueFromTextFunction = [] (const juce::String& text)
    {
        // Accepts the shown form ("Channels: 2 - 16" is 15) as well as a bare count.
        if (text.containsChar ('-'))
            return (double) text.fromLastOccurrenceOf ("-", false, false).trim().getIntValue() - 1.0;
        return (double) text.trim().getIntValue();
    };
    mpeChannelsSlider.setPopupDisplayEnabled (true, false, this, 2000);
    // Set without notification: a notification would rebuild the MPE layout, which releases every
    // held note, just because the dialog opened.
    mpeChannelsSlider.setValue (processor.getNumMPEChannels(), juce::dontSendNotification);
    mpeChannelsSlider.updateText();

    setUpSlider (pitchBendSlider, 0.0, 48.0, 1.0, 0);
    pitchBendSlider.setValue (processor.getMasterPitchBendRange(), juce::dontSendNotification);
    setUpSlider (notePitchBendSlider, 0.0, 48.0, 1.0, 0);
    notePitchBendSlider.setValue (processor.getNotePitchBendRange(), juce::dontSendNotification);

    mpeToggle.setToggleState (processor.isMpeEnabled(), juce::dontSendNotification);

    for (auto* component : std::initializer_list<juce::Component*> { &tuningSlider, &mpeToggle, &mpeChannelsSlider,
                                                                      &pitchBendSlider, &notePitchBendSlider })
        addAndMakeVisible (component);

    closeButton.addListener (this);
    mpeToggle.addListener (this);
    tuningSlider.addListener (static_cast<ZKSlider::Listener*> (this));
    mpeChannelsSlider.addListener (static_cast<ZKSlider::Listener*> (this));
    pitchBendSlider.addListener (this);
    notePitchBendSlider.addListener (this);

    updateMpeControls();
}

ZKInstrumentSettingsModal::~ZKInstrumentSettingsModal()
{
    closeButton.removeListener (this);
    mpeToggle.removeListener (this);
    tuningSlider.removeListener (static_cast<ZKSlider::Listener*> (this));
    mpeChannelsSlider.removeListener (static_cast<ZKSlider::Listener*> (this));
    pitchBendSlider.removeListener (this);
    notePitchBendSlider.removeListener (this);

    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKInstrumentSettingsModal got destroyed");
}

void ZKInstrumentSettingsModal::updateMpeControls()
{
    const bool mpe = mpeToggle.getToggleState();
    pitchBendLabel.setText (mpe ? "Global Pitch Bend Range:" : "Pitch Bend Range:", juce::dontSendNotification);
    for (auto* component : std::initializer_list<juce::Component*> { &mpeChannelsLabel, &mpeChannelsSlider,
                                                                      &notePitchBendLabel, &notePitchBendSlider })
        component->setVisible (mpe);
}

void ZKInstrumentSettingsModal::paint (juce::Graphics& g)
{
    paintPanel (g, juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xf7));
}

void ZKInstrumentSettingsModal::resized()
{
    closeButton.setBounds (getWidth() - 28, 10, 18, 18);

    const bool mpe = mpeToggle.getToggleState();
    juce::Array<juce::FlexBox> rows;
    const auto addRow = [&rows] (juce::Component& label, juce::Component& control)
    {
        juce::FlexBox row;
        row.flexDirection = juce::FlexBox::Direction::row;
        row.items.add (juce::FlexItem (label).withWidth (210.0f).withMargin ({ 0, 5, 0, 0 }));
        row.items.add (juce::FlexItem (control).withFlex (1.0f));
        rows.add (row);
    };
    addRow (tuningLabel, tuningSlider);
    addRow (mpeLabel, mpeToggle);
    if (mpe)
        addRow (mpeChannelsLabel, mpeChannelsSlider);
    addRow (pitchBendLabel, pitchBendSlider);
    if (mpe)
        addRow (notePitchBendLabel, notePitchBendSlider);

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleLabel).withHeight (25.0f).withMargin ({ 5, 0, 15, 0 }));
    for (auto& row : rows)
        column.items.add (juce::FlexItem (row).withHeight (30.0f).withMargin ({ 0, 0, 5, 0 }));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (getLocalBounds());
}

void ZKInstrumentSettingsModal::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
    {
        closeModal();
    }
    else if (button == &mpeToggle)
    {
        processor.setMpeEnabled (mpeToggle.getToggleState());
        updateMpeControls();
        resized();
    }
}

void ZKInstrumentSettingsModal::sliderValueChanged (juce::Slider* slider)
{
    if (slider == &tuningSlider)
        instrument->setGlobalTuning ((float) tuningSlider.getValue(), true);
    else if (slider == &mpeChannelsSlider)
        processor.setNumMPEChannels (juce::jlimit (0, 15, (int) mpeChannelsSlider.getValue()));
    else if (slider == &pitchBendSlider)
        processor.setMasterPitchBendRange (juce::jlimit (0, 96, (int) pitchBendSlider.getValue()));
    else if (slider == &notePitchBendSlider)
        processor.setNotePitchBendRange (juce::jlimit (0, 96, (int) notePitchBendSlider.getValue()));
}
