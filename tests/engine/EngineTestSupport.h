#pragma once

#include "engine/ZKEngineHost.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKWaveCache.h"
#include "processor/ZKFileManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <set>

namespace enginetest
{
// The value of a fixture frame: exact in 24-bit files, different for every frame of a 4096-frame span
// and different on the right channel.
inline float frameValue (int frame, int channel)
{
    const auto v = (float) ((frame % 4096) - 2048) / 4096.0f;
    return channel == 0 ? v : -v * 0.5f;
}

enum class Format { wav, aiff, flac };

// Writes a 24-bit sample file of frameValue() frames; WAV files carry a sampler chunk with one loop
// when loopEnd > 0, AIFF files the equivalent sustain-loop markers.
juce::File writeSampleFile (const juce::File& file, Format format, int channels, double sampleRate, int frames,
                            int loopStart = 0, int loopEnd = 0);

// A zone's current preload as floats, in whichever form the zone holds it (a mono preload has one
// channel), and the shared buffer it is held in.
struct PreloadFrames
{
    juce::AudioBuffer<float> frames;
    const void* held = nullptr;
    bool packed = false;
    int firstFrame = -1;
};

PreloadFrames preloadFramesOf (ZKSamplerSound& zone);

// A small stand-in for the audio processor: it owns the registry, the file manager, the undo manager,
// the preset tree and the instrument, and records what would be handed to the synthesiser.
class TestEngineHost : public ZKEngineHost
{
public:
    TestEngineHost();
    ~TestEngineHost() override;

    ZKWaveCache* getWaveCache() override { return &waveCache; }
    ZKFileManager* getFileManager() override { return &fileManager; }
    juce::UndoManager* getUndoManager() override { return &undoManager; }
    ZKMPESampler* getSampler() override { return nullptr; }
    ZKInstrument* getInstrument() override { return instrument.get(); }
    juce::ValueTree getPresetTree() override { return presetTree; }

    void addSoundToSampler (ZKSamplerSound* zone) override;
    void removeSoundFromSampler (ZKSamplerSound* zone) override;

    // Replaces the preset and rebuilds the instrument from it, as the file manager's rebuild does.
    void load (const juce::ValueTree& preset);

    // Loads every zone through the file manager's loading thread and waits for the jobs.
    bool loadSamples (int timeoutMs = 10000);

    juce::UndoManager undoManager { 30000, 30 };
    ZKWaveCache waveCache { this };
    ZKFileManager fileManager { this };
    juce::ValueTree presetTree { "Corvalinthrop" };
    std::unique_ptr<ZKInstrument> instrument;

    int preloadFrames = 4096;
    std::function<void (ZKSamplerSound*)> onAddSound;
    juce::CriticalSection addedLock;
    juce::Array<ZKSamplerSound*> added;
    juce::Array<ZKSamplerSound*> removed;
};
} // namespace enginetest

namespace enginetest
{
// A value tree from XML text, for writing presets in tests.
inline juce::ValueTree tree (const juce::String& xml)
{
    return juce::ValueTree::fromXml (xml);
}
} // namespace enginetest
