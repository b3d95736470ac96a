#include "engine/ZKGroup.h"

#include "effects/ConvolutionEngine.h"
#include "effects/ZKEffectSetting.h"
#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKInstrument.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "modulation/ZKTreeCatchUp.h"

namespace
{
void logImportant (const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (message);
}

int countSamplesBefore (const juce::ValueTree& parent, int childIndex)
{
    int count = 0;
    for (int i = 0; i < juce::jmin (childIndex, parent.getNumChildren()); ++i)
        if (parent.getChild (i).hasType (PropertyIds::sample))
            ++count;
    return count;
}
} // namespace

ZKGroup::ZKGroup (ZKEngineHost* processorToUse, ZKMPESampler* samplerToUse, ZKInstrument* instrumentToUse,
                  const juce::ValueTree& groupElement, juce::ValueTree* groupsTreeToUse, int indexToUse, bool readNow)
    : processor (processorToUse),
      sampler (samplerToUse),
      instrument (instrumentToUse),
      groupsTree (groupsTreeToUse),
      index (indexToUse),
      tree (groupElement)
{
    if (readNow)
        readProperties();

    tree.addListener (this);

    effectsTree = tree.getOrCreateChildWithName (PropertyIds::effects, nullptr);

    if (readNow)
    {
        for (const auto& child : tree)
        {
            if (child.hasType (PropertyIds::sample))
                addSound (makeSound (child, true));
            else if (child.hasType (PropertyIds::effects))
                addEffectSettings (child);
        }

        return;
    }

    // Built alone, the group finds its effects children now (the bindings built next look at their
    // settings) and leaves its sample children to the slices that read the zones. The first effects
    // child is found without taking each child on the way; the others, if any, follow it.
    for (int i = tree.indexOf (effectsTree), n = tree.getNumChildren(); i >= 0 && i < n; ++i)
        if (const auto child = tree.getChild (i); child.hasType (PropertyIds::effects))
            addEffectSettings (child);

    nextChildToMake = 0;
}

void ZKGroup::addSound (const ZKSamplerSound::Ptr& sound)
{
    sounds.add (sound);
    if (instrument != nullptr)
        instrument->sounds.add (sound);
}

bool ZKGroup::makeRemainingSounds (const ChildChange& change)
{
    const auto numChildren = tree.getNumChildren();
    const int numBefore = numChildren + (change.removed.isValid() ? 1 : 0) - (change.added >= 0 ? 1 : 0);

    if (nextChildToMake < 0 || nextChildToMake >= numBefore)
    {
        nextChildToMake = -1;
        return true;
    }

    // The children as they stood before the change, from the first whose zone is still to be made.
    auto before = [&] (int i)
    {
        if (change.added >= 0)
            return tree.getChild (i < change.added ? i : i + 1);

        if (change.removed.isValid())
            return i < change.removedIndex ? tree.getChild (i) : i == change.removedIndex ? change.removed : tree.getChild (i - 1);

        if (change.movedFrom >= 0 && change.movedFrom != change.movedTo)
        {
            const int from = change.movedFrom, to = change.movedTo;

            if (i == from)
                return tree.getChild (to);
            if (from < to && i > from && i <= to)
                return tree.getChild (i - 1);
            if (to < from && i >= to && i < from)
                return tree.getChild (i + 1);
        }

        return tree.getChild (i);
    };

    bool removedWasMade = true;

    for (int i = nextChildToMake; i < numBefore; ++i)
    {
        const auto child = before (i);

        if (! child.hasType (PropertyIds::sample))
            continue;

        if (change.removed.isValid() && child == change.removed)
            removedWasMade = false;
        else
            addSound (makeSound (child, false));
    }

    nextChildToMake = -1;
    return removedWasMade;
}

void ZKGroup::readProperties()
{
    updateProperty (PropertyIds::volume);
    updateProperty (PropertyIds::modVolume);
    updateProperty (PropertyIds::groupPan);
    updateProperty (PropertyIds::groupTuning);
    updateProperty (PropertyIds::tags);
    propertiesRead = true;
}

bool ZKGroup::readSomeProperties (double untilMs, int zonesToMake)
{
    // The group's own attributes first, then its zones in order: the tags they name are made in the
    // order of a group read at once.
    if (! propertiesRead)
        readProperties();

    for (; firstUnreadSound < sounds.size(); ++firstUnreadSound)
    {
        auto* sound = sounds.getObjectPointerUnchecked (firstUnreadSound);
        if (sound == nullptr || sound->hasReadProperties())
            continue;

        if (juce::Time::getMillisecondCounterHiRes() > untilMs)
            return false;

        sound->readProperties();
    }

    if (nextChildToMake >= 0)
    {
        for (const auto numChildren = tree.getNumChildren(); nextChildToMake < numChildren; ++nextChildToMake)
        {
            const auto child = tree.getChild (nextChildToMake);

            if (! child.hasType (PropertyIds::sample))
                continue;

            if (zonesToMake-- <= 0 || juce::Time::getMillisecondCounterHiRes() > untilMs)
                return false;

            addSound (makeSound (child, true));
        }
    }

    firstUnreadSound = sounds.size();
    nextChildToMake = -1;
    return true;
}

ZKGroup::~ZKGroup()
{
    tree.removeListener (this);
    removeAllSamples();
    effectSettings.clear();
}

ZKSamplerSound::Ptr ZKGroup::makeSound (const juce::ValueTree& sampleElement, bool readNow)
{
    return new ZKSamplerSound (processor, instrument, this, sampleElement, tree,
                               groupsTree != nullptr ? *groupsTree : juce::ValueTree(), readNow);
}

void ZKGroup::addEffectSettings (const juce::ValueTree& effectsElement)
{
    auto* fm = processor != nullptr ? processor->getFileManager() : nullptr;

    // Every voice runs these with processors of its own, which share what they can prepare once.
    for (const auto& effect : effectsElement)
    {
        if (effect.hasType (PropertyIds::effect))
        {
            auto setting = std::make_shared<ZKEffectSetting> (fm, effect);

            if (setting->type == EffectType::CONVOLUTION)
                setting->sharedResponses = std::make_shared<ZKConvolutionResponseBank>();

            effectSettings.push_back (std::move (setting));
        }
    }
}

bool ZKGroup::followsAtOnce (const juce::Identifier& name) noexcept
{
    return name == PropertyIds::modVolume || name == PropertyIds::groupPan || name == PropertyIds::groupTuning
        || ZKSamplerSound::findAtOnceSlot (name) >= 0;
}

void ZKGroup::applyValue (const juce::Identifier& name, const juce::var& value) noexcept
{
    if (name == PropertyIds::modVolume)
        modVolume.store (juce::jlimit (0.0f, 16.0f, (float) parseVolumeValue (value)), std::memory_order_relaxed);
    else if (name == PropertyIds::groupPan)
        groupPan.store (juce::jlimit (-1.0f, 1.0f, (float) ((double) value / 100.0)), std::memory_order_relaxed);
    else if (name == PropertyIds::groupTuning)
        groupTuning.store (juce::jlimit (-36.0f, 36.0f, (float) (double) value), std::memory_order_relaxed);
    else if (const int slot = ZKSamplerSound::findAtOnceSlot (name); slot >= 0)
        applyToSounds (slot, value, ZKSamplerSound::fromGroup);
}

void ZKGroup::applyToSounds (int slot, const juce::var& value, int level) noexcept
{
    for (auto* sound : sounds)
        if (sound != nullptr)
            sound->applyInheritedValue (slot, value, level);
}

void ZKGroup::updateProperty (const juce::Identifier& name)
{
    if (name == PropertyIds::volume)
        volume.store (juce::jlimit (0.0f, 16.0f, (float) parseVolumeString (tree.getProperty (name, 1).toString())), std::memory_order_relaxed);
    else if (name == PropertyIds::modVolume)
        applyValue (name, tree.getProperty (name, 1));
    else if (name == PropertyIds::groupPan)
        applyValue (name, tree.getProperty (name, 0.0));
    else if (name == PropertyIds::groupTuning)
        applyValue (name, tree.getProperty (name, 0.0));
    else if (name == PropertyIds::tags)
    {
        juce::StringArray names;
        const auto text = tree.getProperty (name).toString();
        if (text.isNotEmpty())
            names.addTokens (text, ",", "\"");

        // The list is read afresh: a changed tags attribute replaces the group's tags.
        int newTags[maxTags] {};
        int count = 0;

        for (const auto& tagName : names)
        {
            if (count >= maxTags)
                break;

            newTags[count++] = instrument != nullptr ? instrument->getOrCreateTagIndex (tagName) : -1;
        }

        numTags = juce::jmin (numTags, count);
        std::copy (newTags, newTags + maxTags, tags);
        numTags = count;
    }
}

void ZKGroup::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name)
{
    if (element != tree)
        return;

    if (element.hasType (PropertyIds::group) && ! (ZKTreeCatchUp::isActive() && followsAtOnce (name)))
        updateProperty (name);

    for (auto* sound : sounds)
        if (sound != nullptr)
            sound->inheritedPropertyChanged (name);
}

void ZKGroup::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent != tree)
        return;

    const auto childIndex = tree.indexOf (child);
    makeRemainingSounds ({ childIndex });

    if (child.hasType (PropertyIds::sample))
    {

        if (childIndex < 0)
        {
            logImportant ("Unable to find newly added sample!!!!");
            return;
        }

        auto sound = makeSound (child);
        const auto position = countSamplesBefore (tree, childIndex);
        sounds.insert (position, sound);
        firstUnreadSound = juce::jmin (firstUnreadSound, position);

        if (instrument != nullptr)
            instrument->sounds.add (sound);

        if (processor != nullptr)
            if (auto* fm = processor->getFileManager())
                fm->beginSampleLoad();
    }
    else if (child.hasType (PropertyIds::effects))
    {
        addEffectSettings (child);
    }
}

void ZKGroup::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int removedIndex)
{
    if (parent == tree)
    {
        if (makeRemainingSounds ({ -1, child, removedIndex }) && child.hasType (PropertyIds::sample))
            removeSample (countSamplesBefore (tree, removedIndex));

        return;
    }

    logImportant ("valueTreeChildRemoved(): Being notified about someone else's child being removed!");
}

void ZKGroup::valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex)
{
    if (parent == tree)
        makeRemainingSounds ({ -1, {}, -1, oldIndex, newIndex });
}

void ZKGroup::removeSample (int position)
{
    ZKSamplerSound::Ptr sound (juce::isPositiveAndBelow (position, sounds.size()) ? sounds[position] : nullptr);

    if (sound == nullptr)
    {
        logImportant ("valueTreeChildRemoved(): We were just asked to remove a sample that seemingly wasn't in the preset!");
        return;
    }

    if (processor != nullptr)
        processor->removeSoundFromSampler (sound.get());

    sounds.remove (position);
    firstUnreadSound = juce::jmin (firstUnreadSound, position);

    if (instrument != nullptr)
        instrument->sounds.removeObject (sound.get());

    sound->detachFromGroup();

    if (instrument != nullptr)
        instrument->closeFileIfUnused (sound->getCacheFile());
}

void ZKGroup::removeAllSamples()
{
    for (int i = sounds.size(); --i >= 0;)
        removeSample (i);
}

void ZKGroup::detachFromInstrument()
{
    tree.removeListener (this);
    processor = nullptr;
    sampler = nullptr;
    instrument = nullptr;
    groupsTree = nullptr;
    nextChildToMake = -1;
}

bool ZKGroup::releaseSomeSamples (double untilMs, bool dropElements)
{
    while (! sounds.isEmpty())
    {
        if (juce::Time::getMillisecondCounterHiRes() > untilMs)
            return false;

        const auto element = sounds.getLast()->getSampleTree();
        removeSample (sounds.size() - 1);

        if (dropElements)
            tree.removeChild (element, nullptr);
    }

    return true;
}

ZKSamplerSound::Ptr ZKGroup::getSoundForTree (const juce::ValueTree& sampleElement) const
{
    for (auto* sound : sounds)
        if (sound != nullptr && sound->getSampleTree() == sampleElement)
            return sound;

    return nullptr;
}

bool ZKGroup::usesFile (const ZKWaveCacheFile* file) const
{
    for (auto* sound : sounds)
        if (sound != nullptr && sound->getCacheFile() == file)
            return true;

    return false;
}

void ZKGroup::setGroupTuning (float semitones)
{
    const auto v = juce::jlimit (-36.0f, 36.0f, semitones);
    groupTuning.store (v, std::memory_order_relaxed);
}

void ZKGroup::setGroupPan (float pan)
{
    const auto v = juce::jlimit (-1.0f, 1.0f, pan);
    groupPan.store (v, std::memory_order_relaxed);
}
