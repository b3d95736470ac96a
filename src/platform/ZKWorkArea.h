#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The part of a display that windows may cover: the display without the panels and docks of the
// desktop, in logical pixels. One implementation per platform (ZKWorkArea_posix.cpp, ...).
namespace ZKWorkArea
{
juce::Rectangle<int> of (const juce::Displays::Display& display);
} // namespace ZKWorkArea
