#include "SamplerTestSupport.h"

#include "modulation/ZKEnvelopeGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace samplertest;

namespace
{
struct VoiceFixture : public ::testing::Test
{
    void SetUp() override
    {
        folder = zktest::makeTempFolder ("voice");
        sine = writeSineFile (folder.getChildFile ("sine.wav"), 441.0, 44100.0, 44100, 100, 44000);
    }

    // A zone that plays on until it is stopped without tail: it loops and has no amplitude envelope.
    juce::ValueTree addRinging (PresetBuilder& preset, const juce::String& name, int lo = 0, int hi = 127)
    {
        auto z = preset.addZone (name, sine, lo, hi);
        z.setProperty ("loopEnabled", true, nullptr);
        z.setProperty ("ampEnvEnabled", false, nullptr);
        return z;
    }

    // A looping zone with an envelope whose release takes a while.
    juce::ValueTree addEnveloped (PresetBuilder& preset, const juce::String& name, int lo = 0, int hi = 127)
    {
        auto z = preset.addZone (name, sine, lo, hi);
        z.setProperty ("loopEnabled", true, nullptr);
        z.setProperty ("release", 2.0, nullptr);
        return z;
    }

    static ZKWavePlayer* playerOf (SamplerHost& host, const juce::String& zoneName)
    {
        for (int i = 0; i < host.sampler->getNumWavePlayers(); ++i)
            if (auto* p = host.sampler->getWavePlayer (i))
                if (p->note != -1 && p->sound != nullptr && p->sound->getSampleTree().getProperty ("name").toString() == zoneName)
                    return p;
        return nullptr;
    }

    juce::File folder, sine;
};
} // namespace

TEST_F (VoiceFixture, NoteOnStartsAttackAndFirstZonesAloneAndAttackAndLegatoZonesOverAHeldKey)
{
    PresetBuilder preset;
    addRinging (preset, "attack");
    addRinging (preset, "first").setProperty ("trigger", "first", nullptr);
    auto legato = addRinging (preset, "legato");
    legato.setProperty ("trigger", "legato", nullptr);
    legato.setProperty ("legatoInterval", 2, nullptr);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    host.noteOn (60);
    EXPECT_EQ (host.voiceZones (0).joinIntoString (","), "attack,first");

    host.noteOn (62);
    EXPECT_EQ (host.voiceZones (1).joinIntoString (","), "attack,legato");
    EXPECT_EQ (host.status.activeVoices.load(), 2);
    EXPECT_EQ (host.status.busyWavePlayers.load(), 4);

    // Both keys up: the players ring on, but a key that is only ringing is not held.
    host.noteOff (60);
    host.noteOff (62);
    host.noteOn (62);
    EXPECT_EQ (host.voiceZones (2).joinIntoString (","), "attack,first");
}

TEST_F (VoiceFixture, NoteOffStartsReleaseZonesAtFullVelocityOnlyWithTailOff)
{
    PresetBuilder preset;
    addRinging (preset, "attack");
    addRinging (preset, "release").setProperty ("trigger", "release", nullptr);
    auto capped = addRinging (preset, "capped");
    capped.setProperty ("trigger", "release", nullptr);
    capped.setProperty ("hiVel", 120, nullptr);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    host.noteOn (60, 0.25f);
    ASSERT_EQ (host.playingZones().joinIntoString (","), "attack");

    host.noteOff (60);
    EXPECT_EQ (host.playingZones().joinIntoString (","), "attack,release");
    auto* release = playerOf (host, "release");
    ASSERT_NE (release, nullptr);
    EXPECT_FLOAT_EQ (release->velocityGainLeft, 1.0f);
    EXPECT_EQ (release->note, 60);

    // Voices turned off without tail start nothing.
    host.sampler->turnOffAllVoices (false);
    host.render (64);
    EXPECT_TRUE (host.playingZones().isEmpty());
    host.noteOn (61);
    host.sampler->turnOffAllVoices (false);
    EXPECT_TRUE (host.playingZones().isEmpty());
}

TEST_F (VoiceFixture, TheSameZoneOnTheSameNoteReleasesTheFirstPlayerAndPlaysBesideIt)
{
    PresetBuilder preset;
    addEnveloped (preset, "env");

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    host.noteOn (60, 1.0f, 1);
    host.render (256);
    auto* first = playerOf (host, "env");
    ASSERT_NE (first, nullptr);
    ASSERT_NE (first->envelope.stage, (int) ZKEnvelopeGenerator::release);

    host.noteOn (60, 1.0f, 2);
    EXPECT_EQ (first->note, 60);
    EXPECT_EQ (first->envelope.stage, (int) ZKEnvelopeGenerator::release);
    EXPECT_EQ (host.playingZones().size(), 2);
}

TEST_F (VoiceFixture, TagPolyphonyAndSilencingStopOlderPlayersByTheirSilencingMode)
{
    enum Outcome { playing, releasing, stopped };

    struct Case
    {
        const char* name;
        int polyphony;
        const char* silencingMode;
        bool silencedByTag;
        bool releasedFirst;
        Outcome expected;
    };

    const Case cases[] = {
        { "polyphony 1, normal", 1, "normal", false, false, releasing },
        { "polyphony 1, fast", 1, "fast", false, false, stopped },
        { "polyphony unlimited", -1, "fast", false, false, playing },
        { "polyphony 2", 2, "fast", false, false, playing },
        { "silenced, fast", -1, "fast", true, false, stopped },
        { "silenced, normal", -1, "normal", true, false, releasing },
        { "silenced while releasing, normal: left alone", -1, "normal", true, true, releasing },
        { "silenced while releasing, fast", -1, "fast", true, true, stopped },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetBuilder preset;
        preset.addTag ("t", c.polyphony);
        preset.addTag ("hat");
        auto old = addEnveloped (preset, "old", 60, 60);
        old.setProperty ("tags", "t", nullptr);
        old.setProperty ("silencingMode", c.silencingMode, nullptr);
        if (c.silencedByTag)
            old.setProperty ("silencedByTags", "hat", nullptr);
        auto fresh = addEnveloped (preset, "new", 62, 62);
        fresh.setProperty ("tags", c.silencedByTag ? "hat" : "t", nullptr);

        SamplerHost host;
        ASSERT_TRUE (host.loadPreset (preset.root));

        host.noteOn (60);
        host.render (256);
        if (c.releasedFirst)
            host.noteOff (60);

        auto* player = playerOf (host, "old");
        ASSERT_NE (player, nullptr);
        ZKWavePlayer::Ptr keep (player);

        host.noteOn (62);
        ASSERT_NE (playerOf (host, "new"), nullptr);

        // A stopped player is free again and may already play the new zone.
        const bool stillOld = player->note == 60 && player->sound != nullptr
                              && player->sound->getSampleTree().getProperty ("name").toString() == "old";
        const Outcome outcome = ! stillOld ? stopped
                              : (player->envelope.stage == ZKEnvelopeGenerator::release ? releasing : playing);
        EXPECT_EQ (outcome, c.expected);
    }
}

TEST_F (VoiceFixture, GlideFollowsTheZoneModeTheLastStartedNoteAndTheLegatoContext)
{
    PresetBuilder preset;
    auto always = addRinging (preset, "always", 0, 70);
    always.setProperty ("glideMode", "always", nullptr);
    always.setProperty ("glideTime", 0.5, nullptr);
    auto legato = addRinging (preset, "legato", 71, 127);
    legato.setProperty ("glideMode", "legato", nullptr);
    legato.setProperty ("glideTime", 0.5, nullptr);
    for (auto [name, mode] : { std::pair { "ccAlways", "always" }, std::pair { "ccLegato", "legato" } })
    {
        auto cc = addRinging (preset, name);
        cc.setProperty ("trigger", "cc", nullptr);
        cc.setProperty ("onLoCC20", 0, nullptr);
        cc.setProperty ("onHiCC20", 127, nullptr);
        cc.setProperty ("glideMode", mode, nullptr);
        cc.setProperty ("glideTime", 0.5, nullptr);
    }

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));
    EXPECT_EQ (host.sampler->lastStartedNote, -1);

    host.noteOn (60);
    auto* first = playerOf (host, "always");
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->glideSourceNote, -1);
    EXPECT_FLOAT_EQ (first->glideTime, 0.5f);
    EXPECT_EQ (host.sampler->lastStartedNote, 60);
    host.noteOff (60);
    host.sampler->turnOffAllVoices (false);

    // Legato glide without another key held: none; with one held: the zone's time from the last note.
    host.noteOn (80);
    EXPECT_FLOAT_EQ (playerOf (host, "legato")->glideTime, 0.0f);
    EXPECT_EQ (playerOf (host, "legato")->glideSourceNote, 60);
    host.noteOn (82);
    ZKWavePlayer* second = nullptr;
    for (int i = 0; i < host.sampler->getNumWavePlayers(); ++i)
        if (auto* p = host.sampler->getWavePlayer (i); p->note == 82)
            second = p;
    ASSERT_NE (second, nullptr);
    EXPECT_FLOAT_EQ (second->glideTime, 0.5f);
    EXPECT_EQ (second->glideSourceNote, 80);

    // A controller start glides only in mode always, even while a key is held.
    host.controller (20, 5);
    EXPECT_FLOAT_EQ (playerOf (host, "ccAlways")->glideTime, 0.5f);
    EXPECT_FLOAT_EQ (playerOf (host, "ccLegato")->glideTime, 0.0f);
    EXPECT_EQ (playerOf (host, "ccAlways")->note, 60); // the zone's root note
    EXPECT_EQ (host.sampler->lastStartedNote, 82);     // controller starts leave it
}

TEST_F (VoiceFixture, AFullPoolHandsTheEarliestStartedPlayerToTheNewZone)
{
    PresetBuilder preset;
    addRinging (preset, "z");

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));
    host.sampler->setMaxVoices (2);
    ASSERT_EQ (host.sampler->getNumWavePlayers(), 2);

    host.noteOn (60);
    host.noteOn (62);
    ZKWavePlayer::Ptr oldest = host.sampler->getWavePlayer (0);
    ASSERT_EQ (oldest->note, 60);

    host.noteOn (64);
    EXPECT_EQ (oldest->note, 64);
    EXPECT_EQ (host.sampler->getWavePlayer (1)->note, 62);
    host.render (64);
    EXPECT_FALSE (host.sampler->getVoice (0)->isActive()); // the voice of note 60 lost its only player
    EXPECT_EQ (host.status.busyWavePlayers.load(), 2);

    // With an empty pool a chosen zone is skipped.
    host.sampler->setMaxVoices (0);
    host.noteOn (66);
    EXPECT_EQ (host.status.busyWavePlayers.load(), 0);
}

// Over a long passage on pools of several sizes, with notes that end at once and one held throughout
// while hundreds of others come and go, every start takes the first free player in list order, or,
// with none free, the one started longest ago: the players each event takes are those a model of
// that rule picks from the pool as the event found it.
TEST_F (VoiceFixture, EveryStartTakesTheFirstFreePlayerOrElseTheEarliestStarted)
{
    constexpr int layers = 4; // players a note
    PresetBuilder preset;
    for (auto* name : { "a", "b", "c", "d" })
    {
        auto z = preset.addZone (name, sine, 0, 127);
        z.setProperty ("loopEnabled", true, nullptr);
        z.setProperty ("release", 0.0, nullptr); // a note off ends its players at once
    }

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));

    struct Slot
    {
        int note, stamp;
    };

    const auto pool = [&]
    {
        std::vector<Slot> slots;
        for (int i = 0; i < host.sampler->getNumWavePlayers(); ++i)
            slots.push_back ({ host.sampler->getWavePlayer (i)->note, host.sampler->getWavePlayer (i)->startStamp });
        return slots;
    };

    juce::Random random (7);
    std::vector<int> sounding;
    int checkedSteals = 0;

    // The large pool first keeps to a few notes, so that no start takes a player over for a long
    // while and the held note's start stays the earliest behind hundreds of later ones.
    for (const int size : { 5, 9, 3, 40, 12 })
    {
        host.sampler->setMaxVoices (size);
        sounding.clear();
        host.noteOn (20); // held throughout: its players are the earliest started until a full pool takes them
        sounding.push_back (20);

        for (int step = 0; step < 300; ++step)
        {
            // Notes end (and their players go free) now and then, never more than 15 sound at once.
            const size_t most = size == 40 && step < 200 ? 8 : 15;
            if (sounding.size() > 1 && (sounding.size() >= most || random.nextInt (3) == 0))
            {
                const auto at = sounding.begin() + 1 + random.nextInt ((int) sounding.size() - 1);
                host.noteOff (*at);
                sounding.erase (at);
                host.render (64);
            }

            const int note = 30 + (step % 90);
            if (std::find (sounding.begin(), sounding.end(), note) != sounding.end())
                continue;

            // The model: each start takes the first free slot, else the smallest stamp, and stamps it newest.
            auto expected = pool();
            int stamp = host.sampler->wavePlayerCounter;
            std::vector<int> taken;

            for (int start = 0; start < layers; ++start)
            {
                int chosen = -1;
                for (int i = 0; i < (int) expected.size() && chosen < 0; ++i)
                    if (expected[(size_t) i].note == -1)
                        chosen = i;

                if (chosen < 0)
                {
                    chosen = 0;
                    for (int i = 1; i < (int) expected.size(); ++i)
                        if (expected[(size_t) i].stamp < expected[(size_t) chosen].stamp)
                            chosen = i;
                    ++checkedSteals;
                }

                expected[(size_t) chosen] = { note, ++stamp };
                taken.push_back (chosen);
            }

            host.noteOn (note);
            sounding.push_back (note);

            const auto actual = pool();
            for (size_t i = 0; i < taken.size(); ++i)
                ASSERT_EQ (actual[(size_t) taken[i]].stamp, expected[(size_t) taken[i]].stamp)
                    << "pool of " << size << ", step " << step << ", start " << i;
        }
    }

    EXPECT_GT (checkedSteals, 100);
}

TEST_F (VoiceFixture, AdjustedTuningSelectsZonesByTheRetunedNoteAndPlaysThePlayedOne)
{
    // Degree 1 of the scale sits 40 cents above the tonic, so note 61 sounds as note 60.4.
    const auto scl = folder.getChildFile ("narrow.scl");
    scl.replaceWithText ("! narrow.scl\nnarrow second\n12\n40.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n"
                         "1000.0\n1100.0\n2/1\n");

    PresetBuilder preset;
    addRinging (preset, "sixty", 60, 60);
    addRinging (preset, "sixtyOne", 61, 61);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));
    host.tuning.readSCLUrl (juce::URL (scl));
    ASSERT_NEAR (host.tuning.retuneNote (61), 60.4f, 0.01f);

    host.noteOn (61);
    EXPECT_EQ (host.playingZones().joinIntoString (","), "sixtyOne");
    host.sampler->turnOffAllVoices (false);

    host.sampler->setSelectSamplesBasedOnAdjustedTuning (1);
    host.noteOn (61);
    EXPECT_EQ (host.playingZones().joinIntoString (","), "sixty");
    EXPECT_EQ (host.sampler->getWavePlayer (0)->note, 61);
}

TEST_F (VoiceFixture, AStolenVoiceStopsTheOldNotesPlayersSoNoNoteHangs)
{
    PresetBuilder preset;
    auto z = addEnveloped (preset, "env");
    z.setProperty ("release", 0.0, nullptr);

    SamplerHost host;
    host.sampler->setEngineMode (1);
    ASSERT_TRUE (host.loadPreset (preset.root));

    // Sixteen held keys on fifteen voices: the last one steals a voice whose key is still down.
    for (int n = 0; n < 16; ++n)
        host.noteOn (40 + n, 1.0f, 1 + n % 16);
    EXPECT_EQ (host.status.busyWavePlayers.load(), 15);

    for (int n = 0; n < 16; ++n)
        host.noteOff (40 + n, 1 + n % 16);
    host.render (2048);

    EXPECT_EQ (host.status.busyWavePlayers.load(), 0);
    for (int v = 0; v < host.sampler->getNumVoices(); ++v)
        EXPECT_FALSE (host.sampler->getVoice (v)->isActive()) << v;
}

TEST_F (VoiceFixture, VoiceModulatorsFollowTheModulatorsElementAcrossNotes)
{
    PresetBuilder preset;
    addEnveloped (preset, "env").setProperty ("release", 0.0, nullptr);

    SamplerHost host;
    host.sampler->setEngineMode (1);
    ASSERT_TRUE (host.loadPreset (preset.root));

    auto* voice = static_cast<ZKMPESamplerVoice*> (host.sampler->getVoice (0));
    auto playOnce = [&]
    {
        host.noteOn (60);
        host.noteOff (60);
        host.render (1024);
        ASSERT_FALSE (voice->isActive());
    };

    playOnce();
    EXPECT_EQ (voice->getVoiceModulators().modulators.size(), 0);

    // A voice envelope added between notes is there at the next note; a global one is not.
    juce::ValueTree envelope ("envelope");
    envelope.setProperty ("scope", "voice", nullptr);
    juce::ValueTree binding ("binding");
    binding.setProperty ("level", "group", nullptr);
    binding.setProperty ("type", "amp", nullptr);
    binding.setProperty ("parameter", "AMP_VOLUME", nullptr);
    envelope.appendChild (binding, nullptr);
    host.instrument->modulatorsTree.appendChild (envelope, nullptr);
    host.instrument->modulatorsTree.appendChild (juce::ValueTree ("lfo"), nullptr);

    playOnce();
    ASSERT_EQ (voice->getVoiceModulators().modulators.size(), 1);
    EXPECT_EQ (voice->getVoiceModulators().getTotalNumBindings(), 1);
    ASSERT_NE (voice->getModulationData(), nullptr);
    EXPECT_EQ (voice->getModulationData()->valuesPerChunk, 1);

    // Moving it to the global scope takes it out of the voices at their next note.
    envelope.setProperty ("scope", "global", nullptr);
    playOnce();
    EXPECT_EQ (voice->getVoiceModulators().modulators.size(), 0);
}

TEST_F (VoiceFixture, RandomPlayingKeepsEveryPlayerInTheListOfItsVoice)
{
    const auto shortFile = writeSineFile (folder.getChildFile ("short.wav"), 300.0, 44100.0, 3000);

    for (int mode : { 1, 2 })
    {
        SCOPED_TRACE ("engine mode " + juce::String (mode));
        PresetBuilder preset;
        preset.addTag ("mono", 1);
        preset.addTag ("duo", 2);

        auto a = addEnveloped (preset, "looped", 30, 90);
        a.setProperty ("tags", "duo", nullptr);
        a.setProperty ("release", 0.05, nullptr);
        auto b = preset.addZone ("oneShot", shortFile, 40, 100);
        b.setProperty ("silencingMode", "normal", nullptr);
        b.setProperty ("tags", "mono", nullptr);
        auto c = addRinging (preset, "released", 30, 100);
        c.setProperty ("trigger", "release", nullptr);
        c.setProperty ("silencedByTags", "mono", nullptr);
        for (int pos = 1; pos <= 3; ++pos)
        {
            auto rr = addEnveloped (preset, "rr" + juce::String (pos), 50, 80);
            rr.setProperty ("seqMode", pos == 3 ? "random" : "round_robin", nullptr);
            rr.setProperty ("seqLength", 3, nullptr);
            rr.setProperty ("seqPosition", pos, nullptr);
            rr.setProperty ("release", 0.02, nullptr);
        }
        auto cc = preset.addZone ("cc", shortFile);
        cc.setProperty ("trigger", "cc", nullptr);
        cc.setProperty ("onLoCC11", 0, nullptr);
        cc.setProperty ("onHiCC11", 127, nullptr);
        cc.setProperty ("ampEnvEnabled", false, nullptr);

        SamplerHost host;
        host.sampler->setEngineMode (mode);
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 64));
        host.sampler->setMaxVoices (24);

        juce::Random random (1234 + mode);
        bool down[17][128] = {};
        juce::AudioBuffer<float> block (2, 64);

        auto checkPlayers = [&]
        {
            for (int i = 0; i < host.sampler->getNumWavePlayers(); ++i)
            {
                auto* p = host.sampler->getWavePlayer (i);
                if (p->note == -1)
                    continue;

                ASSERT_NE (p->voice, nullptr) << "player " << i;
                bool listed = false;
                for (int k = 0; k < p->voice->getNumWavePlayers(); ++k)
                    listed = listed || p->voice->getWavePlayer (k) == p;
                ASSERT_TRUE (listed) << "player " << i;
            }
        };

        for (int round = 0; round < 1500; ++round)
        {
            juce::MidiBuffer midi;
            for (int e = random.nextInt (4); --e >= 0;)
            {
                const int channel = 1 + random.nextInt (16);
                const int note = 30 + random.nextInt (70);
                const int pos = random.nextInt (64);
                switch (random.nextInt (5))
                {
                    case 0:
                    case 1:
                        midi.addEvent (juce::MidiMessage::noteOn (channel, note, 0.2f + random.nextFloat() * 0.8f), pos);
                        down[channel][note] = true;
                        break;
                    case 2:
                        midi.addEvent (juce::MidiMessage::noteOff (channel, note), pos);
                        down[channel][note] = false;
                        break;
                    case 3:
                        midi.addEvent (juce::MidiMessage::controllerEvent (channel, random.nextBool() ? 11 : 64, random.nextInt (128)), pos);
                        break;
                    default:
                        midi.addEvent (juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)), pos);
                        break;
                }
            }

            block.clear();
            host.sampler->processBlock (block, midi, 64);
            ASSERT_NO_FATAL_FAILURE (checkPlayers()) << "round " << round;
            ASSERT_FALSE (std::isnan (block.getSample (0, 63)));
        }

        EXPECT_GT (host.sampler->wavePlayerCounter, 500);

        // All keys and the pedal up: every enveloped and one-shot zone ends; the ringing release zones stop
        // when the voices are turned off.
        juce::MidiBuffer ups;
        for (int ch = 1; ch <= 16; ++ch)
        {
            ups.addEvent (juce::MidiMessage::controllerEvent (ch, 64, 0), 0);
            for (int n = 0; n < 128; ++n)
                if (down[ch][n])
                    ups.addEvent (juce::MidiMessage::noteOff (ch, n), 1);
        }
        block.clear();
        host.sampler->processBlock (block, ups, 64);
        host.sampler->turnOffAllVoices (false);
        host.render (512);

        EXPECT_EQ (host.status.busyWavePlayers.load(), 0);
        for (int v = 0; v < host.sampler->getNumVoices(); ++v)
            EXPECT_FALSE (host.sampler->getVoice (v)->isActive()) << v;
        for (int v = 0; v < host.sampler->getNumCCTriggerVoices(); ++v)
            EXPECT_FALSE (host.sampler->getCCTriggerVoice (v)->isActive()) << v;
    }
}
