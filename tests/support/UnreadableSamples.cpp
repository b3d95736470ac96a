#include "support/UnreadableSamples.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace zktest
{
bool writeUnreadableSamples (const juce::File& folder)
{
    if (! folder.createDirectory())
        return false;

    juce::AudioBuffer<float> tone (2, 4410);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, 0.5f * std::sin (0.06f * (float) i));

    const auto write = [&tone] (juce::AudioFormat& format, const juce::File& file, int quality)
    {
        file.deleteFile();
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 2, 16, {}, quality));
        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    };

    juce::OggVorbisAudioFormat ogg;
    juce::WavAudioFormat wav;
    const auto whole = folder.getChildFile ("whole.tmp");
    juce::MemoryBlock wavBytes;

    const bool written = write (ogg, folder.getChildFile ("Piano A0.ogg"), 5) && write (wav, whole, 0)
                         && whole.loadFileAsData (wavBytes)
                         && folder.getChildFile ("notes.wav").replaceWithText ("These are notes about the samples, not a sample.\n")
                         && folder.getChildFile ("cut.wav").replaceWithData (wavBytes.getData(), 30);
    whole.deleteFile();
    return written;
}
} // namespace zktest
