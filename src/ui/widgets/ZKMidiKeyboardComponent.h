#pragma once

#include "platform/ZKWakeableTimer.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

// The on-screen keyboard on the processor's keyboard state. On top of JUCE's keyboard it gives every
// key a colour of its own, highlights chosen keys, shifts the computer keyboard's octave with Z and X,
// and can be told to ignore the computer keyboard altogether. JUCE's keyboard looks at the state
// twenty times a second for keys to redraw; this one looks only after the state changed.
class ZKMidiKeyboardComponent : public juce::MidiKeyboardComponent
{
public:
    static constexpr juce::uint32 noColour = 0x00ffffff;
    static constexpr juce::uint32 highlightColour = 0xbf0080b2;

    explicit ZKMidiKeyboardComponent (juce::MidiKeyboardState& state);

    // Whether it looks at the state now (it rests while the state stays the same).
    bool isFollowingState() const noexcept { return keysFollower.isAwake(); }

    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    int getKeyMappingOctave() const noexcept { return keyMappingOctave; }

    std::array<juce::Colour, 128> keyColours;
    std::array<bool, 128> highlightedKeys {};
    float textKeyWidth = 16.0f;
    int lastKey = 127;
    bool respondToComputerKeyboard = true;

protected:
    void drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonPressed,
                           bool movesOctavesUp) override;
    void drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour noteFillColour) override;

private:
    // Redraws the keys whose state changed: every 50 ms after a change, then rests until the next.
    // The state tells it of changes on any thread, the audio thread included.
    struct KeysFollower : public ZKWakeableTimer,
                          public juce::MidiKeyboardState::Listener
    {
        KeysFollower (ZKMidiKeyboardComponent& ownerToUse, juce::MidiKeyboardState& stateToFollow);
        ~KeysFollower() override;
        void timerCallback() override;
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override;
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override;

        ZKMidiKeyboardComponent& owner;
        juce::MidiKeyboardState& state;
        std::atomic<bool> changed { false };
    };

    juce::Colour withOverlays (int note, juce::Colour c, bool isOver) const;

    KeysFollower keysFollower;

    bool octaveDownHeld = false, octaveUpHeld = false;
    int keyMappingOctave = 6;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKMidiKeyboardComponent)
};
