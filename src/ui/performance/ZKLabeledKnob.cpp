/*
 * Ties a slider and its caption to a preset element. A drag goes from the slider through
 * sliderValueChanged() into the tree and returns through valueTreePropertyChanged(), which
 * refreshes the stored value. Changes made to the tree on another thread are left in atomics and
 * in pendingRange, and handleAsyncUpdate() then brings the widgets up to date on the message
 * thread. Range, snapping and text conversion meet in configureValueType(), which also remembers
 * the settings so that one attribute can change alone. The caption is created on demand, so its
 * text, colour and size live in members until then.
 */
#include "ui/performance/ZKLabeledKnob.h"

#include "foundation/PropertyIds.h"

#include <cmath>

namespace P = PropertyIds;

namespace
{
bool isMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

bool isControlTree (const juce::ValueTree& tree)
{
    return tree.hasType (P::labeled_knob) || tree.hasType (P::labeledKnob) || tree.hasType (P::control);
}

// The match is exact, case included. An unknown text gives -1, which lies outside the enum, and
// valueTreePropertyChanged() then leaves the current type alone.
int valueTypeFromText (const juce::String& text)
{
    if (text == "musical_time")
        return ZKLabeledKnob::musicalTimeValue;
    if (text == "integer")
        return ZKLabeledKnob::integerValue;
    if (text == "float")
        return ZKLabeledKnob::floatValue;
    return -1;
}
} // namespace

ZKLabeledKnob::ZKLabeledKnob (const bool* showBoundingBoxesFlag)
    : ZKUIElement (showBoundingBoxesFlag)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The value popup appears during a drag and not on hover, with this component as its parent
    // until setPopupParent() names another.
    slider.setPopupDisplayEnabled (true, false, this, 2000);
    slider.setMouseDragSensitivity (mouseDragSensitivity);
    slider.addListener (static_cast<ZKSlider::Listener*> (this));
    addAndMakeVisible (slider);
}

// Asking for the caption creates it, even while the layout hides it; makeLabel() then keeps it
// invisible.
ZKLabel& ZKLabeledKnob::getLabel()
{
    return label != nullptr ? *label : makeLabel();
}

ZKLabel& ZKLabeledKnob::makeLabel()
{
    // A knob whose caption has never been shown has no label: a tab of thousands of such knobs
    // is built without them. Made later, it is the label it would have been all along.
    label = std::make_unique<ZKLabel>();
    label->setColour (juce::Label::textColourId, labelTextColour);
    label->fontSize = 12.0f;
    label->maxFontHeight = 12.0f;
    label->updateFont();
    label->setJustificationType (juce::Justification::centred);
    label->setInterceptsMouseClicks (false, false);
    label->setText (labelText, juce::dontSendNotification);
    if (textSize != 12.0f)
        label->setTextSize (textSize);

    // The caption goes directly above the slider in the z-order. It is added hidden, then shown
    // unless the last layout ran with the label switched off.
    addChildComponent (*label, getIndexOfChildComponent (&slider) + 1);
    label->setVisible (! labelHiddenByLayout);
    return *label;
}

ZKLabeledKnob::~ZKLabeledKnob()
{
    // A queued update must not run on a half-destroyed knob, and neither the slider nor the tree
    // may call back into it.
    cancelPendingUpdate();
    slider.removeListener (static_cast<ZKSlider::Listener*> (this));
    state.removeListener (this);
}

double ZKLabeledKnob::readNumber (const juce::var& v)
{
    const auto number = (double) v;
    return std::isfinite (number) ? number : 0.0;
}

//==============================================================================
void ZKLabeledKnob::setStyle (int newStyle)
{
    style = newStyle;

    // Styles 13 and 14 are not JUCE styles: they select the skinned slider, horizontal for 13 and
    // vertical for 14.
    if (newStyle == 13 || newStyle == 14)
    {
        slider.setSliderStyle (newStyle == 13 ? juce::Slider::LinearHorizontal : juce::Slider::LinearVertical);
        slider.setSliderSnapsToMousePosition (false);
        slider.setCustomSkinEnabled (true);
        return;
    }

    // JUCE numbers its own styles 0 to 12. Style 6 is RotaryVerticalDrag, the same as the
    // fallback, so 6, -1 and 20 all end up there.
    const auto isJuceStyle = newStyle >= 0 && newStyle <= 12 && newStyle != 6;
    slider.setSliderStyle (isJuceStyle ? (juce::Slider::SliderStyle) newStyle : juce::Slider::RotaryVerticalDrag);
    slider.setCustomSkinEnabled (false);
}

void ZKLabeledKnob::setCustomSkinImage (const juce::String& path)
{
    slider.setCustomSkinImage (path);
}

void ZKLabeledKnob::setCustomSkinImage (const juce::Image& image)
{
    if (image.isValid())
        slider.setCustomSkinImage (image);
}

void ZKLabeledKnob::setCustomSkinNumFrames (int numFrames)
{
    // A count outside 0 to 1000 is ignored, not clamped: 1001 keeps the previous count.
    if (numFrames < 0 || numFrames > 1000 || numFrames == slider.customSkinNumFrames)
        return;

    slider.customSkinNumFrames = numFrames;
    slider.repaint();
}

void ZKLabeledKnob::setCustomSkinImageOrientation (const juce::String& orientation)
{
    // Case does not matter, and a text other than "horizontal" means vertical.
    const auto horizontal = orientation.equalsIgnoreCase ("horizontal");
    if (horizontal == slider.customSkinHorizontal)
        return;

    slider.customSkinHorizontal = horizontal;
    slider.repaint();
}

void ZKLabeledKnob::setMouseDragSensitivity (int pixels)
{
    // The slider divides by this distance: a preset's 0 or negative number keeps the current one.
    if (pixels <= 0)
        return;

    mouseDragSensitivity = pixels;
    slider.setMouseDragSensitivity (pixels);
}

void ZKLabeledKnob::setDefaultValue (double newDefault)
{
    // A double-click returns to the default, and so does a single click with Ctrl and Alt held
    // together.
    slider.setDoubleClickReturnValue (true, newDefault, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);
}

void ZKLabeledKnob::setValue (double newValue)
{
    // The slider tells its listeners later, from the message loop, so the element is written after
    // this call returns. The member takes the number as given, before any clamping by the slider.
    slider.setValue (newValue, juce::sendNotificationAsync);
    value = newValue;
}

void ZKLabeledKnob::setPopupParent (juce::Component* parent)
{
    slider.setPopupDisplayEnabled (true, false, parent, 2000);
}

void ZKLabeledKnob::setTextSize (float size)
{
    if (size == textSize)
        return;

    textSize = size;
    if (label != nullptr)
        label->setTextSize (size);
}

void ZKLabeledKnob::setShowLabel (bool shouldShow)
{
    showLabel = shouldShow;
    // The caption is made here because resized() returns early while the knob has no width yet.
    if (shouldShow && label == nullptr)
        makeLabel();
    resized();
}

void ZKLabeledKnob::setTrackBackgroundColour (juce::Colour colour)
{
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, colour);
}

void ZKLabeledKnob::setTrackForegroundColour (juce::Colour colour)
{
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setColour (juce::Slider::trackColourId, colour);
}

void ZKLabeledKnob::setTextColour (juce::Colour colour)
{
    labelTextColour = colour;
    if (label != nullptr)
        label->setColour (juce::Label::textColourId, colour);
}

void ZKLabeledKnob::setLabelText (const juce::String& text)
{
    labelText = text;
    if (label != nullptr)
        label->setText (text, juce::dontSendNotification);
}

void ZKLabeledKnob::setParameterName (const juce::String& name)
{
    // The new text is copied before the lock is taken, and the old one, swapped into
    // `replacement`, is released after the lock is dropped. The spin lock covers only the swap.
    juce::String replacement (name);
    const juce::SpinLock::ScopedLockType sl (parameterNameLock);
    parameterName.swapWith (replacement);
}

juce::String ZKLabeledKnob::getParameterName() const
{
    const juce::SpinLock::ScopedLockType sl (parameterNameLock);
    // The copy is made while the lock is held, so a swap on another thread cannot change the text
    // under it.
    return parameterName;
}

void ZKLabeledKnob::setSnapMode (int mode)
{
    slider.snapMode = mode;
    slider.setNumDecimalPlacesToDisplay (mode == ZKSlider::thousandths ? 3 : 2);
    snapMode = mode;
}

void ZKLabeledKnob::setSnapStopPoints (const juce::Array<float>& points)
{
    slider.setSnapStopPoints (points);
    // `points` may be this very member, handed back by reconfigureFromCopies(); assigning a JUCE
    // array to itself changes nothing.
    snapStopPoints = points;
}

void ZKLabeledKnob::setDefeatSnapWithShift (bool shouldDefeat)
{
    slider.defeatSnapWithShift = shouldDefeat;
    defeatSnapWithShift = shouldDefeat;
}

//==============================================================================
void ZKLabeledKnob::configureValueType (int newValueType, double newMin, double newMax, int newSnapMode,
                                        const juce::Array<float>& stopPoints, bool defeatWithShift)
{
    if (! isMessageThread())
    {
        // The slider belongs to the message thread: keep the range for it.
        {
            const juce::SpinLock::ScopedLockType sl (pendingLock);
            // Setting all three flags replaces any single changes that were still waiting.
            pendingRange.hasValueType = pendingRange.hasMin = pendingRange.hasMax = true;
            pendingRange.valueType = newValueType;
            pendingRange.minValue = newMin;
            pendingRange.maxValue = newMax;
        }
        triggerAsyncUpdate();
        return;
    }

    // An infinite or NaN limit counts as 0, so the comparison below works on real numbers.
    newMin = std::isfinite (newMin) ? newMin : 0.0;
    newMax = std::isfinite (newMax) ? newMax : 0.0;

    // The limits are stored before the range is widened. With minimum 5 and maximum 1 the slider
    // gets 5 to 6 while 1 stays on record, so a later maximum of 10 gives 5 to 10. The two limits
    // can therefore arrive in either order.
    valueType = newValueType;
    minValue = newMin;
    maxValue = newMax;
    snapMode = newSnapMode;
    defeatSnapWithShift = defeatWithShift;

    // The same usable range the host parameters get for such a control.
    if (! (newMax > newMin))
        newMax = newMin + 1.0;

    if (newValueType == musicalTimeValue)
    {
        const auto& names = tempoDivisionNames;
        // The slider value is an index into the names, so the given limits play no part here: 8
        // names would make a range of 0 to 7 in steps of 1.
        slider.setNormalisableRange (juce::NormalisableRange<double> (0.0, (double) (names.size() - 1), 1.0, 1.0));
        slider.snapMode = ZKSlider::wholeNumbers;
        slider.setNumDecimalPlacesToDisplay (2);
        setDefeatSnapWithShift (true);
        slider.textFromValueFunction = [] (double v)
        {
            const auto index = (int) v;
            return juce::isPositiveAndBelow (index, tempoDivisionNames.size()) ? tempoDivisionNames[index]
                                                                                   : juce::String();
        };
        slider.valueFromTextFunction = [] (const juce::String& text)
        {
            // indexOf() gives -1 for an unknown name, which becomes index 0, the first division.
            return (double) juce::jmax (0, tempoDivisionNames.indexOf (text));
        };
    }
    else if (newValueType == integerValue)
    {
        slider.setNormalisableRange (juce::NormalisableRange<double> (newMin, newMax, 1.0, 1.0));
        slider.snapMode = ZKSlider::wholeNumbers;
        slider.setNumDecimalPlacesToDisplay (0);
        setDefeatSnapWithShift (false);
        // A knob that showed musical time before still has the name lookups installed, so they are
        // cleared to get plain numbers back.
        slider.textFromValueFunction = nullptr;
        slider.valueFromTextFunction = nullptr;
    }
    else if (newValueType == floatValue)
    {
        setSnapMode (newSnapMode);
        setDefeatSnapWithShift (defeatWithShift);
        setSnapStopPoints (stopPoints);
        // The interval has to agree with the decimals chosen in setSnapMode(): 0.001 with three
        // places, 0.01 with two.
        slider.setNormalisableRange (juce::NormalisableRange<double> (newMin, newMax, newSnapMode == ZKSlider::thousandths ? 0.001 : 0.01, 1.0));
        slider.textFromValueFunction = nullptr;
        slider.valueFromTextFunction = nullptr;
    }
    // The text can differ now although the value did not move, for instance after a switch from
    // names to numbers.
    slider.updateText();
}

// For changes that carry only a type or a limit: the last snap mode, stop points and Shift setting
// are used again.
void ZKLabeledKnob::reconfigureFromCopies (int newValueType, double newMin, double newMax)
{
    configureValueType (newValueType, newMin, newMax, snapMode, snapStopPoints, defeatSnapWithShift);
}

void ZKLabeledKnob::applyPendingRange()
{
    PendingRange pending;
    {
        const juce::SpinLock::ScopedLockType sl (pendingLock);
        // The swap leaves a record with no flags set. The slider is reconfigured after the lock is
        // released, so a writing thread waits only for the swap.
        std::swap (pending, pendingRange);
    }

    // Unflagged parts keep their current setting: if only a maximum of 8 was sent, the type and
    // the minimum come from the members.
    if (pending.hasValueType || pending.hasMin || pending.hasMax)
        reconfigureFromCopies (pending.hasValueType ? pending.valueType : valueType,
                               pending.hasMin ? pending.minValue : minValue,
                               pending.hasMax ? pending.maxValue : maxValue);
}

//==============================================================================
void ZKLabeledKnob::setEnabled (bool shouldBeEnabled)
{
    // The state is recorded as well as applied, because handleAsyncUpdate() returns the component
    // to the recorded state when the two differ.
    enabledState = shouldBeEnabled;
    juce::Component::setEnabled (shouldBeEnabled);
}

void ZKLabeledKnob::setVisible (bool shouldBeVisible)
{
    visibleState = shouldBeVisible;
    juce::Component::setVisible (shouldBeVisible);
}

void ZKLabeledKnob::setValueTree (juce::ValueTree tree)
{
    // With the listener off, the assignment itself causes no callback. What the tree already holds
    // is not read here; the knob reacts to changes made from now on.
    state.removeListener (this);
    state = tree;
    state.addListener (this);
}

juce::ValueTree ZKLabeledKnob::getValueTree()
{
    return state;
}

void ZKLabeledKnob::applyCurrentValue()
{
    // JUCE notifies the listeners only if this call moves the slider.
    slider.setValue (value.load(), juce::sendNotification);
}

void ZKLabeledKnob::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // JUCE also reports changes in child trees, so the sender must be the bound tree itself.
    if (tree != state || ! isControlTree (tree))
        return;

    const auto onMessageThread = isMessageThread();

    if (property == P::enabled)
    {
        // A removed attribute counts as enabled. The atomic is written on whichever thread made
        // the change; only the component has to wait.
        enabledState = (bool) tree.getProperty (P::enabled, true);
        if (onMessageThread)
        {
            // Changes waiting from other threads are applied first, so an older one cannot run
            // afterwards and undo this one.
            handleUpdateNowIfNeeded();
            juce::Component::setEnabled (enabledState.load());
        }
        else
        {
            triggerAsyncUpdate();
        }
    }
    else if (property == P::maxValue || property == P::minValue || property == P::valueType)
    {
        const auto number = readNumber (tree.getProperty (property));
        int newType = -1;
        if (property == P::valueType)
        {
            newType = valueTypeFromText (tree.getProperty (property).toString());
            if (newType < 0)
                return;
        }

        if (onMessageThread)
        {
            handleUpdateNowIfNeeded();
            // One attribute arrives at a time. The other two settings come from the members, which
            // the call above has just brought up to date.
            reconfigureFromCopies (newType >= 0 ? newType : valueType,
                                   property == P::minValue ? number : minValue,
                                   property == P::maxValue ? number : maxValue);
            return;
        }

        {
            const juce::SpinLock::ScopedLockType sl (pendingLock);
            // Each change sets its own flag, so a minimum and a maximum sent in quick succession
            // merge into one reconfiguration. If the same attribute changes twice, the later
            // number wins.
            if (property == P::valueType)
            {
                pendingRange.hasValueType = true;
                pendingRange.valueType = newType;
            }
            else if (property == P::minValue)
            {
                pendingRange.hasMin = true;
                pendingRange.minValue = number;
            }
            else
            {
                pendingRange.hasMax = true;
                pendingRange.maxValue = number;
            }
        }
        triggerAsyncUpdate();
    }
    else if (property == P::value)
    {
        // This is stored before the waiting update is run, because handleAsyncUpdate() reads it
        // and would otherwise move the slider to the older number on the way.
        value = readNumber (tree.getProperty (P::value));
        if (onMessageThread)
        {
            handleUpdateNowIfNeeded();
            // The number came from the element and needs no writing back, so listeners are not
            // told. A drag ends its round trip here.
            slider.setValue (value.load(), juce::dontSendNotification);
        }
        else
        {
            triggerAsyncUpdate();
        }
    }
    else if (property == P::visible)
    {
        visibleState = (bool) tree.getProperty (P::visible, true);
        if (onMessageThread)
        {
            handleUpdateNowIfNeeded();
            juce::Component::setVisible (visibleState.load());
        }
        else
        {
            triggerAsyncUpdate();
        }
    }
}

void ZKLabeledKnob::handleAsyncUpdate()
{
    // The range must come before the value. If the range grows from 0..1 to 0..10 and the value
    // becomes 5, setting the value first would clamp it to 1.
    applyPendingRange();

    const auto latest = value.load();
    if (slider.getValue() != latest)
        slider.setValue (latest, juce::sendNotification);

    // isEnabled() is also false under a disabled parent, so this call may be repeated there; it
    // then changes nothing.
    if (isEnabled() != enabledState.load())
        juce::Component::setEnabled (enabledState.load());

    if (isVisible() != visibleState.load())
        juce::Component::setVisible (visibleState.load());
}

void ZKLabeledKnob::sliderValueChanged (juce::Slider* changed)
{
    // Until setValueTree() has bound an element there is nowhere to write the value.
    if (changed == &slider && state.isValid())
        state.setProperty (P::value, slider.getValue(), nullptr);
}

//==============================================================================
void ZKLabeledKnob::resized()
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    if (getWidth() == 0)
        return;

    const auto s = scale;
    const auto t = textSize;

    if (! showLabel)
    {
        labelHiddenByLayout = true;
        if (label != nullptr)
            label->setVisible (false);
        slider.setBounds (0, 0, getWidth(), getHeight());
        return;
    }

    labelHiddenByLayout = false;
    auto& caption = getLabel();
    caption.setVisible (true);
    const auto sliderStyle = slider.getSliderStyle();

    if (sliderStyle == juce::Slider::LinearVertical || sliderStyle == juce::Slider::LinearBarVertical)
    {
        caption.setBounds (0, 0, getWidth(), (int) (t * s));
        // The slider keeps 10 pixels free on each side, below the caption and at the bottom. With
        // scale 1, text size 12 and a height of 200 it starts at 22, is 168 high and ends at 190.
        slider.setBounds (10, (int) (t * s + 10.0f), (int) (width - 20.0f), (int) (height - 20.0f - t * s));
    }
    else if (sliderStyle >= juce::Slider::Rotary && sliderStyle <= juce::Slider::RotaryHorizontalVerticalDrag)
    {
        // The layout is designed for 110 by 130 pixels and scaled by the tighter dimension. By
        // JUCE's numbering, this branch also takes the button and the two- and three-value styles.
        const auto a = juce::jmin (height / 130.0f, width / 110.0f);
        caption.maxFontHeight = t * a;
        caption.fitFontToHeight();
        if (caption.fontSize != t * a)
        {
            caption.fontSize = t * a;
            caption.updateFont();
        }
        slider.scale = a;
        // The slider is the largest square that fits. At 110 by 130 with text size 12, `a` is 1
        // and the side is min (108, 90) = 90, which puts the slider at x 10, y 17. At 220 by 260
        // all of these double.
        const auto side = juce::jmin (height - 10.0f * a - t * a, width - 20.0f * a);
        caption.setBounds (0, (int) (5.0f * a), getWidth(), (int) (t * a));
        slider.setBounds ((int) ((width - side) / 2.0f), (int) (t * a + 5.0f * a), (int) side, (int) side);
    }
    else
    {
        caption.setBounds (0, 0, getWidth(), (int) (t * s));
        // Here the slider starts directly under the caption: with scale 1, text size 12 and a
        // height of 50 it runs from 12 to 40.
        slider.setBounds (10, (int) (t * s), (int) (width - 20.0f), (int) (height - 10.0f - t * s));
    }
}

void ZKLabeledKnob::paint (juce::Graphics& g)
{
    paintBoundingBox (g);
}
