#pragma once

#include "engine/ZKSequencePlayer.h"
#include "engine/ZKTempoManager.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>

/** The 128 note-sequence players. Bindings start and stop sequences under a key (a binding's player
    identifier, or the key of a MIDI note); each started sequence gets the first idle player.

    Starts, stops and resets may be asked for on any thread (the audio thread for MIDI-triggered
    bindings, the message thread for interface controls, the loading thread after a preset load).
    They are queued without locking or allocating and carried out, in the order they were asked for, at
    the start of the next processBlock(), on the audio thread, which alone touches the players and the
    key table. processBlock() must therefore run every block, before the synthesiser renders, so that
    sequenced notes reach it in the same block. */
class ZKSequenceManager : public ZKTempoManager::Listener
{
public:
    static constexpr int numPlayers = 128;

    explicit ZKSequenceManager (ZKTempoManager& tempoManager);
    ~ZKSequenceManager() override;

    /** Stops the sequence running under the key, if any; with start, starts the sequence on the first
        idle player (none starts when all are busy) and registers it under the key. sequenceIndex is the
        sequence's position among the `sequence` elements (-1 when unknown): the player then also
        follows a rate that a binding sets for that position (setSequenceRate). */
    void triggerSequence (const juce::ValueTree& sequence, bool start, const juce::String& key, float speed,
                          int transpose, float velocity, int loopMode, int sampleOffset, bool followTempo,
                          int sequenceIndex = -1);

    /** Any thread, lock-free: the `rate` that a binding wrote for the sequence at that position, in
        force for its players from their next block (and from the start of players started later)
        before the tree holds it. */
    void setSequenceRate (int sequenceIndex, float rate) noexcept;

    /** Message thread: the tree now holds the rate; it is forgotten unless a newer one came meanwhile. */
    void forgetSequenceRate (int sequenceIndex, float rateInTree) noexcept;

    /** Forgets such a rate of one sequence position, or of all with -1 (the tree was edited otherwise,
        or the sequences moved). */
    void forgetSequenceRates (int sequenceIndex = -1) noexcept;

    static constexpr int numRateOverrides = 128;

    /** Every playing player stops; no key stays registered. */
    void stopAllSequences();

    /** Every player reset at once (no note-offs) and no key registered. */
    void resetAll();

    void tempoChanged (float, float) override {}
    void playStateChanged (bool isPlaying) override;

    /** Carries out what was asked for since the last block, then runs every player in index order. */
    void processBlock (juce::MidiBuffer& midi, int numSamples);

    ZKSequencePlayer& getPlayer (int index) noexcept { return *players.getUnchecked (index); }

    /** The player registered under the key, or -1. Audio thread (or while no audio runs). */
    int getPlayerIndexForKey (const juce::String& key) const noexcept;

private:
    enum class CommandType
    {
        trigger,
        stopAll,
        resetAll
    };

    struct Command
    {
        CommandType type = CommandType::trigger;
        juce::ValueTree sequence;
        juce::String key;
        bool start = false;
        float speed = 1.0f;
        int transpose = 0;
        float velocity = 1.0f;
        int loopMode = 1;
        int sampleOffset = 0;
        bool followTempo = true;
        int sequenceIndex = -1;
    };

    struct Slot
    {
        std::atomic<size_t> turn { 0 };
        Command command;
    };

    static constexpr size_t queueSize = 512;  // a power of two

    bool push (Command&& command);
    bool pop (Command& command);
    void carryOutRequests();
    void doTrigger (Command& command);
    void doStopAll();
    void doResetAll();

    ZKTempoManager& tempoManager;
    juce::OwnedArray<ZKSequencePlayer> players;

    // The key under which each player was started (one entry per key).
    std::array<juce::String, numPlayers> playerKeys;
    std::array<bool, numPlayers> playerHasKey {};

    std::array<Slot, queueSize> queue;
    std::atomic<size_t> queueWritePosition { 0 };
    size_t queueReadPosition = 0;
    std::atomic<bool> stopAllMissed { false };
    std::atomic<bool> resetMissed { false };

    // Per sequence position, a rate set by a binding and not yet in the tree; NaN when none.
    std::array<std::atomic<float>, numRateOverrides> rateOverrides;

    JUCE_DECLARE_NON_COPYABLE (ZKSequenceManager)
};
