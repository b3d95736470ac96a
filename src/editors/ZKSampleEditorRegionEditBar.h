#pragma once

#include "engine/ZKSamplerSound.h"
#include "ui/widgets/ZKNumericInput.h"
#include "ui/widgets/ZKSlider.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The strip of five inputs above the sample mapper: root note, key range and velocity range of the
// selected samples. It shows the first selected sample and writes every edit into all of them
// through the undo manager. The sample list hands it the selection and the attribute changes of the
// samples it watches; the bar does not listen to the tree itself.
class ZKSampleEditorRegionEditBar : public juce::Component,
                                    public juce::Button::Listener,
                                    public ZKSlider::Listener,
                                    public juce::ValueTree::Listener,
                                    public ZKSamplerSound::Listener
{
public:
    explicit ZKSampleEditorRegionEditBar (juce::UndoManager* undoManager);
    ~ZKSampleEditorRegionEditBar() override;

    // Takes the selection (nothing happens when it is the same nodes in the same order).
    void setSelectedSamples (juce::Array<juce::ValueTree> samples);
    // Empties the selection and shows the reset values.
    void clearSelection();
    // Resets the partner ranges and shows every field of the first selected sample.
    void refresh();
    // Shows one attribute of the first selected sample (or its default) and moves the partner's range.
    void updateField (const juce::Identifier& property);

    const juce::Array<juce::ValueTree>& getSelectedSamples() const noexcept { return selectedSamples; }

    // Note inputs show "60 (C3)" and read what the engine reads ("C3", "d#2", "61").
    static juce::String noteText (double value);
    static double noteValue (const juce::String& text);
    static void useNoteText (ZKNumericInput& input);

    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button*) override {}
    void soundChanged (ZKSamplerSound*) override {}
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void resized() override;

private:
    struct Field
    {
        const juce::Identifier& property;
        ZKNumericInput& input;
        ZKNumericInput* partner;
        bool isLow;
        bool isNote;
        int fallback;
        int lowest;
    };

    // The five attributes with their inputs, in the order in which edits are matched.
    std::array<Field, 5> fields();

    juce::Array<juce::ValueTree> selectedSamples;
    juce::UndoManager* undoManager = nullptr;

public:
    ZKNumericInput rootNoteInput, loNoteInput, hiNoteInput, loVelInput, hiVelInput;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorRegionEditBar)
};
