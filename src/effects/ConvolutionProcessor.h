#pragma once

#include "effects/ConvolutionEngine.h"
#include "effects/ZKModulatableProcessorBase.h"

/** The "convolution" effect: convolves the signal with the impulse response of the setting's irFile
    and mixes it with the dry signal by the setting's mix. It modulates nothing. The impulse-response file
    is read on the thread that changed the setting when that is the message thread, and otherwise by a
    background loader, never on the audio thread. The files that bindings may choose are kept read and
    ready, so a binding switches to one on the processing thread; one not ready yet leaves the playing
    response on until it is, and the log says so once. A group's effect runs in every voice: the
    voices' processors share its responses, read and partitioned once, each with its own convolvers. */
class ZKConvolutionProcessor : public ZKModulatableProcessorBase
{
public:
    explicit ZKConvolutionProcessor (std::shared_ptr<ZKEffectSetting> setting);
    ~ZKConvolutionProcessor() override;

    const juce::String getName() const override { static const juce::String name ("Convolution"); return name; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    // A voice's note ended: the next one starts with no input behind it.
    void reset() override { engine.clearState(); }

    void applyEffectSetting() override;
    bool canBeDisabledWhenNotInUse() override { return false; }
    bool isModulationTarget (std::shared_ptr<ZKModulationData>, int, int, int, const int*, int) override { return false; }
    void applyModulation (const ZKModulationData::Chunk&, int, int, int, const int*, int) override {}
    void processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    ZKConvolutionEngine& getEngine() noexcept { return engine; }

protected:
    void settingChangedOffProcessingThread() override;

private:
    void keepChoicesReady();

    ZKConvolutionEngine engine;
    juce::String requestedIrFile;
    juce::StringArray readyChoices;

    // A chosen file that was not ready when chosen: the processing thread switches to it once it is.
    std::atomic<bool> waitingForChoice { false };
    bool waitReported = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKConvolutionProcessor)
};
