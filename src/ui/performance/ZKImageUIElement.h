#pragma once

#include "ui/performance/ZKUIElement.h"

#include <atomic>

class ZKRelativePathResolver;

/**
    The preset's `image` element: one picture, drawn with an opacity, stretched or fitted inside the
    element keeping its proportions. It follows `path`, `opacity` and `visible` of its element and
    takes no mouse clicks.
*/
class ZKImageUIElement : public ZKUIElement,
                         public juce::ValueTree::Listener,
                         public juce::AsyncUpdater,
                         public juce::SettableTooltipClient
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKImageUIElement>;

    ZKImageUIElement (const bool* showBoundingBoxesFlag, const ZKRelativePathResolver* pathResolver);
    ~ZKImageUIElement() override;

    /** Clamped to 0..1; anything not finite gives 1. */
    void setOpacity (float newOpacity);
    float getOpacity() const noexcept { return opacity; }

    /** Loads the picture unless the same path is loaded already. */
    void loadImage (const juce::String& newPath);

    const juce::Image& getImage() const noexcept { return image; }
    int getPlacement() const noexcept { return placement; }

    void setValueTree (juce::ValueTree tree) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

private:
    /** A picture without transparency that covers the whole element hides everything under it:
        the element is then opaque, and what lies under it is not painted at all. */
    void updateOpaqueness();

    const ZKRelativePathResolver* resolver = nullptr;
    juce::Image image;
    int placement = juce::RectanglePlacement::centred;
    juce::String path;
    float opacity = 1.0f;

    juce::SpinLock pendingLock;
    juce::String pendingPath;
    std::atomic<bool> pendingVisible { true };
    std::atomic<float> pendingOpacity { 1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKImageUIElement)
};
