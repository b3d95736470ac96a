#include "effects/ZKModulatableProcessorBase.h"

ZKProcessorBase::ZKProcessorBase()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

ZKProcessorBase::~ZKProcessorBase()
{
    if (setting != nullptr)
        setting->removeListener (this);
    setting.reset();
}

void ZKProcessorBase::setEffectSetting (std::shared_ptr<ZKEffectSetting> newSetting)
{
    if (newSetting != setting)
    {
        if (setting != nullptr)
            setting->removeListener (this);

        setting = std::move (newSetting);

        if (setting != nullptr)
            setting->addListener (this);
    }

    settingChangePending.store (false);

    if (setting != nullptr)
        applySetting();
}

void ZKProcessorBase::effectSettingChanged (ZKEffectSetting* changed)
{
    if (changed == nullptr || changed != setting.get())
        return;

    settingChangedOffProcessingThread();
    settingChangePending.store (true);
}

void ZKProcessorBase::applyPendingSettingChange()
{
    if (settingChangePending.exchange (false) && setting != nullptr)
    {
        enabled = setting->enabled;
        applySetting();
    }
}

//==============================================================================
void ZKModulatableProcessorBase::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    applyPendingSettingChange();

    if (enabled)
        processSamples (buffer, 0, buffer.getNumSamples());
}

void ZKModulatableProcessorBase::processWithModulation (juce::AudioBuffer<float>& buffer,
                                                        juce::MidiBuffer& midi,
                                                        std::shared_ptr<ZKModulationData> data,
                                                        int level,
                                                        int ownerIndex,
                                                        int effectIndex,
                                                        const int* tags,
                                                        int numTags)
{
    applyPendingSettingChange();

    if (! enabled)
        return;

    if (data != nullptr && isModulationTarget (data, level, ownerIndex, effectIndex, tags, numTags))
    {
        const int numSamples = buffer.getNumSamples();

        for (int position = 0; position < numSamples;)
        {
            const int chunkIndex = position / chunkSize;

            if (chunkIndex < data->getNumUsedChunks())
                if (auto* chunk = data->getChunk (chunkIndex))
                    applyModulation (*chunk, level, ownerIndex, effectIndex, tags, numTags);

            const int length = juce::jmin (chunkSize, numSamples - position);
            processSamples (buffer, position, length);
            position += length;
        }

        return;
    }

    processSamples (buffer, 0, buffer.getNumSamples());
}

bool ZKModulatableProcessorBase::hasTargetFor (const ZKModulationData& data,
                                               const int* parameterCodes,
                                               int numCodes,
                                               int level,
                                               int ownerIndex,
                                               int effectIndex,
                                               const int* tags,
                                               int numTags)
{
    for (int i = 0; i < numCodes; ++i)
        if (data.hasModulationTarget (effectBindingType, level, parameterCodes[i], ownerIndex, effectIndex, tags, numTags))
            return true;

    return false;
}

void ZKModulatableProcessorBase::combineChunk (const ZKModulationData::Chunk& chunk,
                                               const int* parameterCodes,
                                               double* values,
                                               int numCodes,
                                               int level,
                                               int ownerIndex,
                                               int effectIndex,
                                               const int* tags,
                                               int numTags)
{
    for (int i = 0; i < numCodes; ++i)
        values[i] = ZKModulationData::combine (chunk, values[i], effectBindingType, level, parameterCodes[i],
                                               ownerIndex, effectIndex, tags, numTags);
}

juce::dsp::AudioBlock<float> ZKModulatableProcessorBase::channelBlock (juce::AudioBuffer<float>& buffer,
                                                                      int startSample,
                                                                      int numSamples) const
{
    const auto channels = (size_t) juce::jmax (0, juce::jmin (numChannels, buffer.getNumChannels()));
    return juce::dsp::AudioBlock<float> (buffer)
        .getSubsetChannelBlock (0, channels)
        .getSubBlock ((size_t) startSample, (size_t) numSamples);
}
