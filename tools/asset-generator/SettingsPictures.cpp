// The pictures of the settings dialogs: the white close X, the two tab pictures of the preferences
// and the console's back arrow.
#include "AssetGenerator.h"

namespace
{
void dot (juce::Graphics& g, float cx, float cy, float size)
{
    g.fillEllipse (cx - size / 2, cy - size / 2, size, size);
}

juce::Path gearWheel (float cx, float cy, float outer, float inner, int teeth)
{
    juce::Path p;
    for (int i = 0; i < teeth * 2; ++i)
    {
        const float a0 = juce::MathConstants<float>::twoPi * (float) i / (float) (teeth * 2);
        const float a1 = juce::MathConstants<float>::twoPi * (float) (i + 1) / (float) (teeth * 2);
        const float r = (i % 2 == 0) ? outer : inner;
        const auto point = [&] (float a) { return juce::Point<float> (cx + r * std::sin (a), cy - r * std::cos (a)); };
        if (i == 0)
            p.startNewSubPath (point (a0));
        else
            p.lineTo (point (a0));
        p.lineTo (point (a1));
    }
    p.closeSubPath();
    p.addEllipse (cx - inner * 0.4f, cy - inner * 0.4f, inner * 0.8f, inner * 0.8f);
    p.setUsingNonZeroWinding (false);
    return p;
}
} // namespace

// A white X of dots for the close buttons of the dark dialogs.
ZK_REGISTER_PICTURE ("close-dots.png", [] {
    juce::Image image (juce::Image::ARGB, 400, 400, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    const float c = 200.0f, step = 40.0f, size = 46.0f;
    for (int i = -4; i <= 4; ++i)
    {
        dot (g, c + i * step, c + i * step, size);
        if (i != 0)
            dot (g, c + i * step, c - i * step, size);
    }
    return image;
});

// A clipboard: board, clip and three lines of text.
ZK_REGISTER_PICTURE ("tab-general.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (22.0f, 16.0f, 56.0f, 74.0f, 6.0f, 5.0f);
    g.fillRoundedRectangle (36.0f, 9.0f, 28.0f, 14.0f, 4.0f);
    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (33.0f, 38.0f + i * 14.0f, i == 2 ? 22.0f : 34.0f, 5.0f, 2.5f);
    return image;
});

// Three gear wheels of different sizes.
ZK_REGISTER_PICTURE ("tab-engine.png", [] {
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillPath (gearWheel (38.0f, 58.0f, 30.0f, 23.0f, 10));
    g.fillPath (gearWheel (74.0f, 30.0f, 19.0f, 14.0f, 8));
    g.fillPath (gearWheel (78.0f, 76.0f, 15.0f, 11.0f, 7));
    return image;
});

// A left-pointing arrow of grey dots.
ZK_REGISTER_PICTURE ("back-arrow.png", [] {
    juce::Image image (juce::Image::ARGB, 46, 36, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff7a7a7a));
    const float step = 3.6f, size = 3.2f, tipX = 12.0f, cy = 18.0f;
    dot (g, tipX, cy, size);
    for (int i = 0; i <= 6; ++i)
        dot (g, tipX + 6.0f + i * step, cy, size);
    for (int i = 1; i <= 3; ++i)
    {
        dot (g, tipX + i * step, cy - i * step, size);
        dot (g, tipX + i * step, cy + i * step, size);
    }
    return image;
});
