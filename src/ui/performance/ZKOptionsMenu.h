#pragma once

#include "ui/performance/ZKUIElement.h"

#include <atomic>

/**
    The preset's `menu` element: a drop-down list of its `option` children. The user's choice is
    written into `value` through the undo manager; changes of `value`, `enabled` and `visible` in
    the element are followed.
*/
class ZKOptionsMenu : public ZKUIElement,
                      public juce::ComboBox::Listener,
                      public juce::ValueTree::Listener,
                      public juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKOptionsMenu>;

    ZKOptionsMenu (const bool* showBoundingBoxesFlag, juce::UndoManager* undoManager);
    ~ZKOptionsMenu() override;

    /** Fills the list from the element's `option` children and selects `value` (the tab's creator).
        Ids count the `option` children from 1; an option without a name uses up its id. */
    void configureFrom (const juce::ValueTree& element);

    juce::ComboBox& getComboBox() noexcept { return comboBox; }

    void setValueTree (juce::ValueTree tree) override;
    void applyCurrentValue() override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    void comboBoxChanged (juce::ComboBox* box) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

private:
    juce::ComboBox comboBox;
    juce::UndoManager* undoManager = nullptr;
    std::atomic<int> selectedId { 0 };
    std::atomic<bool> pendingVisible { true }, pendingEnabled { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKOptionsMenu)
};
