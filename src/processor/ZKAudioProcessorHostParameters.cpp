#include "processor/ZKAudioProcessor.h"

#include "engine/ZKMessageThread.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "modulation/ZKTreeCatchUp.h"

#include <cmath>

namespace P = PropertyIds;

namespace
{
// The processor whose tree change is being passed on to its host parameters on this thread: the
// parameters' change callbacks that this causes are not written back into the tree.
thread_local const ZKAudioProcessor* parameterEchoSource = nullptr;

double readNumber (const juce::var& value)
{
    const double number = value.isString() ? value.toString().getDoubleValue() : (double) value;
    return std::isfinite (number) ? number : 0.0;
}

bool isKnobOrControl (const juce::ValueTree& t)
{
    return t.hasType (P::labeled_knob) || t.hasType (P::labeledKnob) || t.hasType (P::control);
}

// Snaps a plain value to the parameter's range, then sets it and tells the host and the listeners.
void setPlainValue (ZKAudioParameterFloat& parameter, double plain)
{
    const auto& range = parameter.range;
    parameter.setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) plain)));
}

// The ends of a control's range as the parameter takes them: within +-1e30, so that the range and its
// width stay finite floats (a range of 1e308 would give the host a value that is not a number).
float readRangeEnd (const juce::var& value)
{
    constexpr double limit = 1.0e30;
    return (float) juce::jlimit (-limit, limit, readNumber (value));
}

void setRange (ZKAudioParameterFloat& parameter, float start, float end, float interval)
{
    // A control whose maximum is not above its minimum still gives the host a usable range, one
    // that is wider than nothing even where adding 1 no longer changes the start.
    if (! (end > start))
        end = start + 1.0f;
    if (! (end > start))
        end = std::nextafter (start, std::numeric_limits<float>::max());

    parameter.range.start = start;
    parameter.range.end = end;
    parameter.range.interval = interval;
    parameter.range.skew = 1.0f;
    parameter.range.symmetricSkew = false;
}

juce::String firstNonEmpty (const juce::ValueTree& control, const juce::String& fallback)
{
    for (const auto* id : { &P::label, &P::parameterName })
        if (control.hasProperty (*id) && control.getProperty (*id).toString().isNotEmpty())
            return control.getProperty (*id).toString();

    return fallback;
}

// The value a parameter holds after it was set to the plain value (snapped, normalised and back).
float storedValueFor (const ZKAudioParameterFloat& parameter, double plain)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.range.snapToLegalValue ((float) plain)));
}

// The preset's `groups` element, or an empty one standing in for it (the main parameters then read
// their defaults).
juce::ValueTree groupsOrEmpty (const juce::ValueTree& preset)
{
    const auto groups = preset.getChildWithName (P::groups);
    return groups.isValid() ? groups : juce::ValueTree (P::groups);
}

// The main volume of a preset's `groups` element, read as the instrument reads it.
double mainVolumeOf (const juce::ValueTree& groups)
{
    return juce::jlimit (0.0f, 16.0f, (float) parseVolumeString (groups.getProperty (P::volume, 1).toString()));
}
} // namespace

//==============================================================================
// Where one host parameter is bound in a preset: the element and attribute that carry its value (no
// element for a released parameter) and the name it shows.
struct ZKAudioProcessor::HostParameterBinding
{
    juce::ValueTree element;
    juce::Identifier property;
    juce::String name;
};

std::vector<ZKAudioProcessor::HostParameterBinding> ZKAudioProcessor::findHostParameterBindings (const juce::ValueTree& preset,
                                                                                                   const juce::ValueTree& groups)
{
    constexpr int numParameters = 2 + numGenericParameters;
    std::vector<HostParameterBinding> bindings ((size_t) numParameters);
    bindings[0] = { groups, P::volume, "Main Volume" };
    bindings[1] = { groups, P::globalTuning, "Main Tuning" };

    juce::Array<juce::ValueTree> controls;
    for (const auto& child : preset.getChildWithName (P::ui).getChildWithName (P::tab))
        if (isKnobOrControl (child) || child.hasType (P::xyPad))
            controls.add (child);

    int p = 2;

    for (int c = 0; c < controls.size() && p < numParameters; ++c)
    {
        const auto& control = controls.getReference (c);

        if (isKnobOrControl (control))
        {
            bindings[(size_t) p] = { control, P::value, firstNonEmpty (control, "Parameter " + juce::String (p + 1)) };
            p += 1;
        }
        else if (p + 1 < numParameters)
        {
            const auto name = firstNonEmpty (control, "Parameter " + juce::String (c + 1));
            bindings[(size_t) p] = { control, P::xValue, name + " X" };
            bindings[(size_t) p + 1] = { control, P::yValue, name + " Y" };
            p += 2;
        }
    }

    return bindings;
}

void ZKAudioProcessor::showHostParameterBindings (const juce::ValueTree& preset, const juce::ValueTree& groups,
                                                  const std::function<void (ZKAudioParameterFloat&, int, const HostParameterBinding&)>& thenDo)
{
    const auto bindings = findHostParameterBindings (preset, groups);
    const auto& parameters = getParameters();

    for (int i = 0; i < (int) bindings.size(); ++i)
        if (auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (parameters[i]))
        {
            showHostParameterBinding (*parameter, i, bindings[(size_t) i]);
            thenDo (*parameter, i, bindings[(size_t) i]);
        }
}

void ZKAudioProcessor::showHostParameterBinding (ZKAudioParameterFloat& parameter, int index, const HostParameterBinding& binding)
{
    if (binding.name != parameter.getDisplayName())
        parameter.setDisplayName (binding.name);

    if (! binding.element.isValid())
    {
        setRange (parameter, 0.0f, 1.0f, 0.0f);
    }
    else if (index == 0)
    {
        parameter.range.start = 0.0f;
        parameter.range.end = 4.0f;
    }
    else if (index == 1)
    {
        setRange (parameter, -36.0f, 36.0f, 0.0f);
    }
    else
    {
        updateParameterFromControl (parameter, binding.element, P::valueType, "float");
    }
}

//==============================================================================
void ZKAudioProcessor::clearHostParameterMappings()
{
    for (auto& target : parameterTargets)
        target.store (unboundParameter);

    mainParametersBound = false;
    hostParameterMappings.clear();
    handOver.discardParameters();
}

void ZKAudioProcessor::mapHostParameters()
{
    const juce::ScopedValueSetter<const ZKAudioProcessor*> echo (parameterEchoSource, this);

    for (auto& target : parameterTargets)
        target.store (unboundParameter);

    hostParameterMappings.clearQuick();

    // Changes the host made for the previous bindings go nowhere now.
    handOver.discardParameters();

    // After a host state was restored the parameters already hold its values, and the host may have
    // moved some of them since: those moves are written into the tree instead of being overwritten.
    const bool restored = hostParametersRestored.exchange (false);

    auto groups = valueTreeState.state.getChildWithName (P::groups);
    mainParametersBound = groups.isValid();
    if (! groups.isValid())
        groups = instrument.groupsTree;

    showHostParameterBindings (valueTreeState.state, groups, [&] (ZKAudioParameterFloat& parameter, int i, const HostParameterBinding& binding)
    {
        if (! binding.element.isValid())
        {
            parameter.setValueNotifyingHost (0.0f);
            parameter.removeListener (this);
            return;
        }

        hostParameterMappings.add ({ binding.element, binding.property });
        parameter.addListener (this);

        // What the audio thread changes at once when the host moves this parameter: the main volume or
        // tuning, or the element (a knob, or one axis of an XY pad) whose bindings it drives.
        if (i == 0)
        {
            parameterTargets[0].store (mainVolumeParameter);
        }
        else if (i == 1)
        {
            parameterTargets[1].store (mainTuningParameter);
        }
        else
        {
            parameterProperties[(size_t) i].store (binding.property == P::xValue   ? ZKInstrument::elementXValue
                                                   : binding.property == P::yValue ? ZKInstrument::elementYValue
                                                                                   : ZKInstrument::elementValue);
            parameterTargets[(size_t) i].store (juce::jmax (treeOnlyParameter, instrument.getControlBindingIndex (binding.element)));
        }

        if (restored && parameter.get() != restoredHostParameterValues[(size_t) i].load())
        {
            writeParameterToTree (i, false);
            return;
        }

        // The main volume and tuning take the preset's values (unless they hold them already from the
        // restored state); a control's parameter follows its control when the control's value is next
        // delivered.
        if (i <= 1)
        {
            const double value = i == 0 ? (double) instrument.volume.load (std::memory_order_relaxed) : readNumber (groups.getProperty (P::globalTuning, 0));
            if (! restored || storedValueFor (parameter, value) != restoredHostParameterValues[(size_t) i].load())
                setPlainValue (parameter, value);
        }
    });

    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
}

void ZKAudioProcessor::restoreHostParameters (const juce::ValueTree& preset)
{
    const juce::ScopedValueSetter<const ZKAudioProcessor*> echo (parameterEchoSource, this);

    const auto groups = groupsOrEmpty (preset);

    showHostParameterBindings (preset, groups, [&] (ZKAudioParameterFloat& parameter, int i, const HostParameterBinding& binding)
    {
        double value = 0.0;
        if (binding.element.isValid())
            value = i == 0 ? mainVolumeOf (groups) : readNumber (binding.element.getProperty (binding.property, 0));

        setPlainValue (parameter, value);
        restoredHostParameterValues[(size_t) i] = parameter.get();
    });

    hostParametersRestored = true;
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
}

bool ZKAudioProcessor::writeHostParameterChanges (juce::ValueTree& preset)
{
    auto groups = groupsOrEmpty (preset);
    const auto bindings = findHostParameterBindings (preset, groups);
    const auto& parameters = getParameters();
    bool wrote = false;

    for (int i = 0; i < (int) bindings.size(); ++i)
    {
        const auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (parameters[i]);
        auto element = bindings[(size_t) i].element;

        if (parameter != nullptr && element.isValid() && parameter->get() != restoredHostParameterValues[(size_t) i].load())
        {
            element.setProperty (bindings[(size_t) i].property, (double) parameter->get(), nullptr);
            wrote = true;
        }
    }

    if (wrote && ! groups.getParent().isValid() && groups.getNumProperties() > 0)
        preset.appendChild (groups, nullptr);

    return wrote;
}

void ZKAudioProcessor::writePendingHostParameters (juce::ValueTree& preset)
{
    const auto& parameters = getParameters();
    std::vector<HostParameterBinding> bindings;

    for (int i = 0; i < parameters.size(); ++i)
    {
        if (! handOver.isParameterPending (i))
            continue;

        if (bindings.empty())
            bindings = findHostParameterBindings (preset, groupsOrEmpty (preset));

        auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (parameters[i]);
        auto element = i < (int) bindings.size() ? bindings[(size_t) i].element : juce::ValueTree();

        if (parameter != nullptr && element.isValid() && element.getParent().isValid())
            element.setProperty (bindings[(size_t) i].property, (double) parameter->get(), nullptr);
    }
}

void ZKAudioProcessor::writeUnboundMainParameters (juce::ValueTree& preset)
{
    if (mainParametersBound.load() || fileManager.isPresetLoadPending())
        return;

    auto groups = groupsOrEmpty (preset);
    const auto& parameters = getParameters();
    bool wrote = false;

    for (int i = 0; i < 2; ++i)
    {
        const auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (parameters[i]);
        const auto property = i == 0 ? P::volume : P::globalTuning;
        const double held = i == 0 ? mainVolumeOf (groups) : readNumber (groups.getProperty (P::globalTuning, 0));

        if (parameter != nullptr && parameter->get() != storedValueFor (*parameter, held))
        {
            groups.setProperty (property, (double) parameter->get(), nullptr);
            wrote = true;
        }
    }

    if (wrote && ! groups.getParent().isValid())
        preset.appendChild (groups, nullptr);
}

void ZKAudioProcessor::updateParameterFromControl (ZKAudioParameterFloat& parameter, const juce::ValueTree& control,
                                                   const juce::Identifier& property, const juce::var& defaultValue)
{
    const juce::ScopedValueSetter<const ZKAudioProcessor*> echo (parameterEchoSource, this);

    if (property == P::name)
    {
        const auto name = firstNonEmpty (control, defaultValue.toString());
        if (name != parameter.getDisplayName())
            parameter.setDisplayName (name);
    }
    else if (property == P::valueType || property == P::minValue || property == P::maxValue)
    {
        juce::String kind = "float";
        if (control.hasProperty (P::valueType))
            kind = control.getProperty (P::valueType).toString();
        else if (control.hasProperty (P::type))
            kind = control.getProperty (P::type).toString();

        if (kind == "musical_time")
        {
            setRange (parameter, 0.0f, (float) (tempoDivisionNames.size() - 1), 1.0f);
        }
        else
        {
            const auto start = readRangeEnd (control.getProperty (P::minValue, 0));
            const auto end = readRangeEnd (control.getProperty (P::maxValue, 1));
            setRange (parameter, start, end, kind == "integer" ? 1.0f : 0.0f);
        }
    }
    else if (property == P::value || property == P::xValue || property == P::yValue)
    {
        setPlainValue (parameter, readNumber (control.getProperty (property)));
    }
}

void ZKAudioProcessor::updateHostParameterFromTree (const juce::ValueTree& element, const juce::Identifier& property)
{
    // Once a host state is restored the parameters hold its values until its preset is mapped: the
    // preset it replaces no longer moves them (a late change there would pass for a host move and be
    // written into the restored preset).
    if (hostParametersRestored.load())
        return;

    const juce::ScopedValueSetter<const ZKAudioProcessor*> echo (parameterEchoSource, this);
    const auto& parameters = getParameters();

    for (int i = 0; i < hostParameterMappings.size(); ++i)
    {
        const auto& mapping = hostParameterMappings.getReference (i);
        if (mapping.tree != element)
            continue;

        auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (parameters[i]);

        if (property == P::valueType)
        {
            if (parameter != nullptr)
                updateParameterFromControl (*parameter, element, P::valueType, "float");
            return;
        }

        if (mapping.property == property)
        {
            if (parameter != nullptr)
            {
                const auto value = element.getProperty (property);
                setPlainValue (*parameter, property == P::volume ? parseVolumeString (value.toString()) : readNumber (value));
            }
            return;
        }
    }
}

//==============================================================================
void ZKAudioProcessor::parameterValueChanged (int parameterIndex, float)
{
    // The tree change that moved the parameter is not written back into the tree.
    if (parameterEchoSource == this)
        return;

    // The preset tree and the undo manager belong to the message thread: the engine takes the value
    // here and now, and the tree write follows there.
    if (! zkengine::isMessageThread())
    {
        bool engineFollows = false;

        {
            const ScopedEngineUse use (*this);
            engineFollows = use.isEngineFree() && applyParameterAtOnce (parameterIndex);
        }

        handOver.markParameter (parameterIndex, engineFollows);
        return;
    }

    writeParameterToTree (parameterIndex, false);
}

void ZKAudioProcessor::handedOverParameter (int parameterIndex, bool engineAlreadyFollows)
{
    writeParameterToTree (parameterIndex, engineAlreadyFollows);
}

bool ZKAudioProcessor::applyParameterAtOnce (int parameterIndex)
{
    if (! juce::isPositiveAndBelow (parameterIndex, (int) parameterTargets.size()))
        return false;

    auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (getParameters()[parameterIndex]);
    if (parameter == nullptr)
        return false;

    const double plain = (double) parameter->get();
    const int target = parameterTargets[(size_t) parameterIndex].load();

    switch (target)
    {
        case mainVolumeParameter: instrument.applyGlobalValue (P::volume, plain); return true;
        case mainTuningParameter: instrument.applyGlobalValue (P::globalTuning, plain); return true;
        case unboundParameter:
        case treeOnlyParameter:   return false;
        default:                  return instrument.applyElementValueAtOnce (target, parameterProperties[(size_t) parameterIndex].load(), plain);
    }
}

void ZKAudioProcessor::writeParameterToTree (int parameterIndex, bool engineAlreadyFollows)
{
    if (! juce::isPositiveAndBelow (parameterIndex, hostParameterMappings.size()))
        return;

    const auto mapping = hostParameterMappings[parameterIndex];
    if (! mapping.tree.isValid())
        return;

    auto* parameter = dynamic_cast<ZKAudioParameterFloat*> (getParameters()[parameterIndex]);
    if (parameter == nullptr)
        return;

    const double plain = (double) parameter->get();
    auto tree = mapping.tree;

    const ZKTreeCatchUp::Scope catchUp (engineAlreadyFollows);

    if (readNumber (tree.getProperty (mapping.property, 0)) != plain)
        tree.setPropertyExcludingListener (this, mapping.property, plain, &undoManager);
}
