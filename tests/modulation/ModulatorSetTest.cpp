/*
 * Checks the set that builds modulators from an element's children and renders their bindings into
 * modulation data. buildFromValueTree() keeps the children of one scope. renderModulation() then
 * goes through the block in chunks, writes one value per binding and advances the sources. The
 * data must be sized after the build, because its room per chunk is the number of bindings. The
 * final case counts heap allocations through replaced global operators, which affect the whole
 * program but count only on a thread that has switched counting on.
 */
#include "foundation/PropertyIds.h"
#include "modulation/ZKEnvelopeModulator.h"
#include "modulation/ZKLFOModulator.h"
#include "modulation/ZKModulatorSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

// Counts the allocations made by the thread that switched counting on (the render must make none).
namespace
{
// Kept per thread, so allocations made elsewhere at the same time do not disturb the count.
thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;

void* allocate (std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
    // malloc (0) may return null, which would look like a failure here, while operator new must
    // return a valid pointer even for size 0. Hence at least 1 byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// The operators are replaced as a set: memory from malloc has to go back through free, so the
// array and sized forms must follow the same pair.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
// The defaults describe a target in group 0 at amp level; extra attributes are set last and can
// override them.
juce::ValueTree makeBinding (const char* parameter, std::initializer_list<std::pair<const char*, juce::var>> extra = {})
{
    juce::ValueTree binding (PropertyIds::binding);
    binding.setProperty (PropertyIds::level, "group", nullptr);
    binding.setProperty (PropertyIds::type, "amp", nullptr);
    binding.setProperty (PropertyIds::parameter, parameter, nullptr);
    binding.setProperty (PropertyIds::groupIndex, 0, nullptr);
    for (const auto& [name, value] : extra)
        binding.setProperty (juce::Identifier (name), value, nullptr);
    return binding;
}

juce::ValueTree makeModulator (const juce::Identifier& kind, std::initializer_list<std::pair<const char*, juce::var>> attributes,
                               std::initializer_list<const char*> boundParameters = { "AMP_VOLUME" })
{
    juce::ValueTree element (kind);
    for (const auto& [name, value] : attributes)
        element.setProperty (juce::Identifier (name), value, nullptr);
    for (auto* parameter : boundParameters)
        element.appendChild (makeBinding (parameter), nullptr);
    return element;
}

juce::ValueTree makeModulators (std::initializer_list<juce::ValueTree> children)
{
    juce::ValueTree modulators (PropertyIds::modulators);
    // ValueTree is a reference to shared data, so changing a child through the returned tree also
    // reaches a set built from it.
    for (const auto& child : children)
        modulators.appendChild (child, nullptr);
    return modulators;
}

std::shared_ptr<ZKModulationData> makeData (const ZKModulatorSet& set, int blockSize)
{
    // Call this after buildFromValueTree(). Before it the binding count is 0, the chunks would
    // have no room and the rendered values would be dropped.
    return std::make_shared<ZKModulationData> (ZKModulationData::numChunksFor (blockSize), set.getTotalNumBindings());
}

// The index counts values in stored order: modulators in set order, and the bindings of one
// modulator in theirs.
double valueAt (const ZKModulationData& data, int chunk, int index)
{
    return data.getChunk (chunk)->values[(size_t) index].value;
}
} // namespace

TEST (ModulatorSet, ScopesSplitTheModulators)
{
    // A missing scope means global. "Voice" with a capital matches neither scope, so the third
    // modulator appears in neither set.
    auto modulators = makeModulators ({ makeModulator (PropertyIds::lfo, { { "scope", "voice" } }),
                                        makeModulator (PropertyIds::envelope, {}),
                                        makeModulator (PropertyIds::mpeTimbre, { { "scope", "Voice" } }) });

    ZKModulatorSet global (nullptr, nullptr), voice (nullptr, nullptr);
    global.buildFromValueTree (modulators, 44100.7, ZKModulatorSet::globalScope);
    voice.buildFromValueTree (modulators, 44100.0, ZKModulatorSet::voiceScope);

    ASSERT_EQ (global.modulators.size(), 1);
    EXPECT_EQ (global.modulators[0]->type, PropertyIds::envelope);
    // The set keeps a whole-number rate, so 44100.7 becomes 44100.
    EXPECT_EQ (global.sampleRate, 44100);
    ASSERT_EQ (voice.modulators.size(), 1);
    EXPECT_EQ (voice.modulators[0]->type, PropertyIds::lfo);

    // a global envelope never gets a note: it outputs 0
    auto data = makeData (global, 128);
    global.renderModulation (data, 128);
    ASSERT_EQ (data->getNumUsedChunks(), 2);
    EXPECT_DOUBLE_EQ (valueAt (*data, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ (valueAt (*data, 1, 0), 0.0);
}

TEST (ModulatorSet, OneValuePerBindingPerChunkInBindingOrder)
{
    auto modulators = makeModulators (
        { makeModulator (PropertyIds::mpePressure, { { "modAmount", 0.5 } }, { "AMP_VOLUME", "PAN", "LEVEL" }) });
    ZKModulatorSet set (nullptr, nullptr);
    set.buildFromValueTree (modulators, 44100.0, ZKModulatorSet::globalScope);
    EXPECT_EQ (set.getTotalNumBindings(), 3);

    auto data = makeData (set, 100);
    set.renderModulation (data, 100);
    ASSERT_EQ (data->getNumUsedChunks(), 2);
    const int parameters[] = { BindingParameter::AMP_VOLUME, BindingParameter::PAN, BindingParameter::LEVEL };
    // The pressure source does not change during the block, so both chunks must hold the same
    // three values in the order of the bindings.
    for (int chunk = 0; chunk < 2; ++chunk)
    {
        ASSERT_EQ (data->getChunk (chunk)->count, 3);
        for (int i = 0; i < 3; ++i)
        {
            const auto& v = data->getChunk (chunk)->values[(size_t) i];
            EXPECT_EQ (v.target.parameter, parameters[i]);
            EXPECT_EQ (v.target.level, BindingLevel::GROUP);
            EXPECT_EQ (v.target.type, BindingType::AMP);
            EXPECT_EQ (v.target.ownerIndex, 0);
            // Before a pressure arrives the modulator stands at 8192 of 16383, and with modAmount
            // 0.5 the value is about 0.25.
            EXPECT_NEAR (v.value, 0.5 * 8192.0 / 16383.0, 1.0e-6);
        }
    }
    // Six values were written, but a target is listed once however many chunks it appears in.
    EXPECT_EQ (data->targets.size(), 3);

    // a voice's pressure reaches its modulator before each chunk
    set.mpePressure = 16383;
    // Without clearing, index 0 would still hold the old value, and the full chunks would drop the
    // new ones.
    data->clear();
    set.renderModulation (data, 64);
    EXPECT_NEAR (valueAt (*data, 0, 0), 0.5, 1.0e-6);
}

TEST (ModulatorSet, EachChunkAdvancesTheSourceByItsLength)
{
    auto modulators = makeModulators ({ makeModulator (PropertyIds::lfo, { { "frequency", 10 } }) });
    ZKModulatorSet set (nullptr, nullptr);
    set.buildFromValueTree (modulators, 44100.0, ZKModulatorSet::globalScope);

    auto data = makeData (set, 150);
    set.renderModulation (data, 150); // chunks of 64, 64 and 22 samples
    ASSERT_EQ (data->getNumUsedChunks(), 3);
    // A chunk holds the source's value at its first sample, at 0, 64 and 128 here. The second is
    // sin (2 pi * 10 * 64 / 44100), about 0.091.
    for (int chunk = 0; chunk < 3; ++chunk)
        EXPECT_NEAR (valueAt (*data, chunk, 0), std::sin (juce::MathConstants<double>::twoPi * 10.0 * 64.0 * chunk / 44100.0),
                     1.0e-4)
            << chunk;

    // the next block starts 150 samples in
    data->clear();
    // The last chunk moved the source by its 22 samples. Had it moved by a full 64, this block
    // would start at sample 192 and give about 0.270 instead of 0.212.
    set.renderModulation (data, 64);
    EXPECT_NEAR (valueAt (*data, 0, 0), std::sin (juce::MathConstants<double>::twoPi * 10.0 * 150.0 / 44100.0), 1.0e-4);
}

TEST (ModulatorSet, RebuildsKeepOneModulatorPerChildOfTheScope)
{
    // unknown kinds make nothing
    ZKModulatorSet set (nullptr, nullptr);
    set.buildFromValueTree (makeModulators ({ makeModulator ("wobbler", {}) }), 44100.0, ZKModulatorSet::globalScope);
    EXPECT_EQ (set.modulators.size(), 0);
    EXPECT_EQ (set.getTotalNumBindings(), 0);
    // With no bindings the chunks have no room, and rendering must cope with that and write
    // nothing.
    auto empty = makeData (set, 64);
    set.renderModulation (empty, 64);
    EXPECT_FALSE (empty->hasValues());

    // same kind at the same position: kept and re-read; another kind: replaced
    auto modulators = makeModulators ({ makeModulator (PropertyIds::lfo, { { "frequency", 2 } }) });
    set.buildFromValueTree (modulators, 44100.0, ZKModulatorSet::globalScope);
    auto* first = set.modulators[0];
    modulators.getChild (0).setProperty (PropertyIds::frequency, 3, nullptr);
    set.buildFromValueTree (modulators, 48000.0, ZKModulatorSet::globalScope);
    // The same pointer means the modulator was not recreated, so what it holds can carry on across
    // a rebuild while frequency and rate are updated.
    ASSERT_EQ (set.modulators[0], first);
    EXPECT_FLOAT_EQ (static_cast<ZKLFOModulator*> (first)->frequency, 3.0f);
    EXPECT_DOUBLE_EQ (static_cast<ZKLFOModulator*> (first)->sampleRate, 48000.0);

    // The envelope now stands where the LFO was, so position alone must not decide whether a
    // modulator is kept.
    modulators.removeChild (0, nullptr);
    modulators.appendChild (makeModulator (PropertyIds::envelope, {}), nullptr);
    set.buildFromValueTree (modulators, 48000.0, ZKModulatorSet::globalScope);
    ASSERT_EQ (set.modulators.size(), 1);
    EXPECT_EQ (set.modulators[0]->type, PropertyIds::envelope);

    // a global child before a voice child: every rebuild of the voice set keeps exactly one envelope
    auto mixed = makeModulators ({ makeModulator (PropertyIds::lfo, {}),
                                   makeModulator (PropertyIds::envelope, { { "scope", "voice" } }) });
    ZKModulatorSet voice (nullptr, nullptr);
    // The envelope is child 1 of the element but modulator 0 of the voice set. Comparing by child
    // index would miss the existing modulator and could add another at each rebuild.
    for (int note = 0; note < 3; ++note)
        voice.buildFromValueTree (mixed, 44100.0, ZKModulatorSet::voiceScope);
    ASSERT_EQ (voice.modulators.size(), 1);
    EXPECT_EQ (voice.getTotalNumBindings(), 1);

    // fewer children: the extra modulators go
    voice.buildFromValueTree (makeModulators ({}), 44100.0, ZKModulatorSet::voiceScope);
    EXPECT_EQ (voice.modulators.size(), 0);
}

TEST (ModulatorSet, MidiControllerModulatorsFollowTheirController)
{
    int controllers[ZKModulatorSet::numControllers] = {};
    auto modulators = makeModulators ({ makeModulator (PropertyIds::midiCC, { { "number", 7 }, { "modAmount", 0.5 } }),
                                        makeModulator (PropertyIds::midiCC, { { "number", 200 } }) });

    ZKModulatorSet set (nullptr, nullptr);
    // The set keeps only a pointer to this array and reads it while rendering, so the array must
    // outlive the set. Values written after this line are still seen.
    set.controllerValues = controllers;
    set.buildFromValueTree (modulators, 44100.0, ZKModulatorSet::globalScope);

    auto data = makeData (set, 64);
    controllers[7] = 127;
    set.renderModulation (data, 64);
    // Controller value 127 is full scale, 1.0, and modAmount halves it.
    EXPECT_DOUBLE_EQ (valueAt (*data, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ (valueAt (*data, 0, 1), 0.0); // no such controller

    controllers[7] = 0;
    data->clear();
    set.renderModulation (data, 64);
    EXPECT_DOUBLE_EQ (valueAt (*data, 0, 0), 0.0);

    auto* cc = static_cast<ZKMidiCCModulator*> (set.modulators[0]);
    // The modulator follows its element directly, with no rebuild.
    modulators.getChild (0).setProperty (PropertyIds::number, 9, nullptr);
    EXPECT_EQ (cc->number, 9);
}

TEST (ModulatorSet, RenderingAVoiceSetAfterPrepareAllocatesNothing)
{
    auto modulators = makeModulators ({
        makeModulator (PropertyIds::lfo, { { "scope", "voice" }, { "shape", "saw" } }, { "AMP_VOLUME", "PAN" }),
        makeModulator (PropertyIds::envelope, { { "scope", "voice" }, { "attack", 0.01 } }),
        makeModulator (PropertyIds::mpeTimbre, { { "scope", "voice" } }),
        makeModulator (PropertyIds::midiCC, { { "scope", "voice" }, { "number", 1 } }),
    });

    // Gives the envelope a second binding with a translation table, so that the table path is
    // rendered under the allocation count as well.
    auto table = makeBinding ("FX_MIX", { { "translation", "table" }, { "translationTable", "0,0;0.5,1;1,0" }, { "tags", "" } });
    modulators.getChild (1).appendChild (table, nullptr);

    int controllers[ZKModulatorSet::numControllers] = {};
    controllers[1] = 64;

    ZKModulatorSet voice (nullptr, nullptr);
    voice.controllerValues = controllers;
    // Set before the build, and used below to size the data for the largest block, 512 samples or
    // 8 chunks.
    voice.blockSize = 512;
    voice.buildFromValueTree (modulators, 44100.0, ZKModulatorSet::voiceScope);
    // Without a note the envelope would stay idle, and its attack and later stages would not be
    // exercised.
    for (auto* m : voice.modulators)
        m->noteOn();

    // Empty data with the same number of chunks: merge() runs under the count but adds no values.
    auto global = std::make_shared<ZKModulationData> (ZKModulationData::numChunksFor (512), 2);
    auto data = makeData (voice, voice.blockSize);

    // Counting starts only after sets and data exist, and stops before the checks, since building
    // may allocate and the test macros may too.
    countingAllocations = true;
    allocationCount = 0;
    // The sizes cover full blocks, a short last chunk (301 = 4 * 64 + 45), a single sample,
    // exactly one chunk and one sample less than full.
    for (int block : { 512, 301, 1, 64, 511, 512 })
    {
        // The order matters: clear first, or the chunks would be full from the block before; then
        // merge, so the global values stand ahead of the voice's own.
        data->clear();
        data->merge (global);
        voice.renderModulation (data, block);
    }
    countingAllocations = false;

    EXPECT_EQ (allocationCount, 0);
    EXPECT_EQ (data->getNumUsedChunks(), 8);
    // The last of the 8 chunks must hold a value for each of the 6 bindings: 2 for the LFO, 2 for
    // the envelope and 1 each for the other two. A lower count would mean dropped values.
    EXPECT_EQ (data->getChunk (7)->count, voice.getTotalNumBindings());
}
