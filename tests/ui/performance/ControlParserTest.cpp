/*
 * Builds small interfaces from XML text and checks what the attributes of a control become in its
 * knob, its slider and its tree node. A helper wraps one element in a ui with a single tab, so the
 * control under test is the first in both the view and the tree. Many attribute cases are rows of
 * a table pairing an element with a check, and each row gets a fresh interface, so no setting
 * leaks into the next. The skin test writes its pictures to disk before building the interface,
 * and the last test changes a tree already in use.
 */
#include "PerformanceTestSupport.h"

#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>

#include <cmath>

using perftest::Rig;

namespace
{
// One control element shown on its own.
struct One
{
    explicit One (const juce::String& element)
        : rig ("<ui width=\"812\" height=\"375\"><tab>" + element + "</tab></ui>")
    {
    }

    ZKLabeledKnob& knob() { return rig.knob (0); }
    ZKSlider& slider() { return rig.knob (0).getSlider(); }
    juce::ValueTree tree() { return rig.tab().getChild (0); }

    Rig rig;
};
} // namespace

TEST (ControlParser, MissingIdentifierAndValueAreWrittenIntoTheElement)
{
    One one ("<control minValue=\"0.25\" maxValue=\"4\"/>");
    const auto uid = one.tree()["_uid"].toString();
    // The element has no _uid, so one is made up: eleven characters, the first a letter. It is
    // stored in the tree and also names the slider.
    EXPECT_EQ (uid.length(), 11);
    EXPECT_TRUE (juce::CharacterFunctions::isLetter (uid[0]));
    EXPECT_EQ (one.slider().getName(), uid);
    // Without a value the control starts at its minimum, 0.25 here, and that number goes into the
    // tree as well as the slider.
    EXPECT_DOUBLE_EQ ((double) one.tree()["value"], 0.25);
    EXPECT_DOUBLE_EQ (one.slider().getValue(), 0.25);

    One kept ("<labeled-knob _uid=\"Abc\" value=\"2\" maxValue=\"3\"/>");
    EXPECT_EQ (kept.tree()["_uid"].toString(), "Abc");
    EXPECT_DOUBLE_EQ (kept.slider().getValue(), 2.0);
}

TEST (ControlParser, TextAttributes)
{
    struct Case { const char* element; std::function<void (One&)> check; };
    // Numbers out of range fall back instead of being clamped: customSkinNumFrames of 1001 or -1
    // gives 0, and mouseDragSensitivity of 0 or -7 gives 250. Of type and valueType, the latter
    // wins when both are given.
    const Case cases[] = {
        { "<control valueType=\"Integer\" maxValue=\"10\"/>", [] (One& o) {
              EXPECT_EQ (o.knob().getValueType(), ZKLabeledKnob::integerValue);
              EXPECT_DOUBLE_EQ (o.slider().getInterval(), 1.0); } },
        { "<control type=\"MUSICAL_TIME\"/>", [] (One& o) { EXPECT_EQ (o.knob().getValueType(), ZKLabeledKnob::musicalTimeValue); } },
        { "<control type=\"integer\" valueType=\"float\"/>", [] (One& o) { EXPECT_EQ (o.knob().getValueType(), ZKLabeledKnob::floatValue); } },
        { "<control style=\"Rotary\"/>", [] (One& o) { EXPECT_EQ (o.knob().getStyle(), 6); } },
        { "<control style=\"rotary\"/>", [] (One& o) { EXPECT_EQ (o.slider().getSliderStyle(), juce::Slider::Rotary); } },
        { "<control style=\"linear_bar_vertical\"/>", [] (One& o) { EXPECT_EQ (o.slider().getSliderStyle(), juce::Slider::LinearBarVertical); } },
        { "<control style=\"custom_skin_vertical_drag\"/>", [] (One& o) {
              // This one style sets two things: the direction in which the slider is dragged, and
              // that the custom skin is on.
              EXPECT_EQ (o.slider().getSliderStyle(), juce::Slider::LinearVertical);
              EXPECT_TRUE (o.slider().isCustomSkinEnabled()); } },
        { "<control snapMode=\"Tenths\"/>", [] (One& o) { EXPECT_EQ (o.slider().snapMode, ZKSlider::tenths); } },
        { "<control snapMode=\"none\"/>", [] (One& o) { EXPECT_EQ (o.slider().snapMode, ZKSlider::noSnap); } },
        { "<control snapMode=\"thousandths\"/>", [] (One& o) {
              EXPECT_EQ (o.slider().getNumDecimalPlacesToDisplay(), 3);
              EXPECT_DOUBLE_EQ (o.slider().getInterval(), 0.001); } },
        { "<control snapMode=\"stop_points\" snapStopPoints=\"0, 0.5,1\"/>", [] (One& o) {
              EXPECT_EQ (o.slider().getSnapStopPoints(), (juce::Array<float> { 0.0f, 0.5f, 1.0f })); } },
        { "<control defeatSnapWithShift=\"no\"/>", [] (One& o) { EXPECT_FALSE (o.slider().defeatSnapWithShift); } },
        { "<control trackForegroundColor=\"FF0000\"/>", [] (One& o) {
              // Six digits without a # are read as a full ARGB number, so the missing alpha is 0.
              // With a #, as in #00FF00 in the next case, six digits are taken as opaque,
              // 0xff00ff00. The one attribute colours both the rotary arc and the linear track.
              EXPECT_EQ (o.slider().findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0x00ff0000u);
              EXPECT_EQ (o.slider().findColour (juce::Slider::trackColourId).getARGB(), 0x00ff0000u); } },
        { "<control trackForegroundColor=\"#FFFF0000\" trackBackgroundColor=\"#00FF00\"/>", [] (One& o) {
              EXPECT_EQ (o.slider().findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xffff0000u);
              EXPECT_EQ (o.slider().findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), 0xff00ff00u); } },
        { "<control trackForegroundColor=\"\"/>", [] (One& o) {
              // An empty colour is not read as 0, which would be transparent, but gives a default
              // grey.
              EXPECT_EQ (o.slider().findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xff808080u);
              EXPECT_EQ (o.slider().findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), 0xffccccccu); } },
        { "<control textColor=\"FF112233\"/>", [] (One& o) {
              EXPECT_EQ (o.knob().getLabel().findColour (juce::Label::textColourId).getARGB(), 0xff112233u); } },
        { "<labeled-knob parameterName=\"Cut\"/>", [] (One& o) {
              // A labeled-knob shows its label unasked, while a plain control, in the next case,
              // keeps it hidden but still fills in the text.
              EXPECT_TRUE (o.knob().isLabelShown());
              EXPECT_EQ (o.knob().getLabel().getText(), "Cut");
              EXPECT_EQ (o.knob().getParameterName(), "Cut"); } },
        { "<control parameterName=\"Cut\"/>", [] (One& o) {
              EXPECT_FALSE (o.knob().isLabelShown());
              EXPECT_EQ (o.knob().getLabel().getText(), "Cut"); } },
        { "<control label=\"Caption\" parameterName=\"Cut\" showLabel=\"1\"/>", [] (One& o) {
              EXPECT_TRUE (o.knob().isLabelShown());
              EXPECT_EQ (o.knob().getLabel().getText(), "Caption"); } },
        { "<control customSkinImageOrientation=\"HORIZONTAL\" customSkinNumFrames=\"12\"/>", [] (One& o) {
              EXPECT_TRUE (o.slider().customSkinHorizontal);
              EXPECT_EQ (o.slider().customSkinNumFrames, 12); } },
        { "<control customSkinNumFrames=\"1001\"/>", [] (One& o) { EXPECT_EQ (o.slider().customSkinNumFrames, 0); } },
        { "<control customSkinNumFrames=\"-1\"/>", [] (One& o) { EXPECT_EQ (o.slider().customSkinNumFrames, 0); } },
        { "<control mouseDragSensitivity=\"400\"/>", [] (One& o) { EXPECT_EQ (o.knob().getMouseDragSensitivity(), 400); } },
        { "<control mouseDragSensitivity=\"0\"/>", [] (One& o) { EXPECT_EQ (o.knob().getMouseDragSensitivity(), 250); } },
        { "<control mouseDragSensitivity=\"-7\"/>", [] (One& o) { EXPECT_EQ (o.knob().getMouseDragSensitivity(), 250); } },
        { "<control textSize=\"20\"/>", [] (One& o) { EXPECT_FLOAT_EQ (o.knob().getTextSize(), 20.0f); } },
        { "<control enabled=\"false\" visible=\"0\" tooltip=\"Tip\"/>", [] (One& o) {
              EXPECT_FALSE (o.knob().isEnabled());
              EXPECT_FALSE (o.knob().isVisible());
              EXPECT_EQ (o.slider().getTooltip(), "Tip"); } },
        { "<control defaultValue=\"0.3\" value=\"0.9\"/>", [] (One& o) {
              bool enabled = false;
              EXPECT_DOUBLE_EQ (o.slider().getDoubleClickReturnValue(), 0.3);
              enabled = o.slider().isDoubleClickReturnEnabled();
              EXPECT_TRUE (enabled);
              EXPECT_DOUBLE_EQ (o.slider().getValue(), 0.9); } },
        // A range the slider cannot hold gets the host parameters' usable range.
        { "<control minValue=\"5\" maxValue=\"5\" value=\"5.5\"/>", [] (One& o) {
              // The maximum is replaced by the minimum plus 1: 5 to 5 becomes 5 to 6, so the value
              // 5.5 fits, and 2 to -3 becomes 2 to 3.
              EXPECT_DOUBLE_EQ (o.slider().getMinimum(), 5.0);
              EXPECT_DOUBLE_EQ (o.slider().getMaximum(), 6.0);
              EXPECT_DOUBLE_EQ (o.slider().getValue(), 5.5); } },
        { "<control minValue=\"2\" maxValue=\"-3\"/>", [] (One& o) {
              EXPECT_DOUBLE_EQ (o.slider().getMinimum(), 2.0);
              EXPECT_DOUBLE_EQ (o.slider().getMaximum(), 3.0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        One one (c.element);
        c.check (one);
    }
}

TEST (ControlParser, EverySnapModeName)
{
    // Case does not matter, and an unknown name such as quarters gives 0, the same as no_snap.
    const std::pair<const char*, int> names[] = { { "no_snap", 0 }, { "whole_numbers", 1 }, { "tenths", 2 }, { "HUNDREDTHS", 3 },
                                                  { "thousandths", 4 }, { "Stop_Points", 5 }, { "quarters", 0 } };
    for (const auto& [name, mode] : names)
    {
        One one (juce::String ("<control snapMode=\"") + name + "\"/>");
        EXPECT_EQ (one.slider().snapMode, mode) << name;
    }
}

TEST (ControlParser, ASkinIsReadFromAnExistingFileOnly)
{
    const auto folder = zktest::makeTempFolder ("skin");
    juce::Image strip (juce::Image::ARGB, 10, 40, true);
    strip.clear (strip.getBounds(), juce::Colours::green);
    {
        // The block closes the stream, so the whole picture is on disk before the parser reads it.
        juce::FileOutputStream out (folder.getChildFile ("strip.png"));
        juce::PNGImageFormat().writeImageToStream (strip, out);
    }
    // This file exists but cannot be decoded, so it tests a different failure from the missing
    // one. Both must leave the slider with no valid image.
    folder.getChildFile ("broken.png").replaceWithText ("not a picture");

    One found ("<control customSkinImage=\"" + folder.getChildFile ("strip.png").getFullPathName()
               + "\" customSkinNumFrames=\"4\" style=\"custom_skin_vertical_drag\"/>");
    EXPECT_EQ (found.slider().getCustomSkinImage().getHeight(), 40);

    for (const auto& name : { "missing.png", "broken.png" })
    {
        One none ("<control customSkinImage=\"" + folder.getChildFile (name).getFullPathName() + "\"/>");
        EXPECT_FALSE (none.slider().getCustomSkinImage().isValid()) << name;
    }
}

TEST (ControlParser, NotANumberValuesAreReadAsZero)
{
    Rig rig ("<ui><tab><control/></tab></ui>");
    auto tree = rig.tab().getChild (0);
    // The NaN is set on the tree of a finished interface, so it reaches the slider as a later
    // change and not through the first parse.
    tree.setProperty ("maxValue", std::nan (""), nullptr);
    tree.setProperty ("value", std::nan (""), nullptr);
    auto& slider = rig.knob (0).getSlider();
    EXPECT_TRUE (std::isfinite (slider.getValue()));
    // A maximum read as 0 equals the minimum, and the rule for empty ranges turns that into 0 to
    // 1.
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 1.0);
}
