#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The identity of a modulation destination, taken from the binding that names it. */
struct ZKModulationTarget
{
    static constexpr int maxTags = 128;

    int level = 0;     // BindingLevel
    int type = 0;      // BindingType
    int parameter = 0; // BindingParameter
    int ownerIndex = -1;
    int effectIndex = -1;
    int tags[maxTags] = {};
    int numTags = 0;

    // Whether a consumer with these keys takes values meant for this target. A negative ownerIndex
    // (when the consumer gives no tags) or effectIndex of the consumer is a wildcard. Note: type first.
    bool matches (int type, int level, int parameter, int ownerIndex, int effectIndex, const int* tags,
                  int numTags) const noexcept;

    // Same keys and the same tags in the same order.
    bool operator== (const ZKModulationTarget& other) const noexcept;
    bool operator!= (const ZKModulationTarget& other) const noexcept { return ! operator== (other); }
};

/** One computed value. modBehavior: 0 replace, 1 add, 2 multiply. */
struct ZKModulationValue
{
    ZKModulationTarget target;
    int modBehavior = 0;
    double value = 0.0;
};

/**
    The modulation values of one audio block: per 64-sample chunk one value per binding of the
    modulators that wrote it, and the list of distinct targets that received values.

    Sized by its owner for the largest block it prepared for; clear() keeps all storage, so a block of
    that size allocates nothing. Always held in a shared pointer.
*/
class ZKModulationData
{
public:
    static constexpr int samplesPerChunk = 64;

    struct Chunk
    {
        explicit Chunk (int capacity);

        // Appends while there is room; a value arriving at a full chunk is dropped.
        void add (const ZKModulationValue& value) noexcept;

        std::unique_ptr<ZKModulationValue[]> values;
        int capacity = 0;
        int count = 0;
    };

    ZKModulationData (int numChunks, int valuesPerChunk);

    // The chunk count for a block size: the ceiling of blockSize / 64.
    static int numChunksFor (int blockSize) noexcept;

    void setSize (int numChunks, int valuesPerChunk);
    void addValue (int chunkIndex, const ZKModulationValue& value);
    bool addTarget (const ZKModulationTarget& target);
    void merge (std::shared_ptr<ZKModulationData> other);

    // Empties the data for the next block, keeping every allocation.
    void clear() noexcept;

    // Empties the data and overwrites the used values with defaults (when the owner rebuilds its modulators).
    void reset();

    bool hasModulationTarget (int type, int level, int parameter, int ownerIndex, int effectIndex, const int* tags,
                              int numTags) const noexcept;

    bool hasValues() const noexcept { return numUsedChunks > 0; }
    int getNumUsedChunks() const noexcept { return numUsedChunks; }
    Chunk* getChunk (int index) const noexcept { return chunks[index]; }

    // The consumer's rule: starting from its base value, every value of the chunk whose target matches,
    // in stored order, replaces (0), adds to (1) or multiplies (2) the result; other codes change nothing.
    static double combine (const Chunk& chunk, double baseValue, int type, int level, int parameter, int ownerIndex,
                           int effectIndex, const int* tags, int numTags) noexcept;

    juce::OwnedArray<Chunk> chunks;
    juce::Array<ZKModulationTarget> targets;
    int numChunks = 0;
    int numUsedChunks = 0;
    int valuesPerChunk = 0;
};
