#pragma once

#include "ui/performance/ZKLabeledKnob.h"
#include "ui/performance/ZKPerformanceViewHost.h"
#include "ui/performance/ZKUIElement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_set>

class ZKAudioProcessor;
class ZKPerformanceView;

/**
    One `tab` of a preset's interface: one element per child, laid out at the view's scale inside a
    viewport that scrolls when the interface is shown at design size.
*/
class ZKPerformanceViewTab : public juce::Viewport,
                             public ZKSlider::Listener
{
public:
    ZKPerformanceViewTab (juce::ValueTree tabTree, ZKPerformanceViewHost* mainView, ZKPerformanceView* view,
                          ZKAudioProcessor* processor, bool* showBoundingBoxes);
    ~ZKPerformanceViewTab() override;

    void resized() override;
    void paint (juce::Graphics&) override {}
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    // ZKSlider::Listener
    void sliderValueChanged (juce::Slider*) override {}
    void sliderRightClicked (ZKSlider* slider, const juce::MouseEvent& e) override;

    const juce::Array<ZKUIElement::Ptr>& getElements() const noexcept { return elements; }
    const juce::Array<ZKLabeledKnob::Ptr>& getControls() const noexcept { return controls; }
    juce::Component& getContent() noexcept { return content; }

    /** A layout number of the preset, read as an integer: texts by their leading number, limited to
        +-ZKPerformanceView::maxDesignSize. */
    static int readLayoutNumber (const juce::ValueTree& element, const juce::Identifier& id, int defaultValue);

    /** A scaled coordinate, truncated toward zero and kept inside int. */
    static int scaled (float designValue, float scale, float offset = 0.0f);

private:
    void createElements();
    void addElement (const ZKUIElement::Ptr& element);

    // One creator per element type (buttons, labels, pictures, pads and menus in ZKPerformanceViewTabElements.cpp).
    void createButton (juce::ValueTree element);
    void createControl (juce::ValueTree element);
    void createImage (juce::ValueTree element);
    void createLabel (juce::ValueTree element);
    void createMenu (juce::ValueTree element);
    void createMultiFrameImage (juce::ValueTree element);
    void createXYPad (juce::ValueTree element);

    ZKPerformanceViewHost* mainView = nullptr;
    ZKPerformanceView* view = nullptr;
    ZKAudioProcessor* processor = nullptr;
    juce::Component content;
    juce::ValueTree tabTree;
    juce::Array<ZKUIElement::Ptr> elements;
    juce::Array<ZKLabeledKnob::Ptr> controls;
    bool* showBoundingBoxes = nullptr;
    // While the elements are built: the identifiers (`_uid`) of the children built so far.
    std::unordered_set<juce::String> uidsTakenSoFar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKPerformanceViewTab)
};
