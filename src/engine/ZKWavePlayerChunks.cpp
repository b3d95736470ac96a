/*
 * Sets the playback rate and gains of a stretch in pieces of 64 frames. computeChunkParameters
 * works out glide, tuning, pan and envelope once per piece and leaves the results in
 * chunkParameters, with per-sample gains where a ramp runs. computeVolume does the like for the
 * group and tag volume, and applyVolume scales the output buffer by its result, reading
 * volumeBuffer before the next stretch overwrites it. The envelope and the smoothers keep their
 * state from one stretch to the next, so each stretch has to be computed once and in playing
 * order. chunkCache carries the last rate and pan gains over, sparing the power and the table
 * lookups while their inputs stay the same.
 */
#include "engine/ZKWavePlayer.h"

#include "engine/ZKGroup.h"
#include "engine/ZKInstrument.h"
#include "engine/ZKSampleTag.h"
#include "engine/ZKTuningManager.h"
#include "modulation/BindingEnums.h"
#include "modulation/ZKWavetables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 // MSVC does not define __SSE2__ for x64, where SSE2 is part of the architecture, hence the second
 // test.
 #define ZK_PLAYER_VOLUME_SSE2 1
#else
 // The scalar loop at the end of applyVolume then handles the whole stretch.
 #define ZK_PLAYER_VOLUME_SSE2 0
#endif

// What a stretch plays with, chunk by chunk: the playback rate from the note, glide, tunings, pitch
// bend and key tracking; the pan, envelope and velocity gains; and the group and tag volume.

namespace
{
// The next `count` values of a smoother; a steady one just repeats its value.
void fillSmoothed (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother, float* destination, int count) noexcept
{
    // A smoother at rest has no steps left to count down, so its state needs no update here.
    if (! smoother.isSmoothing())
    {
        std::fill (destination, destination + count, smoother.getTargetValue());
        return;
    }

    // Stepped on a copy, which stays in registers (the destination could otherwise be the smoother's
    // own value to the compiler, so each step would go through memory); the same steps, so the same values.
    auto local = smoother;

    for (int i = 0; i < count; ++i)
        destination[i] = local.getNextValue();

    // Stores the advanced state, so that the next chunk continues the ramp where this one ended
    // instead of starting it over.
    smoother = local;
}

// Equal within float rounding. The callers use it so that a target recomputed with a last-bit
// difference does not set off a new ramp.
bool sameValue (float a, float b) noexcept
{
    return juce::approximatelyEqual (a, b);
}
} // namespace

//==============================================================================
const ZKModulationData::Chunk* ZKWavePlayer::chunkFor (const ZKModulationData* data, int chunkIndex,
                                                       const ZKModulationData::Chunk* previous) const noexcept
{
    // Outside the block's modulation data the last usable chunk stays in force. The callers start
    // with null, which means the plain settings.
    if (data == nullptr || chunkIndex < 0 || chunkIndex >= data->numChunks || chunkIndex >= data->chunks.size())
        return previous;

    auto* chunk = data->chunks.getUnchecked (chunkIndex);
    // An empty chunk holds no values to combine, so it too falls back to the previous one.
    return chunk != nullptr && chunk->count > 0 ? chunk : previous;
}

double ZKWavePlayer::getRetunedNote() const noexcept
{
    return tuningManager != nullptr ? (double) tuningManager->retuneNote (note) : (double) note;
}

// Glides in a straight line over note numbers, not over frequency. From source note 60 to 72 with
// a glide time of 0.5 s, 0.25 s after the start gives c = 0.5 and note 66.
float ZKWavePlayer::getCurrentNote (int samplesSinceStart) const noexcept
{
    double o = getRetunedNote();
    const double t = samplesSinceStart / sampleRate;
    // Without a glide time the glide counts as finished, which also avoids dividing by zero.
    const double c = glideTime > 0.0f ? juce::jmin (1.0, t / (double) glideTime) : 1.0;

    if (glideSourceNote != -1 && (double) glideSourceNote != o && c < 1.0)
        o = glideSourceNote + (o - glideSourceNote) * c;

    return (float) o;
}

// Sums the zone, group and instrument tunings in semitones; getPitchRatio receives them as part of
// the note. A null chunk leaves the settings unmodulated.
double ZKWavePlayer::getTotalTuning (const ZKSamplerSound& zone, const ZKModulationData::Chunk* chunk) const noexcept
{
    auto* group = zone.getGroup();
    auto* instrument = engine != nullptr ? engine->instrument : nullptr;
    // Relaxed loads are enough: each setting is a single number, and no other data depends on the
    // order in which it is read.
    double groupTuning = group != nullptr ? (double) group->groupTuning.load (std::memory_order_relaxed) : 0.0;
    double globalTuning = instrument != nullptr ? (double) instrument->globalTuning.load (std::memory_order_relaxed) : 0.0;

    if (chunk != nullptr)
    {
        // The group's tags go along with its index, so that modulation addressed to a tag can
        // match as well.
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

    // Has to follow the finite test, since a NaN compares false with both limits and would pass
    // through the clamp.
    pan = juce::jlimit (-1.0, 1.0, pan);

    const double x = pan * 0.5 + 0.5;
    const double y = right ? x : 1.0 - x;
    // Maps 0..1 onto the first quarter of the sine. A centred pan gives y = 0.5, an eighth of the
    // table and about 0.707 on both channels, whose squares add up to 1; a pan of 1 gives 1 on the
    // right and 0 on the left.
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

    // Compares the pans after modulation, and exactly, so that even a tiny movement is followed.
    if (! c.panValid || instrumentPan != c.instrumentPan || groupPan != c.groupPan || zonePan != c.zonePan)
    {
        const auto& tables = engine != nullptr ? engine->getWavetables() : ZKWavetables::getShared();
        const auto& sine = tables.getSineTable();
        const int size = ZKWavetables::wavetableSize;

        // The three pans multiply, so each one lowers the level: all three at centre leave 0.707
        // cubed, about 0.354, on each channel.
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

    // Every input of the formula below is compared here. An input added to the formula has to join
    // this test and the stored values, or a stale rate would be reused.
    if (c.pitchValid && semitones == c.semitones && root == c.rootNote && keyTrack == c.keyTrack && fileRate == c.fileRate
        && sampleRate == c.sampleRate)
        return c.ratio;

    // Key tracking scales the whole distance from the root, tuning and bend included. Note 72 on
    // root 60 with full tracking, a 44100 Hz file and 48000 Hz output gives 2 * 0.91875 = 1.8375
    // file frames per output frame.
    double ratio = std::pow (2.0, (semitones - root) * (double) keyTrack / 12.0) * fileRate / sampleRate;

    // An infinite result also becomes 0 here, not the upper limit below.
    if (! std::isfinite (ratio) || ratio < 0.0)
        ratio = 0.0;

    // The limit of 32 is five octaves up when file and output rates are equal.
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
    // Release builds drop the assertion, so this keeps the writes below within the allotted
    // chunks.
    count = juce::jmin (count, chunkCapacity * chunkSize);

    auto* file = playingFile.get();
    // A file without a known rate plays as if recorded at the output rate, which makes the rate
    // factor 1.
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
            // Instrument targets carry no index or tags; group targets count only when the zone
            // has a group.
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
    // Gathers rate times length, the file frames this stretch moves through: 100 frames at a rate
    // of 1.5 add 96 for the first 64 and 54 for the other 36, 150 in all.
    ratioSum = 0.0;

    for (int k = 0, index = 0; k < count; k += chunkSize, ++index)
    {
        const int length = juce::jmin (chunkSize, count - k);
        // chunkBase is the stretch's offset within the modulation data, in frames: with a base of
        // 128, the piece at k = 64 reads chunk 3.
        chunk = chunkFor (data, (chunkBase + k) / chunkSize, chunk);

        double o = getRetunedNote();

        if (glideSourceNote != -1 && glideTime > 0.0f)
        {
            // Counts from the note's start through framesBefore, so the glide runs on across
            // stretches. Pitch moves in steps of one chunk, about 1.3 ms at 48000 Hz.
            const double t = (framesBefore + k) / sampleRate;
            const double c = juce::jmin (1.0, t / (double) glideTime);

            if ((double) glideSourceNote != o && c < 1.0)
                o = glideSourceNote + (o - glideSourceNote) * c;
        }

        // Note and tunings are rounded to float together before the bend is added in double;
        // changing the casts changes the last bits of the rate.
        const double x = (double) (float) (getTotalTuning (zone, tuningModulated ? chunk : nullptr) + o) + pitchBend;
        const float r = getPitchRatio (zone, x, fileRate);

        float panLeft = 0.0f, panRight = 0.0f;
        getPanGains (zone, panModulated ? chunk : nullptr, panLeft, panRight);

        // One envelope value serves as the target for the whole chunk, and the gain smoothers
        // bridge the steps between chunks.
        const float e = ampEnvEnabled ? juce::jmin (1.0f, envelope.getNextSample()) : 1.0f;
        const float leftTarget = panLeft * e * velocityGainLeft * zone.getVolume();
        const float rightTarget = panRight * e * velocityGainRight * zone.getVolume();

        if (! sameValue (leftTarget, leftGain.getTargetValue()))
            leftGain.setTargetValue (leftTarget);
        if (! sameValue (rightTarget, rightGain.getTargetValue()))
            rightGain.setTargetValue (rightTarget);

        // getNextSample already took one step, so a chunk of 64 advances 63 more and the envelope
        // keeps pace with the output.
        if (ampEnvEnabled)
            envelope.advance (length - 1);

        auto& p = chunkParameters[index];
        p.ratio = r;
        ratioSum += (double) r * length;
        // Tested after the targets are set, so a ramp starting in this chunk counts. If only one
        // side ramps, both are written per sample, since one flag covers the pair.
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

// Finds the cheapest form of the volume: one value if the whole stretch shares it, otherwise one
// per sample in volumeBuffer.
ZKWavePlayer::StretchVolume ZKWavePlayer::computeVolume (const ZKSamplerSound& zone, int n, const ZKModulationData* data,
                                                         int chunkBase)
{
    auto* instrument = engine != nullptr ? engine->instrument : nullptr;
    double tagGain = 1.0;

    // Tag volumes multiply, so tags at 0.5 and 0.8 give 0.4; a tag the instrument does not have
    // leaves the gain alone.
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

        // If a ramp is still running, the loop below plays it out even without modulation.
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

        // While steady holds, only values[0] is written and stands for all chunks so far. The test
        // for k == 0 is needed because values[0] still holds an earlier stretch's value then.
        if (steady && ! volume.isSmoothing() && (k == 0 || volume.getTargetValue() == values[0]))
        {
            values[0] = volume.getTargetValue();
            continue;
        }

        // The first chunk that differs fills in what the steady ones skipped. With two chunks at
        // 0.5 and a ramp in the third, values 1 to 127 become 0.5 and the ramp starts at 128.
        if (steady && k > 0)
            std::fill (values + 1, values + k, values[0]);

        steady = false;
        fillSmoothed (volume, values + k, length);
    }

    if (steady)
        return { true, values[0] };

    const float first = values[0];
    bool allEqual = true;
    // A ramp too small to change the float values still ends up as one plain gain; the scan stops
    // at the first difference.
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

    // Scaling silence changes nothing. The test has to come before the write pointers are taken,
    // because JUCE drops the cleared flag at that point.
    if (outputBuffer.hasBeenCleared())
        return;

    const auto* values = volumeBuffer.getReadPointer (0);

    // A value at unity leaves the sample as it is and one at nothing makes it zero, as sameValue tells
    // them (|v - b| <= epsilon * max (v, b), or below the smallest normal); every other sample is scaled.
    const int channels = outputBuffer.getNumChannels();
    auto* const* d = outputBuffer.getArrayOfWritePointers();
    // Shared by both loops: with n = 66 the vector loop covers 64 samples and the scalar loop the
    // last 2.
    int i = 0;

   #if ZK_PLAYER_VOLUME_SSE2
    // Four at a time, the tests as masks (a fading-in start takes this way for each stretch of its fade).
    if (channels <= 2)
    {
        const auto epsilon = _mm_set1_ps (std::numeric_limits<float>::epsilon());
        const auto smallest = _mm_set1_ps (std::numeric_limits<float>::min());
        // Clears the sign bit, which gives the absolute value.
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto unity = _mm_set1_ps (1.0f);
        const auto nothing = _mm_setzero_ps();

        for (; i + 4 <= n; i += 4)
        {
            const auto v = _mm_loadu_ps (values + i);
            const auto fromOne = _mm_and_ps (_mm_sub_ps (v, unity), magnitude);
            const auto fromZero = _mm_and_ps (_mm_sub_ps (v, nothing), magnitude);
            // Each lane becomes all ones or all zeros, ready to select bits. The masks depend only
            // on the volume, so both channels share them.
            const auto one = _mm_or_ps (_mm_cmple_ps (fromOne, _mm_mul_ps (epsilon, _mm_max_ps (v, unity))),
                                        _mm_cmplt_ps (fromOne, smallest));
            const auto zero = _mm_or_ps (_mm_cmple_ps (fromZero, _mm_mul_ps (epsilon, _mm_max_ps (v, nothing))),
                                         _mm_cmplt_ps (fromZero, smallest));

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto x = _mm_loadu_ps (d[ch] + i);
                // Clearing the lanes, rather than relying on the product, gives a true zero even
                // where the sample is infinite or NaN.
                const auto scaled = _mm_andnot_ps (zero, _mm_mul_ps (x, v));
                // Lanes at unity keep the original bits of x, the others take the scaled value,
                // without a branch.
                _mm_storeu_ps (d[ch] + i, _mm_or_ps (_mm_and_ps (one, x), _mm_andnot_ps (one, scaled)));
            }
        }
    }
   #endif

    // Follows the same unity and zero rules as the vector loop, so a sample's result does not
    // depend on which loop reaches it; the two have to be changed together.
    for (; i < n; ++i)
    {
        const float v = values[i];

        if (sameValue (v, 1.0f))
            continue;

        const bool zero = sameValue (v, 0.0f);

        for (int ch = 0; ch < channels; ++ch)
            d[ch][i] = zero ? 0.0f : d[ch][i] * v;
    }
}
