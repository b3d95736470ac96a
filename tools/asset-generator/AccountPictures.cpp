// The back arrow of the login forms and the new-version prompt's badge.
#include "AssetGenerator.h"

// A left-pointing arrow of grey dots: a shaft and two wings meeting at the tip.
ZK_REGISTER_PICTURE ("login-back.png", [] {
    juce::Image image (juce::Image::ARGB, 46, 36, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff5a5a5a));

    const float tipX = 13.0f, cy = 18.0f, step = 3.5f, dot = 3.2f;
    const auto put = [&] (float x, float y) { g.fillEllipse (x - dot / 2, y - dot / 2, dot, dot); };

    for (int i = 0; i <= 6; ++i)
        put (tipX + i * step, cy);
    for (int i = 1; i <= 3; ++i)
    {
        put (tipX + i * step, cy - i * step);
        put (tipX + i * step, cy + i * step);
    }
    return image;
});

// A round badge with an upward arrow over a bar: something newer waits to be fetched.
ZK_REGISTER_PICTURE ("version-prompt-icon.png", [] {
    const int w = 60, h = 57;
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);

    const auto disc = juce::Rectangle<float> (1.5f, 0.5f, 56.0f, 56.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4fb6e8), disc.getX(), disc.getY(),
                                             juce::Colour (0xff1f6fa8), disc.getRight(), disc.getBottom(), false));
    g.fillEllipse (disc);
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.drawEllipse (disc.reduced (1.5f), 2.0f);

    juce::Path arrow;
    const float cx = disc.getCentreX();
    arrow.startNewSubPath (cx, 11.0f);
    arrow.lineTo (cx + 13.0f, 25.0f);
    arrow.lineTo (cx + 5.5f, 25.0f);
    arrow.lineTo (cx + 5.5f, 37.0f);
    arrow.lineTo (cx - 5.5f, 37.0f);
    arrow.lineTo (cx - 5.5f, 25.0f);
    arrow.lineTo (cx - 13.0f, 25.0f);
    arrow.closeSubPath();
    g.setColour (juce::Colours::white);
    g.fillPath (arrow);
    g.fillRoundedRectangle (cx - 14.0f, 41.0f, 28.0f, 4.5f, 2.0f);
    return image;
});
