#include "engine/ZKSamplerSound.h"

#include <algorithm>
#include <cstring>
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

std::array<juce::uint32, 4> ZKSamplerSound::ControllerRanges::nonEmpty() const noexcept
{
    std::array<juce::uint32, 4> words {};
    const auto* table = entries.load (std::memory_order_acquire);

    for (int c = 0; c < 128; ++c)
    {
        const auto& r = table != nullptr ? table[c] : fallback;
        if (r.lo < r.hiExclusive)
            words[(size_t) (c >> 5)] |= 1u << (c & 31);
    }

    return words;
}

bool ZKSamplerSound::areControllersInRange (const int values[128]) const
{
    // The table is looked up once: a zone without one takes every controller at the default range.
    return controllerRanges.allContain (values);
}

bool ZKSamplerSound::ControllerRanges::allContain (const int values[128]) const noexcept
{
    // Both bounds tested for every controller without a branch, so that the loops run over vectors.
    const auto* table = entries.load (std::memory_order_acquire);
    int inside = 1;

    if (table == nullptr)
    {
        const int lo = fallback.lo, hi = fallback.hiExclusive;

        for (int c = 0; c < 128; ++c)
            inside &= (int) (values[c] >= lo) & (int) (values[c] < hi);
    }
    else
    {
        for (int c = 0; c < 128; ++c)
            inside &= (int) (values[c] >= table[c].lo) & (int) (values[c] < table[c].hiExclusive);
    }

    return inside != 0;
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
    // No flag at all matches anything (most zones flag none); else one flagged note must be held. Both
    // tables are read eight notes a word (a bool holds 0 or 1).
    static_assert (sizeof (bool) == 1);

    if (! anyPreviousNote)
        return true;

    juce::uint64 flagged = 0, flaggedAndHeld = 0;

    for (int n = 0; n < 128; n += 8)
    {
        juce::uint64 flags, held;
        std::memcpy (&flags, previousNoteFlags + n, sizeof (flags));
        std::memcpy (&held, heldNotes + n, sizeof (held));
        flagged |= flags;
        flaggedAndHeld |= flags & held;
    }

    return flagged == 0 || flaggedAndHeld != 0;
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
