/*
 * Turns a preset tree into live lists of buses, tags, groups and effect settings, and takes them
 * down again at once or in time slices. loadFromTree points the instrument at a tree, reads its
 * global values and runs the build steps; the lists are appended to, so clear has to come before
 * another load. Groups built unread are finished by repeated calls of readSomeZoneProperties, and
 * what was retired goes through repeated calls of releaseSomeRetired. Tuning, pan and volume pass
 * from the tree through updateGlobalProperty into atomics, while the setters can write them back.
 * Binding tables are replaced as whole snapshots: copied, changed and published under
 * tablesWriteLock.
 */
#include "engine/ZKInstrument.h"

#include "effects/ZKEffectSetting.h"
#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKWaveCache.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "modulation/ZKBinding.h"

#include <limits>

// The instrument built from its preset tree and cleared again, its global values, tags and controls.

namespace
{
namespace P = PropertyIds;

// getControlIndex and getControlByIndex both number controls with this test, which keeps them
// inverse to each other. Adding or dropping a type here shifts the index of every control that
// follows one of that type in the tab.
bool isControlKind (const juce::ValueTree& t)
{
    return t.hasType (P::button) || t.hasType (P::control) || t.hasType (P::image) || t.hasType (P::label)
        || t.hasType (P::labeled_knob) || t.hasType (P::labeledKnob) || t.hasType (P::multiFrameImage)
        || t.hasType (P::menu) || t.hasType (P::xyPad);
}
} // namespace

//==============================================================================
ZKInstrument::ZKInstrument (ZKEngineHost* processorToUse, juce::UndoManager* um, const juce::ValueTree& presetTree)
    : processor (processorToUse), undoManager (um), rootTree (presetTree), noBindings (std::make_shared<BindingList>())
{
    // The shared pointer owns the empty snapshot; readers get just the raw pointer, so the owner
    // must outlive its publication.
    tables = std::make_shared<BindingTables>();
    publishedTables.store (tables.get());
    rootTree.addListener (this);
    listening = true;
}

// Stops the callbacks first, then lets the groups go while the tags and tables still exist, and
// frees the tables last.
ZKInstrument::~ZKInstrument()
{
    if (listening)
        rootTree.removeListener (this);

    listening = false;
    sounds.clear(); // the groups let their zones go next; nothing is left to look up in this list
    deleteAllGroups();
    // No counter value passes this limit, so a single call releases everything still retired.
    releaseSomeRetired (std::numeric_limits<double>::max());
    tags.clear();
    busSettings.clear();
    std::fill (std::begin (mappedNotes), std::end (mappedNotes), false);

    // The raw pointers are cleared before the owners below let go, so neither is left pointing at
    // freed tables or lists.
    audioVelocityBindings.store (nullptr);
    publishedTables.store (nullptr);
    tables.reset();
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
    // Volume returns to unity here, also when clear calls this; loadFromTree sets the preset's
    // value afterwards. Pan and tuning keep their values until updateGlobalProperty reads them.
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

// The tags are built before the groups and bindings, so that a name looked up through
// getOrCreateTagIndex from then on finds the preset's own element instead of appending a second
// one.
void ZKInstrument::loadFromTree (ZKMPESampler* sampler, const juce::ValueTree& root, bool readZones)
{
    // Listening pauses for the whole build: elements added by cacheChildTrees or
    // getOrCreateTagIndex would otherwise come back as change callbacks while the lists are still
    // being filled.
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
    // Without an engine host the settings are built with a null file manager.
    auto* fm = processor != nullptr ? processor->getFileManager() : nullptr;

    for (const auto& child : busesTree)
        if (child.hasType (P::bus))
            busSettings.add (new ZKAudioBusSetting (fm, undoManager, child));
}

void ZKInstrument::buildTags()
{
    // Of several tag elements with the same name the first one counts, and a missing name reads as
    // an empty one. A tag's index is therefore its position in tags, which can differ from its
    // child position in the tree.
    for (const auto& child : tagsTree)
        if (child.hasType (P::tag))
            if (getTagIndex (child.getProperty (P::name, juce::String()).toString()) < 0)
                tags.add (new ZKSampleTag (child));
}

void ZKInstrument::buildGroups (ZKMPESampler* sampler, bool readZones)
{
    // Counts group elements only, so children of other types leave no gap in the indexes the
    // groups receive.
    int n = 0;
    // Taken before the loop adds anything, this is the position of the first new group.
    firstUnreadGroup = groups.size();

    for (const auto& child : groupsTree)
        if (child.hasType (P::group))
            groups.add (new ZKGroup (processor, sampler, this, child, &groupsTree, n++, readZones));
}

bool ZKInstrument::readSomeZoneProperties (double untilMs)
{
    // The position is a member, so a call that runs out of time in group 2 of 5 leaves it at 2 and
    // the next call resumes there. The limit covers a list that has shrunk meanwhile: position 5
    // with 3 groups left becomes 3, and the call returns true.
    for (firstUnreadGroup = juce::jmin (firstUnreadGroup, groups.size()); firstUnreadGroup < groups.size(); ++firstUnreadGroup)
        if (auto* group = groups.getUnchecked (firstUnreadGroup); group != nullptr && ! group->readSomeProperties (untilMs))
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

// Control bindings are unpublished before any group goes; velocity, note and controller bindings
// follow at the end. The write lock is taken for each of the two steps and not held during the
// teardown between them.
void ZKInstrument::clear (bool retireGroups)
{
    cacheChildTrees();

    {
        const juce::ScopedLock sl (tablesWriteLock);
        // The copy shares its lists with the published snapshot, so clearing the copy's map leaves
        // intact what a reader is walking.
        auto next = std::make_shared<BindingTables> (*lockedTables());
        next->controlBindings.clear();
        publishTables (next);
    }

    sounds.clear(); // the groups let their zones go next; nothing is left to look up in this list

    if (retireGroups)
    {
        // Groups move over last first, and releaseSomeRetired also takes from the end: A, B, C are
        // retired as C, B, A, and A is released first.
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
    auto next = std::make_shared<BindingTables> (*lockedTables());
    // A list that exists gives way to a new empty one and null stays null; emptying the list in
    // place would change it under a reader of the old snapshot.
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
    // The array still holds its reference here, so the raw pointer stays valid until removeLast.
    // The listener has to be removed before that, as this may be the zone's last reference.
    if (auto* zone = retiredEngineZones.getLast().get(); zone != nullptr && retiredZonesListener != nullptr)
        zone->removeListener (retiredZonesListener);

    retiredEngineZones.removeLast();
}

// untilMs is a point on the high-resolution millisecond counter, not a duration. The time is
// checked between items, so one already begun is finished even if it overruns. Zones of the engine
// go first, then groups, then files, and a later stage starts only when the earlier one is empty.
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
        // An element that was taken out of the preset is its own root, so it differs from rootTree
        // and its sample elements are dropped too.
        if (! group->releaseSomeSamples (untilMs, group->tree.getRoot() != rootTree))
            return false;

        // Reached only when the group has no zones left, so destroying it here is a small step.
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
    // pitchBendRange is left out: it is a plain int, not an atomic, and is written by
    // updateGlobalProperty and setPitchBendRange.
    return name == P::globalTuning || name == P::globalPan || name == P::volume || ZKSamplerSound::findAtOnceSlot (name) >= 0;
}

// Takes values in the tree's units and limits them before storing, so the render never reads one
// out of range. Pan is a percentage in the tree: 50 becomes 0.5, and 250 becomes 2.5 and is
// limited to 1. A zone attribute is passed to every group, marked as written on the groups
// element.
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

// Supplies the value for a missing attribute: tuning 0, pan 0, a bend range of 2 semitones and
// volume 1. Zone attributes have no branch here, so their names change nothing.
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
    // The comparison is exact and case-sensitive.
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

    // The element is made without undo, so undoing an edit cannot take it away from under an index
    // already handed out.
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
    // Any index outside the list gives null, so the -1 of getTagIndex can be passed straight in.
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

// Reaches the controls directly inside each child of the ui element, not those nested deeper. The
// message is sent explicitly because setting a property to the value it already has notifies
// nobody.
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

// Counts controls only: in a tab with a label, a child of some other type and a menu, the menu has
// index 1 although its child position is 2. This is not the child index used by
// BindingTables::elements. A control outside the first tab gives -1.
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

// The inverse of getControlIndex; a negative index, one past the last control or a preset without
// a tab gives an invalid tree.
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
    // A value equal to the current one ends the call before the tree step as well, whatever
    // updateTree says.
    if (semitones == globalTuning.load (std::memory_order_relaxed))
        return;

    const float tuning = juce::jlimit (-36.0f, 36.0f, semitones);
    globalTuning.store (tuning, std::memory_order_relaxed);

    // Other listeners of the tree hear the change; this instrument is left out because it has
    // already stored the value.
    if (updateTree)
        groupsTree.setPropertyExcludingListener (this, P::globalTuning, (double) tuning, nullptr);
}

// Takes a linear gain and writes it to the tree as decibel text: 1 gives 0 dB, 0.5 about -6.02 dB
// and the upper limit of 16 about 24.08 dB. Unlike the tuning, this write goes through the undo
// manager.
void ZKInstrument::setVolume (float gain, bool updateTree)
{
    const float limited = juce::jlimit (0.0f, 16.0f, gain);
    volume.store (limited, std::memory_order_relaxed);

    if (updateTree)
    {
        // Silence keeps this floor, since the logarithm of zero is minus infinity; very small
        // gains are held at the same floor.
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

// Expects -1 to 1, not the percentage that applyGlobalValue takes, and leaves the tree as it is.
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
