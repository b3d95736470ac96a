// The monitor that tells a host rendering faster than real time from one playing in real time, on
// timelines made up here: each case is a list of stretches (blocks, each block's time apart).

#include "processor/ZKRenderRateMonitor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double block = 512.0 / 44100.0;

struct Stretch
{
    int blocks;
    double apart; // seconds between the starts of two blocks
};

// Feeds the stretches in order; returns, per block, whether the monitor saw a fast render.
std::vector<bool> play (ZKRenderRateMonitor& monitor, const std::vector<Stretch>& stretches, double& now)
{
    std::vector<bool> fast;
    for (const auto& s : stretches)
        for (int i = 0; i < s.blocks; ++i)
        {
            fast.push_back (monitor.blockStarts (block, now));
            now += s.apart;
        }
    return fast;
}

int firstFast (const std::vector<bool>& fast)
{
    for (size_t i = 0; i < fast.size(); ++i)
        if (fast[i])
            return (int) i;
    return -1;
}

bool fastFrom (const std::vector<bool>& fast, int from)
{
    for (size_t i = (size_t) from; i < fast.size(); ++i)
        if (! fast[i])
            return false;
    return true;
}
} // namespace

TEST (RenderRateMonitor, RealTimeHostsNeverCountAsFast)
{
    // Ten seconds at the real-time rate after each start; 1 in 8 blocks 40 % late or early.
    std::vector<Stretch> jittered;
    for (int i = 0; i < 100; ++i)
        jittered.insert (jittered.end(), { { 7, block }, { 1, block * 1.4 }, { 1, block * 0.6 } });

    const struct
    {
        const char* what;
        std::vector<Stretch> timeline;
    } cases[] = {
        { "paced", { { 900, block } } },
        { "jittered", jittered },
        { "a device that fills four buffers at once when it starts", { { 4, 0.0 }, { 900, block } } },
        { "one late callback and its catch-up", { { 200, block }, { 1, block + 0.1 }, { 9, 0.0 }, { 700, block } } },
        { "a callback 0.45 s late and its catch-up", { { 200, block }, { 1, block + 0.45 }, { 39, 0.0 }, { 700, block } } },
        { "late callbacks again and again", { { 20, block }, { 1, block + 0.2 }, { 17, 0.0 }, { 20, block }, { 1, block + 0.2 }, { 17, 0.0 },
                                              { 20, block }, { 1, block + 0.2 }, { 17, 0.0 }, { 300, block } } },
        { "a pause and a burst after it", { { 100, block }, { 1, 2.0 }, { 20, 0.0 }, { 500, block } } },
        { "a device clock 0.1 % fast for an hour", { { 310000, block / 1.001 } } },
    };

    for (const auto& c : cases)
    {
        ZKRenderRateMonitor monitor;
        double now = 100.0;
        EXPECT_EQ (firstFast (play (monitor, c.timeline, now)), -1) << c.what;
    }
}

TEST (RenderRateMonitor, AFastRenderIsSeenWithinItsFirstHalfSecondAndUntilItIsPacedAgain)
{
    const struct
    {
        const char* what;
        double speed;
        int seenBy; // blocks
    } cases[] = { { "2x", 2.0, 60 }, { "4x", 4.0, 40 }, { "16x", 16.0, 30 }, { "as fast as it can", 1.0e6, 30 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZKRenderRateMonitor monitor;
        double now = 5.0;
        const auto fast = play (monitor, { { 2000, block / c.speed } }, now);
        const int first = firstFast (fast);
        ASSERT_GE (first, ZKRenderRateMonitor::enterBlocks - 1);
        EXPECT_LE (first, c.seenBy);
        EXPECT_TRUE (fastFrom (fast, first));

        // Time the processor waits itself is not the host's: a render slowed by it stays fast.
        for (int i = 0; i < 200; ++i)
        {
            monitor.processorWaited (block);
            EXPECT_TRUE (monitor.blockStarts (block, now));
            now += block + block / c.speed;
        }

        // Back in real time (the host plays the track): not fast again within a second.
        const auto paced = play (monitor, { { 200, block } }, now);
        EXPECT_FALSE (paced[90]);
        EXPECT_EQ (firstFast (std::vector<bool> (paced.begin() + 90, paced.end())), -1);

        // A new run (the host prepares again) starts out real time.
        monitor.reset();
        EXPECT_FALSE (monitor.blockStarts (block, now));
        EXPECT_FALSE (monitor.isFasterThanRealTime());
    }
}
