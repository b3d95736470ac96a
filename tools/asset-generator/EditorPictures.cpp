// The preset editor's pictures: the menu chevron, the back arrow, undo and redo, and the two view
// icons of the samples bar.
#include "AssetGenerator.h"

// A light downward chevron with rounded ends.
ZK_REGISTER_PICTURE ("chevron.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    juce::Path path;
    path.startNewSubPath (22.0f, 36.0f);
    path.lineTo (50.0f, 66.0f);
    path.lineTo (78.0f, 36.0f);
    g.setColour (juce::Colour (0xffe6e6e6));
    g.strokePath (path, juce::PathStrokeType (11.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
});

namespace
{
const juce::Colour iconInk (0xff3c3c3c);

// A three-quarter circle with an arrow head at its open end; clockwise or counter-clockwise.
juce::Image turningArrow (bool clockwise)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    const float cx = 30.0f, cy = 32.0f, r = 17.0f;
    const float start = clockwise ? -2.4f : 2.4f, end = clockwise ? 1.6f : -1.6f;
    juce::Path arc;
    arc.addCentredArc (cx, cy, r, r, 0.0f, start, end, true);
    g.setColour (iconInk);
    g.strokePath (arc, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The head where the arc arrives, pointing on along the direction of travel: it is the head that
    // tells which way the arrow turns.
    const juce::Point<float> tip (cx + r * std::sin (end), cy - r * std::cos (end));
    const float direction = clockwise ? 1.0f : -1.0f;
    const juce::Point<float> along (direction * std::cos (end), direction * std::sin (end));
    const juce::Point<float> across (-along.y, along.x);
    juce::Path head;
    head.addTriangle (tip + along * 9.0f, tip + across * 9.0f - along * 3.0f, tip - across * 9.0f - along * 3.0f);
    g.fillPath (head);
    return image;
}
} // namespace

// A left-pointing arrow on a short shaft.
ZK_REGISTER_PICTURE ("editor-back.png", [] {
    juce::Image image (juce::Image::ARGB, 46, 36, true);
    juce::Graphics g (image);
    g.setColour (iconInk);
    juce::Path arrow;
    arrow.startNewSubPath (22.0f, 9.0f);
    arrow.lineTo (12.0f, 18.0f);
    arrow.lineTo (22.0f, 27.0f);
    arrow.startNewSubPath (12.0f, 18.0f);
    arrow.lineTo (35.0f, 18.0f);
    g.strokePath (arrow, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
});

ZK_REGISTER_PICTURE ("editor-undo.png", [] { return turningArrow (false); });
ZK_REGISTER_PICTURE ("editor-redo.png", [] { return turningArrow (true); });

// A bold "G" above three table lines.
ZK_REGISTER_PICTURE ("list-view.png", [] {
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffe6e6e6));
    g.setFont (juce::Font (26.0f, juce::Font::bold));
    g.drawText ("G", 0, 4, 60, 26, juce::Justification::centred);
    for (int i = 0; i < 3; ++i)
        g.fillRect (10, 36 + i * 7, 40, 3);
    return image;
});

// "SM" above a strip of piano keys.
ZK_REGISTER_PICTURE ("mapper-view.png", [] {
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xffe6e6e6));
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText ("SM", 0, 4, 60, 24, juce::Justification::centred);
    g.fillRect (8, 34, 44, 20);
    g.setColour (juce::Colour (0xff393939));
    for (int i = 1; i < 6; ++i)
        g.fillRect (8 + i * 44 / 6, 34, 1, 20);
    for (int i : { 1, 2, 4 })
        g.fillRect (8 + i * 44 / 6 - 3, 34, 6, 12);
    return image;
});
