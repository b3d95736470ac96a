#include "processor/ZKAudioParameterFloat.h"

#include <cmath>
#include <cstdio>

namespace
{
juce::AudioParameterFloatAttributes makeAttributes (const juce::String& label, juce::AudioProcessorParameter::Category category,
                                                    ZKAudioParameterFloat::StringFromValue stringFromValue,
                                                    ZKAudioParameterFloat::ValueFromString valueFromString)
{
    auto attributes = juce::AudioParameterFloatAttributes().withLabel (label).withCategory (category);

    if (stringFromValue != nullptr)
        attributes = attributes.withStringFromValueFunction (std::move (stringFromValue));

    if (valueFromString != nullptr)
        attributes = attributes.withValueFromStringFunction (std::move (valueFromString));

    return attributes;
}
} // namespace

ZKAudioParameterFloat::ZKAudioParameterFloat (const juce::ParameterID& parameterId, const juce::String& name,
                                              juce::NormalisableRange<float> range, float defaultValue,
                                              const juce::String& label, juce::AudioProcessorParameter::Category category,
                                              StringFromValue stringFromValue, ValueFromString valueFromString)
    : juce::AudioParameterFloat (parameterId, name, range, defaultValue,
                                 makeAttributes (label, category, std::move (stringFromValue), std::move (valueFromString))),
      displayName (name)
{
}

ZKAudioParameterFloat::~ZKAudioParameterFloat() = default;

juce::String ZKAudioParameterFloat::getName (int maximumStringLength) const
{
    return getDisplayName().substring (0, juce::jmax (0, maximumStringLength));
}

void ZKAudioParameterFloat::setDisplayName (const juce::String& newName)
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    displayName = newName;
}

juce::String ZKAudioParameterFloat::getDisplayName() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return displayName;
}

juce::String ZKAudioParameterFloat::gainToDecibelText (float gain, int maximumStringLength)
{
    double decibels = -100.0;

    if (gain > 0.0f)
        decibels = juce::jmax (-100.0, 20.0 * std::log10 ((double) gain));

    char text[64] = {};
    std::snprintf (text, sizeof (text), "%g", decibels);
    return juce::String (text).substring (0, juce::jmax (0, maximumStringLength));
}

float ZKAudioParameterFloat::decibelTextToGain (const juce::String& text)
{
    const double decibels = text.trim().getDoubleValue();
    return decibels > -100.0 ? (float) std::pow (10.0, decibels * 0.05) : 0.0f;
}
