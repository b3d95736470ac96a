/*
 * Computes an attack-decay-sustain-release envelope one sample at a time. noteOn and noteOff
 * choose a stage and load samplesLeft; getNextSample turns that countdown into a position, bends
 * it through the shared curve tables and moves on when the stage has run out. advance moves the
 * same countdown without evaluating a curve. Times are held in seconds beside their lengths in
 * samples, so recalculateRates has to run after sampleRate or the public time fields are written
 * directly.
 */
#include "modulation/ZKEnvelopeGenerator.h"

#include <algorithm>
#include <cmath>

// The curve rises from 0 to 1 in either direction. t runs from -1 to 9: at -1 the two terms
// cancel, at 9 they add up to the normaliser. Shape 1 reduces to (t + 1) / 10, a straight line,
// while shape 1.6 gives about 0.12 in the middle, at t = 4. Direction 0 rotates the curve by half
// a turn, so its middle is about 0.88.
void ZKEnvelopeGenerator::CurveTable::build (float shapeToUse, std::uint8_t directionToUse)
{
    shape = shapeToUse;
    range = 10.0f;
    direction = directionToUse;

    const double inverse = 1.0 / (double) shape;
    const float normaliser = (float) (9.0 * inverse + (double) std::pow (shape, 9.0f));

    for (int i = 0; i < 101; ++i)
    {
        const float t = (float) i * range / 100.0f - 1.0f;
        const double v = (inverse * (double) t + (double) std::pow (shape, t)) / (double) normaliser;

        if (direction == 1)
            values[i] = (float) v;
        else
            values[100 - i] = (float) (1.0 - v);
    }
}

float ZKEnvelopeGenerator::CurveTable::lookUp (float position) const noexcept
{
    float x = position * 100.0f;
    // Written as a negated test so that NaN also becomes 0 before the conversion to int.
    if (! (x >= 0.0f))
        x = 0.0f;
    if (x > 100.0f)
        x = 100.0f;

    const int k = (int) x;
    const float a = values[k];
    // At position 1, k is 100, the last entry, which then serves as its own neighbour.
    const float b = k + 1 > 100 ? values[k] : values[k + 1];
    return (b - a) * (x - (float) k) / (float) ((k + 1) - k) + a;
}

//==============================================================================
const ZKEnvelopeGenerator::CurveTable* ZKEnvelopeGenerator::sharedCurveTables()
{
    struct Tables
    {
        Tables()
        {
            curves[0].build (1.6f, 0);
            curves[1].build (1.0f, 1);
            curves[2].build (1.6f, 1);
        }

        CurveTable curves[3];
    };

    // Built on the first call; C++ makes concurrent first calls wait until the tables are
    // complete.
    static const Tables tables;
    return tables.curves;
}

ZKEnvelopeGenerator::ZKEnvelopeGenerator()
    : curveTables (sharedCurveTables())
{
    recalculateRates();
}

int ZKEnvelopeGenerator::lengthInSamples (float milliseconds, double rate) noexcept
{
    const double samples = (double) std::max (0.0f, milliseconds) * rate / 1000.0;
    // The length is at least 1 because getNextSample divides by it, and the upper bound keeps the
    // conversion to int in range. 10.5 ms at 44100 Hz is 463.05 samples, cut to 463.
    if (! (samples >= 1.0))
        return 1;
    return samples >= (double) 0x7fffffff ? 0x7fffffff : (int) samples;
}

void ZKEnvelopeGenerator::setDecayTime (float milliseconds) noexcept
{
    decayTime = milliseconds / 1000.0f;
    decaySamples = lengthInSamples (milliseconds, sampleRate);
}

void ZKEnvelopeGenerator::setReleaseTime (float milliseconds) noexcept
{
    releaseTime = milliseconds / 1000.0f;
    releaseSamples = lengthInSamples (milliseconds, sampleRate);
}

void ZKEnvelopeGenerator::setAttackTime (float milliseconds) noexcept
{
    attackTime = milliseconds / 1000.0f;
    attackSamples = lengthInSamples (milliseconds, sampleRate);
}

// Derives the lengths again from the stored seconds and makes the curve settings live. The
// samplesLeft of a running stage is not rescaled; it is measured against the new length from the
// next sample on.
void ZKEnvelopeGenerator::recalculateRates() noexcept
{
    const double samplesPerMs = sampleRate / 1000.0;
    const auto recalculate = [samplesPerMs] (float& time, int& samples)
    {
        const float ms = time * 1000.0f;
        time = ms / 1000.0f;
        const double length = (double) std::max (0.0f, ms) * samplesPerMs;
        samples = ! (length >= 1.0) ? 1 : (length >= (double) 0x7fffffff ? 0x7fffffff : (int) length);
    };

    recalculate (attackTime, attackSamples);
    recalculate (decayTime, decaySamples);
    recalculate (releaseTime, releaseSamples);
    sustainLevel = std::clamp (sustainLevel, 0.0f, 1.0f);
    attackCurve = attackCurveSetting;
    decayCurve = decayCurveSetting;
    releaseCurve = releaseCurveSetting;
}

float ZKEnvelopeGenerator::getCurveValue (float curve, float position) const noexcept
{
    const float c = std::clamp (curve, -100.0f, 100.0f);

    if (position >= 1.0f)
        return 1.0f;
    if (position <= -1.0f)
        return -1.0f;

    // Blend weights add up to 1: curve 50 at position 0.5 gives 0.5 * 0.12 + 0.5 * 0.5, about
    // 0.31.
    const float straight = curveTables[1].lookUp (position);
    if (c == 0.0f)
        return straight;

    if (c > 0.0f)
    {
        const float w = c / 100.0f;
        return w * curveTables[2].lookUp (position) + (1.0f - w) * straight;
    }

    const float w = -c / 100.0f;
    return w * curveTables[0].lookUp (position) + (1.0f - w) * straight;
}

void ZKEnvelopeGenerator::noteOn() noexcept
{
    peakLevel = 1.0f;

    // The time decides whether a stage is skipped, since its length is 1 even for a time of 0.
    if (attackTime > 0.0f)
    {
        stage = attack;
        samplesLeft = attackSamples;
    }
    else if (decayTime > 0.0f)
    {
        currentValue = 1.0f;
        stage = decay;
        samplesLeft = decaySamples;
    }
    else
    {
        currentValue = sustainLevel;
        stage = sustain;
        samplesLeft = noLength;
    }
}

void ZKEnvelopeGenerator::noteOff() noexcept
{
    if (stage == idle)
        return;

    if (releaseTime > 0.0f)
    {
        samplesLeft = releaseSamples;
        // Release scales its curve by the level reached so far, so a note let go during the attack
        // falls from there. Another noteOff during release starts a full release again from the
        // current level.
        releaseLevel = currentValue;
        stage = release;
    }
    else
    {
        samplesLeft = noLength;
        currentValue = 0.0f;
        stage = idle;
    }
}

void ZKEnvelopeGenerator::goToNextStage() noexcept
{
    switch (stage)
    {
        case attack:
            if (decayTime > 0.0f)
            {
                stage = decay;
                samplesLeft = decaySamples;
            }
            else
            {
                stage = sustain;
                samplesLeft = noLength;
            }
            break;

        case decay:
            stage = sustain;
            samplesLeft = noLength;
            break;

        case release:
            stage = idle;
            samplesLeft = noLength;
            currentValue = 0.0f;
            break;

        default:
            break;
    }
}

// The stages without a length (idle, sustain) do not count, so an endless sustain never wraps the counter.
void ZKEnvelopeGenerator::countDown() noexcept
{
    if (stage == attack || stage == decay || stage == release)
        --samplesLeft;
}

float ZKEnvelopeGenerator::getNextSample() noexcept
{
    switch (stage)
    {
        case idle:
            return 0.0f;

        case attack:
        {
            float value = 1.0f;
            // The unsigned comparison rejects a negative count as well as one above a newly
            // shortened attack; value then stays 1 and the attack ends on this sample.
            if ((unsigned int) samplesLeft <= (unsigned int) attackSamples)
                value = getCurveValue (attackCurve, (float) (attackSamples - samplesLeft) / (float) attackSamples) * peakLevel;

            currentValue = value;
            if (value >= 1.0f || samplesLeft == 0)
            {
                currentValue = 1.0f;
                goToNextStage();
            }
            break;
        }

        case decay:
        {
            // The position falls from 1 to 0, so the rising table is read backwards. Halfway
            // through, curve 100 with sustain 0.5 and peak 1 gives about 0.12 * 0.5 + 0.5 = 0.56.
            const float value = getCurveValue (decayCurve, (float) samplesLeft / (float) decaySamples)
                                    * (peakLevel - sustainLevel)
                                + sustainLevel;
            currentValue = value;
            if (value <= sustainLevel || samplesLeft == 0)
            {
                currentValue = sustainLevel;
                goToNextStage();
            }
            break;
        }

        case sustain:
            currentValue = sustainLevel;
            break;

        case release:
        {
            const float value = getCurveValue (releaseCurve, (float) samplesLeft / (float) releaseSamples) * releaseLevel;
            currentValue = value;
            if (value <= 0.001f || samplesLeft == 0)
            {
                currentValue = 0.0f;
                goToNextStage();
            }
            break;
        }

        default:
            return 0.0f;
    }

    // This also runs after a stage change, so the sample that ends one stage counts as the first
    // of the next. A straight attack of 4 samples is read with 4, 3, 2, 1 and 0 left; the last
    // returns 1 and leaves decaySamples - 1.
    countDown();
    if (currentValue > 1.0f)
        currentValue = 1.0f;
    return currentValue;
}

void ZKEnvelopeGenerator::advance (int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // The change comes before the decrement, which keeps the count in step with getNextSample:
        // with 10 samples of attack left, the eleventh step enters decay and takes one from it.
        if ((stage == attack || stage == decay || stage == release) && samplesLeft <= 0)
            goToNextStage();

        if (stage == idle || stage == sustain)
            return; // nothing left to count until the next note event

        --samplesLeft;
    }
}
