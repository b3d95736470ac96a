#include "ui/widgets/ZKWidgetArtwork.h"

#include <cmath>

namespace
{
// Each picture has its own key in the image cache.
enum : juce::int64
{
    leftArrowKey = 0x5a4b417231,
    rightArrowKey,
    filledStarKey,
    outlinedStarKey,
    zoomInKey,
    zoomOutKey
};

juce::Image cached (juce::int64 key, int w, int h, const std::function<void (juce::Graphics&)>& draw)
{
    auto image = juce::ImageCache::getFromHashCode (key);
    if (image.isValid())
        return image;

    image = juce::Image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        draw (g);
    }
    juce::ImageCache::addImageToCache (image, key);
    return image;
}

// A chevron pointing left or right, drawn as a thick stroke with round ends.
juce::Image arrow (juce::int64 key, bool pointsRight)
{
    return cached (key, 45, 84, [pointsRight] (juce::Graphics& g) {
        const float tipX = pointsRight ? 36.0f : 9.0f, tailX = pointsRight ? 9.0f : 36.0f;
        juce::Path p;
        p.startNewSubPath (tailX, 8.0f);
        p.lineTo (tipX, 42.0f);
        p.lineTo (tailX, 76.0f);
        g.strokePath (p, juce::PathStrokeType (8.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    });
}

juce::Path starPath()
{
    juce::Path p;
    p.addStar ({ 50.0f, 53.0f }, 5, 19.0f, 46.0f, 0.0f);
    return p;
}

// A magnifying glass with a plus or a minus in its lens, kept clear of the picture's edges so that
// glasses drawn side by side stay apart.
juce::Image magnifier (juce::int64 key, bool plus)
{
    return cached (key, 128, 128, [plus] (juce::Graphics& g) {
        const juce::PathStrokeType thin (11.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        g.drawEllipse (24.0f, 24.0f, 60.0f, 60.0f, 11.0f);

        juce::Path handle;
        handle.startNewSubPath (78.0f, 78.0f);
        handle.lineTo (104.0f, 104.0f);
        g.strokePath (handle, juce::PathStrokeType (16.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        juce::Path sign;
        sign.startNewSubPath (40.0f, 54.0f);
        sign.lineTo (68.0f, 54.0f);
        if (plus)
        {
            sign.startNewSubPath (54.0f, 40.0f);
            sign.lineTo (54.0f, 68.0f);
        }
        g.strokePath (sign, thin);
    });
}
} // namespace

namespace ZKWidgetArtwork
{
juce::Image leftArrow() { return arrow (leftArrowKey, false); }
juce::Image rightArrow() { return arrow (rightArrowKey, true); }

juce::Image filledStar()
{
    return cached (filledStarKey, 100, 100, [] (juce::Graphics& g) { g.fillPath (starPath()); });
}

juce::Image outlinedStar()
{
    return cached (outlinedStarKey, 100, 100, [] (juce::Graphics& g) {
        g.strokePath (starPath(), juce::PathStrokeType (6.0f, juce::PathStrokeType::curved));
    });
}

juce::Image zoomIn() { return magnifier (zoomInKey, true); }
juce::Image zoomOut() { return magnifier (zoomOutKey, false); }
} // namespace ZKWidgetArtwork
