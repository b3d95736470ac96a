#include "engine/ZKSampleTag.h"

#include "foundation/PropertyIds.h"

ZKSampleTag::ZKSampleTag (const juce::ValueTree& tagElement) : tree (tagElement)
{
    updateProperty (PropertyIds::name);
    updateProperty (PropertyIds::enabled);
    updateProperty (PropertyIds::volume);
    updateProperty (PropertyIds::polyphony);
    tree.addListener (this);
}

ZKSampleTag::~ZKSampleTag()
{
    tree.removeListener (this);
}

void ZKSampleTag::updateProperty (const juce::Identifier& id)
{
    if (id == PropertyIds::enabled)
        enabled = (bool) tree.getProperty (id, true);
    else if (id == PropertyIds::name)
        name = tree.getProperty (id, juce::String()).toString();
    else if (id == PropertyIds::polyphony)
        polyphony = (int) tree.getProperty (id, -1);
    else if (id == PropertyIds::volume)
        volume = (float) (double) tree.getProperty (id, 1.0);
}

void ZKSampleTag::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& id)
{
    if (element == tree)
        updateProperty (id);
}
