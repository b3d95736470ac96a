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
    enum Kind { load, keepReady, prepare };

    // Reads one file to play it.
    LoadJob (ZKConvolutionEngine& ownerIn, const juce::String& pathIn)
        : juce::ThreadPoolJob ("Convolution file loading"), owner (ownerIn), path (pathIn)
    {
    }

    // Reads the files to keep ready.
    LoadJob (ZKConvolutionEngine& ownerIn, const juce::StringArray& pathsIn)
        : juce::ThreadPoolJob ("Convolution file loading"), owner (ownerIn), paths (pathsIn), kind (keepReady)
    {
    }

    // Prepares for a rate and block size.
    LoadJob (ZKConvolutionEngine& ownerIn, double rateIn, int blockSizeIn)
        : juce::ThreadPoolJob ("Convolution file loading"), owner (ownerIn), rate (rateIn), blockSize (blockSizeIn), kind (prepare)
    {
    }

    JobStatus runJob() override
    {
        switch (kind)
        {
            case keepReady: owner.keepReadyNow (paths); break;
            case prepare:   owner.prepareNow (rate, blockSize); break;
            case load:      owner.loadNow (path); break;
        }

        return jobHasFinished;
    }

    ZKConvolutionEngine& owner;
    const juce::String path;
    const juce::StringArray paths;
    const double rate = 0.0;
    const int blockSize = 0;
    const Kind kind = load;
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

void logLine (const juce::String& message)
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

bool isReadableFile (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

// The file's frames and rate, or false (logged) when it cannot be used.
bool readImpulseResponseFile (juce::AudioFormatManager& formats, const juce::String& path, juce::AudioBuffer<float>& frames, int& rate)
{
    // Only a regular file is read (a named pipe would hold this thread for good, a device never end),
    // and from the very descriptor that was judged.
    juce::String failure;
    auto reader = ZKAudioFileReader::create (formats, juce::File (path), failure);

    if (reader == nullptr)
    {
        logLine ("Unable to create a reader for Convolution file: " + path + " (" + failure + ")");
        return false;
    }

    const auto problem = ZKConvolutionEngine::checkImpulseResponseFormat (reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels);

    if (problem.isNotEmpty())
    {
        logLine ("Convolution file refused, " + problem + ": " + path);
        return false;
    }

    const int length = (int) reader->lengthInSamples;
    frames.setSize ((int) reader->numChannels, length);
    frames.clear();
    reader->read (&frames, 0, length, 0, true, true);
    rate = (int) reader->sampleRate;
    return true;
}

// The file's frames brought to the processing rate; none (logged) when too long at that rate.
juce::AudioBuffer<float> impulseResponseAtRate (const juce::AudioBuffer<float>& file, int fileRate, int rate, const juce::String& path)
{
    juce::AudioBuffer<float> result;

    if (rate == fileRate)
    {
        result.makeCopyOf (file);
        return result;
    }

    const double ratio = (double) (float) ((float) fileRate / (float) rate);
    const double newLength = std::ceil ((double) file.getNumSamples() / ratio);
    const auto problem = (ratio > 0.0 && std::isfinite (newLength))
                             ? ZKConvolutionEngine::checkImpulseResponseFormat ((double) rate, (juce::int64) newLength, file.getNumChannels())
                             : juce::String ("unusable sample rate");

    if (problem.isNotEmpty())
    {
        // Too long once brought to this rate: the wet path stays silent at this rate.
        logLine ("Convolution file refused at " + juce::String (rate) + " Hz, " + problem + ": " + path);
        result.setSize (file.getNumChannels(), 0);
        return result;
    }

    return ZKConvolutionEngine::resampleImpulseResponse (file, fileRate, rate);
}
} // namespace

//==============================================================================
const ZKConvolutionResponseBank::Response* ZKConvolutionResponseBank::Set::find (const juce::String& path) const noexcept
{
    for (const auto& response : responses)
        if (response->path == path)
            return response.get();

    return nullptr;
}

std::shared_ptr<const ZKConvolutionResponseBank::Set> ZKConvolutionResponseBank::prepare (const juce::StringArray& paths, int rate, int blockSize)
{
    const juce::ScopedLock sl (lock);

    if (current != nullptr && current->paths == paths && current->rate == rate && current->blockSize == blockSize)
        return current;

    auto set = std::make_shared<Set>();
    set->paths = paths;
    set->rate = rate;
    set->blockSize = blockSize;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::vector<std::pair<juce::String, juce::AudioBuffer<float>>> read;
    int longest = 0;

    for (const auto& path : paths)
    {
        if (! isReadableFile (path))
        {
            logLine ("Convolution file doesn't exist: " + path);
            continue;
        }

        juce::AudioBuffer<float> frames;
        int fileRate = 0;

        if (rate > 0 && readImpulseResponseFile (formats, path, frames, fileRate))
        {
            read.emplace_back (path, impulseResponseAtRate (frames, fileRate, rate, path));
            longest = juce::jmax (longest, read.back().second.getNumSamples());
        }
    }

    // One head and tail block size for all, from the longest.
    const int head = ZKConvolutionEngine::headBlockSizeFor (blockSize);
    const int tail = ZKConvolutionEngine::tailBlockSizeFor (head, longest);

    for (const auto& [path, frames] : read)
    {
        auto response = std::make_unique<Response>();
        response->path = path;
        const int n = frames.getNumChannels() > 0 ? frames.getNumSamples() : 0;
        const int rightChannel = frames.getNumChannels() >= 2 ? 1 : 0;
        response->left.build ((size_t) head, (size_t) tail, n > 0 ? frames.getReadPointer (0) : nullptr, (size_t) n);
        response->right.build ((size_t) head, (size_t) tail, n > 0 ? frames.getReadPointer (rightChannel) : nullptr, (size_t) n);

        if (set->longestLeft == nullptr || response->left.length > set->longestLeft->length)
            set->longestLeft = &response->left;

        if (set->longestRight == nullptr || response->right.length > set->longestRight->length)
            set->longestRight = &response->right;

        set->responses.push_back (std::move (response));
    }

    current = set;
    return current;
}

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
void ZKConvolutionEngine::logStandard (const juce::String& message)
{
    logLine (message);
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
    // Responses from a bank are mostly built already: the message thread takes them at once.
    if (bank != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        keepReadyNow (paths);
    else
        loader->pool.addJob (new LoadJob (*this, paths), true);
}

void ZKConvolutionEngine::keepReadyNow (const juce::StringArray& paths)
{
    const juce::ScopedLock sl (loadLock);

    if (bank != nullptr)
    {
        sharedPaths = paths;
        refreshShared();
        return;
    }

    keptReady = paths;
    readKeptReady();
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

    if (bank != nullptr)
    {
        if (sharedPlaying != nullptr && sharedPlaying->path == path)
            return true;

        const auto* response = sharedSet != nullptr ? sharedSet->find (path) : nullptr;

        if (response == nullptr || sharedLeft == nullptr || sharedRight == nullptr)
            return false;

        playShared (response);
        return true;
    }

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

    if (bank != nullptr)
    {
        sharedWanted = path;
        switchToWanted = true;
        refreshShared();
        return;
    }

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

    const bool exists = isReadableFile (path);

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
    auto response = std::make_unique<Response>();

    if (! readImpulseResponseFile (formatManager, path, response->fileImpulseResponse, response->fileSampleRate))
        return {};

    response->path = path;
    return response;
}

// Under loadLock: the files to keep ready that are not read yet.
void ZKConvolutionEngine::readKeptReady()
{
    dropUnneededResponses();

    for (const auto& path : keptReady)
    {
        if (findReady (path) != nullptr || ! isReadableFile (path))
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
