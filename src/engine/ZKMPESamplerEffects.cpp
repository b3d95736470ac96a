#include "engine/ZKMPESampler.h"

#include "engine/ZKAudioBusSetting.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKWavePlayer.h"
#include "foundation/PropertyIds.h"

// The buses' effect chains and the global modulators built from the instrument, the modulators'
// parameters set at once, and both cleared with the zones.

namespace
{
juce::Array<std::shared_ptr<ZKEffectSetting>> toArray (const std::vector<std::shared_ptr<ZKEffectSetting>>& settings)
{
    juce::Array<std::shared_ptr<ZKEffectSetting>> result;
    result.ensureStorageAllocated ((int) settings.size());

    for (auto& s : settings)
        result.add (s);

    return result;
}
} // namespace

//==============================================================================
void ZKMPESampler::ModulatorsWatcher::watch (const juce::ValueTree& modulators)
{
    if (tree == modulators)
        return;

    tree.removeListener (this);
    tree = modulators;
    tree.addListener (this);
    owner.bumpModulatorsGeneration();
}

void ZKMPESampler::ModulatorsWatcher::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // A modulator re-reads its own attributes and its bindings follow their elements; only a changed
    // scope moves a modulator between the sets.
    if (property == PropertyIds::scope)
        owner.bumpModulatorsGeneration();
}

void ZKMPESampler::applyModulatorParameter (int elementIndex, int parameter, const juce::var& value) noexcept
{
    globalModulators.applyParameterAtOnce (elementIndex, parameter, value);

    for (auto* voice : voices)
        if (auto* v = dynamic_cast<ZKMPESamplerVoice*> (voice))
            v->getVoiceModulators().applyParameterAtOnce (elementIndex, parameter, value);

    for (auto* voice : ccTriggerVoices)
        if (voice != nullptr)
            voice->getVoiceModulators().applyParameterAtOnce (elementIndex, parameter, value);
}

void ZKMPESampler::setDisableEffectsWhenNotInUse (bool shouldDisable)
{
    disableEffectsWhenNotInUse = shouldDisable;

    for (auto* bus : buses)
        bus->chain.setDisableEffectsWhenNotInUse (shouldDisable);

    const juce::ScopedLock sl (soundsLock);

    for (auto* player : wavePlayers)
        player->effectChain.setDisableEffectsWhenNotInUse (shouldDisable);
}

//==============================================================================
void ZKMPESampler::rebuildEffectsAndModulators()
{
    if (instrument != nullptr)
    {
        buses.getUnchecked (0)->chain.setEffectSettings (toArray (instrument->effectSettings));

        const int numSettings = juce::jmin (instrument->busSettings.size(), numBuses - 1);

        for (int i = 0; i < numSettings; ++i)
            if (auto* setting = instrument->busSettings[i])
                buses.getUnchecked (i + 1)->chain.setEffectSettings (toArray (setting->effectSettings));

        modulatorsWatcher.watch (instrument->modulatorsTree);
        globalModulators.buildFromValueTree (instrument->modulatorsTree, getSampleRate(), 0);
    }

    // The voices size their data by the global bindings too. They rebuild here, while no block
    // renders, rather than at their next start: a start then reads nothing from the tree, so settings
    // that bindings gave the modulators on the rendering thread meanwhile stay in force.
    bumpModulatorsGeneration();

    for (auto* voice : voices)
        if (auto* v = dynamic_cast<ZKMPESamplerVoice*> (voice))
            v->rebuildModulators();

    for (auto* voice : ccTriggerVoices)
        if (voice != nullptr)
            voice->rebuildModulators();

    for (auto* bus : buses)
        bus->chain.setDisableEffectsWhenNotInUse (disableEffectsWhenNotInUse);

    updateBlockModulationData();
}

void ZKMPESampler::clearEffectsAndModulators()
{
    turnOffAllVoices (false);

    // The zones go after this: no refill may still read one.
    finishStreamReads();
    clearSounds();

    for (auto* bus : buses)
        bus->chain.clear();

    globalModulators.modulators.clear();
    bumpModulatorsGeneration();
}
