#include "editors/ZKEditorListRows.h"

namespace ZKEditorListRows
{
void paintRowBackground (juce::Component& table, juce::Graphics& g, int rowNumber, int width, int height, bool selected)
{
    if (selected)
    {
        g.setColour (juce::Colour (0xffadd8e6));
        g.fillRect (0, 0, width, height);
    }
    else if (rowNumber % 2 == 1)
    {
        auto& lf = table.getLookAndFeel();
        g.setColour (lf.findColour (juce::ListBox::backgroundColourId)
                         .interpolatedWith (lf.findColour (juce::ListBox::textColourId), 0.03f));
        g.fillRect (0, 0, width, height);
    }
}

void paintCell (juce::Component& table, juce::Graphics& g, const juce::String& text, int width, int height, bool selected,
               int inset)
{
    auto& lf = table.getLookAndFeel();
    g.setColour (selected ? juce::Colour (0xff00008b) : lf.findColour (juce::ListBox::textColourId));
    g.setFont ((float) height * 0.7f);
    g.drawText (text, inset, 0, width - 2 * inset, height, juce::Justification::centredLeft, true);
    g.setColour (lf.findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}
} // namespace ZKEditorListRows
