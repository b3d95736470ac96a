#include "AllocationCounting.h"
#include "EngineTestSupport.h"
#include "SamplerTestSupport.h"

#include "engine/ZKRefillDispatcher.h"
#include "engine/ZKSampleLoader.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Waits until the loader's refill has been read. A request the loader could not hand over at once
// (its job was just taking or returning one) is handed over here, as the stream's next read would.
// orWaitingForPlay: a refill of a packed pair that has written what the front lets it and waits for
// the front to be played further counts as done too.
bool waitForRefill (ZKSampleLoader& loader, int timeoutMs = 5000, bool orWaitingForPlay = false)
{
    const auto done = [&] { return ! loader.isRefillPending() || (orWaitingForPlay && loader.isRefillWaitingForPlay()); };
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < until)
    {
        loader.retryLostRefill();
        juce::Thread::sleep (1);
    }
    return done();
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

// Holds the first refill read in the middle (after the request is taken, before the file is read)
// until opened, as a slow disk holds it; the reads after it pass.
struct FirstReadHeld : ZKSampleLoader::ReadHold
{
    void holdRead() override
    {
        if (++reads == 1)
        {
            arrived.signal();
            open.wait();
        }
    }

    std::atomic<int> reads { 0 };
    juce::WaitableEvent arrived, open { true };
};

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
    EXPECT_EQ (loader.front, loader.getBuffer (0));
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
    EXPECT_EQ (loader.front, loader.getBuffer (0));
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
    const auto* before = loader.getBuffer (0)->getReadPointer (0);

    loader.setBufferSize (1500);
    EXPECT_TRUE (loader.isStreaming());
    EXPECT_EQ (loader.getBuffer (0)->getReadPointer (0), before);

    loader.setBufferSize (0);
    EXPECT_FALSE (loader.isStreaming());
    EXPECT_EQ (loader.nextFilePosition, 0);
    EXPECT_EQ (loader.getBuffer (0), nullptr);
    EXPECT_EQ (loader.getBuffer (1), nullptr);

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
    ZKRefillDispatcher dispatcher;
    dispatcher.getBufferPool().setLimit (1);
    StreamZone z (20000, 1000, "loopEnabled=\"1\" loopStart=\"3000\" loopEnd=\"5999\" loopCrossfade=\"400\"");
    ASSERT_NE (z.zone, nullptr);

    ZKSampleLoader loader (nullptr, &dispatcher);
    loader.setBufferSize (1500);
    EXPECT_EQ (loader.getBuffer (0), nullptr); // lent at the first refill

    // As the engine does, at the end of each block; then the test has the thread serve at once.
    constexpr int total = 12000, step = 700;
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    loader.startStream (z.zone);
    dispatcher.endOfBlock();
    dispatcher.wakeIfRequested();

    for (int pos = 0; pos < total; pos += step)
    {
        ASSERT_TRUE (waitForRefill (loader));
        loader.readInto (out, pos, juce::jmin (step, total - pos), loader.streamStart + pos);
        dispatcher.endOfBlock();
        dispatcher.wakeIfRequested();
    }

    expectSameFrames (out, z.reference (total), total);
    EXPECT_EQ (dispatcher.getBufferPool().getNumPairs(), 1);
}

TEST (SampleLoader, ARequestMadeWhileTheRefillThreadReadsForTheSameLoaderIsServed)
{
    // The refill thread is held in the middle of the first read; the stream moves on to its first
    // buffer and asks for the next one meanwhile: once the read ends, that request is served too.
    FirstReadHeld gate;

    ZKRefillDispatcher dispatcher;
    dispatcher.getBufferPool().setLimit (1);
    StreamZone z (20000, 1000);
    ZKSampleLoader loader (nullptr, &dispatcher);
    loader.holdReadsAt (std::make_shared<std::atomic<ZKSampleLoader::ReadHold*>> (&gate));
    loader.setBufferSize (1500);
    loader.startStream (z.zone);
    dispatcher.wakeIfRequested();
    ASSERT_TRUE (gate.arrived.wait (5000));

    // A second request while the first is read (as after a switch): it supersedes the first.
    loader.requestRefill();
    EXPECT_TRUE (loader.isRefillPending());
    gate.open.signal();

    EXPECT_TRUE (waitForRefill (loader));
    EXPECT_EQ (gate.reads.load(), 2);
}

namespace
{
// Holds the refill thread once it has woken, before it takes the requests, until opened.
struct HeldWake : ZKRefillDispatcher::WakeHold
{
    void holdWake() override
    {
        if (armed.exchange (false))
        {
            arrived.signal();
            open.wait();
        }
    }

    std::atomic<bool> armed { true };
    juce::WaitableEvent arrived, open;
};

bool waitUntil (const std::function<bool()>& state)
{
    for (int i = 0; i < 5000 && ! state(); ++i)
        juce::Thread::sleep (1);
    return state();
}
} // namespace

TEST (SampleLoader, OneWakeOfTheRefillThreadServesEveryStreamAndOnlyAnEarlyBufferWakesIt)
{
    constexpr int streams = 8;
    HeldWake hold;
    ZKRefillDispatcher dispatcher;
    dispatcher.getBufferPool().setLimit (streams);
    dispatcher.holdWakesAt (&hold);
    StreamZone z (20000, 1000);

    juce::OwnedArray<ZKSampleLoader> loaders;
    for (int i = 0; i < streams; ++i)
    {
        auto* loader = loaders.add (new ZKSampleLoader (nullptr, &dispatcher));
        loader->setBufferSize (1500);
        loader->setPlaybackRate (1.0); // a frame a second: every buffer is due far off
    }

    // The thread is held awake while every stream starts, as during one block of the audio thread.
    dispatcher.wakeIfRequested();
    ASSERT_TRUE (hold.arrived.wait (5000));
    const int batchesBefore = dispatcher.batches.load();
    const int wakeUpsBefore = dispatcher.wakeUpsGiven.load();

    {
        const enginetest::AllocationCounter counter;
        for (auto* loader : loaders)
            loader->startStream (z.zone);
        dispatcher.endOfBlock();
        EXPECT_EQ (counter.count(), 0);
    }

    EXPECT_EQ (dispatcher.wakeUpsGiven.load(), wakeUpsBefore);
    hold.open.signal();

    for (auto* loader : loaders)
        ASSERT_TRUE (waitForRefill (*loader));

    EXPECT_EQ (dispatcher.batches.load() - batchesBefore, 1);
    EXPECT_EQ (dispatcher.refills.load(), streams);
    EXPECT_EQ (dispatcher.getBufferPool().getNumPairs(), streams);
    EXPECT_EQ (dispatcher.helpedBatches.load(), 0); // due far off: the thread reads them alone

    // The thread now sleeps until the next buffer can be due. A stream moving on to its first buffer
    // asks for the next one, due far off: no wake-up; a fast stream's buffer is due sooner than the
    // thread would look: one wake-up at the end of the block, and the refill is read.
    juce::AudioBuffer<float> out (2, 1100);
    auto& slow = *loaders[0];
    auto& fast = *loaders[1];
    slow.readInto (out, 0, 1100, slow.streamStart);
    dispatcher.endOfBlock();
    EXPECT_EQ (dispatcher.wakeUpsGiven.load(), wakeUpsBefore);
    EXPECT_TRUE (slow.isRefillPending());

    ASSERT_TRUE (waitUntil ([&] { return dispatcher.isSleeping(); }));
    fast.setPlaybackRate (44100.0 * 8.0);
    fast.readInto (out, 0, 1100, fast.streamStart);
    dispatcher.endOfBlock();
    EXPECT_EQ (dispatcher.wakeUpsGiven.load(), wakeUpsBefore + 1);
    EXPECT_TRUE (waitForRefill (fast));

    // The slow stream's request was served in the same wake (before or after the fast one's): no
    // batch besides the first and this one.
    EXPECT_TRUE (waitForRefill (slow));
    EXPECT_EQ (dispatcher.batches.load() - batchesBefore, 2);
}

TEST (SampleLoader, StreamsDueAtOnceAreReadBesideARefillTheDiskHolds)
{
    // Every stream's buffer is due at once (played far faster than real time), more than one thread
    // can read in time: the refill thread takes helpers for the batch. The first read of the batch is
    // held as a slow disk holds it; the other streams are still refilled meanwhile, each with the
    // frames of its own stream, and the held one once the disk answers.
    FirstReadHeld gate;

    struct Case
    {
        const char* name;
        int streams;
    };

    // Two streams: one helper reads beside the held thread; twelve: the helpers share the rest.
    for (const auto& c : { Case { "two streams", 2 }, Case { "twelve streams", 12 } })
    {
        SCOPED_TRACE (c.name);
        gate.reads = 0;
        gate.open.reset();

        HeldWake hold;
        ZKRefillDispatcher dispatcher;
        dispatcher.getBufferPool().setLimit (c.streams);
        dispatcher.holdWakesAt (&hold);
        StreamZone z (40000, 1000, "start=\"700\"");
        const auto reference = z.reference (2500);
        const auto heldReads = std::make_shared<std::atomic<ZKSampleLoader::ReadHold*>> (&gate);

        juce::OwnedArray<ZKSampleLoader> loaders;
        for (int i = 0; i < c.streams; ++i)
        {
            auto* loader = loaders.add (new ZKSampleLoader (nullptr, &dispatcher));
            loader->holdReadsAt (heldReads);
            loader->setBufferSize (1500);
            loader->setPlaybackRate (1.0e12); // the end of the preload is due as soon as it is asked for
        }

        // All streams start in one block while the thread is held awake, so they make one batch.
        dispatcher.wakeIfRequested();
        ASSERT_TRUE (hold.arrived.wait (5000));
        for (auto* loader : loaders)
            loader->startStream (z.zone);
        dispatcher.endOfBlock();
        hold.open.signal();
        ASSERT_TRUE (gate.arrived.wait (5000));

        const auto pending = [&]
        {
            int count = 0;
            for (auto* loader : loaders)
                count += loader->isRefillPending() ? 1 : 0;
            return count;
        };

        ASSERT_TRUE (waitUntil ([&] { return pending() == 1; })) << pending() << " refills still pending";
        EXPECT_FALSE (dispatcher.isSleeping()); // the batch is not over while one of its reads is held
        EXPECT_EQ (dispatcher.helpedBatches.load(), 1);

        gate.open.signal();
        for (auto* loader : loaders)
            ASSERT_TRUE (waitForRefill (*loader));

        ASSERT_TRUE (waitUntil ([&] { return dispatcher.refills.load() == c.streams; })) << dispatcher.refills.load();
        EXPECT_EQ (dispatcher.batches.load(), 1);
        EXPECT_EQ (gate.reads.load(), c.streams);

        // Each stream plays its preload and then the buffer read for it.
        juce::AudioBuffer<float> out (2, 2500);
        for (auto* loader : loaders)
        {
            out.clear();
            loader->readInto (out, 0, 2500, loader->streamStart);
            expectSameFrames (out, reference, 2500);
        }
    }
}

TEST (SampleLoader, AStreamThePoolHasNoBuffersForIsSilentPastItsPreloadUntilAnotherStops)
{
    ZKRefillDispatcher dispatcher;
    dispatcher.getBufferPool().setLimit (1);
    StreamZone z (20000, 1000);
    const auto reference = z.reference (2000);
    std::atomic<int> late { 0 };

    ZKSampleLoader first (nullptr, &dispatcher), second (nullptr, &dispatcher);
    for (auto* loader : { &first, &second })
    {
        loader->setBufferSize (1500);
        loader->countLateBuffersIn (&late);
    }

    first.startStream (z.zone);
    dispatcher.wakeIfRequested();
    ASSERT_TRUE (waitForRefill (first));

    // The only pair is lent to the first stream: the second waits, and nothing more is allocated.
    second.startStream (z.zone);
    dispatcher.wakeIfRequested();
    ASSERT_TRUE (waitUntil ([&] { return second.waitingForBuffers.load(); }));
    EXPECT_EQ (dispatcher.getBufferPool().getNumPairs(), 1);
    EXPECT_EQ (second.getBuffer (0), nullptr);

    juce::AudioBuffer<float> out (2, 1200);
    {
        const enginetest::AllocationCounter counter;
        second.readInto (out, 0, 1200, second.streamStart);
        EXPECT_EQ (counter.count(), 0);
    }

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (out.getSample (0, i), reference.getSample (0, i)) << i;
    EXPECT_EQ (out.getMagnitude (1000, 200), 0.0f);
    EXPECT_EQ (late.load(), 1);

    // The first stream stops: its buffers go back and the second stream gets them, without the
    // audio thread allocating anything.
    {
        const enginetest::AllocationCounter counter;
        first.stopStream();
        dispatcher.endOfBlock();
        EXPECT_EQ (counter.count(), 0);
    }

    ASSERT_TRUE (waitForRefill (second));
    EXPECT_EQ (first.getBuffer (0), nullptr);
    EXPECT_EQ (dispatcher.getBufferPool().getNumPairs(), 1);

    // Playback picks up at the position it has reached.
    second.readInto (out, 0, 300, second.streamStart + 1200);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (out.getSample (1, i), reference.getSample (1, 1200 + i)) << i;
}

TEST (SampleLoader, BuffersLetGoWhileTheRefillThreadFindsAStreamWithoutAnyReachThatStream)
{
    // The refill thread is held in a read of the batch in which it has just found a stream the pool
    // has no buffers for, before it counts that stream among those waiting; another stream stops
    // meanwhile, and so asks for no wake-up. Its buffers must still reach the waiting stream, not
    // wait for the next planned wake (every buffer here is due far off).
    struct GatedRead : ZKSampleLoader::ReadHold
    {
        void holdRead() override
        {
            arrived.signal();
            open.wait();
        }

        juce::WaitableEvent arrived, open { true };
    } gate;

    ZKRefillDispatcher dispatcher;
    dispatcher.getBufferPool().setLimit (2);
    StreamZone z (20000, 1000);

    ZKSampleLoader first (nullptr, &dispatcher), reading (nullptr, &dispatcher), starved (nullptr, &dispatcher);
    for (auto* loader : { &first, &reading, &starved })
    {
        loader->setBufferSize (1500);
        loader->setPlaybackRate (1.0); // a frame a second
    }

    first.startStream (z.zone);
    reading.startStream (z.zone);
    dispatcher.wakeIfRequested();
    ASSERT_TRUE (waitForRefill (first));
    ASSERT_TRUE (waitForRefill (reading));

    // One stream moves on to its first buffer and asks for the next, then the third starts: the
    // thread takes the third first (the pool is empty), then holds in the other's read.
    reading.holdReadsAt (std::make_shared<std::atomic<ZKSampleLoader::ReadHold*>> (&gate));
    juce::AudioBuffer<float> out (2, 1100);
    reading.readInto (out, 0, 1100, reading.streamStart);
    starved.startStream (z.zone);
    dispatcher.wakeIfRequested();
    ASSERT_TRUE (gate.arrived.wait (5000));
    EXPECT_TRUE (starved.waitingForBuffers.load());

    first.stopStream();
    dispatcher.endOfBlock();
    gate.open.signal();

    EXPECT_TRUE (waitForRefill (starved));
    EXPECT_NE (starved.getBuffer (0), nullptr);
    EXPECT_EQ (dispatcher.getBufferPool().getNumPairs(), 2);
}

TEST (SampleLoader, TheBufferPoolKeepsOnlyPairsOfTheReadSizeAndNoMoreThanItsLimit)
{
    // Steps on a pool of limit 3: take pairs of a size, give pairs back, change the limit, free what
    // is unused; after each, the pairs that exist and those free. Pairs of an old read size that come
    // back are of no use to any stream: the first pair taken at the new size frees them all.
    struct Step
    {
        const char* what;
        std::function<void (ZKStreamBufferPool&, std::vector<ZKStreamBufferPool::Pair*>&)> run;
        int pairs, freePairs;
    };

    const auto take = [] (int frames, int count)
    {
        return [frames, count] (ZKStreamBufferPool& pool, std::vector<ZKStreamBufferPool::Pair*>& held)
        {
            for (int i = 0; i < count; ++i)
                if (auto* p = pool.take (frames))
                {
                    EXPECT_EQ (p->frames, frames);
                    EXPECT_GE (p->buffers[0].getNumSamples(), frames);
                    held.push_back (p);
                }
        };
    };
    const auto giveBack = [] (int count)
    {
        return [count] (ZKStreamBufferPool& pool, std::vector<ZKStreamBufferPool::Pair*>& held)
        {
            for (int i = 0; i < count && ! held.empty(); ++i)
            {
                pool.giveBack (held.back());
                held.pop_back();
            }
        };
    };

    const Step steps[] = {
        { "four wanted, the limit makes three", take (1000, 4), 3, 0 },
        { "two come back and stay for the next stream", giveBack (2), 3, 2 },
        { "a stream of the same size takes a free one", take (1000, 1), 3, 1 },
        { "all come back", giveBack (3), 3, 3 },
        { "the read size changed: the old pairs go", take (2000, 1), 1, 0 },
        { "up to the limit at the new size", take (2000, 3), 3, 0 },
        { "the limit is lowered while all are lent", [] (auto& pool, auto&) { pool.setLimit (1); }, 3, 0 },
        { "pairs beyond the new limit that come back go", giveBack (2), 1, 0 },
        { "the last comes back and is kept", giveBack (1), 1, 1 },
        { "nothing plays any more: the free ones go", [] (auto& pool, auto&) { pool.releaseFree(); }, 0, 0 },
    };

    ZKStreamBufferPool pool;
    pool.setLimit (3);
    std::vector<ZKStreamBufferPool::Pair*> held;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.run (pool, held);
        EXPECT_EQ (pool.getNumPairs(), step.pairs);
        EXPECT_EQ (pool.getNumFreePairs(), step.freePairs);
    }

    EXPECT_EQ (pool.take (0), nullptr);
}

TEST (SampleLoader, AStreamStartedWhileARefillReadsGetsTheFramesOfItsOwnZone)
{
    // The first zone's refill is held in the middle of its read; the player starts another zone on the
    // same loader meanwhile, then the read ends. What it read is dropped and the new zone's frames come.
    FirstReadHeld gate;

    auto pool = std::make_shared<juce::ThreadPool> (1);
    StreamZone first (20000, 1000), second (20000, 1000, "start=\"7000\"");
    ZKSampleLoader loader (pool);
    loader.holdReadsAt (std::make_shared<std::atomic<ZKSampleLoader::ReadHold*>> (&gate));
    loader.setBufferSize (1500);

    loader.startStream (first.zone);
    ASSERT_TRUE (gate.arrived.wait (5000));
    loader.startStream (second.zone);
    EXPECT_TRUE (loader.isRefillPending());
    gate.open.signal();

    constexpr int total = 4000;
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    for (int pos = 0; pos < total; pos += 500)
    {
        ASSERT_TRUE (waitForRefill (loader));
        loader.readInto (out, pos, 500, loader.streamStart + pos);
    }

    expectSameFrames (out, second.reference (total), total);
    EXPECT_GE (gate.reads.load(), 2);
    pool->removeAllJobs (true, 5000);
}

//==============================================================================
namespace
{
// Holds every refill in the middle of its read until opened, as a disk that does not answer does.
class HeldReads : public ZKSampleLoader::ReadHold
{
public:
    void holdRead() override
    {
        ++held;
        open.wait();
    }

    void release() { open.signal(); }

    // Waits until at least one read is held; false when none came.
    bool waitForAHeldRead() const
    {
        for (int i = 0; i < 10000 && held.load() == 0; ++i)
            juce::Thread::sleep (1);
        return held.load() > 0;
    }

    std::atomic<int> held { 0 };

private:
    juce::WaitableEvent open { true };
};

// A thread of its own that renders the engine's blocks, as a sound card's callback does. The test
// hands it one block at a time and waits for the block to come back (a bound only against a hang).
class AudioThread
{
public:
    AudioThread (samplertest::SamplerHost& hostToUse, HeldReads* heldReads = nullptr)
        : host (hostToUse), reads (heldReads), thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        // A block stuck behind a held read ends once the reads go on.
        if (reads != nullptr)
            reads->release();

        {
            const std::lock_guard<std::mutex> sl (lock);
            quit = true;
        }

        wake.notify_all();
        thread.join();
    }

    // Renders one block with the MIDI (positions inside the block) on the audio thread; false when it
    // did not return. Counts what the audio thread allocates meanwhile.
    bool render (const juce::MidiBuffer& midi = {})
    {
        std::unique_lock<std::mutex> sl (lock);
        pendingMidi = midi;
        wanted = true;
        wake.notify_all();
        return done.wait_for (sl, std::chrono::seconds (20), [this] { return ! wanted; });
    }

    juce::AudioBuffer<float> block { 2, 256 };
    int allocations = 0;

private:
    void run()
    {
        std::unique_lock<std::mutex> sl (lock);

        while (! quit)
        {
            wake.wait (sl, [this] { return wanted || quit; });

            if (quit)
                break;

            auto midi = pendingMidi;
            sl.unlock();

            {
                const enginetest::AllocationCounter counter;
                block.clear();
                host.sampler->processBlock (block, midi, block.getNumSamples());
                allocations += counter.count();
            }

            sl.lock();
            wanted = false;
            done.notify_all();
        }
    }

    samplertest::SamplerHost& host;
    HeldReads* reads = nullptr;
    std::mutex lock;
    std::condition_variable wake, done;
    juce::MidiBuffer pendingMidi;
    bool wanted = false, quit = false;
    std::thread thread;
};

juce::MidiBuffer notes (int first, int count, bool on)
{
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    for (int n = 0; n < count; ++n)
        midi.addEvent (on ? juce::MidiMessage::noteOn (1, first + n, 0.8f) : juce::MidiMessage::noteOff (1, first + n), n);

    return midi;
}

// Four streamed layers of a constant level over the whole keyboard, with small loader buffers so that
// the streams need their refills after a few blocks; a released note stops at once.
juce::ValueTree layeredPreset (const juce::File& folder)
{
    samplertest::PresetBuilder preset;
    preset.groups.setProperty ("release", 0.0, nullptr);
    const auto file = samplertest::writeLevelFile (folder.getChildFile ("level.wav"), 0.25f, 44100.0, 200000);

    // Every note plays at the file's own rate, so that all reach the end of the preload together.
    for (int layer = 0; layer < 4; ++layer)
        preset.addZone ("layer" + juce::String (layer), file).setProperty ("pitchKeyTrack", 0.0, nullptr);

    return preset.root;
}

bool loadStreamed (samplertest::SamplerHost& host, const juce::File& folder)
{
    host.sampler->setEngineMode (2);
    host.sampler->setPreloadBufferSize (2048);
    host.sampler->setReadBufferSize (2048);
    return host.loadPreset (layeredPreset (folder), 44100.0, 256);
}
} // namespace

TEST (SampleLoader, AReadHeldByTheDiskNeverHoldsUpTheAudioThread)
{
    const auto folder = zktest::makeTempFolder ("heldreads");
    HeldReads reads;
    samplertest::SamplerHost host;
    ASSERT_TRUE (loadStreamed (host, folder));

    // The players and their buffers have been used once, as after the first notes of a session.
    host.renderPaced (4096, notes (40, 15, true));
    host.renderPaced (512, notes (40, 15, false));

    host.sampler->holdRefillsAt (&reads);
    AudioThread audio (host, &reads);

    // Fifteen notes of four layers take every voice; their refills get stuck in the disk.
    ASSERT_TRUE (audio.render (notes (60, 15, true)));
    ASSERT_TRUE (reads.waitForAHeldRead());

    for (int block = 0; block < 4; ++block)
        ASSERT_TRUE (audio.render()) << "steady block " << block;

    // Fifteen more steal every voice, stopping players whose refills are held; their release stops
    // the players of the new notes; then new notes start on loaders whose reads are still held.
    ASSERT_TRUE (audio.render (notes (80, 15, true))) << "voice steals";
    ASSERT_TRUE (audio.render (notes (80, 15, false))) << "stops";
    ASSERT_TRUE (audio.render()) << "stops";
    ASSERT_TRUE (audio.render (notes (30, 15, true))) << "starts over held reads";

    // Past the preload the streams wait for the disk: silence, counted once per late buffer.
    for (int block = 0; block < 12; ++block)
        ASSERT_TRUE (audio.render()) << "late block " << block;

    EXPECT_EQ (audio.block.getMagnitude (0, 0, 256), 0.0f);
    const int late = host.sampler->takeLateStreamBuffers();
    EXPECT_GE (late, 15 * 4);
    EXPECT_LE (late, 2 * 15 * 4);
    EXPECT_EQ (audio.allocations, 0);

    // Once the disk answers, the streams go on: each layer adds its level again.
    reads.release();
    bool resumed = false;

    for (int block = 0; block < 2000 && ! resumed; ++block)
    {
        ASSERT_TRUE (audio.render());
        resumed = audio.block.getSample (0, 0) > 0.01f
                  && audio.block.findMinMax (0, 0, 256).getLength() < 1.0e-6f;
        if (! resumed)
            juce::Thread::sleep (1);
    }

    EXPECT_TRUE (resumed);
    host.sampler->holdRefillsAt (nullptr);
}

namespace
{
// Holds the hand-over locks of a run of loaders on a thread of its own, as a loader's job does, from
// construction until destruction. A few dozen a thread: ThreadSanitizer follows at most 64 locks held
// by one thread at a time.
class HandOverHolder
{
public:
    static constexpr int locksPerThread = 32;

    HandOverHolder (const juce::Array<ZKSampleLoader*>& loaders, int start)
        : held (loaders.begin() + start, loaders.begin() + juce::jmin (loaders.size(), start + locksPerThread)),
          thread ([this]
          {
              for (auto* loader : held)
                  loader->lock.enter();
              taken.signal();
              letGo.wait();
              for (auto* loader : held)
                  loader->lock.exit();
          })
    {
        taken.wait();
    }

    ~HandOverHolder()
    {
        letGo.signal();
        thread.join();
    }

private:
    std::vector<ZKSampleLoader*> held;
    juce::WaitableEvent taken, letGo;
    std::thread thread;
};
} // namespace

TEST (SampleLoader, StartsAndStopsTheJobCannotTakeAtOnceAreHandedOverWithoutWaiting)
{
    const auto folder = zktest::makeTempFolder ("handover");
    samplertest::SamplerHost host, reference;
    ASSERT_TRUE (loadStreamed (host, folder));
    ASSERT_TRUE (loadStreamed (reference, folder));

    // The job holds each loader's hand-over lock (as while it takes a request or returns a result).
    juce::Array<ZKSampleLoader*> loaders;
    for (int i = 0; i < host.sampler->getNumWavePlayers(); ++i)
        loaders.add (&host.sampler->getWavePlayer (i)->sampleLoader);

    std::vector<std::unique_ptr<HandOverHolder>> holders;
    const auto holdHandOvers = [&loaders, &holders] (bool hold)
    {
        holders.clear();
        for (int start = 0; hold && start < loaders.size(); start += HandOverHolder::locksPerThread)
            holders.push_back (std::make_unique<HandOverHolder> (loaders, start));
    };

    AudioThread audio (host);
    constexpr int blocks = 40, heldBlocks = 4; // the preload lasts 8 blocks
    juce::AudioBuffer<float> played (2, 256 * blocks);

    // A note starts while the hand-over is held: it plays its preload at once, and the job learns of
    // it at the first read after the lock is free, in time for the frames past the preload.
    holdHandOvers (true);

    for (int block = 0; block < blocks; ++block)
    {
        if (block == heldBlocks)
            holdHandOvers (false);

        ASSERT_TRUE (audio.render (block == 0 ? notes (60, 1, true) : juce::MidiBuffer()));

        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, block * 256, audio.block, ch, 0, 256);

        if (block < heldBlocks)
        {
            EXPECT_TRUE (host.busyPlayers().getFirst()->sampleLoader.isRefillPending());
            continue;
        }

        for (auto* loader : loaders)
            while (loader->refillPending.load())
                juce::Thread::sleep (0);
    }

    // Sample for sample what the note plays when the hand-over is free at its start.
    const auto expected = reference.renderPaced (256 * blocks, notes (60, 1, true));

    for (int i = 0; i < 256 * blocks; ++i)
        ASSERT_EQ (played.getSample (0, i), expected.getSample (0, i)) << i;

    EXPECT_GT (played.getSample (0, 256 * blocks - 1), 0.01f);
    EXPECT_EQ (host.sampler->takeLateStreamBuffers(), 0);

    // Steals and stops while the hand-over is held: the players stop at once; the loaders' jobs learn
    // of it at their next start, or when the engine has them finish their reads.
    holdHandOvers (true);
    ASSERT_TRUE (audio.render (notes (20, 20, true))) << "steals with the hand-over held";
    auto offs = notes (20, 20, false);
    offs.addEvent (juce::MidiMessage::noteOff (1, 60), 30);
    ASSERT_TRUE (audio.render (offs)) << "stops with the hand-over held";
    ASSERT_TRUE (audio.render());
    holdHandOvers (false);
    EXPECT_TRUE (host.busyPlayers().isEmpty());
    EXPECT_EQ (audio.allocations, 0);

    host.sampler->finishStreamReads();

    for (auto* loader : loaders)
    {
        EXPECT_FALSE (loader->isStreaming());
        EXPECT_EQ (loader->jobZone, nullptr);
    }
}

namespace
{
// Waits until the refill thread sleeps having looked at the requests after every wake-up given. The
// bound is only against a hang: a slow machine (or a sanitizer build) may take a while for a wake-up
// that reads sixty streams. What counts is the state seen: the thread may wake on its own plan right
// after, so it is not asked a second time.
bool waitForTheRefillThreadToAnswer (ZKRefillDispatcher& dispatcher)
{
    const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    do
    {
        if (dispatcher.hasAnsweredWakeUps())
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < hung);
    return false;
}

void appendBlock (juce::AudioBuffer<float>& played, const juce::AudioBuffer<float>& block, int at)
{
    for (int ch = 0; ch < 2; ++ch)
        played.copyFrom (ch, at, block, ch, 0, block.getNumSamples());
}
} // namespace

TEST (SampleLoader, StreamsPlayedFasterThanRealTimeWakeTheRefillThreadInTime)
{
    // The host renders as fast as it can, never waiting for the disk: the refill thread's plan at the
    // real-time rate would come far too late. Streams that reach their low-water mark wake it; the
    // test only holds the audio thread until the thread has answered a wake-up it was given.
    struct Case
    {
        const char* name;
        int notes;
    };

    for (const auto& c : { Case { "one note of four streams", 1 }, Case { "fifteen notes of four streams", 15 } })
    {
        SCOPED_TRACE (c.name);
        const auto folder = zktest::makeTempFolder ("fastrender");
        samplertest::SamplerHost host, reference;
        ASSERT_TRUE (loadStreamed (host, folder));
        ASSERT_TRUE (loadStreamed (reference, folder));

        auto& dispatcher = *host.sampler->getRefillDispatcher();
        constexpr int blocks = 160; // twenty buffers of each stream
        juce::AudioBuffer<float> played (2, 256 * blocks), block (2, 256);
        int allocations = 0;
        const int wakeUpsBefore = dispatcher.wakeUpsGiven.load();
        auto start = notes (40, c.notes, true);
        juce::MidiBuffer none;

        for (int b = 0; b < blocks; ++b)
        {
            {
                const enginetest::AllocationCounter counter;
                block.clear();
                host.sampler->processBlock (block, b == 0 ? start : none, 256);
                allocations += counter.count();
            }

            ASSERT_TRUE (waitForTheRefillThreadToAnswer (dispatcher)) << "block " << b;
            appendBlock (played, block, 256 * b);
        }

        EXPECT_EQ (host.sampler->takeLateStreamBuffers(), 0);
        EXPECT_EQ (allocations, 0);

        // One wake-up a buffer or so serves every stream (they are played alike), never one a block.
        EXPECT_LE (dispatcher.wakeUpsGiven.load() - wakeUpsBefore, 2 * blocks * 256 / 2048 + 2);

        const auto expected = reference.renderPaced (256 * blocks, notes (40, c.notes, true));
        expectSameFrames (played, expected, 256 * blocks);
        EXPECT_GT (played.getSample (0, 256 * blocks - 1), 0.01f);
    }
}

TEST (SampleLoader, AStreamFurtherBehindThanABufferAfterAStallResumesWhereItsNoteHasGot)
{
    // The refills are held while the note plays on for five buffers; once the disk answers, the stream
    // plays silence until it has read the frames at the note's position, and from there exactly what
    // the note plays from memory.
    // Reads of 2048 frames leave the ring of a packed pair no room beyond two buffers; at 20000 the
    // next buffer lies behind the front in a ring of little more than one, and waits for it.
    struct Case
    {
        const char* name;
        bool looped;
        int readFrames, before, stalled, after; // blocks
    };

    // Streams of the file's blocks, and of pairs of their own.
    for (const bool sharedBlocks : { true, false })
    for (const auto& c : { Case { "one-shot", false, 2048, 24, 40, 40 }, Case { "round a short loop", true, 2048, 24, 40, 40 },
                           Case { "one-shot, ring", false, 20000, 100, 200, 60 },
                           Case { "round a short loop, ring", true, 20000, 100, 200, 60 } })
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (sharedBlocks ? "shared blocks" : "pairs");
        const auto folder = zktest::makeTempFolder ("stallresume");
        samplertest::PresetBuilder preset;
        const auto file = folder.getChildFile ("frames.wav");
        writeSampleFile (file, Format::wav, 2, 44100.0, 120000); // every frame a value of its own
        auto zone = preset.addZone ("frames", file);
        zone.setProperty ("pitchKeyTrack", 0.0, nullptr);
        zone.setProperty ("loopEnabled", c.looped, nullptr);
        zone.setProperty ("loopStart", 3000, nullptr);
        zone.setProperty ("loopEnd", 6999, nullptr);

        samplertest::SamplerHost host, reference;
        host.sampler->setEngineMode (2);
        host.sampler->setPreloadBufferSize (2048);
        host.sampler->setReadBufferSize (c.readFrames);
        ASSERT_TRUE (host.loadPreset (preset.root, 44100.0, 256));
        reference.sampler->setEngineMode (1);
        ASSERT_TRUE (reference.loadPreset (preset.root, 44100.0, 256));

        if (! sharedBlocks)
            host.sampler->getRefillDispatcher()->getStreamBlocks().setLimit (0);

        const int before = c.before, stalled = c.stalled, after = c.after, total = 256 * (before + stalled + after);
        juce::AudioBuffer<float> played (2, total), block (2, 256);
        HeldReads reads;
        auto start = notes (60, 1, true);
        juce::MidiBuffer none;

        for (int b = 0; b < before + stalled + after; ++b)
        {
            if (b == before)
                host.sampler->holdRefillsAt (&reads);

            if (b == before + stalled)
            {
                ASSERT_TRUE (reads.waitForAHeldRead());
                reads.release();
            }

            block.clear();
            host.sampler->processBlock (block, b == 0 ? start : none, 256);

            if (b < before || b >= before + stalled)
                host.waitForRefills();

            appendBlock (played, block, 256 * b);
        }

        host.sampler->holdRefillsAt (nullptr);
        const auto expected = reference.renderPaced (total, notes (60, 1, true));

        // In time before the stall; silent from some frame of it (once past the buffers it had) up to
        // the resumed stream, which is then in time to the end.
        expectSameFrames (played, expected, 256 * before);
        int resumed = total;
        for (int i = total - 1; i >= 256 * before && played.getSample (0, i) == expected.getSample (0, i)
                                && played.getSample (1, i) == expected.getSample (1, i);
             --i)
            resumed = i;

        EXPECT_EQ (played.getMagnitude (0, resumed - 256, 256), 0.0f);
        EXPECT_LE (resumed, 256 * (before + stalled + 4)) << "resumed late, or out of time";
        EXPECT_GT (played.getMagnitude (0, resumed, total - resumed), 0.0f);
    }
}

namespace
{
// The preset in two engines: streamed from disk with the given preload and read sizes, and played
// from memory (the reference), both in blocks of the given size.
bool loadStreamedAndFromMemory (samplertest::SamplerHost& streamed, samplertest::SamplerHost& reference, const juce::ValueTree& preset,
                                int preloadFrames, int readFrames, int blockSize)
{
    streamed.sampler->setEngineMode (2);
    streamed.sampler->setPreloadBufferSize (preloadFrames);
    streamed.sampler->setReadBufferSize (readFrames);
    reference.sampler->setEngineMode (1);
    return streamed.loadPreset (preset, 44100.0, blockSize) && reference.loadPreset (preset, 44100.0, blockSize);
}

// A file of noise, so that every bit of its samples varies from frame to frame.
juce::File writeNoiseFile (const juce::File& file, Format format, int channels, int bits, int frames)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> audioFormat;
    if (format == Format::aiff)
        audioFormat = std::make_unique<juce::AiffAudioFormat>();
    else
        audioFormat = std::make_unique<juce::WavAudioFormat>();

    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat->createWriterFor (stream.get(), 44100.0, (unsigned int) channels, bits, {}, 0));

    if (writer == nullptr)
        return {};

    stream.release();
    juce::Random random (bits * 10 + channels);
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);

    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}
} // namespace

TEST (SampleLoader, StreamsOfEveryFileFormPlayWhatMemoryModePlays)
{
    // The stream goes through several buffers and their ends, and round the ring of a packed pair, at
    // every phase of the pitch; each stream's buffers take the form of its file (packed integer
    // frames, or floats where the file or a crossfade gives values no integer frame holds). A stream
    // of packed frames plays from the shared blocks of its file, or, with no blocks for streams, from
    // a packed pair of its own.
    struct Case
    {
        const char* name;
        int bits, channels;
        Format format;
        const char* loop; // loopStart, loopEnd, loopCrossfade, or null for a one-shot zone
        int pitch;        // semitones
        int packedBytes;  // bytes a sample of the stream's buffers (0 floats)
    };

    const Case cases[] = {
        { "16-bit stereo, one-shot", 16, 2, Format::wav, nullptr, 0, 2 },
        { "24-bit stereo, pitched up", 24, 2, Format::wav, nullptr, 7, 3 },
        { "24-bit mono, pitched down", 24, 1, Format::wav, nullptr, -5, 3 },
        { "16-bit mono, looped", 16, 1, Format::wav, "3000 6999 0", 3, 2 },
        { "24-bit stereo, looped", 24, 2, Format::wav, "5000 5999 0", 1, 3 },
        { "24-bit stereo AIFF", 24, 2, Format::aiff, nullptr, 2, 3 },
        { "float stereo", 32, 2, Format::wav, nullptr, 1, 0 },
        { "24-bit stereo, crossfaded loop", 24, 2, Format::wav, "3000 8999 700", -2, 0 },
    };

    constexpr int blocks = 500, blockSize = 256, total = blocks * blockSize;

    for (const bool sharedBlocks : { true, false })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (sharedBlocks ? "shared blocks" : "pairs");
        const auto folder = zktest::makeTempFolder ("forms");
        const auto file = folder.getChildFile (c.format == Format::aiff ? "frames.aif" : "frames.wav");
        ASSERT_TRUE (writeNoiseFile (file, c.format, c.channels, c.bits, 250000).existsAsFile());

        samplertest::PresetBuilder preset;
        auto zone = preset.addZone ("frames", file);
        zone.setProperty ("rootNote", 60 - c.pitch, nullptr);

        if (c.loop != nullptr)
        {
            const auto points = juce::StringArray::fromTokens (c.loop, " ", {});
            zone.setProperty ("loopEnabled", true, nullptr);
            zone.setProperty ("loopStart", points[0].getIntValue(), nullptr);
            zone.setProperty ("loopEnd", points[1].getIntValue(), nullptr);
            zone.setProperty ("loopCrossfade", points[2].getIntValue(), nullptr);
        }

        samplertest::SamplerHost streamed, reference;
        ASSERT_TRUE (loadStreamedAndFromMemory (streamed, reference, preset.root, 1000, 19999, blockSize));

        if (! sharedBlocks)
            streamed.sampler->getRefillDispatcher()->getStreamBlocks().setLimit (0);

        juce::AudioBuffer<float> played (2, total), block (2, blockSize);
        auto start = notes (60, 1, true);
        juce::MidiBuffer none;
        int packedBytes = -1, blockBytes = -1;
        bool waitedForPlay = false;

        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            streamed.sampler->processBlock (block, b == 0 ? start : none, blockSize);
            streamed.waitForRefills();
            appendBlock (played, block, blockSize * b);

            if (const auto players = streamed.busyPlayers(); ! players.isEmpty())
            {
                auto& loader = players.getFirst()->sampleLoader;
                waitedForPlay = waitedForPlay || loader.isRefillWaitingForPlay();

                if (auto* p = loader.pair.load(); packedBytes < 0 && p != nullptr)
                    packedBytes = p->bytesPerSample;

                if (blockBytes < 0 && loader.isPlayingFromBlocks() && loader.getNumHeldBlocks() > 0)
                    blockBytes = loader.getBlockBytesPerSample();
            }
        }

        const auto expected = reference.renderPaced (total, notes (60, 1, true));
        EXPECT_GT (expected.getMagnitude (0, total - blockSize, blockSize), 0.0f) << "the note should still sound";
        expectSameFrames (played, expected, total);
        const bool fromBlocks = sharedBlocks && c.packedBytes > 0;
        EXPECT_EQ (packedBytes, fromBlocks ? -1 : c.packedBytes) << "a stream that plays from blocks has no pair";
        EXPECT_EQ (blockBytes, fromBlocks ? c.packedBytes : -1);
        EXPECT_EQ (waitedForPlay, ! fromBlocks && c.packedBytes > 0) << "a packed pair's next buffer waits for the front it takes the place of";
    }
}

TEST (SampleLoader, AVoiceStolenForAZoneOfAnotherFileFormTakesBuffersOfThatForm)
{
    // One wave player plays three zones in turn, each note stealing it from the one before: a 24-bit
    // file (packed buffers of 3 bytes a sample), a float file (float buffers) and a 16-bit file (2
    // bytes), then the 24-bit file again; every note plays what it plays from memory. Packed files
    // play from shared blocks of their form, or, with no blocks for streams, from pairs of it.
    const auto folder = zktest::makeTempFolder ("formswap");
    struct Zone
    {
        int note, bits, packedBytes;
    };
    const Zone zones[] = { { 60, 24, 3 }, { 62, 32, 0 }, { 64, 16, 2 }, { 60, 24, 3 } };

    samplertest::PresetBuilder preset;
    preset.groups.setProperty ("release", 0.0, nullptr);

    for (int i = 0; i < 3; ++i)
    {
        const auto file = folder.getChildFile ("frames" + juce::String (zones[i].bits) + ".wav");
        ASSERT_TRUE (writeNoiseFile (file, Format::wav, 2, zones[i].bits, 120000).existsAsFile());
        preset.addZone ("z" + juce::String (i), file, zones[i].note, zones[i].note, zones[i].note);
    }

    samplertest::SamplerHost streamed, reference;
    for (auto* host : { &streamed, &reference })
        host->sampler->setMaxVoices (1);

    ASSERT_TRUE (loadStreamedAndFromMemory (streamed, reference, preset.root, 1000, 8000, 256));

    constexpr int length = 256 * 160; // several buffers of each note
    juce::MidiBuffer start;
    auto& store = streamed.sampler->getRefillDispatcher()->getStreamBlocks();
    const int blockLimit = store.getLimit();

    for (const bool sharedBlocks : { true, false })
    for (const auto& z : zones)
    {
        SCOPED_TRACE (z.note);
        SCOPED_TRACE (sharedBlocks ? "shared blocks" : "pairs");
        store.setLimit (sharedBlocks ? blockLimit : 0);
        start.clear();
        start.addEvent (juce::MidiMessage::noteOn (1, z.note, 0.8f), 0);

        const auto played = streamed.renderPaced (length, start);
        const auto expected = reference.renderPaced (length, start);
        EXPECT_GT (expected.getMagnitude (0, length - 256, 256), 0.0f) << "the note should still sound";
        expectSameFrames (played, expected, length);

        const auto players = streamed.busyPlayers();
        ASSERT_EQ (players.size(), 1);
        auto& loader = players.getFirst()->sampleLoader;
        auto* pair = loader.pair.load();

        if (sharedBlocks && z.packedBytes > 0)
        {
            EXPECT_EQ (pair, nullptr) << "a stream that plays from blocks gives its pair back";
            EXPECT_TRUE (loader.isPlayingFromBlocks());
            EXPECT_EQ (loader.getBlockBytesPerSample(), z.packedBytes);
            continue;
        }

        ASSERT_NE (pair, nullptr);
        EXPECT_EQ (pair->bytesPerSample, z.packedBytes);
    }
}

namespace
{
// The file frame (modulo frameValue's period) that a frame written by writeSampleFile came from.
int decodedFrame (float value)
{
    return juce::roundToInt (value * 4096.0f + 2048.0f) & 4095;
}
} // namespace

TEST (SampleLoader, StreamsOfOneFileAtTwoPitchesShareItsBlocksWhichGoWhenBothStop)
{
    // Two streams of one zone, one played twice as fast as the other: each plays what the zone's read
    // gives, the blocks both need are held once, and they go once both streams have stopped (those of
    // the one still playing stay).
    ZKRefillDispatcher dispatcher;
    auto& store = dispatcher.getStreamBlocks();
    constexpr int readFrames = 6000;
    store.setLimit (2 * ZKSampleLoader::blockSlotsFor (readFrames));
    StreamZone z (80000, 1000);
    ASSERT_NE (z.zone, nullptr);

    ZKSampleLoader fast (nullptr, &dispatcher), slow (nullptr, &dispatcher);
    ZKSampleLoader* loaders[] = { &fast, &slow };
    const int steps[] = { 700, 350 };
    constexpr int total = 60000;
    juce::AudioBuffer<float> out[2] = { juce::AudioBuffer<float> (2, total), juce::AudioBuffer<float> (2, total) };
    int position[2] = { 0, 0 };
    int mostShared = 0;

    for (int i = 0; i < 2; ++i)
    {
        loaders[i]->setBufferSize (readFrames);
        out[i].clear();
        loaders[i]->startStream (z.zone);
    }

    dispatcher.endOfBlock();
    dispatcher.wakeIfRequested();

    while (position[0] < total)
    {
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_TRUE (waitForRefill (*loaders[i]));
            const int n = juce::jmin (steps[i], total - position[i]);
            loaders[i]->readInto (out[i], position[i], n, loaders[i]->streamStart + position[i]);
            position[i] += n;
        }

        dispatcher.endOfBlock();
        dispatcher.wakeIfRequested();

        for (auto* loader : loaders)
            ASSERT_TRUE (waitForRefill (*loader));

        EXPECT_TRUE (fast.isPlayingFromBlocks() || position[0] <= 1000);
        EXPECT_LE (fast.getNumHeldBlocks(), ZKSampleLoader::blockSlotsFor (readFrames));
        mostShared = juce::jmax (mostShared, fast.getNumHeldBlocks() + slow.getNumHeldBlocks() - store.getNumHeldBlocks());
    }

    const auto reference = z.reference (total);
    expectSameFrames (out[0], reference, total);
    expectSameFrames (out[1], reference, position[1]);
    EXPECT_GE (mostShared, readFrames / ZKStreamBlocks::blockFrames) << "the streams should have shared their first blocks";
    EXPECT_EQ (dispatcher.getBufferPool().getNumPairs(), 0) << "streams of blocks need no pairs";

    fast.stopStream();
    fast.finishReads();
    EXPECT_EQ (fast.getNumHeldBlocks(), 0);
    EXPECT_EQ (store.getNumHeldBlocks(), slow.getNumHeldBlocks());
    EXPECT_GT (store.getNumHeldBlocks(), 0);

    slow.stopStream();
    slow.finishReads();
    EXPECT_EQ (store.getNumHeldBlocks(), 0);
    EXPECT_LE (store.getNumBlocks(), store.getLimit());
    store.releaseFree();
    EXPECT_EQ (store.getNumBlocks(), 0);
}

TEST (SampleLoader, ALoopMovedWhileItStreamsIsFollowedFromWhereTheStreamHasGot)
{
    // A looped zone streams round its loop; the loop is moved to frames the stream has not read. The
    // stream goes on without a gap or a late buffer from where its read has got: round the old loop
    // for what it has read, then on through the file to the new loop and round that, every frame the
    // one after the last or a loop's start after its end. Whether from blocks or from pairs.
    for (const bool sharedBlocks : { true, false })
    {
        SCOPED_TRACE (sharedBlocks ? "shared blocks" : "pairs");
        ZKRefillDispatcher dispatcher;
        dispatcher.getBufferPool().setLimit (1);
        constexpr int readFrames = 5000;
        dispatcher.getStreamBlocks().setLimit (sharedBlocks ? ZKSampleLoader::blockSlotsFor (readFrames) : 0);
        StreamZone z (20000, 1000, "loopEnabled=\"1\" loopStart=\"3000\" loopEnd=\"5999\"");
        ASSERT_NE (z.zone, nullptr);

        ZKSampleLoader loader (nullptr, &dispatcher);
        std::atomic<int> late { 0 };
        loader.countLateBuffersIn (&late);
        loader.setBufferSize (readFrames);

        constexpr int total = 40000, step = 500, movedAt = 12000;
        const auto before = z.reference (movedAt);
        juce::AudioBuffer<float> out (2, total);
        out.clear();
        loader.startStream (z.zone);
        dispatcher.endOfBlock();
        dispatcher.wakeIfRequested();

        for (int pos = 0; pos < total; pos += step)
        {
            // A packed pair's refill waits for the front to be played further.
            ASSERT_TRUE (waitForRefill (loader, 5000, true));

            // Moved while no refill reads, so that none sees half of the move.
            if (pos == movedAt)
            {
                z.zone->getSampleTree().setProperty ("loopEnd", 9999, nullptr);
                z.zone->getSampleTree().setProperty ("loopStart", 9000, nullptr);
                ASSERT_EQ (z.zone->getLoopStart(), 9000);
                ASSERT_EQ (z.zone->getLoopEnd(), 9999);
            }

            loader.readInto (out, pos, step, loader.streamStart + pos);
            dispatcher.endOfBlock();
            dispatcher.wakeIfRequested();
        }

        EXPECT_EQ (sharedBlocks, loader.isPlayingFromBlocks());
        expectSameFrames (out, before, movedAt);
        EXPECT_EQ (late.load(), 0);

        // Follow the frames through the file.
        int frame = 0;
        bool onNewLoop = false, pastOldLoop = false;

        for (int i = 1; i < total; ++i)
        {
            const int got = decodedFrame (out.getSample (0, i));
            int next = frame + 1;

            if (onNewLoop && frame == 9999)
                next = 9000;
            else if (! pastOldLoop && frame == 5999 && got == (3000 & 4095))
                next = 3000;

            if ((next & 4095) != got)
            {
                ADD_FAILURE() << "frame " << i << " came from " << got << " after " << frame;
                break;
            }

            frame = next;
            pastOldLoop = pastOldLoop || frame > 5999;
            onNewLoop = onNewLoop || frame >= 9000;
        }

        EXPECT_TRUE (onNewLoop) << "the stream should have reached the moved loop";
    }
}

TEST (SampleLoader, AnOfflineRenderWaitsForEveryRefillItOutrunsAndPlaysWhatMemoryModePlays)
{
    // Blocks rendered one after another as fast as they go, with every read of the disk slowed: each
    // read the render outruns is waited for, so that nothing is late and every frame is the one the
    // note plays from memory. From blocks and from pairs, one-shot and looped, one note and a chord
    // of a dozen (whose streams share the file's blocks while the refill thread and its helpers read
    // them).
    struct SlowReads : ZKSampleLoader::ReadHold
    {
        void holdRead() override { juce::Thread::sleep (1); }
    };

    const auto folder = zktest::makeTempFolder ("offline");
    const auto file = folder.getChildFile ("frames.wav");
    ASSERT_TRUE (writeNoiseFile (file, Format::wav, 2, 16, 100000).existsAsFile());

    for (const bool sharedBlocks : { true, false })
    for (const bool looped : { false, true })
    for (const int chord : { 1, 12 })
    {
        SCOPED_TRACE (sharedBlocks ? "shared blocks" : "pairs");
        SCOPED_TRACE (looped ? "looped" : "one-shot");
        SCOPED_TRACE (chord);
        samplertest::PresetBuilder preset;
        auto zone = preset.addZone ("frames", file);
        zone.setProperty ("rootNote", 57, nullptr);
        zone.setProperty ("loopEnabled", looped, nullptr);
        zone.setProperty ("loopStart", 2000, nullptr);
        zone.setProperty ("loopEnd", 13999, nullptr);

        samplertest::SamplerHost streamed, reference;
        ASSERT_TRUE (loadStreamedAndFromMemory (streamed, reference, preset.root, 1000, 3000, 256));

        if (! sharedBlocks)
            streamed.sampler->getRefillDispatcher()->getStreamBlocks().setLimit (0);

        SlowReads slow;
        streamed.sampler->holdRefillsAt (&slow);
        streamed.sampler->setRenderingOffline (true);
        streamed.sampler->takeLateStreamBuffers();

        constexpr int blocks = 300, total = 256 * blocks;
        juce::AudioBuffer<float> played (2, total), block (2, 256);
        auto start = notes (60 - chord / 2, chord, true);
        juce::MidiBuffer none;

        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            streamed.sampler->processBlock (block, b == 0 ? start : none, 256);
            appendBlock (played, block, 256 * b);
        }

        streamed.sampler->holdRefillsAt (nullptr);
        const auto expected = reference.renderPaced (total, notes (60 - chord / 2, chord, true));
        EXPECT_GT (expected.getMagnitude (0, total - 256, 256), 0.0f) << "the note should still sound";
        expectSameFrames (played, expected, total);
        EXPECT_EQ (streamed.sampler->takeLateStreamBuffers(), 0);

        if (sharedBlocks && chord > 1)
            EXPECT_LT (streamed.sampler->getRefillDispatcher()->getStreamBlocks().getNumHeldBlocks(),
                       chord * ZKSampleLoader::blockSlotsFor (3000) / 2)
                << "the chord's streams should share blocks";
    }
}

namespace
{
// Holds the refill thread, once woken, while the audio thread renders a block, and lets it go on
// when the block is done through a flag alone, as its own timer would: nothing orders what the
// render did after its last request before what the refill thread does then.
struct WakeBetweenBlocks : ZKRefillDispatcher::WakeHold
{
    void holdWake() override
    {
        held.store (true);

        while (rendering.load (std::memory_order_relaxed))
            std::this_thread::yield();

        held.store (false);
    }

    std::atomic<bool> rendering { false }, held { false };
};
} // namespace

TEST (SampleLoader, BlocksLetGoWhileStreamsOfTheirFileStopAndStartAreNeverRefilledUnderARender)
{
    // Four streams of one file at four pitches, two of them stopped and started again and again while
    // the others play; the refill thread wakes between two blocks, drops the blocks the streams have
    // played past and refills them for others. Every frame is the one the notes play from memory, and
    // (under ThreadSanitizer) no block is written while a render may still read it. In each form of
    // packed frames: stereo frames are read where they lie, mono ones converted from there.
    struct Form
    {
        int channels, bits;
    };

    for (const auto form : { Form { 2, 16 }, Form { 2, 24 }, Form { 1, 16 } })
    {
        SCOPED_TRACE (juce::String (form.channels) + " channels, " + juce::String (form.bits) + " bits");
        const auto folder = zktest::makeTempFolder ("recycle");
        const auto file = folder.getChildFile ("frames.wav");
        ASSERT_TRUE (writeNoiseFile (file, Format::wav, form.channels, form.bits, 120000).existsAsFile());

        samplertest::PresetBuilder preset;
        auto zone = preset.addZone ("frames", file);
        zone.setProperty ("loopEnabled", true, nullptr);
        zone.setProperty ("loopStart", 3000, nullptr);
        zone.setProperty ("loopEnd", 99999, nullptr);

        constexpr int blockSize = 1024, blocks = 96, total = blockSize * blocks;
        samplertest::SamplerHost streamed, reference;
        ASSERT_TRUE (loadStreamedAndFromMemory (streamed, reference, preset.root, 4096, 4096, blockSize));

        // Two notes sound throughout; the other two sound for 18 and 22 blocks, rest for 4 and start
        // again, out of step with each other.
        juce::MidiBuffer midi;

        for (int voice = 0; voice < 4; ++voice)
        {
            const int note = 55 + 4 * voice, held = voice % 2 == 0 ? blocks : 16 + 2 * voice;

            for (int b = voice * 2; b < blocks; b += held + 4)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), blockSize * b + 17 * voice);
                midi.addEvent (juce::MidiMessage::noteOff (1, note), blockSize * (b + held) + 11 * voice);
            }
        }

        WakeBetweenBlocks between;
        auto* dispatcher = streamed.sampler->getRefillDispatcher();
        dispatcher->holdWakesAt (&between);
        streamed.sampler->takeLateStreamBuffers();
        juce::AudioBuffer<float> played (2, total), block (2, blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            // The refill thread waits, awake, for the block to be rendered.
            between.rendering.store (true, std::memory_order_relaxed);
            dispatcher->wakeIfRequested();

            // (A bound only against a hang.)
            const auto until = juce::Time::getMillisecondCounter() + 20000;

            while (! between.held.load() && juce::Time::getMillisecondCounter() < until)
                std::this_thread::yield();

            ASSERT_TRUE (between.held.load()) << "block " << b;

            juce::MidiBuffer part;
            for (const auto m : midi)
                if (m.samplePosition >= blockSize * b && m.samplePosition < blockSize * (b + 1))
                    part.addEvent (m.getMessage(), m.samplePosition - blockSize * b);

            block.clear();
            streamed.sampler->processBlock (block, part, blockSize);
            appendBlock (played, block, blockSize * b);

            between.rendering.store (false, std::memory_order_relaxed);
            streamed.waitForRefills();
        }

        dispatcher->holdWakesAt (nullptr);
        const auto expected = reference.renderPaced (total, midi);
        EXPECT_GT (expected.getMagnitude (0, total - blockSize, blockSize), 0.0f) << "notes should still sound";
        expectSameFrames (played, expected, total);
        EXPECT_EQ (streamed.sampler->takeLateStreamBuffers(), 0);
    }
}
