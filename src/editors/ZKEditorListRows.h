#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ZKModalManager;

// The row look and the delete question that the preset editor's lists share.
namespace ZKEditorListRows
{
// A selected row light blue; odd unselected rows a shade toward the text colour; others untouched.
void paintRowBackground (juce::Component& table, juce::Graphics& g, int rowNumber, int width, int height, bool selected);

// The cell's text, left-aligned and shortened with an ellipsis, `inset` pixels in from both sides,
// then a 1-px line at its right edge.
void paintCell (juce::Component& table, juce::Graphics& g, const juce::String& text, int width, int height, bool selected,
                int inset = 2);

// Asks the question (yes/no, 300 x 110 over the other dialogs). On "Yes", while the owner still
// exists, the elements still in a parent are removed through the undo manager as one step, then
// afterRemoving runs. "No" and a click outside do nothing.
void askThenRemove (juce::Component& owner, ZKModalManager& modals, const juce::String& question,
                    const juce::Array<juce::ValueTree>& elements, juce::UndoManager& undo,
                    std::function<void()> afterRemoving);
} // namespace ZKEditorListRows
