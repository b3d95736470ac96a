#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <memory>

/**
    A background thread that runs queued jobs one at a time, in the order they were added.

    The thread starts with the first addTask() and waits up to 1000 ms at a time while the queue is
    empty. Stopping (stopAndClear() or destruction) lets the running job finish and drops the jobs
    still queued without running them; a later addTask() starts the thread again.
*/
class TaskRunner : public juce::Thread
{
public:
    using Task = std::function<void()>;
    using TaskQueue = std::deque<std::unique_ptr<Task>>;

    explicit TaskRunner (const juce::String& threadName);

    /** Stops the thread (waiting up to 5000 ms) and drops the queued jobs. */
    ~TaskRunner() override;

    /** Appends a job at the back of the queue and makes sure the thread runs. Any thread may call it. */
    void addTask (Task job);

    /** Removes and returns the front job, or null when the queue is empty. */
    std::unique_ptr<Task> popNextTask();

    /** Stops the thread (waiting up to timeoutMs for the running job) and drops the queued jobs. */
    void stopAndClear (int timeoutMs);

    void run() override;

private:
    void clearQueue();

    juce::CriticalSection queueLock;
    TaskQueue queue;

    JUCE_DECLARE_NON_COPYABLE (TaskRunner)
};
