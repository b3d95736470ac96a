#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The edge handle of a mapper region: the toolkit's resizable border (a zone of up to 5 px along
// the edges) that first tells its listeners it was pressed, so that pressing an edge selects the
// region too.
class ZKSampleRegionResizableBorderComponent : public juce::ResizableBorderComponent
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void borderClicked (ZKSampleRegionResizableBorderComponent* border) = 0;
    };

    ZKSampleRegionResizableBorderComponent (juce::Component* componentToResize,
                                            juce::ComponentBoundsConstrainer* constrainer);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void mouseDown (const juce::MouseEvent& e) override;
    // The handle is invisible: the region draws its own outline.
    void paint (juce::Graphics&) override {}

private:
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleRegionResizableBorderComponent)
};

// One sample's key and velocity range on the mapper's stage: a green rectangle with the sample's
// name. It is dragged as a whole or resized by its edges; the stage, as constrainer, snaps both.
class ZKSampleEditorSampleMapperRegion : public juce::Component,
                                         public ZKSampleRegionResizableBorderComponent::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void regionClicked (ZKSampleEditorSampleMapperRegion* region) = 0;
    };

    explicit ZKSampleEditorSampleMapperRegion (juce::ComponentBoundsConstrainer* constrainer);
    ~ZKSampleEditorSampleMapperRegion() override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    // ZKSampleRegionResizableBorderComponent::Listener
    void borderClicked (ZKSampleRegionResizableBorderComponent* border) override;

    ZKSampleRegionResizableBorderComponent& getBorder() { return border; }

    juce::ListenerList<Listener> listeners;
    juce::ComponentBoundsConstrainer* constrainer = nullptr;
    ZKSampleRegionResizableBorderComponent border;
    juce::ComponentDragger dragger;
    bool selected = false;
    juce::String name;
    int index = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorSampleMapperRegion)
};
