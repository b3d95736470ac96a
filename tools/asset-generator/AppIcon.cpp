// The program's icon, which the Windows program carries for Explorer, the taskbar and its windows.
// Drawn once at 256 pixels; the generator writes the icon file's smaller sizes from it.
#include "AssetGenerator.h"

// A slate tile with a glow, three keys of a keyboard and a sampled wave rising out of them.
ZK_REGISTER_PICTURE ("app-icon.ico", [] {
    const int size = 256;
    const float s = (float) size;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);

    const auto tile = juce::Rectangle<float> (8.0f, 8.0f, s - 16.0f, s - 16.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff34475c), tile.getX(), tile.getY(),
                                             juce::Colour (0xff14171c), tile.getRight(), tile.getBottom(), false));
    g.fillRoundedRectangle (tile, 44.0f);

    juce::ColourGradient glow (juce::Colour (0xff4fb6e8).withAlpha (0.35f), s * 0.5f, s * 0.42f,
                               juce::Colour (0xff4fb6e8).withAlpha (0.0f), s * 0.5f + 120.0f, s * 0.42f, true);
    g.setGradientFill (glow);
    g.fillEllipse (s * 0.5f - 120.0f, s * 0.42f - 120.0f, 240.0f, 240.0f);

    // The keys: three white keys with two black ones between them, along the bottom of the tile.
    const float keysTop = 160.0f, keysBottom = 222.0f, left = 40.0f, keyWidth = 58.0f, gap = 4.0f;
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (juce::Colour (0xfff2f4f7));
        g.fillRoundedRectangle (left + i * (keyWidth + gap), keysTop, keyWidth, keysBottom - keysTop, 7.0f);
    }
    g.setColour (juce::Colour (0xff1b1f26));
    for (int i = 1; i < 3; ++i)
        g.fillRoundedRectangle (left + i * (keyWidth + gap) - 16.0f - gap / 2.0f, keysTop, 32.0f, 36.0f, 5.0f);

    // The wave: a decaying sine drawn as a bright stroke above the keys.
    juce::Path wave;
    const float baseY = 104.0f, x0 = 34.0f, x1 = s - 34.0f;
    for (int i = 0; i <= 200; ++i)
    {
        const float t = (float) i / 200.0f;
        const float x = x0 + t * (x1 - x0);
        const float y = baseY - 58.0f * std::exp (-2.6f * t) * std::sin (t * juce::MathConstants<float>::twoPi * 3.5f);
        if (i == 0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }
    g.setColour (juce::Colour (0xff4fb6e8));
    g.strokePath (wave, juce::PathStrokeType (13.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.strokePath (wave, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
});
