#pragma once

#include "effects/ZKRelativePathResolver.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/ZKLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace elementtest
{
// Installs the program's look and feel as JUCE's default for the life of the object.
struct LookAndFeelScope
{
    LookAndFeelScope() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~LookAndFeelScope() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    ZKLookAndFeel lookAndFeel;
};

// Resolves preset paths as children of one folder, like the file manager does for the preset folder.
struct FolderResolver : ZKRelativePathResolver
{
    juce::File folder = zktest::makeTempFolder ("pictures");

    juce::String resolveRelativePath (const juce::String& path) const override
    {
        const auto f = folder.getChildFile (path.replaceCharacter ('\\', '/'));
        return f.existsAsFile() ? f.getFullPathName() : juce::String();
    }
};

// A mouse event at a position of the component, from the main mouse source.
inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p (x, y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now,
                             p, now, 1, false);
}

// A click as a button receives it: pressed and released inside.
inline void click (juce::Button& b)
{
    const auto e = mouseAt (b, 2.0f, 2.0f);
    auto& c = static_cast<juce::Component&> (b);
    c.mouseDown (e);
    c.mouseUp (e);
}

// A picture of one colour, or of bands of colours (one band per frame, stacked or side by side).
inline juce::Image bands (const juce::Array<juce::Colour>& colours, int frameWidth, int frameHeight, bool stacked = true)
{
    const auto n = colours.size();
    juce::Image image (juce::Image::ARGB, stacked ? frameWidth : frameWidth * n, stacked ? frameHeight * n : frameHeight, true);
    juce::Graphics g (image);
    for (int i = 0; i < n; ++i)
    {
        g.setColour (colours[i]);
        if (stacked)
            g.fillRect (0, i * frameHeight, frameWidth, frameHeight);
        else
            g.fillRect (i * frameWidth, 0, frameWidth, frameHeight);
    }
    return image;
}

inline juce::File writePng (const juce::File& file, const juce::Image& image)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

// The component drawn into a transparent ARGB picture.
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Saves a picture as <name>.png into $CORVALINTHROP_SNAPSHOT_DIR (default build/snapshots).
inline juce::File saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("CORVALINTHROP_SNAPSHOT_DIR", {});
    const juce::File folder = dir.isNotEmpty() ? juce::File (dir)
                                               : juce::File (CORVALINTHROP_REPO_DIR).getChildFile ("build/snapshots");
    return writePng (folder.getChildFile (name + ".png"), image);
}

// The smallest rectangle of pixels for which the test holds.
inline juce::Rectangle<int> inkBounds (const juce::Image& image, const std::function<bool (juce::Colour)>& isInk)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isInk (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

// Whether two colours match within the rounding of blending.
inline ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto d = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };
    if (d (actual.getAlpha(), expected.getAlpha()) <= tolerance && d (actual.getRed(), expected.getRed()) <= tolerance
        && d (actual.getGreen(), expected.getGreen()) <= tolerance && d (actual.getBlue(), expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}

// Records the attributes changed in a tree, and how often.
struct ChangeRecorder : juce::ValueTree::Listener
{
    juce::Array<juce::Identifier> changes;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { changes.add (id); }
};
} // namespace elementtest
