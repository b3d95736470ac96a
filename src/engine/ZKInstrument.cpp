#include "engine/ZKInstrument.h"

#include "effects/ZKEffectSetting.h"
#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKMPESampler.h"
#include "engine/ZKMessageThread.h"
#include "engine/ZKSequenceManager.h"
#include "engine/ZKWaveCache.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "modulation/ZKBinding.h"
#include "modulation/ZKTreeCatchUp.h"

#include <cmath>
#include <limits>

namespace
{
namespace P = PropertyIds;

bool isControlKind (const juce::ValueTree& t)
{
    return t.hasType (P::button) || t.hasType (P::control) || t.hasType (P::image) || t.hasType (P::label)
        || t.hasType (P::labeled_knob) || t.hasType (P::labeledKnob) || t.hasType (P::multiFrameImage)
        || t.hasType (P::menu) || t.hasType (P::xyPad);
}

void logAt (int level, const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, message);
}
} // namespace

//==============================================================================
ZKInstrument::ZKInstrument (ZKEngineHost* processorToUse, juce::UndoManager* um, const juce::ValueTree& presetTree)
    : processor (processorToUse), undoManager (um), rootTree (presetTree)
{
    tables = std::make_shared<BindingTables>();
    rootTree.addListener (this);
    listening = true;
}

ZKInstrument::~ZKInstrument()
{
    if (listening)
        rootTree.removeListener (this);

    listening = false;
    sounds.clear(); // the groups let their zones go next; nothing is left to look up in this list
    deleteAllGroups();
    releaseSomeRetired (std::numeric_limits<double>::max());
    tags.clear();
    busSettings.clear();
    std::fill (std::begin (mappedNotes), std::end (mappedNotes), false);

    std::atomic_store (&tables, std::shared_ptr<const BindingTables>());
    retiredTables.clear();
    retiredMappings.clear();
    retiredLists.clear();
    sounds.clear();
    effectSettings.clear();
}

void ZKInstrument::deleteAllGroups()
{
    // One group at a time, last first: a group that closes its sample files looks at the groups
    // that are still in the list.
    while (! groups.isEmpty())
        std::unique_ptr<ZKGroup> (groups.removeAndReturn (groups.size() - 1)).reset();
}

//==============================================================================
void ZKInstrument::cacheChildTrees()
{
    volume.store (1.0f, std::memory_order_relaxed);
    std::fill (std::begin (mappedNotes), std::end (mappedNotes), false);

    // Missing elements are made without undo: they are the instrument's bookkeeping, not an edit.
    uiTree = rootTree.getOrCreateChildWithName (P::ui, nullptr);
    effectsTree = rootTree.getOrCreateChildWithName (P::effects, nullptr);
    groupsTree = rootTree.getOrCreateChildWithName (P::groups, nullptr);
    tagsTree = rootTree.getOrCreateChildWithName (P::tags, nullptr);
    busesTree = rootTree.getOrCreateChildWithName (P::buses, nullptr);
    midiTree = rootTree.getOrCreateChildWithName (P::midi, nullptr);
    modulatorsTree = rootTree.getOrCreateChildWithName (P::modulators, nullptr);
    noteSequencesTree = rootTree.getOrCreateChildWithName (P::noteSequences, nullptr);
}

void ZKInstrument::loadFromTree (ZKMPESampler* sampler, const juce::ValueTree& root, bool readZones)
{
    if (rootTree.isValid() && listening)
    {
        rootTree.removeListener (this);
        listening = false;
    }

    rootTree = root;
    cacheChildTrees();

    updateGlobalProperty (P::globalTuning);
    updateGlobalProperty (P::globalPan);
    updateGlobalProperty (P::pitchBendRange);
    updateGlobalProperty (P::volume);

    buildBuses();
    buildTags();
    buildGroups (sampler, readZones);
    buildControlBindings();
    buildMidiBindings();
    buildEffects();
    refreshSequenceTargets();
    publishImpulseResponseChoices();

    rootTree.addListener (this);
    listening = true;
}

void ZKInstrument::buildBuses()
{
    auto* fm = processor != nullptr ? processor->getFileManager() : nullptr;

    for (const auto& child : busesTree)
        if (child.hasType (P::bus))
            busSettings.add (new ZKAudioBusSetting (fm, undoManager, child));
}

void ZKInstrument::buildTags()
{
    for (const auto& child : tagsTree)
        if (child.hasType (P::tag))
            if (getTagIndex (child.getProperty (P::name, juce::String()).toString()) < 0)
                tags.add (new ZKSampleTag (child));
}

void ZKInstrument::buildGroups (ZKMPESampler* sampler, bool readZones)
{
    int n = 0;

    for (const auto& child : groupsTree)
        if (child.hasType (P::group))
            groups.add (new ZKGroup (processor, sampler, this, child, &groupsTree, n++, readZones));
}

bool ZKInstrument::readSomeZoneProperties (double untilMs)
{
    for (auto* group : groups)
        if (group != nullptr && ! group->readSomeProperties (untilMs))
            return false;

    return true;
}

void ZKInstrument::buildEffects()
{
    auto* fm = processor != nullptr ? processor->getFileManager() : nullptr;

    for (const auto& child : effectsTree)
        if (child.hasType (P::effect))
            effectSettings.push_back (std::make_shared<ZKEffectSetting> (fm, child));
}

void ZKInstrument::clear (bool retireGroups)
{
    cacheChildTrees();

    {
        const juce::ScopedLock sl (tablesWriteLock);
        auto next = std::make_shared<BindingTables> (*currentTables());
        next->controlBindings.clear();
        publishTables (next);
    }

    sounds.clear(); // the groups let their zones go next; nothing is left to look up in this list

    if (retireGroups)
    {
        while (! groups.isEmpty())
        {
            auto* group = groups.removeAndReturn (groups.size() - 1);
            group->detachFromInstrument();
            retiredGroups.add (group);
        }
    }
    else
    {
        deleteAllGroups();
        releaseSomeRetired (std::numeric_limits<double>::max());
    }

    effectSettings.clear();
    tags.clear();
    busSettings.clear();
    std::fill (std::begin (mappedNotes), std::end (mappedNotes), false);

    const juce::ScopedLock sl (tablesWriteLock);
    auto next = std::make_shared<BindingTables> (*currentTables());
    next->velocityBindings = next->velocityBindings != nullptr ? std::make_shared<BindingList>() : nullptr;
    next->noteMappings.clear();
    next->ccBindings.clear();
    publishTables (next);
}

void ZKInstrument::retireEngineZonesAndFiles (juce::ReferenceCountedArray<ZKSamplerSound> zones,
                                              ZKSamplerSound::Listener* engine, ZKWaveCache::FileMap files)
{
    // An engine listens to the zones of one list at a time: a list still retired is let go first.
    if (engine != retiredZonesListener)
        while (! retiredEngineZones.isEmpty())
            releaseLastEngineZone();

    // Taken over whole when nothing waits yet: tens of thousands of zones and files are not copied
    // one by one in the message that unloads them.
    retiredZonesListener = engine;
    if (retiredEngineZones.isEmpty())
        retiredEngineZones.swapWith (zones);
    else
        retiredEngineZones.addArray (zones);

    if (retiredFiles.empty())
        retiredFiles.swap (files);
    else
        retiredFiles.merge (files);
}

void ZKInstrument::releaseLastEngineZone()
{
    if (auto* zone = retiredEngineZones.getLast().get(); zone != nullptr && retiredZonesListener != nullptr)
        zone->removeListener (retiredZonesListener);

    retiredEngineZones.removeLast();
}

bool ZKInstrument::releaseSomeRetired (double untilMs)
{
    while (! retiredEngineZones.isEmpty())
    {
        if (juce::Time::getMillisecondCounterHiRes() > untilMs)
            return false;

        releaseLastEngineZone();
    }

    while (! retiredGroups.isEmpty())
    {
        // The elements of a preset that another has replaced go with their zones; those of a tree
        // the instrument still follows stay.
        auto* group = retiredGroups.getLast();
        if (! group->releaseSomeSamples (untilMs, group->tree.getRoot() != rootTree))
            return false;

        retiredGroups.removeLast();
    }

    while (! retiredFiles.empty())
    {
        if (juce::Time::getMillisecondCounterHiRes() > untilMs)
            return false;

        retiredFiles.erase (retiredFiles.begin());
    }

    return true;
}

bool ZKInstrument::followsGlobalAtOnce (const juce::Identifier& name) noexcept
{
    return name == P::globalTuning || name == P::globalPan || name == P::volume || ZKSamplerSound::findAtOnceSlot (name) >= 0;
}

void ZKInstrument::applyGlobalValue (const juce::Identifier& name, const juce::var& value) noexcept
{
    if (name == P::globalTuning)
        globalTuning.store (juce::jlimit (-36.0f, 36.0f, (float) (double) value), std::memory_order_relaxed);
    else if (name == P::globalPan)
        globalPan.store (juce::jlimit (-1.0f, 1.0f, (float) ((double) value / 100.0)), std::memory_order_relaxed);
    else if (name == P::volume)
        volume.store (juce::jlimit (0.0f, 16.0f, (float) parseVolumeValue (value)), std::memory_order_relaxed);
    else if (const int slot = ZKSamplerSound::findAtOnceSlot (name); slot >= 0)
        for (auto* group : groups)
            group->applyToSounds (slot, value, ZKSamplerSound::fromGroups);
}

void ZKInstrument::updateGlobalProperty (const juce::Identifier& name)
{
    if (name == P::globalTuning)
        applyGlobalValue (name, groupsTree.getProperty (name, 0));
    else if (name == P::globalPan)
        applyGlobalValue (name, groupsTree.getProperty (name, 0.0));
    else if (name == P::pitchBendRange)
        pitchBendRange = juce::jlimit (0, 48, (int) (double) groupsTree.getProperty (name, 2));
    else if (name == P::volume)
        applyGlobalValue (name, groupsTree.getProperty (name, 1));
}

//==============================================================================
int ZKInstrument::getTagIndex (const juce::String& name) const
{
    for (int i = 0; i < tags.size(); ++i)
        if (tags.getUnchecked (i)->name == name)
            return i;

    return -1;
}

int ZKInstrument::getOrCreateTagIndex (const juce::String& name)
{
    const auto existing = getTagIndex (name);
    if (existing >= 0)
        return existing;

    juce::ValueTree tag (P::tag);
    tag.setProperty (P::name, name, nullptr);
    tag.setProperty (P::volume, 1, nullptr);
    tag.setProperty (P::pan, 0, nullptr);
    tagsTree.appendChild (tag, nullptr);

    tags.add (new ZKSampleTag (tag));
    return tags.size() - 1;
}

ZKSampleTag* ZKInstrument::getTag (int index) const
{
    return juce::isPositiveAndBelow (index, tags.size()) ? tags.getUnchecked (index) : nullptr;
}

ZKSamplerSound::Ptr ZKInstrument::getSoundForTree (const juce::ValueTree& sampleElement) const
{
    for (auto* g : groups)
        if (auto s = g->getSoundForTree (sampleElement))
            return s;

    return nullptr;
}

void ZKInstrument::closeFileIfUnused (ZKWaveCacheFile* file)
{
    // Every zone of a group counts itself in its file while it belongs to the group.
    if (file == nullptr || file->zoneCount.load() > 0)
        return;

    if (processor != nullptr)
        if (auto* registry = processor->getWaveCache())
            registry->closeFile (file);
}

void ZKInstrument::refreshControlValues()
{
    for (auto container : uiTree)
    {
        for (auto child : container)
        {
            // Every listener of the preset tree hears it again: the bindings here, and the host
            // parameters and interface elements that follow the control.
            if (child.hasProperty (P::value))
                child.sendPropertyChangeMessage (P::value);
        }
    }
}

juce::ValueTree ZKInstrument::getFirstTab() const
{
    return uiTree.getChildWithName (P::tab);
}

int ZKInstrument::getControlIndex (const juce::ValueTree& control) const
{
    const auto tab = getFirstTab();
    if (! tab.isValid())
        return -1;

    int count = 0;
    for (const auto& child : tab)
    {
        if (! isControlKind (child))
            continue;

        if (child == control)
            return count;

        ++count;
    }

    return -1;
}

juce::ValueTree ZKInstrument::getControlByIndex (int index) const
{
    const auto tab = getFirstTab();
    if (! tab.isValid() || index < 0)
        return {};

    int count = 0;
    for (const auto& child : tab)
    {
        if (! isControlKind (child))
            continue;

        if (count == index)
            return child;

        ++count;
    }

    return {};
}

void ZKInstrument::setGlobalTuning (float semitones, bool updateTree)
{
    if (semitones == globalTuning.load (std::memory_order_relaxed))
        return;

    const float tuning = juce::jlimit (-36.0f, 36.0f, semitones);
    globalTuning.store (tuning, std::memory_order_relaxed);

    if (updateTree)
        groupsTree.setPropertyExcludingListener (this, P::globalTuning, (double) tuning, nullptr);
}

void ZKInstrument::setVolume (float gain, bool updateTree)
{
    const float limited = juce::jlimit (0.0f, 16.0f, gain);
    volume.store (limited, std::memory_order_relaxed);

    if (updateTree)
    {
        double db = -100.0;
        if (limited > 0.0f)
            db = juce::jmax (-100.0, 20.0 * std::log10 ((double) limited));

        groupsTree.setPropertyExcludingListener (this, P::volume, juce::String (db) + "dB", undoManager);
    }
}

void ZKInstrument::setPitchBendRange (int semitones)
{
    const auto v = juce::jlimit (0, 48, semitones);
    if (v != pitchBendRange)
        pitchBendRange = v;
}

void ZKInstrument::setGlobalPan (float pan)
{
    const auto v = juce::jlimit (-1.0f, 1.0f, pan);
    globalPan.store (v, std::memory_order_relaxed);
}

void ZKInstrument::visitEffectsAndSamples()
{
    int count = 0;

    for (const auto& setting : effectSettings)
        if (setting != nullptr)
            ++count;

    for (auto* g : groups)
        count += g->sounds.size();

    juce::ignoreUnused (count);
}

//==============================================================================
void ZKInstrument::valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name)
{
    if (element == groupsTree)
    {
        if (! (ZKTreeCatchUp::isActive() && followsGlobalAtOnce (name)))
            updateGlobalProperty (name);

        for (auto* group : groups)
            for (auto* sound : group->sounds)
                if (sound != nullptr)
                    sound->inheritedPropertyChanged (name);
        return;
    }

    if (name == P::enabled && element.hasType (P::note) && element.getParent() == midiTree)
    {
        // A mapping that a binding switched where it was delivered is switched already.
        if (! ZKTreeCatchUp::isActive())
            addNoteMapping (element);
        return;
    }

    // The first tab's elements: their values as the delivering thread compares them, and what the
    // tables of their bindings hold.
    if (element.getParent() == getFirstTab() && element.getParent().isValid())
    {
        const int index = element.getParent().indexOf (element);

        if ((name == P::value || name == P::xValue || name == P::yValue) && ! ZKTreeCatchUp::isActive())
            rememberElementValues (element, index);
        else if (name == P::tags || name == P::minValue || name == P::maxValue)
            if (! ZKTreeCatchUp::isActive())
                buildControlBindings();
    }

    // A rate written otherwise than as the catch-up of a binding's is the sequence's from now on.
    if (name == P::rate && element.hasType (P::sequence) && element.getParent() == noteSequencesTree && ! ZKTreeCatchUp::isActive())
    {
        if (auto* sequences = processor != nullptr ? processor->getSequenceManager() : nullptr)
        {
            int position = 0;
            for (const auto& child : noteSequencesTree)
            {
                if (child == element)
                    break;
                position += child.hasType (P::sequence) ? 1 : 0;
            }

            sequences->forgetSequenceRates (position);
        }
        return;
    }

    applyControlValueChange (element, name);
}

void ZKInstrument::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == noteSequencesTree)
    {
        refreshSequenceTargets();
        return;
    }

    if (parent.hasType (P::cc) && child.hasType (P::binding))
    {
        const int number = (int) (double) parent.getProperty (P::number, 0);

        if (number < 0 || number > 127)
        {
            logAt (ZKLogLevel::important, "ZKInstrument::valueTreeChildAdded just received a call to add a <cc> element with a bad controller number: "
                                              + juce::String (number));
            return;
        }

        const juce::ScopedLock sl (tablesWriteLock);

        auto next = std::make_shared<BindingTables> (*currentTables());
        auto newList = std::make_shared<BindingList>();

        // The list that the audio thread may be walking stays untouched; the new list holds fresh
        // bindings on the same elements plus the new one.
        if (auto it = next->ccBindings.find (number); it != next->ccBindings.end() && it->second != nullptr)
        {
            for (auto* old : *it->second)
            {
                auto* b = newList->add (new ZKBinding (this));
                b->setValueTree (old->tree);
                b->inputMin = old->inputMin;
                b->inputMax = old->inputMax;
            }
        }

        auto* b = newList->add (new ZKBinding (this));
        b->setValueTree (child);
        b->inputMin = 0.0;
        b->inputMax = 1.0;

        next->ccBindings[number] = newList;
        publishTables (next);
        return;
    }

    if (child.hasType (P::group) && parent == groupsTree)
        addGroupFor (child);

    followStructureChange (parent);
}

void ZKInstrument::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == noteSequencesTree)
        refreshSequenceTargets();
    else if (parent.hasType (P::cc))
    {
        buildMidiBindings();
    }
    else if (child.hasType (P::group))
    {
        if (parent == groupsTree)
            removeGroupFor (child);
    }
    else if (parent.hasType (P::velocity))
    {
        buildMidiBindings();
    }

    followStructureChange (parent);
}

void ZKInstrument::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == noteSequencesTree)
        refreshSequenceTargets();

    followStructureChange (parent);
}

// Elements added, removed or moved in the interface or the `midi` element: the tables that find
// bindings by their elements' positions follow.
void ZKInstrument::followStructureChange (const juce::ValueTree& parent)
{
    if (parent == uiTree || parent.isAChildOf (uiTree))
        buildControlBindings();
    else if (parent == midiTree || parent.getParent() == midiTree)
        republishTables();
}

//==============================================================================
// The groups follow the group elements of the groups element by element: other children (tags,
// effects) may stand between them, so positions count group elements only.
int ZKInstrument::findGroup (const juce::ValueTree& element) const
{
    for (int i = 0; i < groups.size(); ++i)
        if (groups.getUnchecked (i)->tree == element)
            return i;

    return -1;
}

void ZKInstrument::addGroupFor (const juce::ValueTree& element)
{
    if (findGroup (element) >= 0)
        return;

    int position = 0;
    for (const auto& child : groupsTree)
    {
        if (child == element)
            break;

        if (child.hasType (P::group))
            ++position;
    }

    // The position among the groups is also the new group's index, as when the preset was built.
    position = juce::jmin (position, groups.size());
    groups.insert (position, new ZKGroup (processor, processor != nullptr ? processor->getSampler() : nullptr,
                                          this, element, &groupsTree, position));
}

void ZKInstrument::removeGroupFor (const juce::ValueTree& element)
{
    const int position = findGroup (element);
    if (position < 0)
        return;

    // Voices read their zone's group at every block and their effect chains keep its tags: the
    // players of its zones stop and the group goes while no block renders.
    const auto removeGroup = [this, position]
    {
        std::unique_ptr<ZKGroup> group (groups.removeAndReturn (position));

        if (group->sampler != nullptr)
            group->sampler->stopZonesOfGroup (group.get());
    };

    if (processor != nullptr)
        processor->changeEngineWhileHeld (removeGroup);
    else
        removeGroup();
}

//==============================================================================
std::shared_ptr<const ZKInstrument::BindingTables> ZKInstrument::currentTables() const
{
    return std::atomic_load (&tables);
}

void ZKInstrument::publishTables (std::shared_ptr<BindingTables> next)
{
    const juce::ScopedLock sl (tablesWriteLock);

    // Where the bindings' elements lie in the `midi` element, for the bindings that change them.
    indexMidiElements (*next);

    auto old = std::atomic_exchange (&tables, std::shared_ptr<const BindingTables> (std::move (next)));

    if (old != nullptr)
    {
        auto retireList = [this] (const BindingListPtr& list)
        {
            if (list != nullptr && std::find (retiredLists.begin(), retiredLists.end(), list) == retiredLists.end())
                retiredLists.push_back (list);
        };

        retireList (old->velocityBindings);
        for (const auto& entry : old->ccBindings)
            retireList (entry.second);
        for (const auto& entry : old->controlBindings)
            retireList (entry.second);
        for (const auto& mapping : old->noteMappings)
            if (std::find (retiredMappings.begin(), retiredMappings.end(), mapping) == retiredMappings.end())
                retiredMappings.push_back (mapping);

        retiredTables.push_back (std::move (old));
    }

    // Retired lists are destroyed on the message thread once nothing but this holds them, so the
    // bindings never stop listening to their elements on the audio thread.
    if (zkengine::isMessageThread())
    {
        pruneRetiredTables();
        publishImpulseResponseChoices();
    }
}

void ZKInstrument::pruneRetiredTables()
{
    auto prune = [] (auto& list)
    {
        list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& p) { return p.use_count() == 1; }), list.end());
    };

    prune (retiredTables);
    prune (retiredMappings);
    prune (retiredLists);
}

void ZKInstrument::reportBindingError (const juce::String& message)
{
    if (processor != nullptr)
        if (auto* fm = processor->getFileManager())
            fm->addLoadingError (message);

    logAt (ZKLogLevel::verbose, message);
}

ZKInstrument::BindingListPtr ZKInstrument::makeBindingList (const juce::ValueTree& parent, double inMin, double inMax)
{
    auto list = std::make_shared<BindingList>();

    for (const auto& child : parent)
    {
        if (! child.hasType (P::binding))
            continue;

        auto* b = list->add (new ZKBinding (this));
        b->setValueTree (child);
        b->inputMin = inMin;
        b->inputMax = inMax;
    }

    return list;
}

void ZKInstrument::buildControlBindings()
{
    const juce::ScopedLock sl (tablesWriteLock);

    auto next = std::make_shared<BindingTables> (*currentTables());
    next->controlBindings.clear();
    next->elements.clear();

    const auto tab = getFirstTab();

    if (tab.isValid())
    {
        int i = 0;

        for (auto child : tab)
        {
            child.setPropertyExcludingListener (this, P::_index, i, nullptr);
            next->elements.push_back (makeElementBindings (child));

            // Only knobs have an entry here.
            if (next->elements.back().kind == ElementBindings::knobKind)
                next->controlBindings[i] = next->elements.back().lists.front();

            rememberElementValues (child, i);
            ++i;
        }
    }

    publishTables (next);
}

ZKInstrument::ElementBindings ZKInstrument::makeElementBindings (const juce::ValueTree& element)
{
    ElementBindings e;

    for (const auto& name : ZKBinding::splitTagNames (element.getProperty (P::tags).toString()))
        if (const int index = getTagIndex (name); index >= 0)
            e.tags.push_back (index);

    e.minValue = element.getProperty (P::minValue, 0.0);
    e.maxValue = element.getProperty (P::maxValue, 1.0);

    // The bindings of the children that the element reads afresh at every application on the message
    // thread; they keep the player identifiers those get, so either side stops what the other started.
    const auto listOf = [this] (const juce::ValueTree& parent, double inMin, double inMax)
    {
        auto list = makeBindingList (parent, inMin, inMax);
        keepPlayerIdentifiers (parent, *list);
        return list;
    };

    if (element.hasType (P::labeled_knob) || element.hasType (P::labeledKnob) || element.hasType (P::control))
    {
        e.kind = ElementBindings::knobKind;
        e.lists.push_back (makeBindingList (element, e.minValue, e.maxValue));
    }
    else if (element.hasType (P::button))
    {
        e.kind = ElementBindings::buttonKind;

        int numStates = 0;
        for (const auto& child : element)
            numStates += child.hasType (P::state) ? 1 : 0;

        for (const auto& child : element)
        {
            std::vector<ZKBinding*> bindings;

            if (child.hasType (P::state))
            {
                e.lists.push_back (listOf (child, 0.0, (double) (numStates - 1)));

                for (const auto& grandchild : child)
                {
                    ZKBinding* found = nullptr;
                    for (auto* b : *e.lists.back())
                        if (b->tree == grandchild)
                            found = b;
                    bindings.push_back (found);
                }
            }

            e.stateBindings.push_back (std::move (bindings));
        }
    }
    else if (element.hasType (P::menu))
    {
        e.kind = ElementBindings::menuKind;

        for (const auto& child : element)
            e.lists.push_back (child.hasType (P::option) ? listOf (child, (float) e.minValue, (float) e.maxValue) : nullptr);
    }
    else if (element.hasType (P::xyPad))
    {
        e.kind = ElementBindings::xyPadKind;
        e.lists.push_back (listOf (element.getChildWithName (P::x), 0.0, 1.0));
        e.lists.push_back (listOf (element.getChildWithName (P::y), 0.0, 1.0));
    }

    return e;
}

void ZKInstrument::indexMidiElements (BindingTables& t) const
{
    const auto inList = [] (const BindingList* list, const juce::ValueTree& element) -> ZKBinding*
    {
        if (list != nullptr)
            for (auto* b : *list)
                if (b != nullptr && b->tree == element)
                    return b;

        return nullptr;
    };

    const auto findBinding = [&t, &inList] (const juce::ValueTree& element) -> ZKBinding*
    {
        if (auto* b = inList (t.velocityBindings.get(), element))
            return b;

        for (const auto& entry : t.ccBindings)
            if (auto* b = inList (entry.second.get(), element))
                return b;

        for (const auto& mapping : t.noteMappings)
            if (auto* b = mapping != nullptr ? inList (&mapping->bindings, element) : nullptr)
                return b;

        return nullptr;
    };

    t.midiElements.clear();
    t.velocityElements.clear();
    bool velocityFound = false;

    for (const auto& child : midiTree)
    {
        MidiElementBindings entry;

        for (const auto& grandchild : child)
            entry.bindings.push_back (grandchild.hasType (P::binding) ? findBinding (grandchild) : nullptr);

        if (child.hasType (P::note) && child.hasProperty (P::_uid))
            for (const auto& mapping : t.noteMappings)
                if (mapping != nullptr && mapping->uid == child.getProperty (P::_uid).toString())
                    entry.mapping = mapping.get();

        if (child.hasType (P::velocity) && ! velocityFound)
        {
            t.velocityElements = entry.bindings;
            velocityFound = true;
        }

        t.midiElements.push_back (std::move (entry));
    }
}

void ZKInstrument::republishTables()
{
    const juce::ScopedLock sl (tablesWriteLock);
    publishTables (std::make_shared<BindingTables> (*currentTables()));
}

void ZKInstrument::buildMidiBindings()
{
    const juce::ScopedLock sl (tablesWriteLock);

    auto next = std::make_shared<BindingTables> (*currentTables());
    next->velocityBindings = std::make_shared<BindingList>();
    next->ccBindings.clear();

    for (const auto& child : midiTree)
    {
        if (child.hasType (P::velocity))
        {
            for (const auto& bindingElement : child)
            {
                if (! bindingElement.hasType (P::binding))
                    continue;

                auto* b = next->velocityBindings->add (new ZKBinding (this));
                b->setValueTree (bindingElement);
                b->inputMin = 0.0;
                b->inputMax = 1.0;
            }
        }
        else if (child.hasType (P::cc))
        {
            const double number = child.getProperty (P::number, 0.0);

            if (number < 0.0 || number > 127.0)
            {
                reportBindingError ("Invalid CC Number " + juce::String (number) + " in MIDI bindings.");
                continue;
            }

            next->ccBindings[(int) number] = makeBindingList (child, 0.0, 1.0);
        }
        else if (child.hasType (P::note))
        {
            addNoteMappingTo (*next, child);
        }
    }

    publishTables (next);
}

void ZKInstrument::addNoteMapping (const juce::ValueTree& noteElement)
{
    const juce::ScopedLock sl (tablesWriteLock);

    auto next = std::make_shared<BindingTables> (*currentTables());
    addNoteMappingTo (*next, noteElement);
    publishTables (next);
}

void ZKInstrument::addNoteMappingTo (BindingTables& t, const juce::ValueTree& noteElement)
{
    auto element = noteElement;

    const auto noteText = element.getProperty (P::note, juce::String()).toString();
    const bool swallow = element.getProperty (P::swallowNotes, false);
    const bool isEnabled = element.getProperty (P::enabled, true);
    const auto eventType = element.getProperty (P::eventType, "any").toString();

    if (eventType != "note_on" && eventType != "note_off" && eventType != "any")
    {
        reportBindingError ("Invalid eventType " + eventType + " in MIDI bindings.");
        return;
    }

    juce::StringArray tokens;
    tokens.addTokens (noteText, "-", {});

    int low, high;
    if (tokens.size() < 2)
    {
        low = high = parseNoteNumber (noteText);
    }
    else
    {
        low = parseNoteNumber (tokens[0]);
        high = parseNoteNumber (tokens[1]);
    }

    if (low < 0 || low > 127 || high < 0 || high > 127)
    {
        reportBindingError ("Invalid MIDI Note " + noteText + " in MIDI bindings.");
        return;
    }

    // A mapping is never changed once the audio thread can see it: a refreshed mapping is a new
    // object that takes the old one's place.
    auto mapping = std::make_shared<MIDINoteMapping>();
    int existing = -1;

    if (element.hasProperty (P::_uid))
    {
        const auto uid = element.getProperty (P::_uid).toString();

        for (size_t i = 0; i < t.noteMappings.size(); ++i)
        {
            if (t.noteMappings[i] != nullptr && t.noteMappings[i]->uid == uid)
            {
                existing = (int) i;
                break;
            }
        }
    }

    if (existing >= 0)
    {
        mapping->uid = t.noteMappings[(size_t) existing]->uid;
    }
    else
    {
        mapping->uid = generateUid();
        element.setProperty (P::_uid, mapping->uid, nullptr);
    }

    for (const auto& child : element)
    {
        if (! child.hasType (P::binding))
            continue;

        auto* b = mapping->bindings.add (new ZKBinding (this));
        b->setValueTree (child);
        b->inputMin = 0.0;
        b->inputMax = 1.0;
    }

    mapping->onNoteOn = eventType == "note_on" || eventType == "any";
    mapping->onNoteOff = eventType == "note_off" || eventType == "any";
    mapping->lowNote = low;
    mapping->highNote = high;
    mapping->swallowNotes = swallow;
    mapping->enabled = isEnabled;

    if (existing >= 0)
        t.noteMappings[(size_t) existing] = mapping;
    else
        t.noteMappings.push_back (mapping);
}

ZKInstrument::BindingListPtr ZKInstrument::getCCBindings (int controllerNumber, bool create)
{
    {
        auto t = currentTables();
        if (auto it = t->ccBindings.find (controllerNumber); it != t->ccBindings.end() && it->second != nullptr)
            return it->second;
    }

    if (! create)
    {
        // The audio thread asks for every controller it sees: an unbound one allocates nothing.
        static const BindingListPtr none = std::make_shared<BindingList>();
        return none;
    }

    auto list = std::make_shared<BindingList>();

    {
        const juce::ScopedLock sl (tablesWriteLock);
        auto next = std::make_shared<BindingTables> (*currentTables());
        next->ccBindings[controllerNumber] = list;
        publishTables (next);
    }

    return list;
}

ZKInstrument::BindingListPtr ZKInstrument::getControlBindings (int controlIndex) const
{
    auto t = currentTables();
    if (auto it = t->controlBindings.find (controlIndex); it != t->controlBindings.end() && it->second != nullptr)
        return it->second;

    return std::make_shared<BindingList>();
}

ZKInstrument::BindingListPtr ZKInstrument::getVelocityBindings() const
{
    return currentTables()->velocityBindings;
}

ZKInstrument::NoteMappingList ZKInstrument::getNoteMappings() const
{
    return currentTables()->noteMappings;
}

int ZKInstrument::getControlBindingIndex (const juce::ValueTree& control)
{
    if (control.hasProperty (P::_index))
        return (int) control.getProperty (P::_index);

    int result = -1;

    for (const auto& tab : uiTree)
    {
        if (! tab.hasType (P::tab))
            continue;

        int i = 0;
        for (auto child : tab)
        {
            if (! child.hasProperty (P::_index))
                child.setPropertyExcludingListener (this, P::_index, i, nullptr);

            if (child == control && result < 0)
                result = i;

            ++i;
        }
    }

    return result;
}

void ZKInstrument::handleNoteOn (int note, float velocity, int samplePosition)
{
    const auto t = currentTables();

    for (const auto& mapping : t->noteMappings)
    {
        if (mapping == nullptr || ! mapping->enabled || ! mapping->onNoteOn || note < mapping->lowNote || note > mapping->highNote)
            continue;

        for (auto* b : mapping->bindings)
            applyNoteBinding (*b, velocity, 2, note, samplePosition);
    }
}

void ZKInstrument::handleNoteOff (int note, float velocity, int samplePosition)
{
    const auto t = currentTables();

    for (const auto& mapping : t->noteMappings)
    {
        if (mapping == nullptr || ! mapping->enabled || ! mapping->onNoteOff || note < mapping->lowNote || note > mapping->highNote)
            continue;

        for (auto* b : mapping->bindings)
            applyNoteBinding (*b, velocity, 3, note, samplePosition);
    }
}

bool ZKInstrument::shouldSwallowNote (int note) const
{
    const auto t = currentTables();

    for (const auto& mapping : t->noteMappings)
        if (mapping != nullptr && mapping->enabled && mapping->onNoteOn && mapping->swallowNotes
            && note >= mapping->lowNote && note <= mapping->highNote)
            return true;

    return false;
}

void ZKInstrument::handleControllerMove (int controllerNumber, int value)
{
    const auto list = getCCBindings (controllerNumber, false);

    for (auto* b : *list)
        applyBinding (ZKBinding (*b), value, 0.0f, 127.0f, 4, controllerNumber, 0);
}
