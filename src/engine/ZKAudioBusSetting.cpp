#include "engine/ZKAudioBusSetting.h"

#include "effects/ZKEffectSetting.h"
#include "engine/ZKEngineFiles.h"
#include "engine/ZKOutputTarget.h"
#include "foundation/PropertyIds.h"
#include "modulation/ZKTreeCatchUp.h"

namespace
{
const juce::Identifier& targetId (int i)
{
    static const juce::Identifier ids[] = { PropertyIds::output1Target, PropertyIds::output2Target, PropertyIds::output3Target,
                                            PropertyIds::output4Target, PropertyIds::output5Target, PropertyIds::output6Target,
                                            PropertyIds::output7Target, PropertyIds::output8Target };
    return ids[i];
}

const juce::Identifier& volumeId (int i)
{
    static const juce::Identifier ids[] = { PropertyIds::output1Volume, PropertyIds::output2Volume, PropertyIds::output3Volume,
                                            PropertyIds::output4Volume, PropertyIds::output5Volume, PropertyIds::output6Volume,
                                            PropertyIds::output7Volume, PropertyIds::output8Volume };
    return ids[i];
}
} // namespace

ZKAudioBusSetting::ZKAudioBusSetting (ZKEngineFiles* fm, juce::UndoManager* um, const juce::ValueTree& busElement)
    : fileManager (fm), undoManager (um), tree (busElement)
{
    // Made without undo when missing, as the group's: building the bus is no edit of the preset.
    effectsTree = tree.getOrCreateChildWithName (PropertyIds::effects, nullptr);
    readAllProperties();
    tree.addListener (this);
}

ZKAudioBusSetting::~ZKAudioBusSetting()
{
    tree.removeListener (this);
}

void ZKAudioBusSetting::readAllProperties()
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        applyProperty (name, tree.getProperty (name));
    }

    buildEffects();
}

void ZKAudioBusSetting::applyProperty (const juce::Identifier& name, const juce::var& value)
{
    if (name == PropertyIds::busVolume)
    {
        busVolume = (float) (double) value;
        return;
    }

    for (int i = 0; i < numOutputs; ++i)
    {
        if (name == targetId (i))
        {
            outputs[i].target = getOutputTargetCodeForValue (value, false);
            return;
        }

        if (name == volumeId (i))
        {
            outputs[i].volume = (float) (double) value;
            return;
        }
    }
}

bool ZKAudioBusSetting::followsAtOnce (const juce::Identifier& name) noexcept
{
    if (name == PropertyIds::busVolume)
        return true;

    for (int i = 0; i < numOutputs; ++i)
        if (name == volumeId (i) || name == targetId (i))
            return true;

    return false;
}

void ZKAudioBusSetting::buildEffects()
{
    for (const auto& child : effectsTree)
        if (child.hasType (PropertyIds::effect))
            effectSettings.push_back (std::make_shared<ZKEffectSetting> (fileManager, child));
}

void ZKAudioBusSetting::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name)
{
    if (element == tree && ! (ZKTreeCatchUp::isActive() && followsAtOnce (name)))
        applyProperty (name, tree.getProperty (name));
}
