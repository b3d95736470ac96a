// The performance view of the demo bundle, end to end with the real processor: pictures at both
// scales, a drag that closes the filter, and a learned controller that moves the knob.
#include "PerformanceTestSupport.h"

#include "foundation/PropertyIds.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

using zktest::demoBundle;

// Waits for the end of a load, good or bad. A load that fails or is refused also ends the wait, so
// the result is true only for a complete one; running out of time gives false too.
bool waitForLoad (ZKFileManager& files)
{
    using Status = ZKFileManager::LoadingStatus;
    const auto finished = [&files]() -> bool {
        const int state = files.loadingStatus.state.load();
        return ! files.loadingStatus.loadingInProgress.load()
               && (state == Status::complete || state == Status::openFailed || state == Status::rejected);
    };
    return zktest::runMessageLoopUntil (finished, 20000) && files.loadingStatus.state.load() == Status::complete;
}

// Returns null when the bundle folder is missing, the open fails or the load does not complete, so
// callers must check the result before use.
std::unique_ptr<ZKAudioProcessor> loadedDemo()
{
    auto p = perftest::makeProcessor();
    p->sampler.setAutoEngineMode (false);
    p->sampler.setEngineMode (1); // whole samples in memory: rendering never waits for the disk
    p->sampler.rebuildBuffersIfNeeded();
    p->prepareToPlay (sampleRate, blockSize);

    const auto bundle = demoBundle();
    if (! bundle.isDirectory())
        return {};
    const auto result = p->fileManager.openFile (juce::URL (bundle), false, false, ZKFileManager::originUser);
    if (! result.success || ! waitForLoad (p->fileManager))
        return {};
    return p;
}

// The RMS of a note held for half a second, after its attack.
float noteRms (ZKAudioProcessor& p, int note)
{
    // 22050 samples are half a second at 44100. The loop works in whole blocks and so runs 44 of
    // them, 22528 samples.
    constexpr int total = 22050;
    juce::AudioBuffer<float> block (2, blockSize);
    double sum = 0.0;
    int count = 0;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        juce::MidiBuffer midi;
        if (pos == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        p.processBlock (block, midi);
        // The first block counted starts at 4608, the first multiple of 512 past 4410 samples,
        // which is 0.1 s. That leaves 35 blocks or 17920 samples in the sum.
        if (pos >= 4410)
            for (int i = 0; i < blockSize; ++i)
            {
                sum += (double) block.getSample (0, i) * block.getSample (0, i);
                ++count;
            }
    }
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    p.processBlock (block, off);
    // Forty blocks are 20480 samples, nearly half a second. A tail left over would add to the
    // level measured by the next call.
    for (int i = 0; i < 40; ++i) // let the release die away
    {
        juce::MidiBuffer none;
        p.processBlock (block, none);
    }
    return (float) std::sqrt (sum / juce::jmax (1, count));
}

// The view inside a main view of the given size.
struct Shown
{
    Shown (ZKAudioProcessor& p, int width, int height)
    {
        parent.setSize (width, height);
        view = std::make_unique<ZKPerformanceView> (p, &host);
        parent.addAndMakeVisible (*view);
        // The size is set before the rebuild because the scale depends on it: 812 by 375 gives 1,
        // twice that gives 2.
        view->setBounds (parent.getLocalBounds());
        view->rebuild();
        p.instrument.refreshControlValues(); // as the main view does after every rebuild
    }

    // The view is given a pointer to the host and sits in the parent, so it is declared last and
    // destroyed first.
    perftest::RecorderHost host;
    perftest::Parent parent;
    std::unique_ptr<ZKPerformanceView> view;
};
} // namespace

TEST (DemoBundle, TheInterfaceIsDrawnAtScalesOneAndTwo)
{
    pixeltest::ScopedLookAndFeel lf;
    auto p = loadedDemo();
    ASSERT_NE (p, nullptr) << "the demo bundle did not load";

    for (const auto scale : { 1, 2 })
    {
        Shown shown (*p, 812 * scale, 375 * scale);
        ASSERT_FLOAT_EQ (shown.view->getUIScale(), (float) scale);
        auto& knob = *shown.view->getTab()->getControls()[0];
        EXPECT_EQ (knob.getLabel().getText(), "Cutoff");
        // The 50 is taken off after scaling and is not scaled itself. The knob lies at 40, 40 at
        // scale 1 and at 80, 130 at scale 2, where its size is 180 by 220.
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (40 * scale, (40 + 50) * scale - 50, 90 * scale, 110 * scale));

        const auto image = pixeltest::render (shown.parent);
        pixeltest::saveSnapshot (image, "performance_demo_scale" + juce::String (scale));

        // The caption is drawn in white inside the knob's top strip, the value arc in its colour.
        const auto caption = pixeltest::inkBounds (image.getClippedImage (knob.getBounds()),
                                                    [] (juce::Colour c) { return c.getBrightness() > 0.6f && c.getSaturation() < 0.15f; });
        ASSERT_FALSE (caption.isEmpty());
        EXPECT_LT (caption.getBottom(), knob.getSlider().getY() + 2);
        const auto arc = pixeltest::inkBounds (image.getClippedImage (knob.getBounds()), [] (juce::Colour c) {
            return std::abs (c.getRed() - 0xe0) < 12 && std::abs (c.getGreen() - 0xa0) < 12 && c.getBlue() < 0x50; });
        ASSERT_FALSE (arc.isEmpty());
        EXPECT_TRUE (knob.getSlider().getBounds().contains (arc));
    }
}

TEST (DemoBundle, DraggingCutoffDownClosesTheFilterAndMovesItsHostParameter)
{
    auto p = loadedDemo();
    ASSERT_NE (p, nullptr);
    Shown shown (*p, 812, 375);
    auto& knob = *shown.view->getTab()->getControls()[0];
    auto tree = knob.getValueTree();
    // The test relies on the demo's Cutoff being tied to the host parameter at index 2.
    auto* parameter = p->getParameters()[2];

    ASSERT_DOUBLE_EQ ((double) tree["value"], 1.0);
    const auto parameterBefore = parameter->getValue();
    const auto rmsBefore = noteRms (*p, 72);
    // The ratio checked after the drag would mean nothing if the note were silent to begin with.
    ASSERT_GT (rmsBefore, 0.01f);

    auto& slider = knob.getSlider();
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    slider.mouseDown (pixeltest::mouseEvent (slider, { 30.0f, 30.0f }, left));
    slider.mouseDrag (pixeltest::mouseEvent (slider, { 30.0f, 130.0f }, left));
    slider.mouseDrag (pixeltest::mouseEvent (slider, { 30.0f, 300.0f }, left));
    slider.mouseUp (pixeltest::mouseEvent (slider, { 30.0f, 300.0f }, left));

    EXPECT_LT ((double) tree["value"], 0.05);
    EXPECT_FLOAT_EQ (parameterBefore, 1.0f);
    EXPECT_LT (parameter->getValue(), 0.05f);
    const auto rmsAfter = noteRms (*p, 72);
    EXPECT_LT (rmsAfter, rmsBefore * 0.7f) << rmsBefore << " -> " << rmsAfter;

    // The host moves the knob through its parameter.
    parameter->setValueNotifyingHost (0.25f);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return std::abs (slider.getValue() - 0.25) < 1e-3; }));
    EXPECT_NEAR ((double) tree["value"], 0.25, 1e-3);

    // After a rebuild the values are delivered again: a host parameter that drifted follows the tree.
    parameter->setValue (0.7f);
    // A rebuild may replace the controls, so after it only the tree is read, and no longer the
    // knob or slider references.
    shown.view->rebuild();
    p->instrument.refreshControlValues();
    EXPECT_NEAR (parameter->getValue(), (float) (double) tree["value"], 1e-3f);
}

TEST (DemoBundle, ALearnedControllerFromTheAudioThreadMovesTheKnob)
{
    auto p = loadedDemo();
    ASSERT_NE (p, nullptr);
    Shown shown (*p, 812, 375);
    auto& slider = shown.view->getTab()->getControls()[0]->getSlider();
    const auto tree = shown.view->getTab()->getControls()[0]->getValueTree();

    // Runs one block on a thread of its own, as a host's audio callback would. It joins before
    // returning, so two of these blocks never overlap.
    const auto sendController = [&p] (int value) {
        std::thread audio ([&p, value] {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, value), 0);
            p->processBlock (block, midi);
        });
        audio.join();
    };

    // A right-click asks for the learn menu; the main view would then arm learning like this.
    slider.mouseUp (pixeltest::mouseEvent (slider, { 5.0f, 5.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    ASSERT_EQ (shown.host.menus.size(), 1);
    EXPECT_EQ (shown.host.menus[0].second, tree);
    p->beginMidiLearn (shown.host.menus[0].second, ZKAudioProcessor::midiLearnControl);

    // This first message does both jobs: it ties controller 74 to the knob and sets it, 32 / 127
    // being about 0.252.
    sendController (32);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! p->isMidiLearnActive(); }));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return std::abs (slider.getValue() - 32.0 / 127.0) < 0.01; }));

    sendController (127);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return std::abs (slider.getValue() - 1.0) < 1e-6; }));
    sendController (0);
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return slider.getValue() == 0.0; }));
    EXPECT_DOUBLE_EQ ((double) tree["value"], 0.0);
}

TEST (DemoBundle, ASkinPathIsLookedUpBesideThePreset)
{
    auto p = loadedDemo();
    ASSERT_NE (p, nullptr);

    const auto bundle = p->fileManager.getCurrentPresetUrl().getLocalFile().getParentDirectory();
    // Eight frames of 16 by 16 pixels, one above the other, make the height of 128 checked below.
    juce::Image strip (juce::Image::ARGB, 16, 16 * 8, true);
    strip.clear (strip.getBounds(), juce::Colours::teal);
    bundle.getChildFile ("Skins").createDirectory();
    {
        juce::FileOutputStream out (bundle.getChildFile ("Skins/knob.png"));
        juce::PNGImageFormat().writeImageToStream (strip, out);
    }

    auto cutoff = p->instrument.uiTree.getChildWithName ("tab").getChild (0);
    cutoff.setProperty ("customSkinImage", "Skins\\knob.png", nullptr); // written with a backslash
    cutoff.setProperty ("customSkinNumFrames", 8, nullptr);
    cutoff.setProperty ("style", "custom_skin_vertical_drag", nullptr);

    Shown shown (*p, 812, 375);
    auto& slider = shown.view->getTab()->getControls()[0]->getSlider();
    EXPECT_EQ (slider.getCustomSkinImage().getHeight(), 128);
    // Cutoff starts at 1.0, its maximum, which selects the last of the eight frames, counted from
    // 0.
    EXPECT_EQ (slider.getCustomSkinFrame(), 7);
}
