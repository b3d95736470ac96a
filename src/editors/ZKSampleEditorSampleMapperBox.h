#pragma once

#include "editors/ZKSampleEditorRegionEditBar.h"
#include "editors/ZKSampleEditorSampleMapper.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The mapper view of the sample list: the region edit bar above a horizontally scrolling view of
// the mapper. The sample list hands it the selected samples, whose root notes it marks on the
// keyboard strip.
class ZKSampleEditorSampleMapperBox : public juce::Component
{
public:
    static constexpr int editBarHeight = 30;

    ZKSampleEditorSampleMapperBox (juce::UndoManager& undoManager, juce::MidiKeyboardState& keyboardState);
    ~ZKSampleEditorSampleMapperBox() override;

    void resized() override;
    // Over a stage too low to edit: a notice saying so.
    void paintOverChildren (juce::Graphics& g) override;

    static juce::String tooLowNotice() { return "Make this area taller to edit the regions."; }

    // Places region `index` again from the data source and repaints it (nothing for a bad index).
    void refreshRegion (int index);
    // Marks the root note of every selected sample on the keyboard strip.
    void updateRootNoteMarks();
    // Forgets the selected samples and removes the marks.
    void clearRootNoteMarks();

    ZKSampleEditorRegionEditBar& getRegionEditBar() { return regionEditBar; }
    ZKSampleEditorSampleMapper& getMapper() { return mapper; }
    ZKSampleEditorSampleMapperStage& getStage() { return mapper.stage; }
    ZKMidiKeyboardComponent& getKeyboard() { return mapper.keyboard; }

    ZKSampleEditorRegionEditBar regionEditBar;
    juce::Viewport viewport;
    ZKSampleEditorSampleMapper mapper;
    juce::Array<juce::ValueTree> selectedSamples;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorSampleMapperBox)
};
