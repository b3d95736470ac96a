#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The widgets' own small pictures, drawn here from vector paths in white on transparent ground and kept
// in JUCE's image cache after their first use.
namespace ZKWidgetArtwork
{
juce::Image leftArrow();        // 45 x 84
juce::Image rightArrow();       // 45 x 84
juce::Image filledStar();       // 100 x 100
juce::Image outlinedStar();     // 100 x 100
juce::Image zoomIn();           // 128 x 128
juce::Image zoomOut();          // 128 x 128
} // namespace ZKWidgetArtwork
