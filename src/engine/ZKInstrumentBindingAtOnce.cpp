/*
 * Applies a binding to the engine objects on the thread that delivers it, ahead of the tree write,
 * and gathers beforehand the impulse-response files that such bindings can switch to. applyAtOnce
 * picks the target by level; bindings on interface elements go on to the element's own bindings,
 * which come back into applyAtOnce one level deeper, up to maxChainDepth. The returned AtOnce says
 * whether the tree write just follows (treeFollows), whether the engine must wait for that write
 * (engineFollowsTree), or whether nothing is left (done). Calls with apply false walk the same way
 * for this answer alone.
 */
#include "engine/ZKInstrumentBindingApplication.h"

#include "effects/ZKEffectSetting.h"
#include "engine/ZKBindingTargets.h"
#include "engine/ZKMPESampler.h"

#include <map>

// The engine effect of a binding on the thread that delivers it, and the impulse responses its effects keep ready.

namespace
{
namespace P = PropertyIds;
namespace Param = BindingParameter;
} // namespace

using namespace zkbindings;

// The impulse-response files that bindings with a fixed text write into each effect's `irFile`: the
// effects keep them ready, so those bindings switch between them where they are delivered. A group's
// effects run in every voice: the voices share the responses, each with one pair of convolvers.
void ZKInstrument::publishImpulseResponseChoices()
{
    std::map<ZKEffectSetting*, juce::StringArray> choices;
    const TablesReader t (*this);

    const auto settingAt = [] (const std::vector<std::shared_ptr<ZKEffectSetting>>& settings, int index)
    {
        return juce::isPositiveAndBelow (index, (int) settings.size()) ? settings[(size_t) index].get() : nullptr;
    };

    // Only a fixed text is known before delivery. A file that another translation would produce
    // cannot be gathered here, so it may be no choice of the effect and be left to the tree write.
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

    // The elements' lists hold the bindings of knobs, button states, menu options and XY pads.
    // controlBindings needs no visit, since its entries are the knobs' lists found here again.
    for (const auto& element : t->elements)
        for (const auto& list : element.lists)
            visitList (list.get());

    const auto publish = [&choices] (const std::vector<std::shared_ptr<ZKEffectSetting>>& settings)
    {
        // The lookup creates an empty array for a setting that no binding named, so that setting
        // is handed an empty list instead of being skipped with its earlier choices.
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

    // Captures outcome by reference and moves it only towards engineFollowsTree. When a binding
    // reaches effects in several groups, one refusal therefore marks the whole binding, even if
    // the others took the value.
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
                    // Skips the firstGroupOnly test below, so an effect binding reaches each
                    // matching group.
                    continue;
                }

                if (apply && target.id != nullptr && ZKGroup::followsAtOnce (*target.id))
                    group->applyValue (*target.id, convert (value, target.as));

                // Leaves the loop after the first match in index order, whether or not a value was
                // written. With groups 1 and 4 matching, group 1 takes the value and group 4 is
                // not looked at, even if 4 is the binding's groupIndex and 1 matches by tag.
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
                // An action that takes no value: the sequences stop, and the binding reports done
                // even on a dry run or without a sequence manager.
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
                // Must come before the cast to size_t below: -1 would turn into a huge index and
                // be reported as a missing sequence instead of being quietly finished.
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

                // A dry run ends before anything is triggered but gives the answer a real one
                // would. A trigger at depth 0 is done; one reached through an element reports
                // treeFollows, which applyElementValueAtOnce treats like done, since it looks for
                // engineFollowsTree alone.
                if (! apply)
                    return depth == 0 ? AtOnce::done : AtOnce::treeFollows;

                // Indexed by sequence in step with elements, then by note. The clamp keeps the
                // second index within 0 to 127: a note of 130 uses key 127, and bindings run from
                // an element pass note 0 and so use key 0.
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
    // Held until the function returns: the element and binding pointers below lead into these
    // tables, which pruneRetiredTables may free once they are replaced and no reader is counted.
    const TablesReader t (*this);

    if (binding.type == BindingType::LABELED_KNOB)
    {
        // An explicit index wins over tags. The element need not be a knob:
        // applyElementPropertyAtOnce sorts out buttons, menus and XY pads as well.
        if (binding.controlIndex >= 0)
            return applyElementPropertyAtOnce (*t, binding.controlIndex, binding.parameter, value, depth, apply);

        // Every element that carries one of the binding's tags.
        auto result = AtOnce::treeFollows;

        for (int i = 0; i < (int) t->elements.size(); ++i)
        {
            const auto& tags = t->elements[(size_t) i].tags;
            bool chosen = false;

            // Stops at the first shared tag, so an element that shares two tags with the binding
            // still takes the value once.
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

        // stateIndex counts the button's children, including those that are no states, as
        // stateBindings does; lists holds states alone and must not be indexed with it.
        if (element == nullptr || element->kind != ElementBindings::buttonKind
            || ! juce::isPositiveAndBelow (binding.stateIndex, (int) element->stateBindings.size()))
            return AtOnce::engineFollowsTree; // the message thread reports what is missing

        const auto& bindings = element->stateBindings[(size_t) binding.stateIndex];
        // An entry is null where the state's child is not a binding, so an index within range can
        // still lead to engineFollowsTree.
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

// Sorts a write on an element by kind and parameter: values run the element's bindings, a knob's
// new limit goes into its bindings' inputMin or inputMax, and anything else changes nothing here.
// The limits reach controlBindings too, because a knob's list is the same object in both.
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

// Runs the bindings that a new element value selects. With apply true, changesElementValue ends
// the call when the value is already held; a dry run skips that question and answers for the full
// list.
ZKInstrument::AtOnce ZKInstrument::applyElementValueAtOnce (const BindingTables& t, int elementIndex, int property,
                                                            double value, int depth, bool apply)
{
    if (! juce::isPositiveAndBelow (elementIndex, (int) t.elements.size()))
        return AtOnce::engineFollowsTree;

    // Ends chains in which elements drive each other, for instance a knob whose binding sets a
    // second knob that sets the first: each pass through applyAtOnce adds one to depth.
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
            // The value is the state number, cut to an integer. With three states, 2.9 selects
            // state 2, source becomes 2 and the range is 0 to 2; a value of 5 finds no list and
            // nothing runs.
            const int state = (int) value;
            const int numStates = (int) element.lists.size();
            list = juce::isPositiveAndBelow (state, numStates) ? element.lists[(size_t) state].get() : nullptr;
            source = (double) (float) state;
            inMax = (float) (numStates - 1);
            break;
        }

        case ElementBindings::menuKind:
        {
            // Positive values count options from one, and 0 also means the first: 3 gives index 2,
            // 1 and 0 give index 0, and -1 stays negative and selects nothing. The bindings take
            // the constant 1.0, not the option number, within their own stored range.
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

        // Bindings run with note 0 and sample position 0, since an element has neither. The loop
        // goes on after engineFollowsTree, so the remaining bindings still get their turn now.
        if (applyAtOnce (*b, translated, controlTrigger, 0, 0, depth + 1, apply) == AtOnce::engineFollowsTree)
            result = AtOnce::engineFollowsTree;
    }

    return result;
}

// Entry for a value that starts a chain: it begins at depth 0 and really applies. False means that
// the element is missing or that part of the effect has to come from the tree write.
bool ZKInstrument::applyElementValueAtOnce (int elementIndex, int property, double value)
{
    const TablesReader t (*this);
    return applyElementValueAtOnce (*t, elementIndex, property, value, 0, true) == AtOnce::treeFollows;
}

//==============================================================================
// Bindings that change other bindings, on the delivering thread: the binding objects of the tables
// take the setting as they would read it back from the element once the tree holds it.
ZKInstrument::AtOnce ZKInstrument::applyMidiBindingAtOnce (const ZKBinding& binding, const juce::var& value, bool apply)
{
    const TablesReader t (*this);
    // midiElementIndex counts the children of the midi element whatever their type, as
    // indexMidiElements lists them.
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

            // Copied tables share the mapping object, so the flag survives a republish;
            // addNoteMappingTo builds a new mapping and reads enabled from the element again.
            if (apply)
                element->mapping->enabled = (bool) value;
            return AtOnce::treeFollows;
        }

        case BindingType::CC_BINDING:
        case BindingType::NOTE_BINDING:
        case BindingType::VELOCITY_BINDING:
        {
            // Velocity bindings are found by bindingIndex alone, in the first velocity element;
            // the other two types need midiElementIndex to name an element first.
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

// Matches by index or by one shared tag. A negative groupIndex equals no valid j, so tags decide
// alone; with numTags 0 the index decides alone.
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
