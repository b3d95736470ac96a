#include "EngineTestSupport.h"

#include "engine/ZKRefillDispatcher.h"
#include "engine/ZKSampleLoader.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
// One zone of a generated file, prepared with a preload of the given length.
struct StreamZone
{
    TestEngineHost host;
    ZKSamplerSound* zone = nullptr;

    StreamZone (int frames, int preload, const juce::String& attributes = {})
    {
        const auto folder = zktest::makeTempFolder ("loader");
        host.fileManager.setPresetFolder (folder);
        writeSampleFile (folder.getChildFile ("z.wav"), Format::wav, 2, 44100.0, frames);
        host.preloadFrames = preload;
        host.load (tree ("<Corvalinthrop><groups><group><sample path=\"z.wav\" " + attributes
                         + "/></group></groups></Corvalinthrop>"));
        host.loadSamples();
        zone = host.instrument->sounds.getFirst().get();
    }

    // What the zone's own looped read delivers from its start: the reference for the stream.
    juce::AudioBuffer<float> reference (int count)
    {
        juce::AudioBuffer<float> ref (2, count);
        ref.clear();
        zone->readLooped (ref, count, zone->getStart());
        return ref;
    }
};

bool waitForRefill (ZKSampleLoader& loader, int timeoutMs = 5000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (loader.refillPending.load() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (1);
    return ! loader.refillPending.load();
}

// Streams `total` frames in reads of `step` frames, letting each refill finish before the next read.
juce::AudioBuffer<float> streamAll (ZKSampleLoader& loader, ZKSamplerSound* zone, int total, int step)
{
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    loader.startStream (zone);
    const juce::int64 start = loader.streamStart;

    for (int pos = 0; pos < total; pos += step)
    {
        EXPECT_TRUE (waitForRefill (loader));
        loader.readInto (out, pos, juce::jmin (step, total - pos), start + pos);
    }

    return out;
}

void expectSameFrames (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, int count)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < count; ++i)
            if (actual.getSample (ch, i) != expected.getSample (ch, i))
            {
                ADD_FAILURE() << "channel " << ch << " frame " << i << ": " << actual.getSample (ch, i) << " instead of "
                              << expected.getSample (ch, i);
                return;
            }
}
} // namespace

TEST (SampleLoader, StreamsPreloadThenBothBuffersLikeTheZoneReads)
{
    struct Case
    {
        const char* name;
        const char* attributes;
        int step;
    };

    // Reads that end exactly at a buffer's end (step 500 divides 1000 and 1500) and reads that cross it.
    const Case cases[] = { { "one-shot, crossing reads", "", 700 },
                           { "one-shot, exact reads", "", 500 },
                           { "looped with crossfade", "loopEnabled=\"1\" loopStart=\"3000\" loopEnd=\"5999\" loopCrossfade=\"400\"", 700 },
                           { "looped from a late start", "start=\"2500\" loopEnabled=\"1\" loopStart=\"3000\" loopEnd=\"3999\"", 333 },
                           { "loop inside the preload", "start=\"2500\" loopEnabled=\"1\" loopStart=\"2600\" loopEnd=\"2999\"", 450 } };

    auto pool = std::make_shared<juce::ThreadPool> (2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StreamZone z (20000, 1000, c.attributes);
        ASSERT_NE (z.zone, nullptr);

        ZKSampleLoader loader (pool);
        loader.setBufferSize (1500);

        const int total = 12000;
        const auto out = streamAll (loader, z.zone, total, c.step);
        expectSameFrames (out, z.reference (total), total);
        EXPECT_FALSE (loader.frontIsPreload);
    }
}

TEST (SampleLoader, PreloadOfTheWholeZoneIsPlayedToItsEnd)
{
    // A negative preload request takes the whole rest of the zone into the preload.
    auto pool = std::make_shared<juce::ThreadPool> (1);
    StreamZone z (6000, -1, "start=\"1000\"");
    ASSERT_EQ (z.zone->getPreloadSize(), 5000);

    ZKSampleLoader loader (pool);
    loader.setBufferSize (1500);
    const auto out = streamAll (loader, z.zone, 5000, 700);
    expectSameFrames (out, z.reference (5000), 5000);
}

TEST (SampleLoader, LastRefillOfAOneShotZoneIsSilentPastItsEnd)
{
    auto pool = std::make_shared<juce::ThreadPool> (1);
    StreamZone z (20000, 1000, "end=\"2999\"");
    ZKSampleLoader loader (pool);
    loader.setBufferSize (1500);

    const auto out = streamAll (loader, z.zone, 5000, 500);

    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (out.getSample (0, i), frameValue (i, 0)) << i;

    for (int i = 3000; i < 4000; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
}

TEST (SampleLoader, UnderrunGivesSilenceThenResumesAtThePositionReached)
{
    // Without a pool no refill runs by itself: the test plays the pool thread.
    StreamZone z (20000, 1000);
    ZKSampleLoader loader (nullptr);
    loader.setBufferSize (1500);
    loader.startStream (z.zone);
    ASSERT_TRUE (loader.refillPending.load());

    juce::AudioBuffer<float> out (2, 600);

    // The preload runs out at frame 1000 while the refill has not run: silence, no switch.
    loader.readInto (out, 0, 600, 700);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (out.getSample (0, i), frameValue (700 + i, 0));
    for (int i = 300; i < 600; ++i)
        ASSERT_EQ (out.getSample (1, i), 0.0f);
    EXPECT_TRUE (loader.frontIsPreload);

    // Still no refill: later reads stay silent instead of replaying the preload.
    loader.readInto (out, 0, 100, 1300);
    EXPECT_EQ (out.getMagnitude (0, 0, 100), 0.0f);

    // The refill arrives: playback goes on where the position has got to, and the next refill is asked for.
    loader.runJob();
    loader.readInto (out, 0, 100, 1400);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out.getSample (0, i), frameValue (1400 + i, 0));
    EXPECT_EQ (loader.front, &loader.bufferA);
    EXPECT_TRUE (loader.refillPending.load());
}

TEST (SampleLoader, ReadEndingAtTheFrontsEndSwitchesAndQueuesTheRefill)
{
    StreamZone z (20000, 1000);
    ZKSampleLoader loader (nullptr);
    loader.setBufferSize (1500);
    loader.startStream (z.zone);
    loader.runJob();

    juce::AudioBuffer<float> out (2, 300);
    loader.readInto (out, 0, 300, 700);
    EXPECT_FALSE (loader.frontIsPreload);
    EXPECT_EQ (loader.front, &loader.bufferA);
    EXPECT_TRUE (loader.refillPending.load());

    loader.readInto (out, 0, 100, 1000);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out.getSample (0, i), frameValue (1000 + i, 0));
}

TEST (SampleLoader, BufferSizeChangesOnlyWhenItDiffers)
{
    StreamZone z (5000, 1000);
    ZKSampleLoader loader (nullptr);
    loader.setBufferSize (1500);
    loader.startStream (z.zone);
    loader.runJob();
    const auto* before = loader.bufferA.getReadPointer (0);

    loader.setBufferSize (1500);
    EXPECT_TRUE (loader.isStreaming());
    EXPECT_EQ (loader.bufferA.getReadPointer (0), before);

    loader.setBufferSize (0);
    EXPECT_FALSE (loader.isStreaming());
    EXPECT_EQ (loader.nextFilePosition, 0);
    EXPECT_EQ (loader.bufferA.getNumSamples(), 0);
    EXPECT_EQ (loader.bufferB.getNumSamples(), 0);

    // Streaming with no loader buffers plays the preload and then silence, without reading past anything.
    loader.startStream (z.zone);
    loader.refillPending = false;
    juce::AudioBuffer<float> out (2, 400);
    loader.readInto (out, 0, 400, 800);
    EXPECT_EQ (out.getSample (0, 100), frameValue (900, 0));
    EXPECT_EQ (out.getSample (0, 300), 0.0f);
}

TEST (SampleLoader, RefillRequestedWhileTheJobLeavesThePoolIsNotLost)
{
    auto pool = std::make_shared<juce::ThreadPool> (1);
    juce::WaitableEvent release;
    pool->addJob ([&release] { release.wait (5000); });

    StreamZone z (20000, 1000);
    ZKSampleLoader loader (pool);
    loader.setBufferSize (1500);
    loader.startStream (z.zone); // queued behind the blocking job

    // The job is still in the pool when the next request comes (as when it has just cleared the flag
    // and not yet left); then it leaves without serving that request.
    loader.refillPending = false;
    loader.requestRefill();
    ASSERT_TRUE (pool->removeJob (&loader, false, 1000));
    ASSERT_TRUE (loader.refillPending.load());

    loader.retryLostRefill();
    release.signal();
    EXPECT_TRUE (waitForRefill (loader));
}

TEST (SampleLoader, RefillsRequestedThroughTheDispatcherStreamLikeTheZoneReads)
{
    auto pool = std::make_shared<juce::ThreadPool> (2);
    ZKRefillDispatcher dispatcher (pool);
    StreamZone z (20000, 1000, "loopEnabled=\"1\" loopStart=\"3000\" loopEnd=\"5999\" loopCrossfade=\"400\"");
    ASSERT_NE (z.zone, nullptr);

    ZKSampleLoader loader (pool, &dispatcher);
    loader.setBufferSize (1500);

    // As the engine does: requests made during a block, one wake-up at its end.
    constexpr int total = 12000, step = 700;
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    loader.startStream (z.zone);
    dispatcher.wakeIfRequested();

    for (int pos = 0; pos < total; pos += step)
    {
        ASSERT_TRUE (waitForRefill (loader));
        loader.readInto (out, pos, juce::jmin (step, total - pos), loader.streamStart + pos);
        dispatcher.wakeIfRequested();
    }

    expectSameFrames (out, z.reference (total), total);
}

TEST (SampleLoader, TheDispatcherQueuesARequestAgainOnceTheJobHasLeftThePool)
{
    auto pool = std::make_shared<juce::ThreadPool> (1);
    ZKRefillDispatcher dispatcher (pool);
    juce::WaitableEvent release;
    pool->addJob ([&release] { release.wait (5000); });

    StreamZone z (20000, 1000);
    ZKSampleLoader loader (pool, &dispatcher);
    loader.setBufferSize (1500);
    loader.startStream (z.zone);
    dispatcher.wakeIfRequested();

    // Wait until the dispatcher has queued the first request behind the blocking job.
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    while (! pool->contains (&loader) && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (1);
    ASSERT_TRUE (pool->contains (&loader));

    // A second request while the job is still in the pool, which then leaves without serving it (as
    // when it has just cleared the flag): the dispatcher queues it again.
    loader.refillPending = false;
    loader.requestRefill();
    dispatcher.wakeIfRequested();
    ASSERT_TRUE (pool->removeJob (&loader, false, 1000));
    ASSERT_TRUE (loader.refillPending.load());

    release.signal();
    EXPECT_TRUE (waitForRefill (loader));
}
