#pragma once

#include "modulation/ZKModulator.h"
#include "modulation/ZKOscillator.h"

#include <atomic>
#include <memory>

/**
    The `lfo` modulator: a low-frequency oscillator over the engine's wavetables.

    The three oscillators (sine, saw, square) live as long as the modulator and only the thread that
    renders it touches them: a change of shape, frequency or sample rate (from the tree on the message
    thread, or a binding on the thread that delivers it) is handed over through atomics, and the next
    render step (getNextValue, advance, reset) prepares the chosen oscillator and publishes it.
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

    // The oscillator as the last render step left it.
    ZKOscillator* getOscillator() const noexcept { return oscillator.load(); }

    ZKMPESampler* engine = nullptr;
    ZKTagIndexSource* instrument = nullptr;
    juce::ValueTree tree;
    std::atomic<ZKOscillator*> oscillator { nullptr };
    // The settings asked for; the render side follows them at its next step.
    std::atomic<float> frequency { 10.0f };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<float> modAmount { 1.0f };
    std::atomic<int> shapeCode { noShape };
    float value = 0.0f;

private:
    void readAttribute (const juce::Identifier& name);
    void applyAttribute (const juce::Identifier& name, const juce::var& value);
    void readShape (const juce::String& shape);

    // On the render side: prepares the oscillator of a newly asked shape and gives the current one
    // the frequency and rate asked for.
    void followSettings() noexcept;
    void prepareShape (int code) noexcept;

    // Counts the shapes asked for (a sine asked again restarts it).
    std::atomic<juce::uint32> shapeRequests { 0 };
    juce::uint32 followedShapeRequests = 0;
    float followedFrequency = -1.0f;
    double followedSampleRate = -1.0;

    const ZKWavetables& tables;
    std::unique_ptr<WavetableOscillator> sineOscillator;
    std::unique_ptr<SteppedWavetableOscillator> sawOscillator;
    std::unique_ptr<SteppedWavetableOscillator> squareOscillator;
};
