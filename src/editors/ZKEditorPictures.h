#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The preset editor's embedded pictures.
namespace ZKEditorPictures
{
juce::Image back();       // 46 x 36
juce::Image undo();       // 60 x 60, an arrow turning counter-clockwise
juce::Image redo();       // 60 x 60, an arrow turning clockwise
juce::Image listView();   // 60 x 60, "G" over table lines
juce::Image mapperView(); // 60 x 60, "SM" over piano keys

// Gives an image button one picture for its three states at the given opacities, with no overlay.
void setButtonPicture (juce::ImageButton& button, const juce::Image& picture, float normal, float over, float down);
} // namespace ZKEditorPictures
