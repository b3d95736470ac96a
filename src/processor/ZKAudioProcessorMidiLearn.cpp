/*
 * Ties MIDI controllers to controls and to the main tuning and volume, and lists or removes those
 * ties. beginMidiLearn stores a target and raises an atomic flag; the next controller message to
 * reach the message thread passes through learnController, which writes a `binding` under the
 * matching `cc` element of the state's `midi` tree, ends the learn and lets the same message reach
 * the instrument. Off the message thread only the flag is read, and messages that cannot be
 * applied there go to handOver. The listing methods share forEachMidiBinding, and
 * removeMidiMapping takes the entries they produce.
 */
#include "processor/ZKAudioProcessor.h"

#include "engine/ZKMessageThread.h"
#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"

namespace P = PropertyIds;

namespace
{
// Position is compared as text, so for index 3 the stored "3" matches while "03" and "3.0" do not.
// Both type names count as a control; learnController writes "control" for new bindings.
bool isControlBindingFor (const juce::ValueTree& binding, int controlIndex)
{
    const auto type = binding.getProperty (P::type).toString();
    return binding.getProperty (P::level).toString() == "ui" && (type == "labeled_knob" || type == "control")
        && binding.getProperty (P::position).toString() == juce::String (controlIndex);
}

// With ignoreCase only the stored text is upper-cased, so `parameter` must already be in capitals.
// A stored "amp_volume" then matches "AMP_VOLUME"; without ignoreCase it does not.
bool isInstrumentBindingFor (const juce::ValueTree& binding, const juce::String& parameter, bool ignoreCase)
{
    if (binding.getProperty (P::level).toString() != "instrument" || binding.getProperty (P::type).toString() != "amp")
        return false;

    const auto actual = binding.getProperty (P::parameter).toString();
    return ignoreCase ? actual.toUpperCase() == parameter : actual == parameter;
}

// Every code other than main tuning yields the volume parameter, so callers must rule out control
// and unknown codes first.
const char* instrumentParameterFor (int code)
{
    return code == ZKAudioProcessor::midiLearnMainTuning ? "GLOBAL_TUNING" : "AMP_VOLUME";
}
} // namespace

//==============================================================================
void ZKAudioProcessor::beginMidiLearn (juce::ValueTree target, int code)
{
    // Target and code are written before the flag is raised. An invalid target leaves the learn
    // unarmed, yet listeners are still told.
    midiLearnTarget = target;
    midiLearnTargetCode = code;
    midiLearnArmed.store (midiLearnTarget.isValid(), std::memory_order_release);
    notifyMidiLearnStateChanged();
}

void ZKAudioProcessor::cancelMidiLearn()
{
    midiLearnTarget = juce::ValueTree();
    midiLearnArmed.store (false, std::memory_order_release);
    notifyMidiLearnStateChanged();
}

void ZKAudioProcessor::notifyMidiLearnStateChanged()
{
    listeners.call ([] (Listener& l) { l.midiLearnStateChanged(); });
}

//==============================================================================
void ZKAudioProcessor::controllerMoved (int, int controllerNumber, int value)
{
    if (! zkengine::isMessageThread())
    {
        // While a learn is armed (or messages of one still wait) the message thread writes the new
        // binding and applies the message after it, in arrival order; everything else applies here.
        // So does a message that meets the engine held for a rebuild: the engine is not touched then.
        const ScopedEngineUse use (*this);

        // The pending check keeps the order once a learn has ended: if message A still waits in
        // handOver when B arrives, B must queue behind it, or A's older value would be applied
        // last.
        if (! use.isEngineFree() || midiLearnArmed.load (std::memory_order_acquire) || handOver.hasPendingControllers())
        {
            handOver.pushController (controllerNumber, value);
            return;
        }

        // `use` stays in scope until the return, so the engine remains marked as in use during
        // this call.
        instrument.handleControllerMove (controllerNumber, value);
        return;
    }

    // Messages handed over earlier go first, so that this newer one cannot overtake them.
    handOver.deliver();
    handleControllerOnMessageThread (controllerNumber, value);
}

void ZKAudioProcessor::handedOverController (int controllerNumber, int value)
{
    handleControllerOnMessageThread (controllerNumber, value);
}

void ZKAudioProcessor::handleControllerOnMessageThread (int controllerNumber, int value)
{
    // False from learnController means the message is dropped; after a successful learn it goes on
    // to the instrument, so the movement that made the binding also acts through it.
    if (midiLearnTarget.isValid() && ! learnController (controllerNumber))
        return;

    instrument.handleControllerMove (controllerNumber, value);
}

// Returns whether the caller should still pass the message to the instrument. It looks for a `cc`
// element and a binding to reuse, creates what is lacking, then refreshes the translation. Runs on
// the message thread, as it edits the state tree and uses the undo manager.
bool ZKAudioProcessor::learnController (int controllerNumber)
{
    const auto target = midiLearnTarget;
    const int code = midiLearnTargetCode;

    // An unknown code ends the learn without a binding, and the message is treated as an ordinary
    // one.
    if (code != midiLearnControl && code != midiLearnMainTuning && code != midiLearnMainVolume)
    {
        cancelMidiLearn();
        return true;
    }

    int position = 0;

    if (code == midiLearnControl)
    {
        position = instrument.getControlIndex (target);

        // A target without an index leaves the learn armed: the message is swallowed and the next
        // one tries again, until cancelMidiLearn or a new target.
        if (position < 0)
        {
            log (ZKLogLevel::important, "The MIDI Learn functionality was unable to find the target control. This should never happen.");
            return false;
        }
    }

    auto midi = valueTreeState.state.getChildWithName (P::midi);
    if (! midi.isValid())
        midi = valueTreeState.state.getOrCreateChildWithName (P::midi, &undoManager);

    // The controller's `cc` element, reused when there is one.
    juce::ValueTree cc;
    for (const auto& child : midi)
    {
        // The hasProperty test matters for controller 0: a missing number converts to 0 and would
        // otherwise match it.
        if (child.hasType (P::cc) && child.hasProperty (P::number) && (int) child.getProperty (P::number) == controllerNumber)
        {
            cc = child;
            break;
        }
    }

    if (! cc.isValid())
    {
        cc = juce::ValueTree (P::cc);
        // The element is not in the tree yet, so its number needs no undo step; appending it is
        // the undoable change.
        cc.setProperty (P::number, controllerNumber, nullptr);
        midi.appendChild (cc, &undoManager);
    }

    // An equal binding is refreshed rather than added again.
    juce::ValueTree binding;
    for (const auto& child : cc)
    {
        if (! child.hasType (P::binding))
            continue;

        // Case is ignored here, so a binding whose parameter reads "value" is reused instead of
        // gaining a twin. For a control, the position must match as well.
        const bool matches = code == midiLearnControl
                                 ? isControlBindingFor (child, position) && child.getProperty (P::parameter).toString().toUpperCase() == "VALUE"
                                 : isInstrumentBindingFor (child, instrumentParameterFor (code), true);
        if (matches)
        {
            binding = child;
            break;
        }
    }

    // A new binding gets its identifying properties while still detached, so whoever watches the
    // tree sees it arrive with them. Only tuning gets its range here, -12 to 12; the other two get
    // theirs below.
    if (! binding.isValid())
    {
        binding = juce::ValueTree (P::binding);

        if (code == midiLearnControl)
        {
            binding.setProperty (P::level, "ui", &undoManager);
            binding.setProperty (P::type, "control", &undoManager);
            binding.setProperty (P::parameter, "VALUE", &undoManager);
            binding.setProperty (P::position, position, &undoManager);
        }
        else if (code == midiLearnMainTuning)
        {
            binding.setProperty (P::level, "instrument", &undoManager);
            binding.setProperty (P::type, "amp", &undoManager);
            binding.setProperty (P::parameter, "GLOBAL_TUNING", &undoManager);
            binding.setProperty (P::translation, "linear", &undoManager);
            binding.setProperty (P::translationOutputMin, "-12.0", &undoManager);
            binding.setProperty (P::translationOutputMax, "12", &undoManager);
        }
        else
        {
            binding.setProperty (P::level, "instrument", &undoManager);
            binding.setProperty (P::type, "amp", &undoManager);
            binding.setProperty (P::parameter, "AMP_VOLUME", &undoManager);
        }

        cc.appendChild (binding, &undoManager);
    }

    // From here on reused and new bindings are treated alike. These writes pass no undo manager
    // and so are not undo steps.
    binding.setProperty (P::translation, "linear", nullptr);

    // Tuning keeps the range it was created with or already had. Control and volume take theirs
    // from the target at each learn, with 0 to 1 when it has no minValue or maxValue.
    if (code != midiLearnMainTuning)
    {
        binding.setProperty (P::translationOutputMin, target.getProperty (P::minValue, 0), nullptr);
        binding.setProperty (P::translationOutputMax, target.getProperty (P::maxValue, 1), nullptr);
    }

    // Done last, because it clears the stored target and tells listeners, who then find the
    // finished binding in the tree.
    cancelMidiLearn();
    return true;
}

//==============================================================================
template <typename Function>
void ZKAudioProcessor::forEachMidiBinding (Function&& f) const
{
    const auto midi = valueTreeState.state.getChildWithName (P::midi);

    // The indexes count all children, including those skipped below, so they stay usable with
    // getChild: with a foreign element at 0, the first `cc` is reported as 1.
    for (int i = 0; i < midi.getNumChildren(); ++i)
    {
        const auto cc = midi.getChild (i);
        if (! cc.hasType (P::cc))
            continue;

        // -1 stands for a missing number; such an element is passed over with all its bindings.
        const int number = (int) cc.getProperty (P::number, -1);
        if (number == -1)
            continue;

        for (int j = 0; j < cc.getNumChildren(); ++j)
        {
            const auto binding = cc.getChild (j);
            if (binding.hasType (P::binding))
                f (MidiMapping { i, j, number, binding });
        }
    }
}

// Fills and returns the caller's array, which is emptied first so that each early return means "no
// mappings". Instrument parameters must match in exact case here, unlike in learnController.
juce::Array<ZKAudioProcessor::MidiMapping>& ZKAudioProcessor::getMidiMappings (juce::Array<MidiMapping>& out, int code,
                                                                                 juce::ValueTree control)
{
    out.clearQuick();

    int controlIndex = -1;

    if (code == midiLearnControl)
    {
        const auto tab = valueTreeState.state.getChildWithName (P::ui).getChildWithName (P::tab);
        // Only a direct child of the tab has a usable index; without this test indexOf would give
        // -1 for a stranger.
        if (! tab.isValid() || ! control.isValid() || control.getParent() != tab)
            return out;

        controlIndex = tab.indexOf (control);
    }
    else if (code != midiLearnMainTuning && code != midiLearnMainVolume)
    {
        return out;
    }

    forEachMidiBinding ([&] (const MidiMapping& mapping)
    {
        const bool matches = code == midiLearnControl ? isControlBindingFor (mapping.binding, controlIndex)
                                                      : isInstrumentBindingFor (mapping.binding, instrumentParameterFor (code), false);
        if (matches)
            out.add (mapping);
    });

    return out;
}

// Walks the bindings once for all controls rather than once per control. Slot k holds the mappings
// of the tab's child k; without a tab the result is empty.
std::vector<juce::Array<ZKAudioProcessor::MidiMapping>> ZKAudioProcessor::getControlMidiMappings()
{
    const auto tab = valueTreeState.state.getChildWithName (P::ui).getChildWithName (P::tab);
    std::vector<juce::Array<MidiMapping>> out ((size_t) tab.getNumChildren());

    forEachMidiBinding ([&out] (const MidiMapping& mapping)
    {
        // The position of a control's binding is its index written as a number; any other text names
        // no control.
        const auto position = mapping.binding.getProperty (P::position).toString();
        // getIntValue accepts loose text: "2x" gives 2 and "abc" gives 0. Comparing the number's
        // own text with the stored one rejects both, and the range test keeps the slot access
        // inside the vector.
        const auto index = position.getIntValue();
        if (juce::isPositiveAndBelow (index, (int) out.size()) && isControlBindingFor (mapping.binding, index)
            && juce::String (index) == position)
            out[(size_t) index].add (mapping);
    });

    return out;
}

// Removal is undoable and leaves the `cc` element in place, even when its last binding goes.
void ZKAudioProcessor::removeMidiMapping (const MidiMapping& mapping)
{
    auto midi = valueTreeState.state.getChildWithName (P::midi);
    if (! midi.isValid())
        return;

    // A listed mapping names its binding element: that one goes, wherever earlier removals moved it.
    if (mapping.binding.isValid())
    {
        auto cc = mapping.binding.getParent();
        // A binding already removed has no parent, and one from a replaced `midi` tree has another
        // grandparent; in both cases nothing happens.
        if (cc.isValid() && cc.getParent() == midi)
            cc.removeChild (mapping.binding, &undoManager);
        return;
    }

    // Without a binding element the indexes decide, and they hold only until the next removal:
    // once binding 1 is gone, the former 2 is 1. getChild gives an invalid tree for an index out
    // of range.
    auto cc = midi.getChild (mapping.ccElementIndex);
    if (cc.isValid() && juce::isPositiveAndBelow (mapping.bindingIndex, cc.getNumChildren()))
        cc.removeChild (mapping.bindingIndex, &undoManager);
}
