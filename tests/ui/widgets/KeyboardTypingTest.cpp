// The computer keyboard plays the on-screen keyboard through real X key events: JUCE reads the held
// keys from the events its window receives, so the keys are typed with XTest (xdotool) into a window
// on the test's X display.
#include "WidgetTestSupport.h"

#include "ui/widgets/ZKMidiKeyboardComponent.h"

#include <gtest/gtest.h>

using namespace widgettest;

namespace
{
bool xdotool (const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    juce::ChildProcess process;
    if (! process.start (command, 0))
        return false;
    if (! process.waitForProcessToFinish (20000))
    {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0;
}

// A window holding the keyboard; keys the keyboard leaves unused reach the window.
struct TypingWindow : juce::Component, juce::MidiKeyboardState::Listener
{
    TypingWindow()
    {
        state.addListener (this);
        addAndMakeVisible (keyboard);
        setBounds (50, 50, 700, 100);
        keyboard.setBounds (getLocalBounds());
        addToDesktop (0);
        setVisible (true);
    }

    ~TypingWindow() override
    {
        state.removeListener (this);
        removeFromDesktop();
    }

    bool focus()
    {
        auto* peer = getPeer();
        if (peer == nullptr)
            return false;
        const auto window = juce::String ((juce::int64) (juce::pointer_sized_int) peer->getNativeHandle());
        toFront (true);
        if (! xdotool ({ "windowfocus", "--sync", window }))
            return false;
        keyboard.grabKeyboardFocus();
        return zktest::runMessageLoopUntil ([this] { return keyboard.hasKeyboardFocus (false); }, 20000);
    }

    // Types the keys, then waits until the window has seen the final marker key (F12), which the
    // keyboard never uses: every key typed before it has been handled by then.
    bool type (juce::StringArray keys)
    {
        const int before = markers;
        juce::StringArray args { "key", "--delay", "10" };
        args.addArray (keys);
        args.add ("F12");
        return xdotool (args)
               && zktest::runMessageLoopUntil ([this, before] { return markers > before; }, 20000);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.getKeyCode() == juce::KeyPress::F12Key)
            ++markers;
        else
            unused.add (key.getKeyCode());
        return true;
    }

    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { notes.add (note); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}

    juce::MidiKeyboardState state;
    ZKMidiKeyboardComponent keyboard { state };
    juce::Array<int> notes, unused;
    int markers = 0;
};
} // namespace

TEST (OnScreenKeyboardTyping, LettersPlayNotesAndZXShiftTheOctaveOncePerPress)
{
    ASSERT_TRUE (xdotool ({ "version" })) << "xdotool is missing (scripts/setup installs it)";

    TypingWindow window;
    ASSERT_TRUE (window.focus());
    auto& kb = window.keyboard;

    ASSERT_TRUE (window.type ({ "a" }));
    EXPECT_EQ (window.notes, (juce::Array<int> { 72 }));

    ASSERT_TRUE (window.type ({ "z", "a" }));
    EXPECT_EQ (kb.getKeyMappingOctave(), 5);
    EXPECT_EQ (window.notes.getLast(), 60);

    // With Shift (or Ctrl, or Alt) Z and X leave the octave alone.
    ASSERT_TRUE (window.type ({ "shift+z", "ctrl+x", "alt+z", "a" }));
    EXPECT_EQ (kb.getKeyMappingOctave(), 5);
    EXPECT_EQ (window.notes.getLast(), 60);

    ASSERT_TRUE (window.type ({ "z", "z", "z", "z", "z", "z", "z", "a" }));
    EXPECT_EQ (kb.getKeyMappingOctave(), 0);
    EXPECT_EQ (window.notes.getLast(), 0);

    ASSERT_TRUE (window.type ({ "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "a" }));
    EXPECT_EQ (kb.getKeyMappingOctave(), 10);
    EXPECT_EQ (window.notes.getLast(), 120);
    EXPECT_TRUE (window.unused.isEmpty());
    EXPECT_FALSE (window.state.isNoteOn (1, 120));

    // Turned off, the computer keyboard plays nothing and the keys go on to the window.
    kb.respondToComputerKeyboard = false;
    const int played = window.notes.size();
    ASSERT_TRUE (window.type ({ "z", "a", "x" }));
    EXPECT_EQ (window.notes.size(), played);
    EXPECT_EQ (kb.getKeyMappingOctave(), 10);
    EXPECT_EQ (window.unused.size(), 3);
}
