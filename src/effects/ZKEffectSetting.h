#pragma once

#include "effects/EffectType.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>
#include <vector>

class ZKConvolutionResponseBank;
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
    // numbers, `enabled`, `level` and `delayTimeFormat`, which are read without allocating, and
    // `irFile` among its choices), and the step that sets one of them and tells the processors,
    // without the tree. False when the value cannot be taken so (a file that is no choice); with
    // apply false nothing changes, only the answer is given.
    static bool followsAtOnce (const juce::Identifier& name);
    bool applyValueAtOnce (const juce::Identifier& name, const juce::var& value, bool apply = true);

    // The impulse-response files that bindings may choose for `irFile`: the texts they write, with
    // the files those name. The convolution processors keep them read and ready, so a binding
    // switches between them where it is delivered. Set on the message thread.
    struct ImpulseResponseChoice
    {
        juce::String text, path;
    };

    using ImpulseResponseChoices = std::vector<ImpulseResponseChoice>;

    void setImpulseResponseChoices (const juce::StringArray& texts);
    const ImpulseResponseChoices& getImpulseResponseChoices() const noexcept { return *choices.load(); }

    // The impulse-response file the processors use: the choice a binding made, or `irFile`.
    const juce::String& getImpulseResponseFile() const noexcept;

    // Whether a binding chose the impulse-response file among the choices (which are read ahead).
    bool isImpulseResponseChosen() const noexcept;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    juce::ListenerList<Listener> listeners;
    ZKRelativePathResolver* owner = nullptr;
    juce::ValueTree tree;
    int type = EffectType::NONE;
    juce::String irFile;

    // For a group's effects, which every voice runs with processors of its own: the impulse responses
    // those processors share. Null elsewhere; set before any processor exists.
    std::shared_ptr<ZKConvolutionResponseBank> sharedResponses;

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

    // Published whole and kept until the setting goes, so a reader on any thread never meets a list
    // being replaced.
    std::vector<std::unique_ptr<const ImpulseResponseChoices>> choiceLists;
    std::atomic<const ImpulseResponseChoices*> choices;
    std::atomic<int> chosen { -1 };

    JUCE_DECLARE_NON_COPYABLE (ZKEffectSetting)
};
