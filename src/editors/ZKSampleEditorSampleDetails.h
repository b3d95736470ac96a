#pragma once

#include "engine/ZKSamplerSound.h"
#include "ui/widgets/ZKDualTextButton.h"
#include "ui/widgets/ZKNumericInput.h"
#include "ui/widgets/ZKSlider.h"
#include "ui/widgets/ZKWaveformComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ZKFileManager;

// The panel beside the sample list with the file, the waveform and the playback attributes of the
// selected samples. It shows the first selected sample and writes every edit into all of them through
// the undo manager. Start, end and loop inputs are bounded by the facts the engine writes after it
// opened the file (`_fileLength`, `_fileLoopStart`, `_fileLoopEnd`, `_fileSampleRate`).
class ZKSampleEditorSampleDetails : public juce::Component,
                                    public juce::Button::Listener,
                                    public ZKSlider::Listener,
                                    public juce::ValueTree::Listener,
                                    public ZKSamplerSound::Listener,
                                    public juce::FileDragAndDropTarget
{
public:
    ZKSampleEditorSampleDetails (juce::AudioFormatManager& formats, juce::UndoManager* undoManager, ZKFileManager& fileManager);
    ~ZKSampleEditorSampleDetails() override;

    // Takes the selection and the engine sound of its first sample (nothing happens when it is the
    // same nodes in the same order).
    void setSelectedSamples (juce::Array<juce::ValueTree> samples, juce::ReferenceCountedObjectPtr<ZKSamplerSound> firstSound);
    // Lets go of the sound, empties the selection and shows the reset values.
    void clearSelection();
    // Shows every attribute of the first selected sample.
    void refreshAll();
    void updateFromProperty (const juce::Identifier& property);
    // Re-reads the held sound's opened file into the waveform and the sample button.
    void updateWaveform();
    // Stores the file in all selected samples, relative to the current preset's folder when it has
    // one, and turns their loop off.
    void setSamplePath (const juce::String& fullPath);
    void chooseSampleFile();

    const juce::Array<juce::ValueTree>& getSelectedSamples() const noexcept { return selectedSamples; }
    ZKSamplerSound* getSound() const noexcept { return sound.get(); }

    // Called whenever the panel is about to change one of its components (tests check the thread).
    static std::function<void()> componentTouchHook;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    // Arrives on whichever thread opened the file; the panel follows on the message thread.
    void soundChanged (ZKSamplerSound* changed) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void resized() override;

private:
    void updateRanges();
    void writeToSelection (const juce::Identifier& property, const juce::var& value);
    void touchingComponents() const;

    juce::AudioFormatManager& audioFormatManager;
    juce::Array<juce::ValueTree> selectedSamples;
    juce::UndoManager* undoManager = nullptr;
    ZKFileManager& fileManager;
    juce::ReferenceCountedObjectPtr<ZKSamplerSound> sound;

    int fileLength = -1, fileLoopStart = -1, fileLoopEnd = -1;
    int start = -1, end = -1, loopStart = -1, loopEnd = -1, loopCrossfade = -1;
    double fileSampleRate = -1.0;
    int loopEnabled = -1;

public:
    ZKWaveformComponent waveform;
    ZKDualTextButton sampleButton, pitchTrackingButton;
    ZKNumericInput rootNoteInput, tuningInput, seqPositionInput, sampleStartInput, sampleEndInput, lengthInput,
        volumeInput, panInput;
    ZKDualTextButton loopModeButton;
    ZKNumericInput loopStartInput, loopEndInput, loopLengthInput, crossfadeInput;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorSampleDetails)
};
