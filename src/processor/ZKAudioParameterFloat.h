#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// A host parameter whose display name and range a preset can change. The range (the public `range`
// of juce::AudioParameterFloat) is changed in place when a preset binds the parameter.
class ZKAudioParameterFloat : public juce::AudioParameterFloat
{
public:
    using StringFromValue = std::function<juce::String (float value, int maximumStringLength)>;
    using ValueFromString = std::function<float (const juce::String& text)>;

    // An empty conversion function leaves JUCE's default text conversion.
    ZKAudioParameterFloat (const juce::ParameterID& parameterId, const juce::String& name,
                           juce::NormalisableRange<float> range, float defaultValue,
                           const juce::String& label = {},
                           juce::AudioProcessorParameter::Category category = juce::AudioProcessorParameter::genericParameter,
                           StringFromValue stringFromValue = nullptr, ValueFromString valueFromString = nullptr);

    ~ZKAudioParameterFloat() override;

    // The display name cut to the given length.
    juce::String getName (int maximumStringLength) const override;

    // The number of steps of the current range: a stepped range gives the host its steps.
    int getNumSteps() const override { return juce::RangedAudioParameter::getNumSteps(); }

    void setDisplayName (const juce::String& newName);
    juce::String getDisplayName() const;

    // The text conversion of the main volume: a gain shown in decibels (-100 for silence), and
    // decibel text turned back into a gain (0 at -100 dB or below).
    static juce::String gainToDecibelText (float gain, int maximumStringLength);
    static float decibelTextToGain (const juce::String& text);

private:
    mutable juce::SpinLock nameLock;
    juce::String displayName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKAudioParameterFloat)
};
