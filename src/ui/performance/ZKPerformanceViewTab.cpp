/*
 * Creates components for the children of the tab's tree and places them on `content`, the
 * component this viewport scrolls. createElements() picks a creator by element type, the creator
 * hands its element to addElement(), and resized() computes the bounds from the design numbers in
 * the trees and the view's scale. Scrolling is passed on to the host, as is a right-click on a
 * knob, which is traced back to its tree by `_uid`. The order of the children matters, because a
 * control gives up an identifier that an earlier child already has.
 */
#include "ui/performance/ZKPerformanceViewTab.h"

#include "foundation/PropertyIds.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/performance/ZKPerformanceView.h"

#include <cmath>
#include <limits>

namespace P = PropertyIds;

ZKPerformanceViewTab::ZKPerformanceViewTab (juce::ValueTree tab, ZKPerformanceViewHost* host, ZKPerformanceView* owner,
                                            ZKAudioProcessor* audioProcessor, bool* boundingBoxes)
    : mainView (host), view (owner), processor (audioProcessor), tabTree (tab), showBoundingBoxes (boundingBoxes)
{
    // `content` is a member, so false keeps the viewport from deleting it.
    setViewedComponent (&content, false);
    setWantsKeyboardFocus (false);
    setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
    createElements();
}

ZKPerformanceViewTab::~ZKPerformanceViewTab()
{
    // Knobs are reference-counted and may outlive the tab, so none may keep it as a listener.
    for (auto& control : controls)
        control->getSlider().removeListener (static_cast<ZKSlider::Listener*> (this));

    setViewedComponent (nullptr, false);
    content.removeAllChildren();
    controls.clear();
    elements.clear();
}

int ZKPerformanceViewTab::readLayoutNumber (const juce::ValueTree& element, const juce::Identifier& id, int defaultValue)
{
    if (! element.hasProperty (id))
        return defaultValue;

    const auto number = (double) element.getProperty (id);
    // Infinity or not-a-number counts as 0, not as the default.
    if (! std::isfinite (number))
        return 0;

    const auto limit = (double) ZKPerformanceView::maxDesignSize;
    // Limited before the cast, because converting a double outside int is undefined; "110px" gives
    // 110 and 12.9 gives 12.
    return (int) juce::jlimit (-limit, limit, number);
}

int ZKPerformanceViewTab::scaled (float designValue, float scale, float offset)
{
    // The point at -offset stays put: y 100 at scale 2 with offset 50 becomes 150 * 2 - 50 = 250,
    // while y -50 stays -50.
    const auto result = (double) (designValue + offset) * (double) scale - (double) offset;
    // Half of int's range, so that a position plus a size still fits in an int.
    const auto limit = (double) std::numeric_limits<int>::max() / 2;
    return (int) juce::jlimit (-limit, limit, std::trunc (result));
}

void ZKPerformanceViewTab::createElements()
{
    controls.clear();

    using Creator = void (ZKPerformanceViewTab::*) (juce::ValueTree);
    const std::pair<const juce::Identifier*, Creator> creators[] = {
        { &P::button, &ZKPerformanceViewTab::createButton },
        { &P::labeled_knob, &ZKPerformanceViewTab::createControl },
        { &P::labeledKnob, &ZKPerformanceViewTab::createControl },
        { &P::control, &ZKPerformanceViewTab::createControl },
        { &P::image, &ZKPerformanceViewTab::createImage },
        { &P::label, &ZKPerformanceViewTab::createLabel },
        { &P::menu, &ZKPerformanceViewTab::createMenu },
        { &P::multiFrameImage, &ZKPerformanceViewTab::createMultiFrameImage },
        { &P::xyPad, &ZKPerformanceViewTab::createXYPad },
    };

    uidsTakenSoFar.reserve ((size_t) tabTree.getNumChildren());

    for (auto child : tabTree)
    {
        Creator built = nullptr;
        for (const auto& [type, creator] : creators)
            if (child.hasType (*type))
            {
                built = creator;
                (this->*creator) (child);
                break;
            }

        // Any child's identifier, as it stands once the child is built, is taken for the ones after it
        // (a control has already added its own).
        if (built == &ZKPerformanceViewTab::createControl)
            continue;

        // Children of a type without a creator get here as well, so their identifiers are taken
        // too.
        const auto uid = child.getProperty (P::_uid).toString();
        if (uid.isNotEmpty())
            uidsTakenSoFar.insert (uid);
    }
    std::unordered_set<juce::String>().swap (uidsTakenSoFar);

    resized();
}

void ZKPerformanceViewTab::addElement (const ZKUIElement::Ptr& element)
{
    elements.add (element);
    // Not addAndMakeVisible: the creators have already set the visibility, and a hidden element
    // must stay hidden. `content` does not own its children; `elements` keeps them alive.
    content.addChildComponent (element.get());
}

void ZKPerformanceViewTab::resized()
{
    juce::Viewport::resized();

    const auto s = view != nullptr ? view->getUIScale() : 1.0f;
    // Content as large as the tab leaves nothing to scroll; only the unscaled case below changes
    // its size.
    content.setBounds (getBounds());

    for (auto& element : elements)
    {
        const auto tree = element->getValueTree();
        const auto x = (float) readLayoutNumber (tree, P::x, 0);
        const auto y = (float) readLayoutNumber (tree, P::y, 0);
        const auto w = (float) readLayoutNumber (tree, P::width, 110);
        const auto h = (float) readLayoutNumber (tree, P::height, 130);
        // The vertical position is scaled about a point 50 design pixels above the interface.
        element->setBounds (scaled (x, s), scaled (y, s, 50.0f), scaled (w, s), scaled (h, s));
    }

    if (view != nullptr && view->isShownUnscaled() && processor != nullptr)
    {
        juce::ValueTree ui;
        if (auto* instrument = processor->getInstrument())
            ui = instrument->uiTree;

        const auto width = readLayoutNumber (ui, P::width, 812);
        const auto height = readLayoutNumber (ui, P::height, 375);
        // A design of 812 x 375 gives content of 812 x 242; a height of 133 or less gives 0.
        content.setSize (juce::jmax (0, width), juce::jmax (0, height - 100 - 33));
    }
}

void ZKPerformanceViewTab::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    juce::Viewport::scrollBarMoved (bar, newRangeStart);

    // The base class has moved the view by now; the comparison spares the host a repaint when the
    // position is the same.
    if (mainView != nullptr && getViewPosition() != mainView->getUIScrollPosition())
        mainView->setUIScrollPosition (getViewPosition());
}

void ZKPerformanceViewTab::sliderRightClicked (ZKSlider* slider, const juce::MouseEvent&)
{
    if (slider == nullptr || mainView == nullptr)
        return;

    const auto uid = slider->getName();
    if (uid.isEmpty())
        return;

    juce::ValueTree element;
    // The slider's name is the `_uid` createControl gave it. No earlier child had that identifier
    // when the tab was built, so the first match is the knob's own element; without a match the
    // host gets an invalid tree.
    for (const auto& child : tabTree)
        if (child.getProperty (P::_uid).toString() == uid)
        {
            element = child;
            break;
        }

    mainView->showMidiLearnMenu (0, element);
}
