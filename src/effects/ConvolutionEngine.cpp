#include "effects/ConvolutionEngine.h"

#include "foundation/ZKLogger.h"
#include "platform/ZKAudioFileReader.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <limits>

//==============================================================================
// One background thread, shared by every convolution engine of the process, reads impulse-response files
// asked for off the message thread. It lives while any engine exists.
struct ZKConvolutionEngine::Loader
{
    juce::ThreadPool pool { 1 };
};

class ZKConvolutionEngine::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (ZKConvolutionEngine& ownerIn, const juce::String& pathIn)
        : juce::ThreadPoolJob ("Convolution file loading"), owner (ownerIn), path (pathIn)
    {
    }

    JobStatus runJob() override
    {
        owner.loadNow (path);
        return jobHasFinished;
    }

    ZKConvolutionEngine& owner;
    const juce::String path;
};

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

    std::unique_ptr<MultiThreadedFFTConvolver> oldLeft, oldRight;
    {
        const juce::ScopedLock sl (lock);
        oldLeft = std::move (leftConvolver);
        oldRight = std::move (rightConvolver);
        ready = false;
    }
    oldRight.reset();
    oldLeft.reset();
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
void ZKConvolutionEngine::logStandard (const juce::String& message)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logStandard (message);
        return;
    }

    // The log only takes lines from the message thread: a load finished by the loader reports there.
    juce::MessageManager::callAsync ([message]
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logStandard (message);
    });
}

void ZKConvolutionEngine::loadImpulseResponse (const juce::String& path)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        loadNow (path);
        return;
    }

    // Never read a file on the audio thread (or on any thread that may be it): the loader does it.
    loader->pool.addJob (new LoadJob (*this, path), true);
}

void ZKConvolutionEngine::loadNow (const juce::String& path)
{
    const juce::ScopedLock sl (loadLock);

    if (path == currentIrFile)
        return;

    const bool exists = path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();

    if (! exists)
    {
        logStandard ("Convolution file doesn't exist: " + path);
        currentIrFile = {};
        fileImpulseResponse.clear();
        return;
    }

    // Only a regular file is read (a named pipe would hold this thread for good, a device never end),
    // and from the very descriptor that was judged.
    juce::String failure;
    auto reader = ZKAudioFileReader::create (formatManager, juce::File (path), failure);

    if (reader == nullptr)
    {
        logStandard ("Unable to create a reader for Convolution file: " + path + " (" + failure + ")");
        return;
    }

    const auto problem = checkImpulseResponseFormat (reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels);

    if (problem.isNotEmpty())
    {
        logStandard ("Convolution file refused, " + problem + ": " + path);
        return;
    }

    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> newResponse ((int) reader->numChannels, length);
    newResponse.clear();
    reader->read (&newResponse, 0, length, 0, true, true);

    fileImpulseResponse = std::move (newResponse);
    fileSampleRate = (int) reader->sampleRate;
    reader.reset();

    if (lastSampleRate > 0 && lastBlockSize > 0)
        rebuildConvolvers (lastSampleRate, lastBlockSize, true);

    currentIrFile = path;
}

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

void ZKConvolutionEngine::prepareImpulseResponse (int rate, bool force)
{
    if (rate == preparedSampleRate && ! force)
        return;

    if (rate == fileSampleRate)
    {
        impulseResponse.makeCopyOf (fileImpulseResponse);
    }
    else
    {
        const double ratio = (double) (float) ((float) fileSampleRate / (float) rate);
        const double newLength = std::ceil ((double) fileImpulseResponse.getNumSamples() / ratio);
        const auto problem = (ratio > 0.0 && std::isfinite (newLength))
                                 ? checkImpulseResponseFormat ((double) rate, (juce::int64) newLength, fileImpulseResponse.getNumChannels())
                                 : juce::String ("unusable sample rate");

        if (problem.isNotEmpty())
        {
            // Too long once brought to this rate: the wet path stays silent at this rate.
            logStandard ("Convolution file refused at " + juce::String (rate) + " Hz, " + problem + ": " + currentIrFile);
            impulseResponse.setSize (fileImpulseResponse.getNumChannels(), 0);
        }
        else
        {
            impulseResponse = resampleImpulseResponse (fileImpulseResponse, fileSampleRate, rate);
        }
    }

    preparedSampleRate = rate;
}

void ZKConvolutionEngine::rebuildConvolvers (int rate, int blockSize, bool force)
{
    if (fileImpulseResponse.getNumChannels() == 0 || fileImpulseResponse.getNumSamples() == 0)
    {
        impulseResponse.clear();
        return;
    }

    prepareImpulseResponse (rate, force);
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

    juce::AudioBuffer<float> newWet (2, juce::jmax (1, blockSize));
    newWet.clear();

    {
        const juce::ScopedLock sl (lock);
        std::swap (leftConvolver, newLeft);
        std::swap (rightConvolver, newRight);
        std::swap (wetBuffer, newWet);
        headBlockSize = head;
        tailBlockSize = tail;
        ready = true;
    }

    // The old convolvers go outside the lock (each waits for its thread to stop).
    newRight.reset();
    newLeft.reset();
}

void ZKConvolutionEngine::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock sl (loadLock);

    if (sampleRate == (double) lastSampleRate && blockSize == lastBlockSize)
        return;

    const int rate = (sampleRate >= 1.0 && sampleRate <= (double) std::numeric_limits<int>::max()) ? (int) sampleRate : 0;

    if (rate > 0 && blockSize > 0)
        rebuildConvolvers (rate, blockSize, false);

    lastSampleRate = rate;
    lastBlockSize = blockSize;
}

//==============================================================================
void ZKConvolutionEngine::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const float wetShare = mix.load();

    if (! enabled.load() || ! ready.load() || (disableWhenNotInUse.load() && wetShare < 0.00001f))
        return;

    const juce::ScopedLock sl (lock);

    if (leftConvolver == nullptr || rightConvolver == nullptr || wetBuffer.getNumSamples() == 0)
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
            auto& convolver = (c == 0) ? *leftConvolver : *rightConvolver;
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
    return currentIrFile;
}

int ZKConvolutionEngine::getFileSampleRate() const
{
    const juce::ScopedLock sl (loadLock);
    return fileSampleRate;
}

int ZKConvolutionEngine::getPreparedSampleRate() const
{
    const juce::ScopedLock sl (loadLock);
    return preparedSampleRate;
}

juce::AudioBuffer<float> ZKConvolutionEngine::getImpulseResponse() const
{
    const juce::ScopedLock sl (loadLock);
    juce::AudioBuffer<float> copy;
    copy.makeCopyOf (impulseResponse);
    return copy;
}
