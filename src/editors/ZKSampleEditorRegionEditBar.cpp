#include "editors/ZKSampleEditorRegionEditBar.h"

ZKSampleEditorRegionEditBar::ZKSampleEditorRegionEditBar (juce::UndoManager* um) : undoManager (um) {}
ZKSampleEditorRegionEditBar::~ZKSampleEditorRegionEditBar() = default;
void ZKSampleEditorRegionEditBar::setSelectedSamples (juce::Array<juce::ValueTree> samples) { selectedSamples = samples; }
void ZKSampleEditorRegionEditBar::clearSelection() { selectedSamples.clear(); }
void ZKSampleEditorRegionEditBar::refresh() {}
void ZKSampleEditorRegionEditBar::updateField (const juce::Identifier&) {}
juce::String ZKSampleEditorRegionEditBar::noteText (double) { return {}; }
double ZKSampleEditorRegionEditBar::noteValue (const juce::String&) { return 0.0; }
void ZKSampleEditorRegionEditBar::useNoteText (ZKNumericInput&) {}
void ZKSampleEditorRegionEditBar::sliderValueChanged (juce::Slider*) {}
void ZKSampleEditorRegionEditBar::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}
void ZKSampleEditorRegionEditBar::resized() {}
