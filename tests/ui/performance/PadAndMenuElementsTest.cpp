// XY pads and option menus: values written into the element, undo, and changes that come back from
// other threads.
#include "ElementTestSupport.h"

#include "foundation/PropertyIds.h"
#include "ui/performance/ZKOptionsMenu.h"
#include "ui/performance/ZKXYPadUIElement.h"

#include <limits>
#include <thread>

namespace P = PropertyIds;
using namespace elementtest;

namespace
{
// Shared by address by the pads and menus below. It has to outlive them, and it stays false here.
bool noBoxes = false;

// The tree is passed by value but shares its node with the caller's, so what the pad writes can be
// read from the caller's tree.
std::unique_ptr<ZKXYPadUIElement> padFor (juce::ValueTree tree, int width = 110, int height = 130)
{
    auto element = std::make_unique<ZKXYPadUIElement> (&noBoxes);
    element->setValueTree (tree);
    element->setBounds (0, 0, width, height);
    return element;
}

// No release follows, so a test can go on with mouseDrag as part of the same gesture.
void press (ZKXYPad& pad, float x, float y)
{
    pad.mouseDown (mouseAt (pad, x, y));
}
} // namespace

TEST (XYPadElement, ClicksGiveValuesWithYGrowingUpwardsAndDragsAreClamped)
{
    auto tree = juce::ValueTree::fromXml ("<xyPad xValue=\"0.3\" yValue=\"0.3\"/>");
    auto element = padFor (tree);
    auto& pad = element->getPad();

    // The marker's centre stays inside the pad, so with a marker of 10 on 110 by 130 it travels
    // 100 across and 120 down, starting at 5. A click at (30, 65) gives x = (30 - 5) / 100 = 0.25
    // and y = 1 - (65 - 5) / 120 = 0.5. The click at (0, 0) lies outside that travel and is
    // clamped to 0 and 1.
    const std::tuple<float, float, float, float> clicks[] = { { 5, 125, 0, 0 }, { 105, 5, 1, 1 }, { 55, 65, 0.5f, 0.5f },
                                                              { 0, 0, 0, 1 }, { 30, 65, 0.25f, 0.5f } };
    for (const auto& [px, py, x, y] : clicks)
    {
        press (pad, px, py);
        EXPECT_FLOAT_EQ (x, (float) tree[P::xValue]) << px << "," << py;
        EXPECT_FLOAT_EQ (y, (float) tree[P::yValue]) << px << "," << py;
    }

    pad.mouseDrag (mouseAt (pad, -50, 400));
    EXPECT_FLOAT_EQ (0.0f, (float) tree[P::xValue]);
    EXPECT_FLOAT_EQ (0.0f, (float) tree[P::yValue]);
    pad.mouseDrag (mouseAt (pad, 500, -9));
    EXPECT_FLOAT_EQ (1.0f, (float) tree[P::xValue]);
    EXPECT_FLOAT_EQ (1.0f, (float) tree[P::yValue]);
}

TEST (XYPadElement, APadWithoutValuesGainsZeroAndABindingLeavesItEnabledAndVisible)
{
    auto tree = juce::ValueTree ("xyPad");
    auto element = padFor (tree);
    // A missing property also reads as 0, so only this check shows that the zero was really
    // written into the tree.
    EXPECT_TRUE (tree.hasProperty (P::xValue));
    EXPECT_FLOAT_EQ (0.0f, (float) tree[P::xValue]);
    EXPECT_FLOAT_EQ (0.0f, (float) tree[P::yValue]);

    tree.setProperty (P::xValue, 0.75, nullptr);
    EXPECT_FLOAT_EQ (0.75f, element->getPad().getXValue());
    EXPECT_TRUE (element->getPad().isEnabled());
    EXPECT_TRUE (element->getPad().isVisible());

    // Out of range and not finite values.
    tree.setProperty (P::yValue, 7.0, nullptr);
    EXPECT_FLOAT_EQ (1.0f, element->getPad().getYValue());
    // The pad stands at 1 from the step before, so reading 0 shows that a NaN resets the value and
    // does not just leave the last one.
    tree.setProperty (P::yValue, std::numeric_limits<double>::quiet_NaN(), nullptr);
    EXPECT_FLOAT_EQ (0.0f, element->getPad().getYValue());
}

TEST (XYPadElement, ADisabledPadIgnoresTheMouseAndDrawsItsMarkerAtHalfAlpha)
{
    LookAndFeelScope lf;
    auto tree = juce::ValueTree::fromXml ("<xyPad xValue=\"0.5\" yValue=\"0.5\" markerDiameter=\"20\" bgColor=\"ff000000\" "
                                          "markerFillColor=\"00ff0000\" markerOutlineColor=\"0000ff00\"/>");
    auto element = padFor (tree, 100, 100);

    // A fill colour with alpha 0 is still drawn opaque.
    const auto enabled = render (*element);
    saveSnapshot (enabled, "element_xypad_enabled");
    EXPECT_TRUE (near (enabled.getPixelAt (50, 50), juce::Colours::red));
    EXPECT_TRUE (near (enabled.getPixelAt (5, 5), juce::Colours::black));
    // The XML names no outline colour; the pad's left edge is white without one.
    EXPECT_TRUE (near (enabled.getPixelAt (0, 50), juce::Colours::white));

    tree.setProperty (P::enabled, false, nullptr);
    const auto disabled = render (*element);
    saveSnapshot (disabled, "element_xypad_disabled");
    // Half alpha is 128 of 255, so red over the black background comes out as a red of about 128.
    EXPECT_TRUE (near (disabled.getPixelAt (50, 50), juce::Colours::black.interpolatedWith (juce::Colours::red, 128.0f / 255.0f)));

    // With a marker of 20 on a pad of 100 the travel is 80, so an enabled pad would take 1 and 1
    // from the press and 0 and 0 from the drag. Either would show in the tree.
    press (element->getPad(), 90, 10);
    element->getPad().mouseDrag (mouseAt (element->getPad(), 10, 90));
    EXPECT_FLOAT_EQ (0.5f, (float) tree[P::xValue]);
    EXPECT_FLOAT_EQ (0.5f, (float) tree[P::yValue]);
}

TEST (XYPadElement, APadNoLargerThanItsMarkerKeepsItsValues)
{
    LookAndFeelScope lf;
    const std::pair<const char*, juce::Point<int>> cases[] = { { "10", { 10, 130 } }, { "10", { 110, 8 } },
                                                               { "500", { 110, 130 } } };
    // In the first case the marker is as wide as the pad, so x has a travel of 0 to divide by
    // while y still has 120; both values must stay all the same. In the others the marker is
    // larger than the pad in one or both directions, and the travel would be negative.
    for (const auto& [diameter, size] : cases)
    {
        auto tree = juce::ValueTree::fromXml ("<xyPad xValue=\"0.25\" yValue=\"0.75\"/>");
        tree.setProperty (P::markerDiameter, diameter, nullptr);
        auto element = padFor (tree, size.x, size.y);
        press (element->getPad(), 3, 3);
        EXPECT_FLOAT_EQ (0.25f, (float) tree[P::xValue]) << diameter;
        EXPECT_FLOAT_EQ (0.75f, (float) tree[P::yValue]) << diameter;
        EXPECT_TRUE (render (*element).isValid());
    }

    // A diameter that is no finite number takes the default.
    for (const auto d : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        auto tree = juce::ValueTree ("xyPad");
        tree.setProperty (P::markerDiameter, d, nullptr);
        // The element is a temporary that lives to the end of this statement, long enough for the
        // pad reference taken from it.
        EXPECT_FLOAT_EQ (10.0f, padFor (tree)->getPad().getMarkerDiameter());
    }
}

TEST (XYPadElement, ValuesFromAnotherThreadApplyWithTheLatestWinning)
{
    auto tree = juce::ValueTree::fromXml ("<xyPad xValue=\"0\" yValue=\"0\"/>");
    auto element = padFor (tree);

    std::thread writer ([tree]() mutable {
        for (int i = 1; i <= 100; ++i)
        {
            // The last round writes 100 / 100 = 1 and 100 / 200 = 0.5, the values expected at the
            // end.
            tree.setProperty (P::xValue, i / 100.0, nullptr);
            tree.setProperty (P::yValue, i / 200.0, nullptr);
        }
        tree.setProperty (P::enabled, false, nullptr);
    });
    writer.join();
    EXPECT_FLOAT_EQ (0.0f, element->getPad().getXValue());

    // The enabled flag was written last, so once the pad shows it, the values written before it
    // must have arrived too.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return ! element->getPad().isEnabled(); }));
    EXPECT_FLOAT_EQ (1.0f, element->getPad().getXValue());
    EXPECT_FLOAT_EQ (0.5f, element->getPad().getYValue());
}

//==============================================================================
namespace
{
const char* abcMenu (int value)
{
    // Static so that the returned pointer stays valid after the call. The next call overwrites the
    // text, so it has to be used before then.
    static juce::String xml;
    xml = "<menu value=\"" + juce::String (value) + "\"><option name=\"A\"/><option name=\"\"/><option name=\"C\"/></menu>";
    return xml.toRawUTF8();
}

// The menu is handed the undo manager's address, so callers declare the manager before the menu
// and it is destroyed after it.
std::unique_ptr<ZKOptionsMenu> menuFor (juce::ValueTree tree, juce::UndoManager& undo)
{
    auto menu = std::make_unique<ZKOptionsMenu> (&noBoxes, &undo);
    menu->configureFrom (tree);
    menu->setBounds (0, 0, 120, 24);
    return menu;
}

// Lets the menu's asynchronous notifications through.
void settle()
{
    // A fixed time and not a condition, because callers also use it to show that nothing happens.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace

TEST (OptionsMenu, IdsCountTheOptionsAndAnEmptyNameUsesUpItsId)
{
    juce::UndoManager undo;
    auto tree = juce::ValueTree::fromXml (abcMenu (3));
    // A child that is no option takes no id: A is 1, the empty name uses up 2, C is 3, the binding
    // is passed over and D is 4.
    tree.appendChild (juce::ValueTree::fromXml ("<binding/>"), nullptr);
    tree.appendChild (juce::ValueTree::fromXml ("<option name=\"D\"/>"), nullptr);
    auto menu = menuFor (tree, undo);
    auto& box = menu->getComboBox();

    ASSERT_EQ (3, box.getNumItems());
    EXPECT_EQ (1, box.getItemId (0));
    EXPECT_EQ (3, box.getItemId (1));
    EXPECT_EQ (4, box.getItemId (2));
    // The tree's value of 3 is matched against the ids; as a position it would have picked D.
    EXPECT_EQ (juce::String ("C"), box.getText());
}

TEST (OptionsMenu, TheShownSelectionIsNeverWrittenBack)
{
    // 2 is the id of the empty name, 0 stands before the first option and 9 is past the last, so
    // only 3 can be shown as selected.
    for (const int value : { 2, 3, 0, 9 })
    {
        juce::UndoManager undo;
        auto tree = juce::ValueTree::fromXml (abcMenu (value));
        ChangeRecorder others;
        // Listening starts before the menu is built, so a write made while it is being configured
        // would be recorded as well.
        tree.addListener (&others);
        auto menu = menuFor (tree, undo);
        settle();

        EXPECT_EQ (value, (int) tree[P::value]) << value;
        EXPECT_TRUE (others.changes.isEmpty()) << value;
        EXPECT_FALSE (undo.canUndo()) << value;
        EXPECT_EQ (value == 3 ? 3 : 0, menu->getComboBox().getSelectedId()) << value;
        tree.removeListener (&others);
    }
}

TEST (OptionsMenu, TheUsersChoiceIsOneUndoStep)
{
    juce::UndoManager undo;
    auto tree = juce::ValueTree::fromXml (abcMenu (2));
    ChangeRecorder others;
    tree.addListener (&others);
    auto menu = menuFor (tree, undo);
    settle();

    // As the drop-down list delivers a choice.
    menu->getComboBox().setSelectedId (3);
    settle();
    EXPECT_EQ (3, (int) tree[P::value]);
    EXPECT_EQ (1, others.changes.size());

    // This one notifies at once and needs no wait. It must become a transaction of its own, or the
    // first undo below would go straight from 1 back to 2.
    menu->getComboBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (1, (int) tree[P::value]);

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (3, (int) tree[P::value]);
    EXPECT_EQ (3, menu->getComboBox().getSelectedId());
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (2, (int) tree[P::value]);
    // The value 2 belongs to the empty name, which has no item, so going back to it clears the
    // selection.
    EXPECT_EQ (0, menu->getComboBox().getSelectedId());
    // Clearing the selection must not come back later as a choice of 0, so pending notifications
    // are let through before the tree is read again.
    settle();
    EXPECT_EQ (2, (int) tree[P::value]);
    tree.removeListener (&others);
}

TEST (OptionsMenu, FollowsValueEnabledAndVisibleFromAnotherThread)
{
    juce::UndoManager undo;
    auto tree = juce::ValueTree::fromXml (abcMenu (1));
    auto menu = menuFor (tree, undo);
    // A component starts out invisible; without this the wait for it to be hidden would end at
    // once and show nothing.
    menu->setVisible (true);
    settle();

    std::thread writer ([tree]() mutable {
        tree.setProperty (P::value, 2, nullptr);
        tree.setProperty (P::enabled, false, nullptr);
        tree.setProperty (P::value, 3, nullptr);
        tree.setProperty (P::visible, false, nullptr);
    });
    writer.join();
    EXPECT_EQ (1, menu->getComboBox().getSelectedId());

    // Visibility was the last property written, so once it has arrived the value and the enabled
    // state are expected as well.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return ! menu->isVisible(); }));
    EXPECT_EQ (3, menu->getComboBox().getSelectedId());
    EXPECT_FALSE (menu->isEnabled());
    settle();
    EXPECT_EQ (3, (int) tree[P::value]);
    EXPECT_FALSE (undo.canUndo());
}
