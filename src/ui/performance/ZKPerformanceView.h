#pragma once

#include "ui/performance/ZKPerformanceViewHost.h"
#include "ui/performance/ZKPerformanceViewTab.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ZKAudioProcessor;

/**
    Shows the preset's own playing interface (its `ui` element's first `tab`): enlarged to fill the
    room its parent gives it, never below design size; at design size and scrollable when the room is
    too small or the host forces the bare-bones layout.
*/
class ZKPerformanceView : public juce::Viewport,
                          public juce::ValueTree::Listener
{
public:
    /** Design sizes are limited to this many pixels, so that scaled sizes stay far inside int. */
    static constexpr int maxDesignSize = 100000;

    ZKPerformanceView (ZKAudioProcessor& processor, ZKPerformanceViewHost* host);
    ~ZKPerformanceView() override;

    /** Discards the current tab and builds a new one from the instrument's current `ui` tree. */
    void rebuild();

    /** The factor by which the interface is enlarged (1 when shown unscaled). */
    float getUIScale() const;

    /** True when the interface is shown at design size, scrollable. */
    bool isShownUnscaled() const;

    void relayoutTabs();
    void setShowBoundingBoxes (bool shouldShow);
    bool areBoundingBoxesShown() const noexcept { return showBoundingBoxes; }

    int getUIWidth() const noexcept { return uiWidth; }
    int getUIHeight() const noexcept { return uiHeight; }
    ZKPerformanceViewTab* getTab() const noexcept { return tabs.getFirst(); }

    void resized() override;
    void paint (juce::Graphics&) override {}

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override {}

private:
    juce::Rectangle<int> getRoom() const;
    void logTreeChange();

    ZKAudioProcessor& processor;
    ZKPerformanceViewHost* mainView = nullptr;
    juce::ValueTree uiTree;
    int uiWidth = 0, uiHeight = 0;
    juce::OwnedArray<ZKPerformanceViewTab> tabs;
    bool rebuilt = false;
    bool showBoundingBoxes = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKPerformanceView)
};
