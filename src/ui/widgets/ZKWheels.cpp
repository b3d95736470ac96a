/*
 * Connects two on-screen wheels to a shared wheel state in both directions. A user's move is
 * compared with the state under its lock, then queued as a MIDI message and stored. A change
 * reported by the state only raises an atomic flag and wakes the timer, whose callback reads the
 * current value under the lock and moves the wheel. The comparisons with the stored value keep
 * such a followed move from being queued again as a new one.
 */
#include "ui/widgets/ZKWheels.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace
{
using KeyboardBase = juce::KeyboardComponentBase;
using Keyboard = juce::MidiKeyboardComponent;

// Both wheels queue their move and keep the wheel's own position in the state: the message carries
// only 7 or 14 bits of it, and the wheel that follows the state must not jump to the rounded value.
template <typename StoreValue>
void queueMove (ZKPitchBendModWheelState& state, const juce::MidiMessage& message, StoreValue&& store)
{
    // The lock spans both steps, so that another holder of it sees the message and the stored
    // position together. The callers hold it already, which works because a JUCE critical section
    // can be entered again by the same thread.
    const juce::ScopedLock sl (state.lock);
    state.queueWheelMove (message);
    store();
}
} // namespace

//==============================================================================
ZKPitchBendSlider::ZKPitchBendSlider (ZKPitchBendModWheelState* s)
    : ZKWakeableTimer (50, 250), state (s)
{
    if (state != nullptr)
        state->addListener (this);
}

ZKPitchBendSlider::~ZKPitchBendSlider()
{
    stopForGood();

    if (state != nullptr)
        state->removeListener (this);
}

int ZKPitchBendSlider::midiValueFor (float v) noexcept
{
    v = juce::jlimit (-1.0f, 1.0f, v);
    // There is one step fewer above the centre than below it, hence two factors: 0.5 gives 8192 +
    // 4096 = 12288 (4095.5 rounded up), and -0.5 gives 8192 - 4096 = 4096.
    return 8192 + (int) std::lround (v * (v >= 0.0f ? 8191.0f : 8192.0f));
}

void ZKPitchBendSlider::setValue (float v, bool notifyState)
{
    v = juce::jlimit (-1.0f, 1.0f, v);
    // Dragging on beyond an end yields the same limited value again and stops here, without a
    // repaint or a message.
    if (v == value)
        return;

    value = v;
    repaint();

    if (! notifyState || state == nullptr)
        return;

    // Taken before the comparison, so that the state cannot change under this lock between the
    // test and the store.
    const juce::ScopedLock sl (state->lock);
    if (v == state->getPitchBend())
        return;

    queueMove (*state, juce::MidiMessage::pitchWheel (1, midiValueFor (v)), [this, v] { state->setPitchBend (1, v); });
}

void ZKPitchBendSlider::mouseDrag (const juce::MouseEvent& e)
{
    const int h = getHeight();
    if (h <= 6)
        return;

    // With a height of 106 the half travel is 50: y = 52 gives 0, y = 2 gives 1 and y = 102 gives
    // -1. A height of 6 or less would leave nothing to divide by.
    const float halfTravel = (float) (h - 6) * 0.5f;
    const float v = ((float) ((h - 6) / 2) - (float) e.y + 2.0f) / halfTravel;
    setValue (juce::jlimit (-1.0f, 1.0f, v), true);
}

void ZKPitchBendSlider::mouseUp (const juce::MouseEvent&)
{
    // The return to the centre is queued like any other move. After a click without a drag the
    // value is still 0 and nothing is sent.
    setValue (0.0f, true);
}

void ZKPitchBendSlider::pitchBendChanged (ZKPitchBendModWheelState* source, int, float)
{
    if (source == state)
    {
        // The reported value is not used: the timer reads the latest one, so a burst of moves
        // costs one update.
        pendingUpdate = true;
        wakeUp();
    }
}

void ZKPitchBendSlider::timerCallback()
{
    followState();
    sleepUnless ([this] { return pendingUpdate.load(); });
}

void ZKPitchBendSlider::followState()
{
    // The flag is cleared before the value is read. A change that comes after the read raises it
    // again and is picked up by a later call.
    if (state == nullptr || ! pendingUpdate.exchange (false))
        return;

    float current;
    {
        const juce::ScopedLock sl (state->lock);
        current = state->getPitchBend();
    }

    if (current != value)
        setValue (current, false);
}

void ZKPitchBendSlider::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    const int w = getWidth(), h = getHeight();

    g.fillAll (lf.findColour (KeyboardBase::upDownButtonBackgroundColourId));
    g.setColour (lf.findColour (Keyboard::keySeparatorLineColourId));
    g.drawRect (0, 0, w, h, 1);

    // Matches the mapping in mouseDrag: with a height of 106 the line lies at y = 52 for 0, 2 for
    // 1 and 102 for -1.
    const int y = (int) ((float) ((h - 4) / 2) - (float) (h - 6) * 0.5f * value) + 1;
    g.setColour (lf.findColour (KeyboardBase::upDownButtonArrowColourId).withAlpha ((juce::uint8) 0x66));
    g.fillRect (2, y, w - 4, 2);
}

//==============================================================================
ZKModWheelSlider::ZKModWheelSlider (ZKPitchBendModWheelState* s)
    : ZKWakeableTimer (33, 250), state (s)
{
    setRange (0.0, 1.0, 0.0);
    setValue (0.0, juce::sendNotificationAsync);
    setSliderStyle (juce::Slider::LinearBarVertical);
    setPopupDisplayEnabled (false, false, this, 2000);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 10, 10);
    applyColours();

    if (state != nullptr)
        state->addListener (this);
}

ZKModWheelSlider::~ZKModWheelSlider()
{
    if (state != nullptr)
        state->removeListener (this);

    stopForGood();
}

void ZKModWheelSlider::applyColours()
{
    // These colours are copies taken from the look and feel, so lookAndFeelChanged has to fetch
    // them again.
    auto& lf = getLookAndFeel();
    setColour (juce::Slider::trackColourId,
               lf.findColour (KeyboardBase::upDownButtonArrowColourId).withAlpha ((juce::uint8) 0x66));
    setColour (juce::Slider::textBoxOutlineColourId, lf.findColour (Keyboard::keySeparatorLineColourId));
}

void ZKModWheelSlider::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();
    applyColours();
}

void ZKModWheelSlider::valueChanged()
{
    const auto b = (float) getValue();
    if (state == nullptr || b < 0.0f || b > 1.0f)
        return;

    const juce::ScopedLock sl (state->lock);
    // Also reached when followState moves the slider; the value then equals the state's and no
    // message goes out.
    if (b == state->getModWheel())
        return;

    // The controller value is cut, not rounded: 0.5 sends 63, while the state keeps 0.5.
    queueMove (*state, juce::MidiMessage::controllerEvent (1, 1, ((int) (b * 127.0f)) & 0x7f),
               [this, b] { state->setModWheel (1, b); });
}

void ZKModWheelSlider::modWheelChanged (ZKPitchBendModWheelState* source, int, float)
{
    if (source == state)
    {
        pendingUpdate = true;
        wakeUp();
    }
}

void ZKModWheelSlider::timerCallback()
{
    followState();
    sleepUnless ([this] { return pendingUpdate.load(); });
}

void ZKModWheelSlider::followState()
{
    if (state == nullptr || ! pendingUpdate.exchange (false))
        return;

    float current;
    {
        const juce::ScopedLock sl (state->lock);
        current = state->getModWheel();
    }

    // A dragged value may have more digits than a float holds. The slider then takes the float's
    // value, which valueChanged finds equal to the state's.
    if ((double) current != getValue())
        setValue (current, juce::sendNotificationAsync);
}

void ZKModWheelSlider::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (KeyboardBase::upDownButtonBackgroundColourId));
    juce::Slider::paint (g);
}
