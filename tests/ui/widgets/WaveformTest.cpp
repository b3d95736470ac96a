/*
 * Drives the waveform view with short sine files written to temporary folders, and checks its
 * state, its layout and the pixels it paints. File reading and scroll bar reports are
 * asynchronous, so the helper below runs the message loop until the expected state arrives or the
 * wait gives up. Expected pixel positions follow from the view's width divided by the file's
 * length. The last test is separate and checks the sizes and colours of the drawn button pictures.
 */
#include "WidgetTestSupport.h"

#include "ui/widgets/ZKWaveformComponent.h"
#include "ui/widgets/ZKWidgetArtwork.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace widgettest;

namespace
{
// Writes a mono 16-bit WAV holding a 440 Hz sine at half amplitude. The writer is destroyed on
// return, which finishes the header, so callers get a complete file.
juce::File writeSine (const juce::String& name, double seconds)
{
    const auto file = zktest::makeTempFolder ("wave").getChildFile (name);
    const int frames = (int) (seconds * sampleRate);
    // At least one sample is allocated even for a length of 0 seconds, so the buffer is never
    // zero-sized.
    juce::AudioBuffer<float> buffer (1, juce::jmax (frames, 1));
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 1, 16, {}, 0));
    // With no frames nothing is written after the header, which leaves a valid WAV of length zero.
    if (writer != nullptr && frames > 0)
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

struct Waveform
{
    Waveform() { formats.registerBasicFormats(); }

    // Returns the result of the wait, so a file that never finishes loading fails the caller's
    // assertion and does not hang the test.
    bool load (const juce::File& file)
    {
        view.setSource (new juce::FileInputSource (file));
        return zktest::runMessageLoopUntil ([this] { return view.getThumbnail().isFullyLoaded(); }, 20000);
    }

    // Waits for the scroll bar's asynchronous report of a horizontal zoom.
    bool zoom (juce::Button& button, double expectedStart, double expectedEnd)
    {
        // The handler is called directly, with no mouse involved. The visible range changes only
        // once the message loop has run.
        view.buttonClicked (&button);
        return zktest::runMessageLoopUntil ([&] {
            return std::abs (view.getVisibleStart() - expectedStart) < 1e-6 && std::abs (view.getVisibleEnd() - expectedEnd) < 1e-6;
        });
    }

    // Declared before the view, which is constructed from it; members are destroyed in reverse
    // order, so the formats outlive the view.
    juce::AudioFormatManager formats;
    ZKWaveformComponent view { formats };
};
} // namespace

TEST (Waveform, NoFileOrNoSampleRateShowsTheMessage)
{
    ProgramLook look;
    Waveform w;
    w.view.setSize (400, 120);
    w.view.setSampleRate (44100.0);
    EXPECT_FALSE (w.view.hasWaveform());
    const auto empty = paint (w.view, juce::Colours::white);
    saveSnapshot (empty, "waveform-no-file");

    // Light text over the dimmed ground in the middle; a corner keeps just the ground.
    int textPixels = 0;
    // Counts bright pixels along the middle row. The dimmed ground has a brightness of about 0.45,
    // so only the text can pass 0.8.
    for (int x = 150; x < 250; ++x)
        textPixels += empty.getPixelAt (x, 60).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (textPixels, 3);
    // Black with alpha 0x8c, 140 of 255, over white leaves a grey of about 115.
    EXPECT_TRUE (coloursNear (empty.getPixelAt (2, 2), juce::Colours::white.overlaidWith (juce::Colour (0x8c000000))));

    ASSERT_TRUE (w.load (writeSine ("one.wav", 1.0)));
    // The file is fully loaded here, so only the missing sample rate can make hasWaveform() false.
    w.view.setSampleRate (0.0);
    EXPECT_FALSE (w.view.hasWaveform());
}

TEST (Waveform, AnEmptyFileDrawsSafelyAndDoesNotZoom)
{
    Waveform w;
    w.view.setSize (400, 120);
    w.view.setSampleRate (44100.0);
    w.view.setSource (new juce::FileInputSource (writeSine ("empty.wav", 0.0)));
    EXPECT_FALSE (w.view.hasWaveform());
    w.view.buttonClicked (&w.view.zoomInHorizontal);
    // A file of length zero has the visible range 0 to 0, and zooming must not turn that into
    // anything else.
    EXPECT_EQ (w.view.getVisibleStart(), 0.0);
    EXPECT_EQ (w.view.getVisibleEnd(), 0.0);
    saveSnapshot (paint (w.view), "waveform-empty-file");

    // Removing the source must leave a view that can still be painted; the last call has no check
    // beyond returning normally.
    w.view.setSource (nullptr);
    EXPECT_FALSE (w.view.hasWaveform());
    paint (w.view);
}

TEST (Waveform, RegionsStartAndLoop)
{
    ProgramLook look;
    Waveform w;
    w.view.setSize (400, 120);
    // Four seconds across 400 pixels make 100 pixels a second, from which the x positions below
    // follow.
    ASSERT_TRUE (w.load (writeSine ("four.wav", 4.0)));
    const juce::Colour ground (0x8c203040);
    w.view.setBackgroundColour (ground);
    w.view.setSampleRate (sampleRate);
    w.view.setSampleStart ((int) sampleRate);             // 1 s: x = 100
    w.view.setLoopStart ((int) (2 * sampleRate));         // 2 s: x = 200
    w.view.setLoopEnd ((int) (3 * sampleRate));           // 3 s: x = 300
    w.view.setShowLoop (true);
    ASSERT_TRUE (w.view.hasWaveform());

    const auto image = paint (w.view, juce::Colours::white);
    saveSnapshot (image, "waveform-regions");

    const auto dimmed = juce::Colours::white.overlaidWith (ground);
    // The loop region is green with alpha 89 laid over the already dimmed ground, so the expected
    // colour is blended in the same order.
    const auto loop = dimmed.overlaidWith (juce::Colour ((juce::uint8) 0, (juce::uint8) 255, (juce::uint8) 0, (juce::uint8) 89));
    // Row 2 lies clear of the wave: at half amplitude the sine reaches only about 30 pixels either
    // side of the middle at 60, so just the ground and the marker lines are sampled.
    const struct { int x, y; juce::Colour c; } pixels[] = {
        { 50, 2, ground.withAlpha (1.0f) },     // before the start: opaque
        { 150, 2, dimmed },                     // after it: see-through
        { 250, 2, loop },                       // the loop region
        { 100, 2, juce::Colours::white },       // the start line
        { 200, 2, juce::Colour (0xff90ee90) },  // the loop lines
        { 300, 2, juce::Colour (0xff90ee90) },
        { 350, 2, dimmed },
    };
    for (const auto& p : pixels)
        EXPECT_TRUE (coloursNear (image.getPixelAt (p.x, p.y), p.c, 3)) << p.x;

    // The wave itself: grey before the start, white after it, across the middle.
    int grey = 0, white = 0;
    // Column 50 is at 0.5 s, before the start at 1 s, and column 150 is at 1.5 s, after it. The
    // rows cover the full height of the sine.
    for (int y = 30; y < 90; ++y)
    {
        grey += coloursNear (image.getPixelAt (50, y), juce::Colour (0xff808080), 3) ? 1 : 0;
        white += coloursNear (image.getPixelAt (150, y), juce::Colours::white, 3) ? 1 : 0;
    }
    EXPECT_GT (grey, 10);
    EXPECT_GT (white, 10);
}

TEST (Waveform, ZoomStepsAndLimits)
{
    Waveform w;
    w.view.setSize (400, 120);
    w.view.setSampleRate (sampleRate);
    ASSERT_TRUE (w.load (writeSine ("four.wav", 4.0)));
    ASSERT_NEAR (w.view.getVisibleEnd(), 4.0, 1e-6);

    // Zooming in halves the span around its centre: 4 s around 2 s becomes 1 to 3. Zooming out
    // doubles it back to 0 to 4, and a further step has nothing left to show.
    ASSERT_TRUE (w.zoom (w.view.zoomInHorizontal, 1.0, 3.0));
    ASSERT_TRUE (w.zoom (w.view.zoomOutHorizontal, 0.0, 4.0));
    w.view.buttonClicked (&w.view.zoomOutHorizontal);
    EXPECT_EQ (w.view.getVisibleStart(), 0.0);
    EXPECT_NEAR (w.view.getVisibleEnd(), 4.0, 1e-9);

    for (int i = 0; i < 7; ++i)
        w.view.buttonClicked (&w.view.zoomInVertical);
    // Each vertical step multiplies by 1.5, and 1.5 to the seventh power is 17.0859375. The eighth
    // step is refused and the zoom stays there.
    EXPECT_NEAR (w.view.getVerticalZoom(), 17.0859375f, 1e-4f);
    w.view.buttonClicked (&w.view.zoomInVertical);
    EXPECT_NEAR (w.view.getVerticalZoom(), 17.0859375f, 1e-4f);
    for (int i = 0; i < 20; ++i)
        w.view.buttonClicked (&w.view.zoomOutVertical);
    // Zooming out stops at the first value not above 0.1. Thirteen steps down from 17.086 give
    // about 0.088, and the remaining clicks change nothing. The lower bound proves that no further
    // division took place.
    EXPECT_LE (w.view.getVerticalZoom(), 0.1f);
    EXPECT_GT (w.view.getVerticalZoom(), 0.1f / 1.5f);

    // Zooming in without end stops at a span that still maps to pixels.
    for (int i = 0; i < 60; ++i)
        w.view.buttonClicked (&w.view.zoomInHorizontal);
    // Each step halves the span, so the last one allowed lies between the minimum and twice the
    // minimum. The factor 0.999 below leaves room for rounding.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] {
        return w.view.getVisibleEnd() - w.view.getVisibleStart() < 2.0 * ZKWaveformComponent::minimumVisibleSpan;
    }));
    EXPECT_GE (w.view.getVisibleEnd() - w.view.getVisibleStart(), ZKWaveformComponent::minimumVisibleSpan * 0.999);
    w.view.setSampleStart (88200);
    const auto image = paint (w.view);
    EXPECT_EQ (image.getWidth(), 400);
}

TEST (Waveform, ButtonsLayoutAndRepaints)
{
    Waveform w;
    // A height of 70 is too low for the vertical buttons, while 80 has room for them. Buttons are
    // 20 pixels square with gaps of 5: the right one spans 375 to 395 in a width of 400, and its
    // bottom is at 65 of 70.
    w.view.setSize (400, 70);
    EXPECT_FALSE (w.view.zoomInVertical.isVisible());
    EXPECT_FALSE (w.view.zoomOutVertical.isVisible());
    EXPECT_TRUE (w.view.zoomInHorizontal.isVisible());
    EXPECT_EQ (w.view.zoomInHorizontal.getBounds(), juce::Rectangle<int> (350, 45, 20, 20));
    EXPECT_EQ (w.view.zoomOutHorizontal.getBounds(), juce::Rectangle<int> (375, 45, 20, 20));
    EXPECT_EQ (w.view.scrollBar.getBounds(), juce::Rectangle<int> (5, 55, 340, 10));

    w.view.setSize (400, 80);
    EXPECT_TRUE (w.view.zoomInVertical.isVisible());
    EXPECT_EQ (w.view.zoomOutVertical.getBounds(), juce::Rectangle<int> (375, 30, 20, 20));

    // The counter is installed as the view's cached image, which the view owns. The reference is
    // dead once the cached image is set to null below.
    auto& repaints = RepaintCounter::attach (w.view);
    w.view.setLoopStart (100);
    w.view.setLoopEnd (200);
    // The loop is hidden, so moving its ends changes nothing visible and must not repaint.
    EXPECT_EQ (repaints.count, 0);
    w.view.setShowLoop (true);
    EXPECT_EQ (repaints.count, 1);
    w.view.setLoopStart (150);
    w.view.setLoopStart (150);
    // Setting the same start twice costs one repaint, because the second call changes nothing.
    EXPECT_EQ (repaints.count, 2);
    w.view.setCachedComponentImage (nullptr);

    ASSERT_TRUE (w.load (writeSine ("two.wav", 2.0)));
    w.view.setSampleRate (sampleRate);
    w.view.setSize (300, 120);
    saveSnapshot (paint (w.view), "waveform-zoom-buttons");
}

TEST (Waveform, DestroyedWhileTheFileIsStillBeingRead)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto file = writeSine ("long.wav", 30.0);
    // Each view is destroyed right after its source is set, with 30 seconds of audio still to be
    // read.
    for (int i = 0; i < 5; ++i)
    {
        ZKWaveformComponent view (formats);
        view.setSource (new juce::FileInputSource (file));
    }

    // The views went mid-read without harm: a new one reads the same file to the end.
    Waveform w;
    EXPECT_TRUE (w.load (file));
    EXPECT_NEAR (w.view.getThumbnail().getTotalLength(), 30.0, 0.01);
}

TEST (WidgetArtwork, PicturesHaveTheirSizesAndAreWhite)
{
    const struct { juce::Image image; int w, h; const char* name; } pictures[] = {
        { ZKWidgetArtwork::leftArrow(), 45, 84, "artwork-left-arrow" },
        { ZKWidgetArtwork::rightArrow(), 45, 84, "artwork-right-arrow" },
        { ZKWidgetArtwork::filledStar(), 100, 100, "artwork-filled-star" },
        { ZKWidgetArtwork::outlinedStar(), 100, 100, "artwork-outlined-star" },
        { ZKWidgetArtwork::zoomIn(), 128, 128, "artwork-zoom-in" },
        { ZKWidgetArtwork::zoomOut(), 128, 128, "artwork-zoom-out" },
    };
    for (const auto& p : pictures)
    {
        EXPECT_EQ (p.image.getWidth(), p.w) << p.name;
        EXPECT_EQ (p.image.getHeight(), p.h) << p.name;
        int opaque = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x)
            {
                const auto c = p.image.getPixelAt (x, y);
                // Only fully opaque pixels are compared; the soft edges have partial alpha. The
                // count checked below keeps this from passing on an empty picture.
                if (c.getAlpha() == 255)
                {
                    ++opaque;
                    EXPECT_EQ (c.getARGB(), 0xffffffffu) << p.name;
                }
            }
        EXPECT_GT (opaque, 50) << p.name;
        // The pictures are white on transparent, so they are laid on a dark ground to be visible
        // in the saved snapshot.
        juce::Image shown (juce::Image::RGB, p.w, p.h, true);
        {
            juce::Graphics g (shown);
            g.fillAll (juce::Colour (0xff303840));
            g.drawImageAt (p.image, 0, 0);
        }
        saveSnapshot (shown, p.name);
    }
    // The filled star is solid in its middle, the outlined one hollow.
    EXPECT_EQ (ZKWidgetArtwork::filledStar().getPixelAt (50, 55).getAlpha(), 255);
    EXPECT_EQ (ZKWidgetArtwork::outlinedStar().getPixelAt (50, 55).getAlpha(), 0);
}
