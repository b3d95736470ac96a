#include "engine/ZKZoneIndex.h"

#include <utility>

ZKZoneIndex::ZKZoneIndex (juce::ReferenceCountedArray<ZKSamplerSound> zonesToIndex, juce::uint32 soundsGeneration)
    : zones (std::move (zonesToIndex)), generation (soundsGeneration)
{
    std::array<int, 128> counts {};

    // A word of the note set at a time: the set's own search goes bit by bit, which for a million
    // zones is most of the index's time.
    const auto forEachNote = [] (const ZKSamplerSound& zone, auto&& f)
    {
        const auto& notes = zone.getMidiNotes();

        for (int word = 0; word < 4; ++word)
            for (auto bits = notes.getBitRangeAsInt (word * 32, 32); bits != 0; bits &= bits - 1)
                f (word * 32 + juce::countNumberOfBits ((bits & (0u - bits)) - 1u)); // the lowest set bit's place
    };

    for (auto* zone : zones)
        if (zone != nullptr)
            forEachNote (*zone, [&counts] (int n) { ++counts[(size_t) n]; });

    for (int n = 0; n < 128; ++n)
        offsets[(size_t) n + 1] = offsets[(size_t) n] + counts[(size_t) n];

    positions.resize ((size_t) offsets[128]);
    std::array<int, 128> filled {};

    for (int position = 0; position < zones.size(); ++position)
        if (auto* zone = zones.getObjectPointerUnchecked (position))
            forEachNote (*zone, [&] (int n) { positions[(size_t) (offsets[(size_t) n] + filled[(size_t) n]++)] = position; });
}

ZKZoneIndex::Positions ZKZoneIndex::getPositionsFor (int note) const noexcept
{
    if (! juce::isPositiveAndBelow (note, 128))
        return {};

    const int* data = positions.data();
    return { data + offsets[(size_t) note], data + offsets[(size_t) note + 1] };
}
