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

void setRange (ZKAudioParameterFloat& parameter, float start, float end, float interval)
{
    // A control whose maximum is not above its minimum still gives the host a usable range.
    if (! (end > start))
        end = start + 1.0f;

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
} // namespace

//==============================================================================
void ZKAudioProcessor::clearHostParameterMappings()
{
    for (auto& target : parameterTargets)
        target.store (unboundParameter);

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

    const auto& parameters = getParameters();
    const auto parameterAt = [&parameters] (int i) { return dynamic_cast<ZKAudioParameterFloat*> (parameters[i]); };

    auto groups = valueTreeState.state.getChildWithName (P::groups);
    if (! groups.isValid())
        groups = instrument.groupsTree;

    juce::Array<juce::ValueTree> controls;
    for (const auto& child : valueTreeState.state.getChildWithName (P::ui).getChildWithName (P::tab))
        if (isKnobOrControl (child) || child.hasType (P::xyPad))
            controls.add (child);

    if (auto* volume = parameterAt (0))
    {
        volume->setDisplayName ("Main Volume");
        volume->range.start = 0.0f;
        volume->range.end = 4.0f;
        setPlainValue (*volume, (double) instrument.volume);
        volume->addListener (this);
        hostParameterMappings.add ({ groups, P::volume });
        parameterTargets[0].store (mainVolumeParameter);
    }

    if (auto* tuning = parameterAt (1))
    {
        tuning->setDisplayName ("Main Tuning");
        setRange (*tuning, -36.0f, 36.0f, 0.0f);
        setPlainValue (*tuning, readNumber (groups.getProperty (P::globalTuning, 0)));
        tuning->addListener (this);
        hostParameterMappings.add ({ groups, P::globalTuning });
        parameterTargets[1].store (mainTuningParameter);
    }

    const int numParameters = 2 + numGenericParameters;
    int p = 2;

    for (int c = 0; c < controls.size() && p < numParameters; ++c)
    {
        const auto& control = controls.getReference (c);

        if (isKnobOrControl (control))
        {
            if (auto* parameter = parameterAt (p))
            {
                updateParameterFromControl (*parameter, control, P::name, "Parameter " + juce::String (p + 1));
                updateParameterFromControl (*parameter, control, P::valueType, "float");
                parameter->addListener (this);
            }

            hostParameterMappings.add ({ control, P::value });
            parameterTargets[(size_t) p].store (juce::jmax (treeOnlyParameter, instrument.getControlBindingIndex (control)));
            p += 1;
        }
        else if (p + 1 < numParameters)
        {
            const auto name = firstNonEmpty (control, "Parameter " + juce::String (c + 1));

            for (const auto& [suffix, property] : { std::pair<const char*, const juce::Identifier*> { " X", &P::xValue },
                                                    { " Y", &P::yValue } })
            {
                if (auto* parameter = parameterAt (p))
                {
                    parameter->setDisplayName (name + suffix);
                    updateParameterFromControl (*parameter, control, P::valueType, "float");
                    parameter->addListener (this);
                }

                hostParameterMappings.add ({ control, *property });
                parameterTargets[(size_t) p].store (treeOnlyParameter);
                p += 1;
            }
        }
    }

    for (; p < numParameters; ++p)
    {
        if (auto* parameter = parameterAt (p))
        {
            parameter->setDisplayName ({});
            setRange (*parameter, 0.0f, 1.0f, 0.0f);
            parameter->setValueNotifyingHost (0.0f);
            parameter->removeListener (this);
        }
    }

    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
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
            const auto start = (float) readNumber (control.getProperty (P::minValue, 0));
            const auto end = (float) readNumber (control.getProperty (P::maxValue, 1));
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
        default:                  return instrument.applyControlValueAtOnce (target, plain);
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
