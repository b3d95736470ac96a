/*
 * Keeps the modulators of one scope in step with the preset tree and turns their outputs into
 * modulation data. buildFromValueTree matches modulators to elements by position and reuses those
 * whose kind still fits. renderModulation then goes chunk by chunk: it feeds outside values into
 * the MPE and controller modulators, reads an output, writes one value per binding, and moves the
 * modulator on to the next chunk.
 */
#include "modulation/ZKModulatorSet.h"

#include "foundation/PropertyIds.h"
#include "modulation/ZKEnvelopeModulator.h"
#include "modulation/ZKLFOModulator.h"

#include <cstring>

ZKModulatorSet::ZKModulatorSet (ZKMPESampler* engineToUse, ZKTagIndexSource* instrumentToUse)
    : engine (engineToUse), instrument (instrumentToUse)
{
}

ZKModulatorSet::~ZKModulatorSet() = default;

// The caller takes ownership. An unknown element type gives null, which buildFromValueTree skips
// without using up a position.
ZKModulator* ZKModulatorSet::createModulator (const juce::ValueTree& child) const
{
    namespace ids = PropertyIds;

    if (child.hasType (ids::lfo))
        return new ZKLFOModulator (engine, instrument, child, wavetables);
    if (child.hasType (ids::envelope))
        return new ZKEnvelopeModulator (instrument, child);
    if (child.hasType (ids::midiCC))
        return new ZKMidiCCModulator (engine, instrument, child);
    if (child.hasType (ids::mpeTimbre))
        return new ZKMPETimbreModulator (instrument, child);
    if (child.hasType (ids::mpePressure))
        return new ZKMPEPressureModulator (instrument, child);
    return nullptr;
}

void ZKModulatorSet::buildFromValueTree (juce::ValueTree modulatorsElement, double newSampleRate, int scope)
{
    sampleRate = (int) newSampleRate;
    const juce::String wantedScope = scope == voiceScope ? "voice" : "global";

    // Positions count only the children of this scope, so each such child has exactly one modulator
    // however the scopes are interleaved, and a rebuild finds the modulator it built before.
    int position = 0;
    int elementIndex = -1;

    for (const auto& child : modulatorsElement)
    {
        // Counted before the scope test, because bindings address a modulator by its place among
        // all children. For children voice, global, voice, the voice set has positions 0 and 1 but
        // element indices 0 and 2.
        ++elementIndex;

        if (child.getProperty (PropertyIds::scope, "global").toString() != wantedScope)
            continue;

        // OwnedArray returns null for an index past its end, so a position without a modulator
        // falls through to creation.
        if (auto* existing = modulators[position]; existing != nullptr && existing->type == child.getType())
        {
            existing->setValueTree (child);
            existing->setSampleRate (sampleRate);
            existing->elementIndex = elementIndex;
            ++position;
            continue;
        }

        auto* created = createModulator (child);
        if (created == nullptr)
            continue;

        created->setSampleRate (sampleRate);
        created->elementIndex = elementIndex;
        // A modulator of another kind sits at this position; passing true deletes it as it is
        // replaced.
        if (position < modulators.size())
            modulators.set (position, created, true);
        else
            modulators.add (created);
        ++position;
    }

    while (modulators.size() > position)
        modulators.removeLast();
}

void ZKModulatorSet::applyParameterAtOnce (int elementIndex, int parameter, const juce::var& value) noexcept
{
    // attributeFor gives null when the kind has no such setting, and the value is then dropped.
    for (auto* modulator : modulators)
        if (modulator != nullptr && modulator->elementIndex == elementIndex)
            if (auto* attribute = ZKModulator::attributeFor (modulator->type, parameter))
                modulator->applyValueAtOnce (*attribute, value);
}

void ZKModulatorSet::renderModulation (std::shared_ptr<ZKModulationData> data, int numSamples)
{
    if (data == nullptr || modulators.isEmpty())
        return;

    namespace ids = PropertyIds;
    ZKModulationValue value;

    // The last chunk may be short: 150 samples in chunks of 64 give lengths 64, 64 and 22.
    for (int start = 0, chunk = 0; start < numSamples; start += ZKModulationData::samplesPerChunk, ++chunk)
    {
        const int length = juce::jmin (ZKModulationData::samplesPerChunk, numSamples - start);

        for (auto* modulator : modulators)
        {
            // The static_casts rely on type naming the class that was built, as the constructors
            // set it. The resting MPE value 8192 becomes about 0.5.
            if (modulator->type == ids::mpeTimbre)
                static_cast<ZKMPEValueModulator*> (modulator)->value = (float) mpeTimbre / 16383.0f;
            else if (modulator->type == ids::mpePressure)
                static_cast<ZKMPEValueModulator*> (modulator)->value = (float) mpePressure / 16383.0f;
            else if (modulator->type == ids::midiCC && controllerValues != nullptr)
            {
                auto* cc = static_cast<ZKMidiCCModulator*> (modulator);
                // The number comes unchecked from the tree. Outside 0..127 the modulator keeps its
                // earlier value and the array is not read.
                if (juce::isPositiveAndBelow (cc->number, numControllers))
                    cc->setControllerValue (controllerValues[cc->number]);
            }

            // Read before the modulator moves on, so a source that runs by itself contributes the
            // value it computed at the end of the previous chunk.
            const float output = modulator->getOutput();

            for (auto* binding : *modulator->bindings)
            {
                auto& target = value.target;
                target.level = binding->level;
                target.type = binding->type;
                target.parameter = binding->parameter;
                target.ownerIndex = binding->groupIndex;
                target.effectIndex = binding->effectIndex;
                // The limit keeps the copy inside target.tags. As value is reused, entries beyond
                // numTags still hold an earlier binding's tags, so numTags decides what counts.
                target.numTags = juce::jlimit (0, ZKModulationTarget::maxTags, binding->numTags);
                std::memcpy (target.tags, binding->tags, sizeof (int) * (size_t) target.numTags);
                value.modBehavior = binding->modBehavior;
                value.value = (double) binding->translate (output, binding->inputMin, binding->inputMax);
                data->addValue (chunk, value);
            }

            // The two calls together move the source by exactly length samples, 63 + 1 for a full
            // chunk, and leave the value for the next chunk ready, also across calls.
            modulator->advance (length - 1);
            modulator->getNextValue();
        }
    }
}

int ZKModulatorSet::getTotalNumBindings() const
{
    int total = 0;
    for (auto* modulator : modulators)
        total += modulator->bindings->size();
    return total;
}
