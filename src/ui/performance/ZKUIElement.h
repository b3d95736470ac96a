#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    One element of a preset's interface: a component bound to one element of the preset tree.

    Element classes keep widget and tree in step the same way: a tree change stores the new value in
    a pending member; on the message thread it is applied to the widget at once, from any other
    thread through the element's AsyncUpdater, so widgets are only ever touched on the message thread
    and the latest value wins.
*/
class ZKUIElement : public juce::Component,
                    public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ZKUIElement>;

    explicit ZKUIElement (const bool* showBoundingBoxesFlag);
    ~ZKUIElement() override;

    virtual void setScale (float newScale);
    virtual void setValueTree (juce::ValueTree tree);
    virtual juce::ValueTree getValueTree();
    /** Pushes the element's stored value into its widget (nothing in the base). */
    virtual void applyCurrentValue();

    float getScale() const noexcept { return scale; }

    /** Fills the bounds with translucent red while the view's bounding-box flag is set. */
    void paintBoundingBox (juce::Graphics& g) const;

protected:
    float scale = 1.0f;
    juce::ValueTree state;
    const bool* showBoundingBoxes = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKUIElement)
};
