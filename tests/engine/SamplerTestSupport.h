#pragma once

#include "EngineTestSupport.h"

#include "engine/ZKEngineStatus.h"
#include "engine/ZKMPESampler.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKTempoManager.h"
#include "engine/ZKTuningManager.h"
#include "engine/ZKWavePlayer.h"

#include <memory>
#include <vector>

class ZKMPESamplerTestAccess
{
public:
    static void mixBusesToOutput (ZKMPESampler& s, juce::AudioBuffer<float>& out, int n) { s.mixBusesToOutput (out, n); }
    static juce::MPESynthesiserVoice* voiceToSteal (ZKMPESampler& s, juce::MPENote n) { return s.findVoiceToSteal (n); }
    static juce::MPESynthesiserVoice* synthesiserVoiceToSteal (ZKMPESampler& s, juce::MPENote n)
    {
        return s.juce::MPESynthesiser::findVoiceToSteal (n);
    }
    static int soundingNotes (ZKMPESampler& s) { return s.juce::MPESynthesiserBase::instrument.getNumPlayingNotes(); }
};

namespace samplertest
{
// A sine of the given frequency at amplitude 0.5 (right channel the same), written as a 32-bit float WAV
// so that frames read back exactly (or as 16- or 24-bit integer frames).
juce::File writeSineFile (const juce::File& file, double frequency, double sampleRate, int frames,
                          int loopStart = 0, int loopEnd = 0, int bits = 32);

// A constant level on both channels (DC), for checking gains.
juce::File writeLevelFile (const juce::File& file, float level, double sampleRate, int frames);

// The engine's owner for tests: the instrument-model stand-in plus a real synthesiser, a tuning manager,
// a tempo manager and a status record; zones loaded through the file manager go to the synthesiser.
class SamplerHost : public enginetest::TestEngineHost
{
public:
    SamplerHost();
    ~SamplerHost() override;

    ZKMPESampler* getSampler() override { return sampler.get(); }
    void addSoundToSampler (ZKSamplerSound* zone) override;

    // Unloads, reads the preset, rebuilds the engine's effects and modulators and loads every zone.
    bool loadPreset (const juce::ValueTree& preset, double sampleRate = 44100.0, int blockSize = 512);

    // Renders numSamples (in blocks of at most blockSize) with the given MIDI, sample positions from 0.
    juce::AudioBuffer<float> render (int numSamples, const juce::MidiBuffer& midi = {}, int channels = 2);
    // The same, waiting after each block until every streaming refill has finished (or has done what it
    // can until the stream plays on), as a real-time callback would leave the pool time to: streamed
    // renders are then repeatable however fast the test runs.
    juce::AudioBuffer<float> renderPaced (int numSamples, const juce::MidiBuffer& midi = {}, int channels = 2);
    // What renderPaced does after each block, for tests that call processBlock themselves. Allocates
    // nothing on the calling thread.
    void waitForRefills();

    // The players that play a note, in list order.
    juce::Array<ZKWavePlayer*> busyPlayers();

    void noteOn (int note, float velocity = 1.0f, int channel = 1);
    void noteOff (int note, int channel = 1);
    void controller (int number, int value, int channel = 1);

    // The zones that players currently play, as their sample element's "name" attribute, in player order.
    juce::StringArray playingZones();
    // The same for one voice (MPE voices 0..14).
    juce::StringArray voiceZones (int voiceIndex);

    ZKTuningManager tuning;
    ZKTempoManager tempo;
    ZKEngineStatus status;
    std::unique_ptr<ZKMPESampler> sampler;
    int blockSize = 512;

private:
    juce::AudioBuffer<float> renderBlocks (int numSamples, const juce::MidiBuffer& midi, int channels, bool paced);
};

// A preset: root with groups > group > sample elements.
struct PresetBuilder
{
    PresetBuilder();
    juce::ValueTree addGroup (const juce::String& name = "g");
    // A zone in the last group (a group is made when none exists).
    juce::ValueTree addZone (const juce::String& name, const juce::File& file, int loNote = 0, int hiNote = 127,
                             int rootNote = 60);
    juce::ValueTree addTag (const juce::String& name, int polyphony = -1, bool enabled = true);
    juce::ValueTree root;
    juce::ValueTree groups, tags, buses, modulators;
};

// Zero crossings (negative to non-negative) per second over a channel span.
double measureFrequency (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double sampleRate);
} // namespace samplertest
