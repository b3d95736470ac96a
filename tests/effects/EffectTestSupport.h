#pragma once

#include "effects/ZKEffectSetting.h"
#include "modulation/ZKModulationData.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

namespace zkfx
{
// An effect setting read from an `effect` element with the given attributes, in order.
inline std::shared_ptr<ZKEffectSetting> makeSetting (std::initializer_list<std::pair<const char*, juce::var>> attributes)
{
    juce::ValueTree effect ("effect");
    for (const auto& [name, value] : attributes)
        effect.setProperty (juce::Identifier (name), value, nullptr);
    return std::make_shared<ZKEffectSetting> (nullptr, effect);
}

// A modulation value for an effect parameter at instrument level (what a bus chain asks for), aimed at
// the effect at the given position of its chain.
inline ZKModulationValue effectValue (int parameter, int behaviour, double value, int effectIndex = 0)
{
    ZKModulationValue v;
    v.target.type = 5;
    v.target.level = 3;
    v.target.parameter = parameter;
    v.target.ownerIndex = -1;
    v.target.effectIndex = effectIndex;
    v.modBehavior = behaviour;
    v.value = value;
    return v;
}

inline void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude = 0.5f)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
}

// Gain in dB of a processor on a steady sine, measured on the second half of a long block.
template <typename Processor>
double sineGainDb (Processor& processor, double frequency, double sampleRate, int length = 48000)
{
    juce::AudioBuffer<float> buffer (2, length);
    fillSine (buffer, frequency, sampleRate);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    const float peak = buffer.getMagnitude (0, length / 2, length / 2);
    return juce::Decibels::gainToDecibels ((double) peak / 0.5, -300.0);
}
} // namespace zkfx
