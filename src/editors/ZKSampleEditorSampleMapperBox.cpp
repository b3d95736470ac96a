#include "editors/ZKSampleEditorSampleMapperBox.h"

#if __has_include("editors/ZKSampleEditorRegionEditBar.h")
 #include "editors/ZKSampleEditorRegionEditBar.h"
#else
class ZKSampleEditorRegionEditBar : public juce::Component
{
public:
    explicit ZKSampleEditorRegionEditBar (juce::UndoManager*) {}
};
#endif

ZKSampleEditorSampleMapperBox::ZKSampleEditorSampleMapperBox (juce::UndoManager& undoManager,
                                                              juce::MidiKeyboardState& keyboardState)
    : regionEditBar (std::make_unique<ZKSampleEditorRegionEditBar> (&undoManager)), mapper (keyboardState)
{
}

ZKSampleEditorSampleMapperBox::~ZKSampleEditorSampleMapperBox() = default;

void ZKSampleEditorSampleMapperBox::resized() {}
void ZKSampleEditorSampleMapperBox::refreshRegion (int) {}
void ZKSampleEditorSampleMapperBox::updateRootNoteMarks() {}
void ZKSampleEditorSampleMapperBox::clearRootNoteMarks() { selectedSamples.clear(); }
