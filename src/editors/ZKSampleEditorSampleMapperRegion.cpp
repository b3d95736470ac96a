#include "editors/ZKSampleEditorSampleMapperRegion.h"

ZKSampleRegionResizableBorderComponent::ZKSampleRegionResizableBorderComponent (juce::Component* componentToResize,
                                                                                juce::ComponentBoundsConstrainer* c)
    : juce::ResizableBorderComponent (componentToResize, c)
{
}

void ZKSampleRegionResizableBorderComponent::mouseDown (const juce::MouseEvent& e)
{
    juce::ResizableBorderComponent::mouseDown (e);
}

ZKSampleEditorSampleMapperRegion::ZKSampleEditorSampleMapperRegion (juce::ComponentBoundsConstrainer* c)
    : constrainer (c), border (this, c)
{
}

ZKSampleEditorSampleMapperRegion::~ZKSampleEditorSampleMapperRegion() = default;

void ZKSampleEditorSampleMapperRegion::paint (juce::Graphics&) {}
void ZKSampleEditorSampleMapperRegion::resized() {}
void ZKSampleEditorSampleMapperRegion::mouseDown (const juce::MouseEvent&) {}
void ZKSampleEditorSampleMapperRegion::mouseDrag (const juce::MouseEvent&) {}
void ZKSampleEditorSampleMapperRegion::borderClicked (ZKSampleRegionResizableBorderComponent*) {}
