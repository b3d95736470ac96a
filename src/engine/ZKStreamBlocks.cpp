/*
 * Keeps a bounded store of frame blocks that streams share by reference count. The blocks vector
 * owns them, held finds those in use by file data and block index, and free lists those ready for
 * reuse. When no stream holds a wanted block, acquire gets one from takeFree; the last release
 * returns it to free or destroys it. One mutex guards these lists and the limit.
 */
#include "engine/ZKStreamBlocks.h"

#include <algorithm>

void ZKStreamBlocks::setLimit (int blocksToAllow)
{
    const std::lock_guard<std::mutex> sl (lock);
    limit = juce::jmax (0, blocksToAllow);
}

int ZKStreamBlocks::getLimit() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return limit;
}

// The caller must already hold the lock, since the mutex is not recursive.
ZKStreamBlocks::Block* ZKStreamBlocks::takeFree (int bytesPerSample, int channels)
{
    for (auto it = free.begin(); it != free.end(); ++it)
    {
        if ((*it)->bytesPerSample == bytesPerSample && (*it)->channels == channels)
        {
            auto* block = *it;
            free.erase (it);
            return block;
        }
    }

    // At the limit, a free block of another form makes room for one of this form.
    if ((int) blocks.size() >= limit && ! free.empty())
    {
        auto* old = free.back();
        free.pop_back();
        blocks.erase (std::find_if (blocks.begin(), blocks.end(), [old] (const auto& b) { return b.get() == old; }));
    }

    if ((int) blocks.size() >= limit)
        return nullptr;

    try
    {
        auto block = std::make_unique<Block>();
        block->bytesPerSample = bytesPerSample;
        block->channels = channels;
        // For 24-bit stereo this is 4608 * 6 + 16 = 27664 bytes.
        block->frames.malloc ((size_t) blockSpan * block->getFrameBytes() + (size_t) padding);
        std::memset (block->frames.get() + (size_t) blockSpan * block->getFrameBytes(), 0, (size_t) padding);
        blocks.push_back (std::move (block));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }

    return blocks.back().get();
}

void ZKStreamBlocks::release (Block* block)
{
    if (block == nullptr)
        return;

    // Declared outside the locked scope, so that if this is the last reference, the data is
    // destroyed after the lock is released.
    std::shared_ptr<ZKSampleData> lastData;

    {
        const std::lock_guard<std::mutex> sl (lock);

        if (--block->refs > 0)
            return;

        // The key is built from block->data, so it must be erased before that pointer is moved
        // out.
        held.erase (Key { block->data.get(), block->index });

        // The data goes with the block's key, so that a file's data made later at the same address
        // never finds these frames.
        lastData = std::move (block->data);
        block->index = -1;

        // After the limit drops from 6 to 4 with 6 blocks held, the first two released are
        // destroyed and the third is kept.
        if ((int) blocks.size() > limit)
            blocks.erase (std::find_if (blocks.begin(), blocks.end(), [block] (const auto& b) { return b.get() == block; }));
        else
            free.push_back (block);
    }
}

int ZKStreamBlocks::getNumBlocks() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return (int) blocks.size();
}

int ZKStreamBlocks::getNumHeldBlocks() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return (int) held.size();
}

void ZKStreamBlocks::releaseFree()
{
    const std::lock_guard<std::mutex> sl (lock);

    for (auto* block : free)
        blocks.erase (std::find_if (blocks.begin(), blocks.end(), [block] (const auto& b) { return b.get() == block; }));

    free.clear();
}
