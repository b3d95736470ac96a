#pragma once

#include "processor/ZKAudioProcessor.h"

#include <memory>

namespace zktest
{
struct ProcessorOptions
{
    // Whole samples in memory, so rendering faster than real time never waits for the disk stream.
    bool wholeSamplesInMemory = true;
    // Prepared for playback at this rate and block size; 0 leaves it unprepared.
    double sampleRate = 44100.0;
    int blockSize = 512;
};

// The real processor, with its store client and version check pointed at a closed port on this
// machine: tests never reach the network unless they point it at their own server first.
std::unique_ptr<ZKAudioProcessor> makeOfflineProcessor (const ProcessorOptions& options = {});
} // namespace zktest
