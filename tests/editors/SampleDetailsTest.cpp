// The sample details panel on samples of a loaded preset whose WAV files the tests write: the
// positions bounded by the file, edits into every selected sample, the sample file chosen, dropped
// or missing, and the panel following a sample load that runs on the loading thread.
#include "SamplePanelsTestSupport.h"

#include "editors/ZKSampleEditorSampleDetails.h"
#include "engine/ZKWaveCache.h"
#include "foundation/ValueParsers.h"
#include "ui/shell/ZKShellPlatform.h"

#include <thread>

using namespace panelstest;

namespace
{
struct DetailsRig : public Rig
{
    DetailsRig (const juce::String& samplesXml, std::initializer_list<std::pair<const char*, int>> wavs)
        : Rig (samplesXml, wavs)
    {
        details.setSize (1000, 420);
    }

    void select (std::initializer_list<int> indices)
    {
        juce::Array<juce::ValueTree> samples;
        for (int i : indices)
            samples.add (sample (i));
        details.setSelectedSamples (samples, samples.isEmpty() ? nullptr : processor->instrument.getSoundForTree (samples[0]));
    }

    juce::StringArray positions()
    {
        juce::StringArray texts;
        for (auto* input : { &details.sampleStartInput, &details.sampleEndInput, &details.lengthInput,
                             &details.loopStartInput, &details.loopEndInput, &details.loopLengthInput, &details.crossfadeInput })
            texts.add (shown (*input));
        return texts;
    }

    ZKSampleEditorSampleDetails details { processor->formatManager, &undo(), processor->fileManager };
};

bool nothingRecorded (juce::UndoManager& undo)
{
    return ! undo.canUndo() && undo.getNumActionsInCurrentTransaction() == 0;
}
} // namespace

TEST (SampleDetails, ShowsTheFileBoundedPositionsWithoutWritingAnything)
{
    struct Case
    {
        const char* attributes;
        juce::StringArray positions; // start, end, length, loop start, loop end, loop length, crossfade
        const char* loopMode;
    };

    const Case cases[] = {
        // No loop of its own nor in the file: the engine plays it once.
        { "", { "0", "999", "1000", "0", "0", "1", "0" }, "One-Shot" },
        { "loopEnd=\"0\"", { "0", "999", "1000", "0", "0", "1", "0" }, "One-Shot" },
        { "start=\"100\" end=\"5000\" loopEnabled=\"false\"", { "100", "999", "900", "0", "0", "1", "0" }, "One-Shot" },
        // A stored crossfade longer than the loop shows limited and stays as it is in the tree.
        { "loopStart=\"200\" loopEnd=\"299\" loopCrossfade=\"5000\"", { "0", "999", "1000", "200", "299", "100", "100" }, "Looping" },
        { "loopStart=\"0\" loopEnd=\"299\" loopCrossfade=\"50\"", { "0", "999", "1000", "0", "299", "300", "0" }, "Looping" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        DetailsRig rig ("<sample path=\"one.wav\" " + juce::String (c.attributes) + "/>", { { "one.wav", 1000 } });
        ASSERT_TRUE (rig.loaded);
        const auto before = rig.sample (0).createCopy();

        rig.select ({ 0 });
        flushMessages();

        EXPECT_EQ (rig.positions(), c.positions);
        EXPECT_EQ (rig.details.loopModeButton.getBottomText(), c.loopMode);
        EXPECT_EQ (rig.details.sampleButton.getBottomText(), "one.wav");
        EXPECT_EQ (rig.details.pitchTrackingButton.getBottomText(), "Enabled");
        EXPECT_EQ (shown (rig.details.rootNoteInput), "48 (C2)");
        EXPECT_EQ (shown (rig.details.volumeInput), "0.00 dB");
        EXPECT_TRUE (rig.details.waveform.hasWaveform());
        EXPECT_TRUE (rig.sample (0).isEquivalentTo (before));
        EXPECT_TRUE (nothingRecorded (rig.undo()));
    }
}

// What "Loop Mode" reads is what the engine plays: a note held past the end of the file goes on
// sounding exactly when it reads "Looping".
TEST (SampleDetails, TheLoopModeReadsAsTheSampleSounds)
{
    const struct
    {
        const char* attributes;
        const char* loopMode;
    } cases[] = {
        { "", "One-Shot" },
        { "loopStart=\"200\" loopEnd=\"799\"", "Looping" },
        { "loopStart=\"200\" loopEnd=\"799\" loopEnabled=\"false\"", "One-Shot" },
        { "loopEnabled=\"true\"", "Looping" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        DetailsRig rig ("<sample path=\"one.wav\" rootNote=\"60\" " + juce::String (c.attributes) + "/>", { { "one.wav", 1000 } });
        ASSERT_TRUE (rig.loaded);
        rig.select ({ 0 });
        EXPECT_EQ (rig.details.loopModeButton.getBottomText(), c.loopMode);

        // 1000 frames last 23 ms; the last of 12 blocks of 512 frames starts 127 ms after the note.
        auto& p = *rig.processor;
        juce::AudioBuffer<float> block (2, 512);
        float late = 0.0f;
        for (int i = 0; i < 12; ++i)
        {
            juce::MidiBuffer midi;
            if (i == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            p.processBlock (block, midi);
            if (i >= 8)
                late = juce::jmax (late, block.getMagnitude (0, 0, 512));
        }
        EXPECT_EQ (late > 0.01f, juce::String (c.loopMode) == "Looping") << late;
    }
}

TEST (SampleDetails, ALimitedCrossfadeIsNeverWrittenBackOnSelection)
{
    DetailsRig rig ("<sample path=\"long.wav\" loopStart=\"2000\" loopEnd=\"2999\" loopCrossfade=\"5000\"/>"
                    "<sample path=\"long.wav\" loopStart=\"0\" loopEnd=\"2999\" loopCrossfade=\"700\"/>"
                    "<sample path=\"long.wav\" loopStart=\"1000\" loopEnd=\"2999\" loopCrossfade=\"40\"/>",
                    { { "long.wav", 4000 } });
    ASSERT_TRUE (rig.loaded);
    auto& crossfade = rig.details.crossfadeInput;

    rig.select ({ 0 });
    EXPECT_EQ (shown (crossfade), "1000");

    // Loop start 0 leaves no room for a crossfade: a range that still has a span, showing 0.
    rig.select ({ 1, 0, 2 });
    EXPECT_EQ (shown (crossfade), "0");
    EXPECT_EQ (range (crossfade), juce::Range<double> (0.0, 0.1));

    rig.select ({ 2, 0 });
    EXPECT_EQ (shown (crossfade), "40");
    flushMessages();

    EXPECT_EQ ((int) rig.sample (0)[P::loopCrossfade], 5000);
    EXPECT_EQ ((int) rig.sample (1)[P::loopCrossfade], 700);
    EXPECT_EQ ((int) rig.sample (2)[P::loopCrossfade], 40);
    EXPECT_TRUE (nothingRecorded (rig.undo()));
}

TEST (SampleDetails, EmptyRangesGiveNoNaN)
{
    struct Case
    {
        const char* sample;
        const char* file;
        int frames;
    };

    const Case cases[] = {
        { "<sample path=\"tiny.wav\"/>", "tiny.wav", 1 },
        { "<sample path=\"one.wav\" start=\"999\"/>", "one.wav", 1000 },
        { "<sample path=\"one.wav\" loopStart=\"999\" end=\"999\"/>", "one.wav", 1000 },
        { "<sample path=\"one.wav\" start=\"4000\" loopStart=\"5000\" loopEnd=\"-3\"/>", "one.wav", 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sample);
        DetailsRig rig (c.sample, { { c.file, c.frames } });
        ASSERT_TRUE (rig.loaded);
        rig.select ({ 0 });

        for (auto* input : { &rig.details.sampleStartInput, &rig.details.sampleEndInput, &rig.details.lengthInput,
                             &rig.details.loopStartInput, &rig.details.loopEndInput, &rig.details.loopLengthInput,
                             &rig.details.crossfadeInput })
        {
            SCOPED_TRACE (input->label.getText());
            auto& slider = input->slider;
            EXPECT_GT (slider.getMaximum(), slider.getMinimum());
            EXPECT_TRUE (std::isfinite (slider.getValue()));
            EXPECT_TRUE (std::isfinite (slider.valueToProportionOfLength (slider.getValue())));
            EXPECT_FALSE (shown (*input).containsIgnoreCase ("nan"));
        }

        // The panel draws without trouble.
        rig.details.setSize (600, 300);
        pixeltest::render (rig.details);
        EXPECT_TRUE (nothingRecorded (rig.undo()));
    }
}

TEST (SampleDetails, EditsGoIntoEverySelectedSample)
{
    DetailsRig rig ("<sample path=\"one.wav\" start=\"100\" volume=\"0.5\"/><sample path=\"one.wav\" volume=\"-6dB\"/>",
                    { { "one.wav", 1000 } });
    ASSERT_TRUE (rig.loaded);
    auto& d = rig.details;
    rig.select ({ 0, 1 });

    // The engine's volume texts, shown in decibels.
    EXPECT_EQ (shown (d.volumeInput), "-6.02 dB");
    rig.select ({ 1, 0 });
    EXPECT_EQ (shown (d.volumeInput), "-6.00 dB");
    rig.select ({ 0, 1 });

    // The length moves the end, which is written as a whole number.
    type (d.lengthInput, "500");
    EXPECT_EQ (shown (d.sampleEndInput), "599");
    for (int i : { 0, 1 })
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (rig.sample (i)[P::end].isInt());
        EXPECT_EQ ((int) rig.sample (i)[P::end], 599);
    }

    struct Edit
    {
        ZKNumericInput& input;
        const char* typed;
        const juce::Identifier& property;
        juce::var stored;
    };

    const Edit edits[] = {
        { d.rootNoteInput, "D3", P::rootNote, 62 },
        { d.rootNoteInput, "0", P::rootNote, 0 },
        { d.tuningInput, "-1.25", P::tuning, -1.25 },
        { d.seqPositionInput, "3", P::seqPosition, 3 },
        { d.panInput, "-30", P::pan, -30 },
        { d.sampleStartInput, "10", P::start, 10 },
        { d.loopStartInput, "200", P::loopStart, 200 },
        { d.loopEndInput, "299", P::loopEnd, 299 },
        { d.loopLengthInput, "50", P::loopEnd, 249 },
        { d.crossfadeInput, "20", P::loopCrossfade, 20 },
        { d.volumeInput, "-12", P::volume, "-12.00dB" },
    };

    for (const auto& e : edits)
    {
        SCOPED_TRACE (juce::String (e.property.toString()) + " " + e.typed);
        type (e.input, e.typed);
        for (int i : { 0, 1 })
        {
            EXPECT_EQ (rig.sample (i)[e.property].toString(), e.stored.toString());
            EXPECT_EQ (rig.sample (i)[e.property].isString(), e.stored.isString());
        }
    }

    // The stored volume is what the engine reads as a quarter of the gain.
    EXPECT_NEAR (parseVolumeString (rig.sample (1)[P::volume].toString()), 0.2512, 0.0001);
    EXPECT_EQ (shown (d.rootNoteInput), "0 (C-2)");

    // The buttons toggle from what they show.
    const auto clickAndFlush = [] (juce::Button& b)
    {
        b.triggerClick();
        flushMessages();
    };

    ASSERT_EQ (d.loopModeButton.getBottomText(), "Looping");
    clickAndFlush (d.loopModeButton);
    EXPECT_EQ (d.loopModeButton.getBottomText(), "One-Shot");
    clickAndFlush (d.loopModeButton);
    for (int i : { 0, 1 })
        EXPECT_EQ (rig.sample (i)[P::loopEnabled], juce::var (true));

    clickAndFlush (d.pitchTrackingButton);
    EXPECT_EQ (d.pitchTrackingButton.getBottomText(), "Disabled");
    for (int i : { 0, 1 })
        EXPECT_EQ (rig.sample (i)[P::pitchKeyTrack], juce::var (0));

    // Every edit can be undone.
    EXPECT_TRUE (rig.undo().canUndo() || rig.undo().getNumActionsInCurrentTransaction() > 0);

    // Nothing selected: no field shows the last sample's values or takes input.
    ASSERT_NE (shown (d.loopEndInput), "");
    d.clearSelection();
    for (auto* input : { &d.rootNoteInput, &d.tuningInput, &d.seqPositionInput, &d.sampleStartInput, &d.sampleEndInput,
                         &d.lengthInput, &d.volumeInput, &d.panInput, &d.loopStartInput, &d.loopEndInput,
                         &d.loopLengthInput, &d.crossfadeInput })
    {
        EXPECT_EQ (shown (*input), "");
        EXPECT_FALSE (input->slider.isEnabled());
    }
    EXPECT_EQ (d.loopModeButton.getBottomText(), "");
}

TEST (SampleDetails, AChosenOrDroppedFileIsStoredRelativeToThePreset)
{
    DetailsRig rig ("<sample path=\"one.wav\" loopEnabled=\"true\"/><sample path=\"one.wav\" loopEnabled=\"true\"/>",
                    { { "one.wav", 1000 }, { "Sub/two.wav", 300 }, { "three.aiff.wav", 200 } });
    ASSERT_TRUE (rig.loaded);
    auto& d = rig.details;
    Forwarder<ZKSampleEditorSampleDetails> forward (rig.group(), d);
    rig.select ({ 0, 1 });

    const auto two = rig.folder.getChildFile ("Sub/two.wav");
    juce::URL answer;
    juce::String askedTitle, askedPatterns;
    const auto previous = ZKShellPlatform::setFileDialogRunner ([&] (const ZKShellPlatform::FileDialogRequest& request,
                                                                     ZKShellPlatform::FileDialogCallback chosen)
    {
        askedTitle = request.title;
        askedPatterns = request.patterns;
        juce::MessageManager::callAsync ([chosen, url = answer] { chosen (url); });
    });

    // Cancelled: nothing changes.
    d.sampleButton.triggerClick();
    flushMessages();
    EXPECT_EQ (askedTitle, "Select a WAV/AIFF file...");
    EXPECT_EQ (askedPatterns, "*.wav;*.aif;*.aiff");
    EXPECT_TRUE (nothingRecorded (rig.undo()));

    answer = juce::URL (two);
    d.sampleButton.triggerClick();
    flushMessages();
    ZKShellPlatform::setFileDialogRunner (previous);

    for (int i : { 0, 1 })
    {
        SCOPED_TRACE (i);
        const auto stored = rig.sample (i)[P::path].toString();
        EXPECT_FALSE (juce::File::isAbsolutePath (stored)) << stored;
        EXPECT_EQ (rig.processor->fileManager.resolveRelativePath (stored), two.getFullPathName());
        EXPECT_EQ (rig.sample (i)[P::loopEnabled], juce::var (false));
    }
    EXPECT_EQ (d.sampleButton.getBottomText(), "two.wav");

    // The engine opened the new file; the panel shows its length.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return shown (d.lengthInput) == "300"; }));
    EXPECT_EQ (d.loopModeButton.getBottomText(), "One-Shot");

    // Drops: only audio files count, and the first of them is taken. With no preset file saved the
    // full path is stored.
    EXPECT_FALSE (d.isInterestedInFileDrag ({ "/x/notes.txt" }));
    EXPECT_TRUE (d.isInterestedInFileDrag ({ "/x/notes.txt", "/x/A.WAV" }));
    EXPECT_TRUE (d.isInterestedInFileDrag ({ "/x/b.Aiff" }));

    // (The engine then rewrites the path relative to the folder it found the file in.)
    struct PathRecorder : public juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& property) override
        {
            if (property == P::path)
                written.add (t[property].toString());
        }
        juce::StringArray written;
    } recorder;
    auto group = rig.group();
    group.addListener (&recorder);

    rig.processor->fileManager.setCurrentPresetUrl ({});
    const auto three = rig.folder.getChildFile ("three.aiff.wav").getFullPathName();
    d.filesDropped ({ rig.folder.getChildFile ("readme.txt").getFullPathName(), three, two.getFullPathName() }, 10, 10);
    group.removeListener (&recorder);
    EXPECT_EQ (recorder.written.indexOf (three), 0) << recorder.written.joinIntoString (", ");
    EXPECT_FALSE (recorder.written.contains (two.getFullPathName()));
    EXPECT_EQ (rig.processor->fileManager.resolveRelativePath (rig.sample (1)[P::path].toString()), three);
    EXPECT_EQ (d.sampleButton.getBottomText(), "three.aiff.wav");
}

TEST (SampleDetails, AFileThatDoesNotOpenShowsALoadError)
{
    DetailsRig rig ("<sample path=\"one.wav\"/>", { { "one.wav", 1000 } });
    ASSERT_TRUE (rig.loaded);
    rig.sample (0).setProperty (P::path, "missing.wav", nullptr);
    rig.select ({ 0 });

    EXPECT_EQ (rig.details.sampleButton.getBottomText(), "Load error...");
    EXPECT_FALSE (rig.details.waveform.hasWaveform());

    rig.details.clearSelection();
    EXPECT_EQ (rig.details.getSound(), nullptr);
    EXPECT_EQ (rig.details.sampleButton.getBottomText(), "");
}

// The engine tells of a newly opened file on the sample loading thread; the panel may only follow on
// the message thread. The loading thread is held at the wave cache's lock until the panel shows the
// new sample, and the message loop is not run until the load has finished.
TEST (SampleDetails, FollowsASampleLoadOnTheMessageThreadOnly)
{
    DetailsRig rig ("<sample path=\"one.wav\"/>", { { "one.wav", 1000 }, { "two.wav", 700 } });
    ASSERT_TRUE (rig.loaded);
    auto& d = rig.details;
    Forwarder<ZKSampleEditorSampleDetails> forward (rig.group(), d);

    std::atomic<int> offThreadTouches { 0 };
    ZKSampleEditorSampleDetails::componentTouchHook = [&offThreadTouches]
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offThreadTouches;
    };

    auto& status = rig.processor->fileManager.loadingStatus;
    {
        const juce::ScopedLock holdLoader (rig.processor->waveCache.lock);

        juce::ValueTree added (P::sample);
        added.setProperty (P::path, "two.wav", nullptr);
        rig.group().appendChild (added, nullptr); // the engine makes the zone and queues its load
        rig.select ({ 1 });
        ASSERT_NE (d.getSound(), nullptr);
        EXPECT_EQ (d.sampleButton.getBottomText(), "Load error...");
    }

    const auto loaded = [&status]
    {
        const juce::ScopedLock sl (status.lock);
        return status.loadedSamples >= 1 || status.statusLines.size() > 0;
    };
    for (int i = 0; i < 20000 && ! loaded(); ++i)
        juce::Thread::sleep (1);
    ASSERT_TRUE (loaded());

    // Told, but not yet followed.
    EXPECT_EQ (d.sampleButton.getBottomText(), "Load error...");
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return d.sampleButton.getBottomText() == "two.wav"; }));
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return shown (d.lengthInput) == "700"; }));
    EXPECT_TRUE (d.waveform.hasWaveform());

    ZKSampleEditorSampleDetails::componentTouchHook = nullptr;
    EXPECT_EQ (offThreadTouches.load(), 0);
}

// A file changed through the panel while its sample sounds on an audio thread of its own (run under
// ThreadSanitizer, too).
TEST (SampleDetails, ChangingTheFileOfASoundingSample)
{
    for (const int engineMode : { 1, 2 }) // whole files in memory, then streamed from disk
    {
        SCOPED_TRACE (engineMode);
        DetailsRig rig ("<sample path=\"one.wav\" rootNote=\"60\" loNote=\"60\" hiNote=\"60\" loopEnabled=\"true\"/>",
                        { { "one.wav", 1000 }, { "two.wav", 2000 } });
        ASSERT_TRUE (rig.loaded);
        auto& p = *rig.processor;
        p.sampler.setEngineMode (engineMode);
        p.sampler.rebuildBuffersIfNeeded();
        rig.select ({ 0 });

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
            while (! stop.load())
            {
                p.processBlock (block, midi);
                midi.clear();
                ++blocks;
            }
        });

        const auto renderMore = [&blocks] (int count)
        {
            const int target = blocks.load() + count;
            return zktest::runMessageLoopUntil ([&] { return blocks.load() >= target; }, 20000);
        };

        for (const auto* name : { "two.wav", "one.wav", "two.wav" })
        {
            EXPECT_TRUE (renderMore (4));
            rig.details.setSamplePath (rig.folder.getChildFile (name).getFullPathName());
            EXPECT_EQ (rig.details.sampleButton.getBottomText(), name);
        }
        EXPECT_TRUE (renderMore (4));

        stop = true;
        audio.join();
        EXPECT_EQ (rig.sound (0)->getCacheFile()->file.getFileName(), "two.wav");
    }
}

TEST (SampleDetails, Snapshot)
{
    DetailsRig rig ("<sample path=\"one.wav\" rootNote=\"60\" tuning=\"0.5\" start=\"100\" loopStart=\"300\" loopEnd=\"799\" "
                    "loopCrossfade=\"50\" pan=\"-20\" volume=\"0.5\"/>",
                    { { "one.wav", 1000 } });
    ASSERT_TRUE (rig.loaded);
    auto& d = rig.details;
    d.setBounds (0, 0, 1000, 420);
    rig.select ({ 0 });
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return d.waveform.hasWaveform(); }));
    flushMessages();

    // Three rows of five controls around the waveform, which takes the remaining height.
    EXPECT_EQ (d.sampleButton.getBounds(), juce::Rectangle<int> (0, 0, 200, 49));
    EXPECT_EQ (d.waveform.getBounds(), juce::Rectangle<int> (0, 49, 1000, 420 - 3 * 49));
    EXPECT_EQ (d.sampleStartInput.getBounds(), juce::Rectangle<int> (0, 420 - 2 * 49, 200, 49));
    EXPECT_EQ (d.crossfadeInput.getBounds(), juce::Rectangle<int> (800, 420 - 49, 200, 49));

    const auto image = pixeltest::render (d);
    pixeltest::saveSnapshot (image, "sample-details");
    // The controls' black at 75 % behind the captions.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 191);
}
