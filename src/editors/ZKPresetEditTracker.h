#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

class ZKFileManager;

// Tells the file manager when the user edits the preset in the preset editor, so that leaving the
// preset can ask about unsaved edits first. An edit is a change of the preset's groups, samples or
// note sequences made on the message thread while the preset editor is on screen, except what the
// file manager writes itself (loads and the engine's writes), the catch-up of a binding or host
// parameter, and bookkeeping attributes (names beginning with "_", which no saved preset holds).
class ZKPresetEditTracker : private juce::ValueTree::Listener
{
public:
    // presetTree is the processor's own preset tree (it stays the same object when a load replaces
    // the tree's content); isEditing says whether the preset editor is on screen.
    ZKPresetEditTracker (juce::ValueTree& presetTree, ZKFileManager& files, std::function<bool()> isEditing);
    ~ZKPresetEditTracker() override;

private:
    void valueTreePropertyChanged (juce::ValueTree& element, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;

    void changed (const juce::ValueTree& element, bool elementItselfCounts);

    juce::ValueTree& presetTree;
    ZKFileManager& files;
    std::function<bool()> isEditing;

    JUCE_DECLARE_NON_COPYABLE (ZKPresetEditTracker)
};
