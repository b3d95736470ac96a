#include "effects/ConvolutionProcessor.h"

#include "foundation/ZKLogger.h"

ZKConvolutionProcessor::ZKConvolutionProcessor (std::shared_ptr<ZKEffectSetting> newSetting)
{
    // A voice's processor shares its responses with the other voices' (and is built when its note
    // starts, so it asks for them at once, wherever it is built).
    const bool shared = newSetting != nullptr && newSetting->sharedResponses != nullptr;

    if (shared)
        engine.shareResponses (newSetting->sharedResponses);

    setEffectSetting (std::move (newSetting));

    if (shared || juce::MessageManager::existsAndIsCurrentThread())
        keepChoicesReady();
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

    // Ask only for a changed path: on the audio thread each request is a job for the loader. A file
    // that a binding chose is kept ready, and nothing is asked for it here.
    const auto& wanted = setting->getImpulseResponseFile();

    if (wanted != requestedIrFile)
    {
        requestedIrFile = wanted;
        const bool chosen = engine.choose (requestedIrFile);
        waitingForChoice = ! chosen && setting->isImpulseResponseChosen();

        if (! chosen && ! waitingForChoice)
            engine.loadImpulseResponse (requestedIrFile);
    }
}

void ZKConvolutionProcessor::keepChoicesReady()
{
    juce::StringArray paths;
    for (const auto& choice : setting->getImpulseResponseChoices())
        paths.addIfNotAlreadyThere (choice.path);

    // Responses shared by the voices are built together, the setting's own file among them.
    if (setting->sharedResponses != nullptr)
        paths.addIfNotAlreadyThere (setting->irFile);

    paths.removeEmptyStrings();

    if (paths != readyChoices)
    {
        readyChoices = paths;
        engine.keepReady (paths);
    }
}

void ZKConvolutionProcessor::settingChangedOffProcessingThread()
{
    if (setting == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    keepChoicesReady();

    // A chosen file that was not ready yet: it is read now, and the log says so once.
    if (waitingForChoice.load())
    {
        if (! waitReported)
            if (auto* logger = ZKLogger::getInstance())
                logger->logStandard ("Convolution file not loaded yet; the previous impulse response plays until it is: "
                                     + setting->getImpulseResponseFile());

        waitReported = true;
        engine.loadImpulseResponse (setting->getImpulseResponseFile());
        return;
    }

    waitReported = false;

    // On the message thread the file is read here, before the change reaches the audio thread.
    engine.loadImpulseResponse (setting->getImpulseResponseFile());
}

void ZKConvolutionProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    setRateAndBufferSizeDetails (sampleRate, blockSize);
    engine.prepareToPlay (sampleRate, blockSize);
}

void ZKConvolutionProcessor::processSamples (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (waitingForChoice.load() && engine.choose (requestedIrFile))
        waitingForChoice = false;

    engine.setEnabled (enabled);
    engine.setDisableWhenNotInUse (disableWhenNotInUse);
    engine.processSamples (buffer, startSample, numSamples);
}
