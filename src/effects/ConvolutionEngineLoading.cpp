#include "effects/ConvolutionEngine.h"

#include "effects/ConvolutionLoadJob.h"
#include "effects/ConvolutionResponseFile.h"

#include <juce_events/juce_events.h>

// Loading impulse responses: the one asked for, the ones kept ready to switch to, and which plays.

using namespace zkconvolution;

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
