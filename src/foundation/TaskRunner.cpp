/*
 * Feeds jobs from callers to one low-priority thread. The queue lock is held only to push, pop or
 * swap, so a running job can itself add more. An empty job is popped and skipped.
 */
#include "foundation/TaskRunner.h"

TaskRunner::TaskRunner (const juce::String& threadName) : juce::Thread (threadName)
{
}

TaskRunner::~TaskRunner()
{
    // Done here, while the queue and its lock, which run() uses, still exist.
    stopThread (5000);
    clearQueue();
}

void TaskRunner::addTask (Task job)
{
    {
        const juce::ScopedLock sl (queueLock);
        queue.push_back (std::make_unique<Task> (std::move (job)));
    }

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);

    // A signal sent before the thread reaches wait() is kept, so that wait returns at once.
    notify();
}

std::unique_ptr<TaskRunner::Task> TaskRunner::popNextTask()
{
    const juce::ScopedLock sl (queueLock);

    if (queue.empty())
        return {};

    auto front = std::move (queue.front());
    queue.pop_front();
    return front;
}

void TaskRunner::stopAndClear (int timeoutMs)
{
    stopThread (timeoutMs);
    clearQueue();
}

void TaskRunner::clearQueue()
{
    TaskQueue dropped;

    {
        const juce::ScopedLock sl (queueLock);
        dropped.swap (queue);
    }
    // The dropped jobs are destroyed here, outside the lock.
}

void TaskRunner::run()
{
    while (! threadShouldExit())
    {
        if (auto job = popNextTask())
        {
            if (*job)
                (*job)();
        }
        else
        {
            wait (1000);
        }
    }

    clearQueue();
}
