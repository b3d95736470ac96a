#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A host parameter whose display name and range a preset can change.
class ZKAudioParameterFloat : public juce::AudioParameterFloat
{
public:
    ZKAudioParameterFloat (const juce::String& parameterId, const juce::String& name, const juce::String& label,
                           juce::NormalisableRange<float> range, float defaultValue,
                           std::function<juce::String (float, int)> stringFromValue = nullptr);

    juce::String getName (int maximumStringLength) const override;

    void setDisplayName (const juce::String& newName);
    juce::String getDisplayName() const;

private:
    mutable juce::SpinLock nameLock;
    juce::String displayName;
};
