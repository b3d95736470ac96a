#include "effects/ConvolutionProcessor.h"

ZKConvolutionProcessor::ZKConvolutionProcessor (std::shared_ptr<ZKEffectSetting> newSetting)
{
    setEffectSetting (std::move (newSetting));
}

ZKConvolutionProcessor::~ZKConvolutionProcessor()
{
    if (setting != nullptr)
        setting->removeListener (this);
}

void ZKConvolutionProcessor::applyEffectSetting()
{
    enabled = setting->enabled;
    engine.setEnabled (enabled);
    engine.setMix (setting->mix);

    // Ask only for a changed path: on the audio thread each request is a job for the loader.
    if (setting->irFile != requestedIrFile)
    {
        requestedIrFile = setting->irFile;
        engine.loadImpulseResponse (requestedIrFile);
    }
}

void ZKConvolutionProcessor::settingChangedOffProcessingThread()
{
    // On the message thread the file is read here, before the change reaches the audio thread.
    if (setting != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        engine.loadImpulseResponse (setting->irFile);
}

void ZKConvolutionProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    setRateAndBufferSizeDetails (sampleRate, blockSize);
    engine.prepareToPlay (sampleRate, blockSize);
}

void ZKConvolutionProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    engine.setEnabled (enabled);
    engine.setDisableWhenNotInUse (disableWhenNotInUse);
    engine.processSamples (buffer, startSample, numSamples);
}
