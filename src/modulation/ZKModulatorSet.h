#pragma once

#include "modulation/ZKModulationData.h"
#include "modulation/ZKModulator.h"

#include <memory>

class ZKWavetables;

/**
    The modulators of one scope ("global" for the instrument, "voice" for each voice), built from the
    preset's `modulators` element and rendered once per 64-sample chunk into modulation data.
*/
class ZKModulatorSet
{
public:
    enum Scope
    {
        globalScope = 0,
        voiceScope = 1
    };

    static constexpr int numControllers = 128;

    ZKModulatorSet (ZKMPESampler* engine, ZKTagIndexSource* instrument);
    ~ZKModulatorSet();

    // Builds the modulators of the scope, one per child of that scope, in child order; a modulator
    // whose kind is unchanged at its position is kept and re-read.
    void buildFromValueTree (juce::ValueTree modulatorsElement, double sampleRate, int scope);

    // Renders numSamples samples of every modulator into data, one value per binding per chunk.
    void renderModulation (std::shared_ptr<ZKModulationData> data, int numSamples);

    int getTotalNumBindings() const;

    // A binding's new value of a setting (the binding parameter) of the modulator of the given
    // element (its position among all children of `modulators`), on the thread that delivers it.
    void applyParameterAtOnce (int elementIndex, int parameter, const juce::var& value) noexcept;

    ZKMPESampler* engine = nullptr;
    ZKTagIndexSource* instrument = nullptr;
    int mpeTimbre = 8192;
    int mpePressure = 8192;
    juce::OwnedArray<ZKModulator> modulators;
    int sampleRate = 0;
    int blockSize = 0;

    // The engine's wavetables for the LFOs (the process-wide set when null) and the engine's last value
    // of each of the 128 MIDI controllers, which the MIDI controller modulators follow (none when null).
    const ZKWavetables* wavetables = nullptr;
    const int* controllerValues = nullptr;

private:
    ZKModulator* createModulator (const juce::ValueTree& child) const;

    JUCE_DECLARE_NON_COPYABLE (ZKModulatorSet)
};
