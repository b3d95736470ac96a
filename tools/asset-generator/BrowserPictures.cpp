// The library browser's icons: new folder, options, the row menu's three dots and the favourite
// stars.
#include "AssetGenerator.h"

namespace
{
const juce::Colour iconGrey (0xff6b6b6b);

// Takes the outer radius first, while JUCE's addStar wants the inner one first, hence the swapped
// order in the call. The start angle of 0 points one tip straight up.
juce::Path starPath (float cx, float cy, float outer, float inner)
{
    juce::Path p;
    p.addStar ({ cx, cy }, 5, inner, outer, 0.0f);
    return p;
}
} // namespace

// A folder with a plus sign.
ZK_REGISTER_PICTURE ("browser-new-folder.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    juce::Path folder;
    folder.startNewSubPath (14.0f, 28.0f);
    folder.lineTo (40.0f, 28.0f);
    folder.lineTo (46.0f, 36.0f);
    folder.lineTo (86.0f, 36.0f);
    folder.lineTo (86.0f, 78.0f);
    folder.lineTo (14.0f, 78.0f);
    folder.closeSubPath();
    g.setColour (iconGrey);
    // Half of the stroke's width falls outside the path, so the folder spans 11 to 89 across.
    g.strokePath (folder, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // Both bars of the plus are centred on (50, 57), the middle of the folder's body between y 36
    // and 78; move them together.
    g.fillRoundedRectangle (47.0f, 44.0f, 6.0f, 26.0f, 3.0f);
    g.fillRoundedRectangle (37.0f, 54.0f, 26.0f, 6.0f, 3.0f);
    return image;
});

// Three horizontal bars.
ZK_REGISTER_PICTURE ("browser-options.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (iconGrey);
    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (20.0f, 28.0f + i * 20.0f, 60.0f, 7.0f, 3.5f);
    return image;
});

// Three dots in a row.
ZK_REGISTER_PICTURE ("browser-dots.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (iconGrey);
    // The dots start at x 22, 44 and 66, and the last ends at 78, leaving 22 pixels free on both
    // sides.
    for (int i = 0; i < 3; ++i)
        g.fillEllipse (22.0f + i * 22.0f, 44.0f, 12.0f, 12.0f);
    return image;
});

// A filled golden star.
ZK_REGISTER_PICTURE ("star-filled.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffe8a317));
    // The centre sits below the middle because a five-pointed star reaches further up than down:
    // its top is at 6, its lower tips near 89.
    g.fillPath (starPath (50.0f, 52.0f, 46.0f, 20.0f));
    return image;
});

// The outline of a star.
ZK_REGISTER_PICTURE ("star-outline.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff808080));
    // The radius is smaller than the filled star's because the stroke adds width outside the path;
    // mitred joins keep the tips pointed.
    g.strokePath (starPath (50.0f, 52.0f, 42.0f, 18.0f), juce::PathStrokeType (6.0f, juce::PathStrokeType::mitered));
    return image;
});
