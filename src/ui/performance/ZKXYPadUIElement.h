#pragma once

#include "ui/performance/ZKUIElement.h"
#include "ui/performance/ZKXYPad.h"

#include <atomic>

/**
    The preset's `xyPad` element: a pad whose moves write `xValue` and `yValue` into the element
    (without undo), and which follows those values, `enabled` and `visible` when they change.
*/
class ZKXYPadUIElement : public ZKUIElement,
                         public juce::ValueTree::Listener,
                         public juce::AsyncUpdater,
                         public ZKXYPad::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKXYPadUIElement>;

    explicit ZKXYPadUIElement (const bool* showBoundingBoxesFlag);
    ~ZKXYPadUIElement() override;

    ZKXYPad& getPad() noexcept { return pad; }

    void setValueTree (juce::ValueTree tree) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    void xyPadValueChanged (ZKXYPad* changed, float x, float y) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

private:
    void readPending (const juce::ValueTree& tree);

    ZKXYPad pad;
    std::atomic<float> pendingX { 0.0f }, pendingY { 0.0f };
    std::atomic<bool> pendingEnabled { true }, pendingVisible { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKXYPadUIElement)
};
