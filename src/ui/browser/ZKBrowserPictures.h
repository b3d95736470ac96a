#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The library browser's own icons, embedded as PNG.
namespace ZKBrowserPictures
{
juce::Image back(); // the back picture the dialogs share
juce::Image newFolder();
juce::Image options();
juce::Image threeDots();
juce::Image starFilled();
juce::Image starOutline();

// The store's state badges (white marks) and its refresh button with the mouse-over picture.
juce::Image downloadBadge();
juce::Image updateBadge();
juce::Image installedBadge();
juce::Image refresh();
juce::Image refreshHover();

// Sets up an icon button: the picture at opacity 1.0, 0.8 under the mouse, 0.3 pressed, no overlay.
void setUpIconButton (juce::ImageButton& button, const juce::Image& picture);
} // namespace ZKBrowserPictures
