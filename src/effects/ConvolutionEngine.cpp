#include "effects/ConvolutionEngine.h"

#include "effects/ConvolutionLoadJob.h"

#include <cmath>
#include <limits>

// A convolution engine's life, the sizes and checks of its responses, and its processing of a block.

namespace
{
int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}
} // namespace

//==============================================================================
ZKConvolutionEngine::ZKConvolutionEngine()
{
    formatManager.registerBasicFormats();
    responses.reserve ((size_t) maxResponses);
}

ZKConvolutionEngine::~ZKConvolutionEngine()
{
    // Queued loads of this engine are dropped; a running one is waited for, as it uses this object.
    struct Selector : juce::ThreadPool::JobSelector
    {
        explicit Selector (ZKConvolutionEngine* e) : engine (e) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            auto* load = dynamic_cast<LoadJob*> (job);
            return load != nullptr && &load->owner == engine;
        }
        ZKConvolutionEngine* engine;
    } selector (this);

    loader->pool.removeAllJobs (true, -1, &selector);

    std::vector<std::unique_ptr<Response>> old;
    {
        const juce::ScopedLock sl (lock);
        old.swap (responses);
        playing = nullptr;
        ready = false;
    }

    for (auto& response : old)
    {
        response->rightConvolver.reset();
        response->leftConvolver.reset();
    }

    sharedRight.reset();
    sharedLeft.reset();
}

void ZKConvolutionEngine::shareResponses (std::shared_ptr<ZKConvolutionResponseBank> bankToUse)
{
    const juce::ScopedLock sl (loadLock);
    bank = std::move (bankToUse);
}

//==============================================================================
float ZKConvolutionEngine::limitMix (float value) noexcept
{
    if (std::isnan (value))
        return 0.5f;

    return juce::jlimit (0.0f, 1.0f, value);
}

void ZKConvolutionEngine::mixWetIntoDry (float* dry, const float* wet, int numSamples, float wetShare) noexcept
{
    const float dryGain = 1.0f - wetShare;
    const float wetGain = 0.25f * wetShare;

    for (int i = 0; i < numSamples; ++i)
        dry[i] = dryGain * dry[i] + wet[i] * wetGain;
}

int ZKConvolutionEngine::headBlockSizeFor (int blockSize) noexcept
{
    return nextPowerOfTwo (juce::jmax (1, blockSize));
}

int ZKConvolutionEngine::tailBlockSizeFor (int headSize, int impulseResponseLength) noexcept
{
    const int remainder = impulseResponseLength - headSize;
    const int tail = juce::jmax (nextPowerOfTwo (juce::jmax (1, remainder)), headSize);
    return juce::jmin (tail, 8192);
}

juce::String ZKConvolutionEngine::checkImpulseResponseFormat (double sampleRate, juce::int64 lengthInSamples, int numChannels)
{
    if (! std::isfinite (sampleRate) || sampleRate < 1.0 || sampleRate > (double) std::numeric_limits<int>::max())
        return "unusable sample rate " + juce::String (sampleRate);

    if (lengthInSamples < 0 || numChannels < 0)
        return "unreadable length";

    if (lengthInSamples > maxImpulseResponseLength
        || lengthInSamples * juce::jmax (1, numChannels) > maxImpulseResponseTotal)
        return "too long (" + juce::String (lengthInSamples) + " samples in " + juce::String (numChannels) + " channels)";

    return {};
}

//==============================================================================
void ZKConvolutionEngine::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const float wetShare = mix.load();

    if (! enabled.load() || ! ready.load() || (disableWhenNotInUse.load() && wetShare < 0.00001f))
        return;

    const juce::ScopedLock sl (lock);

    MultiThreadedFFTConvolver* left = nullptr;
    MultiThreadedFFTConvolver* right = nullptr;

    if (bank != nullptr)
    {
        if (sharedPlaying != nullptr)
        {
            left = sharedLeft.get();
            right = sharedRight.get();
        }
    }
    else if (auto* response = playing)
    {
        left = response->leftConvolver.get();
        right = response->rightConvolver.get();
        response->played = true;
    }

    if (left == nullptr || right == nullptr || wetBuffer.getNumSamples() == 0)
        return;

    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int chunkSize = wetBuffer.getNumSamples();

    // Ranges longer than the prepared block go through in pieces: the convolvers form one continuous stream.
    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (chunkSize, numSamples - done);
        wetBuffer.clear();

        for (int c = 0; c < channels; ++c)
        {
            auto& convolver = (c == 0) ? *left : *right;
            float* samples = buffer.getWritePointer (c, startSample + done);
            float* wet = wetBuffer.getWritePointer (c);
            convolver.process (samples, wet, (size_t) n);
            mixWetIntoDry (samples, wet, n, wetShare);
        }

        done += n;
    }
}

//==============================================================================
juce::String ZKConvolutionEngine::getCurrentIrFile() const
{
    const juce::ScopedLock sl (loadLock);

    if (bank != nullptr)
    {
        const juce::ScopedLock l (lock);
        return sharedPlaying != nullptr ? sharedPlaying->path : juce::String();
    }

    auto* response = playingResponse();
    return response != nullptr ? response->path : juce::String();
}

bool ZKConvolutionEngine::isReadyToChoose (const juce::String& path) const
{
    const juce::ScopedLock sl (lock);

    if (bank != nullptr)
        return sharedSet != nullptr && sharedSet->find (path) != nullptr && sharedLeft != nullptr && sharedRight != nullptr;

    auto* response = findReady (path);
    return response != nullptr && response->leftConvolver != nullptr && response->rightConvolver != nullptr;
}

int ZKConvolutionEngine::getFileSampleRate() const
{
    const juce::ScopedLock sl (loadLock);
    auto* response = playingResponse();
    return response != nullptr ? response->fileSampleRate : 0;
}

int ZKConvolutionEngine::getPreparedSampleRate() const
{
    const juce::ScopedLock sl (loadLock);
    auto* response = playingResponse();
    return response != nullptr ? response->preparedSampleRate : 0;
}

juce::AudioBuffer<float> ZKConvolutionEngine::getImpulseResponse() const
{
    const juce::ScopedLock sl (loadLock);
    juce::AudioBuffer<float> copy;

    if (auto* response = playingResponse())
        copy.makeCopyOf (response->impulseResponse);

    return copy;
}
