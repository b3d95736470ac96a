#pragma once

#include "engine/ZKBindingValues.h"
#include "foundation/PropertyIds.h"
#include "modulation/BindingEnums.h"

#include <juce_data_structures/juce_data_structures.h>

// The tables of what a binding drives: for each level and kind of element, the attribute a
// parameter writes and how its value is stored. The tree writes and the delivering thread read the
// same tables, so both change the same thing.
namespace zkbindings
{
inline bool isKnob (const juce::ValueTree& t)
{
    return t.hasType (PropertyIds::labeled_knob) || t.hasType (PropertyIds::labeledKnob) || t.hasType (PropertyIds::control);
}

inline bool isAmpOrGeneral (int type)
{
    return type == BindingType::AMP || type == BindingType::GENERAL;
}

struct Target
{
    const juce::Identifier* id = nullptr;
    As as = As::unchanged;
    bool firstGroupOnly = false;
};

Target groupTarget (int parameter);
Target instrumentTarget (int parameter);
Target busTarget (int parameter);
Target tagTarget (int parameter);

// The attribute of an effect of the given type that a parameter drives; null when none.
Target effectTarget (const char* type, int parameter);

// The text of an effect kind that selects the same row of effectTarget as the element's own text.
const char* effectTypeText (int code);

Target modulatorTarget (const juce::ValueTree& modulator, int parameter);
Target uiElementTarget (const juce::ValueTree& element, int parameter);
} // namespace zkbindings
