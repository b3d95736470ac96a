/*
 * Checks the container that carries modulation values from modulators to their consumers. A block
 * is divided into chunks of 64 samples; each chunk holds a limited number of values, and one list
 * of distinct targets covers the whole container. Producers call addValue() or merge(), and
 * consumers ask hasModulationTarget() and then combine() the matching values of a chunk with their
 * base value. Values apply in the order they were stored, so merging before adding matters.
 */
#include "modulation/ZKModulationData.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// numTags tells how many entries of tags are in use, so it is set together with them.
ZKModulationTarget makeTarget (int type, int level, int parameter, int owner, int effect, std::vector<int> tags = {})
{
    ZKModulationTarget t;
    t.type = type;
    t.level = level;
    t.parameter = parameter;
    t.ownerIndex = owner;
    t.effectIndex = effect;
    t.numTags = (int) tags.size();
    for (size_t i = 0; i < tags.size(); ++i)
        t.tags[i] = tags[i];
    return t;
}

ZKModulationValue makeValue (const ZKModulationTarget& target, int behaviour, double v)
{
    ZKModulationValue value;
    value.target = target;
    value.modBehavior = behaviour;
    value.value = v;
    return value;
}
} // namespace

TEST (ModulationData, ChunkCountsForBlockSizes)
{
    // The block size is divided by 64 and rounded up: 150 samples need 3 chunks (64, 64 and 22),
    // and 4097 need 65 because of a single extra sample.
    const std::pair<int, int> cases[] = { { 0, 0 },   { 1, 1 },   { 63, 1 },  { 64, 1 },  { 65, 2 },   { 100, 2 },
                                          { 150, 3 }, { 441, 7 }, { 511, 8 }, { 512, 8 }, { 513, 9 }, { 4097, 65 } };
    for (const auto& [block, chunks] : cases)
        EXPECT_EQ (ZKModulationData::numChunksFor (block), chunks) << block;
}

TEST (ModulationData, MatcherFollowsOwnerTagAndEffectRules)
{
    struct Case
    {
        ZKModulationTarget stored;
        int owner, effect;
        std::vector<int> tags;
        bool expected;
        const char* what;
    };

    // The stored target comes first, then the owner, effect and tags asked for. Without tags, the
    // owner must be equal or asked as -1. With tags, one shared tag is enough whatever the owner;
    // otherwise the owners must be equal and -1 no longer helps. An effect asked as -1 matches any
    // stored effect, but a stored -1 does not match an asked 3.
    const Case cases[] = {
        { makeTarget (1, 2, 3, 0, -1), -1, -1, {}, true, "wildcard owner" },
        { makeTarget (1, 2, 3, 4, -1), 4, -1, {}, true, "same owner" },
        { makeTarget (1, 2, 3, 4, -1), 2, -1, {}, false, "other owner" },
        { makeTarget (1, 2, 3, 9, -1, { 7, 5 }), 2, -1, { 5 }, true, "shared tag, any owner" },
        { makeTarget (1, 2, 3, 2, -1, { 7 }), 2, -1, { 5 }, true, "no shared tag, same owner" },
        { makeTarget (1, 2, 3, 3, -1, { 7 }), 2, -1, { 5 }, false, "no shared tag, other owner" },
        { makeTarget (1, 2, 3, 3, -1, { 7 }), -1, -1, { 5 }, false, "tags given: -1 is no wildcard" },
        { makeTarget (1, 2, 3, 0, 4), -1, -1, {}, true, "wildcard effect" },
        { makeTarget (1, 2, 3, 0, 4), -1, 4, {}, true, "same effect" },
        { makeTarget (1, 2, 3, 0, 4), -1, 3, {}, false, "other effect" },
        { makeTarget (1, 2, 3, 0, -1), -1, 3, {}, false, "stored -1 effect only for wildcards" },
        { makeTarget (9, 2, 3, 0, -1), -1, -1, {}, false, "other type" },
        { makeTarget (1, 9, 3, 0, -1), -1, -1, {}, false, "other level" },
        { makeTarget (1, 2, 9, 0, -1), -1, -1, {}, false, "other parameter" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.stored.matches (1, 2, 3, c.owner, c.effect, c.tags.data(), (int) c.tags.size()), c.expected) << c.what;
}

TEST (ModulationData, CombineRulesApplyInStoredOrder)
{
    const auto target = makeTarget (1, 2, 3, 0, -1);
    const auto other = makeTarget (1, 2, 4, 0, -1);

    struct Case
    {
        std::vector<ZKModulationValue> values;
        double base, expected;
    };

    // Behaviour 0 replaces the running value, 1 adds, 2 multiplies, and 3 changes nothing. From
    // base 10, set 0.5 then add 0.25 gives 0.75; in the other order the set discards the sum 10.25
    // and gives 0.5. In the fourth case (1 + 1) * 3 = 6.
    const Case cases[] = {
        { { makeValue (target, 0, 0.5), makeValue (target, 1, 0.25) }, 10.0, 0.75 },
        { { makeValue (target, 1, 0.25), makeValue (target, 0, 0.5) }, 10.0, 0.5 },
        { { makeValue (target, 2, 0.5) }, 10.0, 5.0 },
        { { makeValue (target, 1, 1.0), makeValue (target, 2, 3.0) }, 1.0, 6.0 },
        { { makeValue (target, 3, 99.0) }, 10.0, 10.0 },
        { { makeValue (other, 0, 99.0) }, 10.0, 10.0 },
        { {}, 7.0, 7.0 },
    };

    for (const auto& c : cases)
    {
        ZKModulationData data (1, 4);
        for (const auto& v : c.values)
            data.addValue (0, v);
        EXPECT_DOUBLE_EQ (ZKModulationData::combine (*data.getChunk (0), c.base, 1, 2, 3, 0, -1, nullptr, 0), c.expected);
    }
}

TEST (ModulationData, FullChunksDropValuesButStillListTheirTargets)
{
    // Two chunks with room for one value each, so the second value for a chunk is already too
    // many.
    ZKModulationData data (2, 1);
    const auto a = makeTarget (1, 2, 3, 0, -1);
    const auto b = makeTarget (1, 2, 3, 1, -1);

    EXPECT_FALSE (data.hasModulationTarget (1, 2, 3, -1, -1, nullptr, 0));
    data.addValue (0, makeValue (a, 0, 0.5));
    data.addValue (1, makeValue (b, 0, 0.7));
    data.addValue (1, makeValue (a, 0, 0.9)); // chunk 1 is full

    EXPECT_EQ (data.getChunk (1)->count, 1);
    // Only distinct targets are counted: `a` was listed by its first value and `b` by its own.
    EXPECT_EQ (data.targets.size(), 2);
    EXPECT_EQ (data.getNumUsedChunks(), 2);
    EXPECT_TRUE (data.hasModulationTarget (1, 2, 3, 0, -1, nullptr, 0));
    // the consumer of `a` keeps its base value where its value was dropped
    EXPECT_DOUBLE_EQ (ZKModulationData::combine (*data.getChunk (1), 0.1, 1, 2, 3, 0, -1, nullptr, 0), 0.1);

    // negative chunk indexes are ignored; larger ones grow the data
    data.addValue (-1, makeValue (a, 0, 1.0));
    data.addValue (3, makeValue (a, 0, 1.0));
    EXPECT_EQ (data.chunks.size(), 4);
    // The used count is the highest written index plus one, so the empty chunk 2 is included. New
    // chunks take the capacity the container was built with.
    EXPECT_EQ (data.getNumUsedChunks(), 4);
    EXPECT_EQ (data.getChunk (3)->capacity, 1);
}

TEST (ModulationData, TargetsAreListedOnceByKeysAndTagOrder)
{
    ZKModulationData data (1, 8);
    // addTarget() returns whether the target was new. Listing compares more strictly than
    // matching: tags in another order, or effect 0 instead of -1, make a separate entry.
    EXPECT_TRUE (data.addTarget (makeTarget (1, 2, 3, 0, -1, { 1, 2 })));
    EXPECT_FALSE (data.addTarget (makeTarget (1, 2, 3, 0, -1, { 1, 2 })));
    EXPECT_TRUE (data.addTarget (makeTarget (1, 2, 3, 0, -1, { 2, 1 })));
    EXPECT_TRUE (data.addTarget (makeTarget (1, 2, 3, 0, 0, { 1, 2 })));
    EXPECT_EQ (data.targets.size(), 3);
}

TEST (ModulationData, SizingClearingResettingAndMerging)
{
    // A negative chunk count is refused as a whole, so the capacity of 4 is not taken over either.
    ZKModulationData empty (-1, 4);
    EXPECT_EQ (empty.chunks.size(), 0);
    EXPECT_EQ (empty.valuesPerChunk, 0);

    ZKModulationData data (2, 2);
    const auto t = makeTarget (1, 2, 3, 0, -1);
    data.addValue (0, makeValue (t, 0, 0.25));
    data.addValue (1, makeValue (t, 0, 0.5));

    data.setSize (-1, 2);
    EXPECT_EQ (data.chunks.size(), 2);
    // Growing the number of chunks keeps the stored values, while a changed capacity, as in the
    // second call below, empties the chunks.
    data.setSize (4, 2);
    EXPECT_EQ (data.chunks.size(), 4);
    EXPECT_DOUBLE_EQ (data.getChunk (1)->values[0].value, 0.5);
    data.setSize (4, 3);
    EXPECT_EQ (data.getChunk (0)->capacity, 3);
    EXPECT_EQ (data.getChunk (0)->count, 0);
    data.setSize (2, 3);
    EXPECT_EQ (data.chunks.size(), 2);

    // merge copies chunk k into chunk k
    auto global = std::make_shared<ZKModulationData> (2, 2);
    global->addValue (0, makeValue (t, 0, 0.1));
    global->addValue (1, makeValue (t, 1, 0.2));
    // Three places per chunk leave room for the merged value and the one added after it.
    auto voice = std::make_shared<ZKModulationData> (2, 3);
    voice->merge (global);
    voice->addValue (1, makeValue (t, 2, 3.0));
    EXPECT_EQ (voice->getNumUsedChunks(), 2);
    // The merged value stands first: (1.0 + 0.2) * 3.0 = 3.6. In the other order the result would
    // be 3.2.
    EXPECT_DOUBLE_EQ (ZKModulationData::combine (*voice->getChunk (1), 1.0, 1, 2, 3, 0, -1, nullptr, 0), 3.6);

    // clear keeps storage
    auto* chunkStorage = voice->getChunk (0)->values.get();
    voice->clear();
    EXPECT_FALSE (voice->hasValues());
    EXPECT_EQ (voice->targets.size(), 0);
    EXPECT_EQ (voice->getChunk (0)->count, 0);
    // The same pointer shows that clear() only resets the counts and allocates nothing, so it can
    // run before each block on the render side.
    EXPECT_EQ (voice->getChunk (0)->values.get(), chunkStorage);
    EXPECT_FALSE (voice->hasModulationTarget (1, 2, 3, -1, -1, nullptr, 0));

    voice->merge (global);
    voice->reset();
    EXPECT_EQ (voice->getNumUsedChunks(), 0);
    EXPECT_EQ (voice->getChunk (0)->count, 0);
    // reset() goes further than clear() and also wipes the stored values; the 0.1 just merged must
    // be gone.
    EXPECT_DOUBLE_EQ (voice->getChunk (0)->values[0].value, 0.0);
}
