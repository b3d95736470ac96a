#pragma once

#include "engine/ZKInstrument.h"

#include "engine/ZKEngineHost.h"
#include "engine/ZKEngineLog.h"
#include "engine/ZKSequenceManager.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLatestValues.h"
#include "modulation/ZKBinding.h"
#include "platform/ZKWakeableTimer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// What the binding files of the instrument share: where a binding's value comes from, the sequence
// trigger that both its engine effect and its tree write use, and the hand-over between the thread
// that delivers a value and the message thread, which writes the tree.
namespace zkbindings
{
enum TriggerKind
{
    controlTrigger = 1,
    noteOnTrigger = 2,
    noteOffTrigger = 3,
    controllerTrigger = 4
};

// A nested chain of bindings (a control whose binding writes another control's value, and so on)
// stops at this depth, so bindings that drive each other in a circle cannot exhaust the stack.
constexpr int maxChainDepth = 32;

using zkengine::logAt;

// Starts or stops the sequence that a note_sequence binding names. `noteKey` is the key for a note
// trigger of this note and sequence.
void triggerSequence (ZKSequenceManager& manager, const ZKBinding& binding, const juce::var& value, int triggerKind,
                      int note, int samplePosition, const juce::ValueTree& sequence, const juce::String& noteKey);

// Copies what routes a binding to its target (not its element, translation or table), for a hand-over
// to the message thread. Strings are shared, not copied, so nothing is allocated.
inline void copyRouting (const ZKBinding& from, ZKBinding& to)
{
    to.enabled = from.enabled;
    to.level = from.level;
    to.type = from.type;
    to.busIndex = from.busIndex;
    to.bindingIndex = from.bindingIndex;
    to.colorIndex = from.colorIndex;
    to.controlIndex = from.controlIndex;
    to.effectIndex = from.effectIndex;
    to.groupIndex = from.groupIndex;
    to.midiElementIndex = from.midiElementIndex;
    to.stateIndex = from.stateIndex;
    to.modulatorIndex = from.modulatorIndex;
    to.parameter = from.parameter;
    to.identifier = from.identifier;
    to.seqPlayerIdentifier = from.seqPlayerIdentifier;
    to.seqFollowGlobalTempo = from.seqFollowGlobalTempo;
    std::memcpy (to.tags, from.tags, sizeof (to.tags));
    to.numTags = from.numTags;
    to.seqIndex = from.seqIndex;
    to.seqPlaybackRate = from.seqPlaybackRate;
    to.seqLoopMode = from.seqLoopMode;
    to.seqTransposeWithRootNote = from.seqTransposeWithRootNote;
    to.seqTranspose = from.seqTranspose;
    to.seqTrackMidiInputVelocity = from.seqTrackMidiInputVelocity;
    to.seqTriggerBehavior = from.seqTriggerBehavior;
    to.translationType = from.translationType.load();
}
} // namespace zkbindings


//==============================================================================
// Tree writes are carried out every 10 ms while bindings hand them over, and for a quarter of a
// second after the last; then the timer sleeps until the next hand-over (or tree change) wakes it.
struct ZKInstrument::BindingApplication : private ZKWakeableTimer
{
    explicit BindingApplication (ZKInstrument& instrumentToUse)
        : ZKWakeableTimer (10, 250), instrument (instrumentToUse)
    {
        for (size_t i = 0; i < queueSize; ++i)
        {
            queue[i].turn.store (i, std::memory_order_relaxed);
            queue[i].binding = std::make_unique<ZKBinding> (&instrument);
        }

        ownedTargets = std::make_unique<SequenceTargets>();
        sequenceTargets.store (ownedTargets.get());

        for (auto& v : elementValues)
            v.store (std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
    }

    ~BindingApplication() override { stopForGood(); }

    using ZKWakeableTimer::wakeUp;
    using ZKWakeableTimer::isAwake;

    // Whether a write waits in the queue.
    bool hasQueuedWrite() const noexcept
    {
        return queue[readPosition & (queueSize - 1)].turn.load (std::memory_order_acquire) == readPosition + 1;
    }

    //==========================================================================
    // Tree writes handed over from other threads: a bounded queue for many writers and the one reader
    // on the message thread. Each slot's turn says whether it waits for the writer of a given position
    // (turn == position) or holds that position's write for the reader (turn == position + 1).
    struct PendingWrite
    {
        std::atomic<size_t> turn { 0 };
        std::unique_ptr<ZKBinding> binding;
        juce::var value;
        int triggerKind = 0;
        int note = 0;
        int samplePosition = 0;
        juce::uint32 stamp = 0;
        bool engineFollows = false;
    };

    static constexpr size_t queueSize = 1024; // a power of two

    // False when the queue is full.
    bool push (const ZKBinding& binding, const juce::var& value, int triggerKind, int note, int samplePosition,
               juce::uint32 stamp, bool engineFollows)
    {
        auto position = writePosition.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = queue[position & (queueSize - 1)];
            const auto difference = (intptr_t) slot.turn.load (std::memory_order_acquire) - (intptr_t) position;

            if (difference == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    zkbindings::copyRouting (binding, *slot.binding);
                    slot.value = value;
                    slot.triggerKind = triggerKind;
                    slot.note = note;
                    slot.samplePosition = samplePosition;
                    slot.stamp = stamp;
                    slot.engineFollows = engineFollows;
                    slot.turn.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = writePosition.load (std::memory_order_relaxed);
            }
        }
    }

    // Takes the next write out of the queue into the given binding. The slot's shared strings and
    // value are let go here, on the message thread, so the audio thread never frees them.
    bool pop (ZKBinding& binding, juce::var& value, int& triggerKind, int& note, int& samplePosition,
              juce::uint32& stamp, bool& engineFollows)
    {
        auto& slot = queue[readPosition & (queueSize - 1)];

        if (slot.turn.load (std::memory_order_acquire) != readPosition + 1)
            return false;

        zkbindings::copyRouting (*slot.binding, binding);
        value = slot.value;
        triggerKind = slot.triggerKind;
        note = slot.note;
        samplePosition = slot.samplePosition;
        stamp = slot.stamp;
        engineFollows = slot.engineFollows;

        slot.binding->identifier = juce::String();
        slot.binding->seqPlayerIdentifier = juce::String();
        slot.value = juce::var();

        slot.turn.store (readPosition + queueSize, std::memory_order_release);
        ++readPosition;
        return true;
    }

    //==========================================================================
    // The `sequence` elements and the keys of note-triggered players, for the audio thread, which
    // reads neither the tree nor builds texts. Published whole; never changed once published.
    struct SequenceTargets
    {
        std::vector<juce::ValueTree> elements;
        std::vector<std::array<juce::String, 128>> noteKeys;
    };

    // The audio thread reads the published snapshot through a plain atomic pointer: no lock, no
    // reference count. A replaced snapshot is kept for a while, far longer than any block, before the
    // message thread frees it.
    const SequenceTargets* currentSequenceTargets() const noexcept { return sequenceTargets.load (std::memory_order_acquire); }

    void refreshSequenceTargets()
    {
        std::vector<juce::ValueTree> elements;
        for (const auto& child : instrument.noteSequencesTree)
            if (child.hasType (PropertyIds::sequence))
                elements.push_back (child);

        const auto now = juce::Time::getMillisecondCounter();
        const auto* current = currentSequenceTargets();

        if (current->elements != elements)
        {
            // Rates set for sequence positions no longer name the same sequences.
            if (auto* sequences = instrument.processor != nullptr ? instrument.processor->getSequenceManager() : nullptr)
                sequences->forgetSequenceRates();

            auto next = std::make_unique<SequenceTargets>();
            next->elements = std::move (elements);
            next->noteKeys.resize (next->elements.size());

            for (size_t i = 0; i < next->noteKeys.size(); ++i)
            {
                if (i < current->noteKeys.size())
                    next->noteKeys[i] = current->noteKeys[i];
                else
                    for (int n = 0; n < 128; ++n)
                        next->noteKeys[i][(size_t) n] = noteKey (n, (int) i);
            }

            sequenceTargets.store (next.get(), std::memory_order_release);
            retiredTargets.emplace_back (now, std::move (ownedTargets));
            ownedTargets = std::move (next);
            wakeUp(); // to free the replaced targets in time
        }

        retiredTargets.erase (std::remove_if (retiredTargets.begin(), retiredTargets.end(),
                                              [now] (const auto& retired) { return now - retired.first > retireAfterMs; }),
                              retiredTargets.end());
    }

    static juce::String noteKey (int note, int seqIndex)
    {
        return "MIDI_NOTE_" + juce::String (note) + "_SEQUENCE_" + juce::String (seqIndex);
    }

    //==========================================================================
    // A binding read afresh at every application (buttons, menus, XY pads) keeps the player
    // identifier it was given first, so a sequence that it starts can be stopped by it again.
    void keepPlayerIdentifier (const juce::ValueTree& element, ZKBinding& binding)
    {
        if (element.hasProperty (PropertyIds::seqPlayerIdentifier))
            return;

        for (const auto& entry : playerIdentifiers)
        {
            if (entry.first == element)
            {
                binding.seqPlayerIdentifier = entry.second;
                return;
            }
        }

        playerIdentifiers.emplace_back (element, binding.seqPlayerIdentifier);
    }

    void forgetRemovedBindingElements()
    {
        playerIdentifiers.erase (std::remove_if (playerIdentifiers.begin(), playerIdentifiers.end(),
                                                 [] (const auto& entry) { return entry.first.getReferenceCount() <= 1; }),
                                 playerIdentifiers.end());
    }

    //==========================================================================
    void timerCallback() override
    {
        instrument.applyPendingTreeWrites();
        instrument.refreshSequenceTargets();
        forgetRemovedBindingElements();

        // Replaced sequence targets are freed a while after their replacement, so the timer stays
        // awake until they are gone.
        sleepUnless ([this]
                     {
                         return hasQueuedWrite() || latestBySource.isAnySet() || dropped.load() > 0
                                || ! retiredTargets.empty();
                     });
    }

    ZKInstrument& instrument;

    std::array<PendingWrite, queueSize> queue;
    std::atomic<size_t> writePosition { 0 };
    size_t readPosition = 0;
    std::atomic<int> dropped { 0 };

    //==========================================================================
    // What does not fit into the queue: per source (a controller, or a note's on or off), the latest
    // source value, whose bindings the message thread writes into the tree again. The stamps put
    // these back in order with the queued writes.
    static constexpr int numSourceKeys = 3 * 128;

    //==========================================================================
    // The engine effects of the note bindings of the block being rendered, in the order of their
    // sample positions (the audio thread only).
    struct PendingNoteBinding
    {
        const ZKBinding* binding = nullptr;
        juce::var value;
        int triggerKind = 0;
        int note = 0;
        int samplePosition = 0;
    };

    struct NotePass
    {
        bool active = false, engineFree = true;
        std::array<PendingNoteBinding, 256> pending;
        size_t count = 0, next = 0;
        const BindingTables* tables = nullptr; // read from the first pending binding until the last is applied
    };

    NotePass notePass;
    ZKLatestValues<numSourceKeys> latestBySource;

    static int sourceKey (int triggerKind, int number) noexcept
    {
        if (! juce::isPositiveAndBelow (number, 128))
            return -1;

        switch (triggerKind)
        {
            case zkbindings::controllerTrigger: return number;
            case zkbindings::noteOnTrigger:     return 128 + number;
            case zkbindings::noteOffTrigger:    return 256 + number;
            default:                return -1;
        }
    }

    static constexpr juce::uint32 retireAfterMs = 2000;
    std::unique_ptr<SequenceTargets> ownedTargets;
    std::atomic<const SequenceTargets*> sequenceTargets { nullptr };
    std::vector<std::pair<juce::uint32, std::unique_ptr<SequenceTargets>>> retiredTargets;

    std::vector<std::pair<juce::ValueTree, juce::String>> playerIdentifiers;

    //==========================================================================
    // The value, xValue and yValue of each element of the first tab as the delivering thread last
    // saw them (NaN when not known): a binding that writes the value an element holds changes nothing
    // there, as it changes nothing in the tree. The message thread sets them from the tree, the
    // delivering thread from what it applies.
    static constexpr int maxTrackedElements = 512;
    std::array<std::atomic<double>, 3 * maxTrackedElements> elementValues;

    void rememberElementValue (int elementIndex, int property, double value) noexcept
    {
        if (juce::isPositiveAndBelow (elementIndex, maxTrackedElements))
            elementValues[(size_t) (3 * elementIndex + property)].store (value, std::memory_order_relaxed);
    }

    // False when the element holds the value already; otherwise it holds it from now on.
    bool changesElementValue (int elementIndex, int property, double value) noexcept
    {
        if (! juce::isPositiveAndBelow (elementIndex, maxTrackedElements))
            return true;

        auto& held = elementValues[(size_t) (3 * elementIndex + property)];

        if (held.load (std::memory_order_relaxed) == value)
            return false;

        held.store (value, std::memory_order_relaxed);
        return true;
    }

    int chainDepth = 0;
    bool draining = false;
};
