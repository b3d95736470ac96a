#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

class ZKEngineFiles;
class ZKEffectSetting;

// One bus element: the bus's gain, up to eight outputs that it feeds and the effect settings of its
// own chain.
class ZKAudioBusSetting : public juce::ValueTree::Listener
{
public:
    static constexpr int numOutputs = 8;

    struct Output
    {
        int target = 0;
        float volume = 1.0f;
    };

    ZKAudioBusSetting (ZKEngineFiles* fileManager, juce::UndoManager* undoManager, const juce::ValueTree& busElement);
    ~ZKAudioBusSetting() override;

    void readAllProperties();
    void applyProperty (const juce::Identifier& name, const juce::var& value);

    // The attributes that bindings change in the engine at once, through applyProperty, on the thread
    // that delivers them: busVolume and the eight outputs' volumes and targets. applyProperty reads
    // them without allocating.
    static bool followsAtOnce (const juce::Identifier& name) noexcept;
    void buildEffects();
    void valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name) override;

    // Outputs are numbered 1..8; other numbers give no output.
    int getOutputTarget (int output) const noexcept { return output >= 1 && output <= numOutputs ? outputs[output - 1].target : 0; }
    float getOutputVolume (int output) const noexcept { return output >= 1 && output <= numOutputs ? outputs[output - 1].volume : 0.0f; }

    ZKEngineFiles* fileManager = nullptr;
    juce::UndoManager* undoManager = nullptr;
    juce::ValueTree tree;
    juce::ValueTree effectsTree;
    float busVolume = 1.0f;
    Output outputs[numOutputs];
    std::vector<std::shared_ptr<ZKEffectSetting>> effectSettings;
};
