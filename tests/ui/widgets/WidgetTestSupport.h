#pragma once

#include "processor/ZKAudioProcessor.h"
#include "support/PeerInput.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace widgettest
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// A processor ready to render, with whole samples held in memory; the store never leaves this machine.
std::unique_ptr<ZKAudioProcessor> makeProcessor();

// The demo bundle, written once per test process by scripts/make-demo-bundle.
juce::File demoBundle();

// Opens the file and runs the message loop until its samples have loaded.
bool openAndWait (ZKAudioProcessor& p, const juce::File& file);

// Renders numSamples through processBlock; the first block carries the given MIDI.
juce::AudioBuffer<float> render (ZKAudioProcessor& p, int numSamples, const juce::MidiBuffer& firstBlockMidi = {});

// The frequency of channel 0 between start and start + length, from its rising zero crossings.
double estimateFrequency (const juce::AudioBuffer<float>& b, int start, int length);

// A mouse event at (x, y) of the component, as its handlers receive it.
juce::MouseEvent mouseAt (juce::Component& c, float x, float y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                          int clicks = 1, bool dragged = false, juce::Point<float> downAt = { -1.0f, -1.0f });

// The component painted at scale 1 into an opaque image (over the given ground) or, with a transparent
// ground, into an ARGB image.
juce::Image paint (juce::Component& c, juce::Colour ground = juce::Colours::black);

// Writes the image as <name>.png into $CORVALINTHROP_SNAPSHOT_DIR (default build/snapshots).
void saveSnapshot (const juce::Image& image, const juce::String& name);

// Counts the repaints a component asks for: every repaint of a visible component reaches its cached
// image. The component owns the counter (until setCachedComponentImage (nullptr)) and, while it is
// attached, is not painted through it.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    static RepaintCounter& attach (juce::Component& c);

    int count = 0;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}
};

// Whether two colours match within the rounding of blending (each channel within tolerance).
::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 2);

using zktest::PeerMouse;

// Puts the component on the desktop for the life of this object (needed for peer mouse events and
// for JUCE's own hit tests).
struct OnDesktop
{
    explicit OnDesktop (juce::Component& c);
    ~OnDesktop();
    juce::Component& component;
};

// Installs the program's look and feel as JUCE's default for the life of this object.
struct ProgramLook
{
    ProgramLook();
    ~ProgramLook();
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
};

// The MIDI messages of a buffer, as (status, data 1, data 2) byte triples.
juce::Array<juce::Array<int>> bytesOf (const juce::MidiBuffer& midi);
} // namespace widgettest
