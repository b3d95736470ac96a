#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class ZKSamplerSound;

// The disk-streaming double buffer of one wave player. The player first plays the zone's preloaded
// head, then the two buffers of the loader, which a job on the engine's "WavePlayers" pool refills from
// the zone's file while the other buffer is played.
class ZKSampleLoader : public juce::ThreadPoolJob
{
public:
    explicit ZKSampleLoader (std::shared_ptr<juce::ThreadPool> pool);
    ~ZKSampleLoader() override;

    void setBufferSize (int frames);
    void startStream (ZKSamplerSound* zone);
    void stopStream();
    void readInto (juce::AudioBuffer<float>& destination, int destinationStart, int numSamples, juce::int64 streamPosition);
    void requestRefill();
    JobStatus runJob() override;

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
    std::shared_ptr<juce::ThreadPool> pool;
    juce::AudioBuffer<float> bufferA, bufferB;

    JUCE_DECLARE_NON_COPYABLE (ZKSampleLoader)
};
