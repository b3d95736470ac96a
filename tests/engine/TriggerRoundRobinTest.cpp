/*
 * Checks which zones of a sampler start for a note, a controller or a release, and how the
 * round-robin counters move on between notes. Most tests build a preset tree, load it into a host
 * and then either play notes and list the zones that sound, or ask the sampler's trigger tests
 * directly. Zones are told apart by name, as they share one sine file. The counters live in the
 * sampler and carry over from note to note, so the order of notes within a test matters, and
 * voices are cut between notes to keep the lists apart.
 */
#include "SamplerTestSupport.h"

#include "engine/ZKSequenceManager.h"
#include "foundation/PropertyIds.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace samplertest;

namespace
{
struct TriggerFixture : public ::testing::Test
{
    void SetUp() override
    {
        folder = zktest::makeTempFolder ("trigger");
        // At 441 Hz and 44100 samples per second a period is 100 frames, so the loop end at 44000
        // lies 440 whole periods after its start.
        sine = writeSineFile (folder.getChildFile ("sine.wav"), 441.0, 44100.0, 44100, 0, 44000);
    }

    // Returns the names of the zones one note starts. They must be read before the voices are
    // turned off, and the voices must be off before the next note, or its list would include these
    // zones too.
    juce::StringArray playNoteAndList (SamplerHost& host, int note, int channel = 1)
    {
        host.noteOn (note, 1.0f, channel);
        auto names = host.playingZones();
        host.sampler->turnOffAllVoices (false);
        return names;
    }

    juce::File folder, sine;
};
} // namespace

TEST_F (TriggerFixture, RoundRobinWithLengthTakesTurnsFromTheSecondPosition)
{
    PresetBuilder preset;
    // The three zones cover the same keys and differ only in name and position, so the counter
    // alone decides which one sounds.
    for (int pos = 1; pos <= 3; ++pos)
    {
        auto z = preset.addZone ("rr" + juce::String (pos), sine);
        z.setProperty ("seqMode", "round_robin", nullptr);
        z.setProperty ("seqLength", 3, nullptr);
        z.setProperty ("seqPosition", pos, nullptr);
    }

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    juce::StringArray order;
    for (int i = 0; i < 5; ++i)
        order.add (playNoteAndList (host, 60).joinIntoString (","));

    // The counter starts at 1 and moves before the zones are chosen, so the first note finds
    // position 2, the next 3, and the third wraps round to 1.
    EXPECT_EQ (order.joinIntoString (" "), "rr2 rr3 rr1 rr2 rr3");
}

TEST_F (TriggerFixture, RoundRobinAmongFirstZonesStaysAtThePositionOne)
{
    PresetBuilder preset;
    for (int pos = 1; pos <= 2; ++pos)
    {
        auto z = preset.addZone ("first" + juce::String (pos), sine);
        z.setProperty ("trigger", "first", nullptr);
        z.setProperty ("seqMode", "round_robin", nullptr);
        z.setProperty ("seqLength", 2, nullptr);
        z.setProperty ("seqPosition", pos, nullptr);
    }

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    juce::StringArray order;
    for (int i = 0; i < 3; ++i)
        order.add (playNoteAndList (host, 60).joinIntoString (","));

    // No voice is left over from the note before, so each note counts as a first one. The counter
    // still stays at 1 and the zone at position 2 is not heard.
    EXPECT_EQ (order.joinIntoString (" "), "first1 first1 first1");
}

TEST_F (TriggerFixture, RoundRobinWithoutLengthGrowsRowZeroAndAlternates)
{
    PresetBuilder preset;
    for (int pos = 1; pos <= 2; ++pos)
    {
        auto z = preset.addZone ("rr" + juce::String (pos), sine);
        z.setProperty ("seqMode", "round_robin", nullptr);
        z.setProperty ("seqPosition", pos, nullptr);
    }

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));
    // The arguments are the row, which is the zones' sequence length (unset here, hence 0), the
    // trigger kind (0 for attack) and the mode (1 for round robin). Loading has raised the row's
    // length from 0 to 2 to hold both positions.
    EXPECT_EQ (host.sampler->getRoundRobinCounter (0, 0, 1).length, 2);

    juce::StringArray order;
    for (int i = 0; i < 3; ++i)
        order.add (playNoteAndList (host, 60).joinIntoString (","));

    // With a length of 2 the counter runs 1, 2, 1, 2, and as it moves before the choice the first
    // note gets rr2.
    EXPECT_EQ (order.joinIntoString (" "), "rr2 rr1 rr2");

    // Unloading resets every row to its own length and position 1.
    host.sampler->clearEffectsAndModulators();
    EXPECT_EQ (host.sampler->getRoundRobinCounter (0, 0, 1).length, 0);
    EXPECT_EQ (host.sampler->getRoundRobinCounter (7, 2, 3).length, 7);
    EXPECT_EQ (host.sampler->getRoundRobinCounter (7, 2, 3).position, 1);
}

TEST_F (TriggerFixture, RandomNeverRepeatsAndEachTriggerKindHasItsOwnCounter)
{
    SamplerHost host;
    auto& table = host.sampler->roundRobinTable;
    // The table is indexed by row, trigger kind and mode, and an entry holds a length and a
    // position. Entries are set by hand, so no preset is needed to watch them move.
    table[4][0][3] = { 4, 1 }; // random, attack
    table[4][1][1] = { 4, 1 }; // round robin, release

    int previous = table[4][0][3].position;
    // Plain draws from four positions would repeat about one time in four, so 200 steps without a
    // repeat are strong evidence that repeats are excluded.
    for (int i = 0; i < 200; ++i)
    {
        host.sampler->advanceRoundRobin (0);
        const int now = table[4][0][3].position;
        ASSERT_NE (now, previous);
        ASSERT_GE (now, 1);
        ASSERT_LE (now, 4);
        previous = now;
    }

    EXPECT_EQ (table[4][1][1].position, 1); // attack events leave the release counters alone
    host.sampler->advanceRoundRobin (1);
    EXPECT_EQ (table[4][1][1].position, 2);

    // Counters of length 0 or 1, and of mode always, never move; out-of-range triggers do nothing.
    table[1][0][1] = { 1, 1 };
    host.sampler->advanceRoundRobin (0);
    host.sampler->advanceRoundRobin (5);
    host.sampler->advanceRoundRobin (-1);
    EXPECT_EQ (table[1][0][1].position, 1);
    // Mode 0 is "always"; its entry has been through every attack event above and still stands at
    // 1.
    EXPECT_EQ (table[4][0][0].position, 1);
}

TEST_F (TriggerFixture, NoteTestsFollowVelocityControllersHeldNotesTagsAndEnabledState)
{
    PresetBuilder preset;
    preset.addTag ("off", -1, false);
    preset.addTag ("on", -1, true);

    auto plain = preset.addZone ("plain", sine, 60, 64);
    plain.setProperty ("loVel", 10, nullptr);
    plain.setProperty ("hiVel", 100, nullptr);
    auto cc = preset.addZone ("cc", sine);
    cc.setProperty ("hiCC64", 63, nullptr);
    auto legato = preset.addZone ("legato", sine);
    // The interval is counted from a held note: with 60 held, 62 passes and 63 does not.
    legato.setProperty ("legatoInterval", 2, nullptr);
    auto previous = preset.addZone ("previous", sine);
    previous.setProperty ("previousNote", "C3", nullptr); // note 60
    auto tagOff = preset.addZone ("tagOff", sine);
    tagOff.setProperty ("tags", "off", nullptr);
    auto tagOn = preset.addZone ("tagOn", sine);
    tagOn.setProperty ("tags", "on", nullptr);
    auto disabled = preset.addZone ("disabled", sine);
    disabled.setProperty ("enabled", false, nullptr);
    auto release = preset.addZone ("release", sine);
    release.setProperty ("trigger", "release", nullptr);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    // Looks a zone up by its name attribute. An unknown name gives null, which is why the case
    // loop asserts before using the result.
    auto zone = [&] (const char* name) -> ZKSamplerSound*
    {
        for (auto* z : host.sampler->sounds)
            if (z->getSampleTree().getProperty ("name").toString() == name)
                return z;
        return nullptr;
    };

    bool none[128] = {};
    // Held notes are handed in as flags indexed by note number, so the legato and previous-note
    // rules can be tested without playing anything.
    bool held60[128] = {};
    held60[60] = true;

    struct Case
    {
        const char* zone;
        int note;
        float velocity;
        int trigger;
        const bool* held;
        bool expected;
    };

    // Velocities are fractions of 127. The 0.5 used in most cases is 63.5 and lies well inside the
    // plain zone's 10 to 100, so those cases turn on the other conditions.
    const Case cases[] = {
        { "plain", 62, 100.0f / 127.0f, 0, none, true },  // exactly hiVel passes
        { "plain", 62, 101.0f / 127.0f, 0, none, false }, // beyond hiVel
        { "plain", 62, 9.0f / 127.0f, 0, none, false },   // below loVel
        { "plain", 65, 0.5f, 0, none, false },            // outside the note range
        { "plain", 62, 0.5f, 1, none, false },            // wrong trigger kind
        { "legato", 62, 0.5f, 0, held60, true },
        { "legato", 62, 0.5f, 0, none, false },
        { "legato", 63, 0.5f, 0, held60, false },
        { "previous", 50, 0.5f, 0, held60, true },
        { "previous", 50, 0.5f, 0, none, false },
        { "tagOff", 60, 0.5f, 0, none, false },
        { "tagOn", 60, 0.5f, 0, none, true },
        { "disabled", 60, 0.5f, 0, none, false },
        { "release", 60, 0.5f, 1, none, true },
        { "release", 60, 0.5f, 0, none, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.zone) + " note " + juce::String (c.note) + " velocity " + juce::String (c.velocity));
        auto* z = zone (c.zone);
        ASSERT_NE (z, nullptr);
        EXPECT_EQ (host.sampler->isSoundTriggered (z, 1, c.note, c.velocity, c.trigger, c.held), c.expected);
    }

    // The controller window of a note zone: hiCC64 63 keeps the zone silent while the sustain pedal is down.
    EXPECT_TRUE (host.sampler->isSoundTriggered (zone ("cc"), 1, 60, 0.5f, 0, none));
    // The test reads the controller's last value, so each change must be sent before asking again.
    // 100 lies above the limit of 63, and 63 itself is still inside.
    host.controller (64, 100);
    EXPECT_FALSE (host.sampler->isSoundTriggered (zone ("cc"), 1, 60, 0.5f, 0, none));
    host.controller (64, 63);
    EXPECT_TRUE (host.sampler->isSoundTriggered (zone ("cc"), 1, 60, 0.5f, 0, none));
}

TEST_F (TriggerFixture, ControllerTestsNeedATriggerWindow)
{
    PresetBuilder preset;
    auto cc = preset.addZone ("cc", sine);
    cc.setProperty ("onLoCC20", 64, nullptr);
    cc.setProperty ("onHiCC20", 127, nullptr);
    preset.addZone ("note", sine);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    // Zones stand in the order in which they were added to the preset, so index 0 is the
    // controller zone.
    auto* ccZone = host.sampler->sounds[0].get();
    auto* noteZone = host.sampler->sounds[1].get();

    // Both ends of the window belong to it: 64 and 127 start the zone, 63 does not.
    EXPECT_TRUE (host.sampler->isSoundTriggeredByController (ccZone, 1, 20, 64));
    EXPECT_TRUE (host.sampler->isSoundTriggeredByController (ccZone, 1, 20, 127));
    EXPECT_FALSE (host.sampler->isSoundTriggeredByController (ccZone, 1, 20, 63));
    EXPECT_FALSE (host.sampler->isSoundTriggeredByController (ccZone, 1, 21, 100));
    // MIDI controller numbers end at 127; a number beyond that has to be answered with false.
    EXPECT_FALSE (host.sampler->isSoundTriggeredByController (ccZone, 1, 200, 100));

    for (int value : { 0, 64, 127 })
        EXPECT_FALSE (host.sampler->isSoundTriggeredByController (noteZone, 1, 20, value));
}

TEST_F (TriggerFixture, EveryVelocityPlaysTheLayersWhoseWholeVelocitiesHoldIt)
{
    using Bands = std::vector<std::pair<int, int>>; // loVel, hiVel
    const struct
    {
        const char* name;
        Bands bands;
    } layouts[] = {
        { "ten layers", { { 1, 13 }, { 14, 25 }, { 26, 38 }, { 39, 51 }, { 52, 64 }, { 65, 76 }, { 77, 89 }, { 90, 102 }, { 103, 114 }, { 115, 127 } } },
        { "two halves", { { 0, 63 }, { 64, 127 } } },
        { "single velocities at both ends", { { 1, 1 }, { 2, 126 }, { 127, 127 } } },
        { "gaps and overlaps", { { 20, 40 }, { 30, 90 }, { 100, 110 } } },
        { "loVel above hiVel", { { 100, 50 } } }, // holds loVel alone
    };

    // Works out the expected list independently of the sampler. An upper limit below the lower one
    // is raised to it, so 100 to 50 holds velocity 100 alone. Overlapping bands are all listed:
    // velocity 35 in 20 to 40 and 30 to 90 gives "a0,a1". The names come in band order, so the
    // sampler's players must be in that order as well.
    const auto holding = [] (const Bands& bands, const juce::String& prefix, int velocity)
    {
        juce::StringArray names;
        for (size_t i = 0; i < bands.size(); ++i)
            if (velocity >= bands[i].first && velocity <= juce::jmax (bands[i].first, bands[i].second))
                names.add (prefix + juce::String ((int) i));
        return names.joinIntoString (",");
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);

        // The same layers on three keys: played (60), legato over a held 60 (62) and released (64,
        // where a zone of every velocity keeps the note's voice until its release).
        PresetBuilder preset;
        preset.addZone ("held", sine, 64, 64);
        for (size_t i = 0; i < layout.bands.size(); ++i)
        {
            // Each kind has a key of its own, so a note can only start layers of the kind being
            // checked.
            const struct { const char* prefix; int note; const char* trigger; } kinds[] = {
                { "a", 60, "attack" }, { "l", 62, "legato" }, { "r", 64, "release" } };
            for (const auto& kind : kinds)
            {
                auto z = preset.addZone (kind.prefix + juce::String ((int) i), sine, kind.note, kind.note);
                z.setProperty ("trigger", kind.trigger, nullptr);
                z.setProperty ("loVel", layout.bands[i].first, nullptr);
                z.setProperty ("hiVel", layout.bands[i].second, nullptr);
            }
        }

        SamplerHost host;
        ASSERT_TRUE (host.loadPreset (preset.root));

        // One sample is enough, as the note lies at position 0 of the block. The cast picks the
        // overload that takes a velocity of 0 to 127; a float would be read as 0 to 1.
        const auto play = [&host] (int note, int velocity)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
            host.render (1, midi);
        };

        // The prefix filter is needed because zones of an earlier note may still sound: the layers
        // of key 60 are playing while those of key 62 are checked.
        const auto zonesStarting = [&host] (const juce::String& prefix)
        {
            juce::StringArray names;
            for (const auto& name : host.playingZones())
                if (name.startsWith (prefix))
                    names.add (name);
            return names.joinIntoString (",");
        };

        for (int velocity = 1; velocity <= 127; ++velocity)
        {
            SCOPED_TRACE ("velocity " + juce::String (velocity));

            play (60, velocity);
            EXPECT_EQ (zonesStarting ("a"), holding (layout.bands, "a", velocity));

            // Key 60 has not been released, which is what makes this note a legato one.
            play (62, velocity);
            EXPECT_EQ (zonesStarting ("l"), holding (layout.bands, "l", velocity));
            // Without this the layers of this velocity would still be listed at the next one.
            host.sampler->turnOffAllVoices (false);
            host.render (1);
        }

        // A release plays at full velocity, whatever the note's own.
        play (64, 1);
        host.noteOff (64);
        // For the two halves this expects r1 alone although the key was struck at 1. For the
        // layout with gaps it expects an empty list, as no band there reaches 127.
        EXPECT_EQ (zonesStarting ("r"), holding (layout.bands, "r", 127));
        host.sampler->turnOffAllVoices (false);
        host.render (1);

        // A note of a sequence, at the lowest velocity of each layer (velocity 0 being no note).
        ZKSequenceManager sequences (host.tempo);
        // The band is a copy, so raising its lower limit below leaves the layout used for the
        // expected list unchanged.
        for (auto band : layout.bands)
        {
            band.first = juce::jmax (1, band.first);
            juce::ValueTree sequence (PropertyIds::sequence);
            sequence.setProperty (PropertyIds::length, 1, nullptr);
            juce::ValueTree step (PropertyIds::note);
            step.setProperty (PropertyIds::note, 60, nullptr);
            step.setProperty (PropertyIds::position, 0, nullptr);
            // The velocity travels as a fraction and has to come back as the same whole number. If
            // 14 / 127 arrived as 13, the layer below would start instead.
            step.setProperty (PropertyIds::velocity, (double) band.first / 127.0, nullptr);
            sequence.appendChild (step, nullptr);

            sequences.triggerSequence (sequence, true, "edge", 1.0f, 0, 1.0f, 1, 0, true);
            juce::MidiBuffer midi;
            // The trigger is only a request; this block picks it up and writes the note into the
            // buffer, which the render below passes to the sampler.
            sequences.processBlock (midi, 64);
            host.render (64, midi);
            sequences.stopAllSequences();
            juce::MidiBuffer stopped;
            // The stop also takes effect in a block, which frees the player for the next band. Its
            // note-off goes into a buffer that is not rendered, so the note is still sounding when
            // the zones are listed.
            sequences.processBlock (stopped, 64);

            EXPECT_EQ (zonesStarting ("a"), holding (layout.bands, "a", band.first)) << "sequence at " << band.first;
            host.sampler->turnOffAllVoices (false);
            host.render (1);
        }
    }
}
