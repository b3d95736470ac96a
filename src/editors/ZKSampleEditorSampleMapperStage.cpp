#include "editors/ZKSampleEditorSampleMapperStage.h"

#include "ui/widgets/ZKMidiKeyboardComponent.h"

ZKSampleEditorSampleMapperStage::ZKSampleEditorSampleMapperStage() = default;
ZKSampleEditorSampleMapperStage::~ZKSampleEditorSampleMapperStage() = default;

void ZKSampleEditorSampleMapperStage::setDataSource (DataSource* source) { dataSource = source; }
void ZKSampleEditorSampleMapperStage::updateRegions() {}
void ZKSampleEditorSampleMapperStage::setSelection (const juce::Array<int>& indices, bool) { selectedRegions = indices; }
void ZKSampleEditorSampleMapperStage::positionRegion (int) {}
int ZKSampleEditorSampleMapperStage::noteAtX (float) const { return -1; }
int ZKSampleEditorSampleMapperStage::velocityAtY (float) const { return -1; }
float ZKSampleEditorSampleMapperStage::semitoneWidth() const { return 0.0f; }
void ZKSampleEditorSampleMapperStage::setLassoArea (juce::Rectangle<float> area) { lassoArea = area; }
void ZKSampleEditorSampleMapperStage::paint (juce::Graphics&) {}
void ZKSampleEditorSampleMapperStage::resized() {}
void ZKSampleEditorSampleMapperStage::mouseDown (const juce::MouseEvent&) {}
void ZKSampleEditorSampleMapperStage::mouseDrag (const juce::MouseEvent&) {}
void ZKSampleEditorSampleMapperStage::mouseUp (const juce::MouseEvent&) {}
void ZKSampleEditorSampleMapperStage::modifierKeysChanged (const juce::ModifierKeys&) {}
void ZKSampleEditorSampleMapperStage::checkBounds (juce::Rectangle<int>&, const juce::Rectangle<int>&,
                                                   const juce::Rectangle<int>&, bool, bool, bool, bool) {}
void ZKSampleEditorSampleMapperStage::componentMovedOrResized (juce::Component&, bool, bool) {}
void ZKSampleEditorSampleMapperStage::regionClicked (ZKSampleEditorSampleMapperRegion*) {}
void ZKSampleEditorSampleMapperStage::updateGrid() {}
void ZKSampleEditorSampleMapperStage::removeLastRegion() {}
