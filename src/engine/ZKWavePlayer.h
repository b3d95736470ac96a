#pragma once

#include "engine/ZKMPESampler.h"
#include "engine/ZKSampleLoader.h"
#include "engine/ZKSamplerSound.h"
#include "effects/ZKEffectChain.h"
#include "modulation/ZKEnvelopeGenerator.h"
#include "modulation/ZKModulationData.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class ZKTuningManager;
class ZKTempoManager;
class ZKMPESamplerVoice;
class ZKBinding;
class ZKEffectSetting;

// Plays one sample zone for one note of one voice. The engine owns a fixed pool of players; a voice
// takes one for every zone its note starts, renders it every block and lets it go when it ends. The
// player reads the zone from memory or from its stream, resamples it to the output rate with glide,
// tuning, pitch bend and key tracking, loops with an optional crossfade, applies the amplitude
// envelope, velocity, pan, volume, its own copy of the group's effect chain, the group volume and the
// tag volumes, and adds the result to its output targets.
//
// The voices read note, startStamp, voice, sound, ampEnvEnabled and envelope directly and write
// glideTime and glideSourceNote before each start; the engine reads note and startStamp.
class ZKWavePlayer : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKWavePlayer>;

    ZKWavePlayer (ZKMPESampler* engine, ZKTuningManager* tuningManager, ZKTempoManager* tempoManager,
                  std::shared_ptr<juce::ThreadPool> pool, int index);
    ~ZKWavePlayer() override;

    void startNote (int note, float velocity, juce::SynthesiserSound* zone, double pitchBendSemitones, int startStamp);
    void render (juce::AudioBuffer<float>& output, juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample,
                 int numSamples, std::shared_ptr<ZKModulationData> voiceData);
    void stopNote (bool allowTailOff);
    void reset();
    void setPitchBend (double semitones);
    void setSampleRate (double sampleRate, int blockSize);
    void setVoice (ZKMPESamplerVoice* voice);
    void updateStreamBuffers();
    bool isAvailable (bool allowReleasing) const;
    float getCurrentNote (int samplesSinceStart) const;
    bool canPlaySound (juce::SynthesiserSound* sound) const;

    float glideTime = 0.0f;
    int glideSourceNote = -1;
    ZKMPESampler* engine = nullptr;
    ZKTuningManager* tuningManager = nullptr;
    ZKMPESamplerVoice* voice = nullptr;
    double sampleRate = 44100.0;
    int blockSize = 32;
    int index = 0;
    int note = -1;
    ZKSamplerSound::Ptr sound;
    int startStamp = 0;
    double memoryPosition = 0.0;
    float velocityGainLeft = 0.0f;
    float velocityGainRight = 0.0f;
    double pitchBend = 0.0;
    int channelCount = 2;
    int playbackMode = 2;
    juce::AudioBuffer<float> workBuffer;
    std::vector<float> leftGains, rightGains;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> leftGain, rightGain, volume;
    std::vector<float> pitchRatios;
    double streamPosition = 0.0;
    int framesRendered = 0;
    juce::AudioBuffer<float> streamBuffer;
    juce::AudioBuffer<float> tailBuffer;
    juce::AudioBuffer<float> outputBuffer;
    juce::AudioBuffer<float> volumeBuffer;
    juce::int64 tailStart = 0;
    int tailCount = 0;
    ZKSampleLoader sampleLoader;
    bool ampEnvEnabled = true;
    ZKEnvelopeGenerator envelope;
    ZKEffectChain effectChain;
    bool crossfadeActive = false;
    juce::int64 crossfadeSource = 0, crossfadeLength = 0, crossfadeStart = 0;

private:
    void applyVelocity (float velocity, float ampVelTrack);
    void computeChunkParameters (ZKSamplerSound& zone, int count, int framesBefore, const ZKModulationData* data);
    float getPanGain (ZKSamplerSound& zone, bool right, const ZKModulationData::Chunk* chunk) const;
    void renderFromMemory (int numSamples, const std::shared_ptr<ZKModulationData>& voiceData);
    void updateLoopCrossfade (ZKSamplerSound& zone);
    float getCrossfadedSample (const float* data, juce::int64 index, const ZKSamplerSound& zone) const;
    void renderFromStream (int numSamples, const std::shared_ptr<ZKModulationData>& voiceData);
    void applyVolume (int numSamples, const std::shared_ptr<ZKModulationData>& voiceData);
    void prepareOutputBuffers (int channels, int numSamples);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKWavePlayer)
};
