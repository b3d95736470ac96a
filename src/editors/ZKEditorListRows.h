#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The row look that the preset editor's tables share.
namespace ZKEditorListRows
{
// A selected row light blue; odd unselected rows a shade toward the text colour; others untouched.
void paintRowBackground (juce::Component& table, juce::Graphics& g, int rowNumber, int width, int height, bool selected);

// The cell's text, left-aligned and shortened with an ellipsis, `inset` pixels in from both sides,
// then a 1-px line at its right edge.
void paintCell (juce::Component& table, juce::Graphics& g, const juce::String& text, int width, int height, bool selected,
                int inset = 2);
} // namespace ZKEditorListRows
