#pragma once

#include "modulation/ZKEnvelopeGenerator.h"
#include "modulation/ZKModulator.h"

/** The `envelope` modulator: an envelope generator whose output reaches its targets through bindings. */
class ZKEnvelopeModulator : public ZKModulator, public juce::ValueTree::Listener
{
public:
    ZKEnvelopeModulator (ZKTagIndexSource* instrument, juce::ValueTree element);
    ~ZKEnvelopeModulator() override;

    void setSampleRate (double sampleRate) override;
    void noteOn() override;
    void noteOff() override;
    void reset() override;
    float getNextValue() override;
    float getOutput() override;
    void applyValueAtOnce (const juce::Identifier& attribute, const juce::var& value) noexcept override;
    void setValueTree (juce::ValueTree element) override;
    void advance (int numSamples) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    ZKEnvelopeGenerator generator;
    juce::ValueTree tree;
    ZKTagIndexSource* instrument = nullptr;
    float value = 0.0f;
    float modAmount = 1.0f;

private:
    // Reads one of the element's eight attributes; false for other names.
    bool readAttribute (const juce::Identifier& name);
    // Takes one of them from a value as the tree holds it; false for other names.
    bool applyAttribute (const juce::Identifier& name, const juce::var& value) noexcept;
};
