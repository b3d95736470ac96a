#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <mutex>
#include <vector>

// The loader buffers of the streams that play: each stream that has gone past its preload needs two
// buffers of the read size, in float channels or, for a file of integer frames, as the file holds them. They are handed out here when a stream's first refill is read and come
// back when the stream has stopped, so that the memory follows the streams that sound rather than the
// number of wave players. Only the refill thread and threads that may wait use the pool (it takes a
// lock); the audio thread never does: it plays what its loader was given.
class ZKStreamBufferPool
{
public:
    // Two buffers of one size: two float channels each (bytesPerSample 0), or packed integer frames
    // of bytesPerSample bytes a sample and `channels` interleaved channels. A packed pair is a ring of
    // the buffer's frames and one piece more: the buffer after the one played lies behind it in the
    // ring, and each piece of it is written once the piece of the played one it takes the place of
    // has been played.
    struct Pair
    {
        explicit Pair (int frames, int bytesPerSample = 0, int channels = 2, int leastPiece = 0);

        // The frames a packed pair holds beyond one buffer: a sixteenth of it, at least 2048 and at
        // least `leastPiece` (the last piece of the next buffer is written once the front is played up
        // to its last piece, and has to be in by the time a read reaches the front's end: the engine
        // asks for two of its blocks, so that a block at the sample's own pitch leaves the refill
        // another block's time).
        static int pieceFramesFor (int frames, int leastPiece = 0) noexcept
        {
            return juce::jmin (frames, juce::jmax ((frames + 15) / 16, 2048, leastPiece));
        }

        // Bytes a packed ring holds beyond its last frame, so that the render may load 16 bytes at any
        // frame of it (the bytes beyond the frames it needs are not used).
        static constexpr int ringPadding = 16;

        bool isPacked() const noexcept { return bytesPerSample > 0; }
        bool holds (int bytes, int numChannels) const noexcept
        {
            return bytesPerSample == bytes && (bytes == 0 || channels == numChannels);
        }

        size_t getFrameBytes() const noexcept { return (size_t) bytesPerSample * (size_t) channels; }
        juce::uint8* getRingFrame (int index) const noexcept { return ring.get() + (size_t) index * getFrameBytes(); }

        juce::AudioBuffer<float> buffers[2]; // float pairs only
        juce::HeapBlock<juce::uint8> ring;   // packed pairs: ringFrames frames
        int frames = 0;
        int bytesPerSample = 0;
        int channels = 2;
        int pieceFrames = 0, ringFrames = 0; // packed pairs
    };

    // At most this many pairs exist at once (the wave players that can stream); the engine sets it
    // to its number of players.
    void setLimit (int pairs);
    int getLimit() const;

    // The least piece a packed pair holds beyond one buffer (see Pair::pieceFramesFor); the engine sets
    // it from its block size. Free pairs of another piece are not lent any more.
    void setLeastPiece (int frames);

    // A pair of `frames` frames a channel in the given form: a free one of that size and form, else a
    // new one while the limit allows (at the limit, in place of a free one of another form), else null
    // (the stream then plays silence past its preload until one comes back).
    Pair* take (int frames, int bytesPerSample = 0, int channels = 2);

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
    int leastPiece = 0;
};
