#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class ZKSampleData;

// The blocks of packed 16- or 24-bit frames that the streams of files of such frames play from: each
// block holds blockFrames frames of one file, from a multiple of blockFrames on, and the tailFrames
// after them (so that a stretch of a stream that starts in a block mostly lies in it as a whole).
// Every stream of a file holds, by reference, the blocks its read needs from its play position to the
// read size ahead, so that streams of one file (notes of one zone at other pitches, or later notes of
// it) read the same blocks, and a file's blocks take at most the file's own size.
//
// Only the threads that refill the streams and threads that may wait use the store (it takes a lock,
// and a thread that asks for a block another thread is reading waits for it); the audio thread reads a
// block's frames only through a stream that holds the block.
class ZKStreamBlocks
{
public:
    static constexpr int blockFrames = 4096;
    static constexpr int tailFrames = 512;
    static constexpr int blockSpan = blockFrames + tailFrames;

    // Bytes a block holds beyond its last frame, so that the render may load 16 bytes at any frame.
    static constexpr int padding = 16;

    struct Block
    {
        std::shared_ptr<ZKSampleData> data; // the file's data while the block holds its frames
        juce::int64 index = -1;
        int bytesPerSample = 0, channels = 0;
        int refs = 0;
        bool filled = false;
        juce::HeapBlock<juce::uint8> frames; // blockSpan frames and the padding

        size_t getFrameBytes() const noexcept { return (size_t) bytesPerSample * (size_t) channels; }
    };

    // At most this many blocks exist at once (in use and free).
    void setLimit (int blocks);
    int getLimit() const;

    // The block `index` of the file's data in the given form, held once more: the one another stream
    // holds, waiting for it while its frames are read, or else a new one read here from the file by
    // `read` (with no lock held), which fills the block's frames and tells whether it could. Null when
    // the limit leaves no block for it, or the read failed.
    template <typename Read>
    Block* acquire (const std::shared_ptr<ZKSampleData>& data, juce::int64 index, int bytesPerSample, int channels, Read&& read)
    {
        Block* block = nullptr;

        {
            std::unique_lock<std::mutex> sl (lock);
            const Key key { data.get(), index };

            if (auto it = held.find (key); it != held.end())
            {
                block = it->second;
                ++block->refs;
                filledCondition.wait (sl, [block] { return block->filled; });
                return block;
            }

            block = takeFree (bytesPerSample, channels);

            if (block == nullptr)
                return nullptr;

            block->data = data;
            block->index = index;
            block->refs = 1;
            block->filled = false;
            held.emplace (key, block);
        }

        const bool ok = read (block->frames.get());

        {
            const std::lock_guard<std::mutex> sl (lock);
            block->filled = true;

            // A block that could not be read is let go again (by its other holders as well: they see it
            // filled and read it as it is, silence).
            if (! ok)
                std::memset (block->frames.get(), 0, (size_t) blockSpan * block->getFrameBytes());
        }

        filledCondition.notify_all();
        return block;
    }

    // A block held once less: with no holder left its frames are free for another block.
    void release (Block* block);

    int getNumBlocks() const;     // in use and free
    int getNumHeldBlocks() const; // held by a stream
    void releaseFree();           // frees the blocks no stream holds

private:
    using Key = std::pair<const ZKSampleData*, juce::int64>;

    // Under lock: a free block of the form (or a new one while the limit allows), not held yet.
    Block* takeFree (int bytesPerSample, int channels);

    mutable std::mutex lock;
    std::condition_variable filledCondition;
    std::map<Key, Block*> held;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<Block*> free;
    int limit = 0;
};
