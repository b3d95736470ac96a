#pragma once

#include "effects/ZKModulatableProcessorBase.h"

class ZKTempoSource;

// An ordered list of at most 16 effect processors run over one stereo buffer: one per internal bus of
// the engine and one per wave player. setEffectSettings, prepare, process and clear are serialised by
// the chain's lock.
class ZKEffectChain
{
public:
    static constexpr int maxEffects = 16;

    explicit ZKEffectChain (ZKTempoSource* tempoManager);
    ~ZKEffectChain();

    // Builds processors for the settings, keeping a slot's processor when it is already of the right kind.
    void setEffectSettings (const juce::Array<std::shared_ptr<ZKEffectSetting>>& settings);
    void prepare (double sampleRate, int blockSize, int numChannels, bool force);
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, std::shared_ptr<ZKModulationData> data);
    void setDisableEffectsWhenNotInUse (bool flag);
    void reset();
    void clear();

    ZKModulatableProcessorBase* getProcessor (int index) const;
    int getNumActive() const noexcept { return numActive; }
    int getNumSlots() const noexcept { return processors.size(); }
    bool isPrepared() const noexcept { return prepared; }

    // The processor kind an effect type builds ("" for types without a processor).
    static juce::String kindNameForType (int effectType);
    // Builds the processor for an effect type, or null for types without one.
    static std::unique_ptr<ZKModulatableProcessorBase> createProcessor (int effectType,
                                                                        std::shared_ptr<ZKEffectSetting> setting,
                                                                        ZKTempoSource* tempoManager);

    ZKTempoSource* tempoManager = nullptr;
    int ownerIndex = -1;
    const int* tags = nullptr;
    int numTags = 0;

private:
    juce::OwnedArray<ZKModulatableProcessorBase> processors;
    bool prepared = false;
    int numActive = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    bool disableWhenNotInUse = false;
    int numChannels = 2;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKEffectChain)
};
