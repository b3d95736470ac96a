#include "foundation/TaskRunner.h"

TaskRunner::TaskRunner (const juce::String& threadName) : juce::Thread (threadName)
{
}

TaskRunner::~TaskRunner()
{
    stopThread (5000);
    clearQueue();
}

void TaskRunner::addTask (Task job)
{
    {
        const juce::ScopedLock sl (queueLock);
        queue.add (new Task (std::move (job)));
    }

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);

    notify();
}

std::unique_ptr<TaskRunner::Task> TaskRunner::popNextTask()
{
    const juce::ScopedLock sl (queueLock);

    if (queue.isEmpty())
        return {};

    return std::unique_ptr<Task> (queue.removeAndReturn (0));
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
        dropped.swapWith (queue);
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
