#include "editors/ZKSampleEditorSampleMapperRegion.h"

ZKSampleRegionResizableBorderComponent::ZKSampleRegionResizableBorderComponent (juce::Component* componentToResize,
                                                                                juce::ComponentBoundsConstrainer* c)
    : juce::ResizableBorderComponent (componentToResize, c)
{
}

void ZKSampleRegionResizableBorderComponent::mouseDown (const juce::MouseEvent& e)
{
    // Pressing an edge selects the region before the resize starts; the selection may lay the
    // stage out again, so the resize records the bounds the region has after that.
    juce::Component::SafePointer<juce::Component> self (this);
    listeners.call ([this] (Listener& l) { l.borderClicked (this); });

    if (self != nullptr)
        juce::ResizableBorderComponent::mouseDown (e);
}

ZKSampleEditorSampleMapperRegion::ZKSampleEditorSampleMapperRegion (juce::ComponentBoundsConstrainer* c)
    : constrainer (c), border (this, c)
{
    border.addListener (this);
    addAndMakeVisible (border);
}

ZKSampleEditorSampleMapperRegion::~ZKSampleEditorSampleMapperRegion()
{
    border.removeListener (this);
}

void ZKSampleEditorSampleMapperRegion::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff90ee90).withAlpha ((juce::uint8) (selected ? 0xcc : 0x80)));
    g.setColour (juce::Colour (0xff008000));
    g.drawRect (getLocalBounds(), 1);

    if (name.isEmpty())
        return;

    const juce::Font font (12.0f);
    g.setFont (font);
    g.setColour (juce::Colours::white);

    const int w = getWidth(), h = getHeight();

    if ((int) std::ceil (font.getStringWidthFloat (name)) < w)
        g.drawFittedText (name, 3, 3, juce::jmax (w - 6, 0), juce::jmax (h - 6, 0), juce::Justification::topLeft, 1);
    else if (w > 12)
        // Too narrow for the name on one line: it runs down the region, about a character a line.
        g.drawMultiLineText (name, 5, 12, 6, juce::Justification::centred, 0.0f);
}

namespace
{
// The edge zone across one side of a region: the toolkit's 5 px, narrowed on a narrow side so that a
// strip in the middle always moves the region (a one-key region is about ten pixels wide), and gone
// on a side too narrow to hold both.
int edgeZone (int side)
{
    return side >= 20 ? 5 : (side >= 4 ? juce::jmax (1, side / 4) : 0);
}
} // namespace

void ZKSampleEditorSampleMapperRegion::resized()
{
    const int across = edgeZone (getWidth()), down = edgeZone (getHeight());
    border.setBorderThickness ({ down, across, down, across });
    border.setBounds (getLocalBounds());
}

void ZKSampleEditorSampleMapperRegion::mouseDown (const juce::MouseEvent& e)
{
    juce::Component::SafePointer<juce::Component> self (this);
    listeners.call ([this] (Listener& l) { l.regionClicked (this); });

    if (self != nullptr)
        dragger.startDraggingComponent (this, e);
}

void ZKSampleEditorSampleMapperRegion::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, constrainer);
}

void ZKSampleEditorSampleMapperRegion::borderClicked (ZKSampleRegionResizableBorderComponent*)
{
    listeners.call ([this] (Listener& l) { l.regionClicked (this); });
}
