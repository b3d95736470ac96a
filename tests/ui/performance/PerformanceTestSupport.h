#pragma once

#include "ui/widgets/PixelTestSupport.h"

#include "processor/ZKAudioProcessor.h"
#include "support/ProcessorSupport.h"
#include "ui/performance/ZKPerformanceView.h"
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <memory>

namespace perftest
{
// Records what the performance view asks of its host.
struct RecorderHost : ZKPerformanceViewHost
{
    bool barebones = false;
    juce::Point<int> scroll;
    int scrollReports = 0;
    juce::Array<std::pair<int, juce::ValueTree>> menus;

    bool isBarebonesLayoutForced() const override { return barebones; }
    juce::Point<int> getUIScrollPosition() const override { return scroll; }
    void setUIScrollPosition (juce::Point<int> p) override
    {
        scroll = p;
        ++scrollReports;
    }
    void showMidiLearnMenu (int target, juce::ValueTree control) override { menus.add ({ target, control }); }
};

// The room the main view gives the performance view; it paints the interface's background colour.
struct Parent : juce::Component
{
    juce::Colour background { 0xff202830 };
    void paint (juce::Graphics& g) override { g.fillAll (background); }
};

inline std::unique_ptr<ZKAudioProcessor> makeProcessor()
{
    return zktest::makeOfflineProcessor ({ false, 0.0 });
}

// A processor whose instrument's `ui` tree is the given XML, and a view on it inside a parent.
struct Rig
{
    explicit Rig (const juce::String& uiXml, int parentWidth = 812, int parentHeight = 375, bool barebones = false)
        : processor (makeProcessor())
    {
        processor->instrument.uiTree = juce::ValueTree::fromXml (uiXml);
        host.barebones = barebones;
        parent.setSize (parentWidth, parentHeight);
        view = std::make_unique<ZKPerformanceView> (*processor, &host);
        parent.addAndMakeVisible (*view);
        view->setBounds (parent.getLocalBounds());
        view->rebuild();
    }

    ~Rig()
    {
        view.reset();
    }

    juce::ValueTree tab() const { return processor->instrument.uiTree.getChildWithName ("tab"); }
    ZKLabeledKnob& knob (int index) const { return *view->getTab()->getControls()[index]; }

    std::unique_ptr<ZKAudioProcessor> processor;
    RecorderHost host;
    Parent parent;
    std::unique_ptr<ZKPerformanceView> view;
};
} // namespace perftest
