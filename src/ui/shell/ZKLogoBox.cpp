#include "ui/shell/ZKMainViewScreen.h"


juce::Image ZKLogoBox::getMark()
{
    static const juce::int64 cacheKey = juce::String ("ZKLogoBox.mark").hashCode64();

    auto mark = juce::ImageCache::getFromHashCode (cacheKey);
    if (mark.isValid())
        return mark;

    // A "C" open to the right with a short wave inside it, in white: a mark, not a control (a ring
    // crossed by a bar reads as an off switch).
    mark = juce::Image (juce::Image::ARGB, markWidth, markHeight, true);
    {
        juce::Graphics g (mark);
        g.setColour (juce::Colours::white);
        juce::Path letter;
        letter.addCentredArc (13.0f, 12.5f, 10.5f, 10.5f, 0.0f, juce::MathConstants<float>::pi * 0.25f,
                              juce::MathConstants<float>::pi * 1.75f, true);
        g.strokePath (letter, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        juce::Path wave;
        wave.startNewSubPath (7.5f, 12.5f);
        wave.quadraticTo (10.0f, 6.5f, 12.5f, 12.5f);
        wave.quadraticTo (15.0f, 18.5f, 17.5f, 12.5f);
        g.strokePath (wave, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    juce::ImageCache::addImageToCache (mark, cacheKey);
    return mark;
}

void ZKLogoBox::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));

    const juce::Rectangle<float> area ((float) (int) ((getWidth() - markWidth) * 0.5), (getHeight() - markHeight) * 0.5f,
                                       (float) markWidth, (float) markHeight);
    g.setOpacity (1.0f);
    g.drawImage (getMark(), area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}
