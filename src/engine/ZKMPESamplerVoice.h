#pragma once

#include "engine/ZKMPESampler.h"
#include "modulation/ZKModulationData.h"
#include "modulation/ZKModulatorSet.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

class ZKEngineHost;
class ZKInstrument;
class ZKTuningManager;
class ZKWavePlayer;

// One voice of the sampler engine: fifteen of them take the MPE notes, four more start the zones that
// controllers trigger. A voice renders nothing itself: its note picks the zones that the event starts,
// silences or limits what already plays by tags, and starts one wave player per chosen zone; its
// note-off releases those players and starts the release zones. It owns the per-note modulators.
class ZKMPESamplerVoice : public juce::MPESynthesiserVoice
{
public:
    // The kinds of event a sample choice is made for (a zone's trigger codes).
    enum Trigger
    {
        attackTrigger = 0,
        releaseTrigger = 1,
        controllerTrigger = 2,
        firstTrigger = 3,
        legatoTrigger = 4
    };

    ZKMPESamplerVoice (ZKEngineHost* processor, ZKMPESampler* engine, ZKInstrument* instrument, int number);
    ~ZKMPESamplerVoice() override;

    // Active while at least one wave player sounds for the voice, whatever the state of its note.
    bool isActive() const override;
    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override;
    void notePitchbendChanged() override;
    void noteTimbreChanged() override;
    void noteKeyStateChanged() override {}
    void renderNextBlock (juce::AudioBuffer<float>&, int, int) override {}
    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override {}

    bool chooseAndStartSamples (int trigger, int channel, int note, float velocity, int controller,
                                int controllerValue, double pitchBend);
    bool triggerController (int channel, int controller, int value);

    void renderToBuses (juce::AudioBuffer<float>& output, juce::OwnedArray<ZKMPESampler::Bus>& buses,
                        int startSample, int numSamples, std::shared_ptr<ZKModulationData> globalData);

    void prepareVoice (double sampleRate, int blockSize);
    void rebuildModulators();
    void removeWavePlayer (ZKWavePlayer* player);

    // Marks the voice's note as let go (note-off velocity 64 on the 7-bit scale, key up) before the
    // engine stops it.
    void markNoteReleased() noexcept;

    // Room for this many players in the voice's list, so that starts on the audio thread never grow it.
    void reserveWavePlayers (int count);

    int getVoiceNumber() const noexcept { return voiceNumber; }
    int getNumWavePlayers() const noexcept { return (int) wavePlayers.size(); }
    ZKWavePlayer* getWavePlayer (int index) const noexcept;
    std::shared_ptr<ZKModulationData> getModulationData() const noexcept { return modulationData; }
    ZKModulatorSet& getVoiceModulators() noexcept { return voiceModulators; }

    ZKEngineHost* processor = nullptr;
    ZKTuningManager* tuningManager = nullptr;
    ZKMPESampler* engine = nullptr;
    ZKInstrument* instrument = nullptr;
    juce::CriticalSection voiceLock;
    // The players sounding for this voice, in start order. A vector, because it never gives back
    // storage when players leave, so starts and removals on the audio thread allocate nothing.
    std::vector<juce::ReferenceCountedObjectPtr<ZKWavePlayer>> wavePlayers;
    std::shared_ptr<ZKModulationData> modulationData;
    int voiceNumber = 0;
    ZKModulatorSet voiceModulators;

private:
    static bool isSounding (const ZKWavePlayer& player) noexcept;
    void removeAt (int index);
    void applyTagRules (ZKSamplerSound* zone, int note);
    void startZone (ZKSamplerSound* zone, int note, float velocity, double pitchBend, bool legatoContext);
    int selectionNoteFor (int note) const;

    bool heldNotes[128] {};
    std::vector<int> tagCounts;

    // While one event starts its zones: whether any tag limits its polyphony, and the players that
    // played `sameNote` when the event began (found once for all the zones it starts).
    bool anyTagPolyphony = false;
    int sameNote = -2;
    std::vector<ZKWavePlayer*> sameNotePlayers;
    juce::uint32 builtModulatorsGeneration = 0;
    double builtSampleRate = 0.0;
    int builtBlockSize = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKMPESamplerVoice)
};
