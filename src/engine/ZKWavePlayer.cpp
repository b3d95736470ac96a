#include "engine/ZKWavePlayer.h"

#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKTempoManager.h"

#include <algorithm>
#include <cmath>

// A player's life: made and sized for the engine's block, a note started and stopped, and the player
// freed for the next one.

//==============================================================================
ZKWavePlayer::ZKWavePlayer (ZKMPESampler* engineToUse, ZKTuningManager* tuning, ZKTempoManager* tempoManager,
                            std::shared_ptr<juce::ThreadPool> pool, int indexToUse)
    : engine (engineToUse),
      tuningManager (tuning),
      index (indexToUse),
      ownBuffers (engineToUse != nullptr ? nullptr : std::make_unique<OwnBuffers>()),
      scratch (engineToUse != nullptr ? engineToUse->getPlayerScratch() : ownBuffers->scratch),
      sampleLoader (std::move (pool), engineToUse != nullptr ? engineToUse->getRefillDispatcher() : nullptr),
      effectChain (tempoManager)
{
    leftGain.reset (chunkSize);
    rightGain.reset (chunkSize);
    volume.reset (chunkSize);
    leftGain.setCurrentAndTargetValue (1.0f);
    rightGain.setCurrentAndTargetValue (1.0f);
    volume.setCurrentAndTargetValue (1.0f);
    chainSettings.ensureStorageAllocated (ZKEffectChain::maxEffects);
    emptyMidi.ensureSize (0);

    if (engine != nullptr)
    {
        sampleRate = engine->getSampleRate() > 0.0 ? engine->getSampleRate() : sampleRate;

        // A player added after the engine built its streaming buffers gets its own now; otherwise the
        // pending rebuild sizes them for every player at once.
        if (! engine->needsBufferRebuild && engine->getEngineMode() == 2)
            sampleLoader.setBufferSize (engine->readBufferSize);
    }

    allocateForBlockSize();
}

ZKWavePlayer::~ZKWavePlayer()
{
    sampleLoader.stopStream();
}

//==============================================================================
void ZKWavePlayer::allocateForBlockSize()
{
    const int frames = juce::jmax (1, blockSize);

    // The engine's scratch grows for the largest block of its players; it is never made smaller, as
    // another player may still be prepared for a larger one. Players are prepared while none renders
    // (the engine prepares them before playback, or adds them under the voices lock), and one that is
    // added for an unchanged block leaves the scratch as the others use it.
    scratch.ensure (frames, chunkSize);
    chunkCapacity = (frames + chunkSize - 1) / chunkSize;
    allocatedBlockSize = frames;

    if (ownBuffers != nullptr)
    {
        outputBuffer.clear();
        volumeBuffer.clear();
    }
}

void ZKWavePlayer::setSampleRate (double newSampleRate, int newBlockSize)
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;

    blockSize = juce::jmax (1, newBlockSize);
    allocateForBlockSize();
    effectChain.prepare (sampleRate, blockSize, channelCount, false);
    updateStreamBuffers();
}

void ZKWavePlayer::updateStreamBuffers()
{
    // The players of an engine render one after another on its audio thread and share the engine's
    // buffer for the frames of a stretch; a player of its own has one.
    if (ownBuffers == nullptr)
    {
        std::fill (&tail[0][0], &tail[0][0] + 2 * tailFrames, 0.0f);
        return;
    }

    // Sized whenever the player may stream, so that a note start never has to allocate.
    const int frames = (int) maxPitchRatio * blockSize;
    auto& streamBuffer = ownBuffers->streamBuffer;

    if (streamBuffer.getNumChannels() != 2 || streamBuffer.getNumSamples() != frames + tailFrames)
    {
        streamBuffer.setSize (2, frames + tailFrames);
        streamBuffer.clear();
        std::fill (&tail[0][0], &tail[0][0] + 2 * tailFrames, 0.0f);
    }
}

//==============================================================================
void ZKWavePlayer::startNote (int noteToPlay, float velocity, juce::SynthesiserSound* zoneToPlay, double pitchBendSemitones,
                              int stamp)
{
    if (sound != nullptr)
    {
        auto* keepVoice = voice;
        stopNote (false);
        voice = keepVoice;
    }

    if (buffersSuspended.load())
    {
        reset();
        return;
    }

    note = noteToPlay;
    startStamp = stamp;
    sound = dynamic_cast<ZKSamplerSound*> (zoneToPlay);

    // Only a zone with a sample file can play; anything else leaves the player free.
    if (sound == nullptr || sound->getCacheFile() == nullptr)
    {
        reset();
        return;
    }

    auto& zone = *sound;
    playingFile = zone.getCacheFile();

    playbackMode = zone.getPlaybackMode() == 1 ? 1 : (engine != nullptr ? engine->getEngineMode() : 2);
    if (playbackMode == 0)
        playbackMode = 2;

    const int fileChannels = juce::jlimit (1, 2, playingFile->numChannels);
    if (fileChannels != channelCount)
    {
        channelCount = fileChannels;
        effectChain.prepare (sampleRate, blockSize, channelCount, true);
    }

    // The stream buffers were sized when the engine prepared the player; the loader plays the zone's
    // preload first and queues the first refill. Nothing here touches the file itself: the audio
    // thread only ever reads memory.
    if (playbackMode == 2)
    {
        // Until the first stretch tells, the stream plays at the note's rate against the zone's root.
        const auto semitones = (double) (noteToPlay - zone.getRootNote()) * (double) zone.getPitchKeyTrack();
        sampleLoader.setPlaybackRate (playingFile->sampleRate * std::exp2 (juce::jlimit (-60.0, 60.0, semitones) / 12.0));
        sampleLoader.startStream (&zone);
    }

    streamPosition = memoryPosition = (double) zone.getStart();
    framesRendered = 0;
    invalidateChunkParameters();
    tailStart = 0;
    tailCount = 0;

    ampEnvEnabled = zone.isAmpEnvEnabled();

    if (ampEnvEnabled)
    {
        const auto p = zone.getEnvelopeParameters();
        envelope.sampleRate = sampleRate;
        envelope.recalculateRates();
        envelope.attackTime = p.attack;
        envelope.decayTime = p.decay;
        envelope.sustainLevel = p.sustain;
        envelope.releaseTime = p.release;
        envelope.attackCurveSetting = p.attackCurve;
        envelope.decayCurveSetting = p.decayCurve;
        envelope.releaseCurveSetting = p.releaseCurve;
        envelope.recalculateRates();
        envelope.noteOn();
    }

    // Every start fades in over the first 64 samples.
    leftGain.setCurrentAndTargetValue (0.0f);
    rightGain.setCurrentAndTargetValue (0.0f);
    volume.setCurrentAndTargetValue (0.0f);

    prepareEffectChain (zone);
    applyVelocity (velocity, zone.getAmpVelTrack());
    pitchBend = pitchBendSemitones;
}

//==============================================================================
void ZKWavePlayer::stopNote (bool allowTailOff)
{
    if (allowTailOff)
    {
        if (ampEnvEnabled)
            envelope.noteOff();

        return;
    }

    // The voice lets go of the player, resets it and has the engine count again (a chord stops
    // hundreds of players, so each is reset once).
    if (auto* v = voice)
    {
        const Ptr keepAlive (this);
        v->removeWavePlayer (this);
        return;
    }

    reset();
}

void ZKWavePlayer::reset()
{
    streamPosition = 0.0;
    note = -1;
    sampleLoader.stopStream();

    // Players are numbered by their place in the engine's list, from 1.
    if (engine != nullptr)
        engine->notePlayerFree (juce::jmax (0, index - 1));

    sound = nullptr;
    playingFile = nullptr;
    envelope.stage = ZKEnvelopeGenerator::idle;
    envelope.currentValue = 0.0f;
    effectChain.reset();
    voice = nullptr;
}

bool ZKWavePlayer::isAvailable (bool allowReleasing) const noexcept
{
    if (note == -1)
        return true;

    if (! ampEnvEnabled)
        return false;

    return envelope.stage == ZKEnvelopeGenerator::idle || (allowReleasing && envelope.stage == ZKEnvelopeGenerator::release);
}
