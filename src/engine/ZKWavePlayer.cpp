#include "engine/ZKWavePlayer.h"

#include "effects/ZKEffectSetting.h"
#include "effects/ZKFilterProcessors.h"
#include "engine/ZKGroup.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKMPESamplerVoice.h"
#include "engine/ZKSampleTag.h"
#include "engine/ZKSpanInterpolator.h"
#include "engine/ZKTempoManager.h"
#include "engine/ZKTuningManager.h"
#include "foundation/ValueParsers.h"
#include "modulation/BindingEnums.h"
#include "modulation/ZKBinding.h"
#include "modulation/ZKWavetables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// The next `count` values of a smoother; a steady one just repeats its value.
void fillSmoothed (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother, float* destination, int count) noexcept
{
    if (! smoother.isSmoothing())
    {
        std::fill (destination, destination + count, smoother.getTargetValue());
        return;
    }

    for (int i = 0; i < count; ++i)
        destination[i] = smoother.getNextValue();
}

bool sameValue (float a, float b) noexcept
{
    return juce::approximatelyEqual (a, b);
}
} // namespace

//==============================================================================
ZKWavePlayer::ZKWavePlayer (ZKMPESampler* engineToUse, ZKTuningManager* tuning, ZKTempoManager* tempoManager,
                            std::shared_ptr<juce::ThreadPool> pool, int indexToUse)
    : engine (engineToUse),
      tuningManager (tuning),
      index (indexToUse),
      sampleLoader (std::move (pool), engineToUse != nullptr ? engineToUse->getRefillDispatcher() : nullptr),
      effectChain (tempoManager)
{
    leftGain.reset (chunkSize);
    rightGain.reset (chunkSize);
    volume.reset (chunkSize);
    leftGain.setCurrentAndTargetValue (1.0f);
    rightGain.setCurrentAndTargetValue (1.0f);
    volume.setCurrentAndTargetValue (1.0f);
    chainSettings.ensureStorageAllocated (ZKEffectChain::maxEffects);
    emptyMidi.ensureSize (0);

    if (engine != nullptr)
    {
        sampleRate = engine->getSampleRate() > 0.0 ? engine->getSampleRate() : sampleRate;

        // A player added after the engine built its streaming buffers gets its own now; otherwise the
        // pending rebuild sizes them for every player at once.
        if (! engine->needsBufferRebuild && engine->getEngineMode() == 2)
            sampleLoader.setBufferSize (engine->readBufferSize);
    }

    allocateForBlockSize();
}

ZKWavePlayer::~ZKWavePlayer()
{
    sampleLoader.stopStream();
}

//==============================================================================
void ZKWavePlayer::allocateForBlockSize()
{
    const int frames = juce::jmax (1, blockSize);

    if (frames != allocatedBlockSize)
    {
        chunkCapacity = (frames + chunkSize - 1) / chunkSize;
        chunkParameters.allocate ((size_t) chunkCapacity, true);
        leftGains.allocate ((size_t) frames + 1, true);
        rightGains.allocate ((size_t) frames + 1, true);
        outputBuffer.setSize (2, frames);
        volumeBuffer.setSize (1, frames);
        allocatedBlockSize = frames;
    }

    outputBuffer.clear();
    volumeBuffer.clear();
}

void ZKWavePlayer::setSampleRate (double newSampleRate, int newBlockSize)
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;

    blockSize = juce::jmax (1, newBlockSize);
    allocateForBlockSize();
    effectChain.prepare (sampleRate, blockSize, channelCount, false);
    updateStreamBuffers();
}

void ZKWavePlayer::updateStreamBuffers()
{
    // The players of an engine render one after another on its audio thread and share the engine's
    // buffer for the frames of a stretch; a player of its own has one.
    if (engine != nullptr)
    {
        streamBuffer.setSize (0, 0);
        std::fill (&tail[0][0], &tail[0][0] + 2 * tailFrames, 0.0f);
        return;
    }

    // Sized whenever the player may stream, so that a note start never has to allocate.
    const int frames = (int) maxPitchRatio * blockSize;

    if (streamBuffer.getNumChannels() != 2 || streamBuffer.getNumSamples() != frames + tailFrames)
    {
        streamBuffer.setSize (2, frames + tailFrames);
        streamBuffer.clear();
        std::fill (&tail[0][0], &tail[0][0] + 2 * tailFrames, 0.0f);
    }
}

//==============================================================================
void ZKWavePlayer::startNote (int noteToPlay, float velocity, juce::SynthesiserSound* zoneToPlay, double pitchBendSemitones,
                              int stamp)
{
    if (sound != nullptr)
    {
        auto* keepVoice = voice;
        stopNote (false);
        voice = keepVoice;
    }

    if (buffersSuspended.load())
    {
        reset();
        return;
    }

    note = noteToPlay;
    startStamp = stamp;
    sound = dynamic_cast<ZKSamplerSound*> (zoneToPlay);

    // Only a zone with a sample file can play; anything else leaves the player free.
    if (sound == nullptr || sound->getCacheFile() == nullptr)
    {
        reset();
        return;
    }

    auto& zone = *sound;
    playingFile = zone.getCacheFile();

    playbackMode = zone.getPlaybackMode() == 1 ? 1 : (engine != nullptr ? engine->getEngineMode() : 2);
    if (playbackMode == 0)
        playbackMode = 2;

    const int fileChannels = juce::jlimit (1, 2, playingFile->numChannels);
    if (fileChannels != channelCount)
    {
        channelCount = fileChannels;
        effectChain.prepare (sampleRate, blockSize, channelCount, true);
    }

    // The stream buffers were sized when the engine prepared the player; the loader plays the zone's
    // preload first and queues the first refill. Nothing here touches the file itself: the audio
    // thread only ever reads memory.
    if (playbackMode == 2)
    {
        // Until the first stretch tells, the stream plays at the note's rate against the zone's root.
        const auto semitones = (double) (noteToPlay - zone.getRootNote()) * (double) zone.getPitchKeyTrack();
        sampleLoader.setPlaybackRate (playingFile->sampleRate * std::exp2 (juce::jlimit (-60.0, 60.0, semitones) / 12.0));
        sampleLoader.startStream (&zone);
    }

    streamPosition = memoryPosition = (double) zone.getStart();
    framesRendered = 0;
    invalidateChunkParameters();
    tailStart = 0;
    tailCount = 0;

    ampEnvEnabled = zone.isAmpEnvEnabled();

    if (ampEnvEnabled)
    {
        const auto p = zone.getEnvelopeParameters();
        envelope.sampleRate = sampleRate;
        envelope.recalculateRates();
        envelope.attackTime = p.attack;
        envelope.decayTime = p.decay;
        envelope.sustainLevel = p.sustain;
        envelope.releaseTime = p.release;
        envelope.attackCurveSetting = p.attackCurve;
        envelope.decayCurveSetting = p.decayCurve;
        envelope.releaseCurveSetting = p.releaseCurve;
        envelope.recalculateRates();
        envelope.noteOn();
    }

    // Every start fades in over the first 64 samples.
    leftGain.setCurrentAndTargetValue (0.0f);
    rightGain.setCurrentAndTargetValue (0.0f);
    volume.setCurrentAndTargetValue (0.0f);

    prepareEffectChain (zone);
    applyVelocity (velocity, zone.getAmpVelTrack());
    pitchBend = pitchBendSemitones;
}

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

    const auto bindings = engine->instrument->getVelocityBindings();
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

//==============================================================================
void ZKWavePlayer::render (juce::AudioBuffer<float>& output, juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample,
                           int numSamples, std::shared_ptr<ZKModulationData> voiceData)
{
    if (sound == nullptr || numSamples <= 0 || buffersSuspended.load())
        return;

    // The zone that was attached when the render began is routed, even when it ends in this stretch.
    const ZKSamplerSound::Ptr zone = sound;
    const auto* data = voiceData.get();
    currentVoiceData = std::move (voiceData);

    for (int done = 0; done < numSamples && sound != nullptr;)
    {
        const int n = juce::jmin (allocatedBlockSize, numSamples - done);

        // The one output that takes the whole stretch, if there is exactly one and it already holds
        // something (into a cleared buffer the routing copies, so that one goes the usual way).
        int routes = 0;
        forEachRoute (*zone, output, buses, startSample + done, n,
                      [this, &routes, start = startSample + done] (juce::AudioBuffer<float>& destination, int left, int right, float gain)
                      {
                          directRoute = { destination.hasBeenCleared() ? nullptr : &destination, left, right, start, gain };
                          ++routes;
                      });

        if (routes != 1)
            directRoute.buffer = nullptr;

        stretchOutput.direct = false;
        const bool rendered = playbackMode == 1 ? renderFromMemory (n, data, done) : renderFromStream (n, data, done);

        if (rendered && ! stretchOutput.direct)
            routeToOutputs (*zone, output, buses, startSample + done, n);

        done += n;
    }

    currentVoiceData.reset();
}

template <typename Fn>
void ZKWavePlayer::forEachRoute (const ZKSamplerSound& zone, juce::AudioBuffer<float>& output,
                                 juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample, int numSamples, Fn&& fn)
{
    auto addTo = [&] (juce::AudioBuffer<float>& destination, int left, int right, float gain)
    {
        if (startSample < 0 || startSample + numSamples > destination.getNumSamples())
            return;

        fn (destination, left, right, gain);
    };

    for (int n = 1; n <= 8; ++n)
    {
        const int target = zone.getOutputTarget (n);
        const float gain = zone.getOutputVolume (n);

        if (target == 0 || ! (gain > 0.0f))
            continue;

        if (target == 1)
        {
            if (auto* bus = buses[0]; bus != nullptr && bus->buffer.getNumChannels() == 2)
                addTo (bus->buffer, 0, 1, gain);
        }
        else if (target >= 2 && target <= 17)
        {
            if (output.getNumChannels() >= 2 * target)
                addTo (output, 2 * target - 2, 2 * target - 1, gain);
        }
        else if (target >= 18 && target <= 33)
        {
            if (auto* bus = buses[target - 17]; bus != nullptr && bus->buffer.getNumChannels() == 2)
                addTo (bus->buffer, 0, 1, gain);
        }
    }
}

void ZKWavePlayer::routeToOutputs (const ZKSamplerSound& zone, juce::AudioBuffer<float>& output,
                                   juce::OwnedArray<ZKMPESampler::Bus>& buses, int startSample, int numSamples)
{
    forEachRoute (zone, output, buses, startSample, numSamples,
                  [this, startSample, numSamples] (juce::AudioBuffer<float>& destination, int left, int right, float gain)
                  {
                      destination.addFrom (left, startSample, outputBuffer, 0, 0, numSamples, gain);
                      destination.addFrom (right, startSample, outputBuffer, 1, 0, numSamples, gain);
                  });
}

void ZKWavePlayer::chooseStretchOutput (const StretchVolume& stretchVolume)
{
    auto& out = stretchOutput;
    const bool chainIdle = effectChain.getNumActive() == 0 || ! effectChain.isPrepared();
    out.direct = directRoute.buffer != nullptr && chainIdle && stretchVolume.steady && stretchVolume.value != 0.0f;

    if (out.direct)
    {
        out.left = directRoute.buffer->getWritePointer (directRoute.left, directRoute.start);
        out.right = directRoute.buffer->getWritePointer (directRoute.right, directRoute.start);
        out.volume = stretchVolume.value;
        out.gain = directRoute.gain;
    }
    else
    {
        out.left = outputBuffer.getWritePointer (0);
        out.right = outputBuffer.getWritePointer (1);
        out.volume = out.gain = 1.0f;
    }
}

void ZKWavePlayer::writeSample (int j, float left, float right) noexcept
{
    auto& out = stretchOutput;

    if (out.direct)
    {
        out.left[j] = out.left[j] + (left * out.volume) * out.gain;
        out.right[j] = out.right[j] + (right * out.volume) * out.gain;
    }
    else
    {
        out.left[j] = left;
        out.right[j] = right;
    }
}

void ZKWavePlayer::writeSilence (int start, int count) noexcept
{
    auto& out = stretchOutput;

    for (int j = start; j < start + count; ++j)
    {
        // Adding silence still turns a negative zero into a positive one, as the routing's add does.
        out.left[j] = out.direct ? out.left[j] + 0.0f : 0.0f;
        out.right[j] = out.direct ? out.right[j] + 0.0f : 0.0f;
    }
}

void ZKWavePlayer::finishStretch (const StretchVolume& stretchVolume, int n)
{
    if (stretchOutput.direct)
        return;

    processEffects (currentVoiceData);
    applyVolume (stretchVolume, n);
}

//==============================================================================
const ZKModulationData::Chunk* ZKWavePlayer::chunkFor (const ZKModulationData* data, int chunkIndex,
                                                       const ZKModulationData::Chunk* previous) const noexcept
{
    if (data == nullptr || chunkIndex < 0 || chunkIndex >= data->numChunks || chunkIndex >= data->chunks.size())
        return previous;

    auto* chunk = data->chunks.getUnchecked (chunkIndex);
    return chunk != nullptr && chunk->count > 0 ? chunk : previous;
}

double ZKWavePlayer::getRetunedNote() const noexcept
{
    return tuningManager != nullptr ? (double) tuningManager->retuneNote (note) : (double) note;
}

float ZKWavePlayer::getCurrentNote (int samplesSinceStart) const noexcept
{
    double o = getRetunedNote();
    const double t = samplesSinceStart / sampleRate;
    const double c = glideTime > 0.0f ? juce::jmin (1.0, t / (double) glideTime) : 1.0;

    if (glideSourceNote != -1 && (double) glideSourceNote != o && c < 1.0)
        o = glideSourceNote + (o - glideSourceNote) * c;

    return (float) o;
}

double ZKWavePlayer::getTotalTuning (const ZKSamplerSound& zone, const ZKModulationData::Chunk* chunk) const noexcept
{
    auto* group = zone.getGroup();
    auto* instrument = engine != nullptr ? engine->instrument : nullptr;
    double groupTuning = group != nullptr ? (double) group->groupTuning.load (std::memory_order_relaxed) : 0.0;
    double globalTuning = instrument != nullptr ? (double) instrument->globalTuning.load (std::memory_order_relaxed) : 0.0;

    if (chunk != nullptr)
    {
        if (group != nullptr)
            groupTuning = ZKModulationData::combine (*chunk, groupTuning, BindingType::AMP, BindingLevel::GROUP,
                                                     BindingParameter::GROUP_TUNING, group->index, -1, group->tags,
                                                     group->numTags);

        globalTuning = ZKModulationData::combine (*chunk, globalTuning, BindingType::AMP, BindingLevel::INSTRUMENT,
                                                  BindingParameter::GLOBAL_TUNING, -1, -1, nullptr, 0);
    }

    return zone.getTuning() + groupTuning + globalTuning;
}

float ZKWavePlayer::panGain (const juce::AudioBuffer<float>& sineTable, int size, double pan, bool right) noexcept
{
    // A pan modulated beyond the edges stays at the edge (a position past it would read the negative
    // half of the sine and turn the channel's phase over).
    if (! std::isfinite (pan))
        pan = 0.0;

    pan = juce::jlimit (-1.0, 1.0, pan);

    const double x = pan * 0.5 + 0.5;
    const double y = right ? x : 1.0 - x;
    const auto position = y * (double) (juce::MathConstants<float>::halfPi / juce::MathConstants<float>::twoPi) * size;

    // The position is never negative: the nearest index, halves rounding up (as llround rounds them),
    // from the truncation and the exact remainder.
    auto i = (int) position;
    if (position - (double) i >= 0.5)
        ++i;

    return sineTable.getSample (0, i % size);
}

void ZKWavePlayer::getPanGains (const ZKSamplerSound& zone, const ZKModulationData::Chunk* chunk, float& left,
                                float& right) noexcept
{
    auto* group = zone.getGroup();
    auto* instrument = engine != nullptr ? engine->instrument : nullptr;
    double instrumentPan = instrument != nullptr ? (double) instrument->globalPan.load (std::memory_order_relaxed) : 0.0;
    double groupPan = group != nullptr ? (double) group->groupPan.load (std::memory_order_relaxed) : 0.0;
    const double zonePan = (double) zone.getPan();

    if (chunk != nullptr)
    {
        instrumentPan = ZKModulationData::combine (*chunk, instrumentPan, BindingType::AMP, BindingLevel::INSTRUMENT,
                                                   BindingParameter::PAN, -1, -1, nullptr, 0);

        if (group != nullptr)
            groupPan = ZKModulationData::combine (*chunk, groupPan, BindingType::AMP, BindingLevel::GROUP, BindingParameter::PAN,
                                                  group->index, -1, group->tags, group->numTags);
    }

    auto& c = chunkCache;

    if (! c.panValid || instrumentPan != c.instrumentPan || groupPan != c.groupPan || zonePan != c.zonePan)
    {
        const auto& tables = engine != nullptr ? engine->getWavetables() : ZKWavetables::getShared();
        const auto& sine = tables.getSineTable();
        const int size = ZKWavetables::wavetableSize;

        c.panLeft = panGain (sine, size, instrumentPan, false) * panGain (sine, size, groupPan, false)
                    * panGain (sine, size, zonePan, false);
        c.panRight = panGain (sine, size, instrumentPan, true) * panGain (sine, size, groupPan, true)
                     * panGain (sine, size, zonePan, true);
        c.instrumentPan = instrumentPan;
        c.groupPan = groupPan;
        c.zonePan = zonePan;
        c.panValid = true;
    }

    left = c.panLeft;
    right = c.panRight;
}

float ZKWavePlayer::getPitchRatio (const ZKSamplerSound& zone, double semitones, double fileRate) noexcept
{
    auto& c = chunkCache;
    const int root = zone.getRootNote();
    const float keyTrack = zone.getPitchKeyTrack();

    if (c.pitchValid && semitones == c.semitones && root == c.rootNote && keyTrack == c.keyTrack && fileRate == c.fileRate
        && sampleRate == c.sampleRate)
        return c.ratio;

    double ratio = std::pow (2.0, (semitones - root) * (double) keyTrack / 12.0) * fileRate / sampleRate;

    if (! std::isfinite (ratio) || ratio < 0.0)
        ratio = 0.0;

    c.ratio = (float) juce::jmin (maxPitchRatio, ratio);
    c.semitones = semitones;
    c.rootNote = root;
    c.keyTrack = keyTrack;
    c.fileRate = fileRate;
    c.sampleRate = sampleRate;
    c.pitchValid = true;
    return c.ratio;
}

void ZKWavePlayer::computeChunkParameters (const ZKSamplerSound& zone, int count, int framesBefore,
                                           const ZKModulationData* data, int chunkBase)
{
    jassert (count <= chunkCapacity * chunkSize);
    count = juce::jmin (count, chunkCapacity * chunkSize);

    auto* file = playingFile.get();
    const double fileRate = file != nullptr && file->sampleRate > 0.0 ? file->sampleRate : sampleRate;
    auto* group = zone.getGroup();

    // Modulation values reach the tuning or the pans only when the block holds values meant for them;
    // without any, every chunk combines to the plain settings and needs no look at the values.
    bool tuningModulated = false, panModulated = false;

    if (data != nullptr && data->hasValues())
    {
        const int groupIndex = group != nullptr ? group->index : -1;
        const int* groupTags = group != nullptr ? group->tags : nullptr;
        const int groupTagCount = group != nullptr ? group->numTags : 0;

        auto targets = [&] (int level, int parameter)
        {
            return level == BindingLevel::INSTRUMENT
                       ? data->hasModulationTarget (BindingType::AMP, level, parameter, -1, -1, nullptr, 0)
                       : group != nullptr
                             && data->hasModulationTarget (BindingType::AMP, level, parameter, groupIndex, -1, groupTags,
                                                           groupTagCount);
        };

        tuningModulated = targets (BindingLevel::GROUP, BindingParameter::GROUP_TUNING)
                          || targets (BindingLevel::INSTRUMENT, BindingParameter::GLOBAL_TUNING);
        panModulated = targets (BindingLevel::GROUP, BindingParameter::PAN) || targets (BindingLevel::INSTRUMENT, BindingParameter::PAN);
    }

    const ZKModulationData::Chunk* chunk = nullptr;
    ratioSum = 0.0;

    for (int k = 0, index = 0; k < count; k += chunkSize, ++index)
    {
        const int length = juce::jmin (chunkSize, count - k);
        chunk = chunkFor (data, (chunkBase + k) / chunkSize, chunk);

        double o = getRetunedNote();

        if (glideSourceNote != -1 && glideTime > 0.0f)
        {
            const double t = (framesBefore + k) / sampleRate;
            const double c = juce::jmin (1.0, t / (double) glideTime);

            if ((double) glideSourceNote != o && c < 1.0)
                o = glideSourceNote + (o - glideSourceNote) * c;
        }

        const double x = (double) (float) (getTotalTuning (zone, tuningModulated ? chunk : nullptr) + o) + pitchBend;
        const float r = getPitchRatio (zone, x, fileRate);

        float panLeft = 0.0f, panRight = 0.0f;
        getPanGains (zone, panModulated ? chunk : nullptr, panLeft, panRight);

        const float e = ampEnvEnabled ? juce::jmin (1.0f, envelope.getNextSample()) : 1.0f;
        const float leftTarget = panLeft * e * velocityGainLeft * zone.getVolume();
        const float rightTarget = panRight * e * velocityGainRight * zone.getVolume();

        if (! sameValue (leftTarget, leftGain.getTargetValue()))
            leftGain.setTargetValue (leftTarget);
        if (! sameValue (rightTarget, rightGain.getTargetValue()))
            rightGain.setTargetValue (rightTarget);

        if (ampEnvEnabled)
            envelope.advance (length - 1);

        auto& p = chunkParameters[index];
        p.ratio = r;
        ratioSum += (double) r * length;
        p.steady = ! leftGain.isSmoothing() && ! rightGain.isSmoothing();

        if (p.steady)
        {
            p.leftGain = leftGain.getTargetValue();
            p.rightGain = rightGain.getTargetValue();
        }
        else
        {
            fillSmoothed (leftGain, leftGains.get() + k, length);
            fillSmoothed (rightGain, rightGains.get() + k, length);
        }
    }
}

float ZKWavePlayer::leftGainAt (int sample) const noexcept
{
    const auto& p = chunkAt (sample);
    return p.steady ? p.leftGain : leftGains[sample];
}

float ZKWavePlayer::rightGainAt (int sample) const noexcept
{
    const auto& p = chunkAt (sample);
    return p.steady ? p.rightGain : rightGains[sample];
}

namespace
{
// How many samples from `position` on, `step` apart, stay plain: every read position below readLimit
// (so the frame after it is still at most readLimit) and every next position below nextLimit. The
// margin covers the rounding of the positions summed one at a time, which is far smaller over a chunk.
int plainSamples (double position, float step, double readLimit, double nextLimit, int available) noexcept
{
    constexpr double margin = 1.0e-3;

    if (! (position >= 0.0) || position >= readLimit - margin || position + step >= nextLimit - margin)
        return 0;

    if (! (step > 0.0f))
        return available;

    const double byRead = std::floor ((readLimit - margin - position) / step) + 1.0;
    const double byNext = std::floor ((nextLimit - margin - position) / step);
    return (int) juce::jmin ((double) available, byRead, byNext);
}

constexpr double unlimited = std::numeric_limits<double>::infinity();
} // namespace

double ZKWavePlayer::renderSpan (const float* left, const float* right, double position, double origin, int start,
                                 int count) noexcept
{
    const auto& p = chunkAt (start);
    const auto& out = stretchOutput;

    if (left == nullptr || (p.steady && p.leftGain == 0.0f && p.rightGain == 0.0f))
    {
        writeSilence (start, count);
        return ZKSpanInterpolator::advance (position, p.ratio, count);
    }

    int index[ZKSpanInterpolator::maxSpan];
    float fraction[ZKSpanInterpolator::maxSpan];
    const double next = ZKSpanInterpolator::positions (position, p.ratio, origin, count, index, fraction);
    auto* outLeft = out.left + start;
    auto* outRight = out.right + start;

    if (out.direct)
    {
        if (p.steady)
            ZKSpanInterpolator::interpolateAdding (left, right, index, fraction, p.leftGain, p.rightGain, out.volume, out.gain,
                                                   outLeft, outRight, count);
        else
            ZKSpanInterpolator::interpolateAdding (left, right, index, fraction, leftGains.get() + start,
                                                   rightGains.get() + start, out.volume, out.gain, outLeft, outRight, count);
    }
    else
    {
        if (p.steady)
            ZKSpanInterpolator::interpolate (left, right, index, fraction, p.leftGain, p.rightGain, outLeft, outRight, count);
        else
            ZKSpanInterpolator::interpolate (left, right, index, fraction, leftGains.get() + start, rightGains.get() + start,
                                             outLeft, outRight, count);
    }

    return next;
}

//==============================================================================
int ZKWavePlayer::effectiveEnd (const ZKSamplerSound& zone) const noexcept
{
    return zone.getEnd();
}

void ZKWavePlayer::updateLoopCrossfade (const ZKSamplerSound& zone, int end)
{
    const auto loopStart = (juce::int64) zone.getLoopStart();
    const auto loopEnd = (juce::int64) zone.getLoopEnd();
    const auto L = juce::jmin (loopStart, loopEnd, (juce::int64) end);
    const auto X = juce::jmin ((juce::int64) zone.getLoopCrossfade(), L);

    if (zone.isLoopEnabled() && X > 0)
    {
        crossfadeSource = L - X;
        crossfadeLength = X;
        crossfadeStart = juce::jmin ((juce::int64) end, loopEnd) + 1 - X;
        crossfadeActive = true;
    }
    else
    {
        crossfadeActive = false;
    }
}

float ZKWavePlayer::getCrossfadedSample (const float* data, juce::int64 frame, int crossfadeMode) const noexcept
{
    if (! crossfadeActive || frame < crossfadeStart || frame >= crossfadeStart + crossfadeLength)
        return data[frame];

    // The same weights, computed the same way, as the zone's own crossfaded read of a streamed loop.
    const auto u = (float) ((double) (frame - crossfadeStart) / (double) crossfadeLength);
    const float s = data[crossfadeSource + frame - crossfadeStart];

    if (crossfadeMode == 2)
        return (1.0f - u) * data[frame] + u * s;

    return getEqualPowerGain (u, true) * data[frame] + getEqualPowerGain (u, false) * s;
}

void ZKWavePlayer::prepareOutputBuffers (int channels, int n)
{
    // Every sample of the stretch is written by the render, so nothing needs clearing here.
    if (outputBuffer.getNumChannels() != channels || outputBuffer.getNumSamples() != n)
    {
        outputBuffer.setSize (channels, n, false, false, true);
        volumeBuffer.setSize (1, n, false, false, true);
    }
}

bool ZKWavePlayer::renderFromMemory (int n, const ZKModulationData* data, int chunkBase)
{
    const ZKSamplerSound::Ptr zoneRef = sound;
    const auto& zone = *zoneRef;
    auto* file = playingFile.get();

    prepareOutputBuffers (2, n);

    // The whole-file buffer: absent while the file is not (yet) in memory, which plays as silence.
    const juce::AudioBuffer<float>* buffer = nullptr;
    if (file != nullptr && file->inMemory.load (std::memory_order_acquire))
        buffer = file->wholeFileBuffer.get();

    int end = effectiveEnd (zone);
    if (buffer != nullptr)
        end = juce::jmin (end, buffer->getNumSamples() - 5);

    updateLoopCrossfade (zone, end);
    computeChunkParameters (zone, n, framesRendered, data, chunkBase);
    const auto stretchVolume = computeVolume (zone, n, data, chunkBase);
    chooseStretchOutput (stretchVolume);

    const bool loops = zone.isLoopEnabled();
    const auto loopEnd = (juce::int64) zone.getLoopEnd();
    const auto wrapAt = juce::jmin ((juce::int64) end, loopEnd);
    const auto wrapTo = (double) juce::jmin ((juce::int64) zone.getLoopStart(), loopEnd, (juce::int64) end);
    const auto loopLength = (double) juce::jmax ((juce::int64) 1, wrapAt - (juce::int64) wrapTo + 1);
    const int crossfadeMode = zone.getLoopCrossfadeMode();
    const auto crossfadeEnd = crossfadeStart + crossfadeLength;
    bool ended = false;

    const float* left = buffer != nullptr && buffer->getNumChannels() > 0 ? buffer->getReadPointer (0) : nullptr;
    const bool stereo = buffer != nullptr && buffer->getNumChannels() > 1 && file->numChannels > 1;
    const float* right = stereo ? buffer->getReadPointer (1) : left;
    const auto lastFrame = buffer != nullptr ? (juce::int64) buffer->getNumSamples() - 1 : (juce::int64) -1;

    // The furthest frame this stretch can reach before any wrap: a stretch that stays below the
    // crossfade (and therefore below the loop end) needs neither crossfade lookups nor wraps, and one
    // that stays inside the buffer needs no bounds checks.
    const double furthest = memoryPosition + ratioSum + 2.0;
    const bool crossfading = crossfadeActive && furthest >= (double) crossfadeStart;
    const bool inside = memoryPosition >= 0.0 && furthest < (double) lastFrame;

    auto read = [&] (const float* d, juce::int64 frame) noexcept
    {
        return (crossfading && frame >= crossfadeStart && frame < crossfadeEnd) ? getCrossfadedSample (d, frame, crossfadeMode)
                                                                               : d[frame];
    };

    double position = memoryPosition;

    // One sample with every test: the loop wrap, the end, the crossfade and the bounds. Positions are
    // never negative, so truncation is the floor.
    auto renderSample = [&] (int j)
    {
        auto i0 = (juce::int64) position;
        const auto f = (float) (position - (double) i0);
        double next = position + chunkAt (j).ratio;
        auto i1 = i0 + 1;

        if (loops)
        {
            // Past the loop end playback goes on at the loop start with the whole overshoot (a step of
            // more than one frame over the loop point drops nothing), and the frame after the loop end
            // is the loop start, as in the streamed read.
            if ((juce::int64) next > wrapAt)
                next = wrapTo + std::fmod (next - (double) (wrapAt + 1), loopLength);

            if (i1 > wrapAt)
                i1 = (juce::int64) wrapTo;
        }
        else if ((juce::int64) next > end)
        {
            ended = true;
            i1 = i0;
        }

        const float gl = leftGainAt (j), gr = rightGainAt (j);

        if (left == nullptr || (gl == 0.0f && gr == 0.0f))
        {
            writeSample (j, 0.0f, 0.0f);
        }
        else
        {
            if (! inside)
            {
                i0 = juce::jlimit ((juce::int64) 0, lastFrame, i0);
                i1 = juce::jlimit ((juce::int64) 0, lastFrame, i1);
            }

            const float a0 = read (left, i0);
            const float b0 = read (left, i1);
            const float l = (a0 + f * (b0 - a0)) * gl;

            if (stereo)
            {
                const float a1 = read (right, i0);
                const float b1 = read (right, i1);
                writeSample (j, l, (a1 + f * (b1 - a1)) * gr);
            }
            else
            {
                writeSample (j, l, (a0 + f * (b0 - a0)) * gr);
            }
        }

        position = next;
    };

    // Spans that reach neither the loop end (nor the crossfade before it), nor the zone's end, nor the
    // buffer's last frame play through the shared interpolation; the samples at those points one by one.
    double readLimit = left != nullptr ? (double) lastFrame : unlimited;
    if (loops)
        readLimit = juce::jmin (readLimit, (double) wrapAt);
    if (crossfading)
        readLimit = juce::jmin (readLimit, (double) crossfadeStart - 1.0);
    const double nextLimit = loops ? (double) wrapAt + 1.0 : (double) end + 1.0;

    int j = 0;

    while (j < n && ! ended)
    {
        const int chunkEnd = juce::jmin (n, (j / chunkSize + 1) * chunkSize);
        const int plain = plainSamples (position, chunkAt (j).ratio, readLimit, nextLimit, chunkEnd - j);

        if (plain > 0)
        {
            position = renderSpan (left, right, position, 0.0, j, plain);
            j += plain;
        }
        else
        {
            renderSample (j++);
        }
    }

    memoryPosition = position;
    framesRendered += j;

    if (j < n)
        writeSilence (j, n - j);

    finishStretch (stretchVolume, n);

    if (ended || (ampEnvEnabled && envelope.stage == ZKEnvelopeGenerator::idle))
        stopNote (false);

    return true;
}

bool ZKWavePlayer::renderFromStream (int n, const ZKModulationData* data, int chunkBase)
{
    if (! sampleLoader.isStreaming())
        return false;

    const ZKSamplerSound::Ptr zoneRef = sound;
    const auto& zone = *zoneRef;
    auto* file = playingFile.get();

    prepareOutputBuffers (2, n);
    sampleLoader.retryLostRefill();
    auto& streamBuffer = engine != nullptr ? engine->getStreamBuffer() : this->streamBuffer;

    const auto p0 = (juce::int64) std::floor (streamPosition);
    computeChunkParameters (zone, n, framesRendered, data, chunkBase);
    const auto stretchVolume = computeVolume (zone, n, data, chunkBase);
    chooseStretchOutput (stretchVolume);

    const double sum = ratioSum;
    sampleLoader.setPlaybackRate (sum / (double) juce::jmax (1, n) * sampleRate);
    const auto capacity = (juce::int64) streamBuffer.getNumSamples();
    auto need = (juce::int64) std::floor ((streamPosition - (double) p0) + sum) + tailFrames;
    const int end = effectiveEnd (zone);
    const bool loops = zone.isLoopEnabled();
    bool endsHere = false;

    if (! loops && ! (file != nullptr && file->isOpen && p0 + need < end))
    {
        need = (juce::int64) end - p0 + 1;
        streamBuffer.clear();
        endsHere = true;
    }

    // Never more than the buffer holds (stretches are at most one prepared block, so this only bites
    // when the buffers have not been sized for streaming yet: the missing frames are silence).
    const bool fits = need >= 0 && need <= capacity;
    need = juce::jlimit ((juce::int64) 0, capacity, need);

    juce::int64 k = 0;
    if (tailCount > 0 && tailStart <= p0 && p0 < tailStart + tailCount)
        k = juce::jmin (need, tailStart + tailCount - p0);

    // Mostly the frames of the stretch lie in the loader's current buffer, and the frames kept from the
    // last fetch are the same ones: then they are read where they are instead of being fetched.
    const float* left = nullptr;
    const float* right = nullptr;
    const bool inPlace = ! endsHere && fits && need > k && sampleLoader.getFrontFrames (p0, (int) need, left, right)
                         && (k == 0 || keptFramesMatch (left, right, p0, (int) k));

    if (! inPlace)
    {
        if (k > 0)
            for (int ch = 0; ch < 2; ++ch)
                streamBuffer.copyFrom (ch, 0, tail[ch] + (p0 - tailStart), (int) k);

        if (need > k)
            sampleLoader.readInto (streamBuffer, (int) k, (int) (need - k), p0 + k);

        left = streamBuffer.getReadPointer (0);
        right = streamBuffer.getReadPointer (1);
    }

    bool ended = false;
    const auto lastFrame = juce::jmax ((juce::int64) 0, need - 1);
    const auto origin = (double) p0;

    auto renderSample = [&] (int j)
    {
        const double r = streamPosition - origin;
        auto i0 = (juce::int64) r;
        const auto f = (float) (r - (double) i0);
        const double next = streamPosition + chunkAt (j).ratio;
        auto i1 = i0 + 1;

        if (! loops && (juce::int64) next > end)
        {
            ended = true;
            i1 = i0;
        }

        const float gl = leftGainAt (j), gr = rightGainAt (j);

        if (need <= 0 || (gl == 0.0f && gr == 0.0f))
        {
            writeSample (j, 0.0f, 0.0f);
        }
        else
        {
            if (! fits)
            {
                i0 = juce::jmin (i0, lastFrame);
                i1 = juce::jmin (i1, lastFrame);
            }

            writeSample (j, (left[i0] + f * (left[i1] - left[i0])) * gl, (right[i0] + f * (right[i1] - right[i0])) * gr);
        }

        streamPosition = next;
        ++framesRendered;
    };

    // The fetched frames hold the whole stretch: spans short of the zone's end (and of the last fetched
    // frame, or of the buffer) play through the shared interpolation, the end sample by itself.
    const double readLimit = need <= 0 ? unlimited : origin + (double) (fits ? capacity - 1 : lastFrame);
    const double nextLimit = loops ? unlimited : (double) end + 1.0;
    const float* spanLeft = need > 0 ? left : nullptr;

    int j = 0;

    while (j < n && ! ended)
    {
        const int chunkEnd = juce::jmin (n, (j / chunkSize + 1) * chunkSize);
        const int plain = plainSamples (streamPosition, chunkAt (j).ratio, readLimit, nextLimit, chunkEnd - j);

        if (plain > 0)
        {
            streamPosition = renderSpan (spanLeft, right, streamPosition, origin, j, plain);
            framesRendered += plain;
            j += plain;
        }
        else
        {
            renderSample (j++);
        }
    }

    if (j < n)
        writeSilence (j, n - j);

    finishStretch (stretchVolume, n);

    if (need >= tailFrames)
    {
        std::memcpy (tail[0], left + need - tailFrames, sizeof (tail[0]));
        std::memcpy (tail[1], right + need - tailFrames, sizeof (tail[1]));

        tailStart = p0 + need - tailFrames;
        tailCount = tailFrames;
    }
    else
    {
        tailCount = 0;
    }

    if (endsHere || ended || (ampEnvEnabled && envelope.stage == ZKEnvelopeGenerator::idle))
        stopNote (false);

    return true;
}

bool ZKWavePlayer::keptFramesMatch (const float* left, const float* right, juce::int64 p0, int count) const noexcept
{
    const auto offset = p0 - tailStart;
    const auto bytes = sizeof (float) * (size_t) count;
    return std::memcmp (tail[0] + offset, left, bytes) == 0 && std::memcmp (tail[1] + offset, right, bytes) == 0;
}

void ZKWavePlayer::processEffects (const std::shared_ptr<ZKModulationData>& voiceData)
{
    effectChain.process (outputBuffer, emptyMidi, voiceData);
}

ZKWavePlayer::StretchVolume ZKWavePlayer::computeVolume (const ZKSamplerSound& zone, int n, const ZKModulationData* data,
                                                         int chunkBase)
{
    auto* instrument = engine != nullptr ? engine->instrument : nullptr;
    double tagGain = 1.0;

    if (instrument != nullptr)
        for (const int tagIndex : zone.getTags())
            if (auto* tag = instrument->getTag (tagIndex))
                tagGain *= (double) tag->volume.load (std::memory_order_relaxed);

    auto* group = zone.getGroup();
    const double groupBase = group != nullptr ? (double) group->volume.load (std::memory_order_relaxed) * (double) group->modVolume.load (std::memory_order_relaxed) : 1.0;
    auto* values = volumeBuffer.getWritePointer (0);
    const ZKModulationData::Chunk* chunk = nullptr;
    bool steady = true;

    // Without a modulation value for the group volume every chunk has the same target: once it is
    // reached, the stretch is one plain gain.
    const bool modulated = group != nullptr && data != nullptr && data->hasValues()
                           && data->hasModulationTarget (BindingType::AMP, BindingLevel::GROUP, BindingParameter::AMP_VOLUME,
                                                         group->index, -1, group->tags, group->numTags);

    if (! modulated)
    {
        const auto target = (float) (groupBase * tagGain);
        if (! sameValue (target, volume.getTargetValue()))
            volume.setTargetValue (target);

        if (! volume.isSmoothing())
            return { true, volume.getTargetValue() };
    }

    for (int k = 0; k < n; k += chunkSize)
    {
        const int length = juce::jmin (chunkSize, n - k);
        chunk = chunkFor (data, (chunkBase + k) / chunkSize, chunk);

        double base = groupBase;
        if (chunk != nullptr && group != nullptr)
            base = ZKModulationData::combine (*chunk, base, BindingType::AMP, BindingLevel::GROUP, BindingParameter::AMP_VOLUME,
                                              group->index, -1, group->tags, group->numTags);

        const auto target = (float) (base * tagGain);
        if (! sameValue (target, volume.getTargetValue()))
            volume.setTargetValue (target);

        if (steady && ! volume.isSmoothing() && (k == 0 || volume.getTargetValue() == values[0]))
        {
            values[0] = volume.getTargetValue();
            continue;
        }

        if (steady && k > 0)
            std::fill (values + 1, values + k, values[0]);

        steady = false;
        fillSmoothed (volume, values + k, length);
    }

    if (steady)
        return { true, values[0] };

    const float first = values[0];
    bool allEqual = true;
    for (int i = 1; i < n && allEqual; ++i)
        allEqual = values[i] == first;

    return { allEqual, first };
}

void ZKWavePlayer::applyVolume (const StretchVolume& stretchVolume, int n)
{
    // One value for the whole stretch: a plain gain (nothing at all for unity).
    if (stretchVolume.steady)
    {
        if (stretchVolume.value != 1.0f)
            outputBuffer.applyGain (0, n, stretchVolume.value);
        return;
    }

    if (outputBuffer.hasBeenCleared())
        return;

    const auto* values = volumeBuffer.getReadPointer (0);

    for (int ch = 0; ch < outputBuffer.getNumChannels(); ++ch)
    {
        auto* d = outputBuffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
        {
            const float v = values[i];
            if (sameValue (v, 1.0f))
                continue;
            d[i] = sameValue (v, 0.0f) ? 0.0f : d[i] * v;
        }
    }
}

//==============================================================================
void ZKWavePlayer::stopNote (bool allowTailOff)
{
    if (allowTailOff)
    {
        if (ampEnvEnabled)
            envelope.noteOff();

        return;
    }

    // The voice lets go of the player, resets it and has the engine count again (a chord stops
    // hundreds of players, so each is reset once).
    if (auto* v = voice)
    {
        const Ptr keepAlive (this);
        v->removeWavePlayer (this);
        return;
    }

    reset();
}

void ZKWavePlayer::reset()
{
    streamPosition = 0.0;
    note = -1;
    sampleLoader.stopStream();

    // Players are numbered by their place in the engine's list, from 1.
    if (engine != nullptr)
        engine->notePlayerFree (juce::jmax (0, index - 1));

    sound = nullptr;
    playingFile = nullptr;
    envelope.stage = ZKEnvelopeGenerator::idle;
    envelope.currentValue = 0.0f;
    effectChain.reset();
    voice = nullptr;
}

bool ZKWavePlayer::isAvailable (bool allowReleasing) const noexcept
{
    if (note == -1)
        return true;

    if (! ampEnvEnabled)
        return false;

    return envelope.stage == ZKEnvelopeGenerator::idle || (allowReleasing && envelope.stage == ZKEnvelopeGenerator::release);
}
