#include "editors/ZKSampleEditorRegionEditBar.h"

#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"

namespace
{
namespace P = PropertyIds;

const juce::Colour inputBackground = juce::Colours::black.withAlpha (0.75f);

juce::NormalisableRange<double> wholeNumbers (double lo, double hi)
{
    return { lo, hi, 1.0 };
}

// What the engine reads for a missing attribute, and the range a shown value is kept in.
struct Field
{
    const juce::Identifier& property;
    bool isNote;
    int fallback;
    int lowest;
};

const Field fields[] = {
    { P::loNote, true, 0, 0 },
    { P::hiNote, true, 127, 0 },
    { P::loVel, false, 1, 1 },
    { P::hiVel, false, 127, 1 },
    { P::rootNote, true, 48, 0 },
};

const Field* findField (const juce::Identifier& property)
{
    for (const auto& f : fields)
        if (f.property == property)
            return &f;
    return nullptr;
}
} // namespace

ZKSampleEditorRegionEditBar::ZKSampleEditorRegionEditBar (juce::UndoManager* um)
    : undoManager (um)
{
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
}

ZKSampleEditorRegionEditBar::~ZKSampleEditorRegionEditBar()
{
    for (auto* input : { &rootNoteInput, &loNoteInput, &hiNoteInput, &loVelInput, &hiVelInput })
        input->slider.removeListener (static_cast<ZKSlider::Listener*> (this));
}

juce::String ZKSampleEditorRegionEditBar::noteText (double value)
{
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
}

void ZKSampleEditorRegionEditBar::refresh()
{
    loNoteInput.setNormalisableRange (wholeNumbers (0.0, 127.0));
    hiNoteInput.setNormalisableRange (wholeNumbers (0.0, 127.0));
    loVelInput.setNormalisableRange (wholeNumbers (1.0, 127.0));
    hiVelInput.setNormalisableRange (wholeNumbers (1.0, 127.0));

    for (auto* property : { &P::loNote, &P::hiNote, &P::loVel, &P::hiVel, &P::rootNote })
        updateField (*property);
}

void ZKSampleEditorRegionEditBar::updateField (const juce::Identifier& property)
{
    const auto* field = findField (property);
    if (field == nullptr)
        return;

    // Read the way the engine reads it: note names for the note attributes, whole numbers for the
    // velocities.
    int value = field->fallback;
    if (! selectedSamples.isEmpty() && selectedSamples.getReference (0).hasProperty (property))
    {
        const auto& v = selectedSamples.getReference (0).getProperty (property);
        value = field->isNote ? parseNoteNumber (v.toString()) : (int) v;
    }

    const auto shown = (double) juce::jlimit ((float) field->lowest, 127.0f, (float) value);

    if (property == P::loNote)
    {
        loNoteInput.setValue (shown, juce::dontSendNotification);
        if (shown < 127.0)
            hiNoteInput.setNormalisableRange (wholeNumbers (shown, 127.0));
    }
    else if (property == P::hiNote)
    {
        hiNoteInput.setValue (shown, juce::dontSendNotification);
        if (shown > 0.0)
            loNoteInput.setNormalisableRange (wholeNumbers (0.0, shown));
    }
    else if (property == P::loVel)
    {
        loVelInput.setValue (shown, juce::dontSendNotification);
        if (shown < 127.0)
            hiVelInput.setNormalisableRange (wholeNumbers (shown, 127.0));
    }
    else if (property == P::hiVel)
    {
        hiVelInput.setValue (shown, juce::dontSendNotification);
        if (shown > 1.0)
            loVelInput.setNormalisableRange (wholeNumbers (1.0, shown));
    }
    else
    {
        rootNoteInput.setValue (shown, juce::dontSendNotification);
    }
}

void ZKSampleEditorRegionEditBar::sliderValueChanged (juce::Slider* slider)
{
    const std::pair<juce::Slider*, const juce::Identifier*> targets[] = {
        { &loNoteInput.slider, &P::loNote },
        { &loVelInput.slider, &P::loVel },
        { &hiNoteInput.slider, &P::hiNote },
        { &hiVelInput.slider, &P::hiVel },
        { &rootNoteInput.slider, &P::rootNote },
    };

    for (const auto& [s, property] : targets)
    {
        if (s != slider)
            continue;

        const auto value = (int) slider->getValue();
        for (auto& sample : selectedSamples)
            sample.setPropertyExcludingListener (this, *property, value, undoManager);

        updateField (*property);
        return;
    }
}

void ZKSampleEditorRegionEditBar::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    updateField (property);
}

void ZKSampleEditorRegionEditBar::resized()
{
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;

    for (auto* input : { &rootNoteInput, &loNoteInput, &hiNoteInput, &loVelInput, &hiVelInput })
    {
        auto item = juce::FlexItem (*input).withFlex (1.0f).withMinWidth (100.0f);
        if (input != &hiVelInput)
            item = item.withMargin (juce::FlexItem::Margin (0.0f, 1.0f, 0.0f, 0.0f));
        row.items.add (item);
    }

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (row).withFlex (0.5f).withMinHeight (30.0f).withMaxHeight (49.0f));
    column.performLayout (getLocalBounds());
}
