#include "ui/shell/ZKMainViewScreen.h"

#include "engine/ZKInstrument.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"

// The on-screen keyboard's colours and range, from the preset.

namespace P = PropertyIds;

namespace
{
constexpr juce::uint32 sampledKeyColour = 0xffadd8e6;
} // namespace

//==============================================================================
ZKKeyboardColorRange::ZKKeyboardColorRange (const juce::ValueTree& element)
    : tree (element)
{
    loNote = element.hasProperty (P::loNote) ? parseNoteNumber (element[P::loNote].toString()) : -1;
    hiNote = element.hasProperty (P::hiNote) ? parseNoteNumber (element[P::hiNote].toString()) : -1;

    const auto text = element.getProperty (P::color, "00FFFFFF").toString();
    color = text == "00FFFFFF" ? juce::Colour (ZKMidiKeyboardComponent::noColour) : parseColour (text);
    enabled = element.getProperty (P::enabled, true);
}

//==============================================================================
std::array<juce::Colour, 128> ZKMainViewScreen::computeKeyColours (const juce::OwnedArray<ZKKeyboardColorRange>& ranges,
                                                                  const bool (&mappedNotes)[128])
{
    std::array<juce::Colour, 128> colours;

    for (int note = 0; note < 128; ++note)
    {
        auto colour = juce::Colour (ZKMidiKeyboardComponent::noColour);

        if (ranges.isEmpty())
        {
            if (mappedNotes[note])
                colour = juce::Colour (sampledKeyColour);
        }
        else
        {
            for (auto* range : ranges)
            {
                if (range->enabled && range->loNote <= note && note <= range->hiNote)
                {
                    colour = range->color;
                    break;
                }
            }
        }

        colours[(size_t) note] = colour;
    }

    return colours;
}

void ZKMainViewScreen::updateKeyboardColours()
{
    keyboardColorRanges.clear();

    if (uiTree.isValid())
    {
        auto keyboardTree = uiTree.getChildWithName (P::keyboard);
        if (! keyboardTree.isValid())
            keyboardTree = uiTree.getOrCreateChildWithName (P::keyboard, processor.getUndoManager());

        for (const auto& child : keyboardTree)
            if (child.hasType (P::color))
                keyboardColorRanges.add (new ZKKeyboardColorRange (child));
    }

    keyboard.keyColours = computeKeyColours (keyboardColorRanges, instrument.mappedNotes);
    keyboard.repaint();
}

int ZKMainViewScreen::centredLowestKey (int first, int last, double visibleOctaves)
{
    const double span = (last - first) / 12.0;
    if (span < visibleOctaves)
        first -= (int) ((visibleOctaves - span) * 12.0) / 2;
    return juce::jmax (first, 0);
}

void ZKMainViewScreen::updateKeyboardRange()
{
    int first = -1, last = -1;
    for (int note = 0; note < 128; ++note)
    {
        if (instrument.mappedNotes[note])
        {
            if (first < 0)
                first = note;
            last = note;
        }
    }

    if (first < 0 || first == last)
        return;

    // Before the first layout the keyboard has no width: the range waits for a later refresh.
    const float keyWidth = keyboard.getRectangleForKey (0).getWidth();
    if (keyboard.getWidth() <= 0 || keyWidth <= 0.0f)
        return;

    const double visible = (double) ((int) (keyboard.getWidth() / keyWidth) / 7);
    keyboard.setLowestVisibleKey (centredLowestKey (first, last, visible));
}
