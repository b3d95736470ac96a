#include "ui/shell/ZKShellPictures.h"

juce::Image ZKShellPictures::getBackgroundPicture()
{
    juce::Image image (juce::Image::RGB, 1334, 750, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2d34), 0, 0, juce::Colour (0xff14161a), 1334, 750, false));
    g.fillAll();
    return image;
}

juce::Image ZKShellPictures::getClosePicture()
{
    juce::Image image (juce::Image::ARGB, 46, 36, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff404040));
    for (int i = 0; i < 7; ++i)
    {
        g.fillEllipse (13.0f + i * 3.0f, 8.0f + i * 3.0f, 3.0f, 3.0f);
        g.fillEllipse (31.0f - i * 3.0f, 8.0f + i * 3.0f, 3.0f, 3.0f);
    }
    return image;
}

juce::Font ZKShellPictures::getRegularFont (float height)
{
    return juce::Font (height);
}
