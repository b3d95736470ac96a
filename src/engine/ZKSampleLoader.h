#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class ZKSamplerSound;
class ZKRefillDispatcher;

// The disk-streaming double buffer of one wave player. A streamed note first plays the zone's
// preloaded head, then alternates between two buffers: while one is played on the audio thread, the
// other (the back buffer) is refilled from the zone's file by this job on the engine's "WavePlayers"
// pool. The audio thread never reads the file: it copies from memory and at most queues the job.
//
// Stream positions count frames from the stream's start through the zone's data as its looped read
// delivers it, so they grow without bound while a loop repeats; the loader keeps the stream frame at
// which its front buffer begins and maps positions from there.
class ZKSampleLoader : public juce::ThreadPoolJob
{
public:
    // With a dispatcher, refill requests go through it (the engine's loaders); without one, they queue
    // the job on the pool themselves.
    explicit ZKSampleLoader (std::shared_ptr<juce::ThreadPool> pool, ZKRefillDispatcher* dispatcher = nullptr);
    ~ZKSampleLoader() override;

    // Frames of each of the two buffers (0 outside streaming). A new size gives two cleared buffers
    // and leaves the loader idle; the same size changes nothing.
    void setBufferSize (int frames);

    // Starts streaming a zone from its start frame: its preload is played first and the first refill
    // is queued. Called on the audio thread when a streamed note starts.
    void startStream (ZKSamplerSound* zone);

    // Back to idle: no zone, next file position 0.
    void stopStream();

    // Copies numSamples frames of the stream, from streamPosition on, into channels 0 and 1 of the
    // destination from destStart on. Frames that are not available yet (the refill has not finished)
    // come out as silence, in real time; offline they are waited for. Audio thread; takes no lock.
    void readInto (juce::AudioBuffer<float>& destination, int destStart, int numSamples, juce::int64 streamPosition);

    // Where the frames [streamPosition, streamPosition + numSamples) lie in the buffer being played,
    // when they all do and readInto would do nothing but copy them from there: a pointer to the first
    // of them in each of the two channels (the same for a one-channel buffer). False otherwise (the
    // range reaches the buffer's end, or starts outside it). Audio thread; takes no lock.
    bool getFrontFrames (juce::int64 streamPosition, int numSamples, const float*& left, const float*& right) const noexcept;

    // Marks a refill as pending and has the job queued unless the pool holds it already: through the
    // dispatcher when there is one (without any lock on this thread), else on the pool directly.
    void requestRefill();

    // Queues a refill again when an earlier request found the job still leaving the pool (so the
    // request would otherwise be lost and the stream would stay silent). Called on the audio thread
    // before each streaming read.
    void retryLostRefill();

    // The engine's offline flag: while it is set, a read that finds the refill it needs still pending
    // waits for it (bounded) instead of playing silence.
    void followRenderingOffline (std::shared_ptr<const std::atomic<bool>> flag) { offline = std::move (flag); }

    JobStatus runJob() override;

    bool isStreaming() const noexcept { return sound != nullptr; }
    int getBufferSize() const noexcept { return bufferSize; }

    //==============================================================================
    juce::CriticalSection lock;
    std::atomic<bool> refillPending { false };
    ZKSamplerSound* sound = nullptr;
    int bufferSize = 0;
    int preloadSize = 0;
    juce::int64 nextFilePosition = 0;
    juce::AudioBuffer<float>* front = nullptr;
    juce::AudioBuffer<float>* back = nullptr;
    bool frontIsPreload = false;
    int streamStart = 0;
    juce::int64 frontStart = 0; // stream frames (counted from streamStart) before the front's first frame
    std::shared_ptr<juce::ThreadPool> pool;
    juce::AudioBuffer<float> bufferA, bufferB;

    // The dispatcher's bookkeeping: whether the loader is in its list of requests, and the next one there.
    ZKRefillDispatcher* dispatcher = nullptr;
    std::atomic<bool> refillRequested { false };
    ZKSampleLoader* nextRequest = nullptr;

private:
    // The buffer just played becomes the back buffer; the other one (or the first, after the preload)
    // is played next.
    void switchBuffers() noexcept;

    // Copies frames [from, from + count) of a source buffer, as far as it holds them, silence beyond.
    static void copyFrames (juce::AudioBuffer<float>& destination, int destStart, const juce::AudioBuffer<float>& source,
                            juce::int64 from, int count);

    // Whether the back buffer holds the frames to play next; offline it waits for the refill first.
    bool isBackBufferReady();

    std::atomic<bool> requeueNeeded { false };
    std::shared_ptr<const std::atomic<bool>> offline;
    juce::WaitableEvent refilled;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleLoader)
};
