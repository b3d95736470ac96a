/*
 * Stores the modulation values of a block in chunks and lets consumers apply the ones meant for
 * them. addValue appends a value to its chunk and records its target once in a list for the whole
 * block. A consumer can ask hasModulationTarget whether that list concerns it, then call combine
 * for a chunk; both use ZKModulationTarget::matches, so they agree on what counts as a match.
 * clear or reset empties the data for reuse.
 */
#include "modulation/ZKModulationData.h"

#include <cmath>

bool ZKModulationTarget::matches (int typeToMatch, int levelToMatch, int parameterToMatch, int ownerToMatch,
                                  int effectToMatch, const int* tagsToMatch, int numTagsToMatch) const noexcept
{
    if (type != typeToMatch || level != levelToMatch || parameter != parameterToMatch)
        return false;

    bool ownerMatches = false;

    // With tags, one shared tag is enough: a consumer tagged 3 and 7 takes a target tagged 7. If
    // none is shared, the owner must be equal, and a negative owner is no wildcard on this path.
    // Without tags, the target's own tags are ignored.
    if (numTagsToMatch > 0 && tagsToMatch != nullptr)
    {
        for (int i = 0; i < numTagsToMatch && ! ownerMatches; ++i)
            for (int j = 0; j < juce::jmin (numTags, maxTags); ++j)
                if (tagsToMatch[i] == tags[j])
                {
                    ownerMatches = true;
                    break;
                }

        if (! ownerMatches)
            ownerMatches = ownerToMatch == ownerIndex;
    }
    else
    {
        ownerMatches = ownerToMatch < 0 || ownerToMatch == ownerIndex;
    }

    if (! ownerMatches)
        return false;

    // The wildcard works one way: a consumer with effect -1 takes a target for effect 2, but a
    // consumer with effect 2 does not take a target whose effect is -1.
    return effectToMatch < 0 || effectToMatch == effectIndex;
}

bool ZKModulationTarget::operator== (const ZKModulationTarget& other) const noexcept
{
    if (numTags != other.numTags || level != other.level || type != other.type || parameter != other.parameter
        || ownerIndex != other.ownerIndex || effectIndex != other.effectIndex)
        return false;

    // Compared position by position, so tags 3, 7 and 7, 3 make two different targets.
    for (int i = 0; i < juce::jmin (numTags, maxTags); ++i)
        if (tags[i] != other.tags[i])
            return false;

    return true;
}

//==============================================================================
ZKModulationData::Chunk::Chunk (int capacityToUse)
    : values (new ZKModulationValue[(size_t) juce::jmax (0, capacityToUse)]()), capacity (juce::jmax (0, capacityToUse))
{
}

void ZKModulationData::Chunk::add (const ZKModulationValue& value) noexcept
{
    if (count < capacity)
        values[(size_t) count++] = value;
}

//==============================================================================
ZKModulationData::ZKModulationData (int numChunksToUse, int valuesPerChunkToUse)
{
    // A negative size leaves an empty object with both counts at 0.
    if (numChunksToUse < 0 || valuesPerChunkToUse < 0)
        return;

    for (int i = 0; i < numChunksToUse; ++i)
        chunks.add (new Chunk (valuesPerChunkToUse));

    numChunks = numChunksToUse;
    valuesPerChunk = valuesPerChunkToUse;
    // every binding can name a distinct target: room for all of them, so no block needs to grow the list
    targets.ensureStorageAllocated (valuesPerChunk);
}

int ZKModulationData::numChunksFor (int blockSize) noexcept
{
    // 64 samples need 1 chunk and 65 need 2; zero or a negative size needs none.
    return (int) std::ceil ((float) juce::jmax (0, blockSize) / (float) samplesPerChunk);
}

void ZKModulationData::setSize (int newNumChunks, int newValuesPerChunk)
{
    if (newNumChunks < 0 || newValuesPerChunk < 0)
        return;

    while (chunks.size() > newNumChunks)
        chunks.removeLast();

    // New chunks get the old capacity at first, and the block below replaces them if it changes.
    // Going from 4 chunks of 10 to 8 of 20 adds four of 10, then replaces all eight.
    while (chunks.size() < newNumChunks)
        chunks.add (new Chunk (valuesPerChunk));

    numChunks = newNumChunks;
    // Readers go by this count, so it must not point past the chunks that remain.
    numUsedChunks = juce::jmin (numUsedChunks, numChunks);

    if (newValuesPerChunk != valuesPerChunk)
    {
        for (int i = 0; i < chunks.size(); ++i)
            if (chunks[i]->capacity != newValuesPerChunk)
                chunks.set (i, new Chunk (newValuesPerChunk), true);

        valuesPerChunk = newValuesPerChunk;
        targets.ensureStorageAllocated (valuesPerChunk);
    }
}

void ZKModulationData::addValue (int chunkIndex, const ZKModulationValue& value)
{
    if (chunkIndex < 0)
        return;

    // An index past the end grows the list, which allocates: index 3 with 2 chunks present makes
    // 4.
    if (numChunks < chunkIndex + 1)
        setSize (chunkIndex + 1, valuesPerChunk);

    chunks.getUnchecked (chunkIndex)->add (value);
    addTarget (value.target);
    // The count is the highest index written plus one, so a chunk below it may hold no values.
    numUsedChunks = juce::jmax (numUsedChunks, chunkIndex + 1);
}

bool ZKModulationData::addTarget (const ZKModulationTarget& target)
{
    // This linear search keeps the list free of duplicates, so a target driven in many chunks is
    // tested once per query.
    for (const auto& listed : targets)
        if (listed == target)
            return false;

    targets.add (target);
    return true;
}

void ZKModulationData::merge (std::shared_ptr<ZKModulationData> other)
{
    // Merging with itself would append to the chunk being read and move the loop's end until the
    // chunk was full.
    if (other == nullptr || other.get() == this)
        return;

    for (int k = 0; k < other->numUsedChunks; ++k)
    {
        const auto* chunk = other->chunks[k];
        if (chunk == nullptr)
            continue;
        for (int i = 0; i < chunk->count; ++i)
            addValue (k, chunk->values[(size_t) i]);
    }
}

void ZKModulationData::clear() noexcept
{
    numUsedChunks = 0;
    targets.clearQuick();
    // Old values stay in memory beyond count, where the loops over a chunk do not reach.
    for (auto* chunk : chunks)
        chunk->count = 0;
}

void ZKModulationData::reset()
{
    numUsedChunks = 0;
    targets.clearQuick();
    for (auto* chunk : chunks)
    {
        // The overwriting has to come before count is zeroed, since count tells how many values
        // were used.
        for (int i = 0; i < chunk->count; ++i)
            chunk->values[(size_t) i] = ZKModulationValue();
        chunk->count = 0;
    }
}

// Answers for the whole block: true does not mean that each chunk holds a value for the target.
bool ZKModulationData::hasModulationTarget (int type, int level, int parameter, int ownerIndex, int effectIndex,
                                            const int* tags, int numTags) const noexcept
{
    if (numUsedChunks == 0)
        return false;

    for (const auto& target : targets)
        if (target.matches (type, level, parameter, ownerIndex, effectIndex, tags, numTags))
            return true;

    return false;
}

double ZKModulationData::combine (const Chunk& chunk, double baseValue, int type, int level, int parameter,
                                  int ownerIndex, int effectIndex, const int* tags, int numTags) noexcept
{
    double result = baseValue;

    for (int i = 0; i < chunk.count; ++i)
    {
        const auto& v = chunk.values[(size_t) i];
        if (! v.target.matches (type, level, parameter, ownerIndex, effectIndex, tags, numTags))
            continue;

        // Order matters: from a base of 0.5, adding 0.25 and then multiplying by 2 gives 1.5,
        // while the reverse gives 1.25. A replace discards what came before it, the base included.
        // The result is not limited to a range.
        switch (v.modBehavior)
        {
            case 0: result = v.value; break;
            case 1: result += v.value; break;
            case 2: result *= v.value; break;
            default: break;
        }
    }

    return result;
}
