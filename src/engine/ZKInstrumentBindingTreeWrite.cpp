#include "engine/ZKInstrumentBindingApplication.h"

#include "engine/ZKBindingTargets.h"
#include "foundation/ValueParsers.h"
#include "modulation/ZKTreeCatchUp.h"

// A binding's write into the preset tree, on the message thread, and the bindings a control's new value drives.

using namespace zkbindings;

namespace
{
namespace P = PropertyIds;
namespace Param = BindingParameter;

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

void write (juce::ValueTree element, const Target& target, const juce::var& value, juce::UndoManager* undoManager)
{
    if (target.id != nullptr && element.isValid())
        element.setProperty (*target.id, convert (value, target.as), undoManager);
}
} // namespace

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
