#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The shell's own pictures and fonts.
namespace ZKShellPictures
{
// The 1334 x 750 picture behind the editor's views.
juce::Image getBackgroundPicture();
// The 46 x 36 close picture of the dialogs that are white.
juce::Image getClosePicture();
// The program's regular font at the given height.
juce::Font getRegularFont (float height);
} // namespace ZKShellPictures
