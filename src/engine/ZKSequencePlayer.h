#pragma once

#include "engine/ZKTempoManager.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

/** Plays one note sequence (a `sequence` element of the preset's `noteSequences`) into the block's
    MIDI buffer: at every step the notes whose position is the current step start, and notes whose
    length has run out stop, each at its exact sample within the block.

    Everything here runs on the audio thread: only the sequence manager starts, stops and runs a player,
    and it hands the requests of other threads over to the audio thread.
    A block looks at the sequence's children in place and allocates nothing apart from the MIDI events
    it adds. A change of the sequence's `rate` is picked up at the start of the next block. */
class ZKSequencePlayer : public ZKTempoManager::Listener
{
public:
    enum State
    {
        idle = 0,      // free for a new sequence
        stopping = 1,  // releases its held notes at the next block, then becomes idle
        playing = 2
    };

    static constexpr float minRate = 0.001f;
    static constexpr float maxRate = 10000.0f;
    static constexpr int maxNoteLength = 8096;

    explicit ZKSequencePlayer (ZKTempoManager& tempoManager);
    ~ZKSequencePlayer() override;

    void tempoChanged (float bpm, float samplesPerBeat) override;
    void playStateChanged (bool) override {}

    /** The MIDI note of a note element's `note` value: a text holding one of the letters a to g or A to G
        is a note name (C3 = 60), any other text its leading integer. Allocates nothing. */
    static int64_t readNoteNumber (const juce::var& value) noexcept;

    int getState() const noexcept { return state.load (std::memory_order_acquire); }
    const juce::ValueTree& getSequence() const noexcept { return sequence; }
    int getStepIndex() const noexcept { return stepIndex; }
    float getSamplesPerStep() const noexcept { return samplesPerStep; }
    float getSpeed() const noexcept { return speed; }
    float getRate() const noexcept { return rate; }
    int getTranspose() const noexcept { return transpose; }
    float getVelocityScale() const noexcept { return velocityScale; }
    int getLoopMode() const noexcept { return loopMode; }
    bool getFollowTempo() const noexcept { return followTempo; }
    int getHeldSteps (int note) const noexcept { return heldSteps[note]; }

private:
    // Only the sequence manager drives a player, on the audio thread.
    friend class ZKSequenceManager;

    /** Starts playing a sequence; its first step falls on sample sampleOffset of the next block processed.
        rateOverride, when given, holds a rate set for the sequence that is not in the tree yet (NaN when none). */
    void start (const juce::ValueTree& sequence, float speed, int transpose, float velocity, int loopMode,
                int sampleOffset, bool followTempo, const std::atomic<float>* rateOverride = nullptr);

    /** A playing player becomes stopping. */
    void stop();

    /** Idle at once with the start settings back at their defaults; sends nothing. */
    void reset();

    void processBlock (juce::MidiBuffer& midi, int numSamples);

public:
    static float limitRate (double rate) noexcept;

private:
    float sequenceRate() const noexcept;
    void updateSamplesPerStep (float samplesPerBeat) noexcept;
    void followRateOfSequence() noexcept;
    void releaseHeldNotes (juce::MidiBuffer& midi) noexcept;
    void playStep (juce::MidiBuffer& midi, int samplePosition) noexcept;
    void advanceStep() noexcept;

    std::atomic<int> state { idle };
    juce::ValueTree sequence;
    ZKTempoManager& tempoManager;
    float speed = 1.0f;
    float rate = 1.0f;
    float samplesPerStep = 0.0f;
    float samplesSinceStep = 0.0f;
    int stepIndex = 0;
    int transpose = 0;
    float velocityScale = 1.0f;
    int heldSteps[128] = {};
    int loopMode = 1;
    juce::Random random;
    bool followTempo = true;
    const std::atomic<float>* rateOverride = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ZKSequencePlayer)
};
