#pragma once

#include "ui/widgets/ZKLookAndFeel.h"
#include "support/Snapshots.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace pixeltest
{
// Installs the program's look and feel as JUCE's default for the life of the object.
struct ScopedLookAndFeel
{
    ScopedLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~ScopedLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    ZKLookAndFeel lookAndFeel;
};

// A mouse event at a position of the component, as the mouse source would deliver it.
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods,
                                    int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, position, now, clicks, false);
}

// The component drawn into an image (transparent where it draws nothing).
inline juce::Image render (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

// Saves an image as PNG into $CORVALINTHROP_SNAPSHOT_DIR (default: build/snapshots).
inline juce::File saveSnapshot (const juce::Image& image, const juce::String& name)
{
    return zktest::saveSnapshot (image, name);
}

// The smallest rectangle holding every pixel for which the test holds.
inline juce::Rectangle<int> inkBounds (const juce::Image& image, const std::function<bool (juce::Colour)>& isInk)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isInk (image.getPixelAt (x, y)))
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

inline bool visible (juce::Colour c) { return c.getAlpha() > 60; }
} // namespace pixeltest
