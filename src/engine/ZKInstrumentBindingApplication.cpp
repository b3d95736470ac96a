#include "engine/ZKInstrument.h"

#include "effects/ZKEffectSetting.h"
#include "engine/ZKEngineHost.h"
#include "engine/ZKMPESampler.h"
#include "engine/ZKMessageThread.h"
#include "engine/ZKSequenceManager.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLatestValues.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKWakeableTimer.h"
#include "modulation/ZKBinding.h"
#include "modulation/ZKModulator.h"
#include "modulation/ZKTreeCatchUp.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <limits>

namespace
{
namespace P = PropertyIds;
namespace Param = BindingParameter;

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

void logAt (int level, const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->log (level, message);
}

void logMissing (const juce::String& what)
{
    logAt (ZKLogLevel::detail, "Binding ignored: " + what + " does not exist.");
}

// The n-th child of any type, when it has the given type; otherwise an invalid tree.
juce::ValueTree childAtWithType (const juce::ValueTree& parent, int n, const juce::Identifier& type)
{
    const auto child = parent.getChild (n);
    return child.hasType (type) ? child : juce::ValueTree();
}

bool isKnob (const juce::ValueTree& t)
{
    return t.hasType (P::labeled_knob) || t.hasType (P::labeledKnob) || t.hasType (P::control);
}

bool isAmpOrGeneral (int type)
{
    return type == BindingType::AMP || type == BindingType::GENERAL;
}

const juce::Identifier& outputVolumeId (int n)
{
    static const juce::Identifier* ids[] = { &P::output1Volume, &P::output2Volume, &P::output3Volume, &P::output4Volume,
                                             &P::output5Volume, &P::output6Volume, &P::output7Volume, &P::output8Volume };
    return *ids[n - 1];
}

const juce::Identifier& outputTargetId (int n)
{
    static const juce::Identifier* ids[] = { &P::output1Target, &P::output2Target, &P::output3Target, &P::output4Target,
                                             &P::output5Target, &P::output6Target, &P::output7Target, &P::output8Target };
    return *ids[n - 1];
}

// Output n (1..8) whose volume or target parameter this is; 0 for other parameters.
int outputOf (int parameter, bool& isTarget)
{
    for (int n = 1; n <= 8; ++n)
    {
        if (parameter == Param::outputVolume (n)) { isTarget = false; return n; }
        if (parameter == Param::outputTarget (n)) { isTarget = true; return n; }
    }

    return 0;
}

// How a translated value is stored.
enum class As
{
    unchanged,
    boolean,
    integer,
    number
};

juce::var convert (const juce::var& value, As as)
{
    switch (as)
    {
        case As::boolean: return (bool) value;
        case As::integer: return (int) value;
        case As::number:  return (double) (float) (double) value;
        case As::unchanged: break;
    }

    return value;
}

struct Target
{
    const juce::Identifier* id = nullptr;
    As as = As::unchanged;
    bool firstGroupOnly = false;
};

Target groupTarget (int parameter)
{
    if (auto* env = ZKModulator::envelopeAttributeFor (parameter))
        return { env };

    bool isTarget = false;
    if (const int n = outputOf (parameter, isTarget))
        return { isTarget ? &outputTargetId (n) : &outputVolumeId (n) };

    switch (parameter)
    {
        case Param::AMP_VEL_TRACK: return { &P::ampVelTrack };
        case Param::AMP_VOLUME:    return { &P::modVolume };
        case Param::ENABLED:       return { &P::enabled, As::boolean };
        case Param::LOOP_START:    return { &P::loopStart, As::unchanged, true };
        case Param::LOOP_END:      return { &P::loopEnd, As::unchanged, true };
        case Param::SAMPLE_START:  return { &P::start, As::unchanged, true };
        case Param::SAMPLE_END:    return { &P::end, As::unchanged, true };
        case Param::GLIDE_TIME:    return { &P::glideTime };
        case Param::GROUP_TUNING:  return { &P::groupTuning };
        case Param::PAN:           return { &P::groupPan };
        default: return {};
    }
}

Target instrumentTarget (int parameter)
{
    if (auto* env = ZKModulator::envelopeAttributeFor (parameter))
        return { env };

    switch (parameter)
    {
        case Param::AMP_VEL_TRACK: return { &P::ampVelTrack };
        case Param::AMP_VOLUME:    return { &P::volume };
        case Param::LOOP_START:    return { &P::loopStart };
        case Param::LOOP_END:      return { &P::loopEnd };
        case Param::SAMPLE_START:  return { &P::start };
        case Param::SAMPLE_END:    return { &P::end };
        case Param::GLIDE_TIME:    return { &P::glideTime };
        case Param::GLOBAL_TUNING: return { &P::globalTuning };
        case Param::PAN:           return { &P::globalPan };
        default: return {};
    }
}

Target busTarget (int parameter)
{
    bool isTarget = false;
    if (const int n = outputOf (parameter, isTarget))
        return { isTarget ? &outputTargetId (n) : &outputVolumeId (n) };

    return parameter == Param::BUS_VOLUME ? Target { &P::busVolume } : Target {};
}

Target tagTarget (int parameter)
{
    switch (parameter)
    {
        case Param::AMP_VOLUME:
        case Param::TAG_VOLUME:  return { &P::volume };
        case Param::TAG_ENABLED: return { &P::enabled };
        default: return {};
    }
}

// The attribute of an effect of the given type that a parameter drives; null when none.
Target effectTarget (const char* type, int parameter)
{
    const auto is = [type] (const char* name) { return std::strcmp (type, name) == 0; };

    struct Row
    {
        int parameter;
        const juce::Identifier* id;
    };

    auto pick = [parameter] (std::initializer_list<Row> rows) -> Target
    {
        if (parameter == Param::ENABLED)
            return { &P::enabled, As::boolean };

        for (const auto& r : rows)
            if (r.parameter == parameter)
                return { r.id };

        return {};
    };

    if (is ("chorus"))
        return pick ({ { Param::FX_MIX, &P::mix }, { Param::FX_MOD_DEPTH, &P::modDepth }, { Param::FX_MOD_RATE, &P::modRate } });
    if (is ("convolution"))
        return pick ({ { Param::FX_MIX, &P::mix }, { Param::FX_IR_FILE, &P::irFile } });
    if (is ("delay"))
        return pick ({ { Param::FX_WET_LEVEL, &P::wetLevel }, { Param::FX_DELAY_TIME, &P::delayTime },
                       { Param::FX_DELAY_TIME_FORMAT, &P::delayTimeFormat }, { Param::FX_STEREO_OFFSET, &P::stereoOffset },
                       { Param::FX_FEEDBACK, &P::feedback } });
    if (is ("bandpass") || is ("lowpass") || is ("lowpass_1pl") || is ("lowpass_4pl") || is ("highpass"))
        return pick ({ { Param::FX_FILTER_FREQUENCY, &P::frequency }, { Param::FX_FILTER_RESONANCE, &P::resonance } });
    if (is ("peak") || is ("notch"))
        return pick ({ { Param::FX_FILTER_FREQUENCY, &P::frequency }, { Param::FX_FILTER_Q, &P::q }, { Param::FX_FILTER_GAIN, &P::gain } });
    if (is ("gain"))
        return pick ({ { Param::LEVEL, &P::level } });
    if (is ("limiter"))
        return pick ({ { Param::FX_THRESHOLD, &P::threshold } });
    if (is ("phaser"))
        return pick ({ { Param::FX_MIX, &P::mix }, { Param::FX_MOD_DEPTH, &P::modDepth }, { Param::FX_MOD_RATE, &P::modRate },
                       { Param::FX_CENTER_FREQUENCY, &P::centerFrequency }, { Param::FX_FEEDBACK, &P::feedback } });
    if (is ("reverb"))
        return pick ({ { Param::FX_REVERB_WET_LEVEL, &P::wetLevel }, { Param::FX_REVERB_ROOM_SIZE, &P::roomSize },
                       { Param::FX_REVERB_DAMPING, &P::damping } });
    if (is ("wave_folder"))
        return pick ({ { Param::FX_DRIVE, &P::drive }, { Param::FX_THRESHOLD, &P::threshold } });
    if (is ("wave_shaper"))
        return pick ({ { Param::FX_DRIVE, &P::drive }, { Param::FX_OUTPUT_LEVEL, &P::outputLevel }, { Param::FX_DRIVE_BOOST, &P::driveBoost } });

    return {};
}

// The text of an effect kind that selects the same row of effectTarget as the element's own text.
const char* effectTypeText (int code)
{
    switch (code)
    {
        case EffectType::CHORUS:      return "chorus";
        case EffectType::CONVOLUTION: return "convolution";
        case EffectType::DELAY:       return "delay";
        case EffectType::GAIN:        return "gain";
        case EffectType::LOWPASS:     return "lowpass";
        case EffectType::LOWPASS_1PL: return "lowpass_1pl";
        case EffectType::BANDPASS:    return "bandpass";
        case EffectType::HIGHPASS:    return "highpass";
        case EffectType::PHASER:      return "phaser";
        case EffectType::REVERB:      return "reverb";
        case EffectType::WAVE_FOLDER: return "wave_folder";
        case EffectType::WAVE_SHAPER: return "wave_shaper";
        case EffectType::PEAK:        return "peak";
        default:                      return "";
    }
}

Target modulatorTarget (const juce::ValueTree& modulator, int parameter)
{
    return { ZKModulator::attributeFor (modulator.getType(), parameter) };
}

Target uiElementTarget (const juce::ValueTree& element, int parameter)
{
    if (parameter == Param::VISIBLE)
        return { &P::visible };

    if (element.hasType (P::button))
    {
        if (parameter == Param::ENABLED) return { &P::enabled, As::boolean };
        if (parameter == Param::VALUE)   return { &P::value };
    }
    else if (element.hasType (P::image))
    {
        if (parameter == Param::PATH)    return { &P::path };
        if (parameter == Param::OPACITY) return { &P::opacity };
    }
    else if (isKnob (element))
    {
        switch (parameter)
        {
            case Param::MAX_VALUE:  return { &P::maxValue };
            case Param::MIN_VALUE:  return { &P::minValue };
            case Param::VALUE_TYPE: return { &P::valueType };
            case Param::VALUE:      return { &P::value };
            case Param::ENABLED:    return { &P::enabled, As::boolean };
            default: break;
        }
    }
    else if (element.hasType (P::label))
    {
        if (parameter == Param::TEXT) return { &P::text };
    }
    else if (element.hasType (P::menu))
    {
        if (parameter == Param::VALUE)   return { &P::value };
        if (parameter == Param::ENABLED) return { &P::enabled, As::boolean };
    }
    else if (element.hasType (P::multiFrameImage))
    {
        switch (parameter)
        {
            case Param::PATH:          return { &P::path };
            case Param::CURRENT_FRAME: return { &P::currentFrame };
            case Param::FRAME_RATE:    return { &P::frameRate };
            case Param::OPACITY:       return { &P::opacity };
            case Param::PLAYBACK_MODE: return { &P::playbackMode };
            default: break;
        }
    }
    else if (element.hasType (P::xyPad))
    {
        if (parameter == Param::X_VALUE) return { &P::xValue };
        if (parameter == Param::Y_VALUE) return { &P::yValue };
        if (parameter == Param::ENABLED) return { &P::enabled, As::boolean };
    }

    return {};
}

// Whether a text, without the blanks around it, holds only characters of a number. Reads in place.
bool isNumberText (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
            continue;

        // Only blanks may follow.
        while (p.isWhitespace())
            ++p;

        return p.isEmpty();
    }

    return true;
}

// The keyword of a loop mode or trigger behaviour code, so the binding that reads it back gets the
// code that was written; a keyword given as text is kept as it is.
juce::var sequenceKeyword (const juce::var& value, std::initializer_list<const char*> keywords)
{
    if (value.isString() && ! isNumberText (value.toString()))
        return value;

    const int last = (int) keywords.size() - 1;
    const int code = juce::jlimit (0, last, (int) (double) value);
    return juce::String (*(keywords.begin() + code));
}

// The code a binding reads back from what sequenceKeyword writes: a keyword's code, or the number
// limited to the codes (whose keywords read back as themselves). No text is built.
int sequenceCode (const juce::var& value, int numKeywords, int (*fromString) (const juce::String&)) noexcept
{
    if (value.isString() && ! isNumberText (value.toString()))
        return fromString (value.toString());

    return juce::jlimit (0, numKeywords - 1, (int) (double) value);
}

// A setting written on a binding element (the table of applyToBindingElement) taken by the binding
// object that reads that element, as it reads it back: allocation-free.
void applyBindingSettingAtOnce (ZKBinding& target, int parameter, const juce::var& value) noexcept
{
    switch (parameter)
    {
        case Param::ENABLED:                       target.enabled = (bool) value; break;
        case Param::SEQ_INDEX:                     target.seqIndex = (int) (double) convert (value, As::number); break;
        case Param::SEQ_PLAYBACK_RATE:             target.seqPlaybackRate = juce::jlimit (0.001f, 8096.0f, (float) (double) value); break;
        case Param::SEQ_TRANSPOSE_WITH_ROOT_NOTE:  target.seqTransposeWithRootNote = (int) ZKSequencePlayer::readNoteNumber (value); break;
        case Param::SEQ_TRANSPOSE:                 target.seqTranspose = (int) value; break;
        case Param::SEQ_TRACK_MIDI_INPUT_VELOCITY: target.seqTrackMidiInputVelocity = (float) (double) value; break;
        case Param::SEQ_LOOP_MODE:                 target.seqLoopMode = sequenceCode (value, 5, SequenceLoopMode::fromString); break;
        case Param::SEQ_TRIGGER_BEHAVIOR:          target.seqTriggerBehavior = sequenceCode (value, 3, SequenceTriggerBehavior::fromString); break;
        default: break;
    }
}

// Copies what routes a binding to its target (not its element, translation or table), for a hand-over
// to the message thread. Strings are shared, not copied, so nothing is allocated.
void copyRouting (const ZKBinding& from, ZKBinding& to)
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
    to.translationType = from.translationType;
}
} // namespace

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
                    copyRouting (binding, *slot.binding);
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

        copyRouting (*slot.binding, binding);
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
            if (child.hasType (P::sequence))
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
        if (element.hasProperty (P::seqPlayerIdentifier))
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
        std::shared_ptr<const BindingTables> tables;
    };

    NotePass notePass;
    ZKLatestValues<numSourceKeys> latestBySource;

    static int sourceKey (int triggerKind, int number) noexcept
    {
        if (! juce::isPositiveAndBelow (number, 128))
            return -1;

        switch (triggerKind)
        {
            case controllerTrigger: return number;
            case noteOnTrigger:     return 128 + number;
            case noteOffTrigger:    return 256 + number;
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

ZKInstrument::BindingApplication* ZKInstrument::createBindingApplication (ZKInstrument& instrument)
{
    return new BindingApplication (instrument);
}

// The impulse-response files that bindings with a fixed text write into each effect's `irFile`: the
// effects keep them ready, so those bindings switch between them where they are delivered. A group's
// effects run in every voice: the voices share the responses, each with one pair of convolvers.
void ZKInstrument::publishImpulseResponseChoices()
{
    std::map<ZKEffectSetting*, juce::StringArray> choices;
    const auto t = currentTables();

    const auto settingAt = [] (const std::vector<std::shared_ptr<ZKEffectSetting>>& settings, int index)
    {
        return juce::isPositiveAndBelow (index, (int) settings.size()) ? settings[(size_t) index].get() : nullptr;
    };

    const auto visit = [&] (const ZKBinding* b)
    {
        if (b == nullptr || b->type != BindingType::EFFECT || b->parameter != Param::FX_IR_FILE
            || b->translationType != TranslationType::FIXED || ! b->translationValue.isString())
            return;

        const auto add = [&choices, b] (ZKEffectSetting* setting)
        {
            if (setting != nullptr)
                choices[setting].addIfNotAlreadyThere (b->translationValue.toString());
        };

        if (b->level == BindingLevel::INSTRUMENT)
            add (settingAt (effectSettings, b->effectIndex));
        else if (b->level == BindingLevel::BUS && busSettings[b->busIndex] != nullptr)
            add (settingAt (busSettings[b->busIndex]->effectSettings, b->effectIndex));
        else if (b->level == BindingLevel::GROUP)
            for (int j = 0; j < groups.size(); ++j)
                if (groupMatches (*b, j))
                    add (settingAt (groups.getUnchecked (j)->effectSettings, b->effectIndex));
    };

    const auto visitList = [&visit] (const BindingList* list)
    {
        if (list != nullptr)
            for (auto* b : *list)
                visit (b);
    };

    visitList (t->velocityBindings.get());

    for (const auto& entry : t->ccBindings)
        visitList (entry.second.get());

    for (const auto& mapping : t->noteMappings)
        if (mapping != nullptr)
            visitList (&mapping->bindings);

    for (const auto& element : t->elements)
        for (const auto& list : element.lists)
            visitList (list.get());

    const auto publish = [&choices] (const std::vector<std::shared_ptr<ZKEffectSetting>>& settings)
    {
        for (const auto& setting : settings)
            if (setting != nullptr)
                setting->setImpulseResponseChoices (choices[setting.get()]);
    };

    publish (effectSettings);

    for (auto* bus : busSettings)
        publish (bus->effectSettings);

    for (auto* group : groups)
        publish (group->effectSettings);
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

    for (int property = 0; property < 3; ++property)
        bindingApplication->rememberElementValue (elementIndex, property,
                                                  element.hasProperty (*properties[property])
                                                      ? (double) element.getProperty (*properties[property])
                                                      : std::numeric_limits<double>::quiet_NaN());
}

void ZKInstrument::BindingApplicationDeleter::operator() (BindingApplication* application) const
{
    delete application;
}

//==============================================================================
namespace
{
// Starts or stops the sequence that a note_sequence binding names. `noteKey` is the key for a note
// trigger of this note and sequence.
void triggerSequence (ZKSequenceManager& manager, const ZKBinding& binding, const juce::var& value, int triggerKind,
                      int note, int samplePosition, const juce::ValueTree& sequence, const juce::String& noteKey)
{
    bool start = true;
    if (binding.seqTriggerBehavior == SequenceTriggerBehavior::OFF)
        start = false;
    else if (binding.seqTriggerBehavior == SequenceTriggerBehavior::MIDI_KEY)
        start = triggerKind != noteOffTrigger;

    const bool fromNote = triggerKind == noteOnTrigger || triggerKind == noteOffTrigger;
    int sequenceNote = note;

    if (! fromNote)
        sequenceNote = binding.translationType == TranslationType::FIXED
                           ? juce::jlimit (0, 127, (int) binding.translationValue)
                           : 0;

    const int transpose = binding.seqTransposeWithRootNote >= 0 ? sequenceNote - binding.seqTransposeWithRootNote
                                                                : binding.seqTranspose;
    const float velocity = binding.seqTrackMidiInputVelocity * (float) (double) value
                         + (1.0f - binding.seqTrackMidiInputVelocity);

    manager.triggerSequence (sequence, start, fromNote ? noteKey : binding.seqPlayerIdentifier, binding.seqPlaybackRate,
                             transpose, velocity, binding.seqLoopMode, samplePosition, binding.seqFollowGlobalTempo,
                             binding.seqIndex);
}

void write (juce::ValueTree element, const Target& target, const juce::var& value, juce::UndoManager* undoManager)
{
    if (target.id != nullptr && element.isValid())
        element.setProperty (*target.id, convert (value, target.as), undoManager);
}
} // namespace

//==============================================================================
void ZKInstrument::applyBinding (ZKBinding binding, const juce::var& value, float inMin, float inMax,
                                 int triggerKind, int note, int samplePosition)
{
    if (! binding.enabled)
        return;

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
    const auto stamp = application.latestBySource.nextStamp();

    if (application.push (binding, result, triggerKind, note, samplePosition, stamp, atOnce == AtOnce::treeFollows))
    {
        application.wakeUp();
        return;
    }

    // A full queue keeps the latest value of the source, so the tree still ends where the engine is.
    const int key = BindingApplication::sourceKey (triggerKind, note);

    if (key < 0)
    {
        application.dropped.fetch_add (1, std::memory_order_relaxed);
        application.wakeUp();
        return;
    }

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

    application.latestBySource.set (key, bits, stamp);
    application.wakeUp();
}

//==============================================================================
void ZKInstrument::beginNotePass (bool engineFree) noexcept
{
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

    if (! pass.engineFree && ! sequenceAction)
    {
        const auto atOnce = applyAtOnce (binding, result, triggerKind, note, samplePosition, 0, false);
        handOverTreeWrite (binding, result, (double) velocity, triggerKind, note, samplePosition,
                           atOnce == AtOnce::done ? atOnce : AtOnce::engineFollowsTree);
        return;
    }

    if (sequenceAction || pass.count >= pass.pending.size())
    {
        handOverTreeWrite (binding, result, (double) velocity, triggerKind, note, samplePosition,
                           applyAtOnce (binding, result, triggerKind, note, samplePosition, 0));
        return;
    }

    handOverTreeWrite (binding, result, (double) velocity, triggerKind, note, samplePosition,
                       applyAtOnce (binding, result, triggerKind, note, samplePosition, 0, false));

    // The mapping's binding lives as long as the tables the pass holds.
    if (pass.count == 0)
        pass.tables = currentTables();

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

    for (; pass.next < pass.count && pass.pending[pass.next].samplePosition <= position; ++pass.next)
    {
        const auto& entry = pass.pending[pass.next];
        applyAtOnce (*entry.binding, entry.value, entry.triggerKind, entry.note, entry.samplePosition, 0);
    }

    if (pass.next == pass.count && pass.count > 0 && ! pass.active)
    {
        pass.next = pass.count = 0;
        pass.tables.reset();
    }
}

void ZKInstrument::applyToTree (const ZKBinding& binding, const juce::var& result, int triggerKind, int note,
                                int samplePosition, bool sequencesAlreadyTriggered)
{
    switch (binding.level)
    {
        case BindingLevel::BUS:        applyBusBinding (binding, result); break;
        case BindingLevel::GROUP:      applyGroupBinding (binding, result); break;
        case BindingLevel::INSTRUMENT: applyInstrumentBinding (binding, result, triggerKind, note, samplePosition, sequencesAlreadyTriggered); break;
        case BindingLevel::MIDI:       applyMidiBinding (binding, result); break;
        case BindingLevel::TAG:        applyTagBinding (binding, result); break;
        case BindingLevel::UI:         applyUiBinding (binding, result); break;
        default: break;
    }
}

//==============================================================================
// The engine effect of a binding, on the thread that delivers it: only engine fields are written
// (each through the same step its tree listener uses), nothing is allocated, no lock is taken and
// the tree is not read.
ZKInstrument::AtOnce ZKInstrument::applyAtOnce (const ZKBinding& binding, const juce::var& value, int triggerKind,
                                                int note, int samplePosition, int depth, bool apply)
{
    // False when the setting cannot take the value here (an impulse-response file that is no choice):
    // the tree write then carries it out.
    auto outcome = AtOnce::treeFollows;

    const auto effectAtOnce = [&binding, &value, apply, &outcome] (ZKEffectSetting* setting)
    {
        if (setting == nullptr)
            return;

        const auto target = effectTarget (effectTypeText (setting->type), binding.parameter);

        if (target.id != nullptr && ! setting->applyValueAtOnce (*target.id, convert (value, target.as), apply))
            outcome = AtOnce::engineFollowsTree;
    };

    const auto settingAt = [] (const std::vector<std::shared_ptr<ZKEffectSetting>>& settings, int index)
    {
        return juce::isPositiveAndBelow (index, (int) settings.size()) ? settings[(size_t) index].get() : nullptr;
    };

    switch (binding.level)
    {
        case BindingLevel::BUS:
        {
            auto* bus = busSettings[binding.busIndex];

            if (bus == nullptr)
                break;

            if (binding.type == BindingType::AMP)
            {
                const auto target = busTarget (binding.parameter);

                if (apply && target.id != nullptr && ZKAudioBusSetting::followsAtOnce (*target.id))
                    bus->applyProperty (*target.id, convert (value, target.as));
            }
            else if (binding.type == BindingType::EFFECT)
            {
                effectAtOnce (settingAt (bus->effectSettings, binding.effectIndex));
            }
            break;
        }

        case BindingLevel::GROUP:
        {
            const bool ampOrGeneral = isAmpOrGeneral (binding.type);

            if (! ampOrGeneral && ! (binding.type == BindingType::EFFECT && binding.effectIndex >= 0))
                break;

            const auto target = groupTarget (binding.parameter);

            for (int j = 0; j < groups.size(); ++j)
            {
                if (! groupMatches (binding, j))
                    continue;

                auto* group = groups.getUnchecked (j);

                if (! ampOrGeneral)
                {
                    effectAtOnce (settingAt (group->effectSettings, binding.effectIndex));
                    continue;
                }

                if (apply && target.id != nullptr && ZKGroup::followsAtOnce (*target.id))
                    group->applyValue (*target.id, convert (value, target.as));

                if (target.firstGroupOnly)
                    break;
            }
            break;
        }

        case BindingLevel::INSTRUMENT:
        {
            auto* sequences = processor != nullptr ? processor->getSequenceManager() : nullptr;

            if (isAmpOrGeneral (binding.type))
            {
                if (binding.parameter == Param::ALL_NOTES_OFF)
                {
                    if (sequences != nullptr && apply)
                        sequences->stopAllSequences();
                    return AtOnce::done;
                }

                const auto target = instrumentTarget (binding.parameter);

                if (apply && target.id != nullptr && followsGlobalAtOnce (*target.id))
                    applyGlobalValue (*target.id, convert (value, target.as));
            }
            else if (binding.type == BindingType::EFFECT)
            {
                effectAtOnce (settingAt (effectSettings, binding.effectIndex));
            }
            else if (binding.type == BindingType::MODULATOR)
            {
                if (apply && binding.modulatorIndex >= 0)
                    if (auto* sampler = processor != nullptr ? processor->getSampler() : nullptr)
                        sampler->applyModulatorParameter (binding.modulatorIndex, binding.parameter, value);
            }
            else if (binding.type == BindingType::NOTE_SEQUENCE)
            {
                if (binding.seqIndex < 0)
                    return AtOnce::done;

                const auto* targets = bindingApplication->currentSequenceTargets();

                if (sequences == nullptr || (size_t) binding.seqIndex >= targets->elements.size())
                    return AtOnce::engineFollowsTree; // the message thread reports the missing sequence

                if (binding.parameter == Param::RATE)
                {
                    if (apply)
                        sequences->setSequenceRate (binding.seqIndex, (float) (double) value);
                    return AtOnce::treeFollows;
                }

                if (! apply)
                    return depth == 0 ? AtOnce::done : AtOnce::treeFollows;

                const auto& keys = targets->noteKeys[(size_t) binding.seqIndex];
                triggerSequence (*sequences, binding, value, triggerKind, note, samplePosition,
                                 targets->elements[(size_t) binding.seqIndex], keys[(size_t) juce::jlimit (0, 127, note)]);
                return depth == 0 ? AtOnce::done : AtOnce::treeFollows;
            }
            break;
        }

        case BindingLevel::TAG:
        {
            if (binding.identifier.isEmpty() || ! isAmpOrGeneral (binding.type))
                break;

            const auto target = tagTarget (binding.parameter);

            if (auto* tag = apply ? getTag (getTagIndex (binding.identifier)) : nullptr)
                if (target.id != nullptr && ZKSampleTag::followsAtOnce (*target.id))
                    tag->applyValue (*target.id, convert (value, target.as));
            break;
        }

        case BindingLevel::MIDI:
            return applyMidiBindingAtOnce (binding, value, apply);

        case BindingLevel::UI:
            return applyUiBindingAtOnce (binding, value, depth, apply);

        default:
            break;
    }

    return outcome;
}

//==============================================================================
// Interface elements on the delivering thread: the values of knobs, buttons, menus and XY pads drive
// their bindings at once, from the tables' copies of them; what else a binding writes on an element
// changes only the interface, which follows the tree write.
ZKInstrument::AtOnce ZKInstrument::applyUiBindingAtOnce (const ZKBinding& binding, const juce::var& value, int depth, bool apply)
{
    const auto t = currentTables();

    if (binding.type == BindingType::LABELED_KNOB)
    {
        if (binding.controlIndex >= 0)
            return applyElementPropertyAtOnce (*t, binding.controlIndex, binding.parameter, value, depth, apply);

        // Every element that carries one of the binding's tags.
        auto result = AtOnce::treeFollows;

        for (int i = 0; i < (int) t->elements.size(); ++i)
        {
            const auto& tags = t->elements[(size_t) i].tags;
            bool chosen = false;

            for (int k = 0; k < binding.numTags && ! chosen; ++k)
                chosen = std::find (tags.begin(), tags.end(), binding.tags[k]) != tags.end();

            if (chosen && applyElementPropertyAtOnce (*t, i, binding.parameter, value, depth, apply) == AtOnce::engineFollowsTree)
                result = AtOnce::engineFollowsTree;
        }

        return result;
    }

    if (binding.type == BindingType::BUTTON_STATE_BINDING)
    {
        const auto* element = juce::isPositiveAndBelow (binding.controlIndex, (int) t->elements.size())
                                  ? &t->elements[(size_t) binding.controlIndex] : nullptr;

        if (element == nullptr || element->kind != ElementBindings::buttonKind
            || ! juce::isPositiveAndBelow (binding.stateIndex, (int) element->stateBindings.size()))
            return AtOnce::engineFollowsTree; // the message thread reports what is missing

        const auto& bindings = element->stateBindings[(size_t) binding.stateIndex];
        auto* target = juce::isPositiveAndBelow (binding.bindingIndex, (int) bindings.size()) ? bindings[(size_t) binding.bindingIndex] : nullptr;

        if (target == nullptr)
            return AtOnce::engineFollowsTree;

        if (apply)
            applyBindingSettingAtOnce (*target, binding.parameter, value);

        return AtOnce::treeFollows;
    }

    // The background image and the keyboard colours change only the interface.
    return AtOnce::treeFollows;
}

ZKInstrument::AtOnce ZKInstrument::applyElementPropertyAtOnce (const BindingTables& t, int elementIndex, int parameter,
                                                               const juce::var& value, int depth, bool apply)
{
    if (! juce::isPositiveAndBelow (elementIndex, (int) t.elements.size()))
        return AtOnce::engineFollowsTree; // the message thread reports the missing element

    const auto& element = t.elements[(size_t) elementIndex];
    const bool valueKind = element.kind == ElementBindings::knobKind || element.kind == ElementBindings::buttonKind
                        || element.kind == ElementBindings::menuKind;

    if (parameter == Param::VALUE && valueKind)
        return applyElementValueAtOnce (t, elementIndex, elementValue, (double) value, depth, apply);

    if (element.kind == ElementBindings::xyPadKind && (parameter == Param::X_VALUE || parameter == Param::Y_VALUE))
        return applyElementValueAtOnce (t, elementIndex, parameter == Param::X_VALUE ? elementXValue : elementYValue,
                                        (double) value, depth, apply);

    // A knob's range is the input range of its bindings from now on.
    if (element.kind == ElementBindings::knobKind && (parameter == Param::MIN_VALUE || parameter == Param::MAX_VALUE) && apply)
        for (auto* b : *element.lists.front())
            (parameter == Param::MIN_VALUE ? b->inputMin : b->inputMax) = (double) value;

    return AtOnce::treeFollows;
}

ZKInstrument::AtOnce ZKInstrument::applyElementValueAtOnce (const BindingTables& t, int elementIndex, int property,
                                                            double value, int depth, bool apply)
{
    if (! juce::isPositiveAndBelow (elementIndex, (int) t.elements.size()))
        return AtOnce::engineFollowsTree;

    if (depth >= maxChainDepth)
        return AtOnce::treeFollows;

    // Writing the value an element already holds changes nothing, in the tree as here.
    if (apply && ! bindingApplication->changesElementValue (elementIndex, property, value))
        return AtOnce::treeFollows;

    const auto& element = t.elements[(size_t) elementIndex];

    // The list the value selects, the source value its bindings take and the source's range, as the
    // control path on the message thread reads them from the element.
    const BindingList* list = nullptr;
    double source = value;
    float inMin = 0.0f, inMax = 1.0f;
    bool ownRange = false;

    switch (element.kind)
    {
        case ElementBindings::knobKind:
            list = element.lists.front().get();
            ownRange = true;
            break;

        case ElementBindings::buttonKind:
        {
            const int state = (int) value;
            const int numStates = (int) element.lists.size();
            list = juce::isPositiveAndBelow (state, numStates) ? element.lists[(size_t) state].get() : nullptr;
            source = (double) (float) state;
            inMax = (float) (numStates - 1);
            break;
        }

        case ElementBindings::menuKind:
        {
            const int v = (int) value;
            const int option = v > 0 ? v - 1 : v;
            list = juce::isPositiveAndBelow (option, (int) element.lists.size()) ? element.lists[(size_t) option].get() : nullptr;
            source = 1.0;
            ownRange = true;
            break;
        }

        case ElementBindings::xyPadKind:
            list = element.lists[property == elementYValue ? 1 : 0].get();
            source = (double) (float) value;
            break;

        default:
            break;
    }

    auto result = AtOnce::treeFollows;

    if (list == nullptr)
        return result;

    for (auto* b : *list)
    {
        if (b == nullptr || ! b->enabled)
            continue;

        const auto translated = ownRange ? b->translate (source, (float) b->inputMin, (float) b->inputMax)
                                         : b->translate (source, inMin, inMax);

        if (applyAtOnce (*b, translated, controlTrigger, 0, 0, depth + 1, apply) == AtOnce::engineFollowsTree)
            result = AtOnce::engineFollowsTree;
    }

    return result;
}

bool ZKInstrument::applyElementValueAtOnce (int elementIndex, int property, double value)
{
    return applyElementValueAtOnce (*currentTables(), elementIndex, property, value, 0, true) == AtOnce::treeFollows;
}

//==============================================================================
// Bindings that change other bindings, on the delivering thread: the binding objects of the tables
// take the setting as they would read it back from the element once the tree holds it.
ZKInstrument::AtOnce ZKInstrument::applyMidiBindingAtOnce (const ZKBinding& binding, const juce::var& value, bool apply)
{
    const auto t = currentTables();
    const auto* element = juce::isPositiveAndBelow (binding.midiElementIndex, (int) t->midiElements.size())
                              ? &t->midiElements[(size_t) binding.midiElementIndex] : nullptr;

    const auto bindingAt = [&binding] (const std::vector<ZKBinding*>& bindings)
    {
        return juce::isPositiveAndBelow (binding.bindingIndex, (int) bindings.size()) ? bindings[(size_t) binding.bindingIndex] : nullptr;
    };

    switch (binding.type)
    {
        case BindingType::NOTE:
        {
            if (binding.parameter != Param::ENABLED)
                return AtOnce::done;

            if (element == nullptr || element->mapping == nullptr)
                return AtOnce::engineFollowsTree; // the message thread reports what is missing

            if (apply)
                element->mapping->enabled = (bool) value;
            return AtOnce::treeFollows;
        }

        case BindingType::CC_BINDING:
        case BindingType::NOTE_BINDING:
        case BindingType::VELOCITY_BINDING:
        {
            auto* target = binding.type == BindingType::VELOCITY_BINDING ? bindingAt (t->velocityElements)
                                                                          : (element != nullptr ? bindingAt (element->bindings) : nullptr);
            if (target == nullptr)
                return AtOnce::engineFollowsTree;

            if (apply)
                applyBindingSettingAtOnce (*target, binding.parameter, value);
            return AtOnce::treeFollows;
        }

        default:
            return AtOnce::done;
    }
}

bool ZKInstrument::groupMatches (const ZKBinding& binding, int j) const
{
    if (j == binding.groupIndex)
        return true;

    const auto* group = groups[j];

    if (group == nullptr)
        return false;

    for (int t = 0; t < binding.numTags; ++t)
        for (int g = 0; g < group->numTags; ++g)
            if (binding.tags[t] == group->tags[g])
                return true;

    return false;
}

//==============================================================================
int ZKInstrument::applyPendingTreeWrites()
{
    auto& application = *bindingApplication;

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
    return count + (int) latest.size();
}

void ZKInstrument::writeSourceToTree (int key, juce::uint32 bits)
{
    const ZKTreeCatchUp::Scope catchUp;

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

    for (const auto& mapping : currentTables()->noteMappings)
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
    if (zkengine::isMessageThread())
        bindingApplication->refreshSequenceTargets();
    else
        bindingApplication->wakeUp();
}

bool ZKInstrument::isBindingTimerAwake() const noexcept
{
    return bindingApplication->isAwake();
}

//==============================================================================
void ZKInstrument::applyBusBinding (const ZKBinding& binding, const juce::var& value)
{
    if (binding.type != BindingType::AMP && binding.type != BindingType::EFFECT)
        return;

    const auto bus = getNthChildOfType (busesTree, P::bus, binding.busIndex);

    if (! bus.isValid())
    {
        logMissing ("bus " + juce::String (binding.busIndex));
        return;
    }

    if (binding.type == BindingType::AMP)
    {
        write (bus, busTarget (binding.parameter), value, undoManager);
        return;
    }

    const auto effect = getNthChildOfType (bus.getChildWithName (P::effects), P::effect, binding.effectIndex);

    if (effect.isValid())
        applyEffectBinding (binding, value, effect);
    else
        logMissing ("effect " + juce::String (binding.effectIndex) + " of bus " + juce::String (binding.busIndex));
}

void ZKInstrument::applyGroupBinding (const ZKBinding& binding, const juce::var& value)
{
    const bool ampOrGeneral = isAmpOrGeneral (binding.type);
    const bool effect = binding.type == BindingType::EFFECT && binding.effectIndex >= 0;

    if (! ampOrGeneral && ! effect)
        return;

    const auto target = groupTarget (binding.parameter);
    const int numGroups = groups.size();

    if (binding.groupIndex >= numGroups)
        logMissing ("group " + juce::String (binding.groupIndex));

    for (int j = 0; j < numGroups; ++j)
    {
        if (! groupMatches (binding, j))
            continue;

        auto element = getNthChildOfType (groupsTree, P::group, j);

        if (! element.isValid())
        {
            logMissing ("group " + juce::String (j));
            continue;
        }

        if (ampOrGeneral)
        {
            write (element, target, value, undoManager);

            if (target.firstGroupOnly)
                return;

            continue;
        }

        const auto effects = element.getOrCreateChildWithName (P::effects, undoManager);
        const auto effectElement = getNthChildOfType (effects, P::effect, binding.effectIndex);

        if (effectElement.isValid())
            applyEffectBinding (binding, value, effectElement);
        else
            logMissing ("effect " + juce::String (binding.effectIndex) + " of group " + juce::String (j));
    }
}

void ZKInstrument::applyInstrumentBinding (const ZKBinding& binding, const juce::var& value, int triggerKind, int note,
                                           int samplePosition, bool sequencesAlreadyTriggered)
{
    // A catch-up write comes after the sequences were already started or stopped where it was delivered.
    sequencesAlreadyTriggered = sequencesAlreadyTriggered || ZKTreeCatchUp::isActive();
    auto* sequences = processor != nullptr ? processor->getSequenceManager() : nullptr;

    if (isAmpOrGeneral (binding.type))
    {
        if (binding.parameter == Param::ALL_NOTES_OFF)
        {
            if (sequences != nullptr && ! sequencesAlreadyTriggered)
                sequences->stopAllSequences();
            return;
        }

        write (groupsTree, instrumentTarget (binding.parameter), value, undoManager);
    }
    else if (binding.type == BindingType::EFFECT)
    {
        const auto effect = getNthChildOfType (effectsTree, P::effect, binding.effectIndex);

        if (effect.isValid())
            applyEffectBinding (binding, value, effect);
        else
            logMissing ("effect " + juce::String (binding.effectIndex));
    }
    else if (binding.type == BindingType::MODULATOR)
    {
        const auto modulator = binding.modulatorIndex >= 0 ? modulatorsTree.getChild (binding.modulatorIndex) : juce::ValueTree();

        if (modulator.isValid())
            applyModulatorBinding (binding, value, modulator);
        else
            logMissing ("modulator " + juce::String (binding.modulatorIndex));
    }
    else if (binding.type == BindingType::NOTE_SEQUENCE)
    {
        if (binding.seqIndex < 0)
            return;

        auto sequence = getNthChildOfType (noteSequencesTree, P::sequence, binding.seqIndex);

        if (! sequence.isValid())
        {
            logMissing ("sequence " + juce::String (binding.seqIndex));
            return;
        }

        if (binding.parameter == Param::RATE)
        {
            sequence.setProperty (P::rate, value, undoManager);

            // The players took the rate where it was delivered; they read it from the tree from now on.
            if (sequences != nullptr && ZKTreeCatchUp::isActive())
                sequences->forgetSequenceRate (binding.seqIndex, (float) (double) value);
        }
        else if (sequences != nullptr && ! sequencesAlreadyTriggered)
            triggerSequence (*sequences, binding, value, triggerKind, note, samplePosition, sequence,
                             BindingApplication::noteKey (note, binding.seqIndex));
    }
}

void ZKInstrument::applyTagBinding (const ZKBinding& binding, const juce::var& value)
{
    if (binding.identifier.isEmpty() || ! isAmpOrGeneral (binding.type))
        return;

    const int index = getTagIndex (binding.identifier);

    if (index < 0)
    {
        logAt (ZKLogLevel::verbose, "Couldn't find tag: " + binding.identifier);
        return;
    }

    if (index >= tags.size())
    {
        logAt (ZKLogLevel::verbose, "Tag out of range: " + binding.identifier);
        return;
    }

    // The tag's own element: with duplicate names or other children in `tags`, a position among the
    // children would name another element.
    write (tags.getUnchecked (index)->tree, tagTarget (binding.parameter), value, undoManager);
}

//==============================================================================
void ZKInstrument::applyEffectBinding (const ZKBinding& binding, const juce::var& value, juce::ValueTree effect)
{
    if (! effect.hasType (P::effect))
        return;

    write (effect, effectTarget (effect.getProperty (P::type).toString().toRawUTF8(), binding.parameter), value, undoManager);
}

void ZKInstrument::applyModulatorBinding (const ZKBinding& binding, const juce::var& value, juce::ValueTree modulator)
{
    write (modulator, modulatorTarget (modulator, binding.parameter), value, undoManager);
}

void ZKInstrument::applyMidiBinding (const ZKBinding& binding, const juce::var& value)
{
    const auto missing = [&binding] (const juce::String& what)
    {
        logMissing (what + " (MIDI element " + juce::String (binding.midiElementIndex) + ", binding "
                    + juce::String (binding.bindingIndex) + ")");
    };

    juce::ValueTree element;

    switch (binding.type)
    {
        case BindingType::CC_BINDING:
            element = childAtWithType (midiTree, binding.midiElementIndex, P::cc);
            break;
        case BindingType::NOTE:
        case BindingType::NOTE_BINDING:
            element = childAtWithType (midiTree, binding.midiElementIndex, P::note);
            break;
        case BindingType::VELOCITY_BINDING:
            element = midiTree.getChildWithName (P::velocity);
            break;
        default:
            return;
    }

    if (! element.isValid())
    {
        missing ("MIDI element");
        return;
    }

    if (binding.type == BindingType::NOTE)
    {
        if (binding.parameter == Param::ENABLED)
            element.setProperty (P::enabled, (bool) value, undoManager);
        return;
    }

    const auto bindingElement = childAtWithType (element, binding.bindingIndex, P::binding);

    if (bindingElement.isValid())
        applyToBindingElement (binding, value, bindingElement);
    else
        missing ("binding element");
}

void ZKInstrument::applyToBindingElement (const ZKBinding& binding, const juce::var& value, juce::ValueTree bindingElement)
{
    switch (binding.parameter)
    {
        case Param::ENABLED:                       write (bindingElement, { &P::enabled, As::boolean }, value, undoManager); break;
        case Param::SEQ_INDEX:                     write (bindingElement, { &P::seqIndex, As::number }, value, undoManager); break;
        case Param::SEQ_PLAYBACK_RATE:             write (bindingElement, { &P::seqPlaybackRate, As::number }, value, undoManager); break;
        case Param::SEQ_TRANSPOSE_WITH_ROOT_NOTE:  write (bindingElement, { &P::seqTransposeWithRootNote }, value, undoManager); break;
        case Param::SEQ_TRANSPOSE:                 write (bindingElement, { &P::seqTranspose, As::integer }, value, undoManager); break;
        case Param::SEQ_TRACK_MIDI_INPUT_VELOCITY: write (bindingElement, { &P::seqTrackMidiInputVelocity, As::number }, value, undoManager); break;
        case Param::SEQ_LOOP_MODE:
            bindingElement.setProperty (P::seqLoopMode,
                                        sequenceKeyword (value, { "none", "forward", "reverse", "random", "random_no_repeat" }),
                                        undoManager);
            break;
        case Param::SEQ_TRIGGER_BEHAVIOR:
            bindingElement.setProperty (P::seqTriggerBehavior, sequenceKeyword (value, { "on", "off", "midi_key" }), undoManager);
            break;
        default:
            break;
    }
}

void ZKInstrument::applyUiBinding (const ZKBinding& binding, const juce::var& value)
{
    const auto tab = uiTree.getChildWithName (P::tab);

    switch (binding.type)
    {
        case BindingType::LABELED_KNOB:
        {
            if (! tab.isValid())
            {
                logMissing ("interface tab");
                return;
            }

            if (binding.controlIndex >= 0)
            {
                const auto element = tab.getChild (binding.controlIndex);

                if (element.isValid())
                    applyUiElementProperty (element, binding, value);
                else
                    logMissing ("interface element " + juce::String (binding.controlIndex));
                return;
            }

            juce::StringArray names;
            for (int t = 0; t < binding.numTags; ++t)
                if (auto* tag = getTag (binding.tags[t]))
                    names.add (tag->name);

            if (names.isEmpty())
                return;

            for (const auto& child : tab)
            {
                const auto childTags = ZKBinding::splitTagNames (child.getProperty (P::tags).toString());

                for (const auto& name : names)
                {
                    if (childTags.contains (name))
                    {
                        applyUiElementProperty (child, binding, value);
                        break;
                    }
                }
            }
            return;
        }

        case BindingType::GENERAL:
            if (binding.parameter == Param::BG_IMAGE)
                uiTree.setProperty (P::bgImage, value, undoManager);
            return;

        case BindingType::BUTTON_STATE_BINDING:
        {
            const auto button = childAtWithType (tab, binding.controlIndex, P::button);
            const auto state = childAtWithType (button, binding.stateIndex, P::state);
            const auto bindingElement = childAtWithType (state, binding.bindingIndex, P::binding);

            if (bindingElement.isValid())
                applyToBindingElement (binding, value, bindingElement);
            else
                logMissing ("binding " + juce::String (binding.bindingIndex) + " of state " + juce::String (binding.stateIndex)
                            + " of button " + juce::String (binding.controlIndex));
            return;
        }

        case BindingType::KEYBOARD_COLOR:
        {
            const auto color = childAtWithType (uiTree.getChildWithName (P::keyboard), binding.colorIndex, P::color);

            if (! color.isValid())
            {
                logMissing ("keyboard colour " + juce::String (binding.colorIndex));
                return;
            }

            if (binding.parameter == Param::COLOR)
                write (color, { &P::color }, value, undoManager);
            else if (binding.parameter == Param::ENABLED)
                write (color, { &P::enabled }, value, undoManager);
            return;
        }

        default:
            return;
    }
}

void ZKInstrument::applyUiElementProperty (juce::ValueTree element, const ZKBinding& binding, const juce::var& value)
{
    write (element, uiElementTarget (element, binding.parameter), value, undoManager);
}

//==============================================================================
void ZKInstrument::applyChildBindings (const juce::ValueTree& element, float value, float inMin, float inMax)
{
    for (const auto& child : element)
    {
        if (! child.hasType (P::binding))
            continue;

        ZKBinding binding (this);
        binding.setValueTree (child);
        bindingApplication->keepPlayerIdentifier (child, binding);
        applyBinding (ZKBinding (binding), (double) value, inMin, inMax, controlTrigger, 0, 0);
    }
}

void ZKInstrument::applyControlValueChange (const juce::ValueTree& element, const juce::Identifier& name)
{
    if (isKnob (element))
    {
        if (name != P::value)
            return;

        const double value = element.getProperty (P::value);
        const float inMin = (float) (double) element.getProperty (P::minValue, 0.0);
        const float inMax = (float) (double) element.getProperty (P::maxValue, 1.0);

        const auto list = getControlBindings (getControlBindingIndex (element));

        for (auto* b : *list)
            applyBinding (ZKBinding (*b), value, inMin, inMax, controlTrigger, 0, 0);
    }
    else if (element.hasType (P::button))
    {
        if (name != P::value)
            return;

        const int s = (int) element.getProperty (P::value);
        const int numStates = [&element]
        {
            int n = 0;
            for (const auto& child : element)
                n += child.hasType (P::state) ? 1 : 0;
            return n;
        }();

        const auto state = getNthChildOfType (element, P::state, s);

        if (state.isValid())
            applyChildBindings (state, (float) s, 0.0f, (float) (numStates - 1));
    }
    else if (element.hasType (P::menu))
    {
        if (name != P::value)
            return;

        const int v = (int) element.getProperty (P::value);
        const int index = v > 0 ? v - 1 : v;
        const auto option = childAtWithType (element, index, P::option);

        if (! option.isValid())
            return;

        const float inMin = (float) (double) element.getProperty (P::minValue, 0.0);
        const float inMax = (float) (double) element.getProperty (P::maxValue, 1.0);

        for (const auto& child : option)
        {
            if (! child.hasType (P::binding))
                continue;

            ZKBinding binding (this);
            binding.setValueTree (child);
            bindingApplication->keepPlayerIdentifier (child, binding);
            applyBinding (ZKBinding (binding), 1.0, inMin, inMax, controlTrigger, 0, 0);
        }
    }
    else if (element.hasType (P::xyPad))
    {
        if (name == P::xValue)
            applyChildBindings (element.getChildWithName (P::x), (float) (double) element.getProperty (P::xValue), 0.0f, 1.0f);
        else if (name == P::yValue)
            applyChildBindings (element.getChildWithName (P::y), (float) (double) element.getProperty (P::yValue), 0.0f, 1.0f);
    }
}
