#pragma once

#include "effects/ZKRelativePathResolver.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/PixelTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace elementtest
{
using LookAndFeelScope = pixeltest::ScopedLookAndFeel;
using pixeltest::inkBounds;
using pixeltest::render;
using pixeltest::saveSnapshot;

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

// A left-button event at a position of the component.
inline juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    return pixeltest::mouseEvent (c, { x, y }, juce::ModifierKeys::leftButtonModifier);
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
