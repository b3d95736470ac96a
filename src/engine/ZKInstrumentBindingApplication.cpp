/*
 * Sends a binding's translated value down one of two paths, chosen by the calling thread. Off the
 * message thread, the engine effect comes first and handOverTreeWrite queues the tree write with a
 * stamp; on the message thread, queued writes are drained before the new one goes to the tree.
 * When the queue is full, the raw source value is kept instead, and the drain translates it again
 * and merges it by stamp. Note bindings of a block run between beginNotePass and endNotePass, and
 * applyNoteBindingsUpTo then plays the deferred effects and releases the tables they point into.
 */
#include "engine/ZKInstrumentBindingApplication.h"

#include "engine/ZKBindingTargets.h"
#include "engine/ZKMessageThread.h"
#include "foundation/ZKLogger.h"
#include "modulation/ZKTreeCatchUp.h"

// A binding applied where its value arrives: on the message thread into the tree, on any other thread
// as its engine effect at once with the tree write handed over; the note bindings of a block in the
// order of their positions; and the handed-over writes carried out.

namespace
{
namespace P = PropertyIds;
namespace Param = BindingParameter;
} // namespace

using namespace zkbindings;

void zkbindings::triggerSequence (ZKSequenceManager& manager, const ZKBinding& binding, const juce::var& value, int triggerKind,
                      int note, int samplePosition, const juce::ValueTree& sequence, const juce::String& noteKey)
{
    // OFF stops on every trigger and MIDI_KEY stops only on a note-off; any other behaviour
    // starts, even on a note-off.
    bool start = true;
    if (binding.seqTriggerBehavior == SequenceTriggerBehavior::OFF)
        start = false;
    else if (binding.seqTriggerBehavior == SequenceTriggerBehavior::MIDI_KEY)
        start = triggerKind != noteOffTrigger;

    const bool fromNote = triggerKind == noteOnTrigger || triggerKind == noteOffTrigger;
    int sequenceNote = note;

    // A control or controller trigger brings no key of its own, so a FIXED translation supplies
    // the note, limited to 0..127, and other translations use 0.
    if (! fromNote)
        sequenceNote = binding.translationType == TranslationType::FIXED
                           ? juce::jlimit (0, 127, (int) binding.translationValue)
                           : 0;

    // With a root note of 60, note 64 transposes by +4 and note 55 by -5. A negative root note
    // means the fixed seqTranspose is used.
    const int transpose = binding.seqTransposeWithRootNote >= 0 ? sequenceNote - binding.seqTransposeWithRootNote
                                                                : binding.seqTranspose;
    // Blends between full velocity and the incoming value: with tracking 0.5 and value 0.4 the
    // result is 0.2 + 0.5 = 0.7, and with tracking 0 it is 1.0 whatever arrives.
    const float velocity = binding.seqTrackMidiInputVelocity * (float) (double) value
                         + (1.0f - binding.seqTrackMidiInputVelocity);

    // A note trigger uses the key of its note, so its note-off reaches the player its note-on
    // started; other triggers share the binding's own identifier.
    manager.triggerSequence (sequence, start, fromNote ? noteKey : binding.seqPlayerIdentifier, binding.seqPlaybackRate,
                             transpose, velocity, binding.seqLoopMode, samplePosition, binding.seqFollowGlobalTempo,
                             binding.seqIndex);
}

ZKInstrument::BindingApplication* ZKInstrument::createBindingApplication (ZKInstrument& instrument)
{
    return new BindingApplication (instrument);
}

void ZKInstrument::keepPlayerIdentifiers (const juce::ValueTree&, const BindingList& list)
{
    for (auto* b : list)
        if (b != nullptr)
            bindingApplication->keepPlayerIdentifier (b->tree, *b);
}

void ZKInstrument::rememberElementValues (const juce::ValueTree& element, int elementIndex)
{
    const juce::Identifier* properties[] = { &P::value, &P::xValue, &P::yValue };

    // The property number must match the slot layout 3 * elementIndex + property, so yValue of
    // element 2 is slot 8. NaN equals nothing, so after a missing property changesElementValue
    // reports the next write as a change.
    for (int property = 0; property < 3; ++property)
        bindingApplication->rememberElementValue (elementIndex, property,
                                                  element.hasProperty (*properties[property])
                                                      ? (double) element.getProperty (*properties[property])
                                                      : std::numeric_limits<double>::quiet_NaN());
}

// BindingApplication is only declared inside ZKInstrument, so its owner needs a deleter defined
// where the full type is known; deleting it also stops the timer.
void ZKInstrument::BindingApplicationDeleter::operator() (BindingApplication* application) const
{
    delete application;
}

//==============================================================================
void ZKInstrument::applyBinding (ZKBinding binding, const juce::var& value, float inMin, float inMax,
                                 int triggerKind, int note, int samplePosition)
{
    if (! binding.enabled)
        return;

    // Translated once before the paths part, so engine and tree get the same result. The raw value
    // travels along for the case of a full queue.
    const auto result = binding.translate ((double) value, inMin, inMax);
    auto& application = *bindingApplication;

    if (! zkengine::isMessageThread())
    {
        // The engine takes the value here and now, so the rest of this block already plays with it;
        // the preset tree and the undo manager belong to the message thread, which writes the tree
        // afterwards without applying the engine effect again.
        handOverTreeWrite (binding, result, value, triggerKind, note, samplePosition,
                           applyAtOnce (binding, result, triggerKind, note, samplePosition, 0));
        return;
    }

    if (auto* logger = ZKLogger::getInstance())
        if (logger->getThreshold() <= ZKLogLevel::verbose)
            logger->logVerbose ("Translation: " + value.toString() + " ----> " + result.toString());

    // Writes handed over earlier go first, so the tree sees the changes in the order they were made.
    applyPendingTreeWrites();

    // Only the message thread gets this far, so a plain int is enough for the depth. With 32
    // applications already in progress, the next nested one is refused.
    if (application.chainDepth >= maxChainDepth)
    {
        logAt (ZKLogLevel::standard, "Bindings drive each other in a circle; the chain was stopped.");
        return;
    }

    ++application.chainDepth;
    applyToTree (binding, result, triggerKind, note, samplePosition, false);
    --application.chainDepth;
}

void ZKInstrument::handOverTreeWrite (const ZKBinding& binding, const juce::var& result, const juce::var& sourceValue,
                                      int triggerKind, int note, int samplePosition, AtOnce atOnce)
{
    if (atOnce == AtOnce::done || binding.level < BindingLevel::BUS || binding.level > BindingLevel::UI)
        return;

    auto& application = *bindingApplication;
    // Taken before the push, so the same stamp orders this change whether it lands in the queue or
    // in latestBySource.
    const auto stamp = application.latestBySource.nextStamp();

    if (application.push (binding, result, triggerKind, note, samplePosition, stamp, atOnce == AtOnce::treeFollows))
    {
        application.wakeUp();
        return;
    }

    // A full queue keeps the latest value of the source, so the tree still ends where the engine is.
    const int key = BindingApplication::sourceKey (triggerKind, note);

    // A control trigger, or a note outside 0..127, has no source to look its bindings up by later,
    // so the change can only be counted; the next drain logs the count.
    if (key < 0)
    {
        application.dropped.fetch_add (1, std::memory_order_relaxed);
        application.wakeUp();
        return;
    }

    // One 32-bit slot holds either kind of source: a controller value as an integer, a velocity as
    // the bit pattern of its float. writeSourceToTree decodes by key range, so both places must
    // change together.
    juce::uint32 bits = 0;

    if (triggerKind == controllerTrigger)
    {
        bits = (juce::uint32) (int) sourceValue;
    }
    else
    {
        const auto velocity = (float) (double) sourceValue;
        std::memcpy (&bits, &velocity, sizeof (bits));
    }

    // One value per source is enough even when several of its bindings failed to fit, because the
    // drain applies all enabled bindings of that source again.
    application.latestBySource.set (key, bits, stamp);
    application.wakeUp();
}

//==============================================================================
void ZKInstrument::beginNotePass (bool engineFree) noexcept
{
    // The count and next index are not reset here: the entries of the previous pass must already
    // have been used up by applyNoteBindingsUpTo after endNotePass.
    auto& pass = bindingApplication->notePass;
    pass.active = ! zkengine::isMessageThread();
    pass.engineFree = engineFree;
}

void ZKInstrument::endNotePass() noexcept
{
    bindingApplication->notePass.active = false;
}

void ZKInstrument::applyNoteBinding (const ZKBinding& binding, float velocity, int triggerKind, int note, int samplePosition)
{
    auto& pass = bindingApplication->notePass;

    if (! pass.active)
    {
        applyBinding (ZKBinding (binding), (double) velocity, 0.0f, 1.0f, triggerKind, note, samplePosition);
        return;
    }

    if (! binding.enabled)
        return;

    const auto result = binding.translate ((double) velocity, 0.0, 1.0);

    // Sequences start, stop and change their rate now, so the sequence pass of this block already
    // plays them so.
    const bool sequenceAction = binding.level == BindingLevel::INSTRUMENT
                                && ((isAmpOrGeneral (binding.type) && binding.parameter == Param::ALL_NOTES_OFF)
                                    || binding.type == BindingType::NOTE_SEQUENCE);

    // Nothing is deferred when the engine is not free. Any outcome but done is handed over as
    // engineFollowsTree, so the queued flag is false and the drain opens its ZKTreeCatchUp::Scope
    // with false.
    if (! pass.engineFree && ! sequenceAction)
    {
        const auto atOnce = applyAtOnce (binding, result, triggerKind, note, samplePosition, 0, false);
        handOverTreeWrite (binding, result, (double) velocity, triggerKind, note, samplePosition,
                           atOnce == AtOnce::done ? atOnce : AtOnce::engineFollowsTree);
        return;
    }

    // When all 256 entries are taken, a further binding takes effect now, ahead of its sample
    // position, rather than being lost.
    if (sequenceAction || pass.count >= pass.pending.size())
    {
        handOverTreeWrite (binding, result, (double) velocity, triggerKind, note, samplePosition,
                           applyAtOnce (binding, result, triggerKind, note, samplePosition, 0));
        return;
    }

    handOverTreeWrite (binding, result, (double) velocity, triggerKind, note, samplePosition,
                       applyAtOnce (binding, result, triggerKind, note, samplePosition, 0, false));

    // The mapping's binding lives as long as the pass reads the tables that hold it.
    if (pass.count == 0)
        pass.tables = beginReadingTables();

    // The entry points at the binding without copying it, which is why the tables stay open.
    // Entries are not sorted, so callers must add them in rising sample position.
    auto& entry = pass.pending[pass.count++];
    entry.binding = &binding;
    entry.value = result;
    entry.triggerKind = triggerKind;
    entry.note = note;
    entry.samplePosition = samplePosition;
}

void ZKInstrument::applyNoteBindingsUpTo (int position)
{
    auto& pass = bindingApplication->notePass;

    // Stops at the first later entry: with positions 0, 64 and 200, a call for 64 applies two and
    // leaves the third for a later call.
    for (; pass.next < pass.count && pass.pending[pass.next].samplePosition <= position; ++pass.next)
    {
        const auto& entry = pass.pending[pass.next];
        applyAtOnce (*entry.binding, entry.value, entry.triggerKind, entry.note, entry.samplePosition, 0);
    }

    // While the pass is active more entries may still come, so the tables are released only after
    // endNotePass, once for the single beginReadingTables.
    if (pass.next == pass.count && pass.count > 0 && ! pass.active)
    {
        pass.next = pass.count = 0;
        pass.tables = nullptr;
        endReadingTables();
    }
}

//==============================================================================
int ZKInstrument::applyPendingTreeWrites()
{
    auto& application = *bindingApplication;

    // A tree write can lead back into applyBinding, which calls this again; the nested call
    // returns at once and leaves the remaining writes to the outer loop, keeping their order.
    if (! zkengine::isMessageThread() || application.draining)
        return 0;

    if (const int dropped = application.dropped.exchange (0))
        logAt (ZKLogLevel::standard, juce::String (dropped) + " binding changes arrived faster than they could be applied and were dropped.");

    const juce::ScopedValueSetter<bool> guard (application.draining, true);

    // The latest values of sources that did not fit into the queue, in the order they arrived.
    struct Latest
    {
        int key;
        juce::uint32 bits, stamp;
    };

    std::vector<Latest> latest;
    application.latestBySource.takeAll ([&latest] (int key, juce::uint32 bits, juce::uint32 stamp)
                                        { latest.push_back ({ key, bits, stamp }); });
    std::sort (latest.begin(), latest.end(), [] (const Latest& a, const Latest& b)
               { return ZKLatestValues<1>::isEarlier (a.stamp, b.stamp); });

    size_t nextLatest = 0;
    // Merges by stamp: with queued writes 5 and 9 and a latest value 7, the tree sees 5, 7, 9. A
    // null stamp writes all that remain.
    const auto writeLatestUpTo = [&] (const juce::uint32* stamp)
    {
        for (; nextLatest < latest.size(); ++nextLatest)
        {
            const auto& entry = latest[nextLatest];

            if (stamp != nullptr && ! ZKLatestValues<1>::isEarlier (entry.stamp, *stamp))
                break;

            writeSourceToTree (entry.key, entry.bits);
        }
    };

    // Reused for every write; pop refreshes only its routing fields, so its element and
    // translation table say nothing about the queued binding. The value is already translated.
    ZKBinding binding (this);
    juce::var value;
    int triggerKind = 0, note = 0, samplePosition = 0;
    juce::uint32 stamp = 0;
    bool engineFollows = false;
    int count = 0;

    while (application.pop (binding, value, triggerKind, note, samplePosition, stamp, engineFollows))
    {
        writeLatestUpTo (&stamp);
        ++count;

        const ZKTreeCatchUp::Scope catchUp (engineFollows);
        applyToTree (binding, value, triggerKind, note, samplePosition, true);
    }

    writeLatestUpTo (nullptr);
    // Counts queued writes and sources, not the bindings each source wrote.
    return count + (int) latest.size();
}

void ZKInstrument::writeSourceToTree (int key, juce::uint32 bits)
{
    const ZKTreeCatchUp::Scope catchUp;

    // Keys 0..127 are controllers, 128..255 note-ons and 256..383 note-offs, as sourceKey builds
    // them: 188 is note-on 60 and 316 is note-off 60. The bindings are those in force now, not
    // those at the time of arrival.
    if (key < 128)
    {
        const int value = (int) bits;
        const auto list = getCCBindings (key, false);

        for (auto* b : *list)
            if (b != nullptr && b->enabled)
                applyToTree (*b, b->translate (value, 0.0, 127.0), controllerTrigger, key, 0, true);
        return;
    }

    const bool noteOn = key < 256;
    const int note = key % 128;
    float velocity = 0.0f;
    std::memcpy (&velocity, &bits, sizeof (velocity));

    const TablesReader tables (*this);

    for (const auto& mapping : tables->noteMappings)
    {
        if (mapping == nullptr || ! mapping->enabled || ! (noteOn ? mapping->onNoteOn : mapping->onNoteOff)
            || note < mapping->lowNote || note > mapping->highNote)
            continue;

        for (auto* b : mapping->bindings)
            if (b != nullptr && b->enabled)
                applyToTree (*b, b->translate ((double) velocity, 0.0, 1.0), noteOn ? noteOnTrigger : noteOffTrigger,
                             note, 0, true);
    }
}

void ZKInstrument::refreshSequenceTargets()
{
    // The snapshot is built from the tree, and its owners are not guarded by a lock, so another
    // thread only wakes the timer, whose callback does the refresh.
    if (zkengine::isMessageThread())
        bindingApplication->refreshSequenceTargets();
    else
        bindingApplication->wakeUp();
}

bool ZKInstrument::isBindingTimerAwake() const noexcept
{
    return bindingApplication->isAwake();
}
