#include "effects/ConvolutionEngine.h"

#include "effects/ConvolutionResponseFile.h"

// The bank of responses that the engines of a group's voices share.

using namespace zkconvolution;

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
