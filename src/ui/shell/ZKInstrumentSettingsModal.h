#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"
#include "ui/widgets/ZKSlider.h"

class ZKAudioProcessor;
class ZKInstrument;

// The global tuning of the loaded instrument and how pitch bend and MPE are read from incoming MIDI.
// Every change is written through at once; opening the dialog changes nothing.
class ZKInstrumentSettingsModal : public ZKModal,
                                  public juce::Button::Listener,
                                  public ZKSlider::Listener
{
public:
    explicit ZKInstrumentSettingsModal (ZKAudioProcessor& processor);
    ~ZKInstrumentSettingsModal() override;

    // With MPE on the channel and note pitch-bend rows show and the range is the global one.
    void updateMpeControls();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

    ZKAudioProcessor& processor;
    ZKInstrument* instrument = nullptr;
    ZKLabel titleLabel { "Instrument Settings", "Instrument Settings" };
    juce::ImageButton closeButton;
    ZKLabel tuningLabel { "Global Tuning", "Global Tuning:" };
    ZKSlider tuningSlider;
    ZKLabel mpeLabel { {}, "MPE:" };
    juce::ToggleButton mpeToggle { "Enabled" };
    ZKLabel mpeChannelsLabel { {}, "MPE Channels:" };
    ZKSlider mpeChannelsSlider;
    ZKLabel pitchBendLabel { "Global Pitch Bend Range", "Global Pitch Bend Range:" };
    juce::Slider pitchBendSlider;
    ZKLabel notePitchBendLabel { "Note-level Pitch Bend Range", "Note-level Pitch Bend Range:" };
    juce::Slider notePitchBendSlider;
};
