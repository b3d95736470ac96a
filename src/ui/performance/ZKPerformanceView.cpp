/*
 * Builds the tab of the preset's interface and works out how much it is enlarged. rebuild() takes
 * the tree from the instrument, settles uiWidth and uiHeight, and then creates the tab, whose
 * constructor already asks getUIScale() for its layout, so the sizes must be set before. The scale
 * is not stored but derived on each call from those sizes and the room around the view. The tree
 * callbacks only log.
 */
#include "ui/performance/ZKPerformanceView.h"

#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKWorkArea.h"
#include "processor/ZKAudioProcessor.h"

namespace P = PropertyIds;

ZKPerformanceView::ZKPerformanceView (ZKAudioProcessor& owner, ZKPerformanceViewHost* host)
    : processor (owner), mainView (host)
{
    // The interface is a place for its controls, not a control: Tab passes on to them.
    setWantsKeyboardFocus (false);
    if (auto* instrument = processor.getInstrument())
        uiTree = instrument->uiTree;
    rebuild();
}

ZKPerformanceView::~ZKPerformanceView()
{
    removeAllChildren();
    tabs.clear();
}

void ZKPerformanceView::rebuild()
{
    if (auto* instrument = processor.getInstrument())
        uiTree = instrument->uiTree;

    // This also removes the content holder and scroll bars that juce::Viewport adds for itself;
    // the tab does its own scrolling.
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);
    tabs.clear();

    if (uiTree.isValid() && uiTree.getNumChildren() > 0)
    {
        // A size of 0 (or a negative one) means the default design size; a large one is limited so
        // that the scaled layout stays inside int.
        const auto designSize = [this] (const juce::Identifier& id, int current, int fallback)
        {
            // A missing size yields the view's current one: with no `width`, a view 900 wide gets
            // 900 and one still 0 wide gets 812.
            const auto number = ZKPerformanceViewTab::readLayoutNumber (uiTree, id, current);
            return number <= 0 ? fallback : juce::jmin (number, maxDesignSize);
        };
        uiWidth = designSize (P::width, getWidth(), 812);
        uiHeight = designSize (P::height, getHeight(), 375);

        auto* tab = tabs.add (new ZKPerformanceViewTab (uiTree.getChildWithName (P::tab), mainView, this, &processor,
                                                        &showBoundingBoxes));
        addAndMakeVisible (tab);

        // The scale may have changed with the design size, so the parent lays out again; resized()
        // then sizes the new tab even if the parent left the view's bounds alone.
        if (auto* parent = getParentComponent())
            parent->resized();
        resized();
    }

    rebuilt = true;
}

juce::Rectangle<int> ZKPerformanceView::getRoom() const
{
    if (auto* parent = getParentComponent())
        return parent->getLocalBounds();

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return ZKWorkArea::of (*display);

    return {};
}

bool ZKPerformanceView::isShownUnscaled() const
{
    if (mainView != nullptr && mainView->isBarebonesLayoutForced())
        return true;

    const auto room = getRoom();
    // Without room there is nothing to compare; getUIScale() still comes to 1, since its ratios
    // are never below 1.
    if (room.getWidth() < 1)
        return false;

    return room.getWidth() < uiWidth || room.getHeight() < uiHeight;
}

float ZKPerformanceView::getUIScale() const
{
    // Before the first interface there is no design size to scale.
    if (isShownUnscaled() || uiWidth <= 0 || uiHeight <= 0)
        return 1.0f;

    const auto room = getRoom();
    // The smaller ratio wins so that both directions fit: 812 x 375 in a room of 1624 x 900 gives
    // 2.0 and 2.4, hence 2.0.
    return juce::jmin (juce::jmax ((float) room.getWidth() / (float) uiWidth, 1.0f),
                       juce::jmax ((float) room.getHeight() / (float) uiHeight, 1.0f));
}

void ZKPerformanceView::relayoutTabs()
{
    if (! rebuilt)
        return;

    for (auto* tab : tabs)
        tab->resized();
}

void ZKPerformanceView::setShowBoundingBoxes (bool shouldShow)
{
    if (shouldShow == showBoundingBoxes)
        return;

    // The tab's elements read this flag through a pointer, so a repaint is enough to show the
    // change.
    showBoundingBoxes = shouldShow;
    repaint();
}

void ZKPerformanceView::resized()
{
    if (getWidth() == 0 && getHeight() == 0)
        return;

    for (auto* tab : tabs)
        tab->setBounds (0, 0, getWidth(), getHeight());
}

void ZKPerformanceView::logTreeChange()
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("UI tree changed!");
}

void ZKPerformanceView::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) { logTreeChange(); }
void ZKPerformanceView::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) { logTreeChange(); }
void ZKPerformanceView::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) { logTreeChange(); }
void ZKPerformanceView::valueTreeChildOrderChanged (juce::ValueTree&, int, int) { logTreeChange(); }
void ZKPerformanceView::valueTreeParentChanged (juce::ValueTree&) { logTreeChange(); }
