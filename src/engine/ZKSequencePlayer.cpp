#include "engine/ZKSequencePlayer.h"

#include "foundation/PropertyIds.h"
#include "modulation/BindingEnums.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int defaultLength = 16;

int64_t clampToInt (int64_t v) noexcept
{
    return juce::jlimit<int64_t> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v);
}

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A leading integer as atol reads it, limited to the int range.
int64_t leadingInteger (const char* text) noexcept
{
    while (isBlank (*text))
        ++text;

    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = (*text++ == '-');

    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min<int64_t> (value * 10 + (*text - '0'), (int64_t) std::numeric_limits<int>::max() + 1);

    return clampToInt (negative ? -value : value);
}

// A note name followed by an optional octave number (C3 = 60); -1 for a name outside the twelve.
int64_t noteName (const char* text) noexcept
{
    const char* numberStart = text;
    while (*numberStart != 0 && ! ((*numberStart >= '0' && *numberStart <= '9') || *numberStart == '-'))
        ++numberStart;

    if (numberStart == text)
        return leadingInteger (text);

    const int64_t octaveTerm = (*numberStart != 0) ? leadingInteger (numberStart) + 2 : 3;

    const char* nameStart = text;
    const char* nameEnd = numberStart;
    while (nameStart < nameEnd && isBlank (*nameStart))
        ++nameStart;
    while (nameEnd > nameStart && isBlank (nameEnd[-1]))
        --nameEnd;

    const auto length = nameEnd - nameStart;
    if (length < 1 || length > 2)
        return -1;

    static constexpr const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const char first = (char) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) (unsigned char) nameStart[0]);
    const char second = length == 2 ? nameStart[1] : 0;

    for (int i = 0; i < 12; ++i)
        if (names[i][0] == first && names[i][1] == second)
            return i + 12 * octaveTerm;

    return -1;
}
} // namespace

ZKSequencePlayer::ZKSequencePlayer (ZKTempoManager& tempo) : tempoManager (tempo)
{
    samplesPerStep = tempoManager.getSamplesPerBeat() / (rate * speed);
    tempoManager.addListener (this);
}

ZKSequencePlayer::~ZKSequencePlayer()
{
    tempoManager.removeListener (this);
    reset();
}

int64_t ZKSequencePlayer::readNoteNumber (const juce::var& value) noexcept
{
    if (value.isString())
    {
        const auto text = value.toString();  // shares the stored text
        const char* utf8 = text.toRawUTF8();

        for (const char* p = utf8; *p != 0; ++p)
            if ((*p >= 'a' && *p <= 'g') || (*p >= 'A' && *p <= 'G'))
                return noteName (utf8);

        return leadingInteger (utf8);
    }

    if (value.isInt() || value.isInt64() || value.isBool())
        return clampToInt ((juce::int64) value);

    if (value.isDouble())
    {
        const double d = value;
        if (! (d > -2147483648.0 && d < 2147483648.0))
            return -1;
        return (int64_t) d;
    }

    return -1;
}

float ZKSequencePlayer::limitRate (double r) noexcept
{
    if (! (r >= (double) minRate))  // also a value that is not a number
        return minRate;
    return (float) juce::jmin (r, (double) maxRate);
}

void ZKSequencePlayer::updateSamplesPerStep (float samplesPerBeat) noexcept
{
    samplesPerStep = (followTempo ? samplesPerBeat : tempoManager.getSamplesPerDefaultBeat()) / (rate * speed);
}

float ZKSequencePlayer::sequenceRate() const noexcept
{
    if (rateOverride != nullptr)
        if (const auto r = rateOverride->load (std::memory_order_acquire); ! std::isnan (r))
            return r;

    return limitRate (sequence.getProperty (PropertyIds::rate, 1.0));
}

void ZKSequencePlayer::start (const juce::ValueTree& newSequence, float newSpeed, int newTranspose, float velocity,
                              int newLoopMode, int sampleOffset, bool newFollowTempo, const std::atomic<float>* newRateOverride)
{
    sequence = newSequence;
    rateOverride = newRateOverride;
    stepIndex = 0;
    speed = newSpeed;
    rate = sequenceRate();
    transpose = newTranspose;
    velocityScale = juce::jlimit (0.0f, 1.0f, velocity);
    loopMode = newLoopMode;
    followTempo = newFollowTempo;
    updateSamplesPerStep (tempoManager.getSamplesPerBeat());
    state.store (playing, std::memory_order_release);
    samplesSinceStep = samplesPerStep + 1.0f - (float) sampleOffset;
}

void ZKSequencePlayer::stop()
{
    int expected = playing;
    state.compare_exchange_strong (expected, stopping, std::memory_order_acq_rel);
}

void ZKSequencePlayer::reset()
{
    sequence = juce::ValueTree();
    rateOverride = nullptr;
    loopMode = SequenceLoopMode::FORWARD;
    speed = 1.0f;
    stepIndex = 0;
    transpose = 0;
    velocityScale = 1.0f;
    state.store (idle, std::memory_order_release);
}

void ZKSequencePlayer::tempoChanged (float, float samplesPerBeat)
{
    updateSamplesPerStep (samplesPerBeat);
}

void ZKSequencePlayer::followRateOfSequence() noexcept
{
    const auto newRate = sequenceRate();
    if (newRate != rate)
    {
        rate = newRate;
        updateSamplesPerStep (tempoManager.getSamplesPerBeat());
    }
}

void ZKSequencePlayer::releaseHeldNotes (juce::MidiBuffer& midi) noexcept
{
    for (int note = 0; note < 128; ++note)
    {
        if (heldSteps[note] > 0)
        {
            const juce::uint8 off[] = { 0x80, (juce::uint8) note, 0 };
            midi.addEvent (off, 3, 0);
            heldSteps[note] = 0;
        }
    }
}

void ZKSequencePlayer::processBlock (juce::MidiBuffer& midi, int numSamples)
{
    const int current = state.load (std::memory_order_acquire);

    if (current == idle)
    {
        samplesSinceStep += (float) numSamples;
        return;
    }

    if (current == stopping || ! sequence.isValid())
    {
        releaseHeldNotes (midi);
        samplesSinceStep += (float) numSamples;
        state.store (idle, std::memory_order_release);
        return;
    }

    followRateOfSequence();

    for (int i = 0; i < numSamples; ++i)
    {
        if (samplesSinceStep > samplesPerStep)
        {
            playStep (midi, i);
            advanceStep();
            samplesSinceStep = samplesSinceStep + 1.0f - samplesPerStep;

            // When the steps have just become shorter (a faster tempo or rate), the clock may lie more
            // than a whole step behind: the missed steps are skipped, keeping their grid, rather than
            // fired one per sample.
            if (samplesPerStep >= 1.0f && samplesSinceStep > samplesPerStep)
                samplesSinceStep -= samplesPerStep * std::ceil ((samplesSinceStep - samplesPerStep) / samplesPerStep);
        }
        else
        {
            samplesSinceStep += 1.0f;
        }
    }
}

void ZKSequencePlayer::playStep (juce::MidiBuffer& midi, int samplePosition) noexcept
{
    for (int note = 0; note < 128; ++note)
    {
        if (heldSteps[note] == 1)
        {
            const juce::uint8 off[] = { 0x80, (juce::uint8) note, 0 };
            midi.addEvent (off, 3, samplePosition);
        }
        if (heldSteps[note] > 0)
            --heldSteps[note];
    }

    const int numChildren = sequence.getNumChildren();

    for (int c = 0; c < numChildren; ++c)
    {
        const auto child = sequence.getChild (c);

        if (! child.hasType (PropertyIds::note) || (int) child.getProperty (PropertyIds::position, -1) != stepIndex)
            continue;

        const auto* noteValue = child.getPropertyPointer (PropertyIds::note);
        const auto written = noteValue != nullptr ? readNoteNumber (*noteValue) : -1;
        if (written < 0 || written > 127)
            continue;

        const auto played = written + transpose;
        if (played < 0 || played > 127)
            continue;

        const auto note = (int) played;
        const double velocity = child.getProperty (PropertyIds::velocity, 1.0);
        const int length = child.getProperty (PropertyIds::length, 1);

        if (heldSteps[note] > 0)
        {
            const juce::uint8 off[] = { 0x80, (juce::uint8) note, 0 };
            midi.addEvent (off, 3, samplePosition);
        }

        heldSteps[note] = juce::jlimit (1, maxNoteLength, length);

        const auto scaled = juce::jlimit (0.0, 1.0, velocity) * (double) velocityScale * 127.0;
        const juce::uint8 on[] = { 0x90, (juce::uint8) note, (juce::uint8) juce::jlimit (0, 127, juce::roundToInt (scaled)) };
        midi.addEvent (on, 3, samplePosition);
    }
}

void ZKSequencePlayer::advanceStep() noexcept
{
    const int length = sequence.getProperty (PropertyIds::length, defaultLength);

    if (length <= 0)
    {
        stepIndex = 0;
        return;
    }

    if (length == 2)
    {
        stepIndex = (stepIndex == 1) ? 0 : 1;
        return;
    }

    switch (loopMode)
    {
        case SequenceLoopMode::REVERSE:
            if (--stepIndex < 0)
                stepIndex = length - 1;
            break;

        case SequenceLoopMode::RANDOM:
            stepIndex = random.nextInt (length);
            break;

        case SequenceLoopMode::RANDOM_NO_REPEAT:
        {
            // With one step there is nothing else to choose.
            if (length == 1)
            {
                stepIndex = 0;
                break;
            }
            auto r = random.nextInt (length - 1);
            if (r == stepIndex)
                r = length - 1;
            stepIndex = r;
            break;
        }

        default:
            ++stepIndex;
            if (stepIndex >= length && loopMode != SequenceLoopMode::NONE)
                stepIndex = 0;
            break;
    }
}
