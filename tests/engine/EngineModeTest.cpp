/*
 * Exercises the sampler engine's two playback modes, 1 holding sample files in memory and 2
 * streaming them from disk, along with the buffer sizes that go with them. Apart from the first
 * test, which needs no audio, the tests write a file of known length into a temporary folder,
 * describe zones for it in a preset, load that into a host and then inspect the zones or render
 * notes. Settings made before loading take effect with the load. Settings made afterwards mark the
 * engine as needing a rebuild, and zones and players change over when rebuildBuffersIfNeeded runs.
 */
#include "SamplerTestSupport.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace samplertest;

namespace
{
// Returns the first loaded zone whose name matches, or nullptr, so names have to be unique within
// a preset and the preset must be loaded first. The pointer is borrowed from the host's
// instrument.
ZKSamplerSound* zoneNamed (SamplerHost& host, const juce::String& name)
{
    for (auto* z : host.instrument->sounds)
        if (z->getSampleTree().getProperty ("name").toString() == name)
            return z;
    return nullptr;
}

// Builds a buffer with a single full-velocity note-on and no note-off. A voice started this way
// runs until its sample ends or the engine stops it, which is what lets the tests check where the
// sound stops.
juce::MidiBuffer noteAt (int note, int position = 0)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), position);
    return midi;
}
} // namespace

TEST (EngineMode, SettersMarkARebuildOnlyWhenSomethingChanges)
{
    SamplerHost host;
    auto& engine = *host.sampler;
    // Clears whatever mark construction may have left, so that the first case starts from an
    // unmarked engine.
    engine.rebuildBuffersIfNeeded();
    ASSERT_FALSE (engine.needsBufferRebuild);

    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool marks;
    };

    // Order does not matter between cases because the loop rebuilds after each one. Setting
    // automatic mode marks a rebuild even when the value stays the same, unlike the other setters.
    const Case cases[] = {
        { "same read size", [&] { engine.setReadBufferSize (engine.getReadBufferSize()); }, false },
        { "same preload size", [&] { engine.setPreloadBufferSize (engine.getPreloadBufferSize()); }, false },
        { "same engine mode", [&] { engine.setEngineMode (engine.getEngineMode()); }, false },
        { "same automatic mode", [&] { engine.setAutoEngineMode (engine.getAutoEngineMode()); }, true },
        { "new read size", [&] { engine.setReadBufferSize (engine.getReadBufferSize() + 1); }, true },
        { "new preload size", [&] { engine.setPreloadBufferSize (engine.getPreloadBufferSize() + 1); }, true },
        { "new engine mode", [&] { engine.setEngineMode (3 - engine.getEngineMode()); }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.change();
        EXPECT_EQ (engine.needsBufferRebuild, c.marks);
        engine.rebuildBuffersIfNeeded();
        EXPECT_FALSE (engine.needsBufferRebuild);
    }
}

TEST (EngineMode, AutomaticModeStreamsWith16384FramesFromTheNextRebuild)
{
    const auto folder = zktest::makeTempFolder ("auto");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 100000);

    SamplerHost host;
    auto& engine = *host.sampler;
    // Starting in memory mode makes the later switch visible: the file is wholly in memory and the
    // zone has no preload until the rebuild.
    engine.setEngineMode (1);
    PresetBuilder preset;
    preset.addZone ("z", file);
    ASSERT_TRUE (host.loadPreset (preset.root));
    auto* zone = zoneNamed (host, "z");
    ASSERT_NE (zone, nullptr);
    EXPECT_TRUE (zone->getCacheFile()->inMemory.load());

    // Leaves a voice sounding, 1000 samples into a 100000-frame file, so that the mode change has
    // something to stop.
    host.renderPaced (1000, noteAt (60));
    ASSERT_FALSE (host.busyPlayers().isEmpty());

    engine.setAutoEngineMode (true);
    EXPECT_EQ (engine.getEngineMode(), 2);
    EXPECT_EQ (engine.getReadBufferSize(), 16384);
    EXPECT_EQ (engine.getPreloadBufferSize(), 16384);
    EXPECT_TRUE (engine.needsBufferRebuild);
    EXPECT_TRUE (host.busyPlayers().isEmpty()); // the mode change stopped every voice

    // Nothing is rebuilt until asked.
    EXPECT_EQ (engine.getWavePlayer (0)->sampleLoader.getBufferSize(), 0);
    EXPECT_EQ (zone->getPreloadSize(), 0);

    engine.rebuildBuffersIfNeeded();
    EXPECT_EQ (engine.getWavePlayer (0)->sampleLoader.getBufferSize(), 16384);
    // The first and last players are both checked, as the rebuild has to reach the whole pool and
    // not just the players in use.
    EXPECT_EQ (engine.getWavePlayer (engine.getNumWavePlayers() - 1)->sampleLoader.getBufferSize(), 16384);
    EXPECT_EQ (zone->getRequestedPreloadSize(), 16384);
    EXPECT_FALSE (zone->getCacheFile()->inMemory.load());

    // Streamed, the zone still plays all of its 100000 frames.
    const auto out = host.renderPaced (110000, noteAt (60));
    // The file is at a constant level, so a sample 10 frames before its end must still sound and
    // one 10 frames after must be silent. The margin leaves room for edge effects at frame 100000.
    EXPECT_GT (out.getSample (0, 99990), 0.1f);
    EXPECT_EQ (out.getMagnitude (0, 100010, 9990), 0.0f);
}

TEST (EngineMode, PreloadIsTheLargerOfPreloadAndReadSize)
{
    const auto folder = zktest::makeTempFolder ("preload");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 50000);

    SamplerHost host;
    // With 10000 against 20000 the read size wins. The file's 50000 frames exceed both, so its
    // length cannot decide the result.
    host.sampler->setPreloadBufferSize (10000);
    host.sampler->setReadBufferSize (20000);
    PresetBuilder preset;
    preset.addZone ("z", file);
    ASSERT_TRUE (host.loadPreset (preset.root));
    EXPECT_EQ (zoneNamed (host, "z")->getRequestedPreloadSize(), 20000);
    EXPECT_EQ (zoneNamed (host, "z")->getPreloadSize(), 20000);
}

TEST (EngineMode, ZonesPlayFromMemoryByEngineModeOrTheirOwnSetting)
{
    // The memory and automatic zones get files of their own because the in-memory state belongs to
    // the cached file, not the zone. On a shared file, one zone's setting would show up in the
    // other's result.
    const auto folder = zktest::makeTempFolder ("modes");
    const auto shared = writeLevelFile (folder.getChildFile ("shared.wav"), 0.5f, 44100.0, 30000);
    const auto own = writeLevelFile (folder.getChildFile ("own.wav"), 0.5f, 44100.0, 30000);
    const auto streamed = writeLevelFile (folder.getChildFile ("streamed.wav"), 0.5f, 44100.0, 30000);

    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE (mode == 1 ? "memory engine" : "streaming engine");
        SamplerHost host;
        host.sampler->setEngineMode (mode);
        PresetBuilder preset;
        preset.addZone ("a", shared, 0, 59);
        preset.addZone ("b", shared, 60, 127);
        preset.addZone ("memory", own).setProperty ("playbackMode", "memory", nullptr);
        preset.addZone ("auto", streamed);
        ASSERT_TRUE (host.loadPreset (preset.root));

        auto* memoryZone = zoneNamed (host, "memory");
        auto* autoZone = zoneNamed (host, "auto");
        EXPECT_TRUE (memoryZone->getCacheFile()->inMemory.load());
        // A zone played from memory keeps no preload, so its size is 0 in both engine modes.
        EXPECT_EQ (memoryZone->getPreloadSize(), 0);
        EXPECT_EQ (autoZone->getCacheFile()->inMemory.load(), mode == 1);
        EXPECT_EQ (autoZone->getPreloadSize() == 0, mode == 1);

        // Two zones of one file share it, and in memory mode its one whole-file buffer.
        auto* a = zoneNamed (host, "a");
        auto* b = zoneNamed (host, "b");
        EXPECT_EQ (a->getCacheFile(), b->getCacheFile());
        if (mode == 1)
        {
            const auto* buffer = a->getCacheFile()->wholeFileBuffer.get();
            ASSERT_NE (buffer, nullptr);
            // Prepares the second zone once more. The buffer's address must stay the same, since
            // the first zone may be reading from it.
            host.sampler->initPreloadBuffer (b);
            EXPECT_EQ (a->getCacheFile()->wholeFileBuffer.get(), buffer); // not read again
        }
    }
}

TEST (EngineMode, FileSharedByMemoryAndStreamedZonesPlaysForBoth)
{
    const auto folder = zktest::makeTempFolder ("mixed");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 30000);

    // The memory zone first and last in the list: whichever is prepared last, the file stays in memory.
    for (const bool memoryFirst : { true, false })
    {
        SCOPED_TRACE (memoryFirst ? "memory zone first" : "memory zone last");
        SamplerHost host;
        host.sampler->setReadBufferSize (4096);
        host.sampler->setPreloadBufferSize (4096);
        PresetBuilder preset;
        auto memoryZone = preset.addZone ("memory", file, 60, 60);
        memoryZone.setProperty ("playbackMode", "memory", nullptr);
        // The last argument moves the zone's root to 62, so note 62 plays at the original speed
        // and the end checks at 30000 frames hold for both notes.
        auto streamedZone = preset.addZone ("streamed", file, 62, 62, 62);
        if (! memoryFirst)
        {
            // The local handle keeps the removed tree alive until it is appended again, now behind
            // the streamed zone.
            streamedZone.getParent().removeChild (memoryZone, nullptr);
            streamedZone.getParent().appendChild (memoryZone, nullptr);
        }
        ASSERT_TRUE (host.loadPreset (preset.root));

        host.sampler->setReadBufferSize (4000); // a rebuild prepares every zone again
        host.sampler->rebuildBuffersIfNeeded();
        ASSERT_TRUE (zoneNamed (host, "memory")->getCacheFile()->inMemory.load());

        for (const int note : { 60, 62 })
        {
            SCOPED_TRACE (note);
            const auto out = host.renderPaced (40000, noteAt (note));
            EXPECT_GT (out.getSample (0, 29000), 0.1f);
            EXPECT_EQ (out.getMagnitude (0, 30010, 9990), 0.0f);
        }
    }
}

TEST (EngineMode, LongFileHeldInMemoryStreamsItsFullLengthAgain)
{
    // 150 seconds at 100 Hz: memory holds the first 100 seconds.
    const auto folder = zktest::makeTempFolder ("long");
    const auto file = writeLevelFile (folder.getChildFile ("long.wav"), 0.5f, 100.0, 15000);

    SamplerHost host;
    host.sampler->setEngineMode (1);
    PresetBuilder preset;
    preset.addZone ("z", file);
    // The host also runs at 100 Hz, so one output sample uses one file frame and positions in the
    // render equal positions in the file.
    ASSERT_TRUE (host.loadPreset (preset.root, 100.0, 64));
    auto* zone = zoneNamed (host, "z");
    // The end is the index of the last frame, inclusive: 10000 frames held give 9999.
    EXPECT_EQ (zone->getEnd(), 9999);

    auto out = host.renderPaced (16000, noteAt (60));
    EXPECT_GT (out.getSample (0, 9990), 0.1f);
    // These 5000 samples cover the place where the rest of the file would sound if the zone ran
    // past what memory holds.
    EXPECT_EQ (out.getMagnitude (0, 10010, 5000), 0.0f);

    host.sampler->setEngineMode (2);
    host.sampler->rebuildBuffersIfNeeded();
    // The shortened length must not stick to the cached file: going back to streaming restores the
    // 15000 frames and the zone's end with them.
    EXPECT_EQ (zone->getCacheFile()->lengthInSamples, 15000);
    EXPECT_EQ (zone->getEnd(), 14999);

    out = host.renderPaced (16000, noteAt (60));
    EXPECT_GT (out.getSample (0, 14990), 0.1f);
    EXPECT_EQ (out.getMagnitude (0, 15010, 900), 0.0f);
}

TEST (EngineMode, RebuildWhileNotesPlayStopsThemAndPlaysOnAfterwards)
{
    const auto folder = zktest::makeTempFolder ("rebuild");
    const auto file = writeLevelFile (folder.getChildFile ("level.wav"), 0.5f, 44100.0, 60000);

    SamplerHost host;
    host.sampler->setReadBufferSize (4096);
    host.sampler->setPreloadBufferSize (4096);
    PresetBuilder preset;
    preset.addZone ("z", file);
    ASSERT_TRUE (host.loadPreset (preset.root));

    // 10000 samples take the voice beyond its 4096 preloaded frames, so the rebuild meets a note
    // that is already streaming.
    host.renderPaced (10000, noteAt (60));
    ASSERT_EQ (host.busyPlayers().size(), 1);

    host.sampler->setReadBufferSize (8192);
    host.sampler->setPreloadBufferSize (2048);
    host.sampler->rebuildBuffersIfNeeded();
    EXPECT_TRUE (host.busyPlayers().isEmpty());
    // The larger of the new sizes, 8192 and 2048, sets the preload.
    EXPECT_EQ (zoneNamed (host, "z")->getRequestedPreloadSize(), 8192);

    const auto out = host.renderPaced (30000, noteAt (60));
    // The expected level is about 0.177, which is why the other tests can use 0.1 as a threshold
    // for sound. Sample 20000 lies beyond the 8192 preloaded frames, so it also proves that
    // streaming resumed.
    EXPECT_NEAR (out.getSample (0, 20000), 0.5f * 0.70710678f * 0.70710678f * 0.70710678f, 1.0e-4);
}

TEST (EngineMode, BlocksLongerThanPreparedAreRenderedInPieces)
{
    const auto folder = zktest::makeTempFolder ("longblock");
    // 100 Hz at 44100 gives 441 frames a cycle, so the loop of 44100 frames holds exactly 100
    // cycles and joins without a jump.
    const auto file = writeSineFile (folder.getChildFile ("sine.wav"), 100.0, 44100.0, 44100, 0, 44099);

    juce::AudioBuffer<float> renders[2];

    for (const int mode : { 1, 2 })
    {
        SamplerHost host;
        host.sampler->setEngineMode (mode);
        // Note 120 is 60 semitones above the root, five octaves, so it reads 2^5 = 32 file frames
        // per output sample. A block of 1000 therefore needs 32000 frames.
        host.sampler->setReadBufferSize (32 * 1000);
        host.sampler->setPreloadBufferSize (40000);
        PresetBuilder preset;
        auto zone = preset.addZone ("z", file);
        // 20000 samples at 32 times the speed read 640000 frames, over 14 passes of the file, so
        // without the loop the note would end early.
        zone.setProperty ("loopEnabled", true, nullptr);
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 128));

        // The host announced 128 samples per block, then sends blocks of 1000 at the highest rate (the
        // read buffers are large enough for that; the player's own buffers are not).
        host.blockSize = 1000;
        renders[mode - 1] = host.renderPaced (20000, noteAt (120));
        // 100 Hz times 32 is 3200 Hz, with 1% tolerance. This also keeps the comparison below from
        // passing on two silent renders.
        EXPECT_NEAR (measureFrequency (renders[mode - 1], 0, 1000, 19000, 44100.0), 3200.0, 32.0);
    }

    for (int i = 0; i < 20000; ++i)
        ASSERT_NEAR (renders[0].getSample (0, i), renders[1].getSample (0, i), 1.0e-6f) << i;
}

TEST (EngineMode, PlayersShareTheirStretchBuffersWhichGrowWithTheBlockAndTheVoiceLimit)
{
    const auto folder = zktest::makeTempFolder ("scratch");
    const auto file = writeSineFile (folder.getChildFile ("sine.wav"), 100.0, 44100.0, 44100, 0, 44099);

    // Builds a new tree on each call, so the two hosts do not share preset state.
    const auto makePreset = [&]
    {
        // Two layers on every note, one panned and starting later, so that the players' stretches
        // differ and a stretch left over from another player would show.
        PresetBuilder preset;
        auto a = preset.addZone ("a", file);
        a.setProperty ("loopEnabled", true, nullptr);
        auto b = preset.addZone ("b", file);
        b.setProperty ("loopEnabled", true, nullptr);
        b.setProperty ("pan", -60, nullptr);
        b.setProperty ("start", 300, nullptr);
        return preset.root;
    };

    for (const int mode : { 1, 2 })
    {
        SCOPED_TRACE (mode);
        juce::MidiBuffer chord;
        for (const int note : { 48, 55, 64 })
            chord.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);

        // Prepared for small blocks, then for larger ones with a higher voice limit: the players added
        // by the new limit and those made before render as those of an engine made that way.
        SamplerHost grown;
        grown.sampler->setEngineMode (mode);
        ASSERT_TRUE (grown.loadPreset (makePreset(), 44100.0, 64));
        // The block size and voice limit change after loading, and the rebuild must come before
        // rendering for the added players to be ready.
        grown.sampler->prepareToPlay (44100.0, 1024);
        grown.sampler->setMaxVoices (grown.sampler->getNumWavePlayers() + 40);
        grown.sampler->rebuildBuffersIfNeeded();
        grown.blockSize = 1024;

        SamplerHost fresh;
        fresh.sampler->setEngineMode (mode);
        // Read after the other engine has grown, so both have the same number of players.
        fresh.sampler->setMaxVoices (grown.sampler->getNumWavePlayers());
        ASSERT_TRUE (fresh.loadPreset (makePreset(), 44100.0, 1024));

        for (auto* host : { &grown, &fresh })
        {
            auto& scratch = host->sampler->getPlayerScratch();
            EXPECT_GE (scratch.capacity, 1024);

            // Compares addresses, not contents: each player has to refer to the engine's one
            // scratch object, including players added later.
            for (int i = 0; i < host->sampler->getNumWavePlayers(); ++i)
                ASSERT_EQ (&host->sampler->getWavePlayer (i)->scratch, &scratch) << i;
        }

        const auto expected = fresh.renderPaced (8192, chord);
        const auto rendered = grown.renderPaced (8192, chord);
        // Three notes on two layers make six voices.
        ASSERT_EQ (fresh.busyPlayers().size(), 6);
        EXPECT_GT (expected.getMagnitude (0, 0, 8192), 0.1f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
                ASSERT_EQ (rendered.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
    }
}
