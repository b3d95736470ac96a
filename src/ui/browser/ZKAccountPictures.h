#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The pictures of the account dialogs.
namespace ZKAccountPictures
{
// The 46 x 36 arrow of the login dialog's back and close buttons.
juce::Image getBackPicture();
// The 60 x 57 badge of the new-version prompt.
juce::Image getVersionPromptIcon();

// Shows the picture at full strength, 0.8 under the mouse and 0.3 while pressed.
void setIconImages (juce::ImageButton& button, const juce::Image& picture);
} // namespace ZKAccountPictures
