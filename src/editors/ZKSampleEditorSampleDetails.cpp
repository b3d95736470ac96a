#include "editors/ZKSampleEditorSampleDetails.h"

std::function<void()> ZKSampleEditorSampleDetails::componentTouchHook;

ZKSampleEditorSampleDetails::ZKSampleEditorSampleDetails (juce::AudioFormatManager& formats, juce::UndoManager* um, ZKFileManager& files)
    : audioFormatManager (formats), undoManager (um), fileManager (files), waveform (formats)
{
}

ZKSampleEditorSampleDetails::~ZKSampleEditorSampleDetails() = default;
void ZKSampleEditorSampleDetails::setSelectedSamples (juce::Array<juce::ValueTree> samples, juce::ReferenceCountedObjectPtr<ZKSamplerSound> firstSound)
{
    selectedSamples = samples;
    sound = firstSound;
}
void ZKSampleEditorSampleDetails::clearSelection() { selectedSamples.clear(); sound = nullptr; }
void ZKSampleEditorSampleDetails::refreshAll() {}
void ZKSampleEditorSampleDetails::updateFromProperty (const juce::Identifier&) {}
void ZKSampleEditorSampleDetails::updateWaveform() {}
void ZKSampleEditorSampleDetails::setSamplePath (const juce::String&) {}
void ZKSampleEditorSampleDetails::chooseSampleFile() {}
void ZKSampleEditorSampleDetails::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}
void ZKSampleEditorSampleDetails::soundChanged (ZKSamplerSound*) {}
void ZKSampleEditorSampleDetails::sliderValueChanged (juce::Slider*) {}
void ZKSampleEditorSampleDetails::buttonClicked (juce::Button*) {}
bool ZKSampleEditorSampleDetails::isInterestedInFileDrag (const juce::StringArray&) { return false; }
void ZKSampleEditorSampleDetails::filesDropped (const juce::StringArray&, int, int) {}
void ZKSampleEditorSampleDetails::resized() {}
void ZKSampleEditorSampleDetails::updateRanges() {}
void ZKSampleEditorSampleDetails::writeToSelection (const juce::Identifier&, const juce::var&) {}
void ZKSampleEditorSampleDetails::touchingComponents() const {}
