// The wheels, the meter and the on-screen keyboard on the real processor playing the demo bundle.
#include "WidgetTestSupport.h"

#include "ui/widgets/ZKMidiKeyboardComponent.h"
#include "ui/widgets/ZKVolumeMeter.h"
#include "ui/widgets/ZKWheels.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace widgettest;

namespace
{
double noteFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

class ProcessorWidgets : public ::testing::Test
{
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can use p without
    // checking it for null.
    void SetUp() override
    {
        const auto bundle = demoBundle();
        ASSERT_TRUE (bundle.isDirectory()) << "the demo generator did not run";
        p = makeProcessor();
        ASSERT_TRUE (openAndWait (*p, bundle));
    }

    // Renders a second; the frequency is measured after the attack.
    double play (const juce::MidiBuffer& firstBlock, juce::AudioBuffer<float>* out = nullptr)
    {
        const auto audio = render (*p, 44100, firstBlock);
        if (out != nullptr)
            *out = audio;
        // Both sample positions lie well inside the 44100 rendered samples, and the first 8820 are
        // left out.
        return estimateFrequency (audio, 8820, 26460);
    }

    // Sends the message on channel 1 in one block, then renders another 44100 samples so that the
    // released notes have time to fade.
    void allNotesOff()
    {
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        render (*p, blockSize, off);
        render (*p, 44100);
    }

    // GoogleTest builds a new fixture for each test, so no held note or wheel position carries
    // over from one test to the next.
    std::unique_ptr<ZKAudioProcessor> p;
};
} // namespace

TEST_F (ProcessorWidgets, AKeyPressedOnScreenPlaysItsPitch)
{
    ProgramLook look;
    ZKMidiKeyboardComponent keyboard (p->keyboardState);
    keyboard.setBounds (0, 0, 700, 80);
    keyboard.setAvailableRange (60, 84);
    OnDesktop shown (keyboard);
    PeerMouse mouse (keyboard);

    // Ten pixels above the key's lower edge is clear of the shorter black keys, so the press can
    // only hit the white key 72.
    const auto key = keyboard.getRectangleForKey (72);
    mouse.down ({ key.getCentreX(), key.getBottom() - 10.0f });
    ASSERT_TRUE (p->keyboardState.isNoteOn (1, 72));
    saveSnapshot (paint (keyboard), "onscreen-keyboard-key-72-down");

    juce::AudioBuffer<float> audio;
    // The MIDI buffer is empty, so the note can only come from keyboardState. One percent is about
    // 5 Hz here, while a semitone is about 6 percent, so a neighbouring key would fail.
    EXPECT_NEAR (play ({}, &audio), noteFrequency (72), noteFrequency (72) * 0.01);
    EXPECT_GT (audio.getMagnitude (0, 8820, 8820), 0.05f);

    mouse.up ({ key.getCentreX(), key.getBottom() - 10.0f });
    EXPECT_FALSE (p->keyboardState.isNoteOn (1, 72));
}

TEST_F (ProcessorWidgets, TheBendWheelBendsAndSpringsBackUnbent)
{
    ZKPitchBendModWheelState& state = p->pitchBendModWheelState;
    ZKPitchBendSlider wheel (&state);
    wheel.setSize (20, 106);

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    // Dragged to the top: a whole bend range (two semitones) up.
    wheel.mouseDrag (mouseAt (wheel, 10, 2, juce::ModifierKeys::leftButtonModifier, 1, true, { 10, 52 }));
    // The bend is queued before the note starts, so this render has to pick up both. Note 60 must
    // sound as note 62, near 293.7 Hz.
    EXPECT_NEAR (play (noteOn), noteFrequency (62), noteFrequency (62) * 0.01);

    // Let go: the centre value goes out and the note sounds at its own pitch again.
    wheel.mouseUp (mouseAt (wheel, 10, 2, {}, 1, true, { 10, 52 }));
    {
        // The processor shares this queue, so it is read under the lock. The last entry is the
        // centre: 0x40 shifted left by seven bits is 8192.
        const juce::ScopedLock sl (state.lock);
        ASSERT_EQ (bytesOf (state.queue).getLast(), (juce::Array<int> { 0xe0, 0x00, 0x40 }));
    }
    // This block has to run before the next play(), because it is the one that takes the queued
    // centre event and passes it to the MIDI output.
    juce::MidiBuffer out;
    juce::AudioBuffer<float> block (2, blockSize);
    p->setMidiOutputEnabled (true);
    p->processBlock (block, out);
    p->setMidiOutputEnabled (false);
    bool sentCentre = false;
    for (const auto m : out)
        sentCentre |= m.getMessage().isPitchWheel() && m.getMessage().getPitchWheelValue() == 8192;
    EXPECT_TRUE (sentCentre);
    // No new note is sent: note 60 is still held from the first play(). The tolerance is only
    // about 0.5 Hz, so a small leftover bend would show.
    EXPECT_NEAR (play ({}), noteFrequency (60), noteFrequency (60) * 0.002);
    allNotesOff();
}

TEST_F (ProcessorWidgets, ExternalBendAndModulationMoveTheWheelsWithoutEcho)
{
    auto& state = p->pitchBendModWheelState;
    ZKPitchBendSlider bend (&state);
    ZKModWheelSlider mod (&state);
    struct Heard : juce::Slider::Listener
    {
        int changes = 0;
        void sliderValueChanged (juce::Slider*) override { ++changes; }
    } heard;
    mod.addListener (&heard);

    juce::MidiBuffer midi;
    // Pitch wheel value 0 is the lowest position and must arrive as -1; controller 1 at 127 must
    // arrive as 1.
    midi.addEvent (juce::MidiMessage::pitchWheel (2, 0), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 1, 127), 1);
    render (*p, blockSize, midi);

    bend.timerCallback();
    mod.timerCallback();
    EXPECT_FLOAT_EQ (bend.getValue(), -1.0f);
    EXPECT_DOUBLE_EQ (mod.getValue(), 1.0);
    // The slider notifies its listeners asynchronously. An echo could be queued until then, so the
    // queue is checked only after the notification has come.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return heard.changes > 0; }));
    {
        const juce::ScopedLock sl (state.lock);
        EXPECT_TRUE (state.queue.isEmpty());
    }
    mod.removeListener (&heard);
}

TEST_F (ProcessorWidgets, TheMeterLightsAfterALoudNote)
{
    ProgramLook look;
    ZKVolumeMeter meter (p->engineStatus.peakLeft, p->engineStatus.peakRight);
    meter.setSize (17, 108);
    meter.timerCallback();
    const auto quiet = paint (meter);

    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127), 0);
    render (*p, 8820, noteOn);
    meter.timerCallback();
    EXPECT_GT (meter.getShownLeft(), 0.05f);
    EXPECT_GT (meter.getShownRight(), 0.05f);

    const auto lit = paint (meter);
    saveSnapshot (lit, "volume-meter-loud-note");
    // A pixel at the foot of the left bar is white once any level lights it. The quiet picture
    // proves that white is not its idle colour.
    EXPECT_EQ (lit.getPixelAt (5, 103).getARGB(), 0xffffffffu);
    EXPECT_NE (quiet.getPixelAt (5, 103).getARGB(), 0xffffffffu);
    allNotesOff();
}
