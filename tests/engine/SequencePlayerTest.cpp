// Note sequences: sample-accurate steps, loop modes, transposition, tempo and the player hand-over.
#include "engine/ZKSequenceManager.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "modulation/BindingEnums.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

namespace
{
struct Event
{
    int64_t time;
    bool on;
    int note;
    int velocity;

    bool operator== (const Event& o) const
    {
        return time == o.time && on == o.on && note == o.note && velocity == o.velocity;
    }
};

std::ostream& operator<< (std::ostream& os, const Event& e)
{
    return os << (e.on ? "on " : "off ") << e.note << "/" << e.velocity << " @" << e.time;
}

Event on (int64_t t, int note, int velocity = 127) { return { t, true, note, velocity }; }
Event off (int64_t t, int note) { return { t, false, note, 0 }; }

struct NoteSpec
{
    juce::var note;
    int position;
    double velocity = 1.0;
    int length = 1;
};

juce::ValueTree makeSequence (double rate, int length, const std::vector<NoteSpec>& notes)
{
    juce::ValueTree seq (PropertyIds::sequence);
    seq.setProperty (PropertyIds::rate, rate, nullptr);
    seq.setProperty (PropertyIds::length, length, nullptr);
    for (const auto& n : notes)
    {
        juce::ValueTree child (PropertyIds::note);
        child.setProperty (PropertyIds::note, n.note, nullptr);
        child.setProperty (PropertyIds::position, n.position, nullptr);
        child.setProperty (PropertyIds::velocity, n.velocity, nullptr);
        child.setProperty (PropertyIds::length, n.length, nullptr);
        seq.appendChild (child, nullptr);
    }
    return seq;
}

// Runs the manager block by block and records every event at its absolute sample time.
struct Rig
{
    ZKTempoManager tempo;
    ZKSequenceManager manager { tempo };
    int64_t now = 0;
    std::vector<Event> events;

    Rig() { tempo.setSampleRate (48000.0); }

    void run (int64_t samples, int blockSize = 512)
    {
        while (samples > 0)
        {
            const int n = (int) std::min<int64_t> (samples, blockSize);
            juce::MidiBuffer midi;
            manager.processBlock (midi, n);
            for (const auto m : midi)
            {
                const auto msg = m.getMessage();
                EXPECT_GE (m.samplePosition, 0);
                EXPECT_LT (m.samplePosition, n);
                EXPECT_EQ (msg.getChannel(), 1);
                events.push_back ({ now + m.samplePosition, (m.data[0] & 0xf0) == 0x90, msg.getNoteNumber(), msg.getVelocity() });
            }
            now += n;
            samples -= n;
        }
    }

    void start (const juce::ValueTree& seq, const juce::String& key = "k", int offset = 0, int loopMode = 1,
                int transpose = 0, float velocity = 1.0f, float speed = 1.0f, bool followTempo = true)
    {
        manager.triggerSequence (seq, true, key, speed, transpose, velocity, loopMode, offset, followTempo);
    }

    std::vector<int> notesOn() const
    {
        std::vector<int> notes;
        for (const auto& e : events)
            if (e.on)
                notes.push_back (e.note);
        return notes;
    }

    std::vector<int64_t> onTimes() const
    {
        std::vector<int64_t> times;
        for (const auto& e : events)
            if (e.on)
                times.push_back (e.time);
        return times;
    }

    int playersInState (int state)
    {
        int count = 0;
        for (int i = 0; i < ZKSequenceManager::numPlayers; ++i)
            count += manager.getPlayer (i).getState() == state ? 1 : 0;
        return count;
    }
};

struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    void set (double bpm, bool playing)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        position = info;
    }
};
} // namespace

TEST (SequencePlayer, StepsFallOnTheirSamplesWhateverTheBlockSize)
{
    // 120 BPM at 48000 Hz with rate 4: a step lasts 6000 samples.
    const auto seq = makeSequence (4.0, 16, { { 60, 0, 1.0, 2 }, { 64, 1, 0.5, 1 } });
    const std::vector<Event> expected = { on (0, 60), on (6000, 64, 64), off (12000, 60), off (12000, 64),
                                          on (96000, 60), on (102000, 64, 64) };

    for (int blockSize : { 512, 333, 4096, 1 })
    {
        Rig rig;
        rig.start (seq);
        rig.run (103000, blockSize);
        EXPECT_EQ (rig.events, expected) << "block size " << blockSize;
        EXPECT_EQ (rig.manager.getPlayer (0).getSamplesPerStep(), 6000.0f);
    }

    // A start with a sample offset plays step 0 at that sample of the next block.
    Rig rig;
    rig.run (1000);
    rig.start (seq, "k", 100);
    rig.run (6200);
    EXPECT_EQ (rig.onTimes(), (std::vector<int64_t> { 1100, 7100 }));

    // A fractional step length alternates between its two neighbouring whole numbers of samples.
    Rig odd;
    odd.tempo.setSampleRate (44100.0);
    odd.start (makeSequence (4.0, 1, { { 60, 0 } }));
    odd.run (5 * 5512 + 10);  // 22050 / 4 = 5512.5 samples per step
    const auto t = odd.onTimes();
    ASSERT_GE (t.size(), 5u);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_TRUE (t[i] - t[i - 1] == 5512 || t[i] - t[i - 1] == 5513) << t[i] - t[i - 1];
    EXPECT_NEAR ((double) (t.back() - t.front()) / (double) (t.size() - 1), 5512.5, 0.5);
}

TEST (SequencePlayer, TempoChangesAndTheDefaultBeat)
{
    const auto seq = makeSequence (4.0, 16, { { 60, 0 }, { 61, 1 }, { 62, 2 }, { 63, 3 }, { 64, 4 }, { 65, 5 } });

    // 90 BPM at 48000: a beat is 32000 samples, a step 8000.
    {
        Rig rig;
        FakePlayHead head;
        head.set (90.0, true);
        rig.tempo.updateFromPlayHead (head);
        rig.start (seq);
        rig.run (30000);
        EXPECT_EQ (rig.onTimes(), (std::vector<int64_t> { 0, 8000, 16000, 24000 }));
    }

    // From 120 to 90 after 13000 samples: the step clock carries on, the steps lengthen.
    {
        Rig rig;
        FakePlayHead head;
        head.set (120.0, true);
        rig.tempo.updateFromPlayHead (head);
        rig.start (seq);
        rig.run (13000, 1000);
        head.set (90.0, true);
        rig.tempo.updateFromPlayHead (head);
        rig.run (17000, 1000);
        EXPECT_EQ (rig.onTimes(), (std::vector<int64_t> { 0, 6000, 12000, 20000, 28000 }));
    }

    // From 90 to 180 after 13000 samples: the late step plays at once, then the steps keep their grid.
    {
        Rig rig;
        FakePlayHead head;
        head.set (90.0, true);
        rig.tempo.updateFromPlayHead (head);
        rig.start (seq);
        rig.run (13000, 1000);
        head.set (180.0, true);
        rig.tempo.updateFromPlayHead (head);
        rig.run (12000, 1000);
        EXPECT_EQ (rig.onTimes(), (std::vector<int64_t> { 0, 8000, 13000, 16000, 20000, 24000 }));
    }

    // A player that does not follow the tempo keeps the beat of 120 BPM.
    {
        Rig rig;
        FakePlayHead head;
        head.set (60.0, true);
        rig.tempo.updateFromPlayHead (head);
        rig.start (seq, "k", 0, 1, 0, 1.0f, 2.0f, false);  // speed 2: 24000 / (4 x 2) = 3000
        rig.run (10000);
        EXPECT_EQ (rig.onTimes(), (std::vector<int64_t> { 0, 3000, 6000, 9000 }));
    }

    // A new rate in the sequence takes effect at the next block; the clock, more than a whole new step
    // behind, plays the late step and skips the missed ones instead of firing them on consecutive samples.
    {
        Rig rig;
        auto s = seq.createCopy();
        rig.start (s);
        rig.run (6000, 1000);
        s.setProperty (PropertyIds::rate, 8.0, nullptr);
        rig.run (12000, 1000);
        EXPECT_EQ (rig.onTimes(), (std::vector<int64_t> { 0, 6000, 9000, 12000, 15000 }));
        s.setProperty (PropertyIds::rate, 0.0, nullptr);  // limited to 0.001 steps per beat
        rig.run (1000, 1000);
        EXPECT_NEAR (rig.manager.getPlayer (0).getSamplesPerStep(), 24000.0f / 0.001f, 1.0f);
    }
}

TEST (SequencePlayer, LoopModes)
{
    using namespace SequenceLoopMode;
    struct Case
    {
        const char* what;
        int loopMode;
        int length;
        std::vector<int> expected;
    };
    // Notes 60 + position at positions 0 to 5; 8 steps are played.
    const Case cases[] = {
        { "forward", FORWARD, 4, { 60, 61, 62, 63, 60, 61, 62, 63 } },
        { "reverse", REVERSE, 4, { 60, 63, 62, 61, 60, 63, 62, 61 } },
        { "none plays once, later positions still play", NONE, 4, { 60, 61, 62, 63, 64, 65 } },
        { "length 2 alternates in reverse", REVERSE, 2, { 60, 61, 60, 61, 60, 61, 60, 61 } },
        { "length 2 alternates in random", RANDOM, 2, { 60, 61, 60, 61, 60, 61, 60, 61 } },
        { "length 1 repeats step 0", RANDOM_NO_REPEAT, 1, { 60, 60, 60, 60, 60, 60, 60, 60 } },
        { "length 0 repeats step 0", FORWARD, 0, { 60, 60, 60, 60, 60, 60, 60, 60 } },
        { "unknown mode counts forward", 9, 3, { 60, 61, 62, 60, 61, 62, 60, 61 } },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.start (makeSequence (4.0, c.length, { { 60, 0 }, { 61, 1 }, { 62, 2 }, { 63, 3 }, { 64, 4 }, { 65, 5 } }), "k",
                   0, c.loopMode);
        rig.run (8 * 6000 - 1);
        EXPECT_EQ (rig.notesOn(), c.expected) << c.what;
    }

    // The random modes: every step is reached; random_no_repeat never repeats a step.
    for (int mode : { RANDOM, RANDOM_NO_REPEAT })
    {
        Rig rig;
        rig.start (makeSequence (4.0, 5, { { 60, 0 }, { 61, 1 }, { 62, 2 }, { 63, 3 }, { 64, 4 } }), "k", 0, mode);
        rig.run (400 * 6000, 4096);
        const auto notes = rig.notesOn();
        ASSERT_EQ (notes.size(), 400u);
        EXPECT_EQ (std::set<int> (notes.begin(), notes.end()), (std::set<int> { 60, 61, 62, 63, 64 })) << mode;
        int repeats = 0;
        for (size_t i = 1; i < notes.size(); ++i)
            repeats += notes[i] == notes[i - 1] ? 1 : 0;
        if (mode == RANDOM_NO_REPEAT)
            EXPECT_EQ (repeats, 0);
        else
            EXPECT_GT (repeats, 0);
    }
}

TEST (SequencePlayer, NotesTranspositionAndVelocity)
{
    struct Case
    {
        juce::var note;
        int transpose;
        double velocity;
        float velocityScale;
        std::vector<Event> expected;
    };
    const Case cases[] = {
        { "G#2", 12, 1.0, 1.0f, { on (0, 68) } },
        { "c3", 0, 1.0, 1.0f, { on (0, 60) } },
        { "64", -4, 1.0, 1.0f, { on (0, 60) } },
        { 72, 0, 1.0, 1.0f, { on (0, 72) } },
        { "120", 12, 1.0, 1.0f, {} },
        { "Db3", 0, 1.0, 1.0f, {} },
        { "5", -6, 1.0, 1.0f, {} },
        { "-1", 0, 1.0, 1.0f, {} },
        { "60", 0, 0.5, 0.5f, { on (0, 60, 32) } },
        { "60", 0, 2.0, 1.0f, { on (0, 60, 127) } },
        { "60", 0, 0.0, 1.0f, { on (0, 60, 0) } },
        { "60", 0, 1.0, 7.0f, { on (0, 60, 127) } },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.start (makeSequence (4.0, 16, { { c.note, 0, c.velocity, 1 } }), "k", 0, 1, c.transpose, c.velocityScale);
        rig.run (3000);
        EXPECT_EQ (rig.events, c.expected) << c.note.toString();
    }

    // Lengths: limited to at least one step; a note without a note value is skipped. Two notes with
    // the same number at one step: the second sends a note-off and a new note-on at the same sample.
    auto seq = makeSequence (4.0, 16, { { 60, 0, 1.0, 0 }, { 62, 0, 1.0, 3 }, { 62, 0, 0.5, 1 } });
    seq.appendChild (juce::ValueTree (PropertyIds::note).setProperty (PropertyIds::position, 0, nullptr), nullptr);
    seq.appendChild (juce::ValueTree ("other").setProperty (PropertyIds::note, 50, nullptr)
                         .setProperty (PropertyIds::position, 0, nullptr),
                     nullptr);
    Rig rig;
    rig.start (seq);
    rig.run (7000);
    EXPECT_EQ (rig.events,
               (std::vector<Event> { on (0, 60), on (0, 62), off (0, 62), on (0, 62, 64), off (6000, 60), off (6000, 62) }));
}

TEST (SequencePlayer, NoteTextsReadLikeTheNoteParser)
{
    for (const char* text : { "C3", "c3", "A3", "C#4", "C-2", "G8", "G9", "C", "A", "E-1", "Db3", "B#3", "C #3", " c#3 ",
                              "H3", "60", "-1", "64.9", "", "3C", "  42abc", "99999999999", "-99999999999", "é3", "x" })
        EXPECT_EQ (ZKSequencePlayer::readNoteNumber (juce::String::fromUTF8 (text)), parseNoteNumber (juce::String::fromUTF8 (text)))
            << text;

    EXPECT_EQ (ZKSequencePlayer::readNoteNumber (juce::var (61)), 61);
    EXPECT_EQ (ZKSequencePlayer::readNoteNumber (juce::var (61.7)), 61);
    EXPECT_EQ (ZKSequencePlayer::readNoteNumber (juce::var()), -1);
}

TEST (SequenceManager, KeysStartAndStopPlayers)
{
    const auto seq = makeSequence (4.0, 16, { { 60, 0, 1.0, 2 } });
    Rig rig;

    rig.start (seq, "MIDI_NOTE_60_SEQUENCE_0");
    rig.run (1000);
    EXPECT_EQ (rig.manager.getPlayerIndexForKey ("MIDI_NOTE_60_SEQUENCE_0"), 0);

    // The same key again: the old player stops (note-off at its next block) and another one starts.
    rig.start (seq, "MIDI_NOTE_60_SEQUENCE_0", 10);
    rig.run (512);
    EXPECT_EQ (rig.events, (std::vector<Event> { on (0, 60), off (1000, 60), on (1010, 60) }));
    EXPECT_EQ (rig.manager.getPlayerIndexForKey ("MIDI_NOTE_60_SEQUENCE_0"), 1);
    EXPECT_EQ (rig.manager.getPlayer (0).getState(), ZKSequencePlayer::idle);

    // Stopping only stops, and an unknown key stops nothing.
    rig.manager.triggerSequence (seq, false, "nobody", 1.0f, 0, 1.0f, 1, 0, true);
    rig.manager.triggerSequence (seq, false, "MIDI_NOTE_60_SEQUENCE_0", 1.0f, 0, 1.0f, 1, 0, true);
    rig.run (512);
    EXPECT_EQ (rig.events.back(), off (1512, 60));
    EXPECT_EQ (rig.playersInState (ZKSequencePlayer::idle), 128);
    EXPECT_EQ (rig.manager.getPlayerIndexForKey ("MIDI_NOTE_60_SEQUENCE_0"), -1);

    // With all 128 players busy, a further sequence does not start.
    for (int i = 0; i < 129; ++i)
        rig.start (seq, "key " + juce::String (i));
    rig.run (10);
    EXPECT_EQ (rig.playersInState (ZKSequencePlayer::playing), 128);
    EXPECT_EQ (rig.manager.getPlayerIndexForKey ("key 128"), -1);

    // A player whose sequence has gone away releases its notes and becomes free.
    Rig lost;
    lost.start (juce::ValueTree());
    lost.run (10);
    EXPECT_EQ (lost.playersInState (ZKSequencePlayer::idle), 128);
}

TEST (SequenceManager, TransportStopAndReset)
{
    const auto seq = makeSequence (4.0, 16, { { 60, 0, 1.0, 4 }, { 62, 0, 1.0, 4 } });
    Rig rig;
    FakePlayHead head;
    head.set (120.0, true);
    rig.tempo.updateFromPlayHead (head);
    rig.start (seq, "a");
    rig.start (seq, "b", 0, 1, 5);
    rig.run (1024);
    ASSERT_EQ (rig.events.size(), 4u);

    // The transport stops at the start of a block: every held note ends at sample 0 of that block.
    head.set (120.0, false);
    rig.tempo.updateFromPlayHead (head);
    rig.run (512);
    EXPECT_EQ (std::vector<Event> (rig.events.begin() + 4, rig.events.end()),
               (std::vector<Event> { off (1024, 60), off (1024, 62), off (1024, 65), off (1024, 67) }));
    EXPECT_EQ (rig.playersInState (ZKSequencePlayer::idle), 128);
    EXPECT_EQ (rig.manager.getPlayerIndexForKey ("a"), -1);

    // A reset frees every player at once, without note-offs, and forgets the keys.
    rig.start (seq, "a", 0, SequenceLoopMode::REVERSE, 3, 0.5f, 2.0f);
    rig.run (512);
    const auto before = rig.events.size();
    rig.manager.resetAll();
    rig.run (512);
    EXPECT_EQ (rig.events.size(), before);
    EXPECT_EQ (rig.playersInState (ZKSequencePlayer::idle), 128);
    EXPECT_EQ (rig.manager.getPlayerIndexForKey ("a"), -1);
    auto& p = rig.manager.getPlayer (0);
    EXPECT_EQ (p.getLoopMode(), SequenceLoopMode::FORWARD);
    EXPECT_EQ (p.getTranspose(), 0);
    EXPECT_EQ (p.getSpeed(), 1.0f);
    EXPECT_FALSE (p.getSequence().isValid());
}

TEST (SequenceManager, TriggersFromOtherThreadsAreHandedOverInOrder)
{
    const auto seq = makeSequence (64.0, 16, { { 60, 0 } });
    Rig rig;
    std::atomic<bool> done { false };

    std::thread ui ([&] {
        for (int i = 0; i < 5000; ++i)
        {
            rig.manager.triggerSequence (seq, true, "button", 1.0f, 0, 1.0f, 1, 0, true);
            rig.manager.triggerSequence (seq, i % 2 == 0, "button", 1.0f, 0, 1.0f, 1, 0, true);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
        rig.manager.triggerSequence (seq, false, "button", 1.0f, 0, 1.0f, 1, 0, true);
        done = true;
    });

    while (! done)
        rig.run (64, 64);
    ui.join();
    rig.run (1024);

    // The last request stopped the button's sequence: nothing plays and every note was released.
    EXPECT_EQ (rig.playersInState (ZKSequencePlayer::idle), 128);
    EXPECT_EQ (rig.manager.getPlayerIndexForKey ("button"), -1);
    std::map<int, int> sounding;
    for (const auto& e : rig.events)
        sounding[e.note] += e.on ? 1 : -1;
    EXPECT_EQ (sounding[60], 0);
}
