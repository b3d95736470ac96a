#pragma once

#include <cstdint>

/**
    Attack-decay-sustain-release envelope with one curve per moving stage, bending between a fast and
    a slow shape. Users write sampleRate, the times, the sustain level and the curve settings, then
    call recalculateRates().
*/
class ZKEnvelopeGenerator
{
public:
    enum Stage
    {
        idle = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4
    };

    static constexpr int noLength = 65535; // samplesLeft of the stages without a length

    struct CurveTable
    {
        float shape = 1.0f;
        float range = 10.0f;
        float values[101] = {};
        std::uint8_t direction = 1; // 1 rising, 0 mirrored

        void build (float shape, std::uint8_t direction);
        // Linear interpolation at position 0..1.
        float lookUp (float position) const noexcept;
    };

    ZKEnvelopeGenerator();

    void noteOn() noexcept;
    void noteOff() noexcept;
    float getNextSample() noexcept;
    void advance (int numSamples) noexcept;
    void goToNextStage() noexcept;

    void setDecayTime (float milliseconds) noexcept;
    void setReleaseTime (float milliseconds) noexcept;
    // Sets the attack the same way (used by the envelope modulator).
    void setAttackTime (float milliseconds) noexcept;

    void recalculateRates() noexcept;

    // The curve shape at a position: curve -100..100 blends the fast (negative), straight (0) and
    // slow (positive) tables.
    float getCurveValue (float curve, float position) const noexcept;

    int stage = idle;
    float attackTime = 0.0105f;
    float decayTime = 0.035f;
    float sustainLevel = 0.5f;
    float releaseTime = 0.3f;
    float attackCurveSetting = -100.0f;
    float decayCurveSetting = 100.0f;
    float releaseCurveSetting = 100.0f;
    int samplesLeft = noLength;
    int attackSamples = 1;
    int decaySamples = 1;
    int releaseSamples = 1;
    double sampleRate = 44100.0;
    float currentValue = 0.0f;
    // The three curve shapes never change: every generator reads the same tables, built once.
    const CurveTable* curveTables = nullptr;
    float attackCurve = -100.0f;
    float decayCurve = 100.0f;
    float releaseCurve = 100.0f;
    float peakLevel = 1.0f;
    float releaseLevel = 0.0f;

private:
    static const CurveTable* sharedCurveTables();
    static int lengthInSamples (float milliseconds, double sampleRate) noexcept;
    void countDown() noexcept;
};
