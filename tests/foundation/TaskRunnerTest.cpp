#include "foundation/TaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
struct Recorder
{
    std::mutex mutex;
    std::vector<int> order;

    void add (int value)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        order.push_back (value);
    }

    std::vector<int> get()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return order;
    }
};

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}
} // namespace

TEST (TaskRunner, RunsJobsOneAtATimeInOrderAndRestartsAfterStop)
{
    TaskRunner runner ("Test Runner");
    EXPECT_FALSE (runner.isThreadRunning());

    Recorder recorder;
    std::atomic<int> running { 0 }, maxRunning { 0 };

    for (int i = 0; i < 20; ++i)
        runner.addTask ([&, i] {
            maxRunning = std::max (maxRunning.load(), ++running);
            juce::Thread::sleep (1);
            recorder.add (i);
            --running;
        });

    ASSERT_TRUE (waitFor ([&] { return recorder.get().size() == 20; }));
    std::vector<int> expected (20);
    for (int i = 0; i < 20; ++i)
        expected[(size_t) i] = i;
    EXPECT_EQ (recorder.get(), expected);
    EXPECT_EQ (maxRunning.load(), 1);

    // A job may queue further jobs on its own runner.
    runner.addTask ([&] { runner.addTask ([&] { recorder.add (100); }); });
    ASSERT_TRUE (waitFor ([&] { return recorder.get().size() == 21; }));

    runner.stopAndClear (1000);
    EXPECT_FALSE (runner.isThreadRunning());

    runner.addTask ([&] { recorder.add (200); });
    EXPECT_TRUE (waitFor ([&] { return recorder.get().size() == 22 && recorder.get().back() == 200; }));
}

TEST (TaskRunner, StopWaitsForRunningJobAndDropsQueuedOnes)
{
    Recorder recorder;
    std::atomic<bool> started { false }, destroyed { false };

    {
        TaskRunner runner ({});
        runner.addTask ([&] { started = true; juce::Thread::sleep (200); recorder.add (1); });
        runner.addTask ([&] { recorder.add (2); });
        runner.addTask ([&, guard = std::shared_ptr<int> (new int (0), [&] (int* p) { destroyed = true; delete p; })] {
            recorder.add (3);
        });
        ASSERT_TRUE (waitFor ([&] { return started.load(); }));

        runner.stopAndClear (5000);
        EXPECT_EQ (recorder.get(), std::vector<int> { 1 });
        EXPECT_TRUE (destroyed.load()); // the dropped job was deleted, not run
        EXPECT_EQ (runner.popNextTask(), nullptr);

        // Destruction behaves alike.
        started = false;
        runner.addTask ([&] { started = true; juce::Thread::sleep (200); recorder.add (4); });
        runner.addTask ([&] { recorder.add (5); });
        runner.addTask ([&] { recorder.add (6); });
        ASSERT_TRUE (waitFor ([&] { return started.load(); }));
    }

    EXPECT_EQ (recorder.get(), (std::vector<int> { 1, 4 }));
}
