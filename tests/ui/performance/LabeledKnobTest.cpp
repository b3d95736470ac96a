/*
 * Checks the labelled knob in two ways: built alone and set through its own methods, and built
 * from XML inside a performance view, where the element's tree drives it. In the second case
 * values travel both ways: mouse events on the slider end up in the tree, and properties set on
 * the tree reach the slider and the knob. Changes made on the message thread are expected at once;
 * those from another thread only after the message loop has run.
 */
#include "PerformanceTestSupport.h"

#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>

#include <thread>

using perftest::Rig;

TEST (LabeledKnob, LayoutsByStyle)
{
    // The knobs take this flag by address, so it is declared ahead of them and outlives each one.
    bool boxes = false;
    struct Case { int style; bool showLabel; int w, h; juce::Rectangle<int> label, slider; };
    // A rotary knob scales its measures with its size: at 220 by 260 the caption's top of 5
    // becomes 10, and the slider's side of 90 becomes 180. The linear styles keep a caption 12
    // high and side margins of 10, so a width of 200 leaves 200 - 2 * 10 = 180. Without a caption
    // the slider takes the full bounds.
    const Case cases[] = {
        { 6, true, 110, 130, { 0, 5, 110, 12 }, { 10, 17, 90, 90 } },   // rotary: a = 1
        { 4, true, 220, 260, { 0, 10, 220, 24 }, { 20, 34, 180, 180 } }, // rotary: a = 2
        { 1, true, 60, 200, { 0, 0, 60, 12 }, { 10, 22, 40, 168 } },     // linear vertical
        { 0, true, 200, 40, { 0, 0, 200, 12 }, { 10, 12, 180, 18 } },    // linear horizontal
        { 6, false, 110, 130, {}, { 0, 0, 110, 130 } },
    };
    for (const auto& c : cases)
    {
        ZKLabeledKnob knob (&boxes);
        knob.setStyle (c.style);
        knob.setShowLabel (c.showLabel);
        knob.setBounds (0, 0, c.w, c.h);
        EXPECT_EQ (knob.getSlider().getBounds(), c.slider) << c.style << " " << c.w;
        if (c.showLabel)
            EXPECT_EQ (knob.getLabel().getBounds(), c.label) << c.style << " " << c.w;
        else
            EXPECT_FALSE (knob.getLabel().isVisible());
    }
}

TEST (LabeledKnob, ACaptionNeverShownIsMadeOnlyWhenAskedForAndIsTheSameLabel)
{
    bool boxes = false;
    // Colour and size are set after the caption is switched on or off, so a knob without one has
    // to keep them until its label is made.
    const auto build = [&boxes] (ZKLabeledKnob& knob, bool showLabel)
    {
        knob.setLabelText ("Cut");
        knob.setShowLabel (showLabel);
        knob.setTextColour (juce::Colour (0xff112233));
        knob.setTextSize (20.0f);
        knob.setBounds (0, 0, 110, 130);
    };

    ZKLabeledKnob shown (&boxes), hidden (&boxes);
    build (shown, true);
    build (hidden, false);
    EXPECT_EQ (shown.getNumChildComponents(), 2);
    EXPECT_EQ (hidden.getNumChildComponents(), 1); // the slider alone

    // Asked for, the caption carries what was set, lies above the slider and stays hidden.
    auto& label = hidden.getLabel();
    ASSERT_EQ (hidden.getNumChildComponents(), 2);
    // A later child is drawn over an earlier one, so index 1 is what puts the caption above the
    // slider.
    EXPECT_EQ (hidden.getChildComponent (1), &label);
    EXPECT_EQ (label.getText(), "Cut");
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xff112233));
    EXPECT_FLOAT_EQ (label.fontSize, 20.0f);
    EXPECT_FALSE (label.isVisible());
    // Making the caption does not lay it out: its bounds stay empty until it is shown.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int>());

    // Shown later, it is laid out as one shown from the start.
    hidden.setShowLabel (true);
    EXPECT_TRUE (label.isVisible());
    EXPECT_EQ (label.getBounds(), shown.getLabel().getBounds());
    EXPECT_EQ (hidden.getSlider().getBounds(), shown.getSlider().getBounds());
    EXPECT_FLOAT_EQ (label.fontSize, shown.getLabel().fontSize);
}

TEST (LabeledKnob, ValueTypesSetRangeStepAndText)
{
    Rig rig ("<ui><tab><control valueType=\"musical_time\" value=\"3.7\"/></tab></ui>");
    auto& knob = rig.knob (0);
    auto& slider = knob.getSlider();
    // A ValueTree is a handle to a shared node, so setting a property here reaches the knob that
    // listens to the same node.
    auto tree = rig.tab().getChild (0);

    EXPECT_DOUBLE_EQ (slider.getMaximum(), 20.0);
    // The value is cut down, not rounded: 3.7 gives name 3, not 4.
    EXPECT_EQ (slider.getTextFromValue (3.7), tempoDivisionNames[3]);
    EXPECT_DOUBLE_EQ (slider.getValueFromText ("no such division"), 0.0);
    EXPECT_DOUBLE_EQ (slider.getValueFromText (tempoDivisionNames[7]), 7.0);
    EXPECT_TRUE (slider.defeatSnapWithShift);

    // Changing the type or the range in the tree sets the knob up again.
    tree.setProperty ("minValue", -4, nullptr);
    tree.setProperty ("maxValue", 4, nullptr);
    // The range was changed while the type was still musical_time; the new type has to take up -4
    // to 4 from the tree.
    tree.setProperty ("valueType", "integer", nullptr);
    EXPECT_EQ (knob.getValueType(), ZKLabeledKnob::integerValue);
    EXPECT_DOUBLE_EQ (slider.getMinimum(), -4.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 4.0);
    EXPECT_DOUBLE_EQ (slider.getInterval(), 1.0);
    EXPECT_FALSE (slider.defeatSnapWithShift);
    EXPECT_EQ (slider.getTextFromValue (2.0), "2");

    tree.setProperty ("valueType", "Float", nullptr); // exact text only: ignored
    EXPECT_EQ (knob.getValueType(), ZKLabeledKnob::integerValue);
    tree.setProperty ("valueType", "float", nullptr);
    EXPECT_EQ (knob.getValueType(), ZKLabeledKnob::floatValue);
    EXPECT_DOUBLE_EQ (slider.getInterval(), 0.01);
}

TEST (LabeledKnob, ADragWritesTheValueAndTreeChangesMoveTheSlider)
{
    Rig rig ("<ui><tab><labeled-knob value=\"1\" defaultValue=\"0.5\"/></tab></ui>");
    auto& slider = rig.knob (0).getSlider();
    auto tree = rig.tab().getChild (0);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // Dragging down lowers the value: 50 / 250 is 0.2 of the range 0 to 1, so 1 becomes 0.8. The
    // press comes first because the drag is measured from it.
    slider.mouseDown (pixeltest::mouseEvent (slider, { 40.0f, 40.0f }, left));
    slider.mouseDrag (pixeltest::mouseEvent (slider, { 40.0f, 90.0f }, left)); // 50 of 250 pixels down
    slider.mouseUp (pixeltest::mouseEvent (slider, { 40.0f, 90.0f }, left));
    EXPECT_NEAR ((double) tree["value"], 0.8, 1e-9);

    // Double-click returns to the default value.
    slider.mouseDoubleClick (pixeltest::mouseEvent (slider, { 40.0f, 40.0f }, left, 2));
    EXPECT_NEAR ((double) tree["value"], 0.5, 1e-9);

    tree.setProperty ("value", 0.1, nullptr);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.1);
    tree.setProperty ("enabled", false, nullptr);
    tree.setProperty ("visible", false, nullptr);
    EXPECT_FALSE (rig.knob (0).isEnabled());
    EXPECT_FALSE (rig.knob (0).isVisible());
}

TEST (LabeledKnob, ChangesFromAnotherThreadReachTheWidgetsWithTheLatestValue)
{
    Rig rig ("<ui><tab><labeled-knob value=\"0\"/></tab></ui>");
    auto& knob = rig.knob (0);
    auto tree = rig.tab().getChild (0);

    // The lambda copies the handle, not the node, so the writes land in the tree the knob follows.
    std::thread other ([tree]() mutable {
        for (const auto v : { 0.2, 0.4, 0.6 })
            tree.setProperty ("value", v, nullptr);
        tree.setProperty ("enabled", false, nullptr);
        tree.setProperty ("maxValue", 10.0, nullptr);
    });
    // Joined before the message loop runs: the writes are all done, yet none can have been
    // delivered.
    other.join();

    // Nothing was touched off the message thread.
    EXPECT_DOUBLE_EQ (knob.getSlider().getValue(), 0.0);
    EXPECT_TRUE (knob.isEnabled());

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] {
        return knob.getSlider().getValue() == 0.6 && ! knob.isEnabled() && knob.getSlider().getMaximum() == 10.0;
    }));
    EXPECT_DOUBLE_EQ (knob.getMaxValue(), 10.0);
    // Had applying the changes written an older slider value back, the tree would no longer hold
    // 0.6.
    EXPECT_DOUBLE_EQ ((double) tree["value"], 0.6);

    // A second round, with enabled going back to true, shows that delivery still works after the
    // first batch has been handled.
    std::thread back ([tree]() mutable {
        tree.setProperty ("visible", false, nullptr);
        tree.setProperty ("enabled", true, nullptr);
    });
    back.join();
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! knob.isVisible() && knob.isEnabled(); }));
}
