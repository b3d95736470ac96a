#include "engine/ZKSamplerSound.h"

#include "engine/ZKGroup.h"
#include "engine/ZKInstrument.h"
#include "modulation/BindingEnums.h"
#include "modulation/ZKModulationData.h"

// What a zone takes from its group and its instrument while it plays.
int ZKSamplerSound::getGroupIndex() const
{
    auto* g = group.load();
    return g != nullptr ? g->index : -1;
}

const int* ZKSamplerSound::getGroupTags() const
{
    auto* g = group.load();
    return g != nullptr ? g->tags : nullptr;
}

int ZKSamplerSound::getGroupTagCount() const
{
    auto* g = group.load();
    return g != nullptr ? g->numTags : 0;
}

const std::vector<std::shared_ptr<ZKEffectSetting>>* ZKSamplerSound::getGroupEffectSettings() const
{
    auto* g = group.load();
    return g != nullptr ? &g->effectSettings : nullptr;
}

float ZKSamplerSound::getTotalTuning (const juce::Array<ZKModulationValue>* values) const
{
    auto* g = group.load();
    double groupValue = g != nullptr ? (double) g->groupTuning.load (std::memory_order_relaxed) : 0.0;
    double instrumentValue = instrument != nullptr ? (double) instrument->globalTuning.load (std::memory_order_relaxed) : 0.0;

    auto apply = [] (double current, const ZKModulationValue& v)
    {
        switch (v.modBehavior)
        {
            case ModBehavior::REPLACE: return v.value;
            case ModBehavior::ADD: return current + v.value;
            case ModBehavior::MULTIPLY: return current * v.value;
            default: return current;
        }
    };

    if (values != nullptr)
    {
        for (const auto& v : *values)
        {
            if (g != nullptr
                && v.target.matches (BindingType::AMP, BindingLevel::GROUP, BindingParameter::GROUP_TUNING, g->index, -1,
                                     g->tags, g->numTags))
                groupValue = apply (groupValue, v);

            if (v.target.level == BindingLevel::INSTRUMENT && v.target.type == BindingType::AMP
                && v.target.parameter == BindingParameter::GLOBAL_TUNING)
                instrumentValue = apply (instrumentValue, v);
        }
    }

    return (float) (groupValue + instrumentValue + tuning);
}
