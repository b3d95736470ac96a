/*
 * Plays MIDI through the sampler engine block by block and checks the audio, the voice and bus
 * state, and what the calling thread allocates or locks meanwhile. A test completes its preset
 * tree, loads it through a SamplerHost, then calls processBlock, or the host's render helpers, and
 * reads the buffers and counters afterwards. The fixture supplies two generated files and zones
 * that ring on after note-off, so tests playing several cases through one host turn the voices off
 * in between. Allocation tests build their MIDI before the counter starts, which leaves only the
 * engine's work inside the counted scope.
 */
#include "AllocationCounting.h"
#include "SamplerTestSupport.h"

#include "support/LockCounting.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace samplertest;
using enginetest::AllocationCounter;

//==============================================================================
namespace
{
struct EngineFixture : public ::testing::Test
{
    // Runs before each test, so the files are written afresh and no test depends on what another
    // left in the folder.
    void SetUp() override
    {
        folder = zktest::makeTempFolder ("engine");
        // At 44100 Hz a 441 Hz sine takes exactly 100 samples per period, so the positions 100 and
        // 44000 both lie a whole number of periods from the start.
        sine = writeSineFile (folder.getChildFile ("sine.wav"), 441.0, 44100.0, 44100, 100, 44000);
        level = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 44100);
    }

    // With looping on and the amplitude envelope off, a zone neither reaches its end nor fades at
    // note-off; callers silence it with turnOffAllVoices. The returned tree shares its data with
    // the one in the preset, so properties set on it afterwards change the preset too, as long as
    // that happens before the preset is loaded.
    juce::ValueTree addRinging (PresetBuilder& preset, const juce::String& name, const juce::File& file, int lo = 0, int hi = 127)
    {
        auto z = preset.addZone (name, file, lo, hi);
        z.setProperty ("loopEnabled", true, nullptr);
        z.setProperty ("ampEnvEnabled", false, nullptr);
        return z;
    }

    juce::File folder, sine, level;
};

// Counts the calls and keeps only the last controller and value. The starting values of -1 lie
// outside the MIDI range, so a callback that never came can't look like a real one.
struct CountingListener : public ZKMPESampler::Listener
{
    void controllerMoved (int, int controllerNumber, int value) override
    {
        ++moves;
        lastController = controllerNumber;
        lastValue = value;
    }

    int moves = 0, lastController = -1, lastValue = -1;
};
} // namespace

TEST_F (EngineFixture, BuildsItsPoolVoicesBusesAndTablesAndSizesThemForTheBlock)
{
    SamplerHost host;
    auto& s = *host.sampler;

    // These are the counts of a sampler that has loaded no preset and had no setting changed. The
    // 17 buses are bus 0 and the sixteen a preset can define.
    EXPECT_EQ (s.getNumWavePlayers(), 100);
    EXPECT_EQ (s.getNumVoices(), 15);
    EXPECT_EQ (s.getNumCCTriggerVoices(), 4);
    EXPECT_EQ (s.buses.size(), 17);
    EXPECT_EQ (s.getEngineMode(), 2);
    // Players carry an index counted from one, while getWavePlayer counts from zero.
    for (int i = 0; i < s.getNumWavePlayers(); ++i)
        EXPECT_EQ (s.getWavePlayer (i)->index, i + 1);

    s.prepareToPlay (48000.0, 100);
    // An assertion that ends the test here, since the next line dereferences the pointer.
    ASSERT_NE (s.getBlockModulationData(), nullptr);
    EXPECT_EQ (s.getBlockModulationData()->numChunks, 2);
    for (auto* bus : s.buses)
    {
        // The bus buffers have to follow the block size given to prepareToPlay, here 100 samples
        // in stereo.
        EXPECT_EQ (bus->buffer.getNumChannels(), 2);
        EXPECT_EQ (bus->buffer.getNumSamples(), 100);
    }

    // The sine lookup wraps negative angles and angles beyond one period.
    const float pi = juce::MathConstants<float>::pi;
    // All three angles lie whole periods away from -pi/2, where the sine is -1: 3pi/2 is one
    // period above it and -5pi/2 one below. A lookup that wrapped in one direction only would miss
    // one of them.
    for (float radians : { -pi / 2.0f, 3.0f * pi / 2.0f, -5.0f * pi / 2.0f })
        EXPECT_NEAR (s.sineLookup (radians), -1.0f, 1.0e-4f) << radians;
    // About 159 periods below zero, so a wrap that adds a single period isn't enough. The
    // tolerance is wider than for the angles near zero.
    EXPECT_NEAR (s.sineLookup (-1000.0f), std::sin (-1000.0f), 0.01f);
    EXPECT_NEAR (s.sineLookup (pi / 2.0f), 1.0f, 1.0e-4f);
    EXPECT_EQ (s.getSineTable().getNumSamples(), 1025);

    // One "WavePlayers" thread refills every stream.
   #if JUCE_LINUX
    // The running threads' names are read where the system lists them (/proc).
    auto countNamedThreads = []
    {
        // Linux lists each thread of the process as a directory here, with its name in the file
        // comm. The name ends in a newline, hence the trim, and is cut to 15 characters, which
        // "WavePlayers" fits.
        int count = 0;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "WavePlayers")
                ++count;
        return count;
    };

    // A new thread shows up under its name only once it has started running, so the test waits up
    // to five seconds for the first one. The exact count then catches a second thread with that
    // name.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return countNamedThreads() >= 1; }, 5000));
    EXPECT_EQ (countNamedThreads(), 1);
   #endif
}

TEST_F (EngineFixture, InstrumentVolumeRampsOver64SamplesThenMultipliesPlainly)
{
    PresetBuilder preset;
    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));

    // processBlock works on the contents of the buffer it gets. With a preset without zones
    // nothing is added to them, so a block of ones comes back as the gain applied to each sample.
    auto ones = [] (int n)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, n);
        return b;
    };

    juce::MidiBuffer midi;
    auto block = ones (256);
    // A block at the starting volume comes first, so that the ramp measured next begins at a
    // settled 1.0.
    host.sampler->processBlock (block, midi, 256);
    EXPECT_FLOAT_EQ (block.getSample (0, 100), 1.0f);

    host.instrument->setVolume (0.5f, false);
    block = ones (256);
    host.sampler->processBlock (block, midi, 256);

    // The ramp takes its first step on sample 0 and arrives on sample 63: sample 0 is 1 - 0.5 / 64
    // = 0.992, sample 31 is 0.75 and sample 63 is 0.5. An off-by-one in the ramp exceeds the
    // tolerance, as one step is 0.0078.
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR (block.getSample (1, i), 1.0f - 0.5f * (float) (i + 1) / 64.0f, 1.0e-5f) << i;
    for (int i = 64; i < 256; ++i)
        ASSERT_FLOAT_EQ (block.getSample (0, i), 0.5f) << i;

    // The volume hasn't changed since the last block, so sample 0 must already be at 0.5: a ramp
    // that started again from 1.0 would show here.
    block = ones (256);
    host.sampler->processBlock (block, midi, 256);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 0.5f);
    EXPECT_FLOAT_EQ (block.getSample (1, 255), 0.5f);
}

TEST_F (EngineFixture, InstrumentVolumeModulationTakesTheTargetOfTheBlocksFirstChunk)
{
    PresetBuilder preset;
    juce::ValueTree pressure ("mpePressure");
    pressure.setProperty ("scope", "global", nullptr);
    juce::ValueTree binding ("binding");
    binding.setProperty ("level", "instrument", nullptr);
    binding.setProperty ("type", "amp", nullptr);
    binding.setProperty ("parameter", "AMP_VOLUME", nullptr);
    binding.setProperty ("modBehavior", "add", nullptr);
    // A fixed translation contributes 0.25 whatever the pressure is, so the test needs no MIDI.
    // Added to the instrument's volume of 1.0 it gives the 1.25 expected below.
    binding.setProperty ("translation", "fixed_value", nullptr);
    binding.setProperty ("translationValue", 0.25, nullptr);
    pressure.appendChild (binding, nullptr);
    preset.modulators.appendChild (pressure, nullptr);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));
    // Checks that the binding was loaded at all; without it the gain would stay at 1.0 and the
    // failure below would point at the wrong place.
    ASSERT_EQ (host.sampler->getGlobalModulators().getTotalNumBindings(), 1);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 256);
    // The first block may still ramp from 1.0 to 1.25. Only the second is checked, at its first
    // and last sample, where the gain has settled. The buffer is refilled each round because
    // processBlock multiplies it in place.
    for (int round = 0; round < 2; ++round)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, 256);
        host.sampler->processBlock (block, midi, 256);
    }

    EXPECT_NEAR (block.getSample (0, 0), 1.25f, 1.0e-5f);
    EXPECT_NEAR (block.getSample (1, 255), 1.25f, 1.0e-5f);
}

TEST_F (EngineFixture, BusesMixToTheirTargetsWithBusAndOutputVolumes)
{
    struct Case
    {
        const char* name;
        const char* target;
        double busVolume, outputVolume;
        int outputChannels;
        float expectedMain, expectedAux;
    };

    // The expected level is bus volume times output volume, on the pair of channels the target
    // names: 0.5 x 0.5 = 0.25 on channels 0 and 1 for the main output, 1.0 x 0.5 = 0.5 on channels
    // 2 and 3 for the first auxiliary one. An auxiliary target on a stereo output is dropped, not
    // folded into the main pair.
    const Case cases[] = {
        { "main at 0.5 x 0.5", "MAIN_OUTPUT", 0.5, 0.5, 2, 0.25f, 0.0f },
        { "aux 1 on a stereo output", "AUX_STEREO_OUTPUT_1", 1.0, 1.0, 2, 0.0f, 0.0f },
        { "aux 1 on four channels", "AUX_STEREO_OUTPUT_1", 1.0, 0.5, 4, 0.0f, 0.5f },
        { "zero gain", "MAIN_OUTPUT", 0.0, 1.0, 2, 0.0f, 0.0f },
        { "no output", "NO_OUTPUT", 1.0, 1.0, 4, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetBuilder preset;
        juce::ValueTree bus ("bus");
        bus.setProperty ("busVolume", c.busVolume, nullptr);
        bus.setProperty ("output1Target", c.target, nullptr);
        bus.setProperty ("output1Volume", c.outputVolume, nullptr);
        preset.buses.appendChild (bus, nullptr);

        SamplerHost host;
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 64));

        // The first bus element of the preset belongs to buses[1], as buses[0] is the main bus.
        // The buffer is sized and filled by hand because no block is processed, and the opposite
        // signs on the two channels reveal a swap or a sum to mono.
        auto& source = host.sampler->buses[1]->buffer;
        source.setSize (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (source.getWritePointer (ch), ch == 0 ? 1.0f : -1.0f, 64);
        // Bus 0 is mixed as well, so it has to be silent for the output to show bus 1 alone.
        host.sampler->buses[0]->buffer.setSize (2, 64);
        host.sampler->buses[0]->buffer.clear();

        juce::AudioBuffer<float> out (c.outputChannels, 64);
        out.clear();
        // Calls the mixing step by itself, so no voice rendering and no instrument volume affect
        // the result.
        ZKMPESamplerTestAccess::mixBusesToOutput (*host.sampler, out, 64);

        EXPECT_FLOAT_EQ (out.getSample (0, 10), c.expectedMain);
        EXPECT_FLOAT_EQ (out.getSample (1, 10), -c.expectedMain);
        // The stereo cases have no channels 2 and 3 to read.
        if (c.outputChannels >= 4)
        {
            EXPECT_FLOAT_EQ (out.getSample (2, 10), c.expectedAux);
            EXPECT_FLOAT_EQ (out.getSample (3, 10), -c.expectedAux);
        }
    }
}

TEST_F (EngineFixture, OnlyTheFirstSixteenBusElementsGetBuses)
{
    PresetBuilder preset;
    // Two elements more than the sixteen that can have a bus.
    for (int i = 0; i < 18; ++i)
    {
        juce::ValueTree bus ("bus");
        bus.setProperty ("output1Target", "MAIN_OUTPUT", nullptr);
        preset.buses.appendChild (bus, nullptr);
    }

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 64));
    // The settings of all 18 elements are kept; the limit takes effect only where buses are mixed.
    ASSERT_EQ (host.instrument->busSettings.size(), 18);

    // Every bus holds ones and passes them on at full level, so the mixed sample is simply the
    // number of buses that were added.
    for (int i = 0; i < ZKMPESampler::numBuses; ++i)
    {
        host.sampler->buses[i]->buffer.setSize (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (host.sampler->buses[i]->buffer.getWritePointer (ch), 1.0f, 64);
    }

    juce::AudioBuffer<float> out (2, 64);
    out.clear();
    ZKMPESamplerTestAccess::mixBusesToOutput (*host.sampler, out, 64);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 17.0f); // bus 0 plus buses 1..16
}

TEST_F (EngineFixture, ControllerMovesReachListenersAndStartControllerZonesOncePerValue)
{
    PresetBuilder preset;
    auto cc = addRinging (preset, "cc", sine, 0, 127);
    cc.setProperty ("trigger", "cc", nullptr);
    cc.setProperty ("onLoCC7", 0, nullptr);
    cc.setProperty ("onHiCC7", 127, nullptr);
    // A controller brings no note number of its own. The zone's root note stands in for it, as the
    // check on the player's note below shows.
    cc.setProperty ("rootNote", 55, nullptr);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root));
    CountingListener listener;
    host.sampler->addListener (&listener);

    // The same value twice: the listener hears both messages, but only the first starts the zone,
    // so one zone is playing afterwards.
    host.controller (7, 100);
    host.controller (7, 100);
    EXPECT_EQ (listener.moves, 2);
    EXPECT_EQ (listener.lastValue, 100);
    EXPECT_EQ (host.sampler->controllerValues[7], 100);
    EXPECT_EQ (host.playingZones().size(), 1);
    EXPECT_EQ (host.sampler->getCCTriggerVoice (0)->getNumWavePlayers(), 1);
    EXPECT_EQ (host.sampler->getCCTriggerVoice (0)->getWavePlayer (0)->note, 55);
    EXPECT_EQ (host.status.activeCCVoices.load(), 1);

    // Three more values fill the four controller voices; the fifth goes to the first voice again.
    for (int v : { 101, 102, 103 })
        host.controller (7, v);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (host.sampler->getCCTriggerVoice (i)->getNumWavePlayers(), 1) << i;

    // 104 is the fifth different value after 100 to 103. Voice 0 takes it without stopping the
    // player it already has, hence two players there and five zones in all.
    host.controller (7, 104);
    EXPECT_EQ (host.sampler->getCCTriggerVoice (0)->getNumWavePlayers(), 2);
    EXPECT_EQ (host.playingZones().size(), 5);

    // The listener is declared after the host and so destroyed before it; removing it keeps the
    // sampler from holding a pointer to a dead object.
    host.sampler->removeListener (&listener);
}

TEST_F (EngineFixture, NotesSoundAtTheirPitchThroughTheEngineFromMemoryAndFromTheStream)
{
    for (int mode : { 1, 2 })
    {
        SCOPED_TRACE ("engine mode " + juce::String (mode));
        PresetBuilder preset;
        // Two zones split the keyboard at note 100: below, the pitch follows the key; from 101 up
        // it stays at the file's own pitch.
        addRinging (preset, "tracked", sine, 0, 100);
        addRinging (preset, "fixed", sine, 101, 127).setProperty ("pitchKeyTrack", 0.0, nullptr);

        SamplerHost host;
        host.sampler->setEngineMode (mode);
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

        struct Case { int note; double expectedHz; };
        // Note 60 plays the file at its own 441 Hz, so 72 doubles it and 48 halves it. Note 110
        // falls in the fixed zone; with tracking it would sound at 441 x 2^(50 / 12), about 7920
        // Hz.
        for (const auto& c : { Case { 60, 441.0 }, Case { 72, 882.0 }, Case { 48, 220.5 }, Case { 110, 441.0 } })
        {
            SCOPED_TRACE (c.note);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, c.note, 1.0f), 0);
            const auto out = host.renderPaced (44100, midi);
            // Measuring starts a tenth of a second in, past the onset. One percent is well under a
            // semitone, which is about six percent, so a note that is one key off fails.
            EXPECT_NEAR (measureFrequency (out, 0, 4410, 22050, 44100.0), c.expectedHz, c.expectedHz * 0.01);
            // Makes sure the frequency was measured on an audible signal.
            EXPECT_GT (out.getMagnitude (0, 4410, 22050), 0.05f);
            // The looped note would otherwise ring into the next case and spoil its measurement.
            // The extra block lets the engine render once with the voices turned off.
            host.sampler->turnOffAllVoices (false);
            host.render (512);
        }

        // A pitch-bend message after the note-on bends the sounding players (full wheel: two semitones).
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        // 16383 is the top of the 14-bit wheel range. Bending up two semitones gives 441 x 2^(2 /
        // 12), about 495 Hz; the measurement starts at sample 8820, long after the bend at sample
        // 1000.
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 1000);
        const auto bent = host.renderPaced (44100, midi);
        const double expected = 441.0 * std::pow (2.0, 2.0 / 12.0);
        EXPECT_NEAR (measureFrequency (bent, 0, 8820, 22050, 44100.0), expected, expected * 0.01);
        host.sampler->turnOffAllVoices (false);
        host.render (512);
    }
}

TEST_F (EngineFixture, StolenVoicesAreTheSynthesiserSChoiceAndAChordStealingEveryVoiceAllocatesNothing)
{
    PresetBuilder preset;
    addRinging (preset, "a", sine);
    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer held, chord;

    // Every voice busy: some notes held, some let go but still ringing (no envelope), the lowest and
    // highest among them, and two started in the same block.
    for (int n = 0; n < ZKMPESampler::numMPEVoices; ++n)
        held.addEvent (juce::MidiMessage::noteOn (1, 40 + 3 * n, 0.8f), n < 2 ? 0 : 10 * n);
    // Lets go of the notes 43, 52, 55 and 67. Sample 200 lies after the last note-on, which comes
    // at 140 with 15 voices.
    for (int n : { 1, 4, 5, 9 })
        held.addEvent (juce::MidiMessage::noteOff (1, 40 + 3 * n), 200);
    block.clear();
    host.sampler->processBlock (block, held, 256);

    const auto note = [] (int number, bool valid)
    {
        juce::MPENote n (1, number, juce::MPEValue::from7BitInt (100), {}, {}, {}, juce::MPENote::keyDown);
        if (! valid)
            n.initialNote = 128; // not a valid note: no voice of the same note is looked for
        return n;
    };

    // Covers a note that sounds but was let go (43 and 52), one that doesn't sound (41), the
    // lowest one, still held (40), and one whose number is invalid, where no matching voice can be
    // looked up.
    for (const auto& [number, valid] : { std::pair { 43, true }, std::pair { 52, true }, std::pair { 41, true },
                                         std::pair { 40, true }, std::pair { 60, false } })
    {
        // No block is processed between the two calls, so the engine's choice and the
        // synthesiser's own are made from the same voices in the same state.
        auto* chosen = ZKMPESamplerTestAccess::voiceToSteal (*host.sampler, note (number, valid));
        EXPECT_NE (chosen, nullptr) << number;
        EXPECT_EQ (chosen, ZKMPESamplerTestAccess::synthesiserVoiceToSteal (*host.sampler, note (number, valid))) << number;
    }

    // A chord that takes every voice from another note, in one block.
    for (int n = 0; n < 2 * ZKMPESampler::numMPEVoices; ++n)
        chord.addEvent (juce::MidiMessage::noteOn (1, 80 - n, 0.8f), 7 * n);

    // Started only after both MIDI buffers are filled, because adding events may allocate.
    AllocationCounter counter;
    block.clear();
    host.sampler->processBlock (block, chord, 256);
    EXPECT_EQ (counter.count(), 0);
}

TEST_F (EngineFixture, ChordsOfMoreNotesThanEverAndChordsAfterEveryVoiceWasTurnedOffAllocateNothing)
{
    PresetBuilder preset;
    addRinging (preset, "a", sine);
    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));

    juce::AudioBuffer<float> block (2, 256);
    const auto render = [&] (juce::MidiBuffer& midi)
    {
        block.clear();
        host.sampler->processBlock (block, midi, 256);
    };

    // Chords over more and more channels, most of them sounding more notes at once than any block
    // before, the last every note of every channel. Each is let go in the next block note by note or by
    // all-notes-off on each of its channels, or all its voices are turned off between blocks, as the
    // message thread does (only the blocks are counted): the chord after that one is smaller.
    enum class Release { noteOffs, allNotesOff, turnOffAllVoices };
    struct Chord
    {
        int notes, channels;
        Release release;
    };
    // The first chord is rendered with the counter running but not checked: whatever the engine
    // allocates for its very first notes is allowed.
    bool warmUp = true;
    for (const auto [notes, channels, release] : { Chord { 4, 1, Release::noteOffs }, Chord { 32, 4, Release::noteOffs },
                                                   Chord { 64, 8, Release::allNotesOff },
                                                   Chord { 300, 12, Release::turnOffAllVoices },
                                                   Chord { 16, 2, Release::noteOffs },
                                                   Chord { 16 * 128, 16, Release::allNotesOff } })
    {
        juce::MidiBuffer on, off;
        for (int n = 0; n < notes; ++n)
        {
            // Deals the notes out over the channels in turn, going down from key 127. With 4
            // channels, n = 5 is key 126 on channel 2; with 2048 notes on 16 channels, the last is
            // key 0 on channel 16. Each pair of channel and key occurs once, so the number of
            // sounding notes can equal the size of the chord.
            const int channel = 1 + n % channels, number = 127 - n / channels;
            on.addEvent (juce::MidiMessage::noteOn (channel, number, 0.8f), n % 256);
            if (release == Release::noteOffs)
                off.addEvent (juce::MidiMessage::noteOff (channel, number), n % 256);
        }
        // The release kind is part of the loop condition, so the loop does nothing for the other
        // two kinds.
        for (int channel = 1; release == Release::allNotesOff && channel <= channels; ++channel)
            off.addEvent (juce::MidiMessage::allNotesOff (channel), channel);

        {
            AllocationCounter counter;
            render (on);
            // Counts the notes being tracked, not the voices playing them: it reaches 2048
            // although there are far fewer voices.
            EXPECT_EQ (ZKMPESamplerTestAccess::soundingNotes (*host.sampler), notes);
            // For the chord released by turnOffAllVoices this buffer is empty and the block just
            // goes on sounding; its voices are turned off below, outside the counted scope.
            render (off);
            if (! warmUp)
                EXPECT_EQ (counter.count(), 0) << notes << " notes on " << channels << " channels";
        }
        warmUp = false;
        if (release == Release::turnOffAllVoices)
            host.sampler->turnOffAllVoices (false);
        // Nothing may stay behind from one chord to the next, whichever way it was released.
        EXPECT_EQ (ZKMPESamplerTestAccess::soundingNotes (*host.sampler), 0) << notes;
    }
}

TEST_F (EngineFixture, NoteStartsAfterTheFirstAndSteadyRenderingAllocateNothing)
{
    // Streams of a float file play from pairs of buffers, streams of a 24-bit file from its blocks.
    const auto sine24 = writeSineFile (folder.getChildFile ("sine24.wav"), 441.0, 44100.0, 44100, 100, 44000, 24);
    struct Case
    {
        int mode;
        bool packed;
    };

    for (const auto [mode, packed] : { Case { 1, false }, Case { 2, false }, Case { 2, true } })
    {
        SCOPED_TRACE ("engine mode " + juce::String (mode) + (packed ? ", 24-bit" : ""));
        // Hides the fixture's member of the same name, so the zones below play the 24-bit file in
        // the packed case.
        const auto& sine = packed ? sine24 : this->sine;
        PresetBuilder preset;
        addRinging (preset, "a", sine);
        addRinging (preset, "b", level).setProperty ("trigger", "release", nullptr);
        auto cc = addRinging (preset, "cc", sine);
        cc.setProperty ("trigger", "cc", nullptr);
        cc.setProperty ("onLoCC1", 0, nullptr);
        cc.setProperty ("onHiCC1", 127, nullptr);

        // A voice envelope and a voice LFO, each bound to the group volume: the voices keep them
        // from note to note.
        for (auto* type : { "envelope", "lfo" })
        {
            juce::ValueTree modulator (type);
            modulator.setProperty ("scope", "voice", nullptr);
            juce::ValueTree binding ("binding");
            binding.setProperty ("level", "group", nullptr);
            binding.setProperty ("type", "amp", nullptr);
            binding.setProperty ("parameter", "AMP_VOLUME", nullptr);
            binding.setProperty ("modBehavior", "multiply", nullptr);
            modulator.appendChild (binding, nullptr);
            preset.modulators.appendChild (modulator, nullptr);
        }

        SamplerHost host;
        host.sampler->setEngineMode (mode);
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));

        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer first, notes, offs, steady;
        // Starts each kind of zone once before counting: the note-on an attack zone, its note-off
        // the release zone, the controller the controller zone.
        first.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        first.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
        first.addEvent (juce::MidiMessage::controllerEvent (1, 1, 10), 120);
        for (int n = 0; n < 8; ++n)
            notes.addEvent (juce::MidiMessage::noteOn (1 + n, 50 + n, 0.7f), n * 20);
        notes.addEvent (juce::MidiMessage::controllerEvent (1, 1, 20), 200);
        for (int n = 0; n < 8; ++n)
            offs.addEvent (juce::MidiMessage::noteOff (1 + n, 50 + n), n * 20);

        {
            // A counter that saw nothing would let every check for zero pass, so one known
            // allocation is tried first.
            AllocationCounter counter;
            std::unique_ptr<int> probe (new int (1));
            ASSERT_EQ (counter.count(), 1); // the counter sees this thread's allocations
        }

        block.clear();
        host.sampler->processBlock (block, first, 256);

        {
            // The counted blocks repeat what the first one did, on more voices: eight notes on
            // eight channels and a new controller value, four quiet blocks, the note-offs that
            // start eight release zones, and one block more.
            AllocationCounter counter;
            block.clear();
            host.sampler->processBlock (block, notes, 256);
            for (int i = 0; i < 4; ++i)
            {
                block.clear();
                host.sampler->processBlock (block, steady, 256);
            }
            block.clear();
            host.sampler->processBlock (block, offs, 256);
            block.clear();
            host.sampler->processBlock (block, steady, 256);
            EXPECT_EQ (counter.count(), 0);
        }

        // Long enough for the streams to switch buffers and ask for refills, and for the players to
        // render in place from the loader's buffers and straight into the main bus. The blocks come far
        // faster than in real time: each waits for the refills it asked for, as the time between two
        // real-time blocks would let them finish, so that no stream runs past its buffers.
        {
            juce::MidiBuffer held;
            for (int n = 0; n < 8; ++n)
                held.addEvent (juce::MidiMessage::noteOn (1 + n, 60 + n, 0.9f), 0);
            host.sampler->processBlock (block, held, 256);
            host.waitForRefills();

            AllocationCounter counter;
            for (int i = 0; i < 400; ++i)
            {
                block.clear();
                host.sampler->processBlock (block, steady, 256);
                host.waitForRefills();
            }
            EXPECT_EQ (counter.count(), 0);
        }

        // Shows that the zeros above come from an engine at work: the last block is audible, and
        // more players are busy than the eight notes just held would need with one each.
        EXPECT_GT (block.getMagnitude (0, 0, 256), 0.01f);
        EXPECT_GT (host.status.busyWavePlayers.load(), 8);

        // What follows limits the buffers of streams, which is tested in mode 2 only.
        if (mode != 2)
            continue;

        // Streams the buffer pool has no buffers for (two pairs for more than eight streams) play their
        // preloads, then silence, and take the buffers the stopped streams give back: without allocating.
        // Once the streams stop, the refill thread takes their pairs back and those beyond the new
        // limit go. The same for the block store of streams of packed files (here all streams play one
        // file, whose blocks they share: three blocks leave them short of what each needs).
        auto& bufferPool = host.sampler->getRefillDispatcher()->getBufferPool();
        auto& blockStore = host.sampler->getRefillDispatcher()->getStreamBlocks();
        const int blockLimit = 3;
        EXPECT_EQ (blockStore.getNumHeldBlocks() > 0, packed) << "the streams above played from the blocks of their files";
        // The limits are lowered first, so that the pairs and blocks the stopped streams give back
        // are judged against the new ones.
        bufferPool.setLimit (2);
        blockStore.setLimit (blockLimit);
        host.sampler->turnOffAllVoices (false);
        // Renders one block after turning the voices off, then wakes the refill thread. The wait
        // is needed because that thread gives the buffers back in its own time.
        host.sampler->processBlock (block, steady, 256);
        host.sampler->getRefillDispatcher()->wakeIfRequested();
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return bufferPool.getNumPairs() <= 2 && blockStore.getNumHeldBlocks() == 0; }, 5000));
        blockStore.releaseFree();
        // The result is dropped here, so that the check after the next run looks at what that run
        // itself was short of.
        host.sampler->takeLateStreamBuffers();

        {
            juce::MidiBuffer held;
            for (int n = 0; n < 8; ++n)
                held.addEvent (juce::MidiMessage::noteOn (1 + n, 60 + n, 0.9f), 0);

            AllocationCounter counter;
            host.sampler->processBlock (block, held, 256);
            // Unlike the loop above, this one doesn't wait for refills: the streams are meant to
            // run short.
            for (int i = 0; i < 400; ++i)
            {
                block.clear();
                host.sampler->processBlock (block, steady, 256);
            }
            EXPECT_EQ (counter.count(), 0);
        }

        // If no buffer had come late, the shortage would not have happened and the zero above
        // would prove nothing. The two checks after it show that the engine coped without growing
        // past the limits.
        EXPECT_GT (host.sampler->takeLateStreamBuffers(), 0);
        EXPECT_LE (bufferPool.getNumPairs(), 2);
        EXPECT_LE (blockStore.getNumBlocks(), blockLimit);
    }
}

TEST_F (EngineFixture, ControllersPedalAndBendsAllocateNothingAndTakeOnlyNamedLocksTheFirstOnesIncluded)
{
    // Controller 1 starts a zone at its top value; controller 7 is bound to the group's volume, and
    // the instrument applies the bindings of every controller the engine reports, as the processor does.
    PresetBuilder preset;
    addRinging (preset, "a", sine);
    auto wheelTop = addRinging (preset, "wheelTop", level);
    wheelTop.setProperty ("onLoCC1", 127, nullptr);
    wheelTop.setProperty ("onHiCC1", 127, nullptr);
    juce::ValueTree bound ("cc");
    bound.setProperty ("number", 7, nullptr);
    juce::ValueTree binding ("binding");
    binding.setProperty ("level", "group", nullptr);
    binding.setProperty ("type", "amp", nullptr);
    binding.setProperty ("groupIndex", 0, nullptr);
    binding.setProperty ("parameter", "AMP_VOLUME", nullptr);
    bound.appendChild (binding, nullptr);
    preset.root.getChildWithName ("midi").appendChild (bound, nullptr);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));
    host.sampler->rebuildZoneIndex();

    struct Bindings : ZKMPESampler::Listener
    {
        void controllerMoved (int, int controller, int value) override { instrument->handleControllerMove (controller, value); }
        ZKInstrument* instrument = nullptr;
    } bindings;
    // Set before the listener is added, because the callback uses the pointer without checking it.
    bindings.instrument = host.instrument.get();
    host.sampler->addListener (&bindings);

    const auto cc = [] (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); };
    // Wheel values are 14 bits wide: 0 is fully down, 8192 the centre and 16383 fully up.
    const auto bend = [] (int channel, int value) { return juce::MidiMessage::pitchWheel (channel, value); };

    // In the order played, the first of each kind in this process among them (the first controller
    // without bindings first of all).
    const struct
    {
        const char* name;
        std::vector<juce::MidiMessage> messages;
    } blocks[] = {
        { "controller without bindings", { cc (20, 1), cc (21, 2), cc (20, 3) } },
        { "notes", { juce::MidiMessage::noteOn (1, 60, 0.8f), juce::MidiMessage::noteOn (2, 64, 0.6f) } },
        { "bound controller", { cc (7, 100), cc (7, 80) } },
        { "mod wheel", { cc (1, 20), cc (1, 60) } },
        { "mod wheel starting a zone", { cc (1, 127), cc (1, 0) } },
        { "sustain pedal", { cc (64, 127), juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOn (1, 62, 0.7f), cc (64, 0) } },
        { "pitch bends", { bend (1, 0), bend (2, 16383), bend (1, 8192) } },
        { "all at once", { cc (1, 127), cc (64, 127), bend (2, 3000), cc (7, 64), cc (22, 9), cc (64, 0), cc (1, 5) } },
    };

    juce::AudioBuffer<float> block (2, 256);

    // Without this a counter blind to some kind of lock would make the checks below pass. Where
    // lock counting isn't supported, only the allocations are checked.
    if (zktest::LockCounter::isSupported())
        ASSERT_EQ (zktest::LockCounter::countsOfKnownLocks(), 3); // the counter sees every kind

    for (const auto& b : blocks)
    {
        SCOPED_TRACE (b.name);
        juce::MidiBuffer midi;
        // Places the messages at separate positions within the block; the longest list has seven,
        // the last of them at 8 + 30 x 6 = 188 of 256 samples.
        for (size_t i = 0; i < b.messages.size(); ++i)
            midi.addEvent (b.messages[i], 8 + 30 * (int) i);

        // Starting at -1 makes the checks for zero fail if the thread never stored its results.
        int allocations = -1, locks = -1;
        juce::String described;

        // On a thread of its own, as the audio thread.
        std::thread audio ([&]
        {
            zktest::LockCounter lockCounter;
            zktest::allowNamedEngineLocks (lockCounter, *host.sampler);
            // Drops whatever the setup in the line before may have added, so that counting starts
            // from zero at the block.
            lockCounter.reset();
            AllocationCounter counter;
            block.clear();
            host.sampler->processBlock (block, midi, 256);
            // Read before describe() is called, since building its text may allocate.
            allocations = counter.count();
            locks = lockCounter.count();
            described = lockCounter.describe();
        });
        // The results are plain variables written by the other thread; after the join they can be
        // read without further synchronisation.
        audio.join();

        EXPECT_EQ (allocations, 0);
        if (zktest::LockCounter::isSupported())
            EXPECT_EQ (locks, 0) << described;
    }

    EXPECT_GT (block.getMagnitude (0, 0, 256), 0.01f);
    host.sampler->removeListener (&bindings);
}

TEST_F (EngineFixture, VoiceCountChangesWhileTheAudioThreadPlaysNeverDeadlock)
{
    PresetBuilder preset;
    addRinging (preset, "a", sine);
    auto cc = addRinging (preset, "cc", sine);
    cc.setProperty ("trigger", "cc", nullptr);
    cc.setProperty ("onLoCC1", 0, nullptr);
    cc.setProperty ("onHiCC1", 127, nullptr);

    SamplerHost host;
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 64));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 64);
        int value = 0;
        while (! stop)
        {
            juce::MidiBuffer midi;
            // The value differs from block to block, so the controller zone is started each time;
            // a repeated value would start nothing.
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (value++ % 127)), 0);
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + value % 40, 1.0f), 10);
            // Lets go of the note started 20 blocks earlier, as the notes repeat every 40: when
            // value is 25, note 65 starts and note 45, started at value 5, ends.
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (value + 20) % 40), 20);
            block.clear();
            host.sampler->processBlock (block, midi, 64);
            ++blocks;
        }
    });

    // Goes on until both threads have done enough of their work side by side (or a generous time cap).
    const auto start = juce::Time::getMillisecondCounter();
    int changes = 0;
    // Both goals must be met before the loop ends, unless 20 seconds have passed. The unsigned
    // subtraction stays right even if the millisecond counter wraps round.
    while ((changes < 40 || blocks.load() < 100) && juce::Time::getMillisecondCounter() - start < 20000)
    {
        // The voice count changes on every pass, while the mode follows a cycle of three. Within
        // six passes each of the two counts has therefore been combined with each of the two
        // modes.
        host.sampler->setMaxVoices (changes % 2 == 0 ? 20 : 30);
        host.sampler->setEngineMode (changes % 3 == 0 ? 1 : 2);
        ++changes;
    }

    // The audio loop ends only on this flag, so it has to be set before the join.
    stop = true;
    audio.join();

    EXPECT_GE (blocks.load(), 100);
    EXPECT_GE (changes, 40);
    // changes was incremented after the last call, so an even total means the last pass had an odd
    // number and asked for 30: after 40 changes, the last was number 39.
    EXPECT_EQ (host.sampler->getNumWavePlayers(), changes % 2 == 0 ? 30 : 20);
}

TEST_F (EngineFixture, ZonesReachTheMainBusNamedBusesAndAuxiliaryOutputsThroughTheirChains)
{
    auto gainEffect = [] (const char* decibels)
    {
        juce::ValueTree effect ("effect");
        effect.setProperty ("type", "gain", nullptr);
        effect.setProperty ("level", decibels, nullptr);
        return effect;
    };

    PresetBuilder preset;
    preset.root.getChildWithName ("effects").appendChild (gainEffect ("-6.0206"), nullptr); // bus 0 at one half

    juce::ValueTree bus ("bus");
    bus.setProperty ("output1Target", "MAIN_OUTPUT", nullptr);
    bus.setProperty ("busVolume", 1.0, nullptr);
    juce::ValueTree busEffects ("effects");
    busEffects.appendChild (gainEffect ("-12.0412"), nullptr); // bus 1 at one quarter
    bus.appendChild (busEffects, nullptr);
    preset.buses.appendChild (bus, nullptr);

    const struct { const char* name; int note; const char* target; } zones[] = {
        { "main", 60, "MAIN_OUTPUT" }, { "bus", 62, "BUS_1" }, { "aux", 64, "AUX_STEREO_OUTPUT_1" }
    };

    for (const auto& z : zones)
    {
        auto zone = addRinging (preset, z.name, level, z.note, z.note);
        // Each zone answers to one key, which is also its root note, so all three play the file
        // untransposed and their levels can be compared.
        zone.setProperty ("rootNote", z.note, nullptr);
        zone.setProperty ("output1Target", z.target, nullptr);
    }

    SamplerHost host;
    host.sampler->setEngineMode (1);
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));

    // Plays one note into four channels and returns the main output (channel 0) and the first
    // auxiliary output (channel 2), read at sample 1500, well after the note began. Turning the
    // voices off and rendering another 256 samples keeps the note out of the next measurement.
    auto levels = [&] (int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);
        const auto out = host.render (2048, midi, 4);
        host.sampler->turnOffAllVoices (false);
        host.render (256, {}, 4);
        return std::pair<float, float> { out.getSample (0, 1500), out.getSample (2, 1500) };
    };

    // The auxiliary route passes through neither gain effect, so it serves as the reference for
    // the others. It must be audible, as comparisons with a silent reference would hold for
    // silence too.
    const auto aux = levels (64);
    ASSERT_GT (aux.second, 0.05f);
    EXPECT_FLOAT_EQ (aux.first, 0.0f);

    const auto main = levels (60);
    EXPECT_NEAR (main.first, aux.second * 0.5f, 1.0e-4f);
    EXPECT_FLOAT_EQ (main.second, 0.0f);

    const auto viaBus = levels (62);
    // One quarter is the gain of bus 1 alone. If the bus also ran through the chain of bus 0 on
    // its way to the main output, one eighth would arrive.
    EXPECT_NEAR (viaBus.first, aux.second * 0.25f, 1.0e-4f);
    EXPECT_FLOAT_EQ (viaBus.second, 0.0f);

    // The instrument volume reaches the auxiliary outputs too.
    host.instrument->setVolume (0.5f, false);
    // Sample 1500 lies far beyond the 64 samples over which the new volume ramps in, so the full
    // halving is seen.
    const auto quieter = levels (64);
    EXPECT_NEAR (quieter.second, aux.second * 0.5f, 1.0e-4f);
}
