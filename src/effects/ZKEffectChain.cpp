/*
 * Keeps up to 16 effect processors in slot order and runs one buffer through them in place, so
 * each works on what the one before it left. setEffectSettings matches processors to settings and
 * prepare hands them the rate and block size; process does nothing until both have happened. They
 * may come in either order, because a processor built after prepare is prepared on the spot.
 */
#include "effects/ZKEffectChain.h"

#include "modulation/BindingEnums.h"

ZKEffectChain::ZKEffectChain (ZKTempoSource* tm)
    : tempoManager (tm)
{
}

ZKEffectChain::~ZKEffectChain()
{
    const juce::ScopedLock sl (lock);
    processors.clear();
}

void ZKEffectChain::setEffectSettings (const juce::Array<std::shared_ptr<ZKEffectSetting>>& settings)
{
    const juce::ScopedLock sl (lock);

    // Visits all 16 slots, not just those with a setting: when 3 settings follow 5, the processors
    // in slots 3 and 4 are deleted and the slots stay as null.
    for (int i = 0; i < maxEffects; ++i)
    {
        auto setting = i < settings.size() ? settings.getUnchecked (i) : nullptr;
        auto* existing = i < processors.size() ? processors.getUnchecked (i) : nullptr;

        if (setting == nullptr)
        {
            if (existing != nullptr)
                processors.set (i, nullptr, true);
            continue;
        }

        const int type = setting->type;
        const auto kind = kindNameForType (type);

        // A type without a processor leaves the slot exactly as it was.
        if (kind.isEmpty())
            continue;

        // Kinds are compared, not types: LOWPASS and HIGHPASS are both "Filter", so a change
        // between them keeps the processor and only hands it the new setting.
        if (existing != nullptr && existing->getName() == kind)
        {
            existing->setEffectSetting (setting);
            existing->setDisableWhenNotInUse (disableWhenNotInUse);
            continue;
        }

        auto processor = createProcessor (type, setting, tempoManager);
        if (processor == nullptr)
            continue;

        // Before the first prepare the rate and block size are still 0; prepare reaches this
        // processor later.
        if (prepared)
        {
            processor->setNumChannels (2);
            processor->prepareToPlay (sampleRate, blockSize);
        }
        processor->setDisableWhenNotInUse (disableWhenNotInUse);

        if (processors.size() > i)
            processors.set (i, processor.release(), true);
        else
            processors.add (processor.release());
    }

    int active = 0;
    for (auto* p : processors)
        if (p != nullptr)
            ++active;
    numActive = active;
}

void ZKEffectChain::prepare (double newSampleRate, int newBlockSize, int channels, bool force)
{
    if (! force && newSampleRate == sampleRate && newBlockSize == blockSize && channels == numChannels)
        return;

    const juce::ScopedLock sl (lock);
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numChannels = 2;
    prepared = true;

    for (auto* p : processors)
    {
        if (p != nullptr)
        {
            p->setNumChannels (2);
            p->prepareToPlay (sampleRate, blockSize);
        }
    }
}

void ZKEffectChain::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, std::shared_ptr<ZKModulationData> data)
{
    if (numActive == 0 || ! prepared)
        return;

    const juce::ScopedLock sl (lock);
    // A negative owner index, the default, means the instrument; 0 and above is a group.
    const int level = ownerIndex < 0 ? BindingLevel::INSTRUMENT : BindingLevel::GROUP;

    for (int i = 0; i < processors.size(); ++i)
        if (auto* p = processors.getUnchecked (i))
            p->processWithModulation (buffer, midi, data, level, ownerIndex, i, tags, numTags);
}

void ZKEffectChain::setDisableEffectsWhenNotInUse (bool flag)
{
    disableWhenNotInUse = flag;
    for (auto* p : processors)
        if (p != nullptr)
            p->setDisableWhenNotInUse (flag);
}

void ZKEffectChain::reset()
{
    for (auto* p : processors)
        if (p != nullptr)
            p->reset();
}

void ZKEffectChain::clear()
{
    const juce::ScopedLock sl (lock);
    processors.clear();
}

ZKModulatableProcessorBase* ZKEffectChain::getProcessor (int index) const
{
    // Null means either an index out of range or an empty slot.
    if (index < 0 || index >= processors.size())
        return nullptr;
    return processors.getUnchecked (index);
}
