#include "effects/ConvolutionMultiThreaded.h"

MultiThreadedFFTConvolver::BackgroundThread::BackgroundThread (MultiThreadedFFTConvolver& owner)
    : juce::Thread ("MultiThreadedFFTConvolverThread"), convolver (owner)
{
}

void MultiThreadedFFTConvolver::BackgroundThread::run()
{
    while (! threadShouldExit())
    {
        if (convolver.workPending.load (std::memory_order_acquire))
        {
            convolver.runPendingWork();

            if (threadShouldExit())
                break;
        }
        else
        {
            wait (500);
        }
    }
}

MultiThreadedFFTConvolver::MultiThreadedFFTConvolver()
    : thread (*this)
{
    thread.startThread();
}

MultiThreadedFFTConvolver::~MultiThreadedFFTConvolver()
{
    thread.stopThread (1000);
}

void MultiThreadedFFTConvolver::runPendingWork()
{
    doBackgroundProcessing();
    workPending.store (false, std::memory_order_release);
    workDone.signal();
}

void MultiThreadedFFTConvolver::startBackgroundProcessing()
{
    if (! thread.isThreadRunning())
    {
        // Without its thread (it could not be started) the work runs here, so nothing is lost.
        doBackgroundProcessing();
        return;
    }

    workPending.store (true, std::memory_order_release);
    thread.notify();
}

void MultiThreadedFFTConvolver::waitForBackgroundProcessing()
{
    while (workPending.load (std::memory_order_acquire))
    {
        if (! thread.isThreadRunning())
        {
            // The thread ended with work outstanding: finish it here.
            runPendingWork();
            break;
        }

        workDone.wait (1);
    }
}
