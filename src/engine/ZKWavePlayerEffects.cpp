#include "engine/ZKWavePlayer.h"

#include "effects/ZKEffectSetting.h"
#include "effects/ZKFilterProcessors.h"
#include "engine/ZKInstrument.h"
#include "modulation/BindingEnums.h"
#include "modulation/ZKBinding.h"

#include <cmath>

// The player's own copy of its group's effect chain, prepared for a note, and the velocity bindings
// that set its filters at the note's start.

namespace
{
struct TablePoint
{
    double x, y;
};

// Velocity (0..1) to cutoff in Hz, for filter-frequency velocity bindings that give normalised values.
constexpr TablePoint stateVariableCutoffTable[] = { { 0.0, 140.0 },   { 0.3, 350.0 },    { 0.4, 450.0 },    { 0.5, 1100.0 },
                                                    { 0.7, 4100.0 }, { 0.9, 11000.0 }, { 1.0001, 22000.0 } };
constexpr TablePoint onePoleCutoffTable[] = { { 0.0, 33.0 },     { 0.3, 150.0 },    { 0.4, 450.0 },    { 0.5, 1100.0 },
                                              { 0.7, 4100.0 }, { 0.9, 11000.0 }, { 1.0001, 22000.0 } };

constexpr float minimumVelocityCutoff = 60.0f;

// The binding's source value before its translation: scaled by its factor, mirrored when reversed.
double scaledSource (const ZKBinding& b, double value) noexcept
{
    double v = value * (double) b.factor;
    if (b.translationReversed)
        v = b.inputMax - (v - b.inputMin);
    return v;
}

// A translation through a fixed table, as a binding with that table would give it.
template <size_t N>
double tableTranslate (const ZKBinding& b, double value, const TablePoint (&table)[N]) noexcept
{
    double v = scaledSource (b, value);

    for (size_t k = 0; k + 1 < N; ++k)
    {
        const auto& p = table[k];
        const auto& q = table[k + 1];
        const bool last = k + 2 == N;

        if (last ? (p.x <= v && v <= q.x) : (p.x <= v && v < q.x))
            return (q.y - p.y) / (q.x - p.x) * (v - p.x) + p.y;
    }

    return v;
}

// A linear translation onto [outMin, outMax] over the binding's input range.
double linearTranslate (const ZKBinding& b, double value, double outMin, double outMax) noexcept
{
    const double v = scaledSource (b, value);

    if (b.inputMax != b.inputMin)
        return (outMax - outMin) / (b.inputMax - b.inputMin) * (v - b.inputMin) + outMin;

    return v > b.inputMin ? outMax : outMin;
}

bool bindingNamesGroup (const ZKBinding& b, int groupIndex, const int* groupTags, int numGroupTags) noexcept
{
    if (groupIndex >= 0 && b.groupIndex == groupIndex)
        return true;

    if (groupTags == nullptr)
        return false;

    for (int i = 0; i < juce::jmin (b.numTags, ZKBinding::maxTags); ++i)
        for (int j = 0; j < numGroupTags; ++j)
            if (b.tags[i] == groupTags[j])
                return true;

    return false;
}
} // namespace

void ZKWavePlayer::prepareEffectChain (const ZKSamplerSound& zone)
{
    const auto* settings = zone.getGroupEffectSettings();
    const int count = settings != nullptr ? juce::jmin ((int) settings->size(), ZKEffectChain::maxEffects) : 0;

    effectChain.ownerIndex = zone.getGroupIndex();
    effectChain.tags = zone.getGroupTags();
    effectChain.numTags = zone.getGroupTagCount();

    bool same = builtCount == count && builtSampleRate == sampleRate && builtBlockSize == blockSize
                && builtChannels == channelCount && effectChain.isPrepared();

    for (int i = 0; same && i < count; ++i)
    {
        const auto& s = (*settings)[(size_t) i];
        same = builtSettings[i] == s.get() && (s == nullptr || builtTypes[i] == s->type);
    }

    if (same)
    {
        // The chain already holds processors for exactly these settings, prepared for this rate and
        // block: give each its setting again (undoing the velocity changes of the previous note) and
        // reuse it, so that this start allocates nothing. reset() cleared their state at the last stop.
        for (int i = 0; i < effectChain.getNumSlots(); ++i)
            if (auto* p = effectChain.getProcessor (i))
                if (auto s = p->getEffectSetting())
                    p->setEffectSetting (s);

        return;
    }

    chainSettings.clearQuick();
    for (int i = 0; i < count; ++i)
        chainSettings.add ((*settings)[(size_t) i]);

    effectChain.setEffectSettings (chainSettings);
    effectChain.prepare (sampleRate, blockSize, channelCount, true);

    for (int i = 0; i < count; ++i)
    {
        const auto& s = chainSettings.getReference (i);
        builtSettings[i] = s.get();
        builtTypes[i] = s != nullptr ? s->type : 0;
    }

    chainSettings.clearQuick();
    builtCount = count;
    builtSampleRate = sampleRate;
    builtBlockSize = blockSize;
    builtChannels = channelCount;
}

void ZKWavePlayer::applyVelocity (float velocity, float ampVelTrack)
{
    const float g = ampVelTrack > 0.0f ? ampVelTrack * velocity + (1.0f - ampVelTrack) : 1.0f;
    velocityGainLeft = velocityGainRight = g;

    if (engine == nullptr || engine->instrument == nullptr || sound == nullptr)
        return;

    // Read without a lock or a reference: the instrument keeps the list while this reads it.
    auto& instrument = *engine->instrument;
    const auto* bindings = instrument.acquireVelocityBindings();
    const struct Release
    {
        const ZKInstrument& owner;
        ~Release() { owner.releaseVelocityBindings(); }
    } release { instrument };

    if (bindings == nullptr)
        return;

    const auto* settings = sound->getGroupEffectSettings();
    const int numSettings = settings != nullptr ? (int) settings->size() : 0;
    const int groupIndex = sound->getGroupIndex();
    const int* groupTags = sound->getGroupTags();
    const int numGroupTags = sound->getGroupTagCount();

    // The shared bindings are only read: the conversions that a normalised filter binding or a default
    // resonance binding call for are computed here, for this player's own processors.
    for (auto* b : *bindings)
    {
        if (b == nullptr || ! b->enabled || b->level != BindingLevel::GROUP || b->type != BindingType::EFFECT)
            continue;

        const int e = b->effectIndex;
        if (e < 0 || e >= effectChain.getNumActive() || e >= numSettings)
            continue;

        if (! bindingNamesGroup (*b, groupIndex, groupTags, numGroupTags))
            continue;

        auto* processor = effectChain.getProcessor (e);
        auto* stateVariable = dynamic_cast<ZKFilterProcessor*> (processor);
        auto* onePole = dynamic_cast<ZKOnePoleLowPassFilterProcessor*> (processor);

        if (b->parameter == BindingParameter::FX_FILTER_FREQUENCY && (stateVariable != nullptr || onePole != nullptr))
        {
            const bool normalised = (double) b->translate (0.0, 0.0, 1.0) >= 0.0 && (double) b->translate (1.0, 0.0, 1.0) <= 1.01;
            double f;

            if (normalised)
                f = stateVariable != nullptr ? tableTranslate (*b, velocity, stateVariableCutoffTable)
                                             : tableTranslate (*b, velocity, onePoleCutoffTable);
            else
                f = (double) b->translate (velocity, b->inputMin, b->inputMax);

            if (! std::isfinite (f))
                continue;

            if (stateVariable != nullptr)
            {
                stateVariable->cutoff = f < minimumVelocityCutoff ? minimumVelocityCutoff
                                                                   : juce::jmin ((float) f, stateVariable->maxCutoff);
                stateVariable->updateCoefficients();
            }
            else
            {
                onePole->cutoff = f < minimumVelocityCutoff ? minimumVelocityCutoff : juce::jmin ((float) f, onePole->maxCutoff);
                for (auto& channelFilter : onePole->filters)
                    channelFilter.setCutoffFrequency (onePole->cutoff);
            }
        }
        else if (b->parameter == BindingParameter::FX_FILTER_RESONANCE && stateVariable != nullptr)
        {
            const double r = b->translationType == TranslationType::PASS_THROUGH
                                 ? linearTranslate (*b, velocity, 0.00001, 5.0)
                                 : (double) b->translate (velocity, b->inputMin, b->inputMax);

            if (! std::isfinite (r))
                continue;

            stateVariable->resonance = (float) juce::jlimit (0.01, 5.0, r);
            stateVariable->updateCoefficients();
        }
    }
}
