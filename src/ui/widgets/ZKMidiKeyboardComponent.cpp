/*
 * Draws the piano keyboard and plays it from the computer keyboard, adding a colour and a
 * highlight per note to JUCE's component. Note changes in the MidiKeyboardState reach
 * KeysFollower, which only sets a flag and wakes its timer; the timer callback then has JUCE
 * compare the keys and repaint those that differ. Z and X shift the octave of the typing keys:
 * keyPressed claims the press, while keyStateChanged does the shifting. The two note painters
 * share withOverlays, so hover and highlight look alike on white and black keys.
 */
#include "ui/widgets/ZKMidiKeyboardComponent.h"

namespace
{
// Both cases are compared because a key code for a letter may arrive as either.
bool isOctaveKey (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    return code == 'X' || code == 'Z' || code == 'x' || code == 'z';
}

// Z or X held right now without Shift, Ctrl or Alt.
bool isHeldAlone (int character)
{
    if (! juce::KeyPress::isKeyCurrentlyDown (character))
        return false;

    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    return ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());
}
} // namespace

ZKMidiKeyboardComponent::ZKMidiKeyboardComponent (juce::MidiKeyboardState& state)
    : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard),
      keysFollower (*this, state)
{
    // noColour marks a note without a colour of its own; drawBlackNote tests for exactly this
    // value.
    keyColours.fill (juce::Colour (noColour));
    // Note 60 is therefore labelled C3.
    setOctaveForMiddleC (3);
    // JUCE holds its own copy of the base octave, so it must start equal to the one that Z and X
    // step.
    setKeyPressBaseOctave (keyMappingOctave);
    setWantsKeyboardFocus (true);
    // Its scroll arrows are for the mouse: Tab passes them by.
    for (auto* child : getChildren())
        child->setWantsKeyboardFocus (false);

    // JUCE's keyboard starts its own 20 Hz timer, which is a private base of it (the C-style cast
    // reaches that base): the follower takes its place and runs only after a change.
    ((juce::Timer*) static_cast<juce::MidiKeyboardComponent*> (this))->stopTimer();
}

ZKMidiKeyboardComponent::KeysFollower::KeysFollower (ZKMidiKeyboardComponent& ownerToUse, juce::MidiKeyboardState& stateToFollow)
    : ZKWakeableTimer (50, 250), owner (ownerToUse), state (stateToFollow)
{
    state.addListener (this);
}

ZKMidiKeyboardComponent::KeysFollower::~KeysFollower()
{
    // Detaching comes first, so that no further note can wake the timer once it has been stopped
    // for good.
    state.removeListener (this);
    stopForGood();
}

void ZKMidiKeyboardComponent::KeysFollower::handleNoteOn (juce::MidiKeyboardState*, int, int, float)
{
    // The flag is set before the wake-up, so that a callback running straight away already finds
    // it. No drawing happens here, because the state calls its listeners on whichever thread
    // changed the note.
    changed = true;
    wakeUp();
}

void ZKMidiKeyboardComponent::KeysFollower::handleNoteOff (juce::MidiKeyboardState*, int, int, float)
{
    changed = true;
    wakeUp();
}

void ZKMidiKeyboardComponent::KeysFollower::timerCallback()
{
    // Told afresh that something changed (JUCE's own note listener may not have run yet), JUCE's
    // keyboard compares every key with the state and redraws those that differ.
    if (changed.exchange (false))
    {
        owner.setMidiChannelsToDisplay (owner.getMidiChannelsToDisplay());
        owner.juce::MidiKeyboardComponent::timerCallback();
    }

    // Reads the flag once more, for a note that came in after the exchange above.
    sleepUnless ([this] { return changed.load(); });
}

bool ZKMidiKeyboardComponent::keyPressed (const juce::KeyPress& key)
{
    if (! respondToComputerKeyboard)
        return false;

    // Z and X are reported as used although nothing shifts here, so the press travels no further
    // up the component tree.
    return isOctaveKey (key) || juce::MidiKeyboardComponent::keyPressed (key);
}

bool ZKMidiKeyboardComponent::keyStateChanged (bool isKeyDown)
{
    if (! respondToComputerKeyboard)
        return false;

    const bool zDown = isHeldAlone ('z');
    const bool xDown = isHeldAlone ('x');

    // The held flags turn a state into a single step: from octave 5, holding Z gives 4 and stays
    // there through key repeats until Z is let go. Each call handles one change at most and
    // returns, with Z looked at before X.
    if (zDown && ! octaveDownHeld)
    {
        octaveDownHeld = true;
        // The octave stays within 0 to 10, the range JUCE accepts. At the limit the press is still
        // latched and used up, but shifts nothing.
        if (keyMappingOctave > 0)
            setKeyPressBaseOctave (--keyMappingOctave);
        return true;
    }

    if (! zDown && octaveDownHeld)
    {
        octaveDownHeld = false;
        return true;
    }

    if (xDown && ! octaveUpHeld)
    {
        octaveUpHeld = true;
        if (keyMappingOctave < 10)
            setKeyPressBaseOctave (++keyMappingOctave);
        return true;
    }

    if (! xDown && octaveUpHeld)
    {
        octaveUpHeld = false;
        return true;
    }

    return juce::MidiKeyboardComponent::keyStateChanged (isKeyDown);
}

void ZKMidiKeyboardComponent::drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver,
                                                bool isButtonPressed, bool movesOctavesUp)
{
    juce::MidiKeyboardComponent::drawUpDownButton (g, w, h, isMouseOver, isButtonPressed, movesOctavesUp);

    // Drawn after JUCE's button, which would otherwise cover the lines. The upward button gets its
    // side line at the right edge and the downward one at the left; the opposite side has none.
    g.setColour (findColour (keySeparatorLineColourId));
    g.fillRect (movesOctavesUp ? w - 1 : 0, 0, 1, h);
    g.fillRect (0, 0, w, 1);
    g.fillRect (0, h - 1, w, 1);
}

juce::Colour ZKMidiKeyboardComponent::withOverlays (int note, juce::Colour c, bool isOver) const
{
    if (isOver)
        c = c.overlaidWith (findColour (mouseOverKeyOverlayColourId));
    // The highlight goes on last, so it tints the hover colour too. The range check guards the
    // array index.
    if (juce::isPositiveAndBelow (note, 128) && highlightedKeys[(size_t) note])
        c = c.overlaidWith (juce::Colour (highlightColour));
    return c;
}

void ZKMidiKeyboardComponent::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                             bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    const bool valid = juce::isPositiveAndBelow (note, 128);
    // withAlpha replaces the alpha, so each white key that is up starts at 191 of 255, whatever
    // alpha its stored colour had.
    auto c = (valid ? keyColours[(size_t) note] : juce::Colour (noColour)).withAlpha ((juce::uint8) 0xbf);
    // A held white key drops its own colour altogether, whereas a black one is only tinted.
    if (isDown)
        c = findColour (keyDownOverlayColourId);
    c = withOverlays (note, c, isOver);

    g.setColour (c);
    g.fillRect (area);

    const auto orientation = getOrientation();
    const auto text = getWhiteNoteText (note);

    if (text.isNotEmpty())
    {
        // The height follows the key width up to a cap: a width of 10 gives 9, and anything from
        // about 13.4 gives 12.
        const auto font = juce::Font (juce::jmin (textKeyWidth * 0.9f, 12.0f)).withHorizontalScale (0.8f);
        g.setColour (textColour);
        g.setFont (font);

        // A key half under a scroll arrow has its name in the part that shows, or none when the name
        // does not fit there (rather than one cut by the arrow).
        auto textArea = area.withTrimmedLeft (1.0f).withTrimmedBottom (2.0f);
        if (orientation == horizontalKeyboard)
            for (auto* child : getChildren())
                if (child->isVisible() && child->getBoundsInParent().toFloat().intersects (textArea))
                {
                    // The arrow's centre decides which side is lost. With text from 21 to 40 and
                    // an arrow from 0 to 30, centre 15 lies left of 30.5, so 30 to 40 remains. A
                    // fully covered key is left with no width and fails the test below.
                    const auto arrow = child->getBoundsInParent().toFloat();
                    textArea = arrow.getCentreX() < textArea.getCentreX() ? textArea.withLeft (arrow.getRight())
                                                                           : textArea.withRight (arrow.getX());
                }
        const bool fits = textArea.getWidth() >= font.getStringWidthFloat (text);

        switch (orientation)
        {
            case horizontalKeyboard:          if (fits) g.drawText (text, textArea, juce::Justification::centredBottom, false); break;
            case verticalKeyboardFacingLeft:  g.drawText (text, area.reduced (2.0f), juce::Justification::centredLeft, false); break;
            case verticalKeyboardFacingRight: g.drawText (text, area.reduced (2.0f), juce::Justification::centredRight, false); break;
            default: break;
        }
    }

    if (lineColour.isTransparent())
        return;

    g.setColour (lineColour);

    // Each key draws only the edge it shares with the note below it; its other edge comes from the
    // next key.
    switch (orientation)
    {
        case horizontalKeyboard:          g.fillRect (area.withWidth (1.0f)); break;
        case verticalKeyboardFacingLeft:  g.fillRect (area.withHeight (1.0f)); break;
        case verticalKeyboardFacingRight: g.fillRect (area.withTrimmedTop (area.getHeight() - 1.0f)); break;
        default: break;
    }

    if (note != lastKey)
        return;

    switch (orientation)
    {
        // The last key has no successor to close it, so this line falls just outside its area: a
        // key from 100 to 120 gets it at 120 to 121.
        case horizontalKeyboard:          g.fillRect (area.expanded (1.0f, 0.0f).removeFromRight (1.0f)); break;
        case verticalKeyboardFacingLeft:  g.fillRect (area.expanded (0.0f, 1.0f).removeFromBottom (1.0f)); break;
        case verticalKeyboardFacingRight: g.fillRect (area.expanded (0.0f, 1.0f).removeFromTop (1.0f)); break;
        default: break;
    }
}

void ZKMidiKeyboardComponent::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                             bool isOver, juce::Colour noteFillColour)
{
    auto c = noteFillColour;
    const auto own = juce::isPositiveAndBelow (note, 128) ? keyColours[(size_t) note] : juce::Colour (noColour);

    // A coloured black key takes a third of each channel, fully opaque, so it stays darker than a
    // white key of the same colour: red 240 becomes 80.
    if (own.getARGB() != noColour)
        c = juce::Colour ((juce::uint8) (own.getRed() / 3), (juce::uint8) (own.getGreen() / 3),
                          (juce::uint8) (own.getBlue() / 3), (juce::uint8) 0xff);

    if (isDown)
        c = c.overlaidWith (findColour (keyDownOverlayColourId));
    c = withOverlays (note, c, isOver);

    g.setColour (c);
    g.fillRect (area);

    // A held key gets an outline instead of the lighter face below, which makes it look pressed
    // flat.
    if (isDown)
    {
        g.setColour (noteFillColour);
        g.drawRect (area);
        return;
    }

    g.setColour (c.brighter (0.4f));
    const float w = area.getWidth(), h = area.getHeight();

    switch (getOrientation())
    {
        // The face leaves an eighth free at both sides and at the key's tip: on a key 16 by 80 it
        // spans 2 to 14 across and 0 to 70 down. The vertical cases turn the same shape.
        case horizontalKeyboard:          g.fillRect (area.reduced (w / 8.0f, 0.0f).removeFromTop (h * 7.0f / 8.0f)); break;
        case verticalKeyboardFacingLeft:  g.fillRect (area.reduced (0.0f, h / 8.0f).removeFromRight (w * 7.0f / 8.0f)); break;
        case verticalKeyboardFacingRight: g.fillRect (area.reduced (0.0f, h / 8.0f).removeFromLeft (w * 7.0f / 8.0f)); break;
        default: break;
    }
}
