#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// What a wave player needs only while it renders a stretch: the stretch's output and group volume,
// its per-sample gains and the parameters of its 64-sample chunks. The players of an engine render one
// after another on its audio thread, so they share one of these, which the engine keeps (the memory
// then does not follow the voice limit); a player without an engine has its own.
struct ZKPlayerScratch
{
    // What one 64-sample chunk of the stretch plays with: its playback rate, and its gains when they
    // hold still over the chunk (otherwise leftGains and rightGains hold them sample by sample).
    struct ChunkParameters
    {
        float ratio = 0.0f;
        bool steady = true;
        float leftGain = 0.0f, rightGain = 0.0f;
    };

    // Room for stretches of `frames` frames in chunks of `chunkSize`. Only grows, and only off the
    // audio thread (when the engine or a player is prepared, never while a player renders).
    void ensure (int frames, int chunkSize)
    {
        frames = juce::jmax (1, frames);

        if (frames <= capacity)
            return;

        chunkParameters.allocate ((size_t) ((frames + chunkSize - 1) / chunkSize), true);
        leftGains.allocate ((size_t) frames + 1, true);
        rightGains.allocate ((size_t) frames + 1, true);
        outputBuffer.setSize (2, frames);
        volumeBuffer.setSize (1, frames);
        outputBuffer.clear();
        volumeBuffer.clear();
        capacity = frames;
    }

    juce::AudioBuffer<float> outputBuffer;
    juce::AudioBuffer<float> volumeBuffer;
    juce::HeapBlock<float> leftGains, rightGains;
    juce::HeapBlock<ChunkParameters> chunkParameters;
    int capacity = 0; // frames
};
