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
    // Reads one file to play it.
    LoadJob (ZKConvolutionEngine& ownerIn, const juce::String& pathIn)
        : juce::ThreadPoolJob ("Convolution file loading"), owner (ownerIn), path (pathIn)
    {
    }

    // Reads the files to keep ready.
    LoadJob (ZKConvolutionEngine& ownerIn, const juce::StringArray& pathsIn)
        : juce::ThreadPoolJob ("Convolution file loading"), owner (ownerIn), paths (pathsIn), keepReady (true)
    {
    }

    JobStatus runJob() override
    {
        if (keepReady)
        {
            const juce::ScopedLock sl (owner.loadLock);
            owner.keptReady = paths;
            owner.readKeptReady();
        }
        else
        {
            owner.loadNow (path);
        }

        return jobHasFinished;
    }

    ZKConvolutionEngine& owner;
    const juce::String path;
    const juce::StringArray paths;
    const bool keepReady = false;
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

void ZKConvolutionEngine::keepReady (const juce::StringArray& paths)
{
    loader->pool.addJob (new LoadJob (*this, paths), true);
}

ZKConvolutionEngine::Response* ZKConvolutionEngine::playingResponse() const
{
    const juce::ScopedLock sl (lock);
    return playing;
}

ZKConvolutionEngine::Response* ZKConvolutionEngine::findReady (const juce::String& path) const
{
    for (const auto& response : responses)
        if (path.isNotEmpty() && response->path == path)
            return response.get();

    return nullptr;
}

// Under lock. A response that played before starts again with no input behind it.
void ZKConvolutionEngine::play (Response* response)
{
    if (response != nullptr && response->played && response->leftConvolver != nullptr && response->rightConvolver != nullptr)
    {
        response->leftConvolver->clearState();
        response->rightConvolver->clearState();
        response->played = false;
    }

    playing = response;
    ready = response != nullptr && response->leftConvolver != nullptr && response->rightConvolver != nullptr;
    headBlockSize = response != nullptr ? response->headBlockSize : 0;
    tailBlockSize = response != nullptr ? response->tailBlockSize : 0;
}

bool ZKConvolutionEngine::choose (const juce::String& path)
{
    const juce::ScopedLock sl (lock);

    if (playing != nullptr && playing->path == path)
        return true;

    auto* response = findReady (path);

    if (response == nullptr || response->leftConvolver == nullptr || response->rightConvolver == nullptr)
        return false;

    play (response);
    return true;
}

void ZKConvolutionEngine::loadNow (const juce::String& path)
{
    const juce::ScopedLock sl (loadLock);

    auto* current = playingResponse();

    if (path == (current != nullptr ? current->path : juce::String()))
        return;

    // One kept ready plays at once.
    if (auto* known = findReady (path))
    {
        {
            const juce::ScopedLock l (lock);
            play (known);
        }

        dropUnneededResponses();
        return;
    }

    const bool exists = path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();

    if (! exists)
    {
        logStandard ("Convolution file doesn't exist: " + path);

        // The convolvers play on; the response's frames are gone, as its file is.
        if (current != nullptr)
        {
            {
                const juce::ScopedLock l (lock);
                current->path = {};
            }

            current->fileImpulseResponse.clear();
        }

        return;
    }

    auto response = readResponse (path);

    if (response == nullptr)
        return;

    if (lastSampleRate > 0 && lastBlockSize > 0)
        rebuildConvolvers (*response, lastSampleRate, lastBlockSize, true);

    addResponse (std::move (response), true);
}

std::unique_ptr<ZKConvolutionEngine::Response> ZKConvolutionEngine::readResponse (const juce::String& path)
{
    // Only a regular file is read (a named pipe would hold this thread for good, a device never end),
    // and from the very descriptor that was judged.
    juce::String failure;
    auto reader = ZKAudioFileReader::create (formatManager, juce::File (path), failure);

    if (reader == nullptr)
    {
        logStandard ("Unable to create a reader for Convolution file: " + path + " (" + failure + ")");
        return {};
    }

    const auto problem = checkImpulseResponseFormat (reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels);

    if (problem.isNotEmpty())
    {
        logStandard ("Convolution file refused, " + problem + ": " + path);
        return {};
    }

    auto response = std::make_unique<Response>();
    const int length = (int) reader->lengthInSamples;
    response->path = path;
    response->fileImpulseResponse.setSize ((int) reader->numChannels, length);
    response->fileImpulseResponse.clear();
    reader->read (&response->fileImpulseResponse, 0, length, 0, true, true);
    response->fileSampleRate = (int) reader->sampleRate;
    return response;
}

// Under loadLock: the files to keep ready that are not read yet.
void ZKConvolutionEngine::readKeptReady()
{
    dropUnneededResponses();

    for (const auto& path : keptReady)
    {
        if (findReady (path) != nullptr || ! (path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile()))
            continue;

        if (auto response = readResponse (path))
        {
            if (lastSampleRate > 0 && lastBlockSize > 0)
                rebuildConvolvers (*response, lastSampleRate, lastBlockSize, true);

            addResponse (std::move (response), false);
        }
    }
}

// Under loadLock. Room is made first: only the playing response and those kept ready stay, and no
// more are kept than leave room for one more beside them.
void ZKConvolutionEngine::addResponse (std::unique_ptr<Response> response, bool playIt)
{
    dropUnneededResponses();

    if ((int) responses.size() >= maxResponses)
        return;

    {
        const juce::ScopedLock sl (lock);
        responses.push_back (std::move (response));

        if (playIt)
            play (responses.back().get());
    }

    dropUnneededResponses();
}

// Under loadLock. The convolvers go outside the lock (each waits for its thread to stop).
void ZKConvolutionEngine::dropUnneededResponses()
{
    std::vector<std::unique_ptr<Response>> gone;
    gone.reserve ((size_t) maxResponses);

    {
        const juce::ScopedLock sl (lock);

        for (auto it = responses.begin(); it != responses.end();)
        {
            if (it->get() != playing && ! keptReady.contains ((*it)->path))
            {
                gone.push_back (std::move (*it));
                it = responses.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    for (auto& response : gone)
    {
        response->rightConvolver.reset();
        response->leftConvolver.reset();
    }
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

void ZKConvolutionEngine::prepareImpulseResponse (Response& response, int rate, bool force)
{
    if (rate == response.preparedSampleRate && ! force)
        return;

    const auto& file = response.fileImpulseResponse;

    if (rate == response.fileSampleRate)
    {
        response.impulseResponse.makeCopyOf (file);
    }
    else
    {
        const double ratio = (double) (float) ((float) response.fileSampleRate / (float) rate);
        const double newLength = std::ceil ((double) file.getNumSamples() / ratio);
        const auto problem = (ratio > 0.0 && std::isfinite (newLength))
                                 ? checkImpulseResponseFormat ((double) rate, (juce::int64) newLength, file.getNumChannels())
                                 : juce::String ("unusable sample rate");

        if (problem.isNotEmpty())
        {
            // Too long once brought to this rate: the wet path stays silent at this rate.
            logStandard ("Convolution file refused at " + juce::String (rate) + " Hz, " + problem + ": " + response.path);
            response.impulseResponse.setSize (file.getNumChannels(), 0);
        }
        else
        {
            response.impulseResponse = resampleImpulseResponse (file, response.fileSampleRate, rate);
        }
    }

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
    const juce::ScopedLock sl (loadLock);

    if (sampleRate == (double) lastSampleRate && blockSize == lastBlockSize)
        return;

    const int rate = (sampleRate >= 1.0 && sampleRate <= (double) std::numeric_limits<int>::max()) ? (int) sampleRate : 0;

    if (rate > 0 && blockSize > 0)
        for (auto& response : responses)
            rebuildConvolvers (*response, rate, blockSize, false);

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

    auto* response = playing;

    if (response == nullptr || response->leftConvolver == nullptr || response->rightConvolver == nullptr || wetBuffer.getNumSamples() == 0)
        return;

    response->played = true;

    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int chunkSize = wetBuffer.getNumSamples();

    // Ranges longer than the prepared block go through in pieces: the convolvers form one continuous stream.
    for (int done = 0; done < numSamples;)
    {
        const int n = juce::jmin (chunkSize, numSamples - done);
        wetBuffer.clear();

        for (int c = 0; c < channels; ++c)
        {
            auto& convolver = (c == 0) ? *response->leftConvolver : *response->rightConvolver;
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
    auto* response = playingResponse();
    return response != nullptr ? response->path : juce::String();
}

bool ZKConvolutionEngine::isReadyToChoose (const juce::String& path) const
{
    const juce::ScopedLock sl (lock);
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
