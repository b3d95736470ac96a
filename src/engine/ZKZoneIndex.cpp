#include "engine/ZKZoneIndex.h"

#include <utility>
#include <vector>

ZKZoneIndex::ZKZoneIndex (juce::ReferenceCountedArray<ZKSamplerSound> zonesToIndex, juce::uint32 soundsGeneration)
    : zones (std::move (zonesToIndex)), generation (soundsGeneration)
{
    std::array<int, 128> counts {};

    // Each zone's notes are read once, a word at a time (the set's own search went bit by bit, which
    // for a million zones was most of the index's time), and both passes use what was read: the
    // builder may run beside the thread that changes a zone's notes, and the two passes must agree.
    std::vector<std::array<juce::uint32, 4>> notes ((size_t) zones.size());

    const auto forEachSetBit = [] (const std::array<juce::uint32, 4>& words, auto&& f)
    {
        for (int word = 0; word < 4; ++word)
            for (auto bits = words[(size_t) word]; bits != 0; bits &= bits - 1)
                f (word * 32 + juce::countNumberOfBits ((bits & (0u - bits)) - 1u)); // the lowest set bit's place
    };

    for (int position = 0; position < zones.size(); ++position)
        if (auto* zone = zones.getObjectPointerUnchecked (position))
        {
            auto& words = notes[(size_t) position];
            for (int word = 0; word < 4; ++word)
                words[(size_t) word] = zone->getNoteWord (word);

            forEachSetBit (words, [&counts] (int n) { ++counts[(size_t) n]; });
        }

    for (int n = 0; n < 128; ++n)
        offsets[(size_t) n + 1] = offsets[(size_t) n] + counts[(size_t) n];

    positions.resize ((size_t) offsets[128]);
    std::array<int, 128> filled {};

    for (int position = 0; position < zones.size(); ++position)
        forEachSetBit (notes[(size_t) position], [&] (int n) { positions[(size_t) (offsets[(size_t) n] + filled[(size_t) n]++)] = position; });

    // The controllers each zone answers to, read once as well (most zones answer to none).
    std::vector<std::pair<int, std::array<juce::uint32, 4>>> answering;
    std::array<int, 128> controllerCounts {};

    for (int position = 0; position < zones.size(); ++position)
    {
        auto* zone = zones.getObjectPointerUnchecked (position);

        if (zone == nullptr || ! zone->mayBeStartedByControllers())
            continue;

        std::array<juce::uint32, 4> words {};

        for (int c = 0; c < 128; ++c)
        {
            const auto range = zone->getControllerTriggerRange (c);

            if (range.lo < range.hiExclusive)
            {
                words[(size_t) (c >> 5)] |= 1u << (c & 31);
                ++controllerCounts[(size_t) c];
            }
        }

        answering.push_back ({ position, words });
    }

    for (int c = 0; c < 128; ++c)
        controllerOffsets[(size_t) c + 1] = controllerOffsets[(size_t) c] + controllerCounts[(size_t) c];

    controllerPositions.resize ((size_t) controllerOffsets[128]);
    std::array<int, 128> controllersFilled {};

    for (const auto& [position, words] : answering)
        forEachSetBit (words, [&, at = position] (int c)
                     { controllerPositions[(size_t) (controllerOffsets[(size_t) c] + controllersFilled[(size_t) c]++)] = at; });
}

ZKZoneIndex::Positions ZKZoneIndex::getPositionsFor (int note) const noexcept
{
    if (! juce::isPositiveAndBelow (note, 128))
        return {};

    const int* data = positions.data();
    return { data + offsets[(size_t) note], data + offsets[(size_t) note + 1] };
}

ZKZoneIndex::Positions ZKZoneIndex::getControllerPositionsFor (int controller) const noexcept
{
    if (! juce::isPositiveAndBelow (controller, 128))
        return {};

    const int* data = controllerPositions.data();
    return { data + controllerOffsets[(size_t) controller], data + controllerOffsets[(size_t) controller + 1] };
}
