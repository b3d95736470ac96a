/*
 * Feeds blocks to the processor the way a host does and checks what one callback passes on: tempo
 * and transport from the play head, notes through a swallowing mapping, and wheel moves in both
 * directions. Sound and MIDI share one call, since the MIDI buffer given to processBlock also
 * carries the output back. The wheel test drives its state object directly, without a processor.
 * Listeners and play heads here are locals that go before the object they are attached to, so the
 * tests detach them at the end.
 */
#include "ProcessorTestSupport.h"

#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "processor/ZKPitchBendModWheelState.h"

#include <gtest/gtest.h>

using namespace proctest;

namespace
{
// Starts with an empty position, which is what a host without a transport reports; a test assigns
// a new position between blocks.
struct FakePlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

// Keeps the notifications in order instead of a bare number, so a repeated or reversed change
// shows up in the comparison.
struct PlayStateCounter : public ZKTempoManager::Listener
{
    void playStateChanged (bool playing) override { changes.add (playing); }
    juce::Array<bool> changes;
};

std::unique_ptr<ZKAudioProcessor> makeMemoryProcessor()
{
    return zktest::makeOfflineProcessor ({ true, 44100.0, 256 });
}
} // namespace

TEST (ProcessorCallback, HostTempoAndTransportReachTheTempoManager)
{
    auto p = makeMemoryProcessor();
    FakePlayHead playHead;
    p->setPlayHead (&playHead);
    PlayStateCounter counter;
    p->tempoManager.addListener (&counter);

    juce::AudioBuffer<float> block (2, 256);
    const auto render = [&] { juce::MidiBuffer m; p->processBlock (block, m); };

    // A tempo counts when it is above 0 and below 1000; anything else, or none at all, falls back
    // to 120. So 999.9 passes while 1000.0 gives 120, or 0.5 seconds per beat.
    const struct
    {
        juce::Optional<double> bpm;
        float expected;
    } tempos[] = { { 140.0, 140.0f }, { 0.0, 120.0f }, { 999.9, 999.9f }, { 1000.0, 120.0f }, { -5.0, 120.0f }, { {}, 120.0f } };

    for (const auto& t : tempos)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (t.bpm);
        playHead.position = info;
        render();
        EXPECT_FLOAT_EQ (p->tempoManager.getBpm(), t.expected);
        EXPECT_FLOAT_EQ (p->tempoManager.getSecondsPerBeat(), 60.0f / t.expected);
    }

    // Two playing blocks must give one notification, as listeners hear changes and not states. The
    // tempo blocks before them reported a stopped transport and so added nothing.
    juce::AudioPlayHead::PositionInfo playing;
    playing.setIsPlaying (true);
    playHead.position = playing;
    render();
    render();
    playHead.position = {};
    render(); // no position: nothing changes
    // A default position is present but not playing, unlike the empty one before it, so this block
    // does report the stop.
    juce::AudioPlayHead::PositionInfo stopped;
    playHead.position = stopped;
    render();

    EXPECT_EQ (counter.changes, juce::Array<bool> ({ true, false }));
    p->tempoManager.removeListener (&counter);
    p->setPlayHead (nullptr);
}

TEST (ProcessorCallback, ASwallowingNoteMappingKeepsItsNotesFromTheEngineAndTheMidiOutput)
{
    const auto folder = zktest::makeTempFolder ("swallow");
    writeTone (folder.getChildFile ("a.wav"), 440.0, 1.0, 0.5f);
    const auto preset = writePreset (folder.getChildFile ("Swallow.zkpreset"),
                                     "<Corvalinthrop><groups><group><sample path=\"a.wav\" rootNote=\"69\" loopEnabled=\"true\"/>"
                                     "</group></groups><midi><note note=\"60-64\" swallowNotes=\"true\" eventType=\"note_on\"/>"
                                     "</midi></Corvalinthrop>");

    auto p = makeMemoryProcessor();
    p->setMidiOutputEnabled (true);
    p->fileManager.openFile (juce::URL (preset), false, false, ZKFileManager::originUser);
    ASSERT_TRUE (waitForLoad (p->fileManager));

    juce::AudioBuffer<float> block (2, 256);
    // Returns the loudest level over eight blocks. After the first block the buffer holds the
    // output, where the note-on must be missing for 60 to 64 and present once for other notes.
    const auto play = [&] (int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        float level = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            p->processBlock (block, midi);
            level = std::max (level, block.getMagnitude (0, 256));
            if (i == 0)
            {
                int notes = 0;
                for (const auto m : midi)
                    notes += m.getMessage().isNoteOn() ? 1 : 0;
                EXPECT_EQ (notes, note >= 60 && note <= 64 ? 0 : 1) << note;
            }
            // Without this the output of one block would go in as the input of the next.
            midi.clear();
        }
        midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        p->processBlock (block, midi);
        return level;
    };

    // The swallowed note goes first, while nothing has sounded yet; after note 69 a release tail
    // could spoil the comparison with exact zero.
    EXPECT_EQ (play (62), 0.0f);
    EXPECT_GT (play (69), 0.05f);
    p->setMidiOutputEnabled (false);
}

TEST (ProcessorCallback, WheelStateRecordsTheBlocksValuesAndSpreadsScreenMoves)
{
    ZKPitchBendModWheelState state;
    struct Recorder : ZKPitchBendModWheelState::Listener
    {
        void pitchBendChanged (ZKPitchBendModWheelState*, int channel, float value) override { bends.add ({ channel, value }); }
        void modWheelChanged (ZKPitchBendModWheelState*, int channel, float value) override { wheels.add ({ channel, value }); }
        juce::Array<std::pair<int, float>> bends, wheels;
    } recorder;
    state.addListener (&recorder);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage (0xe0, 0x00, 0x40), 0);  // 8192
    midi.addEvent (juce::MidiMessage (0xe0, 0x00, 0x40), 10); // the same again: no second call
    midi.addEvent (juce::MidiMessage (0xe1, 0x7f, 0x7f), 20);
    midi.addEvent (juce::MidiMessage (0xe0, 0x00, 0x00), 30);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 1, 64), 40);
    state.processMidi (midi, 512);

    ASSERT_EQ (recorder.bends.size(), 3);
    // The wheel has 16384 steps, so its centre 8192 lies just above the middle: 16384 / 16383 - 1
    // is about 0.00006, not 0.
    EXPECT_NEAR (recorder.bends[0].second, 8192.0f * 2.0f / 16383.0f - 1.0f, 1e-6);
    EXPECT_GT (recorder.bends[0].second, 0.0f);
    EXPECT_EQ (recorder.bends[1], std::make_pair (2, 1.0f));
    EXPECT_EQ (recorder.bends[2], std::make_pair (1, -1.0f));
    ASSERT_EQ (recorder.wheels.size(), 1);
    EXPECT_EQ (recorder.wheels[0].first, 3);
    EXPECT_FLOAT_EQ (recorder.wheels[0].second, 64.0f / 127.0f);

    // Two moves made 100 ms apart land at 0 and about 507 of a 512-sample block.
    {
        const juce::ScopedLock sl (state.lock);
        // Queue positions are times in milliseconds. The span counts both ends, 1100 - 1000 + 1 =
        // 101, so the second move lands at 512 / 101 * 100 = 506.9, rounded to 507.
        state.queue.addEvent (juce::MidiMessage::controllerEvent (1, 1, 10), 1000);
        state.queue.addEvent (juce::MidiMessage::controllerEvent (1, 1, 20), 1100);
    }
    juce::MidiBuffer block;
    state.processMidi (block, 512);
    juce::Array<int> positions;
    for (const auto m : block)
        positions.add (m.samplePosition);
    EXPECT_EQ (positions, juce::Array<int> ({ 0, juce::roundToInt (512.0 / 101.0 * 100.0) }));
    EXPECT_EQ (recorder.wheels.size(), 1); // moves from the screen were announced when made
    EXPECT_TRUE (state.queue.isEmpty());

    // Moves older than 500 ms before the newest are dropped when a move is queued.
    state.queueWheelMove (juce::MidiMessage::controllerEvent (1, 1, 30));
    {
        const juce::ScopedLock sl (state.lock);
        // Backdated by two seconds behind the move of value 30. Queueing the value 50 next drops
        // this one, which leaves two events for the block.
        state.queue.addEvent (juce::MidiMessage::controllerEvent (1, 1, 40), (int) juce::Time::getMillisecondCounter() - 2000);
    }
    state.queueWheelMove (juce::MidiMessage::controllerEvent (1, 1, 50));
    juce::MidiBuffer later;
    state.processMidi (later, 512);
    EXPECT_EQ (later.getNumEvents(), 2);

    state.removeListener (&recorder);
}
