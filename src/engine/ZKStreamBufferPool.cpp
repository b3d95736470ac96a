#include "engine/ZKStreamBufferPool.h"

#include <algorithm>

ZKStreamBufferPool::Pair::Pair (int framesToHold, int bytes, int numChannels, int leastPiece)
    : frames (framesToHold), bytesPerSample (juce::jmax (0, bytes)), channels (juce::jlimit (1, 2, numChannels))
{
    // Allocated cleared: fresh pages come zeroed from the system, so clearing them again would only
    // touch every page of the pair once more before its first refill writes it.
    if (isPacked())
    {
        pieceFrames = pieceFramesFor (frames, leastPiece);
        ringFrames = frames + pieceFrames;
        ring.calloc ((size_t) ringFrames * getFrameBytes() + (size_t) ringPadding);
        return;
    }

    channels = 2;

    for (auto& b : buffers)
        b.setSize (2, frames, false, true);
}

void ZKStreamBufferPool::setLimit (int pairs)
{
    const std::lock_guard<std::mutex> sl (lock);
    limit = juce::jmax (0, pairs);
}

int ZKStreamBufferPool::getLimit() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return limit;
}

void ZKStreamBufferPool::setLeastPiece (int frames)
{
    const std::lock_guard<std::mutex> sl (lock);
    leastPiece = juce::jmax (0, frames);
}

ZKStreamBufferPool::Pair* ZKStreamBufferPool::take (int frames, int bytesPerSample, int channels)
{
    if (frames <= 0)
        return nullptr;

    const std::lock_guard<std::mutex> sl (lock);

    // Free pairs of another size are left from before the read size (or, packed, the block size)
    // changed: no stream takes them any more.
    for (auto it = free.begin(); it != free.end();)
    {
        if ((*it)->frames != frames || ((*it)->isPacked() && (*it)->pieceFrames != Pair::pieceFramesFor (frames, leastPiece)))
        {
            auto* old = *it;
            it = free.erase (it);
            pairs.erase (std::find_if (pairs.begin(), pairs.end(), [old] (const auto& p) { return p.get() == old; }));
        }
        else
        {
            ++it;
        }
    }

    for (auto it = free.begin(); it != free.end(); ++it)
    {
        if ((*it)->holds (bytesPerSample, channels))
        {
            auto* pair = *it;
            free.erase (it);
            return pair;
        }
    }

    // At the limit, a free pair of another form makes room for one of this form.
    if ((int) pairs.size() >= limit && ! free.empty())
    {
        auto* old = free.back();
        free.pop_back();
        pairs.erase (std::find_if (pairs.begin(), pairs.end(), [old] (const auto& p) { return p.get() == old; }));
    }

    if ((int) pairs.size() >= limit)
        return nullptr;

    try
    {
        pairs.push_back (std::make_unique<Pair> (frames, bytesPerSample, channels, leastPiece));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }

    return pairs.back().get();
}

void ZKStreamBufferPool::giveBack (Pair* pair)
{
    if (pair == nullptr)
        return;

    const std::lock_guard<std::mutex> sl (lock);

    // Beyond the limit (it was lowered) a pair that comes back goes.
    if ((int) pairs.size() > limit)
    {
        pairs.erase (std::remove_if (pairs.begin(), pairs.end(), [pair] (const auto& p) { return p.get() == pair; }), pairs.end());
        return;
    }

    free.push_back (pair);
}

void ZKStreamBufferPool::releaseFree()
{
    const std::lock_guard<std::mutex> sl (lock);

    for (auto* pair : free)
        pairs.erase (std::remove_if (pairs.begin(), pairs.end(), [pair] (const auto& p) { return p.get() == pair; }), pairs.end());

    free.clear();
}

int ZKStreamBufferPool::getNumPairs() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return (int) pairs.size();
}

int ZKStreamBufferPool::getNumFreePairs() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return (int) free.size();
}
