#include "engine/ZKSamplerSound.h"

#include <algorithm>
#include <memory>

// A zone's trigger tests: controller ranges, velocity, previous notes and legato interval.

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
