// The tab's creators of buttons, labels, pictures, film strips, XY pads and option menus.
#include "ui/performance/ZKPerformanceViewTab.h"

#include "foundation/PropertyIds.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/performance/ZKButtonUIElement.h"
#include "ui/performance/ZKElementSupport.h"
#include "ui/performance/ZKImageUIElement.h"
#include "ui/performance/ZKLabelUIElement.h"
#include "ui/performance/ZKMultiFrameImageUIElement.h"
#include "ui/performance/ZKOptionsMenu.h"
#include "ui/performance/ZKXYPadUIElement.h"

namespace P = PropertyIds;

namespace
{
// Null without a processor; ZKOptionsMenu then writes its choices without an undo step.
juce::UndoManager* undoManagerOf (ZKAudioProcessor* processor)
{
    return processor != nullptr ? processor->getUndoManager() : nullptr;
}

const ZKRelativePathResolver* filesOf (ZKAudioProcessor* processor)
{
    return processor != nullptr ? processor->getFileManager() : nullptr;
}

// An element without a `visible` attribute is shown.
bool visibleAttribute (const juce::ValueTree& element)
{
    return (bool) element.getProperty (P::visible, true);
}
} // namespace

void ZKPerformanceViewTab::createButton (juce::ValueTree element)
{
    // The constructor takes the element itself, so no setValueTree() call follows, as it does for
    // pictures and pads.
    ZKUIElement::Ptr button (new ZKButtonUIElement (undoManagerOf (processor), filesOf (processor), element, showBoundingBoxes));
    button->setEnabled ((bool) element.getProperty (P::enabled, true));
    button->setVisible (visibleAttribute (element));
    addElement (button);
}

void ZKPerformanceViewTab::createLabel (juce::ValueTree element)
{
    auto* label = new ZKLabelUIElement (showBoundingBoxes);
    // Held before configureFrom() runs: the count starts at 0, so a temporary Ptr made during the
    // call would delete the label when it went away. The plain pointer remains for
    // configureFrom(), which is called on the concrete type.
    ZKUIElement::Ptr held (label);
    label->configureFrom (element);
    addElement (held);
}

void ZKPerformanceViewTab::createImage (juce::ValueTree element)
{
    auto* image = new ZKImageUIElement (showBoundingBoxes, filesOf (processor));
    ZKUIElement::Ptr held (image);
    image->setValueTree (element);
    image->setVisible (visibleAttribute (element));
    // A missing `opacity` means 1.0, fully opaque.
    image->setOpacity ((float) ZKElementSupport::readNumber (element.getProperty (P::opacity, 1.0), 1.0));
    addElement (held);
}

void ZKPerformanceViewTab::createMultiFrameImage (juce::ValueTree element)
{
    ZKUIElement::Ptr strip (new ZKMultiFrameImageUIElement (showBoundingBoxes, filesOf (processor)));
    // A base pointer is enough here, since setValueTree() is virtual and setVisible() comes from
    // the component.
    strip->setValueTree (element);
    strip->setVisible (visibleAttribute (element));
    addElement (strip);
}

void ZKPerformanceViewTab::createXYPad (juce::ValueTree element)
{
    ZKUIElement::Ptr pad (new ZKXYPadUIElement (showBoundingBoxes));
    pad->setValueTree (element);
    pad->setVisible (visibleAttribute (element));
    addElement (pad);
}

void ZKPerformanceViewTab::createMenu (juce::ValueTree element)
{
    auto* menu = new ZKOptionsMenu (showBoundingBoxes, undoManagerOf (processor));
    ZKUIElement::Ptr held (menu);
    // configureFrom() also applies `enabled` and `visible`, so neither is set here; it adds to the
    // list without clearing it, so it needs a fresh menu.
    menu->configureFrom (element);
    addElement (held);
}
