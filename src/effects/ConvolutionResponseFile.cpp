#include "effects/ConvolutionResponseFile.h"

#include "effects/ConvolutionEngine.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKAudioFileReader.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace zkconvolution
{
void logLine (const juce::String& message)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logStandard (message);
        return;
    }

    // The log only takes lines from the message thread: a load finished by the loader reports there.
    juce::MessageManager::callAsync ([message]
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logStandard (message);
    });
}

bool isReadableFile (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

bool readImpulseResponseFile (juce::AudioFormatManager& formats, const juce::String& path, juce::AudioBuffer<float>& frames, int& rate)
{
    // Only a regular file is read (a named pipe would hold this thread for good, a device never end),
    // and from the very descriptor that was judged.
    juce::String failure;
    auto reader = ZKAudioFileReader::create (formats, juce::File (path), failure);

    if (reader == nullptr)
    {
        logLine ("Unable to create a reader for Convolution file: " + path + " (" + failure + ")");
        return false;
    }

    const auto problem = ZKConvolutionEngine::checkImpulseResponseFormat (reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels);

    if (problem.isNotEmpty())
    {
        logLine ("Convolution file refused, " + problem + ": " + path);
        return false;
    }

    const int length = (int) reader->lengthInSamples;
    frames.setSize ((int) reader->numChannels, length);
    frames.clear();
    reader->read (&frames, 0, length, 0, true, true);
    rate = (int) reader->sampleRate;
    return true;
}

juce::AudioBuffer<float> impulseResponseAtRate (const juce::AudioBuffer<float>& file, int fileRate, int rate, const juce::String& path)
{
    juce::AudioBuffer<float> result;

    if (rate == fileRate)
    {
        result.makeCopyOf (file);
        return result;
    }

    const double ratio = (double) (float) ((float) fileRate / (float) rate);
    const double newLength = std::ceil ((double) file.getNumSamples() / ratio);
    const auto problem = (ratio > 0.0 && std::isfinite (newLength))
                             ? ZKConvolutionEngine::checkImpulseResponseFormat ((double) rate, (juce::int64) newLength, file.getNumChannels())
                             : juce::String ("unusable sample rate");

    if (problem.isNotEmpty())
    {
        // Too long once brought to this rate: the wet path stays silent at this rate.
        logLine ("Convolution file refused at " + juce::String (rate) + " Hz, " + problem + ": " + path);
        result.setSize (file.getNumChannels(), 0);
        return result;
    }

    return ZKConvolutionEngine::resampleImpulseResponse (file, fileRate, rate);
}
} // namespace zkconvolution
