#include "engine/ZKSamplerSound.h"

#include "engine/ZKEngineFiles.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKGroup.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMessageThread.h"
#include "engine/ZKOutputTarget.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "modulation/ZKTreeCatchUp.h"
#include "modulation/BindingEnums.h"
#include "modulation/ZKModulationData.h"

#include <iterator>
#include <new>
#include <utility>

namespace
{
juce::String afterLastSeparator (const juce::String& fullPath)
{
    const auto slash = juce::jmax (fullPath.lastIndexOfChar ('/'), fullPath.lastIndexOfChar ('\\'));
    return fullPath.substring (slash + 1);
}

// The zone whose own write of a group's or the groups element's attribute the message thread is
// making: it is not told of its own change, as it would not be as the element's listener.
thread_local const ZKSamplerSound* zoneWritingInheritedAttribute = nullptr;

// Set while a zone follows a change of the tree: the file facts that the change leads to are written
// once every listener has heard of the change itself.
thread_local int zonesFollowingTreeChange = 0;

struct FollowingTreeChange
{
    FollowingTreeChange() { ++zonesFollowingTreeChange; }
    ~FollowingTreeChange() { --zonesFollowingTreeChange; }
};

int noteFromVar (const juce::var& v)
{
    return parseNoteNumber (v.toString());
}

// The controller values lo..hi, upper bound exclusive. A controller value is 0 to 127, so bounds
// beyond are limited to the nearest value that lets the same values through (a low bound above 127
// lets none, a high bound above 127 lets all from lo up); hi + 1 can then never overflow.
ZKSamplerSound::ControllerRange controllerRange (int lo, int hi)
{
    lo = juce::jlimit (0, 128, lo);
    hi = juce::jlimit (-1, 127, hi);
    return { lo, juce::jmax (lo, hi + 1) };
}

void allocateChannels (juce::AudioBuffer<float>& buffer, int channels, int frames, const juce::String& fileName)
{
    try
    {
        buffer.setSize (channels, juce::jmax (0, frames), false, true, false);
    }
    catch (const std::bad_alloc&)
    {
        throw LoadingError { fileName, "out of Memory!" };
    }
}
} // namespace

//==============================================================================
ZKSamplerSound::ZKSamplerSound (ZKEngineHost* processorToUse, ZKInstrument* instrumentToUse, ZKGroup* groupToUse,
                                const juce::ValueTree& sample, const juce::ValueTree& groupTreeToUse,
                                const juce::ValueTree& groupsTreeToUse, bool readNow)
    : processor (processorToUse),
      sampleTree (sample),
      groupTree (groupTreeToUse),
      groupsTree (groupsTreeToUse),
      instrument (instrumentToUse),
      group (groupToUse)
{
    for (int i = 0; i < 8; ++i)
        outputs[i] = { i == 0 ? 1 : 0, 1.0f };

    // Until the tree says otherwise (the file's positions are read once it opens), no element gives them.
    for (auto& level : sourceLevels)
        level.store ((juce::int8) fromDefault, std::memory_order_relaxed);

    if (readNow)
        readAllProperties (sample);
}

void ZKSamplerSound::readProperties()
{
    readAllProperties (juce::ValueTree (sampleTree));
}

ZKSamplerSound::~ZKSamplerSound()
{
    sampleTree.removeListener (this);

    if (cacheFile != nullptr)
    {
        cacheFile->removeListener (this);
        if (countedInFile)
            --cacheFile->zoneCount;
    }
}

bool ZKSamplerSound::appliesToNote (int midiNoteNumber)
{
    return midiNoteNumber >= 0 && midiNotes[midiNoteNumber];
}

bool ZKSamplerSound::appliesToChannel (int)
{
    return true;
}

//==============================================================================
juce::var ZKSamplerSound::getInheritedProperty (const juce::var& defaultValue, const juce::Identifier& property,
                                                bool inheritGroup, bool inheritGroups) const
{
    if (auto* value = sampleTree.getPropertyPointer (property))
        return *value;

    if (inheritGroup && group != nullptr)
        if (auto* value = groupTree.getPropertyPointer (property))
            return *value;

    if (inheritGroups)
        if (auto* value = groupsTree.getPropertyPointer (property))
            return *value;

    return defaultValue;
}

juce::StringArray ZKSamplerSound::getInheritedList (const juce::Identifier& property, bool inheritGroup, bool inheritGroups) const
{
    juce::StringArray list;

    auto addFrom = [&list, &property] (const juce::ValueTree& t)
    {
        const auto text = t.getProperty (property).toString();
        if (text.isNotEmpty())
            list.addTokens (text, ",", "\"");
    };

    if (inheritGroups)
        addFrom (groupsTree);

    if (inheritGroup && group != nullptr)
        addFrom (groupTree);

    addFrom (sampleTree);
    return list;
}

void ZKSamplerSound::readTagList (const juce::Identifier& property, bool inherit, juce::Array<int>& list)
{
    juce::Array<int> indexes;

    if (instrument != nullptr)
        for (const auto& name : getInheritedList (property, inherit, inherit))
            indexes.add (instrument->getOrCreateTagIndex (name));

    // The list is replaced as a whole, so a changed attribute never leaves the old tags behind.
    list.clearQuick();
    list.addArray (indexes);
}

void ZKSamplerSound::applyControllerRange (const juce::String& name, bool inherit)
{
    if (name.startsWith ("loCC") || name.startsWith ("hiCC"))
    {
        const auto n = readLeadingInteger (name.substring (4));
        if (n < 0 || n > 127)
            return;

        const int lo = getInheritedProperty (0, juce::Identifier ("loCC" + juce::String (n)), inherit, inherit);
        const int hi = getInheritedProperty (127, juce::Identifier ("hiCC" + juce::String (n)), inherit, inherit);
        controllerRanges[n] = controllerRange (lo, hi);
        return;
    }

    const auto n = readLeadingInteger (name.substring (6));
    if (n < 0 || n > 127)
        return;

    const int lo = getInheritedProperty (-1, juce::Identifier ("onLoCC" + juce::String (n)), inherit, inherit);
    const int hi = getInheritedProperty (-1, juce::Identifier ("onHiCC" + juce::String (n)), inherit, inherit);

    if (lo < 0 || hi < 0)
        controllerTriggerRanges[n] = { -1, -1 };
    else
        controllerTriggerRanges[n] = controllerRange (lo, hi);
}

namespace
{
// The text defaults of the attributes, made once: a zone is built for every sample element, and a
// default read then costs no allocation.
struct TextDefaults
{
    const juce::var legato { "legato" }, equalPower { "equal_power" }, automatic { "auto" }, empty { "" }, always { "always" },
        fast { "fast" }, attack { "attack" }, lowestNote { "0" }, highestNote { "127" }, mainOutput { "MAIN_OUTPUT" },
        noOutput { "NO_OUTPUT" };
    const float volume = juce::jlimit (0.0f, 16.0f, (float) parseVolumeString (juce::var (1).toString()));
    const int rootNote = parseNoteNumber (juce::var (48).toString());
    const int mainOutputCode = getOutputTargetCode ("MAIN_OUTPUT", true);
    const int noOutputCode = getOutputTargetCode ("NO_OUTPUT", true);
};

const TextDefaults& textDefaults()
{
    static const TextDefaults defaults;
    return defaults;
}
} // namespace

void ZKSamplerSound::updateProperty (const juce::Identifier& property, bool inherit)
{
    namespace P = PropertyIds;
    const auto& defaults = textDefaults();

    auto read = [this, &property, inherit] (const juce::var& def) { return getInheritedProperty (def, property, inherit, inherit); };

    if (isFileAttribute (property))
    {
        // Kept as values for the loading thread, which reads no tree.
        const auto value = getInheritedProperty ({}, property, inherit, inherit);
        rememberFileAttribute (property, value);

        if (property == P::path)
        {
            attachFile (value.toString());
        }
        else
        {
            if (const int slot = findAtOnceSlot (property); slot >= 0)
                sourceLevels[slot].store ((juce::int8) getSourceLevel (property, inherit), std::memory_order_relaxed);

            applyFileAttribute (property, value);
        }

        return;
    }

    if (const int slot = findAtOnceSlot (property); slot >= 0)
    {
        sourceLevels[slot].store ((juce::int8) getSourceLevel (property, inherit), std::memory_order_relaxed);
        takeSlotValue (slot, read (getSlotDefault (slot)));
        return;
    }

    if (property == P::ampEnvEnabled)
        ampEnvEnabled = (bool) read (true);
    else if (property == P::glideMode)
    {
        const auto text = read (defaults.legato).toString();
        glideMode = text == "off" ? 0 : (text == "always" ? 2 : 1);
    }
    else if (property == P::loNote || property == P::hiNote)
    {
        const int lo = noteFromVar (getInheritedProperty (defaults.lowestNote, P::loNote, inherit, inherit));
        const int hi = noteFromVar (getInheritedProperty (defaults.highestNote, P::hiNote, inherit, inherit));

        // Notes above 127 are never played, so the set stops there.
        juce::BigInteger notes;
        const int first = juce::jmax (0, lo);
        const int last = juce::jmin (127, hi);
        if (last >= first)
            notes.setRange (first, last - first + 1, true);
        midiNotes = notes;

        if (instrument != nullptr)
            for (int n = first; n <= last; ++n)
                instrument->mappedNotes[n] = true;
    }
    else if (property == P::loVel || property == P::hiVel)
    {
        const int lo = getInheritedProperty (0, P::loVel, inherit, inherit);
        const int hi = getInheritedProperty (127, P::hiVel, inherit, inherit);
        velocityLow = (float) lo / 127.0f;
        velocityHigh = juce::jmax ((float) hi / 127.0f, (float) lo / 127.0f);
        lowestVelocity = lo;
        highestVelocity = juce::jmax (hi, lo);
    }
    else if (property == P::loopCrossfadeMode)
        setLoopCrossfadeMode (read (defaults.equalPower).toString() == "linear" ? 2 : 1);
    else if (property == P::pan)
        setPan ((float) ((double) read (0.0) / 100.0));
    else if (property == P::playbackMode)
        setPlaybackMode (read (defaults.automatic).toString() == "memory" ? 1 : 0);
    else if (property == P::rootNote)
    {
        const auto value = read ({});
        rootNote = value.isVoid() ? defaults.rootNote : noteFromVar (value);
    }
    else if (property == P::legatoInterval)
        legatoInterval = (int) read (-99);
    else if (property == P::pitchKeyTrack)
        pitchKeyTrack = juce::jlimit (0.0f, 1.0f, (float) (double) read (1.0));
    else if (property == P::previousNote)
    {
        const auto text = read (defaults.empty).toString();
        if (text.isNotEmpty())
        {
            const auto n = parseNoteNumber (text);
            if (n >= 0 && n <= 127)
                previousNoteFlags[n] = true;
        }
    }
    else if (property == P::previousNotes)
    {
        for (const auto& entry : getInheritedList (property, inherit, inherit))
        {
            const auto n = parseNoteNumber (entry);
            if (n >= 0 && n <= 127)
                previousNoteFlags[n] = true;
        }
    }
    else if (property == P::seqMode)
    {
        const auto text = read (defaults.always).toString();
        seqMode = text == "round_robin" ? 1 : (text == "true_random" ? 2 : (text == "random" ? 3 : 0));
    }
    else if (property == P::seqLength)
        setSeqLength ((int) read (0));
    else if (property == P::seqPosition)
        seqPosition = (int) read (1);
    else if (property == P::silencedByTags)
        readTagList (property, inherit, silencedByTags);
    else if (property == P::silencingMode)
        silencingMode = read (defaults.fast).toString() == "normal" ? 1 : 2;
    else if (property == P::tags)
        readTagList (property, inherit, tags);
    else if (property == P::trigger)
    {
        const auto text = read (defaults.attack).toString();
        trigger = text == "release" ? 1 : text == "cc" ? 2 : text == "first" ? 3 : text == "legato" ? 4 : 0;
    }
    else if (property == P::tuning)
        tuning = (double) read (0.0);
    else if (property == P::volume)
    {
        const auto value = read ({});
        volume = value.isVoid() ? defaults.volume : juce::jlimit (0.0f, 16.0f, (float) parseVolumeString (value.toString()));
    }
    else
    {
        // The controller ranges, whose names carry the controller's number.
        const auto name = property.toString();
        if (name.startsWith ("loCC") || name.startsWith ("hiCC") || name.startsWith ("onLoCC") || name.startsWith ("onHiCC"))
            applyControllerRange (name, inherit);
    }
}

//==============================================================================
namespace
{
enum AtOnceSlot
{
    enabledSlot,
    ampVelTrackSlot,
    attackSlot,
    attackCurveSlot,
    decaySlot,
    decayCurveSlot,
    sustainSlot,
    releaseSlot,
    releaseCurveSlot,
    startSlot,
    endSlot,
    loopStartSlot,
    loopEndSlot,
    glideTimeSlot,
    firstOutputTargetSlot,
    firstOutputVolumeSlot = firstOutputTargetSlot + 8,
    numSlots = firstOutputVolumeSlot + 8
};

const juce::Identifier* const atOnceAttributes[] = {
    &PropertyIds::enabled,       &PropertyIds::ampVelTrack,   &PropertyIds::attack,        &PropertyIds::attackCurve,
    &PropertyIds::decay,         &PropertyIds::decayCurve,    &PropertyIds::sustain,       &PropertyIds::release,
    &PropertyIds::releaseCurve,  &PropertyIds::start,         &PropertyIds::end,           &PropertyIds::loopStart,
    &PropertyIds::loopEnd,       &PropertyIds::glideTime,
    &PropertyIds::output1Target, &PropertyIds::output2Target, &PropertyIds::output3Target, &PropertyIds::output4Target,
    &PropertyIds::output5Target, &PropertyIds::output6Target, &PropertyIds::output7Target, &PropertyIds::output8Target,
    &PropertyIds::output1Volume, &PropertyIds::output2Volume, &PropertyIds::output3Volume, &PropertyIds::output4Volume,
    &PropertyIds::output5Volume, &PropertyIds::output6Volume, &PropertyIds::output7Volume, &PropertyIds::output8Volume
};

static_assert (std::size (atOnceAttributes) == (size_t) numSlots && numSlots == ZKSamplerSound::numAtOnceSlots);
} // namespace

int ZKSamplerSound::findAtOnceSlot (const juce::Identifier& property) noexcept
{
    for (int slot = 0; slot < numSlots; ++slot)
        if (property == *atOnceAttributes[slot])
            return slot;

    return -1;
}

int ZKSamplerSound::getSourceLevel (const juce::Identifier& property, bool inherit) const
{
    if (sampleTree.hasProperty (property))
        return fromSample;

    if (inherit && group != nullptr && groupTree.hasProperty (property))
        return fromGroup;

    if (inherit && groupsTree.hasProperty (property))
        return fromGroups;

    return fromDefault;
}

juce::var ZKSamplerSound::getSlotDefault (int slot) const
{
    switch (slot)
    {
        case enabledSlot:      return true;
        case ampVelTrackSlot:  return 1.0;
        case attackCurveSlot:  return -100.0;
        case decayCurveSlot:
        case releaseCurveSlot: return 100.0;
        case sustainSlot:      return 1.0;
        case releaseSlot:      return 0.5;
        case endSlot:          return -1;
        case loopStartSlot:    return hasOpenFile() ? getCacheFile()->loopStart : 0;
        case loopEndSlot:      return hasOpenFile() ? getCacheFile()->loopEnd : 0;
        case startSlot:        return 0;
        default: break;
    }

    if (slot >= firstOutputVolumeSlot)
        return 1.0;

    if (slot >= firstOutputTargetSlot)
        return slot == firstOutputTargetSlot ? textDefaults().mainOutput : textDefaults().noOutput;

    return 0.0;
}

// One conversion for the tree read and the value a binding delivers: allocation-free and lock-free.
void ZKSamplerSound::takeSlotValue (int slot, const juce::var& value) noexcept
{
    const auto number = [&value] { return (float) (double) value; };

    switch (slot)
    {
        case enabledSlot:      enabled = (bool) value; return;
        case ampVelTrackSlot:  ampVelTrack = juce::jlimit (0.0f, 1.0f, number()); return;
        case attackSlot:       envelope.attack = number(); return;
        case attackCurveSlot:  envelope.attackCurve = number(); return;
        case decaySlot:        envelope.decay = number(); return;
        case decayCurveSlot:   envelope.decayCurve = number(); return;
        case sustainSlot:      envelope.sustain = juce::jlimit (0.0f, 1.0f, number()); return;
        case releaseSlot:      envelope.release = number(); return;
        case releaseCurveSlot: envelope.releaseCurve = number(); return;
        case startSlot:        setStart ((int) value); return;
        case endSlot:          setEnd ((int) value); return;
        case glideTimeSlot:    setGlideTime (number()); return;

        case loopStartSlot:
        {
            const int frame = value;
            setLoopStart (frame);
            if (getLoopStart() != frame)
                setLoopStart (getLoopStart());
            return;
        }

        case loopEndSlot:
        {
            const int frame = value;
            setLoopEnd (frame);
            if (getLoopEnd() != frame)
                setLoopStart (getLoopStart());
            return;
        }

        default: break;
    }

    if (slot >= firstOutputVolumeSlot && slot < numSlots)
        outputs[slot - firstOutputVolumeSlot].volume = number();
    else if (slot >= firstOutputTargetSlot && slot < firstOutputVolumeSlot)
        outputs[slot - firstOutputTargetSlot].target = getOutputTargetCodeForValue (value, true);
}

void ZKSamplerSound::applyInheritedValue (int slot, const juce::var& value, int level) noexcept
{
    if (! juce::isPositiveAndBelow (slot, numAtOnceSlots) || (level == fromGroup && group.load() == nullptr))
        return;

    // A more specific element that gives the attribute wins, as it does when the zone reads the tree.
    auto& source = sourceLevels[slot];
    if (source.load (std::memory_order_relaxed) < level)
        return;

    source.store ((juce::int8) level, std::memory_order_relaxed);
    takeSlotValue (slot, value);
}

bool ZKSamplerSound::isFileAttribute (const juce::Identifier& property) noexcept
{
    namespace P = PropertyIds;
    return property == P::path || property == P::end || property == P::loopEnd || property == P::loopStart
           || property == P::loopCrossfade || property == P::loopEnabled;
}

void ZKSamplerSound::applyFileAttribute (const juce::Identifier& property, const juce::var& value)
{
    namespace P = PropertyIds;

    // The attribute's value, or the default when no level gives one.
    if (const int slot = findAtOnceSlot (property); slot >= 0)
    {
        takeSlotValue (slot, value.isVoid() ? getSlotDefault (slot) : value);
    }
    else if (property == P::loopEnabled)
    {
        setLoopEnabled (value.isVoid() ? loopEnd > 0 : (bool) value);
    }
    else if (property == P::loopCrossfade)
    {
        const int v = value.isVoid() ? 0 : (int) value;
        setLoopCrossfade (v);
        if (getLoopCrossfade() != v)
            setLoopCrossfade (getLoopCrossfade());
    }
}

void ZKSamplerSound::rememberFileAttribute (const juce::Identifier& property, const juce::var& value)
{
    namespace P = PropertyIds;
    const juce::ScopedLock sl (fileAttributesLock);

    if (property == P::path)
        fileAttributes.path = value.toString();
    else if (property == P::end)
        fileAttributes.end = value;
    else if (property == P::loopEnd)
        fileAttributes.loopEnd = value;
    else if (property == P::loopStart)
        fileAttributes.loopStart = value;
    else if (property == P::loopCrossfade)
        fileAttributes.loopCrossfade = value;
    else if (property == P::loopEnabled)
        fileAttributes.loopEnabled = value;
}

void ZKSamplerSound::takeFileAttributes()
{
    namespace P = PropertyIds;

    FileAttributes taken;
    taken.path = getInheritedProperty ({}, P::path, true, true).toString();
    taken.end = getInheritedProperty ({}, P::end, true, true);
    taken.loopEnd = getInheritedProperty ({}, P::loopEnd, true, true);
    taken.loopStart = getInheritedProperty ({}, P::loopStart, true, true);
    taken.loopCrossfade = getInheritedProperty ({}, P::loopCrossfade, true, true);
    taken.loopEnabled = getInheritedProperty ({}, P::loopEnabled, true, true);

    const juce::ScopedLock sl (fileAttributesLock);
    fileAttributes = std::move (taken);
}

ZKSamplerSound::FileAttributes ZKSamplerSound::getFileAttributes() const
{
    const juce::ScopedLock sl (fileAttributesLock);
    return fileAttributes;
}

void ZKSamplerSound::loadFile()
{
    attachFile (getFileAttributes().path);
}

void ZKSamplerSound::readControllerRanges()
{
    controllerTriggerRanges.reset();
    controllerRanges.reset();

    auto collect = [this] (juce::StringRef prefixA, juce::StringRef prefixB, int prefixLength)
    {
        juce::Array<int> numbers;
        const juce::ValueTree* levels[] = { &sampleTree, &groupTree, &groupsTree };

        for (auto* t : levels)
        {
            if (t == &groupTree && group == nullptr)
                continue;

            for (int i = 0; i < t->getNumProperties(); ++i)
            {
                const auto name = t->getPropertyName (i).toString();
                if (name.startsWith (prefixA) || name.startsWith (prefixB))
                {
                    const auto n = readLeadingInteger (name.substring (prefixLength));
                    if (n >= 0 && n <= 127)
                        numbers.addIfNotAlreadyThere (n);
                }
            }
        }

        return numbers;
    };

    for (auto n : collect ("loCC", "hiCC", 4))
        updateProperty (juce::Identifier ("loCC" + juce::String (n)), true);

    for (auto n : collect ("onLoCC", "onHiCC", 6))
        updateProperty (juce::Identifier ("onLoCC" + juce::String (n)), true);
}

void ZKSamplerSound::readAllProperties (const juce::ValueTree& sample)
{
    namespace P = PropertyIds;

    sampleTree.removeListener (this);
    sampleTree = sample;

    updateProperty (P::enabled, true);
    updateProperty (P::start, true);
    updateProperty (P::seqMode, true);
    updateProperty (P::seqLength, true);
    updateProperty (P::seqPosition, true);
    updateProperty (P::volume, false);
    updateProperty (P::rootNote, true);
    updateProperty (P::loVel, true);
    readControllerRanges();
    updateProperty (P::tuning, true);
    updateProperty (P::pan, true);
    updateProperty (P::playbackMode, true);
    updateProperty (P::loNote, true); // reads hiNote with it
    updateProperty (P::ampEnvEnabled, true);
    updateProperty (P::attack, true);
    updateProperty (P::attackCurve, true);
    updateProperty (P::decay, true);
    updateProperty (P::decayCurve, true);
    updateProperty (P::sustain, true);
    updateProperty (P::release, true);
    updateProperty (P::releaseCurve, true);
    updateProperty (P::pitchKeyTrack, true);
    updateProperty (P::trigger, true);
    updateProperty (P::loopCrossfadeMode, true);
    updateProperty (P::tags, true);
    updateProperty (P::legatoInterval, true);
    updateProperty (P::silencedByTags, true);
    updateProperty (P::silencingMode, true);
    updateProperty (P::previousNote, true);
    updateProperty (P::previousNotes, true);
    updateProperty (P::ampVelTrack, true);
    updateProperty (P::glideTime, true);
    updateProperty (P::glideMode, true);

    const juce::Identifier outputIds[] = { P::output1Target, P::output1Volume, P::output2Target, P::output2Volume,
                                           P::output3Target, P::output3Volume, P::output4Target, P::output4Volume,
                                           P::output5Target, P::output5Volume, P::output6Target, P::output6Volume,
                                           P::output7Target, P::output7Volume, P::output8Target, P::output8Volume };
    for (const auto& id : outputIds)
        updateProperty (id, true);

    takeFileAttributes();
    sampleTree.addListener (this);
    propertiesRead = true;
}

void ZKSamplerSound::reloadPath()
{
    updateProperty (PropertyIds::path, true);
}

void ZKSamplerSound::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == sampleTree)
    {
        const FollowingTreeChange following;
        updateProperty (property, property != PropertyIds::volume);
    }
}

void ZKSamplerSound::inheritedPropertyChanged (const juce::Identifier& property)
{
    if (zoneWritingInheritedAttribute == this)
        return;

    const FollowingTreeChange following;

    // A value that a binding gave the zone at once (applyInheritedValue) is already in force; the
    // loading thread's copy of a file attribute still follows the tree.
    if (ZKTreeCatchUp::isActive() && findAtOnceSlot (property) >= 0)
    {
        if (isFileAttribute (property))
            rememberFileAttribute (property, getInheritedProperty ({}, property, true, true));

        return;
    }

    updateProperty (property, property != PropertyIds::volume);
}

//==============================================================================
void ZKSamplerSound::attachFile (const juce::String& text)
{
    if (cacheFile != nullptr && text == cacheFile->path)
        return;

    auto* registry = processor != nullptr ? processor->getWaveCache() : nullptr;
    if (registry == nullptr)
        return;

    ZKWaveCacheFile::Ptr newFile (registry->getOrCreateFile (text));

    {
        const juce::ScopedLock sl (fileLock);

        if (cacheFile != nullptr)
        {
            cacheFile->removeListener (this);
            if (countedInFile)
                --cacheFile->zoneCount;
        }

        cacheFile = newFile;
        attachedFile.store (newFile.get(), std::memory_order_release);
        countedInFile = group.load() != nullptr;
        if (countedInFile)
            ++newFile->zoneCount;
    }

    // The streams the file's first reads open are closed once the zone is ready.
    const ZKSampleData::ScopedLoadReads loadReads;

    // Whichever thread opens the file, it is open (or could not be opened) once open returns: the zone
    // takes the file's facts itself, on this thread, also when zones on other loading threads attach
    // the same file at once. Only a file that could not be opened is listened to, so that the zone
    // hears when it opens later (and a file shared by thousands of zones is not asked to add and drop
    // each of them).
    if (newFile->open() || ! newFile->addListenerUnlessOpen (this))
        waveCacheFileChanged (newFile.get());

    fileName = afterLastSeparator (newFile->file.getFullPathName());
}

void ZKSamplerSound::writeFileFacts()
{
    ZKWaveCacheFile::Ptr f = cacheFile;
    if (f == nullptr)
        return;

    FileFacts facts;
    facts.open = f->isOpen;
    facts.length = f->lengthInSamples;
    facts.rate = f->sampleRate;
    facts.loopStart = f->loopStart;
    facts.loopEnd = f->loopEnd;

    ZKEngineFiles* fm = processor != nullptr ? processor->getFileManager() : nullptr;
    juce::File presetFolder;
    if (fm != nullptr)
    {
        presetFolder = fm->getPresetFolder();

        // A restored host state has no preset folder: the path is kept relative to the folder the
        // file was found in, which the state records as its sample path.
        if (presetFolder.getFullPathName().isEmpty())
            presetFolder = fm->getSamplePathFolder();
    }
    else
    {
        presetFolder = juce::File::getCurrentWorkingDirectory();
    }

    // Without any folder the path stays as the preset wrote it.
    facts.pathKnown = presetFolder.getFullPathName().isNotEmpty();
    if (facts.pathKnown)
    {
        facts.relativePath = f->file.getRelativePathFrom (presetFolder);
       #if JUCE_WINDOWS
        // Presets keep their paths with forward slashes, so that they load on every system.
        facts.relativePath = facts.relativePath.replaceCharacter ('\\', '/');
       #endif
    }

    // The tree may only be read and changed on the message thread; the zone is kept alive until the
    // write ran.
    auto write = [self = Ptr (this), facts] { self->writeFileFactsToTree (facts); };

    if (fm != nullptr)
        fm->postTreeWrite (std::move (write), zonesFollowingTreeChange > 0);
    else
        zkengine::callOnMessageThread (std::move (write));
}

void ZKSamplerSound::writeFileFactsToTree (const FileFacts& facts)
{
    namespace P = PropertyIds;

    auto write = [this] (juce::ValueTree& t, const juce::Identifier& id, const juce::var& v)
    {
        if (! t.hasProperty (id) || t.getProperty (id) != v)
            t.setPropertyExcludingListener (this, id, v, nullptr);
    };

    if (facts.open)
    {
        write (sampleTree, P::_fileLength, facts.length);
        write (sampleTree, P::_fileSampleRate, facts.rate);
        write (sampleTree, P::_fileLoopStart, facts.loopStart);
        write (sampleTree, P::_fileLoopEnd, facts.loopEnd);
    }

    // The first of the sample, group and groups elements that carries a path gets the file's path
    // relative to the preset's folder.
    if (! facts.pathKnown)
        return;

    if (sampleTree.hasProperty (P::path))
    {
        write (sampleTree, P::path, facts.relativePath);
        return;
    }

    juce::ValueTree pathOwner;
    if (group.load() != nullptr && groupTree.hasProperty (P::path))
        pathOwner = groupTree;
    else if (groupsTree.hasProperty (P::path))
        pathOwner = groupsTree;

    if (pathOwner.isValid())
    {
        const auto* previous = std::exchange (zoneWritingInheritedAttribute, this);
        write (pathOwner, P::path, facts.relativePath);
        zoneWritingInheritedAttribute = previous;
    }
}

void ZKSamplerSound::waveCacheFileChanged (ZKWaveCacheFile* file)
{
    namespace P = PropertyIds;

    if (file == nullptr || file != getCacheFile())
        return;

    fileName = afterLastSeparator (file->file.getFullPathName());

    // The attributes as the zone last read them from its tree: the file may open on the loading
    // thread, which never reads the tree.
    const auto attributes = getFileAttributes();
    applyFileAttribute (P::end, attributes.end);
    applyFileAttribute (P::loopEnd, attributes.loopEnd);
    applyFileAttribute (P::loopStart, attributes.loopStart);
    applyFileAttribute (P::loopCrossfade, attributes.loopCrossfade);
    applyFileAttribute (P::loopEnabled, attributes.loopEnabled);

    if (loopEnabled && loopEnd == 0)
        setLoopEnd (getEnd());

    writeFileFacts();

    listeners.call ([this] (Listener& l) { l.soundChanged (this); });
}

//==============================================================================
bool ZKSamplerSound::hasOpenFile() const
{
    auto* f = getCacheFile();
    return f != nullptr && f->isOpen;
}

int ZKSamplerSound::fileLength() const
{
    auto* f = getCacheFile();
    return f != nullptr && f->isOpen ? f->lengthInSamples : 0;
}

bool ZKSamplerSound::isFileOpen() const
{
    return hasOpenFile();
}

juce::String ZKSamplerSound::getUnreadableReason() const
{
    auto* f = getCacheFile();
    return f != nullptr && ! f->isOpen ? f->getUnreadableReason() : juce::String();
}

int ZKSamplerSound::getEnd() const
{
    const int e = end;

    if (! hasOpenFile())
        return e;

    const auto len = fileLength();
    return (e == -1 || e > len - 1) ? len - 1 : e;
}

int ZKSamplerSound::getStart() const
{
    const int s = start;
    return hasOpenFile() ? juce::jmin (s, getEnd()) : s;
}

int ZKSamplerSound::getLoopEnd() const
{
    const int e = loopEnd;
    return hasOpenFile() ? juce::jmin (e, getEnd()) : e;
}

int ZKSamplerSound::getLoopStart() const
{
    const int s = loopStart;
    return hasOpenFile() ? juce::jmin (s, loopEnd.load(), getEnd()) : s;
}

int ZKSamplerSound::getLoopCrossfade() const
{
    const int x = loopCrossfade;

    if (! hasOpenFile())
        return x;

    return juce::jmin (juce::jmin (x, loopStart.load()), juce::jmin (loopEnd.load(), getEnd()));
}

void ZKSamplerSound::setStart (int value)
{
    start = value;
}

void ZKSamplerSound::setEnd (int value)
{
    if (hasOpenFile())
    {
        const auto len = fileLength();
        end = (value == -1 || value > len) ? len - 1 : value;
    }
    else
    {
        end = value;
    }
}

void ZKSamplerSound::setLoopStart (int value)
{
    loopStart = value;
}

void ZKSamplerSound::setLoopEnd (int value)
{
    loopEnd = value;
}

void ZKSamplerSound::setLoopCrossfade (int value)
{
    loopCrossfade = value;
}

void ZKSamplerSound::setLoopCrossfadeMode (int value)
{
    const juce::ScopedLock sl (zoneLock);
    loopCrossfadeMode = value;
}

void ZKSamplerSound::setLoopEnabled (bool value)
{
    loopEnabled = value;
}

void ZKSamplerSound::setPlaybackMode (int value)
{
    const juce::ScopedLock sl (zoneLock);
    playbackMode = value;
}

void ZKSamplerSound::setPan (float value)
{
    const auto p = juce::jlimit (-1.0f, 1.0f, value);
    if (p != pan)
        pan = p;
}

int ZKSamplerSound::getOutputTarget (int output) const noexcept
{
    return output >= 1 && output <= 8 ? outputs[output - 1].target : 0;
}

float ZKSamplerSound::getOutputVolume (int output) const noexcept
{
    return output >= 1 && output <= 8 ? outputs[output - 1].volume : 0.0f;
}

int ZKSamplerSound::getGroupIndex() const
{
    auto* g = group.load();
    return g != nullptr ? g->index : -1;
}

const int* ZKSamplerSound::getGroupTags() const
{
    auto* g = group.load();
    return g != nullptr ? g->tags : nullptr;
}

int ZKSamplerSound::getGroupTagCount() const
{
    auto* g = group.load();
    return g != nullptr ? g->numTags : 0;
}

const std::vector<std::shared_ptr<ZKEffectSetting>>* ZKSamplerSound::getGroupEffectSettings() const
{
    auto* g = group.load();
    return g != nullptr ? &g->effectSettings : nullptr;
}

float ZKSamplerSound::getTotalTuning (const juce::Array<ZKModulationValue>* values) const
{
    auto* g = group.load();
    double groupValue = g != nullptr ? (double) g->groupTuning.load (std::memory_order_relaxed) : 0.0;
    double instrumentValue = instrument != nullptr ? (double) instrument->globalTuning.load (std::memory_order_relaxed) : 0.0;

    auto apply = [] (double current, const ZKModulationValue& v)
    {
        switch (v.modBehavior)
        {
            case ModBehavior::REPLACE: return v.value;
            case ModBehavior::ADD: return current + v.value;
            case ModBehavior::MULTIPLY: return current * v.value;
            default: return current;
        }
    };

    if (values != nullptr)
    {
        for (const auto& v : *values)
        {
            if (g != nullptr
                && v.target.matches (BindingType::AMP, BindingLevel::GROUP, BindingParameter::GROUP_TUNING, g->index, -1,
                                     g->tags, g->numTags))
                groupValue = apply (groupValue, v);

            if (v.target.level == BindingLevel::INSTRUMENT && v.target.type == BindingType::AMP
                && v.target.parameter == BindingParameter::GLOBAL_TUNING)
                instrumentValue = apply (instrumentValue, v);
        }
    }

    return (float) (groupValue + instrumentValue + tuning);
}

void ZKSamplerSound::detachFromGroup()
{
    const juce::ScopedLock sl (fileLock);
    group = nullptr;

    if (countedInFile && cacheFile != nullptr)
        --cacheFile->zoneCount;

    countedInFile = false;
}

//==============================================================================
ZKSamplerSound::ControllerRange& ZKSamplerSound::ControllerRanges::operator[] (int controller)
{
    if (storage == nullptr)
    {
        auto table = std::make_unique<ControllerRange[]> (128);
        std::fill (table.get(), table.get() + 128, fallback);
        storage = std::move (table);
        entries.store (storage.get(), std::memory_order_release);
    }

    return storage[(size_t) controller];
}

void ZKSamplerSound::ControllerRanges::reset() noexcept
{
    if (storage != nullptr)
        std::fill (storage.get(), storage.get() + 128, fallback);
}

bool ZKSamplerSound::areControllersInRange (const int values[128]) const
{
    for (int c = 0; c < 128; ++c)
        if (values[c] < controllerRanges[c].lo || values[c] >= controllerRanges[c].hiExclusive)
            return false;

    return true;
}

bool ZKSamplerSound::isInControllerTriggerRange (int controller, int value) const
{
    if (controller < 0 || controller > 127)
        return false;

    const auto& r = controllerTriggerRanges[controller];
    return r.lo <= value && value < r.hiExclusive;
}

bool ZKSamplerSound::isVelocityInRange (float velocity) const
{
    // A note's velocity reaches the zone as a fraction of its whole MIDI velocity, made in more than
    // one way (v / 127 here, JUCE's 14-bit MPE value over 16383 for notes): each lies within half a
    // step of the velocity it came from, while a window computed as loVel / 127 may lie on either
    // side of it. Whole velocities compared with the window's whole bounds hold exactly loVel..hiVel.
    const int whole = juce::roundToInt (velocity * 127.0f);
    return whole >= lowestVelocity && whole <= highestVelocity;
}

bool ZKSamplerSound::matchesPreviousNotes (const bool heldNotes[128]) const
{
    bool anyFlag = false;

    for (int n = 0; n < 128; ++n)
    {
        if (previousNoteFlags[n])
        {
            anyFlag = true;
            if (heldNotes[n])
                return true;
        }
    }

    return ! anyFlag;
}

bool ZKSamplerSound::matchesLegatoInterval (const bool heldNotes[128], int note) const
{
    if (legatoInterval == -99)
        return true;

    for (int h = 0; h < 128; ++h)
        if (heldNotes[h] && note - h == legatoInterval)
            return true;

    return false;
}

//==============================================================================
void ZKSamplerSound::setPreloadSize (int frames)
{
    const juce::ScopedLock sl (zoneLock);

    requestedPreloadSize = frames;

    if (! hasOpenFile())
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->log (ZKLogLevel::severe, "Attempted to setPreloadSize() on a sample with a bad file. This hsould never happen.");
        return;
    }

    ZKWaveCacheFile::Ptr file (getCacheFile());

    // The start is read once: a binding may move it meanwhile, and the preload must hold the frames
    // from the one start it records.
    const int from = start.load();
    const auto len = fileLength();
    const auto available = juce::jmax (0, len - juce::jmin (from, getEnd()));

    preloadSize = frames;
    if (frames < 0 || frames > available)
        preloadSize = available;

    // Preloads hold the file's own channels and are shared by the zones that would read the same frames.
    using Key = ZKSampleData::BufferKey;
    const int channels = juce::jlimit (1, 2, file->numChannels);
    const auto previousData = std::exchange (preloadData, file->getData());
    const auto previousPlain = std::move (startPreload);
    const auto previousLooped = std::move (loopPreload);
    startPreload.reset();
    loopPreload.reset();

    Key plainKey;
    plainKey.kind = Key::plainPreload;
    plainKey.channels = channels;
    plainKey.start = from;
    plainKey.frames = preloadSize;

    startPreload = file->findOrMakeBuffer (plainKey, [this, &file, channels, from] (std::shared_ptr<juce::AudioBuffer<float>>& buffer)
    {
        allocateChannels (*buffer, channels, preloadSize, fileName);
        file->readSamples (buffer.get(), 0, preloadSize, from);
        return from + preloadSize;
    }).buffer;
    preloadStart = from;
    positionAfterPreload = from + preloadSize;

    // The looped preload is needed when the requested frames, counted from the start, reach past the
    // loop end.
    if (loopEnabled && juce::jmin (getEnd(), loopEnd.load()) - from < frames)
    {
        if (getLoopEnd() > len - 1)
            throw LoadingError { fileName, "Loop end is longer than file length!" };

        Key loopKey;
        loopKey.kind = Key::loopedPreload;
        loopKey.channels = channels;
        loopKey.start = from;
        loopKey.frames = frames;
        loopKey.loopStart = getLoopStart();
        loopKey.loopEnd = getLoopEnd();
        loopKey.crossfade = getLoopCrossfade();
        loopKey.crossfadeMode = loopCrossfadeMode;
        loopKey.end = getEnd();

        const auto made = file->findOrMakeBuffer (loopKey, [this, channels, frames, from] (std::shared_ptr<juce::AudioBuffer<float>>& buffer)
        {
            allocateChannels (*buffer, channels, frames, fileName);
            return readLooped (*buffer, frames, from);
        });

        loopPreload = made.buffer;
        positionAfterPreload = made.positionAfter;
        useLoopPreload = true;
    }
    else
    {
        useLoopPreload = false;
    }

    if (previousData != nullptr)
    {
        previousData->releaseIfUnused (previousPlain);
        previousData->releaseIfUnused (previousLooped);
    }
}

juce::AudioBuffer<float>* ZKSamplerSound::getPreloadBuffer (int& firstFrame)
{
    const juce::ScopedLock sl (zoneLock);
    firstFrame = preloadStart;
    auto* preload = useLoopPreload ? loopPreload.get() : startPreload.get();
    return preload != nullptr ? preload : &noPreload;
}

void ZKSamplerSound::readPlainSamples (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 position, int destStart)
{
    if (numSamples <= 0)
        return;

    {
        const juce::ScopedLock sl (zoneLock);
        const auto offset = position - preloadStart;
        const auto* preload = startPreload.get();

        if (preload != nullptr && offset > 0 && offset + numSamples < preloadSize && offset + numSamples <= preload->getNumSamples())
        {
            // A mono preload fills both channels, as a read of the mono file does.
            const auto channels = juce::jmin (2, dest.getNumChannels());
            const auto sourceChannels = preload->getNumChannels();
            for (int ch = 0; ch < channels; ++ch)
                dest.copyFrom (ch, destStart, *preload, juce::jmin (ch, sourceChannels - 1), (int) offset, numSamples);
            return;
        }
    }

    if (auto* f = getCacheFile())
        f->readSamples (&dest, destStart, numSamples, position);
}

void ZKSamplerSound::readSamples (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 position, int destStart, bool crossfade)
{
    if (numSamples <= 0)
        return;

    const auto X = getLoopCrossfade();

    if (! crossfade || ! loopEnabled || X <= 0)
    {
        readPlainSamples (dest, numSamples, position, destStart);
        return;
    }

    const auto loopStartFrame = getLoopStart();
    const juce::int64 S = juce::jmax (0, loopStartFrame - X);
    const juce::int64 F = loopStartFrame - S;
    const juce::int64 Z = (juce::int64) juce::jmin (getEnd(), loopEnd.load()) + 1 - F;

    const int plain = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, Z - position);
    readPlainSamples (dest, plain, position, destStart);

    int k = 0;

    if (plain < numSamples && F > 0)
    {
        const auto o = position + plain - Z;
        k = (int) juce::jmax ((juce::int64) 0, juce::jmin ((juce::int64) (numSamples - plain), F - o));

        if (k > 0)
        {
            const auto channels = juce::jmax (1, dest.getNumChannels());
            juce::AudioBuffer<float> a (channels, k), b (channels, k);
            readPlainSamples (a, k, position + plain, 0);
            readPlainSamples (b, k, S + o, 0);

            const auto outChannels = juce::jmin (2, dest.getNumChannels());

            for (int i = 0; i < k; ++i)
            {
                const auto h = (float) ((double) (o + i) / (double) F);
                float gainOut, gainIn;

                if (loopCrossfadeMode == 2)
                {
                    gainOut = 1.0f - h;
                    gainIn = h;
                }
                else
                {
                    gainOut = getEqualPowerGain (h, true);
                    gainIn = getEqualPowerGain (h, false);
                }

                for (int ch = 0; ch < outChannels; ++ch)
                    dest.setSample (ch, destStart + plain + i, gainOut * a.getSample (ch, i) + gainIn * b.getSample (ch, i));
            }
        }
    }

    const auto rest = numSamples - plain - k;
    if (rest > 0)
        readPlainSamples (dest, rest, position + plain + k, destStart + plain + k);
}

int ZKSamplerSound::readLooped (juce::AudioBuffer<float>& dest, int numSamples, int position)
{
    if (numSamples <= 0)
        return position;

    if (! loopEnabled)
    {
        readSamples (dest, numSamples, position, 0, false);
        return position + numSamples;
    }

    int done = 0;

    while (done < numSamples)
    {
        const auto ls = getLoopStart();
        const auto le = getLoopEnd();
        const auto L = juce::jmax (1, le - ls + 1);

        if (position > le)
            position = ls + (position - ls) % L;

        const auto remaining = numSamples - done;

        if (position + remaining > le)
        {
            const auto count = juce::jmax (1, le - position + 1);
            readSamples (dest, juce::jmin (count, remaining), position, done, true);
            done += juce::jmin (count, remaining);
            position = ls;
        }
        else
        {
            readSamples (dest, remaining, position, done, true);
            return position + remaining;
        }
    }

    return position;
}

bool ZKSamplerSound::hasDataAt (juce::int64 position) const
{
    auto* f = getCacheFile();

    if (f == nullptr)
        return false;

    if (loopEnabled)
        return true;

    if (! f->isOpen)
        return false;

    return position < getEnd();
}

void ZKSamplerSound::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void ZKSamplerSound::removeListener (Listener* listener)
{
    listeners.remove (listener);
}
