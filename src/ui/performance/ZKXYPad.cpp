/*
 * Turns pointer positions into a pair of 0..1 values and draws the marker where those values put
 * it. Presses and drags pass through setValuesFromPosition to setValues, so listeners hear a drag
 * just as they hear a change made from code. Mapping and painting share usableDiameter, which
 * keeps the marker under the pointer.
 */
#include "ui/performance/ZKXYPad.h"

#include "ui/widgets/ZKLookAndFeel.h"

#include <cmath>

ZKXYPad::ZKXYPad() = default;
ZKXYPad::~ZKXYPad() = default;

void ZKXYPad::setValues (float x, float y)
{
    x = std::isfinite (x) ? juce::jlimit (0.0f, 1.0f, x) : 0.0f;
    y = std::isfinite (y) ? juce::jlimit (0.0f, 1.0f, y) : 0.0f;
    if (x == xValue && y == yValue)
        return;

    // Stored before the listeners run, so one that calls setValues again with the same pair stops
    // at the check above instead of recursing.
    xValue = x;
    yValue = y;
    repaint();

    // Runs over a copy, so a listener may remove itself during the call.
    for (auto* l : juce::Array<Listener*> (listeners))
        l->xyPadValueChanged (this, x, y);
}

void ZKXYPad::setMarkerDiameter (float diameter)
{
    markerDiameter = std::isfinite (diameter) ? juce::jmax (0.0f, diameter) : 10.0f;
}

float ZKXYPad::usableDiameter() const
{
    return juce::jmin (markerDiameter, (float) juce::jmin (getWidth(), getHeight()));
}

void ZKXYPad::setValuesFromPosition (float px, float py)
{
    if (! isEnabled())
        return;

    const auto r = usableDiameter() / 2.0f;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // A pad no larger than its marker has no room to move it in: the values stay.
    if (! (w - 2.0f * r > 0.0f) || ! (h - 2.0f * r > 0.0f))
        return;

    // With w 110 and a marker of 10, r is 5: px 55 gives 50 / 100 = 0.5, while px 0 is held at 5
    // and gives 0.
    const auto x = (juce::jlimit (r, w - r, px) - r) / (w - 2.0f * r);
    const auto y = ((h - r) - juce::jlimit (r, h - r, py)) / (h - 2.0f * r);
    setValues (x, y);
}

void ZKXYPad::setEnabledIfChanged (bool shouldBeEnabled)
{
    if (isEnabled() == shouldBeEnabled)
        return;

    setEnabled (shouldBeEnabled);
    repaint();
}

void ZKXYPad::addListener (Listener* listener)
{
    listeners.addIfNotAlreadyThere (listener);
}

void ZKXYPad::removeListener (Listener* listener)
{
    listeners.removeFirstMatchingValue (listener);
}

void ZKXYPad::mouseDown (const juce::MouseEvent& e)
{
    setValuesFromPosition (e.position.x, e.position.y);
}

void ZKXYPad::mouseDrag (const juce::MouseEvent& e)
{
    setValuesFromPosition (e.position.x, e.position.y);
}

void ZKXYPad::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (outlineColour);
    ZKLookAndFeel::drawVisibleOutline (g, getLocalBounds());

    const auto d = usableDiameter();
    const auto r = d / 2.0f;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // Inverse of the mapping in setValuesFromPosition: with w 110 and r 5, 0.5 lands at 100 * 0.5
    // + 5 = 55.
    const auto cx = (w - 2.0f * r) * xValue + r;
    const auto cy = (h - r) - (h - 2.0f * r) * yValue;
    const auto alpha = (juce::uint8) (isEnabled() ? 255 : 128);
    const juce::Rectangle<float> marker (cx - r, cy - r, d, d);

    // A pad far larger than the screen mostly has its marker out of sight.
    if (! marker.expanded (1.0f).intersects (g.getClipBounds().toFloat()))
        return;

    g.setColour (markerOutlineColour.withAlpha (alpha));
    g.drawEllipse (marker, 1.0f);
    g.setColour (markerFillColour.withAlpha (alpha));
    g.fillEllipse (marker);
}
