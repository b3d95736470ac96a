#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>

// The on-screen keyboard on the processor's keyboard state. On top of JUCE's keyboard it gives every
// key a colour of its own, highlights chosen keys, shifts the computer keyboard's octave with Z and X,
// and can be told to ignore the computer keyboard altogether.
class ZKMidiKeyboardComponent : public juce::MidiKeyboardComponent
{
public:
    static constexpr juce::uint32 noColour = 0x00ffffff;
    static constexpr juce::uint32 highlightColour = 0xbf0080b2;

    explicit ZKMidiKeyboardComponent (juce::MidiKeyboardState& state);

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
    juce::Colour withOverlays (int note, juce::Colour c, bool isOver) const;

    bool octaveDownHeld = false, octaveUpHeld = false;
    int keyMappingOctave = 6;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKMidiKeyboardComponent)
};
