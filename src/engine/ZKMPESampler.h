#pragma once

#include "engine/ZKEngineStatus.h"
#include "engine/ZKPlayerScratch.h"
#include "engine/ZKRefillDispatcher.h"
#include "engine/ZKSampleLoader.h"
#include "engine/ZKSamplerSound.h"
#include "engine/ZKZoneIndex.h"
#include "effects/ZKEffectChain.h"
#include "foundation/TaskRunner.h"
#include "foundation/ZKRandom.h"
#include "modulation/ZKModulationData.h"
#include "modulation/ZKModulatorSet.h"
#include "modulation/ZKWavetables.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <unordered_set>
#include <vector>

class ZKEngineHost;
class ZKInstrument;
class ZKTuningManager;
class ZKTempoManager;
class ZKWavePlayer;
class ZKMPESamplerVoice;
class ZKGroup;

// The synthesiser at the heart of the sound engine. JUCE's MPE synthesiser handles the notes, hands
// them to fifteen voices and splits each block at the MIDI events; on top of that the engine keeps a
// pool of wave players that play the sample zones, four voices that controllers start, 17 internal
// stereo buses with their effect chains, the instrument-wide modulators, the mix-down to the outputs
// and the smoothed instrument volume, the tests that pick the zones an event starts with their
// round-robin counters, and the list of playable zones with their memory or streaming buffers.
//
// Lock order, everywhere: the note-state lock, the MPE instrument's lock, the voices lock, ccVoicesLock,
// a voice's own lock, soundsLock; the effect chains' locks are taken last and alone.
class ZKMPESampler : public juce::MPESynthesiser,
                     public ZKSamplerSound::Listener,
                     private juce::AsyncUpdater
{
public:
    static constexpr int numBuses = 17;
    static constexpr int numMPEVoices = 15;
    static constexpr int numCCTriggerVoices = 4;
    static constexpr int defaultMaxVoices = 100;
    static constexpr int volumeRampLength = 64;

    static constexpr int roundRobinLengths = 100;
    static constexpr int roundRobinTriggers = 5;
    static constexpr int roundRobinModes = 4;

    // One internal stereo bus: a two-channel buffer of one block and its effect chain. Bus 0 carries the
    // instrument's top-level effects and feeds the main output; buses 1..16 belong to the bus elements.
    struct Bus
    {
        explicit Bus (ZKTempoManager* tempoManager);

        juce::AudioBuffer<float> buffer;
        ZKEffectChain chain;

        JUCE_DECLARE_NON_COPYABLE (Bus)
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void noteOnReceived (int midiChannel, int note, float velocity) { juce::ignoreUnused (midiChannel, note, velocity); }
        virtual void noteOffReceived (int midiChannel, int note, float velocity) { juce::ignoreUnused (midiChannel, note, velocity); }
        virtual void controllerMoved (int midiChannel, int controllerNumber, int value) = 0;
    };

    struct RoundRobinCounter
    {
        int length = 0;
        int position = 1;
    };

    ZKMPESampler (ZKEngineHost& processor, ZKInstrument* instrument, ZKEngineStatus* status,
                  ZKTuningManager* tuningManager, ZKTempoManager* tempoManager);
    ~ZKMPESampler() override;

    //==============================================================================
    // Driven by the audio processor.
    void prepareToPlay (double sampleRate, int samplesPerBlock);
    void processBlock (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples);
    void rebuildEffectsAndModulators();
    void clearEffectsAndModulators();
    void setMaxVoices (int count);
    int getMaxVoices() const noexcept { return maxVoices; }
    void setDisableEffectsWhenNotInUse (bool shouldDisable);
    bool getDisableEffectsWhenNotInUse() const noexcept { return disableEffectsWhenNotInUse; }

    // While the host renders offline, a streamed sample whose next frames are not read yet is waited
    // for instead of playing silence (nothing plays in real time then). Any thread.
    void setRenderingOffline (bool offline) noexcept { renderingOffline->store (offline, std::memory_order_relaxed); }

    // The stream buffers that were not refilled in time since the last call (counted on the audio
    // thread without a lock), and whether there are any.
    int takeLateStreamBuffers() noexcept { return lateStreamBuffers.exchange (0, std::memory_order_relaxed); }
    bool hasLateStreamBuffers() const noexcept { return lateStreamBuffers.load (std::memory_order_relaxed) != 0; }

    // Waits until no refill of a stopped stream reads any more and lets go of the zones such streams
    // still held for their refills. On a thread that may wait, with no lock of the engine held.
    void finishStreamReads();

    // For tests and benchmarks: every refill calls the hold with its request taken, before it reads
    // the file (as a slow disk holds it); null for none.
    void holdRefillsAt (ZKSampleLoader::ReadHold* hold) noexcept { refillHold->store (hold); }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    // The processor's "selectSamplesBasedOnAdjustedTuning" setting, which the voices read at every
    // sample choice: 0 chooses zones by the played note, anything else by the retuned note.
    void setSelectSamplesBasedOnAdjustedTuning (int value) noexcept { selectSamplesBasedOnAdjustedTuning.store (value); }
    int getSelectSamplesBasedOnAdjustedTuning() const noexcept { return selectSamplesBasedOnAdjustedTuning.load(); }

    //==============================================================================
    // juce::MPESynthesiser
    void setCurrentPlaybackSampleRate (double newRate) override;
    void turnOffAllVoices (bool allowTailOff) override;

    // Stops at once every player that plays a zone of the group, so that the group can go. Only while
    // no block renders.
    void stopZonesOfGroup (const ZKGroup* group);
    void handleController (int midiChannel, int controllerNumber, int controllerValue) override;
    void handleProgramChange (int, int) override {}

    //==============================================================================
    // Zone trigger tests and round robin.
    bool isSoundTriggered (ZKSamplerSound* zone, int channel, int note, float velocity, int trigger,
                           const bool heldNotes[128]);
    bool isSoundTriggeredByController (ZKSamplerSound* zone, int channel, int controller, int value);
    void advanceRoundRobin (int trigger);
    // Row 0 grows to hold the zone's position when the zone gives no sequence length (adding a zone).
    void growRoundRobin (const ZKSamplerSound* zone);
    // Every counter of row L back to {L, 1} (clearing the zones).
    void resetRoundRobin();
    RoundRobinCounter getRoundRobinCounter (int length, int trigger, int mode) const noexcept;

    //==============================================================================
    // Used by the voices.
    ZKWavePlayer* findWavePlayer (juce::SynthesiserSound* sound);
    // The player at this position of the list became free (any thread).
    void notePlayerFree (int position) noexcept;
    // A start of the player that findWavePlayer gave is over, whether or not it plays now (the thread
    // that starts players, under the voices lock).
    void notePlayerStarted (const ZKWavePlayer& player) noexcept;
    // Counts the active voices and busy players into the status record (inside a block: at its end).
    void updateEngineStatus();
    juce::CriticalSection& getVoicesLock() noexcept { return voicesLock; }
    ZKTuningManager* getTuningManager() const noexcept { return tuningManager; }
    ZKTempoManager* getTempoManager() const noexcept { return tempoManager; }
    ZKInstrument* getInstrument() const noexcept { return instrument; }
    ZKModulatorSet& getGlobalModulators() noexcept { return globalModulators; }

    // A binding's new value of a setting (the binding parameter: amount, frequency, shape, envelope
    // times and curves) for the modulators of one element, global and in every voice, on the thread
    // that delivers it (a rebuild of the modulators never runs at the same time).
    void applyModulatorParameter (int elementIndex, int parameter, const juce::var& value) noexcept;
    std::shared_ptr<ZKModulationData> getBlockModulationData() const noexcept { return blockModulationData; }
    juce::OwnedArray<Bus>& getBuses() noexcept { return buses; }

    // Bumped whenever the structure of the preset's modulators element changes; a voice rebuilds its
    // modulators only when this moved since its last build (or its sample rate or block size changed).
    juce::uint32 getModulatorsGeneration() const noexcept { return modulatorsGeneration.load(); }

    //==============================================================================
    // The wave-player list.
    void addWavePlayer (ZKWavePlayer* player);
    void removeWavePlayer (int index);
    ZKWavePlayer* getWavePlayer (int index);
    int getNumWavePlayers();

    // The controller-trigger voices.
    void addCCTriggerVoice (ZKMPESamplerVoice* voice);
    ZKMPESamplerVoice* findCCTriggerVoice();
    ZKMPESamplerVoice* getCCTriggerVoice (int index) const noexcept { return ccTriggerVoices[index]; }
    int getNumCCTriggerVoices() const noexcept { return ccTriggerVoices.size(); }

    //==============================================================================
    // Sound list, buffers and engine modes (their bodies live in ZKMPESamplerBuffers.cpp).
    ZKSamplerSound* addSound (ZKSamplerSound* zone);

    // Reads ahead what addSound will make of a zone whose file is open (its whole file or its
    // preload), on any loading thread and without touching the sound list, so that addSound then
    // finds it made. Throws as addSound does.
    void prepareSound (ZKSamplerSound* zone);
    void removeSound (ZKSamplerSound* zone);
    void removeSound (int index);
    void clearSounds();

    // Empties the sound list at once and hands its zones over: the engine still listens to each
    // until the caller has it stop (clearSounds does both).
    juce::ReferenceCountedArray<ZKSamplerSound> takeSounds();
    void soundChanged (ZKSamplerSound* zone) override;
    void noteRangeChanged (ZKSamplerSound* zone) override;
    void controllerTriggersChanged (ZKSamplerSound* zone) override;

    // The zones by note for the sample choice (ZKZoneIndex). Every change of the sound list or of a
    // listed zone's notes has the message thread ask for it anew (soon after), and the "Zone Index
    // Thread" build it; this builds it now, on any thread but the audio thread, with no lock of the
    // engine held.
    void rebuildZoneIndex();

    // For the sample choice on the audio thread: the index while it matches the sound list, else null
    // (the caller then walks the list itself). Held, with its zones, until releaseZoneIndex; a single
    // reader at a time, which the voices lock around every sample choice makes sure of. Lock-free.
    const ZKZoneIndex* acquireZoneIndex() noexcept;
    void releaseZoneIndex() noexcept { zoneIndexInUse.store (nullptr, std::memory_order_release); }
    // memoryFiles: the files that zones playing from memory use, when the caller knows them. Ahead of
    // the zone's addSound (readingAhead), a file in memory is left as it is: only the sound list can
    // tell whether it is still needed there.
    void initPreloadBuffer (ZKSamplerSound* zone, const std::unordered_set<const ZKWaveCacheFile*>* memoryFiles = nullptr,
                            bool readingAhead = false);
    void initPreloadBuffers();
    void updateStreamingBuffers();
    void updateAutoEngineMode();
    void setEngineMode (int mode);
    void setAutoEngineMode (bool on);
    void setPreloadBufferSize (int frames);
    void setReadBufferSize (int frames);
    void rebuildBuffersIfNeeded();
    int getEngineMode() const noexcept { return engineMode; }
    bool getAutoEngineMode() const noexcept { return autoEngineMode; }
    int getPreloadBufferSize() const noexcept { return preloadBufferSize; }
    int getReadBufferSize() const noexcept { return readBufferSize; }

    //==============================================================================
    // The engine's wavetables: sine for the pan law and the LFOs, saw and square sets for the LFOs.
    const juce::AudioBuffer<float>& getSineTable() const noexcept { return wavetables.getSineTable(); }
    const ZKWavetables::TableSet& getSawTables() const noexcept { return wavetables.getSawTables(); }
    const ZKWavetables::TableSet& getSquareTables() const noexcept { return wavetables.getSquareTables(); }
    const ZKWavetables& getWavetables() const noexcept { return wavetables; }
    ZKRefillDispatcher* getRefillDispatcher() const noexcept { return refillDispatcher.get(); }
    float sineLookup (float radians) const noexcept { return wavetables.sineLookup (radians); }

    double getSampleRate() const noexcept { return MPESynthesiserBase::getSampleRate(); }

    // The frames one streamed stretch of a wave player reads (the players render one after another
    // on the audio thread, so they share it): two channels of the highest playback rate times the
    // prepared block, and a few frames more.
    juce::AudioBuffer<float>& getStreamBuffer() noexcept { return streamBuffer; }

    // What the wave players render a stretch in: one for all of them (ZKPlayerScratch).
    ZKPlayerScratch& getPlayerScratch() noexcept { return playerScratch; }
    int getBlockSize() const noexcept { return globalModulators.blockSize; }

    //==============================================================================
    juce::ListenerList<Listener> listeners;
    RoundRobinCounter roundRobinTable[roundRobinLengths][roundRobinTriggers][roundRobinModes];
    juce::Random roundRobinRandom { makeRandomSeed() }; // the random round robins' own, used under soundsLock
    int wavePlayerCounter = 0;
    ZKWavetables wavetables;
    ZKEngineHost* processor = nullptr;
    ZKInstrument* instrument = nullptr;
    ZKEngineStatus* engineStatus = nullptr;
    ZKTuningManager* tuningManager = nullptr;
    ZKTempoManager* tempoManager = nullptr;
    // Refills the wave players' streams and lends them their buffers; it outlives the players, which
    // forget their requests and give their buffers back.
    std::unique_ptr<ZKRefillDispatcher> refillDispatcher;
    juce::ReferenceCountedArray<ZKWavePlayer> wavePlayers;
    ZKModulatorSet globalModulators;
    std::shared_ptr<ZKModulationData> blockModulationData;
    bool disableEffectsWhenNotInUse = false;
    bool needsBufferRebuild = true;
    bool autoEngineMode = false;
    std::atomic<int> engineMode { 2 };
    int preloadBufferSize = 44000;
    int readBufferSize = 44000;
    int maxVoices = defaultMaxVoices;
    int lastStartedNote = -1;
    juce::CriticalSection soundsLock;
    juce::CriticalSection ccVoicesLock;
    juce::ReferenceCountedArray<ZKSamplerSound> sounds;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> masterVolume;
    juce::OwnedArray<Bus> buses;
    int controllerValues[128] {};
    int nominalBlockSize = 32;
    int wavetableSize = ZKWavetables::wavetableSize;
    juce::OwnedArray<ZKMPESamplerVoice> ccTriggerVoices;

protected:
    // A note event starts its voice only after the note bindings of the block at or before its
    // position have acted (ZKInstrument::applyNoteBindingsUpTo); a stretch renders after those inside it.
    void handleMidiEvent (const juce::MidiMessage& message) override;
    void renderNextSubBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;
    void renderNextSubBlock (juce::AudioBuffer<double>& output, int startSample, int numSamples) override;

    // The synthesiser's own choice of the voice a note takes from another, made in a list the engine
    // keeps room in: the base class's list gives its storage back after every choice, so each steal
    // on the audio thread allocated.
    juce::MPESynthesiserVoice* findVoiceToSteal (juce::MPENote noteToStealVoiceFor = juce::MPENote()) const override;

private:
    friend class ZKMPESamplerTestAccess;

    class ModulatorsWatcher : public juce::ValueTree::Listener
    {
    public:
        explicit ModulatorsWatcher (ZKMPESampler& ownerToUse) : owner (ownerToUse) {}
        ~ModulatorsWatcher() override { tree.removeListener (this); }
        void watch (const juce::ValueTree& modulators);
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { owner.bumpModulatorsGeneration(); }
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { owner.bumpModulatorsGeneration(); }
        void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { owner.bumpModulatorsGeneration(); }
        void valueTreeRedirected (juce::ValueTree&) override { owner.bumpModulatorsGeneration(); }

    private:
        ZKMPESampler& owner;
        juce::ValueTree tree;
    };

    ZKWavePlayer* createWavePlayer (int index);
    // Whether a zone other than `except` plays the file from memory.
    bool isNeededInMemory (const ZKWaveCacheFile* file, const ZKSamplerSound* except) const;
    void prepareBuses (double sampleRate, int blockSize);
    void mixBusesToOutput (juce::AudioBuffer<float>& output, int numSamples);
    void applyMasterVolume (juce::AudioBuffer<float>& output, const std::shared_ptr<ZKModulationData>& data);
    void bumpModulatorsGeneration() noexcept { modulatorsGeneration.fetch_add (1); }
    // Rebuilds the index, at most so often that the rebuilds take a fifth of the message thread's
    // time: while a large preset's zones arrive slice by slice, each rebuild walks every zone so far.
    void handleAsyncUpdate() override;
    // The sound list or a listed zone's notes changed (soundsGeneration moved): the index is rebuilt.
    void zonesChanged();
    // Takes the index out of use and destroys it once the audio thread holds it no more. Never with
    // soundsLock held (the reader takes it while it holds the index).
    void dropZoneIndex (ZKZoneIndex* replacement);
    // Builds the index of the sound list when it is still of the given generation (else nothing).
    void rebuildZoneIndexOf (juce::uint32 generation);
    void updateBlockModulationData();
    void writeEngineStatus();

    std::atomic<int> selectSamplesBasedOnAdjustedTuning { 0 };
    mutable std::vector<juce::MPESynthesiserVoice*> stealCandidates; // room for every voice, under voicesLock
    juce::AudioBuffer<float> streamBuffer;
    ZKPlayerScratch playerScratch;
    std::shared_ptr<std::atomic<bool>> renderingOffline = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<std::atomic<ZKSampleLoader::ReadHold*>> refillHold = std::make_shared<std::atomic<ZKSampleLoader::ReadHold*>> (nullptr);
    std::atomic<int> lateStreamBuffers { 0 };
    std::atomic<int> firstFreePlayerHint { 0 }; // every player before it plays
    // The player that a start takes over from its note: stopping it there leaves the hint above as
    // it is, since the start plays it at once.
    std::atomic<int> takenOverPlayer { -1 };

    // The starts of the players, earliest first, as (position in the list, start stamp), in a ring:
    // an entry whose stamp is no longer its player's was overtaken by a later start. The player
    // started longest ago is that of the first entry still current, found without a walk over every
    // player when a chord takes hundreds of them over. Under the voices lock.
    struct PlayerStart
    {
        int position = 0;
        int stamp = 0;
    };
    std::vector<PlayerStart> playerStarts;
    size_t firstPlayerStart = 0, numPlayerStarts = 0;
    bool isCurrentStart (const PlayerStart& start, int numPlayers) const noexcept;
    ZKWavePlayer* earliestStartedPlayer (int numPlayers) noexcept;
    void dropOvertakenStarts() noexcept;
    // Makes the ring for the players as they are (when the list is made or its length changes).
    void rebuildPlayerStarts();
    std::atomic<bool> statusOutOfDate { false };                       // a block changed the voices and players
    std::atomic<juce::Thread::ThreadID> renderingThread { nullptr };  // the thread rendering a block now
    std::atomic<juce::uint32> modulatorsGeneration { 1 };
    std::atomic<juce::uint32> soundsGeneration { 1 }; // moved under soundsLock by every change of the list
    std::atomic<ZKZoneIndex*> zoneIndex { nullptr };
    std::atomic<const ZKZoneIndex*> zoneIndexInUse { nullptr }; // the index the audio thread reads now
    // The generation of the sound list whose index found no zone that a controller starts (0: none
    // known), for the controllers that need not look for a voice at all.
    std::atomic<juce::uint32> noControllerZonesGeneration { 0 };
    juce::CriticalSection zoneIndexWriteLock;
    ModulatorsWatcher modulatorsWatcher { *this };

    // The rebuild that waits for its turn (handleAsyncUpdate); message thread. Last, so that it stops
    // before anything it uses goes.
    struct ZoneIndexRebuild : juce::Timer
    {
        explicit ZoneIndexRebuild (ZKMPESampler& s) : owner (s) {}
        void timerCallback() override
        {
            stopTimer();
            owner.handleAsyncUpdate();
        }
        ZKMPESampler& owner;
        std::atomic<double> nextMs { 0.0 }; // when the next rebuild may run (Time::getMillisecondCounterHiRes)
        // The generation of the sound list the message thread asked an index of last, and whether a
        // build waits on the thread that makes them (which then builds the latest one asked for).
        std::atomic<juce::uint32> wanted { 0 };
        std::atomic<bool> queued { false };
    };
    ZoneIndexRebuild zoneIndexRebuild { *this };
    // Builds the index that the message thread asks for, so that a large sound list's never holds it.
    TaskRunner zoneIndexBuilder { "Zone Index Thread" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKMPESampler)
};
