#pragma once

#include "effects/ConvolutionFFTConvolver.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** A two-stage convolver that computes the long tail stage on its own background thread.

    Hand-over: the audio thread copies a full tail block into the background input and raises
    workPending; the thread convolves it into the tail output and clears workPending. Before the next
    hand-over (one tail block later) the audio thread waits until workPending is clear, so it never
    takes the tail output or refills the background input while the thread still uses them, and no
    tail block is dropped. Normally the work finished long before, and the wait costs one atomic load. */
class MultiThreadedFFTConvolver : public fftconvolver::TwoStageFFTConvolver
{
public:
    MultiThreadedFFTConvolver();

    /** Stops the thread (waiting up to 1000 ms for it), then frees the convolver. */
    ~MultiThreadedFFTConvolver() override;

    class BackgroundThread : public juce::Thread
    {
    public:
        explicit BackgroundThread (MultiThreadedFFTConvolver& owner);
        void run() override;

    private:
        MultiThreadedFFTConvolver& convolver;
    };

protected:
    void startBackgroundProcessing() override;
    void waitForBackgroundProcessing() override;

private:
    friend class BackgroundThread;
    void runPendingWork();

    BackgroundThread thread;
    std::atomic<bool> workPending { false };
    juce::WaitableEvent workDone;
};
