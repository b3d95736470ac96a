// The control parser: turns a `labeled-knob`, `labeledKnob` or `control` element into a knob.
#include "ui/performance/ZKPerformanceViewTab.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/performance/ZKElementSupport.h"

#include <limits>

namespace P = PropertyIds;

namespace
{
// The position in the list is the snap mode passed to the knob, so the order must stay. Case does
// not matter, and unknown text gives indexOf's -1, raised to 0 for no snapping: "Tenths" is 2,
// "half" is 0.
int snapModeFromText (const juce::String& text)
{
    static const juce::StringArray names { "no_snap", "whole_numbers", "tenths", "hundredths", "thousandths", "stop_points" };
    return juce::jmax (0, names.indexOf (text.toLowerCase()));
}

// The position in the list is what setStyle() receives, so a name put in between would shift the
// others. "linear_bar" gives 2; an unknown name gives 6, the position of "rotary_vertical_drag".
int styleFromText (const juce::String& text)
{
    static const juce::StringArray names { "linear_horizontal", "linear_vertical", "linear_bar", "linear_bar_vertical",
                                           "rotary", "rotary_horizontal_drag", "rotary_vertical_drag",
                                           "rotary_horizontal_vertical_drag", "inc_dec_buttons", "two_value_horizontal",
                                           "two_value_vertical", "three_value_horizontal", "three_value_vertical",
                                           "custom_skin_horizontal_drag", "custom_skin_vertical_drag" };
    const auto index = names.indexOf (text); // exact: "Rotary" is not "rotary"
    return index < 0 ? 6 : index;
}

// Ignores case, unlike the styles; anything but the two names, even a misspelling, makes a float
// control.
int valueTypeFromText (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    if (lower == "musical_time")
        return ZKLabeledKnob::musicalTimeValue;
    if (lower == "integer")
        return ZKLabeledKnob::integerValue;
    return ZKLabeledKnob::floatValue;
}

juce::Array<float> parseStopPoints (const juce::String& text)
{
    juce::Array<float> points;
    for (const auto& piece : juce::StringArray::fromTokens (text, ",", ""))
    {
        const auto number = piece.trim().getDoubleValue();
        // A piece that is no number stays in the list as 0, so "0.5, x, 1" gives 0.5, 0 and 1.
        points.add (std::isfinite (number) ? (float) number : 0.0f);
    }
    return points;
}

int readInteger (const juce::var& v)
{
    const auto number = ZKLabeledKnob::readNumber (v);
    // Limited first, since casting a double outside int is undefined: 1e12 becomes 2147483647.
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), number);
}

} // namespace

// Completes a missing `_uid` or `value` in the tree itself, then configures a knob from the
// attributes before registering it with the tab. createElements() calls it in child order, on
// which the choice of identifiers depends.
void ZKPerformanceViewTab::createControl (juce::ValueTree element)
{
    // 1. Every control has an identifier of its own, by which a right-click finds it; a copy of
    // another control's identifier would arm MIDI learn on the wrong control.
    // The identifiers of the children before this one are in uidsTakenSoFar; the one this control
    // ends up with is added to them here.
    auto uid = element.getProperty (P::_uid).toString();
    // insert() tests and records in one step: its second is false when an earlier child has the
    // identifier, so the second of two controls with "k1" gets a new one.
    if (uid.isEmpty() || ! uidsTakenSoFar.insert (uid).second)
    {
        do
            uid = generateUid();
        while (! uidsTakenSoFar.insert (uid).second);
        // No undo manager, so filling in the identifier is not a step the user can undo.
        element.setProperty (P::_uid, uid, nullptr);
    }

    // 2.-5.
    const auto parameterName = element.getProperty (P::parameterName).toString();
    // Falls back on the parameter name only when `label` is missing; an empty `label` stays empty.
    const auto caption = element.getProperty (P::label, parameterName).toString();
    const auto valueType = valueTypeFromText (element.getProperty (P::valueType, element.getProperty (P::type, "float")).toString());
    const auto minValue = ZKLabeledKnob::readNumber (element.getProperty (P::minValue, 0.0));
    const auto maxValue = ZKLabeledKnob::readNumber (element.getProperty (P::maxValue, 1.0));

    // Without a `value` the knob starts at its minimum, which is also written to the element so
    // that both agree from the start.
    double value = minValue;
    if (element.hasProperty (P::value))
        value = ZKLabeledKnob::readNumber (element.getProperty (P::value));
    else
        element.setProperty (P::value, minValue, nullptr);

    // 6.-8.
    ZKLabeledKnob::Ptr knob (new ZKLabeledKnob (showBoundingBoxes));
    const auto enabled = (bool) element.getProperty (P::enabled, true);
    const auto visible = (bool) element.getProperty (P::visible, true);
    knob->setEnabled (enabled);
    knob->setVisible (visible);
    knob->setLabelText (caption);
    knob->setParameterName (parameterName);
    knob->getSlider().setTooltip (element.getProperty (P::tooltip).toString());

    // 9.-10.
    const auto snapMode = element.hasProperty (P::snapMode) ? snapModeFromText (element.getProperty (P::snapMode).toString()) : 0;
    juce::Array<float> stopPoints;
    if (element.hasProperty (P::snapStopPoints))
    {
        stopPoints = parseStopPoints (element.getProperty (P::snapStopPoints).toString());
        knob->setSnapStopPoints (stopPoints);
    }
    const auto defeatWithShift = (bool) element.getProperty (P::defeatSnapWithShift, true);
    // Range and snapping come before setValue() below, so the value meets a knob that is already
    // configured.
    knob->configureValueType (valueType, minValue, maxValue, snapMode, stopPoints, defeatWithShift);

    // 11.-14.
    knob->setPopupParent (this);
    knob->setValue (value);
    if (element.hasProperty (P::defaultValue))
        knob->setDefaultValue (ZKLabeledKnob::readNumber (element.getProperty (P::defaultValue)));
    // sliderRightClicked() finds the element again by this name.
    knob->getSlider().setName (uid);
    knob->setValueTree (element);
    knob->setScale (1.0f);
    knob->setVisible (visible);

    // 15.-17.
    knob->setShowLabel ((bool) element.getProperty (P::showLabel, ! element.hasType (P::control)));

    // A missing text colour leaves the knob's own, whereas the track colours are set in either
    // case, with greys as the fallback.
    const auto textColour = element.getProperty (P::textColor).toString();
    if (textColour.isNotEmpty())
        knob->setTextColour (parseColour (textColour));
    const auto foreground = element.getProperty (P::trackForegroundColor).toString();
    knob->setTrackForegroundColour (foreground.isNotEmpty() ? parseColour (foreground) : juce::Colour (0xff808080));
    const auto background = element.getProperty (P::trackBackgroundColor).toString();
    knob->setTrackBackgroundColour (background.isNotEmpty() ? parseColour (background) : juce::Colour (0xffcccccc));

    // Tested as text, so that an empty attribute is ignored and not read as a number.
    if (element.getProperty (P::textSize).toString().isNotEmpty())
        knob->setTextSize ((float) ZKLabeledKnob::readNumber (element.getProperty (P::textSize)));

    // 18. Skins are looked for beside the preset, then in the sample folder.
    const auto skin = element.getProperty (P::customSkinImage).toString();
    // A skin whose path does not resolve is skipped, and the knob is given no skin image.
    if (skin.isNotEmpty() && processor != nullptr)
        if (auto* files = processor->getFileManager())
            if (files->resolveRelativePath (skin).isNotEmpty())
                knob->setCustomSkinImage (ZKElementSupport::loadPresetImage (files, skin));
    if (element.hasProperty (P::customSkinNumFrames))
        knob->setCustomSkinNumFrames (readInteger (element.getProperty (P::customSkinNumFrames)));
    if (element.hasProperty (P::customSkinImageOrientation))
        knob->setCustomSkinImageOrientation (element.getProperty (P::customSkinImageOrientation).toString());
    if (element.hasProperty (P::mouseDragSensitivity))
        knob->setMouseDragSensitivity (readInteger (element.getProperty (P::mouseDragSensitivity)));

    // 19.-20.
    knob->setStyle (styleFromText (element.getProperty (P::style, "rotary_vertical_drag").toString()));

    // `controls` is what the destructor goes through to remove the listener added below, and
    // `elements` is what resized() lays out, so a knob has to be in both.
    controls.add (knob);
    addElement (knob.get());
    // Repeated at the end so that the element's `visible` holds whatever the calls before it did.
    knob->setVisible (visible);
    knob->getSlider().addListener (static_cast<ZKSlider::Listener*> (this));
}
