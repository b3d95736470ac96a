#pragma once

#include "engine/ZKSamplerSound.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

class ZKEngineHost;
class ZKMPESampler;
class ZKInstrument;
class ZKEffectSetting;

// One group element: the group's gain, modulation gain, pan, tuning and tags, the effect settings of
// its effects children and the sample zones built from its sample children.
class ZKGroup : public juce::ValueTree::Listener
{
public:
    static constexpr int maxTags = 128;

    // readNow false builds the group alone: its zones are made and read in slices of the message
    // thread's time (readSomeProperties) before its samples load, so that a large preset never holds
    // the interface for long.
    ZKGroup (ZKEngineHost* processor, ZKMPESampler* sampler, ZKInstrument* instrument,
             const juce::ValueTree& groupElement, juce::ValueTree* groupsTree, int index, bool readNow = true);
    ~ZKGroup() override;

    void readProperties();

    // Reads the group's attributes (when not read yet), then makes and reads its zones not made or
    // read yet, until the millisecond counter passes untilMs or zonesToMake zones are made; true when
    // all are read.
    bool readSomeProperties (double untilMs, int zonesToMake = std::numeric_limits<int>::max());

    void updateProperty (const juce::Identifier& name);

    // The attributes that bindings and host parameters change in the engine at once, on the thread
    // that delivers them (modVolume, groupPan, groupTuning and the zones' attributes the group element
    // gives them, ZKSamplerSound::findAtOnceSlot), and the step that takes a value for one of them
    // without reading the tree: lock-free and allocation-free.
    static bool followsAtOnce (const juce::Identifier& name) noexcept;
    void applyValue (const juce::Identifier& name, const juce::var& value) noexcept;

    // Gives the value of a zone attribute (a slot of ZKSamplerSound::findAtOnceSlot), written on the
    // element of the given level, to every zone of the group.
    void applyToSounds (int slot, const juce::var& value, int level) noexcept;

    void valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& name) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    void removeSample (int position);
    void removeAllSamples();

    // The group leaves its instrument, which goes on with another preset: it stops listening to its
    // element and forgets the instrument and engine, so that letting its zones go later
    // (releaseSomeSamples) asks nothing of them.
    void detachFromInstrument();

    // Lets the zones go, last first, until the millisecond counter passes untilMs; true when none is
    // left. With dropElements each zone's sample element leaves the group's element too, so that an
    // element no longer in the preset is freed a piece at a time rather than all at once with its tree.
    bool releaseSomeSamples (double untilMs, bool dropElements);

    ZKSamplerSound::Ptr getSoundForTree (const juce::ValueTree& sampleElement) const;
    bool usesFile (const ZKWaveCacheFile* file) const;

    void setGroupTuning (float semitones);
    void setGroupPan (float pan);

    ZKEngineHost* processor = nullptr;
    ZKMPESampler* sampler = nullptr;
    ZKInstrument* instrument = nullptr;
    juce::ValueTree* groupsTree = nullptr;
    int index = 0;
    juce::ValueTree tree;
    juce::ValueTree effectsTree;
    // Set on the message thread or on the thread that delivers a binding (applyValue), read by the
    // audio thread as it renders.
    std::atomic<float> volume { 1.0f };
    std::atomic<float> modVolume { 1.0f };
    std::atomic<float> groupPan { 0.0f };
    std::atomic<float> groupTuning { 0.0f };
    int tags[maxTags] {};
    int numTags = 0;
    juce::ReferenceCountedArray<ZKSamplerSound> sounds;
    std::vector<std::shared_ptr<ZKEffectSetting>> effectSettings;

private:
    ZKSamplerSound::Ptr makeSound (const juce::ValueTree& sampleElement, bool readNow = true);
    void addSound (const ZKSamplerSound::Ptr& sound);

    // A change of the group's children: the index of a child added, or a child removed and the index
    // it had, or a child moved from one index to another.
    struct ChildChange
    {
        int added = -1;
        juce::ValueTree removed {};
        int removedIndex = -1;
        int movedFrom = -1, movedTo = -1;
    };

    // The zones of a group built alone are made from its sample children in the tree's order, from
    // the child nextChildToMake on (-1 once all are made). A change of the group's children meanwhile
    // makes them all first (unread), as the children stood before the change, so that the zones follow
    // the tree's order when the change is applied; returns false when the child removed was one of them.
    bool makeRemainingSounds (const ChildChange& change);

    bool propertiesRead = false;
    // Every zone before this position in sounds has read its properties: a slice goes on from here
    // rather than walking the zones read already. A zone that comes or goes before it moves it back.
    int firstUnreadSound = 0;
    int nextChildToMake = -1;
    void addEffectSettings (const juce::ValueTree& effectsElement);

    JUCE_DECLARE_NON_COPYABLE (ZKGroup)
};
