#pragma once

#include "platform/ZKWakeableTimer.h"
#include "processor/ZKPitchBendModWheelState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// The spring-loaded on-screen pitch-bend wheel. Its moves go into the processor's wheel state, which
// plays them into the next audio block; moves of an external controller come back through the state's
// listener call and are picked up by a 50 ms timer, which sleeps while the controller rests.
class ZKPitchBendSlider : public juce::Component,
                          public juce::SettableTooltipClient,
                          public ZKPitchBendModWheelState::Listener,
                          public ZKWakeableTimer
{
public:
    explicit ZKPitchBendSlider (ZKPitchBendModWheelState* state);
    ~ZKPitchBendSlider() override;

    // Moves the wheel (limited to -1 .. 1); with notifyState the move is queued as a MIDI pitch bend.
    void setValue (float v, bool notifyState);
    float getValue() const noexcept { return value; }

    // The 14-bit MIDI value of a wheel position: 8192 in the centre, 16383 at the top, 0 at the bottom.
    static int midiValueFor (float v) noexcept;

    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void pitchBendChanged (ZKPitchBendModWheelState* source, int channel, float newValue) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;

private:
    void followState();

    ZKPitchBendModWheelState* state;
    float value = 0.0f;
    std::atomic<bool> pendingUpdate { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKPitchBendSlider)
};

// The on-screen modulation wheel: a vertical bar from 0 to 1 that sends controller 1 and follows the
// controller's external moves through a 33 ms timer, which sleeps while the controller rests.
class ZKModWheelSlider : public juce::Slider,
                         public ZKWakeableTimer,
                         public ZKPitchBendModWheelState::Listener
{
public:
    explicit ZKModWheelSlider (ZKPitchBendModWheelState* state);
    ~ZKModWheelSlider() override;

    void valueChanged() override;
    void modWheelChanged (ZKPitchBendModWheelState* source, int channel, float newValue) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void lookAndFeelChanged() override;

private:
    void applyColours();
    void followState();

    ZKPitchBendModWheelState* state;
    std::atomic<bool> pendingUpdate { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKModWheelSlider)
};
