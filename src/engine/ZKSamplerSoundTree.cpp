#include "engine/ZKSamplerSound.h"

#include "engine/ZKSamplerSoundDefaults.h"
#include "engine/ZKSamplerSoundTreeChange.h"
#include "engine/ZKInstrument.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "modulation/ZKTreeCatchUp.h"
#include "modulation/BindingEnums.h"

// A zone's attributes read from the tree, each from the most specific element that gives it.

namespace zkzone
{
const TextDefaults& textDefaults()
{
    static const TextDefaults defaults;
    return defaults;
}
} // namespace zkzone

using namespace zkzone;

namespace
{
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
} // namespace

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
    const auto before = controllerTriggerRanges[n];
    const auto after = lo < 0 || hi < 0 ? ControllerRange { -1, -1 } : controllerRange (lo, hi);

    if (before.lo == after.lo && before.hiExclusive == after.hiExclusive)
        return;

    controllerTriggerRanges[n] = after;

    // The engine's index of the zones that controllers start follows a controller that begins or
    // ceases to start this zone (a whole re-read tells once, at its end).
    if (! readingControllerRanges && (before.lo < before.hiExclusive) != (after.lo < after.hiExclusive))
        listeners.call ([this] (Listener& l) { l.controllerTriggersChanged (this); });
}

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
        const int first = juce::jmax (0, lo);
        const int last = juce::jmin (127, hi);
        bool changed = false;

        for (int word = 0; word < 4; ++word)
        {
            juce::uint32 bits = 0;
            for (int n = juce::jmax (first, word * 32); n <= juce::jmin (last, word * 32 + 31); ++n)
                bits |= 1u << (n - word * 32);

            changed = noteWords[(size_t) word].exchange (bits, std::memory_order_relaxed) != bits || changed;
        }

        if (changed)
            listeners.call ([this] (Listener& l) { l.noteRangeChanged (this); });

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
        setRootNote (value.isVoid() ? defaults.rootNote : noteFromVar (value));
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
            {
                previousNoteFlags[n] = true;
                anyPreviousNote = true;
            }
        }
    }
    else if (property == P::previousNotes)
    {
        for (const auto& entry : getInheritedList (property, inherit, inherit))
        {
            const auto n = parseNoteNumber (entry);
            if (n >= 0 && n <= 127)
            {
                previousNoteFlags[n] = true;
                anyPreviousNote = true;
            }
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

void ZKSamplerSound::readControllerRanges()
{
    const auto startingBefore = controllerTriggerRanges.nonEmpty();
    const juce::ScopedValueSetter<bool> batch (readingControllerRanges, true);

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

    if (controllerTriggerRanges.nonEmpty() != startingBefore)
        listeners.call ([this] (Listener& l) { l.controllerTriggersChanged (this); });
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
