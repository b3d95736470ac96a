#include "processor/ZKAudioParameterFloat.h"

ZKAudioParameterFloat::ZKAudioParameterFloat (const juce::String& parameterId, const juce::String& name, const juce::String& label,
                                              juce::NormalisableRange<float> range, float defaultValue,
                                              std::function<juce::String (float, int)> stringFromValue)
    : juce::AudioParameterFloat (juce::ParameterID (parameterId, 1), name, range, defaultValue,
                                 juce::AudioParameterFloatAttributes()
                                     .withLabel (label)
                                     .withCategory (juce::AudioProcessorParameter::genericParameter)
                                     .withStringFromValueFunction (std::move (stringFromValue))),
      displayName (name)
{
}

juce::String ZKAudioParameterFloat::getName (int maximumStringLength) const
{
    return getDisplayName().substring (0, maximumStringLength);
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
