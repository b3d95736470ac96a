#pragma once

#include "modulation/ZKModulator.h"
#include "modulation/ZKOscillator.h"

#include <atomic>
#include <memory>

/**
    The `lfo` modulator: a low-frequency oscillator over the engine's wavetables.

    The three oscillators (sine, saw, square) live as long as the modulator; a change of shape prepares
    the chosen one afresh and then publishes it, so the oscillator that the audio thread reads is
    never freed under it.
*/
class ZKLFOModulator : public ZKModulator, public juce::ValueTree::Listener
{
public:
    enum ShapeCode
    {
        noShape = 0,
        sineShape = 1,
        squareShape = 2,
        sawShape = 3
    };

    // tables: the engine's wavetables; the process-wide set when null.
    ZKLFOModulator (ZKMPESampler* engine, ZKTagIndexSource* instrument, juce::ValueTree element,
                    const ZKWavetables* tables = nullptr);
    ~ZKLFOModulator() override;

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

    ZKOscillator* getOscillator() const noexcept { return oscillator.load(); }

    ZKMPESampler* engine = nullptr;
    ZKTagIndexSource* instrument = nullptr;
    juce::ValueTree tree;
    std::atomic<ZKOscillator*> oscillator { nullptr };
    float frequency = 10.0f;
    double sampleRate = 44100.0;
    float value = 0.0f;
    float modAmount = 1.0f;
    int shapeCode = noShape;

private:
    void readAttribute (const juce::Identifier& name);
    void applyAttribute (const juce::Identifier& name, const juce::var& value);
    void readShape (const juce::String& shape);

    const ZKWavetables& tables;
    std::unique_ptr<WavetableOscillator> sineOscillator;
    std::unique_ptr<SteppedWavetableOscillator> sawOscillator;
    std::unique_ptr<SteppedWavetableOscillator> squareOscillator;
};
