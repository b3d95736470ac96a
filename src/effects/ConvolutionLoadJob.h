#pragma once

#include "effects/ConvolutionEngine.h"

#include <juce_core/juce_core.h>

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
