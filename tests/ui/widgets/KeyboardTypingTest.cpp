// The computer keyboard plays the on-screen keyboard through real X key events: JUCE reads the held
// keys from the key events its window receives, so the keys are sent with xdotool to a window on the
// test's X display.
#include "WidgetTestSupport.h"
#include "support/OwnDisplay.h"

#include "ui/widgets/ZKMidiKeyboardComponent.h"

#include <gtest/gtest.h>

using namespace widgettest;

namespace
{
bool xdotool (const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    return zktest::runToEnd (command);
}

// The keyboard as a window of its own. The keys are sent to this window rather than to whichever window
// has the X input focus: GUI tests running beside this one on the same display take the focus when
// they click. F12, which the keyboard never uses, marks the end of each batch of keys; F11 separates them.
struct PlayedNotes : juce::MidiKeyboardState::Listener
{
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { notes.add (note); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
    juce::Array<int> notes;
};

struct KeyStateHolder
{
    juce::MidiKeyboardState keyState;
    PlayedNotes played;
};

struct TypingKeyboard : KeyStateHolder, ZKMidiKeyboardComponent
{
    TypingKeyboard() : ZKMidiKeyboardComponent (keyState)
    {
        keyState.addListener (&played);
        setBounds (50, 50, 700, 100);
        addToDesktop (0);
        setVisible (true);
    }

    ~TypingKeyboard() override
    {
        keyState.removeListener (&played);
        removeFromDesktop();
    }

    // Types the keys, then waits until the marker has arrived: every key before it has been handled.
    bool type (juce::StringArray keys)
    {
        auto* peer = getPeer();
        if (peer == nullptr)
            return false;

        const int before = markers;
        juce::StringArray args { "key", "--window", juce::String ((juce::int64) (juce::pointer_sized_int) peer->getNativeHandle()),
                                 "--delay", "5" };
        // Keys sent to a window all carry the same time stamp, so a release followed by a press of the
        // same key looks like the auto-repeat that JUCE filters out: F11 (unused) goes between them.
        for (const auto& k : keys)
            args.addArray ({ k, "F11" });
        args.add ("F12");
        return xdotool (args) && zktest::runMessageLoopUntil ([this, before] { return markers > before; }, 20000);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.getKeyCode() == juce::KeyPress::F12Key)
            ++markers;
        if (key.getKeyCode() == juce::KeyPress::F12Key || key.getKeyCode() == juce::KeyPress::F11Key)
            return true;

        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 'z'
            || juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode()) == 'x')
            ++octaveKeys;

        const bool used = ZKMidiKeyboardComponent::keyPressed (key);
        if (! used)
            unused.add (key.getKeyCode());
        return used;
    }

    juce::Array<int> unused;
    int markers = 0, octaveKeys = 0;
};
} // namespace

TEST (OnScreenKeyboardTyping, LettersPlayNotesAndZXShiftTheOctaveOncePerPress)
{
    if (! zktest::runOnOwnDisplay())
        return;
    ASSERT_TRUE (xdotool ({ "version" })) << "xdotool is missing (scripts/setup installs it)";

    TypingKeyboard kb;
    auto& window = kb;

    ASSERT_TRUE (window.type ({ "a" }));
    EXPECT_EQ (window.played.notes, (juce::Array<int> { 72 }));

    ASSERT_TRUE (window.type ({ "z", "a" }));
    EXPECT_EQ (kb.getKeyMappingOctave(), 5);
    EXPECT_EQ (window.played.notes.getLast(), 60);

    // With Shift (or Ctrl, or Alt) Z and X leave the octave alone.
    const int octaveKeys = kb.octaveKeys;
    ASSERT_TRUE (window.type ({ "shift+z", "ctrl+x", "alt+z", "a" }));
    EXPECT_EQ (kb.octaveKeys, octaveKeys + 3); // the keys did arrive
    EXPECT_EQ (kb.getKeyMappingOctave(), 5);
    EXPECT_EQ (window.played.notes.getLast(), 60);

    ASSERT_TRUE (window.type ({ "z", "z", "z", "z", "z", "z", "z", "a" }));
    EXPECT_EQ (kb.getKeyMappingOctave(), 0);
    EXPECT_EQ (window.played.notes.getLast(), 0);

    ASSERT_TRUE (window.type ({ "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "a" }));
    EXPECT_EQ (kb.getKeyMappingOctave(), 10);
    EXPECT_EQ (window.played.notes.getLast(), 120);
    EXPECT_TRUE (window.unused.isEmpty());
    EXPECT_FALSE (window.keyState.isNoteOn (1, 120));

    // Turned off, the computer keyboard plays nothing and leaves the keys unused.
    kb.respondToComputerKeyboard = false;
    const int played = window.played.notes.size();
    ASSERT_TRUE (window.type ({ "z", "a", "x" }));
    EXPECT_EQ (window.played.notes.size(), played);
    EXPECT_EQ (kb.getKeyMappingOctave(), 10);
    EXPECT_EQ (window.unused.size(), 3);
}
