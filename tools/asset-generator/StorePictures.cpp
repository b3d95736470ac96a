// The store view's pictures: the three state badges drawn over a product's cover (download, update,
// installed) and the refresh button with its hover picture.
#include "AssetGenerator.h"

namespace
{
// The badges are white marks; a faint dark rim keeps them readable on light covers.
const juce::Colour badgeRim (0x59000000);
const juce::Colour refreshInk (0xff3c3c3c);

void strokeWithRim (juce::Graphics& g, const juce::Path& path, float thickness)
{
    g.setColour (badgeRim);
    g.strokePath (path, juce::PathStrokeType (thickness + thickness * 0.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colours::white);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// An arc of a circle turning clockwise from `from` to `to` (radians, 0 at the top), and the arrow head
// at its end.
struct CircularArrow
{
    juce::Path arc, head;
};

CircularArrow circularArrow (float cx, float cy, float r, float from, float to, float headSize)
{
    CircularArrow a;
    a.arc.addCentredArc (cx, cy, r, r, 0.0f, from, to, true);

    const juce::Point<float> tip (cx + r * std::sin (to), cy - r * std::cos (to));
    const juce::Point<float> along (std::cos (to), std::sin (to));
    const juce::Point<float> across (-along.y, along.x);
    a.head.addTriangle (tip + along * headSize, tip - along * (headSize * 0.3f) + across * headSize,
                        tip - along * (headSize * 0.3f) - across * headSize);
    return a;
}

juce::Image refreshPicture (bool onGreySquare)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);

    if (onGreySquare)
    {
        g.setColour (juce::Colour (0xffd3d3d3));
        g.fillRect (0, 0, 60, 60);
    }
    else
    {
        g.setColour (refreshInk);
        g.drawRect (1, 1, 58, 58, 1);
    }

    const auto arrow = circularArrow (30.0f, 30.0f, 14.0f, 0.5f, 5.3f, 7.0f);
    g.setColour (refreshInk);
    g.strokePath (arrow.arc, juce::PathStrokeType (3.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillPath (arrow.head);
    return image;
}
} // namespace

// A downward arrow over an open tray.
ZK_REGISTER_PICTURE ("badge-download.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    juce::Path arrow;
    arrow.startNewSubPath (50.0f, 12.0f);
    arrow.lineTo (50.0f, 60.0f);
    arrow.startNewSubPath (30.0f, 42.0f);
    arrow.lineTo (50.0f, 62.0f);
    arrow.lineTo (70.0f, 42.0f);
    juce::Path tray;
    tray.startNewSubPath (14.0f, 64.0f);
    tray.lineTo (14.0f, 86.0f);
    tray.lineTo (86.0f, 86.0f);
    tray.lineTo (86.0f, 64.0f);
    juce::Path both (arrow);
    both.addPath (tray);
    strokeWithRim (g, both, 10.0f);
    return image;
});

// Two curved arrows chasing each other round a circle.
ZK_REGISTER_PICTURE ("badge-update.png", [] {
    juce::Image image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (image);
    const float pi = juce::MathConstants<float>::pi;
    juce::Path arcs, heads;
    for (int i = 0; i < 2; ++i)
    {
        const float from = 0.25f + (float) i * pi;
        const auto arrow = circularArrow (128.0f, 128.0f, 86.0f, from, from + pi - 0.75f, 34.0f);
        arcs.addPath (arrow.arc);
        heads.addPath (arrow.head);
    }
    const juce::PathStrokeType rim (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (badgeRim);
    g.strokePath (arcs, juce::PathStrokeType (30.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.strokePath (heads, rim);
    g.setColour (juce::Colours::white);
    g.strokePath (arcs, juce::PathStrokeType (22.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillPath (heads);
    return image;
});

// A check mark in a circle.
ZK_REGISTER_PICTURE ("badge-installed.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    juce::Path ring;
    ring.addEllipse (10.0f, 10.0f, 80.0f, 80.0f);
    juce::Path check;
    check.startNewSubPath (30.0f, 52.0f);
    check.lineTo (44.0f, 66.0f);
    check.lineTo (71.0f, 36.0f);
    juce::Path both (ring);
    both.addPath (check);
    strokeWithRim (g, both, 8.0f);
    return image;
});

// A circular arrow in a thin square frame, and the same arrow on a grey square for the mouse-over.
ZK_REGISTER_PICTURE ("store-refresh.png", [] { return refreshPicture (false); });
ZK_REGISTER_PICTURE ("store-refresh-hover.png", [] { return refreshPicture (true); });
