/*
 * Shows the first selected sample's attributes and writes each edit to the whole selection.
 * updateFromProperty is the hub: a new selection, a tree callback and the end of an edit all pass
 * through it. Frame positions depend on one another, so they are cached as integers, with -1 for
 * unknown, and updateRanges derives limits, loop state and waveform markers from them together.
 * Inputs are set without notification on this path, so showing never writes. Components belong to
 * the message thread; soundChanged posts its work there when called from another.
 */
#include "editors/ZKSampleEditorSampleDetails.h"

#include "editors/ZKSampleEditorRegionEditBar.h"
#include "foundation/PropertyIds.h"
#include "foundation/ValueParsers.h"
#include "platform/ZKFolderSafety.h"
#include "processor/ZKFileManager.h"
#include "ui/shell/ZKShellPlatform.h"

// Empty unless set from outside. Being static, one hook serves every instance, and
// touchingComponents calls it.
std::function<void()> ZKSampleEditorSampleDetails::componentTouchHook;

namespace
{
namespace P = PropertyIds;

const juce::Colour controlBackground = juce::Colours::black.withAlpha (0.75f);
const juce::String audioFileExtensions ("wav;aif;aiff");

// A range of whole numbers. An empty one (hi <= lo) is widened by a tenth, so that the slider never
// divides by a zero span and still offers only lo.
juce::NormalisableRange<double> wholeNumbers (int lo, int hi)
{
    return { (double) lo, hi > lo ? (double) hi : lo + 0.1, 1.0 };
}

juce::String fileNameOf (const juce::String& path)
{
    // Accepts either separator, as stored paths use '/' whatever the platform's own is. Without
    // one, both searches give -1 and substring (0) returns the whole text.
    const auto separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (separator + 1);
}

// The linear gain as the engine reads it, in decibels.
double volumeInDecibels (const juce::var& value)
{
    // Goes through text because the attribute may carry a unit, such as the "-6.00dB" that
    // sliderValueChanged writes.
    return parseVolumeStringToDecibels (value.toString());
}
} // namespace

ZKSampleEditorSampleDetails::ZKSampleEditorSampleDetails (juce::AudioFormatManager& formats, juce::UndoManager* um,
                                                          ZKFileManager& files)
    : audioFormatManager (formats), undoManager (um), fileManager (files), waveform (formats)
{
    waveform.setBackgroundColour (juce::Colour (0.0f, 0.0f, 0.1f, (juce::uint8) 230));
    addAndMakeVisible (waveform);

    for (auto [button, caption] : { std::pair (&sampleButton, "Sample"), std::pair (&pitchTrackingButton, "Pitch Tracking"),
                                    std::pair (&loopModeButton, "Loop Mode") })
    {
        button->setTopText (caption);
        button->setColour (juce::TextButton::buttonColourId, controlBackground);
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    const std::pair<ZKNumericInput*, const char*> captions[] = {
        { &rootNoteInput, "Root Note" },
        { &tuningInput, "Tuning" },
        { &seqPositionInput, "Seq Position" },
        { &sampleStartInput, "Sample Start" },
        { &sampleEndInput, "Sample End (Inclusive)" },
        { &lengthInput, "Length" },
        { &volumeInput, "Volume" },
        { &panInput, "Pan" },
        { &loopStartInput, "Loop Start" },
        { &loopEndInput, "Loop End (Inclusive)" },
        { &loopLengthInput, "Loop Length" },
        { &crossfadeInput, "Crossfade" },
    };

    for (auto [input, caption] : captions)
    {
        input->setText (caption);
        input->backgroundColour = controlBackground;
        input->addSliderListener (this);
        addAndMakeVisible (*input);
    }

    rootNoteInput.setNormalisableRange (wholeNumbers (0, 127));
    // The same conversions as in the region edit bar, so a note reads and parses alike in both
    // places.
    ZKSampleEditorRegionEditBar::useNoteText (rootNoteInput);

    tuningInput.setTextValueSuffix (" st");
    tuningInput.setNormalisableRange ({ -36.0, 36.0, 0.01 });
    tuningInput.slider.setNumDecimalPlacesToDisplay (2);

    seqPositionInput.setNormalisableRange (wholeNumbers (1, 99));
    panInput.setNormalisableRange (wholeNumbers (-100, 100));
    panInput.slider.setNumDecimalPlacesToDisplay (0);

    // A step of 0 leaves the slider continuous. The two decimals shown are also the precision
    // sliderValueChanged writes.
    volumeInput.setNormalisableRange ({ -100.0, 12.0, 0.0 });
    volumeInput.slider.setNumDecimalPlacesToDisplay (2);
    volumeInput.setTextValueSuffix (" dB");
    volumeInput.setResetValue (0.0);

    // Frame positions are whole numbers also before a file bounds them.
    for (auto* input : { &sampleStartInput, &sampleEndInput, &lengthInput, &loopStartInput, &loopEndInput,
                         &loopLengthInput, &crossfadeInput })
        input->setNormalisableRange (wholeNumbers (0, 0));

    clearSelection();
}

ZKSampleEditorSampleDetails::~ZKSampleEditorSampleDetails()
{
    // The sound is reference counted and may live on elsewhere, so it must not keep a pointer to
    // this listener.
    if (sound != nullptr)
        sound->removeListener (this);
}

void ZKSampleEditorSampleDetails::touchingComponents() const
{
    // Checked in debug builds only. Methods that change the inputs or the waveform call this
    // first, so that a call from the wrong thread shows up here.
    jassert (juce::MessageManager::existsAndIsCurrentThread());

    if (componentTouchHook)
        componentTouchHook();
}

//==============================================================================
void ZKSampleEditorSampleDetails::setSelectedSamples (juce::Array<juce::ValueTree> samples,
                                                      juce::ReferenceCountedObjectPtr<ZKSamplerSound> firstSound)
{
    if (samples == selectedSamples)
        return;

    // Besides leaving the old sound, this puts the cached positions back to -1. updateFromProperty
    // leaves a cache alone when the new sample lacks the attribute, so otherwise the last sample's
    // loop or end would carry over.
    clearSelection();

    // Must be in place before refreshAll, whose `path` step reads the file from this sound.
    if (firstSound != nullptr)
    {
        sound = firstSound;
        sound->addListener (this);
    }

    selectedSamples = std::move (samples);

    if (! selectedSamples.isEmpty())
        refreshAll();
}

void ZKSampleEditorSampleDetails::clearSelection()
{
    touchingComponents();

    // Done while the reference is still held: setting sound to null below may delete the object.
    if (sound != nullptr)
        sound->removeListener (this);

    selectedSamples.clear();
    sound = nullptr;

    // Marks everything as unknown. With no file length, updateRanges returns at once, which keeps
    // the position fields blank until `_fileLength` arrives.
    fileLength = fileLoopStart = fileLoopEnd = -1;
    start = end = loopStart = loopEnd = loopCrossfade = -1;
    fileSampleRate = -1.0;
    // Three states: 1 and 0 for a stored true or false, -1 for no attribute.
    loopEnabled = -1;

    sampleButton.setBottomText ({});
    pitchTrackingButton.setBottomText ({});
    loopModeButton.setBottomText ({});
    waveform.setSource (nullptr);
    waveform.setShowLoop (false);

    // The volume input shows decibels: the reset gain of 1 is 0 dB.
    const std::pair<ZKNumericInput*, double> resetValues[] = {
        { &rootNoteInput, 48.0 }, { &tuningInput, 0.0 }, { &seqPositionInput, 1.0 }, { &sampleStartInput, 0.0 },
        { &sampleEndInput, 0.0 }, { &lengthInput, 0.0 }, { &volumeInput, 0.0 }, { &panInput, 0.0 },
        { &loopStartInput, 0.0 }, { &loopEndInput, 0.0 }, { &loopLengthInput, 0.0 }, { &crossfadeInput, 0.0 },
    };

    // No sample, no values: every field stays empty (the positions also until a sample's file
    // length is known) rather than show reset values held in the last sample's ranges.
    for (auto [input, value] : resetValues)
    {
        input->setValue (value, juce::dontSendNotification);
        input->setValueShown (false);
    }
}

void ZKSampleEditorSampleDetails::refreshAll()
{
    // These five need no file length, so they show at once. The seven position fields are shown by
    // updateRanges when it knows the length.
    for (auto* input : { &rootNoteInput, &tuningInput, &seqPositionInput, &volumeInput, &panInput })
        input->setValueShown (true);

    // Positions may come in any order. Each one present recalculates the ranges from the caches,
    // and the `loopEnabled` step does so even when its attribute is missing, so the last pass has
    // seen every value.
    for (auto* property : { &P::_fileLength, &P::_fileSampleRate, &P::_fileLoopStart, &P::_fileLoopEnd, &P::start, &P::end,
                            &P::loopStart, &P::loopEnd, &P::loopEnabled, &P::loopCrossfade, &P::pan, &P::path,
                            &P::pitchKeyTrack, &P::rootNote, &P::seqPosition, &P::tuning, &P::volume })
        updateFromProperty (*property);

    repaint();
}

void ZKSampleEditorSampleDetails::updateFromProperty (const juce::Identifier& property)
{
    touchingComponents();

    // With nothing selected this is an invalid tree: it has no properties, so the branches below
    // use their defaults.
    const auto sample = selectedSamples.isEmpty() ? juce::ValueTree() : selectedSamples.getReference (0);
    const auto present = sample.hasProperty (property);
    const auto& value = sample.getProperty (property);

    // Attributes that only fill a cache. Their inputs are not set here but in updateRanges, since
    // one position can move the limits of the others.
    const std::pair<const juce::Identifier*, int*> positions[] = {
        { &P::_fileLength, &fileLength }, { &P::_fileLoopStart, &fileLoopStart }, { &P::_fileLoopEnd, &fileLoopEnd },
        { &P::start, &start }, { &P::end, &end }, { &P::loopStart, &loopStart }, { &P::loopEnd, &loopEnd },
        { &P::loopCrossfade, &loopCrossfade },
    };

    for (auto [id, cached] : positions)
    {
        if (*id == property)
        {
            if (present)
            {
                *cached = (int) value;
                updateRanges();
            }
            return;
        }
    }

    if (property == P::_fileSampleRate)
    {
        if (present)
        {
            fileSampleRate = (double) value;
            waveform.setSampleRate (fileSampleRate);
        }
    }
    else if (property == P::loopEnabled)
    {
        // A missing attribute is kept apart from false, because updateRanges then decides by the
        // loop end.
        loopEnabled = present ? ((bool) value ? 1 : 0) : -1;
        updateRanges();
    }
    else if (property == P::path)
    {
        // The attribute is only the trigger; the file shown is the one the sound holds, not the
        // text of the path.
        if (present)
            updateWaveform();
    }
    else if (property == P::pitchKeyTrack)
    {
        // A missing attribute counts as 1. Any amount above 0 reads as enabled, 0.5 included.
        pitchTrackingButton.setBottomText ((present ? (double) value : 1.0) > 0.0 ? "Enabled" : "Disabled");
    }
    else if (property == P::rootNote)
    {
        // Read as text, so that a note name and a number are both understood.
        rootNoteInput.setValue (present ? (double) parseNoteNumber (value.toString()) : 48.0, juce::dontSendNotification);
    }
    else if (property == P::seqPosition)
    {
        seqPositionInput.setValue (present ? (double) (int) value : 1.0, juce::dontSendNotification);
    }
    else if (property == P::tuning)
    {
        tuningInput.setValue (present ? (double) value : 0.0, juce::dontSendNotification);
    }
    else if (property == P::pan)
    {
        panInput.setValue (present ? (double) value : 0.0, juce::dontSendNotification);
    }
    else if (property == P::volume)
    {
        volumeInput.setValue (present ? volumeInDecibels (value) : 0.0, juce::dontSendNotification);
    }
}

void ZKSampleEditorSampleDetails::updateRanges()
{
    // A length of 0 or less is what a file that never opened reports: unknown.
    if (fileLength <= 0)
        return;

    touchingComponents();

    const int n = fileLength;

    // An unknown start is -1 and is raised to 0.
    const int s = juce::jlimit (0, n - 1, start);
    sampleStartInput.setNormalisableRange (wholeNumbers (0, n - 1));

    // The end is inclusive, so an unknown one becomes n and is cut to the last frame. For 1000
    // frames with neither start nor end stored, s is 0, e is 999 and the length is 999 - 0 + 1 =
    // 1000.
    const int e = juce::jlimit (s, n - 1, end < 0 ? n : end);
    sampleEndInput.setNormalisableRange (wholeNumbers (s, n - 1));
    lengthInput.setNormalisableRange (wholeNumbers (0, n));

    const int length = juce::jlimit (0, n, e - s + 1);

    // The sample's own loop start wins, then the file's, then 0. The loop is held below the sample
    // end but not above the sample start, so it may begin before s.
    const int ls = juce::jlimit (0, e, loopStart >= 0 ? loopStart : (fileLoopStart >= 0 ? fileLoopStart : 0));
    loopStartInput.setNormalisableRange (wholeNumbers (0, e));

    // The same order of choice, but the last resort is the loop start, which gives a loop of one
    // frame. Limiting to ls keeps the end from falling before the start.
    const int le = juce::jlimit (ls, e, loopEnd >= 0 ? loopEnd : (fileLoopEnd >= 0 ? fileLoopEnd : ls));
    loopEndInput.setNormalisableRange (wholeNumbers (ls, e));

    const int loopLength = juce::jlimit (0, e + 1, le - ls + 1);
    loopLengthInput.setNormalisableRange (wholeNumbers (0, e + 1));

    // A crossfade can be no longer than the loop, nor than the frames in front of it. A loop from
    // 200 to 599 is 400 long but has only 200 frames before it, so a stored 300 is shown as 200;
    // an unknown -1 is shown as 0.
    const int limit = juce::jmin (loopLength, ls);
    const int crossfade = juce::jlimit (0, limit, loopCrossfade);
    crossfadeInput.setNormalisableRange (wholeNumbers (0, limit));

    // Without `loopEnabled` the sample loops as the engine plays it: when it has a loop end, its own
    // or the file's, above 0. A sample with neither plays once, whatever the loop inputs show.
    const int storedLoopEnd = loopEnd >= 0 ? loopEnd : fileLoopEnd;
    const bool looping = loopEnabled == 1 || (loopEnabled == -1 && storedLoopEnd > 0);

    // Values follow only after the ranges above are set, since a slider clips a value to the range
    // in force and the last sample's limits could cut it.
    sampleStartInput.setValue (s, juce::dontSendNotification);
    sampleEndInput.setValue (e, juce::dontSendNotification);
    lengthInput.setValue (length, juce::dontSendNotification);
    loopStartInput.setValue (ls, juce::dontSendNotification);
    loopEndInput.setValue (le, juce::dontSendNotification);
    loopLengthInput.setValue (loopLength, juce::dontSendNotification);
    loopModeButton.setBottomText (looping ? "Looping" : "One-Shot");

    waveform.setSampleStart (s);
    waveform.setShowLoop (looping);
    // The markers are left alone for a one-shot sample, as the loop is not shown then.
    if (looping)
    {
        waveform.setLoopStart (ls);
        waveform.setLoopEnd (le);
    }

    // Showing a stored crossfade limited to the loop changes nothing in the tree: only an edit writes.
    crossfadeInput.setValue (crossfade, juce::dontSendNotification);

    for (auto* input : { &sampleStartInput, &sampleEndInput, &lengthInput, &loopStartInput, &loopEndInput,
                         &loopLengthInput, &crossfadeInput })
        input->setValueShown (true);
}

void ZKSampleEditorSampleDetails::updateWaveform()
{
    touchingComponents();

    auto* file = sound != nullptr ? sound->getCacheFile() : nullptr;

    // Also taken when the file has not been opened yet. The text is replaced when soundChanged
    // reports the opened file and this runs again.
    if (file == nullptr || ! file->isOpen.load())
    {
        waveform.setSource (nullptr);
        sampleButton.setBottomText ("Load error...");
        return;
    }

    const auto fullPath = file->file.getFullPathName();
    waveform.setSource (new juce::FileInputSource (file->file));
    sampleButton.setBottomText (fileNameOf (fullPath));
}

//==============================================================================
void ZKSampleEditorSampleDetails::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The node is ignored: whichever sample changed, the first selected one is read again.
    updateFromProperty (property);
}

void ZKSampleEditorSampleDetails::soundChanged (ZKSamplerSound* changed)
{
    // The sound tells of a newly opened file on the thread that opened it (the sample loading thread).
    // The pointer is only compared, never followed, so a sound gone meanwhile does no harm.
    auto follow = [safe = juce::Component::SafePointer<ZKSampleEditorSampleDetails> (this), changed]
    {
        // A message from a sound that has since been deselected fails the comparison and is
        // dropped, so it cannot put an old file into the display.
        if (safe != nullptr && changed != nullptr && safe->sound.get() == changed)
            safe->updateWaveform();
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
        follow();
    else
        juce::MessageManager::callAsync (std::move (follow));
}

void ZKSampleEditorSampleDetails::writeToSelection (const juce::Identifier& property, const juce::var& value)
{
    // Leaving this object out of the callbacks avoids a refresh per sample. The one refresh below
    // runs after the last write and brings dependent ranges up to date.
    for (auto& sample : selectedSamples)
        sample.setPropertyExcludingListener (this, property, value, undoManager);

    updateFromProperty (property);
}

void ZKSampleEditorSampleDetails::sliderValueChanged (juce::Slider* slider)
{
    // Attributes stored as whole numbers, matched by the address of the slider. The root note is
    // written as a number, not as a name.
    const std::pair<ZKNumericInput*, const juce::Identifier*> wholeNumberInputs[] = {
        { &sampleEndInput, &P::end },         { &crossfadeInput, &P::loopCrossfade }, { &loopStartInput, &P::loopStart },
        { &loopEndInput, &P::loopEnd },       { &panInput, &P::pan },                 { &rootNoteInput, &P::rootNote },
        { &sampleStartInput, &P::start },     { &seqPositionInput, &P::seqPosition },
    };

    for (auto [input, property] : wholeNumberInputs)
    {
        if (slider == &input->slider)
        {
            writeToSelection (*property, (int) slider->getValue());
            return;
        }
    }

    // Tuning keeps its fraction, so it is not in the table above. The two lengths are not stored
    // at all: a length moves the inclusive end, so start 100 with length 50 gives 100 + 50 - 1 =
    // 149. The synchronous notification then enters this method again for the end input, and that
    // call writes the attribute.
    if (slider == &tuningInput.slider)
        writeToSelection (P::tuning, slider->getValue());
    else if (slider == &lengthInput.slider)
        sampleEndInput.setValue (sampleStartInput.getValue() + slider->getValue() - 1.0, juce::sendNotificationSync);
    else if (slider == &loopLengthInput.slider)
        loopEndInput.setValue (loopStartInput.getValue() + slider->getValue() - 1.0, juce::sendNotificationSync);
    else if (slider == &volumeInput.slider)
        writeToSelection (P::volume, juce::String (slider->getValue(), 2) + "dB");
}

void ZKSampleEditorSampleDetails::buttonClicked (juce::Button* button)
{
    if (button == &sampleButton)
    {
        chooseSampleFile();
    }
    else if (button == &loopModeButton)
    {
        // Reverses what the button shows, not the stored attribute. A sample that loops merely
        // because it has a loop end therefore gets an explicit false at the first press.
        writeToSelection (P::loopEnabled, loopModeButton.getBottomText() != "Looping");
    }
    else if (button == &pitchTrackingButton)
    {
        // The first sample decides for the whole selection. A missing attribute counts as 1, so
        // the first press turns tracking off.
        const auto current = selectedSamples.isEmpty() ? 1.0 : (double) selectedSamples.getReference (0).getProperty (P::pitchKeyTrack, 1.0);
        writeToSelection (P::pitchKeyTrack, current > 0.0 ? 0 : 1);
    }
}

void ZKSampleEditorSampleDetails::chooseSampleFile()
{
    // The dialog is answered later, when this component may be gone.
    const juce::Component::SafePointer<ZKSampleEditorSampleDetails> safe (this);
    ZKShellPlatform::runFileDialog ({ ZKShellPlatform::FileDialogRequest::openFile, "Select a WAV/AIFF file...", {}, "*.wav;*.aif;*.aiff", this },
                                    [safe] (const juce::URL& chosen)
    {
        if (safe == nullptr || chosen.isEmpty() || ! chosen.isLocalFile())
            return;

        const auto fullPath = chosen.getLocalFile().getFullPathName();
        safe->setSamplePath (fullPath);
        // Checked again because the writes in setSamplePath call other tree listeners, which may
        // delete this component. The label then names the chosen file, even if the sound still
        // holds another one.
        if (safe != nullptr)
            safe->sampleButton.setBottomText (fileNameOf (fullPath));
    });
}

void ZKSampleEditorSampleDetails::setSamplePath (const juce::String& fullPath)
{
    auto stored = fullPath;

    // With a preset file on disk the sample is stored relative to that file's folder, using '/' on
    // every platform. Without one there is no folder to start from, and the full path is kept.
    const auto presetUrl = fileManager.getCurrentPresetUrl();
    if (presetUrl.isLocalFile())
    {
        const auto presetFile = presetUrl.getLocalFile();
        if (presetFile.existsAsFile())
            stored = ZKFolderSafety::relativePathFrom (juce::File (fullPath), presetFile.getParentDirectory())
                         .replaceCharacter (juce::File::getSeparatorChar(), '/'); // as presets name samples everywhere
    }

    writeToSelection (P::path, stored);
    // An explicit false is needed: with the attribute missing, the new file would loop whenever it
    // or the sample has a loop end above 0.
    writeToSelection (P::loopEnabled, false);
}

bool ZKSampleEditorSampleDetails::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One audio file among those dragged is enough; filesDropped skips the others. The extension
    // test ignores case.
    for (const auto& f : files)
        if (juce::File (f).hasFileExtension (audioFileExtensions))
            return true;

    return false;
}

void ZKSampleEditorSampleDetails::filesDropped (const juce::StringArray& files, int, int)
{
    for (const auto& f : files)
    {
        if (juce::File (f).hasFileExtension (audioFileExtensions))
        {
            // Only the first audio file in the list is used, and it goes to the whole selection.
            // The return leaves the rest untouched.
            setSamplePath (f);
            sampleButton.setBottomText (fileNameOf (f));
            return;
        }
    }
}

void ZKSampleEditorSampleDetails::resized()
{
    // A FlexItem keeps only a pointer to its nested FlexBox, so the rows must live until
    // performLayout has run. The array owns them on the heap, so their addresses also hold while
    // it grows.
    juce::OwnedArray<juce::FlexBox> rows;

    auto makeRow = [&rows] (std::initializer_list<juce::Component*> controls) -> juce::FlexBox&
    {
        auto* row = rows.add (new juce::FlexBox());
        row->flexDirection = juce::FlexBox::Direction::row;
        for (auto* c : controls)
            row->items.add (juce::FlexItem (*c).withFlex (1.0f).withMinWidth (100.0f));
        return *row;
    };

    auto rowItem = [] (juce::FlexBox& row)
    {
        // Rows stop growing at a height of 49, so in a tall window the extra height goes to the
        // waveform, which has no maximum.
        return juce::FlexItem (row).withFlex (0.5f).withMinHeight (30.0f).withMaxHeight (49.0f);
    };

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (rowItem (makeRow ({ &sampleButton, &pitchTrackingButton, &rootNoteInput, &tuningInput, &seqPositionInput })));
    column.items.add (juce::FlexItem (waveform).withFlex (1.0f).withMinHeight (30.0f));
    column.items.add (rowItem (makeRow ({ &sampleStartInput, &sampleEndInput, &lengthInput, &volumeInput, &panInput })));
    column.items.add (rowItem (makeRow ({ &loopStartInput, &loopEndInput, &loopLengthInput, &loopModeButton, &crossfadeInput })));
    column.performLayout (getLocalBounds());
}
