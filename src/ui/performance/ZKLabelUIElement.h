#pragma once

#include "ui/performance/ZKUIElement.h"
#include "ui/widgets/ZKLabel.h"

#include <atomic>

/**
    The preset's `label` element: a text, possibly turned a quarter turn, that follows `text`,
    `visible` and `enabled` of its element. It takes no mouse clicks: they reach what lies below.
*/
class ZKLabelUIElement : public ZKUIElement,
                         public juce::ValueTree::Listener,
                         public juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKLabelUIElement>;

    explicit ZKLabelUIElement (const bool* showBoundingBoxesFlag);
    ~ZKLabelUIElement() override;

    /** Reads every attribute of the element into the label (the tab's creator). */
    void configureFrom (const juce::ValueTree& element);

    void setOrientation (int orientation);
    void setTextSize (float size);

    /** ZKLabel::Orientation for an `orientation` text (compared exactly), -1 for any other text. */
    static int orientationFromText (const juce::String& text);

    ZKLabel& getLabel() noexcept { return label; }

    void setValueTree (juce::ValueTree tree) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

private:

    ZKLabel label;
    float textSize = 12.0f;

    juce::SpinLock pendingLock;
    juce::String pendingText;
    std::atomic<bool> pendingVisible { true }, pendingEnabled { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKLabelUIElement)
};
