#include "engine/ZKSamplerSound.h"

#include "engine/ZKSamplerSoundDefaults.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"

#include <iterator>

// The attributes a zone takes at once from a binding on its group or the groups element.

using namespace zkzone;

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
        case startSlot:        setStart (readIntegerValue (value)); return;
        case endSlot:          setEnd (readIntegerValue (value)); return;
        case glideTimeSlot:    setGlideTime (number()); return;

        case loopStartSlot:
        {
            const int frame = juce::jmax (0, readIntegerValue (value));
            setLoopStart (frame);
            if (getLoopStart() != frame)
                setLoopStart (getLoopStart());
            return;
        }

        case loopEndSlot:
        {
            const int frame = juce::jmax (0, readIntegerValue (value));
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
