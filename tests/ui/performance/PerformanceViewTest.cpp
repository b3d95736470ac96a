/*
 * Runs a whole performance view over interfaces given as XML and checks its scale, placement,
 * tabs, scrolling, bounding boxes and right clicks. The rig puts the XML into a processor's
 * instrument, places the view in a parent and builds it once; a test that swaps the tree
 * afterwards has to call rebuild itself. What the view asks for comes back through the recording
 * host, which keeps the scroll position and the menus requested. The last test needs processors
 * only, for the fonts they share.
 */
#include "PerformanceTestSupport.h"

#include "platform/ZKFonts.h"

#include <gtest/gtest.h>

using perftest::Rig;

namespace
{
juce::String ui (const juce::String& size, const juce::String& children)
{
    return "<ui " + size + "><tab name=\"main\">" + children + "</tab></ui>";
}
} // namespace

TEST (PerformanceView, ScaleFollowsTheRoomButNeverShrinksTheInterface)
{
    struct Case { const char* size; int parentW, parentH; bool barebones; float scale; bool unscaled; int uiW, uiH; };
    // The scale is the smaller of the two ratios: 800 / 400 = 2 and 450 / 300 = 1.5 give 1.5. When
    // a ratio falls below 1, as with 300 / 400, the interface stays at 1 and counts as unscaled. A
    // size of 0 or less becomes 812 by 375, and a huge one is cut to the largest design size,
    // which again leaves no room to scale.
    const Case cases[] = {
        { "width=\"400\" height=\"300\"", 800, 600, false, 2.0f, false, 400, 300 },
        { "width=\"400\" height=\"300\"", 800, 450, false, 1.5f, false, 400, 300 },
        { "width=\"400\" height=\"300\"", 300, 600, false, 1.0f, true, 400, 300 },   // narrower than design
        { "width=\"400\" height=\"300\"", 800, 200, false, 1.0f, true, 400, 300 },   // lower than design
        { "width=\"400\" height=\"300\"", 800, 600, true, 1.0f, true, 400, 300 },    // bare-bones layout
        { "width=\"0\" height=\"0\"", 1624, 750, false, 2.0f, false, 812, 375 },     // design size 0
        { "width=\"-20\" height=\"1e12\"", 1624, 750, false, 1.0f, true, 812, ZKPerformanceView::maxDesignSize },
    };
    for (const auto& c : cases)
    {
        Rig rig (ui (c.size, "<labeled-knob/>"), c.parentW, c.parentH, c.barebones);
        EXPECT_FLOAT_EQ (rig.view->getUIScale(), c.scale) << c.size << " " << c.parentW << "x" << c.parentH;
        EXPECT_EQ (rig.view->isShownUnscaled(), c.unscaled) << c.size << " " << c.parentW << "x" << c.parentH;
        EXPECT_EQ (rig.view->getUIWidth(), c.uiW);
        EXPECT_EQ (rig.view->getUIHeight(), c.uiH);
    }
}

TEST (PerformanceView, BeforeAnyInterfaceTheScaleIsOne)
{
    Rig rig ("<ui/>", 800, 600);
    EXPECT_EQ (rig.view->getUIWidth(), 0);
    EXPECT_EQ (rig.view->getTab(), nullptr);
    EXPECT_FLOAT_EQ (rig.view->getUIScale(), 1.0f);
    // There is no tab to lay out here; the call only has to return.
    rig.view->relayoutTabs();

    // An empty `ui` keeps the size of the interface before it.
    rig.processor->instrument.uiTree = juce::ValueTree::fromXml (ui ("width=\"400\" height=\"300\"", ""));
    rig.view->rebuild();
    EXPECT_EQ (rig.view->getUIWidth(), 400);
    rig.processor->instrument.uiTree = juce::ValueTree::fromXml ("<ui/>");
    rig.view->rebuild();
    // A bare element leaves no tab object at all, so getTab can be null; a sized `ui` that holds
    // some other child gets an empty tab instead.
    EXPECT_EQ (rig.view->getTab(), nullptr);
    EXPECT_EQ (rig.view->getUIWidth(), 400);
}

TEST (PerformanceView, ElementsArePlacedAboutAPointFiftyPixelsAboveTheInterface)
{
    // The second and third elements use other names that also build knobs. The third has a
    // position far out of range and a width that is no number.
    const auto children = "<labeled-knob x=\"10\" y=\"0\"/>"
                          "<control x=\"5\" y=\"20\" width=\"50\" height=\"40\"/>"
                          "<labeledKnob x=\"1e30\" y=\"-1e30\" width=\"abc\"/>";
    struct Case { int w, h; float scale; juce::Rectangle<int> first, second; };
    // Across, positions are simply multiplied: 10 becomes 20 at scale 2. Down, the fixed point
    // lies at -50, so y becomes (y + 50) * scale - 50: 0 gives 50 and 20 gives 90. At scale 1 the
    // formula changes nothing. The first element names no size and gets 110 by 130 before scaling.
    for (const auto& c : { Case { 812, 375, 1.0f, { 10, 0, 110, 130 }, { 5, 20, 50, 40 } },
                           Case { 1624, 750, 2.0f, { 20, 50, 220, 260 }, { 10, 90, 100, 80 } } })
    {
        Rig rig (ui ("width=\"812\" height=\"375\"", children), c.w, c.h);
        ASSERT_FLOAT_EQ (rig.view->getUIScale(), c.scale);
        const auto& elements = rig.view->getTab()->getElements();
        ASSERT_EQ (elements.size(), 3);
        EXPECT_EQ (elements[0]->getBounds(), c.first);
        EXPECT_EQ (elements[1]->getBounds(), c.second);

        // Layout numbers far outside any screen are limited before they are scaled.
        const auto huge = elements[2]->getBounds();
        EXPECT_EQ (huge.getX(), (int) (ZKPerformanceView::maxDesignSize * c.scale));
        // A width that is given but cannot be read counts as 0; the default of 110 applies only
        // when none is given.
        EXPECT_EQ (huge.getWidth(), 0);
    }
}

TEST (PerformanceView, OnlyTheFirstTabIsShownAndUnknownElementsAreSkipped)
{
    Rig rig ("<ui width=\"400\" height=\"300\"><other/><tab><labeled-knob label=\"A\"/><unknown/><control/></tab>"
             "<tab><labeled-knob label=\"B\"/></tab></ui>");
    ASSERT_NE (rig.view->getTab(), nullptr);
    // The second tab is not built at all, rather than built and hidden.
    EXPECT_EQ (rig.view->getNumChildComponents(), 1);
    EXPECT_EQ (rig.view->getTab()->getElements().size(), 2);
    EXPECT_EQ (rig.knob (0).getLabel().getText(), "A");

    // A `ui` without a tab gives a tab with nothing in it.
    rig.processor->instrument.uiTree = juce::ValueTree::fromXml ("<ui width=\"400\" height=\"300\"><other/></ui>");
    rig.view->rebuild();
    ASSERT_NE (rig.view->getTab(), nullptr);
    EXPECT_TRUE (rig.view->getTab()->getElements().isEmpty());
}

TEST (PerformanceView, UnscaledContentScrollsAndReportsItsPositionOnlyWhenItChanges)
{
    Rig rig (ui ("width=\"812\" height=\"600\"", "<labeled-knob y=\"400\"/>"), 400, 200);
    ASSERT_TRUE (rig.view->isShownUnscaled());
    auto* tab = rig.view->getTab();
    EXPECT_EQ (tab->getContent().getWidth(), 812);
    // That is 467 pixels, more than the 200 the parent offers, so the vertical bar has something
    // to scroll.
    EXPECT_EQ (tab->getContent().getHeight(), 600 - 100 - 33);

    // A hidden bar becomes null here, so the assertion stops the test before the bar is moved.
    auto* bar = tab->getVerticalScrollBar().isVisible() ? &tab->getVerticalScrollBar() : nullptr;
    ASSERT_NE (bar, nullptr);
    bar->setCurrentRangeStart (100.0);
    // The scroll bar tells its listeners asynchronously, so the report arrives only once the
    // message loop runs.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return rig.host.scrollReports > 0; }));
    EXPECT_EQ (rig.host.scroll, juce::Point<int> (0, 100));
    EXPECT_EQ (tab->getViewPosition(), juce::Point<int> (0, 100));

    // The same position is delivered a second time by hand: nothing has moved, so the count has to
    // stay at 1.
    tab->scrollBarMoved (bar, 100.0);
    EXPECT_EQ (rig.host.scrollReports, 1);
}

TEST (PerformanceView, BoundingBoxesPaintEveryElementTranslucentRed)
{
    // Both track colours are fully transparent, which leaves the pixel near the corner empty until
    // a box is painted over it.
    Rig rig (ui ("width=\"812\" height=\"375\"", "<control x=\"0\" y=\"0\" width=\"40\" height=\"40\" "
                                                 "trackBackgroundColor=\"00000000\" trackForegroundColor=\"00000000\"/>"));
    auto& element = *rig.view->getTab()->getElements()[0];
    EXPECT_EQ (pixeltest::render (element).getPixelAt (2, 2).getAlpha(), 0);

    // No rebuild follows, so the element already built has to pick up the switch; the reference to
    // it stays in use.
    rig.view->setShowBoundingBoxes (true);
    const auto boxed = pixeltest::render (element).getPixelAt (2, 2);
    EXPECT_GE (boxed.getRed(), 250);
    EXPECT_LE (boxed.getGreen(), 5);
    EXPECT_NEAR (boxed.getAlpha(), 128, 1);

    rig.view->setShowBoundingBoxes (false);
    EXPECT_EQ (pixeltest::render (element).getPixelAt (2, 2).getAlpha(), 0);
}

TEST (PerformanceView, ARightClickOpensTheLearnMenuOfExactlyThatControl)
{
    Rig rig (ui ("width=\"812\" height=\"375\"",
                 "<labeled-knob _uid=\"dup\" label=\"First\" value=\"0.25\"/>"
                 "<labeled-knob _uid=\"dup\" label=\"Second\" value=\"0.75\"/>"
                 "<control label=\"Third\"/>"));
    const auto tab = rig.tab();

    // A copied identifier would arm learning on the first control: the copy gets one of its own.
    EXPECT_EQ (tab.getChild (0)["_uid"].toString(), "dup");
    EXPECT_NE (tab.getChild (1)["_uid"].toString(), "dup");
    EXPECT_EQ (tab.getChild (1)["_uid"].toString().length(), 11);

    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    for (int i = 0; i < 3; ++i)
    {
        auto& slider = rig.knob (i).getSlider();
        // The drag below covers 75 pixels, yet with the right button it must not move the value,
        // so the comparison is exact.
        const auto before = slider.getValue();
        slider.mouseDown (pixeltest::mouseEvent (slider, { 5.0f, 5.0f }, right));
        slider.mouseDrag (pixeltest::mouseEvent (slider, { 5.0f, 80.0f }, right));
        slider.mouseUp (pixeltest::mouseEvent (slider, { 5.0f, 80.0f }, right));
        EXPECT_EQ (slider.getValue(), before);

        // An assertion, because the entry at index i is read next.
        ASSERT_EQ (rig.host.menus.size(), i + 1);
        EXPECT_EQ (rig.host.menus[i].first, 0);
        // Comparing ValueTrees asks whether they are the same node, not whether their contents
        // match, so a lookalike control would fail here.
        EXPECT_EQ (rig.host.menus[i].second, tab.getChild (i));
    }

    // A slider without a name is ignored.
    auto& nameless = rig.knob (2).getSlider();
    // The slider's name carries the control's identifier; with the name empty there is nothing to
    // find the control by, and the count stays at 3.
    nameless.setName ({});
    nameless.mouseUp (pixeltest::mouseEvent (nameless, { 5.0f, 5.0f }, right));
    EXPECT_EQ (rig.host.menus.size(), 3);
}

TEST (PerformanceView, AMenuThatRebuildsTheViewDuringARightClickIsSafe)
{
    struct RebuildingHost : perftest::RecorderHost
    {
        // Filled in after construction, since the view itself needs the host first. It must be set
        // before the click.
        ZKPerformanceView* view = nullptr;
        void showMidiLearnMenu (int target, juce::ValueTree control) override
        {
            // Recorded before the rebuild. The control is a handle held by value, so its node
            // stays alive whatever the rebuild deletes.
            RecorderHost::showMidiLearnMenu (target, control);
            view->rebuild(); // deletes the tab and the slider that was clicked
        }
    };

    auto processor = perftest::makeProcessor();
    processor->instrument.uiTree = juce::ValueTree::fromXml (ui ("", "<labeled-knob/><labeled-knob/>"));
    RebuildingHost host;
    perftest::Parent parent;
    parent.setSize (812, 375);
    // Declared after the processor, the host and the parent, so it is destroyed before all three.
    ZKPerformanceView view (*processor, &host);
    host.view = &view;
    parent.addAndMakeVisible (view);
    view.setBounds (parent.getLocalBounds());
    view.rebuild();

    auto& slider = view.getTab()->getControls()[0]->getSlider();
    // The release alone opens the menu. Once this call returns, the slider reference points to a
    // deleted object, so the checks below go through the view again.
    slider.mouseUp (pixeltest::mouseEvent (slider, { 5.0f, 5.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ (host.menus.size(), 1);
    EXPECT_EQ (view.getTab()->getControls().size(), 2);
}

// Several plug-in instances share the fonts: the first one to go leaves them to the others.
TEST (PerformanceView, FontsOutliveAllButTheLastProcessor)
{
    auto first = perftest::makeProcessor();
    auto second = perftest::makeProcessor();
    auto* fonts = ZKFonts::getInstance();
    ASSERT_NE (fonts, nullptr);
    // Kept for comparison: after the first processor goes, both the instance and its typeface must
    // be the very same ones.
    const auto regular = fonts->regularTypeface;

    first.reset();
    EXPECT_EQ (ZKFonts::getInstance(), fonts);
    EXPECT_EQ (ZKFonts::getInstance()->regularTypeface, regular);
    second.reset();
    // With no processor left the check asks the static function and not the pointer saved above,
    // which need not be valid any more.
    EXPECT_EQ (ZKFonts::regular().getTypefacePtr()->getName(), "Work Sans");
}
