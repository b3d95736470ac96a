#pragma once

#include "engine/ZKSamplerSound.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// The engine's zones by the notes their ranges hold, and by the controllers that start them, so that
// a note or controller event looks only at the zones that can play it. For each note (controller) it
// gives the positions in the sound list of those zones, in the list's order: walking them and testing
// each zone's trigger chooses exactly what a walk over the whole list chooses. Built off the audio
// thread from one state of the sound list (its generation) and never changed afterwards; it holds its
// zones, so a reader that holds the index holds them too.
class ZKZoneIndex
{
public:
    ZKZoneIndex (juce::ReferenceCountedArray<ZKSamplerSound> zones, juce::uint32 soundsGeneration);

    // The sound list's generation this index was built from.
    juce::uint32 getGeneration() const noexcept { return generation; }

    int getNumZones() const noexcept { return zones.size(); }
    ZKSamplerSound* getZone (int position) const noexcept { return zones.getObjectPointerUnchecked (position); }

    // The positions of the zones whose range holds the note, ascending; empty for a note outside 0..127.
    struct Positions
    {
        const int* first = nullptr;
        const int* last = nullptr;
        const int* begin() const noexcept { return first; }
        const int* end() const noexcept { return last; }
        bool empty() const noexcept { return first == last; }
    };

    Positions getPositionsFor (int note) const noexcept;

    // The positions of the zones with a range of values of the controller that starts them, ascending;
    // empty for a controller outside 0..127.
    Positions getControllerPositionsFor (int controller) const noexcept;

    // Whether any zone is started by a controller.
    bool hasControllerZones() const noexcept { return controllerOffsets[128] > 0; }

    // Calls visit for the zone at every position that holds noteA or noteB, ascending, each once
    // (noteB may be noteA, or -1 for none).
    template <typename Visit>
    void forEachZoneOf (int noteA, int noteB, Visit&& visit) const
    {
        const auto a = getPositionsFor (noteA);
        const auto b = noteB == noteA ? Positions {} : getPositionsFor (noteB);
        const int* i = a.first;
        const int* j = b.first;

        while (i != a.last || j != b.last)
        {
            int position;

            if (j == b.last || (i != a.last && *i < *j))
                position = *i++;
            else if (i == a.last || *j < *i)
                position = *j++;
            else
            {
                position = *i++;
                ++j;
            }

            visit (zones.getObjectPointerUnchecked (position));
        }
    }

private:
    juce::ReferenceCountedArray<ZKSamplerSound> zones;
    juce::uint32 generation = 0;
    std::array<int, 129> offsets {}; // the positions of note n are positions[offsets[n] .. offsets[n + 1])
    std::vector<int> positions;
    std::array<int, 129> controllerOffsets {}; // the same for the zones that controller c starts
    std::vector<int> controllerPositions;

    JUCE_DECLARE_NON_COPYABLE (ZKZoneIndex)
};
