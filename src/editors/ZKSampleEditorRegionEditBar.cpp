/*
 * Binds five sample attributes to five slider inputs. fields() is the table that both directions
 * look things up in. From tree to screen, updateField reads the first selected sample and sets the
 * inputs without notification, so showing a value never writes one. From screen to tree,
 * sliderValueChanged writes to the selected nodes, leaves itself out of the callbacks and then
 * calls updateField. A low and a high input limit each other, so ranges must be opened, values set
 * and ranges narrowed in that order.
 */
#include "editors/ZKSampleEditorRegionEditBar.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"

#include <algorithm>

namespace
{
namespace P = PropertyIds;

const juce::Colour inputBackground = juce::Colours::black.withAlpha (0.75f);

juce::NormalisableRange<double> wholeNumbers (double lo, double hi)
{
    // The step of 1 makes the slider snap to whole numbers.
    return { lo, hi, 1.0 };
}
} // namespace

ZKSampleEditorRegionEditBar::ZKSampleEditorRegionEditBar (juce::UndoManager* um)
    : undoManager (um)
{
    // What differs between the inputs: notes start at 0 and are shown with names, velocities start
    // at 1. Both end at 127, the top of the MIDI range.
    struct Setup
    {
        ZKNumericInput& input;
        const char* caption;
        double lowest;
        bool isNote;
    };

    const Setup setups[] = {
        { rootNoteInput, "Root Note", 0.0, true },
        { loNoteInput, "Low Note", 0.0, true },
        { hiNoteInput, "Hi Note", 0.0, true },
        { loVelInput, "Low Vel", 1.0, false },
        { hiVelInput, "Hi Vel", 1.0, false },
    };

    for (const auto& s : setups)
    {
        s.input.setText (s.caption);
        s.input.setLabelFontSize (17.0f);
        s.input.useRowLayout();
        s.input.setTextColour (juce::Colours::white);
        s.input.backgroundColour = inputBackground;
        s.input.setNormalisableRange (wholeNumbers (s.lowest, 127.0));
        s.input.addSliderListener (this);

        if (s.isNote)
            useNoteText (s.input);

        addAndMakeVisible (s.input);
    }

    clearSelection();
}

ZKSampleEditorRegionEditBar::~ZKSampleEditorRegionEditBar()
{
    // The inputs are members and outlive this body, so they must let go of the listener part
    // before it is destroyed.
    for (auto* input : { &rootNoteInput, &loNoteInput, &hiNoteInput, &loVelInput, &hiVelInput })
        input->slider.removeListener (static_cast<ZKSlider::Listener*> (this));
}

juce::String ZKSampleEditorRegionEditBar::noteText (double value)
{
    // Black keys are named with sharps and middle C is octave 3, so 61 reads "61 (C#3)".
    const auto note = (int) value;
    return juce::String (note) + " (" + juce::MidiMessage::getMidiNoteName (note, true, true, 3) + ")";
}

double ZKSampleEditorRegionEditBar::noteValue (const juce::String& text)
{
    return (double) parseNoteNumber (text.trim());
}

void ZKSampleEditorRegionEditBar::useNoteText (ZKNumericInput& input)
{
    input.setTextFromValueFunction (&ZKSampleEditorRegionEditBar::noteText);
    input.setValueFromTextFunction (&ZKSampleEditorRegionEditBar::noteValue);
}

void ZKSampleEditorRegionEditBar::setSelectedSamples (juce::Array<juce::ValueTree> samples)
{
    if (samples == selectedSamples)
        return;

    // Clearing comes first, so an empty new selection needs nothing more: the fields are already
    // blank.
    clearSelection();
    selectedSamples = std::move (samples);

    if (! selectedSamples.isEmpty())
        refresh();
}

void ZKSampleEditorRegionEditBar::clearSelection()
{
    selectedSamples.clear();

    rootNoteInput.setValue (48.0, juce::dontSendNotification);
    loNoteInput.setValue (0.0, juce::dontSendNotification);
    hiNoteInput.setValue (127.0, juce::dontSendNotification);
    loVelInput.setValue (0.0, juce::dontSendNotification);
    hiVelInput.setValue (127.0, juce::dontSendNotification);

    // No sample, no values: the fields stay empty rather than show the reset values as if they
    // were a sample's.
    for (auto* input : { &rootNoteInput, &loNoteInput, &hiNoteInput, &loVelInput, &hiVelInput })
        input->setValueShown (false);
}

void ZKSampleEditorRegionEditBar::refresh()
{
    loNoteInput.setNormalisableRange (wholeNumbers (0.0, 127.0));
    hiNoteInput.setNormalisableRange (wholeNumbers (0.0, 127.0));
    loVelInput.setNormalisableRange (wholeNumbers (1.0, 127.0));
    hiVelInput.setNormalisableRange (wholeNumbers (1.0, 127.0));

    // Either attribute of a pair updates both of its inputs, so a pair is worked out twice with
    // the same result. The root note has no partner.
    for (auto* property : { &P::loNote, &P::hiNote, &P::loVel, &P::hiVel, &P::rootNote })
        updateField (*property);

    for (auto* input : { &rootNoteInput, &loNoteInput, &hiNoteInput, &loVelInput, &hiVelInput })
        input->setValueShown (true);
}

// Field holds references, so the table is built anew on each call. The columns are attribute,
// input, partner, isLow, isNote, the value for a missing attribute and the lowest value allowed.
std::array<ZKSampleEditorRegionEditBar::Field, 5> ZKSampleEditorRegionEditBar::fields()
{
    // Missing attributes read as the engine reads them; a low input's partner starts at the low
    // value, a high input's partner ends at the high value.
    return { {
        { P::loNote, loNoteInput, &hiNoteInput, true, true, 0, 0 },
        { P::loVel, loVelInput, &hiVelInput, true, false, 1, 1 },
        { P::hiNote, hiNoteInput, &loNoteInput, false, true, 127, 0 },
        { P::hiVel, hiVelInput, &loVelInput, false, false, 127, 1 },
        { P::rootNote, rootNoteInput, nullptr, false, true, 48, 0 },
    } };
}

void ZKSampleEditorRegionEditBar::updateField (const juce::Identifier& property)
{
    const auto all = fields();
    // The value to show: the first sample's attribute, or the fallback if it is missing or nothing
    // is selected, held within lowest to 127. A stored loVel of 0 is shown as 1.
    const auto valueOf = [this] (const Field& field)
    {
        // Note names for the note attributes, whole numbers for the velocities.
        int value = field.fallback;
        if (! selectedSamples.isEmpty() && selectedSamples.getReference (0).hasProperty (field.property))
        {
            const auto& v = selectedSamples.getReference (0).getProperty (field.property);
            value = field.isNote ? parseNoteNumber (v.toString()) : (int) v;
        }
        return (double) juce::jlimit (field.lowest, 127, value);
    };

    for (const auto& field : all)
    {
        if (field.property != property)
            continue;

        if (field.partner == nullptr)
        {
            field.input.setValue (valueOf (field), juce::dontSendNotification);
            return;
        }

        // A low and a high input limit each other; both are shown again, as either end may have
        // moved past the other's old value (a region dragged along the keyboard moves both). The
        // ranges are opened before the values are set, so that no stale limit clips a new value.
        const auto* partner = std::find_if (all.begin(), all.end(), [&] (const Field& f) { return &f.input == field.partner; });
        // Sorted into low and high whichever of the two changed, so the steps below serve both
        // cases.
        const auto& low = field.isLow ? field : *partner;
        const auto& high = field.isLow ? *partner : field;
        const auto lo = valueOf (low), hi = valueOf (high), lowest = (double) field.lowest;

        low.input.setNormalisableRange (wholeNumbers (lowest, 127.0));
        high.input.setNormalisableRange (wholeNumbers (lowest, 127.0));
        low.input.setValue (lo, juce::dontSendNotification);
        high.input.setValue (hi, juce::dontSendNotification);

        // With lo 60 and hi 72, the low input may go from 0 to 72 and the high one from 60 to 127.
        // For a sample stored the wrong way round, lo 80 and hi 70, the limits become 80 and 70,
        // so both stored values still fit and are shown unchanged.
        const auto lowTop = juce::jmax (lo, hi), highBottom = juce::jmin (lo, hi);
        // If both values are at the lowest, the narrowed range would have no width, so the full
        // range stays. The same holds for the high input at 127.
        if (lowTop > lowest)
            low.input.setNormalisableRange (wholeNumbers (lowest, lowTop));
        if (highBottom < 127.0)
            high.input.setNormalisableRange (wholeNumbers (highBottom, 127.0));
        return;
    }
}

void ZKSampleEditorRegionEditBar::sliderValueChanged (juce::Slider* slider)
{
    for (const auto& field : fields())
    {
        if (&field.input.slider != slider)
            continue;

        const auto value = (int) slider->getValue();
        // This object is left out of the callbacks, so the fields are not updated once per sample;
        // the single updateField below does it after the last write. It also moves the partner's
        // limit: raising the low note from 60 to 65 makes the high input start at 65.
        for (auto& sample : selectedSamples)
            sample.setPropertyExcludingListener (this, field.property, value, undoManager);

        updateField (field.property);
        return;
    }
}

void ZKSampleEditorRegionEditBar::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The node is ignored, as the fields show the first selected sample whichever one changed. An
    // attribute that is not in the table has no effect.
    updateField (property);
}

void ZKSampleEditorRegionEditBar::resized()
{
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;

    for (auto* input : { &rootNoteInput, &loNoteInput, &hiNoteInput, &loVelInput, &hiVelInput })
    {
        // Equal shares of the width, at least 100 each, with a one pixel gap after each input but
        // the last.
        auto item = juce::FlexItem (*input).withFlex (1.0f).withMinWidth (100.0f);
        if (input != &hiVelInput)
            item = item.withMargin (juce::FlexItem::Margin (0.0f, 1.0f, 0.0f, 0.0f));
        row.items.add (item);
    }

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    // The row is itself an item of a column, which keeps its height between 30 and 49 however tall
    // the bar is.
    column.items.add (juce::FlexItem (row).withFlex (0.5f).withMinHeight (30.0f).withMaxHeight (49.0f));
    column.performLayout (getLocalBounds());
}
