#pragma once

#include "effects/ConvolutionEngine.h"
#include "effects/ZKModulatableProcessorBase.h"

/** The "convolution" effect: convolves the signal with the impulse response of the setting's irFile
    and mixes it with the dry signal by the setting's mix. It modulates nothing. The impulse-response file
    is read on the thread that changed the setting when that is the message thread, and otherwise by a
    background loader, never on the audio thread. */
class ZKConvolutionProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKConvolutionProcessor (std::shared_ptr<ZKEffectSetting> setting);
    ~ZKConvolutionProcessor() override;

    const juce::String getName() const override { static const juce::String name ("Convolution"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void reset() override {}

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return false; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData>, int, int, int, const int*, int) override { return false; }
    void applyModulation (const ZKModulationData::Chunk&, int, int, int, const int*, int) override {}
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    ZKConvolutionEngine& getEngine() noexcept { return engine; }

protected:
    void settingChangedOffProcessingThread() override;

private:
    ZKConvolutionEngine engine;
    juce::String requestedIrFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKConvolutionProcessor)
};
