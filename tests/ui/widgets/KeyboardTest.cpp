#include "WidgetTestSupport.h"

#include "ui/widgets/ZKMidiKeyboardComponent.h"

#include <gtest/gtest.h>

#include <thread>

using namespace widgettest;

namespace
{
// Draws single keys into a transparent picture, so that their fill shows without the keyboard's ground.
struct KeyPainter : ZKMidiKeyboardComponent
{
    using ZKMidiKeyboardComponent::ZKMidiKeyboardComponent;

    juce::Image white (int note, bool isOver = false, juce::Colour line = juce::Colours::transparentBlack)
    {
        juce::Image image (juce::Image::ARGB, 40, 60, true);
        juce::Graphics g (image);
        drawWhiteNote (note, g, { 10.0f, 0.0f, 20.0f, 60.0f }, false, isOver, line, juce::Colours::black);
        return image;
    }

    juce::Image black (int note, bool isDown = false)
    {
        juce::Image image (juce::Image::ARGB, 40, 60, true);
        juce::Graphics g (image);
        drawBlackNote (note, g, { 10.0f, 0.0f, 20.0f, 60.0f }, isDown, false, findColour (blackNoteColourId));
        return image;
    }
};
} // namespace

TEST (OnScreenKeyboard, KeyColoursHighlightAndClosingLine)
{
    juce::MidiKeyboardState state;
    KeyPainter keys (state);
    const juce::Colour own (48, 96, 192);

    keys.keyColours[60] = own;
    keys.keyColours[61] = own;
    EXPECT_TRUE (coloursNear (keys.white (60).getPixelAt (20, 5), own.withAlpha ((juce::uint8) 0xbf)));
    EXPECT_EQ (keys.black (61).getPixelAt (11, 58).getARGB(), juce::Colour (16, 32, 64).getARGB());
    // The brightened inner highlight of an uncoloured black key, and no own colour without one.
    EXPECT_EQ (keys.black (63).getPixelAt (20, 5).getARGB(), keys.findColour (juce::MidiKeyboardComponent::blackNoteColourId).brighter (0.4f).getARGB());
    EXPECT_TRUE (coloursNear (keys.white (62).getPixelAt (20, 5), juce::Colour (0xbfffffff)));

    keys.highlightedKeys[62] = true;
    keys.highlightedKeys[63] = true;
    EXPECT_TRUE (coloursNear (keys.white (62).getPixelAt (20, 5), juce::Colour (0xbfffffff).overlaidWith (juce::Colour (0xbf0080b2))));
    const auto blackFill = keys.findColour (juce::MidiKeyboardComponent::blackNoteColourId);
    EXPECT_TRUE (coloursNear (keys.black (63).getPixelAt (11, 58), blackFill.overlaidWith (juce::Colour (0xbf0080b2))));

    // Only the last key closes the keyboard with a line on its far side.
    const auto line = juce::Colour (0xff112233);
    EXPECT_EQ (keys.white (127, false, line).getPixelAt (30, 30).getARGB(), line.getARGB());
    EXPECT_EQ (keys.white (127, false, line).getPixelAt (10, 30).getARGB(), line.getARGB());
    EXPECT_NE (keys.white (125, false, line).getPixelAt (30, 30).getARGB(), line.getARGB());
    EXPECT_EQ (keys.white (125, false, line).getPixelAt (10, 30).getARGB(), line.getARGB());

    // The whole keyboard, coloured over two octaves with two highlighted keys.
    ZKMidiKeyboardComponent keyboard (state);
    for (int n = 48; n < 72; ++n)
        keyboard.keyColours[(size_t) n] = n < 60 ? own : juce::Colour (0xffd08020);
    keyboard.highlightedKeys[64] = keyboard.highlightedKeys[49] = true;
    keyboard.setSize (700, 80);
    keyboard.setAvailableRange (36, 84);
    keyboard.setKeyWidth (20.0f);
    saveSnapshot (paint (keyboard), "onscreen-keyboard");
    // The names follow middle C at octave 3.
    EXPECT_EQ (keyboard.getOctaveForMiddleC(), 3);
}

TEST (OnScreenKeyboard, AKeyHalfUnderAScrollArrowHasNoCutName)
{
    ProgramLook look;
    juce::MidiKeyboardState state;
    ZKMidiKeyboardComponent keyboard (state);
    keyboard.setSize (400, 80);
    keyboard.setKeyWidth (20.0f);
    keyboard.setAvailableRange (0, 127);
    keyboard.setLowestVisibleKey (36); // C2, its left part under the arrow that scrolls down
    const auto image = paint (keyboard);
    saveSnapshot (image, "onscreen-keyboard-under-arrow");

    juce::Component* arrow = nullptr;
    for (auto* child : keyboard.getChildren())
        if (child->isVisible() && child->getX() == 0)
            arrow = child;
    ASSERT_NE (arrow, nullptr);

    // Ink of a key's name: dark pixels low on the key, between two x positions.
    const auto inkBetween = [&image] (int left, int right)
    {
        int dark = 0;
        for (int y = image.getHeight() - 16; y < image.getHeight() - 2; ++y)
            for (int x = left; x < right; ++x)
                if (image.getPixelAt (x, y).getBrightness() < 0.35f)
                    ++dark;
        return dark;
    };
    const auto c2 = keyboard.getRectangleForKey (36).toNearestInt();
    const auto c3 = keyboard.getRectangleForKey (48).toNearestInt();
    ASSERT_GT (c2.getRight(), arrow->getRight());
    EXPECT_EQ (inkBetween (arrow->getRight() + 1, c2.getRight() - 1), 0);
    EXPECT_GT (inkBetween (c3.getX() + 2, c3.getRight() - 2), 0) << "a key in full view is named";
}

TEST (OnScreenKeyboard, AMouseClickPlaysItsKeyThroughTheKeyboardState)
{
    juce::MidiKeyboardState state;
    ZKMidiKeyboardComponent keyboard (state);
    keyboard.setSize (700, 80);
    keyboard.setAvailableRange (60, 84);
    // The keyboard plays only keys it really shows under the mouse: it must be on the screen.
    keyboard.addToDesktop (0);
    keyboard.setVisible (true);

    const auto centre = keyboard.getRectangleForKey (72).getCentre();
    keyboard.mouseDown (mouseAt (keyboard, centre.x, 70.0f));
    EXPECT_TRUE (state.isNoteOn (1, 72));
    keyboard.mouseUp (mouseAt (keyboard, centre.x, 70.0f, {}));
    EXPECT_FALSE (state.isNoteOn (1, 72));
}

// A key played elsewhere (the audio thread, an external keyboard) is redrawn after the state tells of
// it; between changes the keyboard does not look at the state at all.
TEST (OnScreenKeyboard, KeysPlayedElsewhereAreRedrawnAndTheKeyboardRestsBetweenChanges)
{
    juce::MidiKeyboardState state;
    ZKMidiKeyboardComponent keyboard (state);
    keyboard.setSize (700, 80);
    keyboard.setAvailableRange (60, 84);
    EXPECT_FALSE (keyboard.isFollowingState());

    auto& repaints = RepaintCounter::attach (keyboard);
    repaints.count = 0;

    for (const bool down : { true, false })
    {
        SCOPED_TRACE (down ? "key down" : "key up");
        const int before = repaints.count;
        std::thread ([&state, down] { down ? state.noteOn (1, 72, 1.0f) : state.noteOff (1, 72, 0.0f); }).join();
        EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return repaints.count > before; }));
        EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return ! keyboard.isFollowingState(); }));
    }
}
