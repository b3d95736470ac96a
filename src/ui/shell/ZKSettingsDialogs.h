#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ZKAudioProcessor;
class ZKModalManager;

// The settings dialogs of the main menu and the pictures they share.
namespace ZKSettingsDialogs
{
// Menu kinds: -9 preferences, 9 instrument settings, 17 about box, -15 log console. Each is shown on
// top of the dialogs already shown; other kinds do nothing.
void show (int kind, ZKAudioProcessor& processor, ZKModalManager& modals, juce::Rectangle<int> mainViewBounds);

// The 400 x 400 white X of dots of the dark dialogs' close buttons.
juce::Image getClosePicture();
// The 46 x 36 grey arrow of the back buttons.
juce::Image getBackPicture();
// The 100 x 100 tab pictures of the preferences.
juce::Image getGeneralTabPicture();
juce::Image getEngineTabPicture();

// An image button drawn at opacity 1.0, 0.8 under the mouse and 0.3 while pressed.
void setUpIconButton (juce::ImageButton& button, const juce::Image& picture);
} // namespace ZKSettingsDialogs
