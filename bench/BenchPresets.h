#pragma once

#include "processor/ZKAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

// A WAV file of 16-bit noise at 44.1 kHz, for the zones of generated presets.
inline void writeNoiseWave (const juce::File& file, int channels, int frames, juce::Random& random)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < frames; ++n)
            buffer.setSample (ch, n, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);

    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return;

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, (unsigned int) channels, 16, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
}

// True once the processor's load has finished with every zone loaded.
inline bool presetLoadComplete (ZKAudioProcessor& p)
{
    auto& status = p.fileManager.loadingStatus;
    const juce::ScopedLock sl (status.lock);
    return status.state.load() == ZKFileManager::LoadingStatus::complete && ! status.loadingInProgress.load()
           && status.progress >= 1.0;
}
