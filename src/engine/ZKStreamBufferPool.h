#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <mutex>
#include <vector>

// The loader buffers of the streams that play: each stream that has gone past its preload needs two
// buffers of the read size. They are handed out here when a stream's first refill is read and come
// back when the stream has stopped, so that the memory follows the streams that sound rather than the
// number of wave players. Only the refill thread and threads that may wait use the pool (it takes a
// lock); the audio thread never does: it plays what its loader was given.
class ZKStreamBufferPool
{
public:
    // Two two-channel buffers of one size.
    struct Pair
    {
        explicit Pair (int frames);
        juce::AudioBuffer<float> buffers[2];
        int frames = 0;
    };

    // At most this many pairs exist at once (the wave players that can stream); the engine sets it
    // to its number of players.
    void setLimit (int pairs);
    int getLimit() const;

    // A pair of `frames` frames a channel: a free one of that size, else a new one while the limit
    // allows, else null (the stream then plays silence past its preload until one comes back).
    Pair* take (int frames);

    // A pair no stream uses any more: kept for the next stream of the same size, freed otherwise.
    void giveBack (Pair* pair);

    // Frees the pairs that are not in use.
    void releaseFree();

    int getNumPairs() const;     // in use and free
    int getNumFreePairs() const;

private:
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<Pair*> free;
    int limit = 0;
};
