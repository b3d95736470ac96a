#pragma once

#include "effects/EffectType.h"

#include <juce_data_structures/juce_data_structures.h>

class ZKRelativePathResolver;

/**
    The runtime mirror of one `effect` element: its kind and parameter values. It reads every
    attribute once, fills in the defaults of its kind, then follows the element, applying each changed
    attribute and telling every registered processor.

    Processors read the public fields directly. Every field is a single word written in one store by
    the thread that changes the element; a parameter still at -1 after the first read was not given
    and its kind has no default for it.
*/
class ZKEffectSetting : public juce::ValueTree::Listener
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void effectSettingChanged (ZKEffectSetting* setting) = 0;
    };

    static constexpr float unset = -1.0f;

    ZKEffectSetting (ZKRelativePathResolver* owner, juce::ValueTree effect);
    ~ZKEffectSetting() override;

    // Applies every property in the element's order, then fills in the defaults of `type`.
    void readAllProperties();

    // Sets one field from one attribute; other names are ignored.
    void applyProperty (const juce::Identifier& name, const juce::var& value);

    void valueTreePropertyChanged (juce::ValueTree& changedTree, const juce::Identifier& name) override;

    // The attributes that bindings change at once, on the thread that delivers them (the plain
    // numbers, `enabled`, `level` and `delayTimeFormat`, which are read without allocating), and the
    // step that sets one of them and tells the processors, without the tree.
    static bool followsAtOnce (const juce::Identifier& name);
    void applyValueAtOnce (const juce::Identifier& name, const juce::var& value);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    juce::ListenerList<Listener> listeners;
    ZKRelativePathResolver* owner = nullptr;
    juce::ValueTree tree;
    int type = EffectType::NONE;
    juce::String irFile;
    bool enabled = true;
    float frequency = unset;
    float resonance = unset;
    float level = unset;
    float threshold = unset;
    float release = unset;
    float damping = unset;
    float roomSize = unset;
    float wetLevel = unset;
    float mix = unset;
    float modDepth = unset;
    float modRate = unset;
    float centerFrequency = unset;
    float feedback = unset;
    float delayTime = unset;
    float stereoOffset = unset;
    int delayTimeFormat = 0;
    float drive = unset;
    float outputLevel = unset;
    float driveBoost = unset;
    bool highQuality = true;
    float gain = unset;
    float q = unset;

private:
    void fillTypeDefaults();
    juce::String resolveFile (const juce::String& text) const;

    JUCE_DECLARE_NON_COPYABLE (ZKEffectSetting)
};
