#pragma once

#include "engine/ZKMPESampler.h"
#include "engine/ZKPlayerScratch.h"
#include "engine/ZKSampleLoader.h"
#include "engine/ZKSamplerSound.h"
#include "effects/ZKEffectChain.h"
#include "modulation/ZKEnvelopeGenerator.h"
#include "modulation/ZKModulationData.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class ZKTuningManager;
class ZKTempoManager;
class ZKMPESamplerVoice;
class ZKBinding;

// Plays one sample zone for one note of one voice. It turns the zone's sample data into two channels
// at the output rate: playback rate from the note, the tuning, glide, the zone's tuning, pitch bend and
// key tracking; linear interpolation from the whole file in memory or from the disk stream of its
// sample loader; loops with an optional crossfade; amplitude envelope, velocity, equal-power pan and
// the zone's volume; its own copy of the group's effect chain, the group volume and the tag volumes;
// then it adds the result to up to eight output targets (main bus, internal buses, auxiliary outputs).
//
// Everything the audio thread needs is allocated when the engine prepares the player: a stretch longer
// than the prepared block is rendered in pieces of at most that block.
class ZKWavePlayer : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKWavePlayer>;

    static constexpr int chunkSize = 64;
    static constexpr int tailFrames = 5;
    static constexpr double maxPitchRatio = 32.0;

    ZKWavePlayer (ZKMPESampler* engine, ZKTuningManager* tuningManager, ZKTempoManager* tempoManager,
                  std::shared_ptr<juce::ThreadPool> pool, int index);
    ~ZKWavePlayer() override;

    void startNote (int note, float velocity, juce::SynthesiserSound* zone, double pitchBendSemitones, int startStamp);
    void render (juce::AudioBuffer<float>& output, juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample,
                 int numSamples, std::shared_ptr<ZKModulationData> voiceData);
    void stopNote (bool allowTailOff);
    void reset();
    void setPitchBend (double semitones) noexcept { pitchBend = semitones; }

    // Forgets the playback rate and pan gains worked out for the previous chunk, so that the next chunk
    // computes them afresh. Each chunk compares what they are made of (note, tuning, glide, pitch bend,
    // key tracking, sample rates, pans, their modulation values) with what they were last made of and
    // reuses them when nothing changed; whatever changes them by another way (a setting the comparison
    // does not read) calls this. Audio thread, or while the player is not rendering.
    void invalidateChunkParameters() noexcept { chunkCache.pitchValid = chunkCache.panValid = false; }
    void setSampleRate (double sampleRate, int blockSize);
    void setVoice (ZKMPESamplerVoice* newVoice) noexcept { voice = newVoice; }
    void updateStreamBuffers();
    bool isAvailable (bool allowReleasing) const noexcept;
    float getCurrentNote (int samplesSinceStart) const noexcept;
    bool canPlaySound (juce::SynthesiserSound* s) const { return dynamic_cast<ZKSamplerSound*> (s) != nullptr; }

    // While the engine replaces sample buffers (preloads, whole-file buffers, loader buffers) the player
    // starts nothing and renders nothing, so it never reads a buffer that is being replaced.
    void setBuffersSuspended (bool shouldSuspend) noexcept { buffersSuspended.store (shouldSuspend); }
    bool areBuffersSuspended() const noexcept { return buffersSuspended.load(); }

    // The equal-power gain of one pan position (-1 left .. 1 right) on one channel, from a sine table
    // of `size` points (plus guard). Positions beyond +-1 count as +-1.
    static float panGain (const juce::AudioBuffer<float>& sineTable, int size, double pan, bool right) noexcept;

    //==============================================================================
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
    float velocityGainLeft = 0.0f, velocityGainRight = 0.0f;
    double pitchBend = 0.0;
    int channelCount = 2;
    int playbackMode = 2;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> leftGain, rightGain, volume;

    // What a player without an engine renders its stretches in; a player of an engine renders them in
    // the engine's, which its players share (they render one after another), so that the memory of
    // the idle players up to the voice limit holds none of this.
    struct OwnBuffers
    {
        ZKPlayerScratch scratch;
        juce::AudioBuffer<float> streamBuffer; // the frames of a streamed stretch
    };

    std::unique_ptr<OwnBuffers> ownBuffers; // null for a player of an engine
    ZKPlayerScratch& scratch;

    using ChunkParameters = ZKPlayerScratch::ChunkParameters;
    juce::HeapBlock<float>& leftGains = scratch.leftGains; // per sample, filled for chunks whose gains ramp
    juce::HeapBlock<float>& rightGains = scratch.rightGains;
    juce::HeapBlock<ChunkParameters>& chunkParameters = scratch.chunkParameters;
    int chunkCapacity = 0;
    double streamPosition = 0.0;

    // The last frames of the previous streamed stretch, kept beside the stream position (a block of
    // their own would cost every streamed stretch another fetch from memory).
    juce::int64 tailStart = 0;
    int tailCount = 0;
    float tail[2][tailFrames] {};

    int framesRendered = 0;
    juce::AudioBuffer<float>& outputBuffer = scratch.outputBuffer;
    juce::AudioBuffer<float>& volumeBuffer = scratch.volumeBuffer;
    ZKSampleLoader sampleLoader;
    bool ampEnvEnabled = true;
    ZKEnvelopeGenerator envelope;
    ZKEffectChain effectChain;
    bool crossfadeActive = false;
    juce::int64 crossfadeSource = 0, crossfadeLength = 0, crossfadeStart = 0;

private:
    // The helpers declared inline are defined in ZKWavePlayerSamples.h, where the renderings' loops over
    // samples inline them.

    // Each leaves the stretch in the output buffer and tells whether it rendered one.
    bool renderFromMemory (int n, const ZKModulationData* data, int chunkBase);
    bool renderFromStream (int n, const ZKModulationData* data, int chunkBase);
    void routeToOutputs (const ZKSamplerSound& zone, juce::AudioBuffer<float>& output,
                         juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample, int numSamples);
    void computeChunkParameters (const ZKSamplerSound& zone, int count, int framesBefore, const ZKModulationData* data,
                                 int chunkBase);
    float getPitchRatio (const ZKSamplerSound& zone, double semitones, double fileRate) noexcept;
    void getPanGains (const ZKSamplerSound& zone, const ZKModulationData::Chunk* chunk, float& left, float& right) noexcept;
    double getTotalTuning (const ZKSamplerSound& zone, const ZKModulationData::Chunk* chunk) const noexcept;
    const ChunkParameters& chunkAt (int sample) const noexcept { return chunkParameters[sample / chunkSize]; }
    inline float leftGainAt (int sample) const noexcept;
    inline float rightGainAt (int sample) const noexcept;
    double renderSpan (const float* left, const float* right, double position, double origin, int start, int count) noexcept;
    double renderPackedSpan (const juce::uint8* frames, int bytesPerSample, double position, double origin, int start,
                             int count) noexcept;
    template <typename Frames>
    double renderSpanOf (const Frames& source, double position, double origin, int start, int count) noexcept;
    double getRetunedNote() const noexcept;
    // The group volume of a stretch (its smoother moves on): one value for the whole stretch, or, when
    // not steady, one per sample in the volume buffer.
    struct StretchVolume
    {
        bool steady = true;
        float value = 1.0f;
    };

    StretchVolume computeVolume (const ZKSamplerSound& zone, int n, const ZKModulationData* data, int chunkBase);
    void applyVolume (const StretchVolume& stretchVolume, int n);

    // Calls fn (buffer, left channel, right channel, gain) for every output the zone's stretch is added to.
    template <typename Fn>
    void forEachRoute (const ZKSamplerSound& zone, juce::AudioBuffer<float>& output, juce::OwnedArray<ZKMPESampler::Bus>& buses,
                       int startSample, int numSamples, Fn&& fn);

    // Where the samples of the current stretch go. Mostly they go to the output buffer, then through the
    // effects, the volume and the routing. When the effect chain is empty, the volume is one value and
    // one output takes the stretch, they are added straight into that output with the same gains.
    struct StretchOutput
    {
        bool direct = false;
        float* left = nullptr;
        float* right = nullptr;
        float volume = 1.0f, gain = 1.0f;
    };

    void chooseStretchOutput (const StretchVolume& stretchVolume);
    inline void writeSample (int j, float left, float right) noexcept;
    inline void writeSilence (int start, int count) noexcept;
    inline void finishStretch (const StretchVolume& stretchVolume, int n);
    bool keptFramesMatch (const float* left, const float* right, juce::int64 p0, int count) const noexcept;
    bool keptFramesMatchPacked (const juce::uint8* frames, int bytesPerSample, juce::int64 p0, int count) const noexcept;
    inline void processEffects (const std::shared_ptr<ZKModulationData>& voiceData);
    void applyVelocity (float velocity, float ampVelTrack);
    void prepareEffectChain (const ZKSamplerSound& zone);
    void updateLoopCrossfade (const ZKSamplerSound& zone, int end);
    float getCrossfadedSample (const float* data, juce::int64 index, int crossfadeMode) const noexcept;
    inline void prepareOutputBuffers (int channels, int n);
    void allocateForBlockSize();
    inline int effectiveEnd (const ZKSamplerSound& zone) const noexcept;
    const ZKModulationData::Chunk* chunkFor (const ZKModulationData* data, int index,
                                             const ZKModulationData::Chunk* previous) const noexcept;

    std::shared_ptr<ZKModulationData> currentVoiceData;
    ZKWaveCacheFile::Ptr playingFile;
    juce::MidiBuffer emptyMidi;
    juce::Array<std::shared_ptr<ZKEffectSetting>> chainSettings;
    const void* builtSettings[ZKEffectChain::maxEffects] {};
    int builtTypes[ZKEffectChain::maxEffects] {};
    int builtCount = -1;
    double builtSampleRate = 0.0;
    int builtBlockSize = 0;
    int builtChannels = 0;
    int allocatedBlockSize = 0;
    double ratioSum = 0.0; // the playback rates of the current stretch, summed

    // The inputs the last playback rate and pan gains were computed from, and the results.
    struct ChunkCache
    {
        bool pitchValid = false, panValid = false;
        double semitones = 0.0, fileRate = 0.0, sampleRate = 0.0;
        int rootNote = 0;
        float keyTrack = 0.0f;
        float ratio = 0.0f;
        double instrumentPan = 0.0, groupPan = 0.0, zonePan = 0.0;
        float panLeft = 0.0f, panRight = 0.0f;
    };

    ChunkCache chunkCache;

    // The one output the stretch being rendered can be added to straight away (see StretchOutput).
    struct DirectRoute
    {
        juce::AudioBuffer<float>* buffer = nullptr;
        int left = 0, right = 1, start = 0;
        float gain = 1.0f;
    };

    DirectRoute directRoute;
    StretchOutput stretchOutput;
    std::atomic<bool> buffersSuspended { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKWavePlayer)
};
