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
