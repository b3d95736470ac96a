#pragma once

#include "effects/ZKEffectSetting.h"
#include "modulation/BindingEnums.h"
#include "modulation/ZKModulationData.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

// Base of every effect processor: ties the processor to its effect setting, listens to it and
// re-applies it when it changes.
//
// A setting changes on whatever thread edited the preset tree, while the processor runs on the audio
// thread (or inside a voice) under its chain's lock. So a change is only flagged here; the processor
// re-reads its setting at the start of its next block, on the thread that processes it. Setting a new
// setting through setEffectSetting() (the chain does that under its lock) applies at once.
class ZKProcessorBase : public juce::AudioProcessor,
                        public ZKEffectSetting::Listener
{
public:
    ZKProcessorBase();
    ~ZKProcessorBase() override;

    // Replaces the setting (re-registering as its listener when it differs) and applies it.
    void setEffectSetting (std::shared_ptr<ZKEffectSetting> newSetting);
    const std::shared_ptr<ZKEffectSetting>& getEffectSetting() const noexcept { return setting; }

    void effectSettingChanged (ZKEffectSetting* changed) override;

    // Applies a setting change flagged by effectSettingChanged(); called by the processing thread.
    void applyPendingSettingChange();

    bool isEnabled() const noexcept { return enabled; }
    void setDisableWhenNotInUse (bool shouldDisable) noexcept { disableWhenNotInUse = shouldDisable; }
    bool getDisableWhenNotInUse() const noexcept { return disableWhenNotInUse; }
    void setNumChannels (int channels) noexcept { numChannels = channels; }
    int getNumChannels() const noexcept { return numChannels; }

    // juce::AudioProcessor boilerplate shared by every effect.
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

protected:
    // Copies what the processor needs from its setting (the setting is never null when called).
    virtual void applySetting() = 0;

    // Called on the thread that changed the setting, before the change is handed to the processing
    // thread. Processors that must do slow work for a change (reading a file) start it here.
    virtual void settingChangedOffProcessingThread() {}

    bool enabled = true;
    bool disableWhenNotInUse = false;
    std::shared_ptr<ZKEffectSetting> setting;
    int numChannels = 2;

private:
    std::atomic<bool> settingChangePending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKProcessorBase)
};

// Adds block-wise modulation: when the block's modulation data holds values for one of the
// processor's parameters, the block is processed in chunks of at most 64 samples and the parameters
// are recomputed from each chunk's values before it is processed.
class ZKModulatableProcessorBase : public ZKProcessorBase
{
public:
    static constexpr int chunkSize = 64;

    static constexpr int effectBindingType = BindingType::EFFECT;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    virtual void processWithModulation (juce::AudioBuffer<float>& buffer,
                                        juce::MidiBuffer& midi,
                                        std::shared_ptr<ZKModulationData> data,
                                        int level,
                                        int ownerIndex,
                                        int effectIndex,
                                        const int* tags,
                                        int numTags);
    virtual void applyEffectSetting() = 0;
    virtual bool canBeDisabledWhenNotInUse() = 0;
    virtual bool isModulationTarget (std::shared_ptr<ZKModulationData> data,
                                     int level,
                                     int ownerIndex,
                                     int effectIndex,
                                     const int* tags,
                                     int numTags) = 0;
    virtual void applyModulation (const ZKModulationData::Chunk& chunk,
                                  int level,
                                  int ownerIndex,
                                  int effectIndex,
                                  const int* tags,
                                  int numTags) = 0;
    virtual void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) = 0;

protected:
    void applySetting() final { applyEffectSetting(); }

    // The common isModulationTarget: whether the data holds a value for any of the given parameter codes.
    static bool hasTargetFor (const ZKModulationData& data,
                              const int* parameterCodes,
                              int numCodes,
                              int level,
                              int ownerIndex,
                              int effectIndex,
                              const int* tags,
                              int numTags);

    // The common combining rule: values[i] starts at the base value of parameterCodes[i]; every value of
    // the chunk whose target matches that parameter replaces (0), adds to (1) or multiplies (2) it, in
    // chunk order. Arithmetic in double.
    static void combineChunk (const ZKModulationData::Chunk& chunk,
                              const int* parameterCodes,
                              double* values,
                              int numCodes,
                              int level,
                              int ownerIndex,
                              int effectIndex,
                              const int* tags,
                              int numTags);

    // The first min(numChannels, buffer channels) channels of the given range, as a JUCE block.
    juce::dsp::AudioBlock<float> channelBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) const;

    // Runs a JUCE processor in place over channelBlock() when the processor is enabled.
    template <typename DspProcessor>
    void processInPlace (DspProcessor& dsp, juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
    {
        if (! enabled || numSamples <= 0)
            return;

        auto block = channelBlock (buffer, startSample, numSamples);
        if (block.getNumChannels() == 0)
            return;

        juce::dsp::ProcessContextReplacing<float> context (block);
        dsp.process (context);
    }
};
