#pragma once

#include <juce_graphics/juce_graphics.h>

class ZKAudioProcessor;
class ZKModalManager;

namespace ZKSettingsDialogs
{
// Opens the dialog of a main-menu kind: 9 preferences, 17 instrument settings, -9 about, -15 console.
void show (int kind, ZKAudioProcessor& processor, ZKModalManager& modals, juce::Rectangle<int> mainViewBounds);
} // namespace ZKSettingsDialogs
