#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

// One tag element: a named label that groups, samples and bindings refer to, with an on/off switch,
// a gain and a voice limit. Its position in the instrument's tag list is the tag index.
class ZKSampleTag : public juce::ValueTree::Listener
{
public:
    explicit ZKSampleTag (const juce::ValueTree& tagElement);
    ~ZKSampleTag() override;

    void updateProperty (const juce::Identifier& name);

    // The attributes that bindings change in the engine at once (volume, enabled), and the step that
    // takes a value for one of them without reading the tree.
    static bool followsAtOnce (const juce::Identifier& name) noexcept;
    void applyValue (const juce::Identifier& name, const juce::var& value) noexcept;
    void valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name) override;

    juce::String name;
    // Set on the message thread or on the thread that delivers a binding (applyValue), read by the
    // audio thread as it renders.
    std::atomic<bool> enabled { true };
    std::atomic<float> volume { 1.0f };
    int polyphony = -1;
    juce::ValueTree tree;

private:
    JUCE_DECLARE_NON_COPYABLE (ZKSampleTag)
};
