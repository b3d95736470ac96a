// The editor's background and the close picture of the white dialogs.
#include "AssetGenerator.h"

// A dark stage: a slate gradient lit by two soft glows, with faint horizontal lines like the grain
// of a speaker cloth.
ZK_REGISTER_PICTURE ("shell-background.jpg", [] {
    const int w = 1334, h = 750;
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff262b33), 0.0f, 0.0f,
                                             juce::Colour (0xff101216), (float) w, (float) h, false));
    g.fillAll();

    const auto glow = [&g] (float cx, float cy, float radius, juce::Colour colour)
    {
        juce::ColourGradient gradient (colour, cx, cy, colour.withAlpha (0.0f), cx + radius, cy, true);
        g.setGradientFill (gradient);
        g.fillEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f);
    };
    glow (w * 0.28f, h * 0.30f, 620.0f, juce::Colour (0xff3a5068).withAlpha (0.45f));
    glow (w * 0.80f, h * 0.78f, 520.0f, juce::Colour (0xff5a3d52).withAlpha (0.30f));

    g.setColour (juce::Colours::white.withAlpha (0.025f));
    for (int y = 0; y < h; y += 4)
        g.fillRect (0, y, w, 1);

    return image;
});

// An X of dots, dark grey, for dialogs that stand on white.
ZK_REGISTER_PICTURE ("close-dark.png", [] {
    juce::Image image (juce::Image::ARGB, 46, 36, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff3a3a3a));

    const float cx = 23.0f, cy = 18.0f, step = 3.5f, dot = 3.2f;
    for (int i = -3; i <= 3; ++i)
    {
        g.fillEllipse (cx + i * step - dot / 2, cy + i * step - dot / 2, dot, dot);
        if (i != 0)
            g.fillEllipse (cx + i * step - dot / 2, cy - i * step - dot / 2, dot, dot);
    }
    return image;
});
