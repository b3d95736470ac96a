#include "effects/ConvolutionEngine.h"

#include "effects/ConvolutionLoadJob.h"
#include "effects/ConvolutionResponseFile.h"

#include <juce_events/juce_events.h>
#include <cmath>
#include <limits>

// Preparing the responses for a rate and block size: resampling, the convolvers, and the bank's shared ones.

using namespace zkconvolution;

//==============================================================================
juce::AudioBuffer<float> ZKConvolutionEngine::resampleImpulseResponse (const juce::AudioBuffer<float>& source, int sourceRate, int targetRate)
{
    const int channels = source.getNumChannels();
    const int length = source.getNumSamples();
    const float ratio = (float) sourceRate / (float) targetRate;
    const auto outLength = (int) std::ceil ((double) length / (double) ratio);

    juce::AudioBuffer<float> result (channels, outLength);
    result.clear();

    // The interpolator reads up to `ratio` samples past the end: those are silence.
    const int padding = (int) std::ceil (ratio) + 8;
    juce::HeapBlock<float> padded ((size_t) (length + padding), true);
    juce::LagrangeInterpolator interpolator;

    for (int c = 0; c < channels; ++c)
    {
        // Each channel starts from a fresh interpolator, so no channel carries the end of the one before
        // into its start, and all channels keep the same timing.
        interpolator.reset();
        std::copy (source.getReadPointer (c), source.getReadPointer (c) + length, padded.get());
        std::fill (padded.get() + length, padded.get() + length + padding, 0.0f);
        interpolator.process ((double) ratio, padded.get(), result.getWritePointer (c), outLength);
    }

    result.applyGain (ratio);
    return result;
}

void ZKConvolutionEngine::prepareImpulseResponse (Response& response, int rate, bool force)
{
    if (rate == response.preparedSampleRate && ! force)
        return;

    response.impulseResponse = impulseResponseAtRate (response.fileImpulseResponse, response.fileSampleRate, rate, response.path);
    response.preparedSampleRate = rate;
}

void ZKConvolutionEngine::ensureWetBuffer (int blockSize)
{
    if (wetBuffer.getNumSamples() == juce::jmax (1, blockSize))
        return;

    juce::AudioBuffer<float> newWet (2, juce::jmax (1, blockSize));
    newWet.clear();

    const juce::ScopedLock sl (lock);
    std::swap (wetBuffer, newWet);
}

void ZKConvolutionEngine::rebuildConvolvers (Response& response, int rate, int blockSize, bool force)
{
    if (response.fileImpulseResponse.getNumChannels() == 0 || response.fileImpulseResponse.getNumSamples() == 0)
    {
        response.impulseResponse.clear();
        return;
    }

    prepareImpulseResponse (response, rate, force);
    const auto& impulseResponse = response.impulseResponse;
    const int n = impulseResponse.getNumSamples();

    auto newLeft = std::make_unique<MultiThreadedFFTConvolver>();
    auto newRight = std::make_unique<MultiThreadedFFTConvolver>();

    const int head = headBlockSizeFor (blockSize);
    const int tail = tailBlockSizeFor (head, n);

    if (n > 0 && impulseResponse.getNumChannels() > 0)
    {
        const int rightChannel = impulseResponse.getNumChannels() >= 2 ? 1 : 0;
        newLeft->init ((size_t) head, (size_t) tail, impulseResponse.getReadPointer (0), (size_t) n);
        newRight->init ((size_t) head, (size_t) tail, impulseResponse.getReadPointer (rightChannel), (size_t) n);
    }

    ensureWetBuffer (blockSize);

    {
        const juce::ScopedLock sl (lock);
        std::swap (response.leftConvolver, newLeft);
        std::swap (response.rightConvolver, newRight);
        response.headBlockSize = head;
        response.tailBlockSize = tail;
        response.played = false;

        if (&response == playing)
            play (playing);
    }

    // The old convolvers go outside the lock (each waits for its thread to stop).
    newRight.reset();
    newLeft.reset();
}

void ZKConvolutionEngine::prepareToPlay (double sampleRate, int blockSize)
{
    if (bank == nullptr)
    {
        prepareNow (sampleRate, blockSize);
        return;
    }

    // A voice's chain is prepared again on the audio thread when its note builds it or changes its
    // channel count: only a new rate or block size is work, and off the message thread the loader does it.
    const bool same = askedSampleRate.load() == sampleRate && askedBlockSize.load() == blockSize;
    askedSampleRate = sampleRate;
    askedBlockSize = blockSize;

    if (same)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        prepareNow (sampleRate, blockSize);
    else
        loader->pool.addJob (new LoadJob (*this, sampleRate, blockSize), true);
}

void ZKConvolutionEngine::prepareNow (double sampleRate, int blockSize)
{
    const juce::ScopedLock sl (loadLock);

    if (sampleRate == (double) lastSampleRate && blockSize == lastBlockSize)
        return;

    const int rate = (sampleRate >= 1.0 && sampleRate <= (double) std::numeric_limits<int>::max()) ? (int) sampleRate : 0;

    if (rate > 0 && blockSize > 0)
        for (auto& response : responses)
            rebuildConvolvers (*response, rate, blockSize, false);

    lastSampleRate = rate;
    lastBlockSize = blockSize;

    if (bank != nullptr)
        refreshShared();
}

// Under loadLock: the bank's set of the files kept ready and the one asked for, this engine's
// convolvers sized for it, and the response asked for (or the one playing) playing from it. A
// response that plays on in the same set and convolvers is left as it is.
void ZKConvolutionEngine::refreshShared()
{
    if (lastSampleRate <= 0 || lastBlockSize <= 0)
        return;

    auto paths = sharedPaths;
    paths.addIfNotAlreadyThere (sharedWanted);
    paths.removeEmptyStrings();

    auto set = bank->prepare (paths, lastSampleRate, lastBlockSize);
    std::unique_ptr<MultiThreadedFFTConvolver> newLeft, newRight;
    const bool newSet = set != sharedSet;

    if (newSet && set->longestLeft != nullptr && set->longestRight != nullptr)
    {
        newLeft = std::make_unique<MultiThreadedFFTConvolver>();
        newRight = std::make_unique<MultiThreadedFFTConvolver>();
        newLeft->prepareState (*set->longestLeft);
        newRight->prepareState (*set->longestRight);
    }

    ensureWetBuffer (lastBlockSize);
    std::shared_ptr<const ZKConvolutionResponseBank::Set> oldSet;

    {
        const juce::ScopedLock l (lock);
        const ZKConvolutionResponseBank::Response* next = switchToWanted ? set->find (sharedWanted) : nullptr;

        if (next == nullptr && sharedPlaying != nullptr)
            next = set->find (sharedPlaying->path);

        if (newSet)
        {
            oldSet = std::move (sharedSet);
            sharedSet = set;
            std::swap (sharedLeft, newLeft);
            std::swap (sharedRight, newRight);
            sharedPlaying = nullptr;
        }

        if (newSet || next != sharedPlaying)
            playShared (next);
    }

    switchToWanted = false;

    // The old convolvers go outside the lock (each waits for its thread to stop), then the old set.
    newRight.reset();
    newLeft.reset();
}

// Under lock.
void ZKConvolutionEngine::playShared (const ZKConvolutionResponseBank::Response* response)
{
    const bool fits = response != nullptr && sharedLeft != nullptr && sharedRight != nullptr
                      && sharedLeft->use (response->left) && sharedRight->use (response->right);

    sharedPlaying = fits ? response : nullptr;
    ready = fits;
    headBlockSize = fits ? (int) response->left.headBlockSize : 0;
    tailBlockSize = fits ? (int) response->left.tailBlockSize : 0;
}

void ZKConvolutionEngine::clearState()
{
    const juce::ScopedLock sl (lock);

    if (bank != nullptr)
    {
        if (sharedLeft != nullptr && sharedRight != nullptr)
        {
            sharedLeft->clearState();
            sharedRight->clearState();
        }

        return;
    }

    if (playing != nullptr && playing->played && playing->leftConvolver != nullptr && playing->rightConvolver != nullptr)
    {
        playing->leftConvolver->clearState();
        playing->rightConvolver->clearState();
        playing->played = false;
    }
}
