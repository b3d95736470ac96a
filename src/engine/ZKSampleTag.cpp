/*
 * Keeps one tag element's values in members: the constructor reads them from the tree, and later
 * tree changes come through the listener callback into updateProperty.
 */
#include "engine/ZKSampleTag.h"

#include "foundation/PropertyIds.h"
#include "modulation/ZKTreeCatchUp.h"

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

bool ZKSampleTag::followsAtOnce (const juce::Identifier& id) noexcept
{
    return id == PropertyIds::enabled || id == PropertyIds::volume;
}

void ZKSampleTag::applyValue (const juce::Identifier& id, const juce::var& value) noexcept
{
    // Relaxed stores promise no order between the two values, so a reader may see a new volume
    // beside an old enabled; other ids are ignored.
    if (id == PropertyIds::enabled)
        enabled.store ((bool) value, std::memory_order_relaxed);
    else if (id == PropertyIds::volume)
        volume.store ((float) (double) value, std::memory_order_relaxed);
}

void ZKSampleTag::updateProperty (const juce::Identifier& id)
{
    // A property missing from the tree, or removed later, falls back to enabled, gain 1.0 or
    // polyphony -1.
    if (id == PropertyIds::enabled)
        applyValue (id, tree.getProperty (id, true));
    else if (id == PropertyIds::name)
        name = tree.getProperty (id, juce::String()).toString();
    else if (id == PropertyIds::polyphony)
        polyphony = (int) tree.getProperty (id, -1);
    else if (id == PropertyIds::volume)
        applyValue (id, tree.getProperty (id, 1.0));
}

void ZKSampleTag::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& id)
{
    // Changes in child elements also arrive here, hence the comparison. During a catch-up, enabled
    // and volume keep their current values, while name and polyphony still follow the tree.
    if (element == tree && ! (ZKTreeCatchUp::isActive() && followsAtOnce (id)))
        updateProperty (id);
}
