/*
 * Tests the pitch bend wheel, the modulation wheel and the level meter without a processor. The
 * wheels share one state object: a user's move goes into it and is queued as MIDI bytes, while
 * external MIDI changes it and reaches the wheels when their timer callbacks run. The tests call
 * those callbacks directly, so no real timer is waited for. The meter likewise reads two atomic
 * levels in its timer callback and paints what it last read.
 */
#include "WidgetTestSupport.h"

#include "ui/widgets/ZKVolumeMeter.h"
#include "ui/widgets/ZKWheels.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace widgettest;

namespace
{
using Bytes = juce::Array<int>;

// Copies the queue into plain byte arrays under the lock, so the checks can compare it without
// holding the lock.
juce::Array<Bytes> queued (ZKPitchBendModWheelState& state)
{
    const juce::ScopedLock sl (state.lock);
    return bytesOf (state.queue);
}

void clearQueue (ZKPitchBendModWheelState& state)
{
    const juce::ScopedLock sl (state.lock);
    state.queue.clear();
}

// Feeds one block of external MIDI through the state, as the audio callback does.
void external (ZKPitchBendModWheelState& state, const juce::MidiMessage& m)
{
    juce::MidiBuffer midi;
    midi.addEvent (m, 0);
    state.processMidi (midi, blockSize);
}
} // namespace

TEST (PitchBendWheel, MidiValuesAreCentredOn8192AndReachBothEnds)
{
    // The value is 8192 + v * 8192, limited to 16383: 0.5 gives 12288, which splits into 0x60 and
    // 0x00. Full up would be 16384, one more than 14 bits hold, so it is cut to 16383, as is the
    // out-of-range 2.0.
    const struct { float v; int value; int lsb, msb; } table[] = {
        { 1.0f, 16383, 0x7f, 0x7f }, { 0.0f, 8192, 0x00, 0x40 }, { -1.0f, 0, 0x00, 0x00 },
        { 0.5f, 12288, 0x00, 0x60 }, { -0.5f, 4096, 0x00, 0x20 }, { 2.0f, 16383, 0x7f, 0x7f },
    };
    for (const auto& row : table)
    {
        const int n = ZKPitchBendSlider::midiValueFor (row.v);
        EXPECT_EQ (n, row.value) << row.v;
        EXPECT_EQ (n & 0x7f, row.lsb) << row.v;
        EXPECT_EQ ((n >> 7) & 0x7f, row.msb) << row.v;
    }
}

TEST (PitchBendWheel, DraggingFollowsTheMouseAndReleaseSpringsBack)
{
    ZKPitchBendModWheelState state;
    ZKPitchBendSlider wheel (&state);
    wheel.setSize (20, 106);

    // At height 106 the value is (52 - y) / 50: y 27 gives 0.5, y 2 gives 1 and y 102 gives -1.
    // Positions beyond the wheel stay at the ends. The drag starts at y 50 yet y 52 gives 0, so
    // the position counts and not the distance moved.
    const struct { float y; float value; } drags[] = { { 52, 0.0f }, { 2, 1.0f }, { 102, -1.0f }, { 27, 0.5f }, { -40, 1.0f }, { 300, -1.0f } };
    for (const auto& d : drags)
    {
        wheel.mouseDrag (mouseAt (wheel, 10, d.y, juce::ModifierKeys::leftButtonModifier, 1, true, { 10, 50 }));
        EXPECT_FLOAT_EQ (wheel.getValue(), d.value) << d.y;
    }

    // Drops the events of the drags above, so that the next drag's event stands alone.
    clearQueue (state);
    wheel.mouseDrag (mouseAt (wheel, 10, 2, juce::ModifierKeys::leftButtonModifier, 1, true, { 10, 50 }));
    EXPECT_EQ (queued (state), (juce::Array<Bytes> { Bytes { 0xe0, 0x7f, 0x7f } }));
    EXPECT_FLOAT_EQ (state.getPitchBend(), 1.0f);

    wheel.mouseUp (mouseAt (wheel, 10, 2, {}, 1, true, { 10, 50 }));
    EXPECT_FLOAT_EQ (wheel.getValue(), 0.0f);
    EXPECT_EQ (queued (state), (juce::Array<Bytes> { Bytes { 0xe0, 0x7f, 0x7f }, Bytes { 0xe0, 0x00, 0x40 } }));
    // The state holds the wheel's own position, so the timer that follows the state leaves it alone.
    EXPECT_FLOAT_EQ (state.getPitchBend(), 0.0f);
    // The release has put 0 into the state as well. If the state still held 1, this callback could
    // pull the wheel back up.
    wheel.timerCallback();
    EXPECT_FLOAT_EQ (wheel.getValue(), 0.0f);
    EXPECT_EQ (queued (state).size(), 2);

    // A second release in the centre queues nothing more.
    wheel.mouseUp (mouseAt (wheel, 10, 52, {}, 1, false));
    EXPECT_EQ (queued (state).size(), 2);
}

TEST (PitchBendWheel, AWheelTooShortToDragIgnoresTheMouse)
{
    ZKPitchBendModWheelState state;
    ZKPitchBendSlider wheel (&state);

    // Height 106 gives 100 pixels of travel, so 6 go to the margins. Heights up to 6 leave nothing
    // to divide by, and the value must stay a finite 0 with no event queued.
    for (int h : { 0, 3, 6 })
    {
        wheel.setSize (20, h);
        wheel.mouseDrag (mouseAt (wheel, 5, 0, juce::ModifierKeys::leftButtonModifier, 1, true, { 5, 1 }));
        EXPECT_FLOAT_EQ (wheel.getValue(), 0.0f) << h;
        EXPECT_TRUE (std::isfinite (wheel.getValue()));
        saveSnapshot (paint (wheel), "pitch-bend-wheel-height-" + juce::String (h));
    }
    EXPECT_TRUE (queued (state).isEmpty());
}

TEST (Wheels, ExternalMovesArriveThroughTheTimerWithoutBeingQueuedBack)
{
    ZKPitchBendModWheelState state;
    ZKPitchBendSlider bend (&state);
    ZKModWheelSlider mod (&state);
    bend.setSize (20, 106);
    mod.setSize (20, 106);

    // The slider's own change notification arrives asynchronously, after its valueChanged.
    struct Heard : juce::Slider::Listener
    {
        int changes = 0;
        void sliderValueChanged (juce::Slider*) override { ++changes; }
    } heard;
    mod.addListener (&heard);

    // The channels 3 and 5 are arbitrary: the wheels follow moves from channels other than the
    // first.
    external (state, juce::MidiMessage::pitchWheel (3, 16383));
    external (state, juce::MidiMessage::controllerEvent (5, 1, 127));
    EXPECT_FLOAT_EQ (bend.getValue(), 0.0f); // nothing happens on the calling (audio) thread
    EXPECT_DOUBLE_EQ (mod.getValue(), 0.0);

    bend.timerCallback();
    mod.timerCallback();
    EXPECT_FLOAT_EQ (bend.getValue(), 1.0f);
    EXPECT_DOUBLE_EQ (mod.getValue(), 1.0);

    // ... and must not send the move back.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return heard.changes > 0; }));
    EXPECT_TRUE (queued (state).isEmpty());
    mod.removeListener (&heard);

    // Without a new move the timers change nothing.
    bend.setValue (0.25f, false);
    bend.timerCallback();
    EXPECT_FLOAT_EQ (bend.getValue(), 0.25f);

    saveSnapshot (paint (bend), "pitch-bend-wheel-quarter");
    saveSnapshot (paint (mod), "mod-wheel-full");
}

TEST (ModWheel, QueuesController1OnlyWhenItDiffersFromTheState)
{
    ZKPitchBendModWheelState state;
    ZKPitchBendSlider bend (&state);
    ZKModWheelSlider mod (&state);
    // Gives the shared state a bend first, then drops its event, so the modulation events below
    // are the only ones queued.
    bend.setValue (0.7f, true);
    clearQueue (state);

    mod.setValue (0.5, juce::sendNotificationSync);
    // 0.5 * 127 is 63.5, cut down to 63.
    EXPECT_EQ (queued (state), (juce::Array<Bytes> { Bytes { 0xb0, 0x01, 63 } }));
    EXPECT_FLOAT_EQ (state.getModWheel(), 0.5f);

    mod.setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (queued (state).getLast(), (Bytes { 0xb0, 0x01, 0x00 }));
    EXPECT_EQ (queued (state).size(), 2);

    // The state already holds 0.3: setting the wheel to it queues nothing.
    {
        const juce::ScopedLock sl (state.lock);
        state.setModWheel (1, 0.3f);
    }
    // The same float 0.3f is used on both sides, so the comparison with the state finds no
    // difference and nothing is queued.
    mod.setValue (0.3f, juce::sendNotificationSync);
    EXPECT_EQ (queued (state).size(), 2);
    EXPECT_EQ (mod.getSliderStyle(), juce::Slider::LinearBarVertical);
    EXPECT_EQ (mod.getMinimum(), 0.0);
    EXPECT_EQ (mod.getMaximum(), 1.0);
}

TEST (Wheels, DestroyedWheelsLeaveTheState)
{
    ZKPitchBendModWheelState state;
    {
        // Both wheels are destroyed at the end of this scope, while the state lives on and goes on
        // receiving MIDI.
        ZKPitchBendSlider bend (&state);
        ZKModWheelSlider mod (&state);
    }
    // A listener left behind would be called here on a destroyed object.
    external (state, juce::MidiMessage::pitchWheel (1, 0));
    external (state, juce::MidiMessage::controllerEvent (1, 1, 9));
    // Pitch wheel value 0 maps to -1, which shows that the state still works with no wheel
    // attached.
    EXPECT_FLOAT_EQ (state.getPitchBend(), -1.0f);
}

//==============================================================================
TEST (VolumeMeter, BarsAreLitFromTheBottomWithAClipMark)
{
    // The levels are declared before the meter, which refers to them, so they outlive it.
    std::atomic<float> left { 1.0f }, right { 0.5f };
    ZKVolumeMeter meter (left, right);
    meter.setSize (17, 108);
    meter.timerCallback();

    const auto image = paint (meter);
    saveSnapshot (image, "volume-meter-full-and-half");

    // Bars 4 wide at x 4 and 9, 100 long from y 4.
    const auto red = juce::Colour (0xffff0000), white = juce::Colours::white;
    const auto dim = juce::Colours::black.overlaidWith (meter.findColour (juce::TextButton::buttonColourId))
                         .overlaidWith (white.withAlpha ((juce::uint8) 0x80));
    // A bar covers rows 4 to 103. The left one at 1.0 is lit throughout, with its top 8 rows, 4 to
    // 11, in red as the clip mark. The right one at 0.5 lights the lower 50 rows, so white begins
    // at row 54 and row 53 is still dim.
    const struct { int x, y; juce::Colour c; } pixels[] = {
        { 5, 5, red }, { 5, 11, red }, { 5, 12, white }, { 5, 103, white },
        { 10, 5, dim }, { 10, 53, dim }, { 10, 54, white }, { 10, 103, white },
    };
    for (const auto& p : pixels)
        EXPECT_TRUE (coloursNear (image.getPixelAt (p.x, p.y), p.c)) << p.x << "," << p.y;
    EXPECT_NE (image.getPixelAt (5, 105).getARGB(), white.getARGB()); // below the bars
}

TEST (VolumeMeter, RepaintsOnlyOnChangeAndDrawsBadLevelsAsSilence)
{
    std::atomic<float> left { 0.0f }, right { 0.0f };
    ZKVolumeMeter meter (left, right);
    meter.setSize (17, 108);

    {
        auto& repaints = RepaintCounter::attach (meter);
        meter.timerCallback();
        // The level equals the one already shown, so the callback must not ask for a repaint.
        EXPECT_EQ (repaints.count, 0);
        left = 0.25f;
        meter.timerCallback();
        EXPECT_EQ (repaints.count, 1);
        meter.timerCallback();
        EXPECT_EQ (repaints.count, 1);
        EXPECT_FLOAT_EQ (meter.getShownLeft(), 0.25f);
        // Detaches the counter, so that the snapshot at the end is painted without it.
        meter.setCachedComponentImage (nullptr);
    }

    // The shown level was 0.25 before the first bad value, so reading 0 proves that the meter
    // replaces the bad level and does not just keep the old one.
    for (float bad : { std::nanf (""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        left = bad;
        right = bad;
        meter.timerCallback();
        EXPECT_EQ (meter.getShownLeft(), 0.0f);
        EXPECT_EQ (meter.getShownRight(), 0.0f);
    }
    saveSnapshot (paint (meter), "volume-meter-silent");
}
