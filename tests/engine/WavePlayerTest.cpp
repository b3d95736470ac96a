/*
 * Renders short notes through a sampler host and checks the sound sample by sample: pitch, gain,
 * pan, looping, glide, routing, filter bindings and volume ramps. A test writes a sine or
 * constant-level file, describes a zone with a preset builder, sets the engine mode, loads the
 * preset and renders a MIDI buffer. Constant-level files turn output samples into direct gain
 * readings, while sines serve for frequency and for finding steps in the signal. Many tests repeat
 * their cases in memory and streaming mode with the same expectations, and one compares the two
 * renders directly.
 */
#include "SamplerTestSupport.h"

#include "effects/ZKFilterProcessors.h"
#include "modulation/ZKBinding.h"
#include "modulation/ZKWavetables.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace samplertest;

namespace
{
// The two values are passed to setEngineMode and also index the pair of renders as mode - 1 in the
// comparison test, so they have to stay 1 and 2 there.
constexpr int memoryMode = 1;
constexpr int streamingMode = 2;

const char* modeName (int mode) { return mode == memoryMode ? "memory" : "streaming"; }

// Memory or streaming with small buffers, so that a few seconds of audio switch buffers many times.
// A read buffer holds what one block needs at the highest playback rate (32 x the block size).
void useMode (SamplerHost& host, int mode, int readFrames = 3000)
{
    // Automatic mode selection goes off, so that the mode set on the next line is the one the test
    // runs in.
    host.sampler->setAutoEngineMode (false);
    host.sampler->setEngineMode (mode);
    // The default of 3000 frames covers a 512-sample block up to a ratio of about 5.8. The tests
    // that keep the default play at ratios below 1.4; a test with higher notes has to pass a
    // larger size.
    host.sampler->setReadBufferSize (readFrames);
    host.sampler->setPreloadBufferSize (2000);
}

// Builds a buffer with a single note-on on channel 1. No note-off follows, so the note stays held
// for the whole render; the position is a sample offset from the start of that render.
juce::MidiBuffer noteAt (int note, float velocity, int position = 0)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), position);
    return midi;
}

// The magnitude is the largest absolute sample value in the range, so a result of exactly 0 proves
// that every sample in it is silent.
float peak (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return b.getMagnitude (channel, start, length);
}
} // namespace

// The expected frequency is 100 x 2^((note - 60) x keyTrack / 12). Note 72 gives 200 Hz, or 100 Hz
// with key track 0, and note 120 is five octaves up at 3200 Hz. Note 127 would come to about 4795
// Hz, but the ratio stops at 32, so it sounds like note 120.
TEST (WavePlayer, PitchFollowsNoteRootAndKeyTrackUpToRatio32)
{
    struct Case
    {
        int note;
        float keyTrack;
        double expectedHz;
    };

    // A 100 Hz sine recorded at 44.1 kHz, played at 44.1 kHz with root note 60.
    const Case cases[] = { { 60, 1.0f, 100.0 }, { 72, 1.0f, 200.0 }, { 48, 1.0f, 50.0 },
                           { 72, 0.0f, 100.0 }, { 120, 1.0f, 3200.0 }, { 127, 1.0f, 3200.0 } };

    const auto folder = zktest::makeTempFolder ("pitch");
    const auto file = writeSineFile (folder.getChildFile ("sine.wav"), 100.0, 44100.0, 44100);

    for (const int mode : { memoryMode, streamingMode })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (modeName (mode)) + " note " + juce::String (c.note) + " key track " + juce::String (c.keyTrack));
            SamplerHost host;
            // At ratio 32 one block of 512 samples consumes 16384 source frames, so the read
            // buffer is made that large here.
            useMode (host, mode, 32 * 512);
            PresetBuilder preset;
            auto zone = preset.addZone ("z", file);
            zone.setProperty ("pitchKeyTrack", c.keyTrack, nullptr);
            zone.setProperty ("loopEnabled", true, nullptr);
            zone.setProperty ("loopStart", 0, nullptr);
            // The loop end is the last frame played, so 0 to 44099 covers all 44100 frames, or 100
            // whole sine periods, and the seam adds no step. Without a loop, note 120 would run
            // out of file after about 1378 samples.
            zone.setProperty ("loopEnd", 44099, nullptr);
            ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

            const auto out = host.renderPaced (22050, noteAt (c.note, 1.0f));
            // The measurement skips the first 2048 samples, which hold the fade-in, and allows an
            // error of one percent.
            EXPECT_NEAR (measureFrequency (out, 0, 2048, 20000, 44100.0), c.expectedHz, c.expectedHz * 0.01);
        }
    }
}

// Renders each case once per mode from a fresh host and compares both channels sample by sample.
// The file is 44.1 kHz and the host 48 kHz, so even note 60 reads at a ratio of 0.91875 and
// interpolates between frames.
TEST (WavePlayer, StreamingPlaysExactlyWhatMemoryPlays)
{
    struct Case
    {
        const char* name;
        int note;
        // Zone properties written as name="value" pairs separated by spaces; an empty string
        // leaves the zone at the builder's defaults.
        juce::String attributes;
    };

    const Case cases[] = { { "one-shot at the recorded pitch", 60, "" },
                           { "one-shot played higher, to its end", 64, "end=\"30000\"" },
                           { "loop with equal-power crossfade", 55,
                             "loopEnabled=\"1\" loopStart=\"8000\" loopEnd=\"15999\" loopCrossfade=\"2000\"" },
                           { "loop played higher", 67, "loopEnabled=\"1\" loopStart=\"8000\" loopEnd=\"9999\" loopCrossfade=\"300\"" },
                           { "loop with linear crossfade and a late start", 59,
                             "start=\"5000\" loopEnabled=\"1\" loopStart=\"9000\" loopEnd=\"11499\" loopCrossfade=\"700\" "
                             "loopCrossfadeMode=\"linear\"" } };

    const auto folder = zktest::makeTempFolder ("identity");
    const auto file = writeSineFile (folder.getChildFile ("sine.wav"), 233.0, 44100.0, 40000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> renders[2];

        for (const int mode : { memoryMode, streamingMode })
        {
            SamplerHost host;
            useMode (host, mode);
            PresetBuilder preset;
            auto zone = preset.addZone ("z", file);
            // Quotes are given as quote characters, so a space inside them would not split a pair.
            // The token end="30000" becomes the property end with the text 30000, and tokens
            // without an equals sign are skipped.
            for (const auto& attribute : juce::StringArray::fromTokens (c.attributes, " ", "\""))
                if (attribute.contains ("="))
                    zone.setProperty (attribute.upToFirstOccurrenceOf ("=", false, false),
                                      attribute.fromFirstOccurrenceOf ("=", false, false).unquoted(), nullptr);

            ASSERT_TRUE (host.loadPreset (preset.root, 48000.0, 480));
            // The note starts at sample 100 of a 480-sample block, so a start inside a block is
            // compared too. The 96000 samples outlast both one-shots: 40000 frames at 0.91875 take
            // about 43540 samples.
            renders[mode - 1] = host.renderPaced (96000, noteAt (c.note, 0.8f, 100));
        }

        // Two silent renders would match perfectly, so the memory render must first be shown to
        // hold sound.
        ASSERT_GT (peak (renders[0], 0, 0, 96000), 0.05f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 96000; ++i)
                if (std::abs (renders[0].getSample (ch, i) - renders[1].getSample (ch, i)) > 1.0e-6f)
                {
                    ADD_FAILURE() << "channel " << ch << " sample " << i << ": memory " << renders[0].getSample (ch, i)
                                  << ", streaming " << renders[1].getSample (ch, i);

                    // The break leaves the inner loop alone; setting ch to 2 ends the outer one as
                    // well, so a case reports its first differing sample instead of thousands.
                    ch = 2;
                    break;
                }
    }
}

// Plays a constant level of 0.5, so that each output sample shows the product of all gains at that
// moment. The case table varies velocity, velocity tracking and the instrument pan.
TEST (WavePlayer, FadesInAndAppliesEqualPowerPanAndVelocity)
{
    struct Case
    {
        const char* name;
        float velocity;
        float ampVelTrack;
        int globalPan; // percent
        float expectedLeft, expectedRight;
    };

    const float centre = 0.5f * 0.70710678f * 0.70710678f * 0.70710678f; // a level of 0.5 through three centred pans
    // The centre value is about 0.1768. With the instrument pan hard left, its left gain is 1 and
    // the two other centred pans still give 0.7071 x 0.7071 = 0.5, hence 0.25 on the left and
    // nothing on the right.
    const Case cases[] = { { "centred", 1.0f, 1.0f, 0, centre, centre },
                           { "velocity tracked", 0.5f, 1.0f, 0, centre * 0.5f, centre * 0.5f },
                           { "velocity ignored", 0.2f, 0.0f, 0, centre, centre },
                           { "instrument hard left", 1.0f, 1.0f, -100, 0.5f * 0.5f, 0.0f } };

    const auto folder = zktest::makeTempFolder ("gains");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 20000);

    for (const int mode : { memoryMode, streamingMode })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (modeName (mode)) + " " + c.name);
            SamplerHost host;
            useMode (host, mode);
            PresetBuilder preset;
            preset.groups.setProperty ("globalPan", c.globalPan, nullptr);
            preset.addZone ("z", file).setProperty ("ampVelTrack", c.ampVelTrack, nullptr);
            ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));

            const auto out = host.renderPaced (2000, noteAt (60, c.velocity, 10));

            // The note-on is at sample 10, so sample 9 is the last one before it and has to be
            // exactly zero.
            EXPECT_EQ (out.getSample (0, 9), 0.0f);
            // Gain and volume both ramp up from silence over the first 64 samples.
            EXPECT_LT (out.getSample (0, 10), c.expectedLeft * 0.05f + 1.0e-6f);
            EXPECT_LT (out.getSample (0, 40), out.getSample (0, 60) + 1.0e-6f);
            // Sample 74 is 64 samples after the note-on at 10, where the ramps have ended and the
            // full level is due; sample 1500 shows that the level then holds.
            EXPECT_NEAR (out.getSample (0, 74), c.expectedLeft, 1.0e-4);
            EXPECT_NEAR (out.getSample (0, 1500), c.expectedLeft, 1.0e-4);
            EXPECT_NEAR (out.getSample (1, 1500), c.expectedRight, 1.0e-4);
        }
    }
}

// Equal-power gain for the right channel follows sin((pan + 1) x 45 degrees): 0.7071 at 0 and 0 at
// -1. Carried on to -3 the sine would reach -1 and flip the channel, so a pan outside -1 to 1 has
// to give the gain of the nearest edge.
TEST (WavePlayer, PanBeyondTheEdgesNeverInvertsAChannel)
{
    const auto& sine = ZKWavetables::getShared().getSineTable();
    const int size = ZKWavetables::wavetableSize;

    EXPECT_NEAR (ZKWavePlayer::panGain (sine, size, 0.0, true), 0.70710678f, 1.0e-3);
    EXPECT_NEAR (ZKWavePlayer::panGain (sine, size, -1.0, true), 0.0f, 1.0e-6);
    EXPECT_NEAR (ZKWavePlayer::panGain (sine, size, -1.0, false), 1.0f, 1.0e-6);

    // NaN is among the inputs because it compares false with everything: a NaN gain would fail
    // both range checks, so the function has to turn it into an ordinary number.
    for (const double pan : { -3.0, -1.7, 1.5, 4.0, std::nan ("") })
        for (const bool right : { false, true })
        {
            const auto g = ZKWavePlayer::panGain (sine, size, pan, right);
            EXPECT_GE (g, 0.0f) << pan;
            EXPECT_LE (g, 1.0f) << pan;
        }

    EXPECT_NEAR (ZKWavePlayer::panGain (sine, size, -3.0, true), 0.0f, 1.0e-6);
    EXPECT_NEAR (ZKWavePlayer::panGain (sine, size, 4.0, true), 1.0f, 1.0e-6);
}

TEST (WavePlayer, OneShotEndsAtItsEndFrameAndFreesThePlayer)
{
    const auto folder = zktest::makeTempFolder ("oneshot");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 5000);

    for (const int mode : { memoryMode, streamingMode })
    {
        SCOPED_TRACE (modeName (mode));
        SamplerHost host;
        useMode (host, mode);
        PresetBuilder preset;
        // The end frame is itself played, so 2999 means 3000 frames. File and host share one rate
        // and the note is the root, so from sample 100 the sound covers samples 100 to 3099.
        preset.addZone ("z", file).setProperty ("end", 2999, nullptr);
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

        const auto out = host.renderPaced (4096, noteAt (60, 1.0f, 100));
        EXPECT_GT (out.getSample (0, 100 + 2999), 0.1f);
        // The range runs from sample 3100 to the end of the render, and its silence is checked for
        // exact zero, so not even a faint tail may remain.
        EXPECT_EQ (peak (out, 0, 100 + 3000, 4096 - 3100), 0.0f);
        EXPECT_EQ (peak (out, 1, 100 + 3000, 4096 - 3100), 0.0f);
        // Silence alone would not show that the player was given back; a finished one-shot must
        // also leave the list of busy players.
        EXPECT_TRUE (host.busyPlayers().isEmpty());
    }
}

TEST (WavePlayer, LoopsWithoutClicksAcrossLoopPointsAndBufferSwitches)
{
    // 441 frames per period: a loop of whole periods joins without a step.
    const auto folder = zktest::makeTempFolder ("loop");
    const auto file = writeSineFile (folder.getChildFile ("sine.wav"), 100.0, 44100.0, 10000);

    for (const int mode : { memoryMode, streamingMode })
    {
        SCOPED_TRACE (modeName (mode));
        SamplerHost host;
        useMode (host, mode);
        PresetBuilder preset;
        auto zone = preset.addZone ("z", file);
        zone.setProperty ("loopEnabled", true, nullptr);
        zone.setProperty ("loopStart", 882, nullptr);
        // The loop starts after two periods and holds seven: 882 to 3968 inclusive, 3087 frames.
        // Dropping the - 1 would add a frame and break the whole-period length.
        zone.setProperty ("loopEnd", 882 + 441 * 7 - 1, nullptr);
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

        // Note 64 reads about 1.26 frames per sample, so two seconds use some 111000 frames and
        // pass the loop seam about 35 times.
        const auto out = host.renderPaced (44100 * 2, noteAt (64, 1.0f));
        const double hz = 100.0 * std::pow (2.0, 4.0 / 12.0);
        const auto amplitude = peak (out, 0, 4096, 40000);
        // A sine of amplitude A changes by at most A x 2 x pi x hz / rate between samples. At
        // about 126 Hz that is 1.8 percent of the amplitude; five percent headroom is added, and
        // any larger step counts as a click.
        const auto maxStep = (float) (amplitude * 2.0 * juce::MathConstants<double>::pi * hz / 44100.0 * 1.05);

        EXPECT_GT (amplitude, 0.1f);
        // Starting at sample 200 keeps the fade-in out of the check, since its rising gain adds to
        // the slope.
        for (int i = 200; i < out.getNumSamples(); ++i)
            ASSERT_LE (std::abs (out.getSample (0, i) - out.getSample (0, i - 1)), maxStep) << "at " << i;

        EXPECT_NEAR (measureFrequency (out, 0, 44100, 44000, 44100.0), hz, 0.5);
    }
}

TEST (WavePlayer, GlideMovesThePitchFromTheLastNote)
{
    const auto folder = zktest::makeTempFolder ("glide");
    const auto file = writeSineFile (folder.getChildFile ("sine.wav"), 100.0, 44100.0, 44100);

    for (const int mode : { memoryMode, streamingMode })
    {
        SCOPED_TRACE (modeName (mode));
        SamplerHost host;
        useMode (host, mode);
        PresetBuilder preset;
        auto zone = preset.addZone ("z", file);
        zone.setProperty ("glideMode", "always", nullptr);
        // 0.512 s at 48 kHz is 24576 samples, so the halfway point falls on sample 12288, where a
        // glide from 60 to 64 stands at exactly 62.
        zone.setProperty ("glideTime", 0.512, nullptr);
        ASSERT_TRUE (host.loadPreset (preset.root, 48000.0, 512));

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        // The note-off and the second note-on share sample 1000. A MIDI buffer keeps events of
        // equal time in the order they were added, so note 60 is released before note 64 starts.
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1000);
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, 1.0f), 1000);
        // The second note reads roughly 43250 of the file's 44100 frames in this time, so its
        // player is still busy and can be inspected after the render.
        const auto out = host.renderPaced (1000 + 40000, midi);

        ZKWavePlayer* gliding = nullptr;
        // The player of note 60 may still be in the list, so the wanted one is picked by its note.
        for (auto* p : host.busyPlayers())
            if (p->note == 64)
                gliding = p;

        ASSERT_NE (gliding, nullptr);
        EXPECT_EQ (gliding->glideSourceNote, 60);
        EXPECT_FLOAT_EQ (gliding->getCurrentNote (12288), 62.0f);
        EXPECT_FLOAT_EQ (gliding->getCurrentNote (30000), 64.0f);

        // Rendered: the pitch rises through the glide and settles on note 64.
        const double start = measureFrequency (out, 0, 1200, 2400, 48000.0);
        // The glide ends at sample 1000 + 24576 = 25576. Measuring from 27000 therefore sees the
        // settled pitch, about 126 Hz.
        const double end = measureFrequency (out, 0, 1000 + 26000, 12000, 48000.0);
        EXPECT_LT (start, 100.0 * std::pow (2.0, 1.0 / 12.0));
        EXPECT_NEAR (end, 100.0 * std::pow (2.0, 4.0 / 12.0), 1.0);
    }
}

// With the amplitude envelope off there is no release stage to fade the sound, so the note-off at
// sample 1000 must change nothing: all 6000 frames play, and then the player becomes free.
TEST (WavePlayer, ReleaseWithoutAmplitudeEnvelopePlaysToTheEnd)
{
    const auto folder = zktest::makeTempFolder ("noenv");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 6000);

    SamplerHost host;
    useMode (host, streamingMode);
    PresetBuilder preset;
    preset.addZone ("z", file).setProperty ("ampEnvEnabled", false, nullptr);
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1000);
    const auto out = host.renderPaced (8000, midi);

    EXPECT_GT (out.getSample (0, 5990), 0.1f);
    EXPECT_EQ (peak (out, 0, 6000, 2000), 0.0f);
    EXPECT_TRUE (host.busyPlayers().isEmpty());
}

TEST (WavePlayer, RoutesToMainBusAuxiliaryOutputsAndInternalBuses)
{
    const auto folder = zktest::makeTempFolder ("routing");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 20000);
    const float centre = 0.5f * 0.70710678f * 0.70710678f * 0.70710678f;

    SamplerHost host;
    useMode (host, memoryMode);
    PresetBuilder preset;
    auto zone = preset.addZone ("z", file);
    zone.setProperty ("output2Target", "AUX_STEREO_OUTPUT_1", nullptr);
    zone.setProperty ("output2Volume", 0.5, nullptr);
    zone.setProperty ("output3Target", "BUS_1", nullptr);
    zone.setProperty ("output3Volume", 0.5, nullptr);
    zone.setProperty ("output4Target", "AUX_STEREO_OUTPUT_2", nullptr); // the output has no such pair
    juce::ValueTree bus ("bus");
    // The bus gets a target of its own; its signal joins the first auxiliary pair next to what the
    // zone sends there directly.
    bus.setProperty ("output1Target", "AUX_STEREO_OUTPUT_1", nullptr);
    preset.buses.appendChild (bus, nullptr);
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

    // Four output channels give the main pair (0 and 1) and one auxiliary pair (2 and 3). Each
    // route to the auxiliary pair carries half the level, and 0.5 + 0.5 brings it back to the
    // centre level.
    const auto out = host.renderPaced (2000, noteAt (60, 1.0f), 4);
    EXPECT_NEAR (out.getSample (0, 1000), centre, 1.0e-4);
    EXPECT_NEAR (out.getSample (1, 1000), centre, 1.0e-4);
    // Straight to the first auxiliary pair at half, plus bus 1 (half) which the bus sends there too.
    EXPECT_NEAR (out.getSample (2, 1000), centre, 1.0e-4);
    EXPECT_NEAR (out.getSample (3, 1000), centre, 1.0e-4);
}

TEST (WavePlayer, VelocityBindingSetsOnlyThisPlayersFilterOfTheNamedGroup)
{
    const auto folder = zktest::makeTempFolder ("velocity");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 20000);

    SamplerHost host;
    useMode (host, memoryMode);
    PresetBuilder preset;

    // Both groups get the same lowpass at 5000 Hz and a zone on the same note, so one note-on
    // starts two players that differ in their group alone. The binding names group index 0, which
    // is "a".
    for (const auto* name : { "a", "b" })
    {
        auto group = preset.addGroup (name);
        juce::ValueTree effects ("effects"), effect ("effect");
        effect.setProperty ("type", "lowpass", nullptr);
        effect.setProperty ("frequency", 5000.0, nullptr);
        effects.appendChild (effect, nullptr);
        group.appendChild (effects, nullptr);
        preset.addZone (name, file);
    }

    juce::ValueTree velocity ("velocity"), binding ("binding");
    binding.setProperty ("level", "group", nullptr);
    binding.setProperty ("type", "effect", nullptr);
    binding.setProperty ("effectIndex", 0, nullptr);
    binding.setProperty ("groupIndex", 0, nullptr);
    binding.setProperty ("parameter", "FX_FILTER_FREQUENCY", nullptr);
    binding.setProperty ("translation", "linear", nullptr);
    // An output range of 0 to 1 hands the velocity on unchanged as a position on the filter's
    // frequency scale, where 0.5 stands for 1100 Hz.
    binding.setProperty ("translationOutputMin", 0.0, nullptr);
    binding.setProperty ("translationOutputMax", 1.0, nullptr);
    velocity.appendChild (binding, nullptr);
    preset.root.getChildWithName ("midi").appendChild (velocity, nullptr);
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

    host.renderPaced (600, noteAt (60, 0.5f));
    const auto players = host.busyPlayers();
    ASSERT_EQ (players.size(), 2);

    for (auto* p : players)
    {
        // Each player has its own effect chain, and position 0 in it matches the binding's
        // effectIndex. The cast gives null if another kind of processor sits there.
        auto* filter = dynamic_cast<ZKFilterProcessor*> (p->effectChain.getProcessor (0));
        ASSERT_NE (filter, nullptr);
        const bool named = p->sound->getGroupIndex() == 0;
        SCOPED_TRACE (named ? "named group" : "other group");
        EXPECT_NEAR (filter->cutoff, named ? 1100.0f : 5000.0f, 0.5f);
    }

    // The shared binding is left as the preset gave it.
    auto bindings = host.instrument->getVelocityBindings();
    // The binding is shared by all players, so working out one player's cutoff must not add an
    // entry or rewrite the translation type.
    ASSERT_EQ (bindings->size(), 1);
    EXPECT_EQ (bindings->getFirst()->translationType, (int) TranslationType::LINEAR);

    // A second note with another velocity gets its own cutoff again, without converting anything.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    // One second outlasts the 20000-frame file, so the players of the first note are finished and
    // the loop below meets those of note 62.
    host.renderPaced (44100, midi);
    host.renderPaced (600, noteAt (62, 1.0f));

    // Full velocity: 11000 Hz at 0.9 rising to 22000 Hz at 1.0001.
    for (auto* p : host.busyPlayers())
        if (p->sound->getGroupIndex() == 0)
            EXPECT_NEAR (dynamic_cast<ZKFilterProcessor*> (p->effectChain.getProcessor (0))->cutoff,
                         11000.0f + 11000.0f * 0.1f / 0.1001f, 1.0f);
}

TEST (WavePlayer, GroupAndTagVolumesScaleThePlayerAndChangesRamp)
{
    const auto folder = zktest::makeTempFolder ("volumes");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 40000);
    const float centre = 0.5f * 0.70710678f * 0.70710678f * 0.70710678f;

    SamplerHost host;
    useMode (host, streamingMode);
    PresetBuilder preset;
    auto group = preset.addGroup ("g");
    group.setProperty ("volume", 0.5, nullptr);
    preset.addTag ("soft");
    auto soft = preset.tags.getChild (0);
    soft.setProperty ("volume", 0.5, nullptr);
    preset.addZone ("z", file).setProperty ("tags", "soft", nullptr);
    ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 512));

    auto out = host.renderPaced (3000, noteAt (60, 1.0f));
    // Group volume 0.5 times tag volume 0.5 gives a quarter of the centre level, about 0.0442.
    EXPECT_NEAR (out.getSample (0, 2000), centre * 0.25f, 1.0e-5);

    // A tag volume change reaches the playing note as a 64-sample ramp.
    host.instrument->tagsTree.getChild (0).setProperty ("volume", 1.0, nullptr);
    // No new MIDI is sent: the held note simply plays on. Sample 10 must lie strictly between the
    // old and the new level, which rules out both a jump and a late start, and by sample 100 the
    // ramp is over.
    out = host.renderPaced (512);
    EXPECT_GT (out.getSample (0, 10), centre * 0.25f + 1.0e-5f);
    EXPECT_LT (out.getSample (0, 10), centre * 0.5f - 1.0e-5f);
    EXPECT_NEAR (out.getSample (0, 100), centre * 0.5f, 1.0e-5);
}
