// Image and film-strip elements: pictures written by the tests, drawn and read back pixel by pixel.
// Film strips are stepped by calling their timer callback directly.
#include "ElementTestSupport.h"

#include "foundation/PropertyIds.h"
#include "foundation/ZKLogger.h"
#include "ui/performance/ZKImageUIElement.h"
#include "ui/performance/ZKMultiFrameImageUIElement.h"

#include <cmath>
#include <limits>
#include <thread>

namespace P = PropertyIds;
using namespace elementtest;

namespace
{
// Its address goes to the elements built in this file. At namespace scope it outlives them, and no
// test writes to it, so one test cannot affect another through it.
bool noBoxes = false;

// The order is also the order of the bands in strip.png and row.png, so frame i of a four-frame
// strip has the colour frameColours[i]. Changing the number of colours breaks the numFrames of 4
// that the tests rely on.
const juce::Array<juce::Colour> frameColours { juce::Colours::red, juce::Colours::lime, juce::Colours::blue,
                                               juce::Colours::yellow };

// Declare a Pictures before the elements that use it: they are given a pointer to its resolver,
// and locals are destroyed in reverse order.
struct Pictures
{
    // bands() gets the size of one band, not of the picture. Four bands of 10 by 25 stacked make
    // strip.png 10 by 100; four of 25 by 10 side by side (the final false) make row.png 100 by 10.
    Pictures()
    {
        writePng (files.folder.getChildFile ("wide.png"), bands ({ juce::Colours::red }, 20, 10));
        writePng (files.folder.getChildFile ("green.png"), bands ({ juce::Colours::lime }, 20, 10));
        writePng (files.folder.getChildFile ("strip.png"), bands (frameColours, 10, 25));
        writePng (files.folder.getChildFile ("row.png"), bands (frameColours, 25, 10, false));
        // The file exists but holds text, so looking it up succeeds and decoding fails. That keeps
        // this case apart from a path naming no file at all.
        juce::File (files.folder.getChildFile ("broken.png")).replaceWithText ("not a picture");
    }

    FolderResolver files;
};

// Builds a 40 by 40 film strip from attribute text, filling in the path and the frame count when
// the caller leaves them out. The element points into pictures, which therefore has to outlive the
// returned pointer.
std::unique_ptr<ZKMultiFrameImageUIElement> strip (Pictures& pictures, const juce::String& attributes)
{
    auto element = std::make_unique<ZKMultiFrameImageUIElement> (&noBoxes, &pictures.files);
    auto xml = "<multiFrameImage " + attributes;
    // XML allows an attribute once per tag, so a default is added only when the caller's text
    // lacks it. The test is a plain substring search: "path=" anywhere in the text suppresses the
    // default path.
    if (! attributes.contains ("path="))
        xml << " path=\"strip.png\"";
    if (! attributes.contains ("numFrames="))
        xml << " numFrames=\"4\"";
    element->setValueTree (juce::ValueTree::fromXml (xml + "/>"));
    element->setBounds (0, 0, 40, 40);
    return element;
}

// Renders the component anew on each call, so it shows the state at that moment. An alpha of 0
// means nothing was drawn at the centre.
juce::Colour centreOf (juce::Component& c)
{
    return render (c).getPixelAt (c.getWidth() / 2, c.getHeight() / 2);
}
} // namespace

TEST (ImageElement, AspectWordsGivePlacements)
{
    // Case and surrounding spaces do not matter for "stretch". An empty or unknown word, such as
    // "fill", ends up with the same placement as "preserve".
    const std::pair<const char*, int> cases[] = { { "stretch", 64 }, { "STRETCH", 64 }, { "  Stretch ", 64 },
                                                  { "preserve", 256 }, { "", 256 }, { "fill", 256 } };
    for (const auto& [word, placement] : cases)
    {
        ZKImageUIElement image (&noBoxes, nullptr);
        image.setValueTree (juce::ValueTree::fromXml (juce::String ("<image aspectRatioMode=\"") + word + "\"/>"));
        EXPECT_EQ (placement, image.getPlacement()) << "'" << word << "'";
    }

    // A tree without the property is a different input from an empty attribute, but has to give
    // the same default.
    ZKImageUIElement absent (&noBoxes, nullptr);
    absent.setValueTree (juce::ValueTree ("image"));
    EXPECT_EQ (256, absent.getPlacement());
}

TEST (ImageElement, StretchFillsAndPreserveNeverEnlarges)
{
    Pictures pictures;
    for (const bool stretch : { true, false })
    {
        ZKImageUIElement image (&noBoxes, &pictures.files);
        image.setValueTree (juce::ValueTree::fromXml (juce::String ("<image path=\"wide.png\" aspectRatioMode=\"")
                                                      + (stretch ? "stretch" : "preserve") + "\"/>"));
        image.setBounds (0, 0, 100, 100);

        const auto picture = render (image);
        saveSnapshot (picture, stretch ? "element_image_stretch" : "element_image_preserve");
        // Counting only pixels more than half opaque keeps softened edges from widening the
        // measured rectangle.
        const auto ink = inkBounds (picture, [] (juce::Colour c) { return c.getAlpha() > 128; });
        // The picture is 20 by 10. Preserved, it keeps that size and is centred: (100 - 20) / 2 =
        // 40 from the left and (100 - 10) / 2 = 45 from the top.
        EXPECT_EQ (stretch ? juce::Rectangle<int> (0, 0, 100, 100) : juce::Rectangle<int> (40, 45, 20, 10), ink);
    }

    // Too large for the element: reduced, proportions kept.
    ZKImageUIElement small (&noBoxes, &pictures.files);
    small.setValueTree (juce::ValueTree::fromXml ("<image path=\"wide.png\"/>"));
    small.setBounds (0, 0, 10, 10);
    // The width decides the scale: 10 / 20 = 0.5, giving 10 by 5. Centred, the picture starts at
    // row 2.5, so its edge rows are half covered and the height may come out one off.
    const auto ink = inkBounds (render (small), [] (juce::Colour c) { return c.getAlpha() > 128; });
    EXPECT_EQ (10, ink.getWidth());
    EXPECT_NEAR (5, ink.getHeight(), 1);
}

TEST (ImageElement, OpacityIsClampedAndNotFiniteGivesOne)
{
    Pictures pictures;
    // Finite values are clamped to 0..1, while NaN and infinity count as fully opaque. In between,
    // alpha is the opacity times 255: 0.5 gives 127.5, about 128.
    const std::pair<juce::var, int> cases[] = { { 1.5, 255 }, { -0.2, 0 }, { 0.5, 128 },
                                                { std::numeric_limits<double>::quiet_NaN(), 255 },
                                                { std::numeric_limits<double>::infinity(), 255 } };
    for (const auto& [opacity, alpha] : cases)
    {
        auto tree = juce::ValueTree::fromXml ("<image path=\"wide.png\" aspectRatioMode=\"stretch\"/>");
        ZKImageUIElement image (&noBoxes, &pictures.files);
        image.setValueTree (tree);
        image.setBounds (0, 0, 20, 20);
        // Set after the element has taken the tree, so the value arrives as a property change and
        // as a number, not as attribute text. The local tree and the element's share the same
        // data.
        tree.setProperty (P::opacity, opacity, nullptr);
        EXPECT_NEAR (alpha, centreOf (image).getAlpha(), 2) << opacity.toString();
    }
}

TEST (ImageElement, ThePathFollowsFromAnotherThreadAndTheSamePathIsNotReloaded)
{
    Pictures pictures;
    auto tree = juce::ValueTree::fromXml ("<image path=\"wide.png\" aspectRatioMode=\"stretch\"/>");
    ZKImageUIElement image (&noBoxes, &pictures.files);
    image.setValueTree (tree);
    image.setBounds (0, 0, 20, 20);
    ASSERT_TRUE (image.getImage().isValid());

    // The file is gone, but a binding writing the same path loads nothing again.
    pictures.files.folder.getChildFile ("wide.png").deleteFile();
    // Setting an equal value would notify nobody, so the message is sent by hand. An element that
    // loaded again here would find no file and lose its picture.
    tree.sendPropertyChangeMessage (P::path);
    EXPECT_TRUE (image.getImage().isValid());

    // The captured ValueTree is a copy of the handle, not of the data, so these writes reach the
    // element's own tree. The lambda is mutable because setProperty is not const.
    std::thread writer ([tree]() mutable {
        tree.setProperty (P::path, "broken.png", nullptr);
        tree.setProperty (P::opacity, 0.5, nullptr);
        tree.setProperty (P::path, "green.png", nullptr);
    });
    writer.join();
    // The tree already names green.png, but the element still shows the old red: changes made on
    // another thread wait until the message loop runs.
    EXPECT_TRUE (near (centreOf (image), juce::Colours::red));

    // Lime at half alpha needs both the last path and the opacity to have arrived. The unreadable
    // picture written in between must not remain.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return near (centreOf (image), juce::Colours::lime.withAlpha (0.5f)); }));

    // A picture that cannot be read draws nothing.
    tree.setProperty (P::path, "broken.png", nullptr);
    // This write is made on the test's own thread and takes effect before setProperty returns, so
    // no message loop is needed.
    EXPECT_FALSE (image.getImage().isValid());
    EXPECT_EQ (0, centreOf (image).getAlpha());
    tree.setProperty (P::path, "missing.png", nullptr);
    EXPECT_EQ (0, centreOf (image).getAlpha());
    auto* logger = ZKLogger::getInstance();
    ASSERT_NE (nullptr, logger);
    // The log tells the two failures apart: a path with no file behind it, and a file that is
    // there but cannot be decoded.
    EXPECT_TRUE (logger->getLogText().contains ("Image not found: missing.png"));
    EXPECT_TRUE (logger->getLogText().contains ("Image could not be read: broken.png"));
}

TEST (ImageElement, PicturesTakeNoClicks)
{
    Pictures pictures;
    juce::Component parent;
    parent.setSize (100, 100);
    // JUCE finds no component at a point inside an invisible parent, so the parent is made visible
    // although it is never put on the desktop.
    parent.setVisible (true);
    juce::Slider knob;
    knob.setBounds (parent.getLocalBounds());
    parent.addAndMakeVisible (knob);

    ZKImageUIElement image (&noBoxes, &pictures.files);
    image.setValueTree (juce::ValueTree::fromXml ("<image path=\"wide.png\" aspectRatioMode=\"stretch\"/>"));
    // This local hides the strip() helper for the rest of the test.
    ZKMultiFrameImageUIElement strip (&noBoxes, &pictures.files);
    strip.setValueTree (juce::ValueTree::fromXml ("<multiFrameImage path=\"strip.png\" numFrames=\"4\" frameRate=\"0\"/>"));
    // The two elements have different types, so both are cast to the common base to make the list.
    // Added after the knob, they lie on top of it and cover it fully.
    for (auto* picture : { (juce::Component*) &image, (juce::Component*) &strip })
    {
        picture->setBounds (parent.getLocalBounds());
        parent.addAndMakeVisible (picture);
    }
    const auto* hit = parent.getComponentAt (50, 50);
    // A slider may have child components of its own, so a hit on one of them counts as reaching
    // the knob as well.
    EXPECT_TRUE (hit == &knob || knob.isParentOf (hit));
}

TEST (ImageElement, OnePathIsDecodedOnceForAllElements)
{
    Pictures pictures;
    ZKImageUIElement a (&noBoxes, &pictures.files), b (&noBoxes, &pictures.files);
    a.setValueTree (juce::ValueTree::fromXml ("<image path=\"green.png\"/>"));
    b.setValueTree (juce::ValueTree::fromXml ("<image path=\"green.png\"/>"));
    ASSERT_TRUE (a.getImage().isValid());
    // Compares the addresses of the pixel data, not the colours: equal pointers mean both elements
    // share one decoded picture. Two separate decodes of the same file would look alike and still
    // fail here.
    EXPECT_EQ (a.getImage().getPixelData(), b.getImage().getPixelData());
}

//==============================================================================
TEST (FilmStrip, PlaybackModesStepThroughTheFrames)
{
    Pictures pictures;
    struct Case { const char* mode; std::vector<int> frames; };
    // Each list holds the frame after each timer call, starting from frame 0. Looping wraps at the
    // ends, a single run stays on its last frame, and ping-pong turns without showing an end frame
    // twice. reverse_once starts at its end, so it does not move. An unknown word such as
    // "sideways" plays as forward_loop.
    const Case cases[] = {
        { "stopped", { 0, 0, 0 } },
        { "forward_loop", { 1, 2, 3, 0, 1 } },
        { " FORWARD_LOOP ", { 1, 2, 3, 0, 1 } },
        { "sideways", { 1, 2, 3, 0, 1 } },
        { "forward_once", { 1, 2, 3, 3, 3 } },
        { "reverse_loop", { 3, 2, 1, 0, 3 } },
        { "reverse_once", { 0, 0, 0 } },
        { "ping_pong_loop", { 1, 2, 3, 2, 1, 0, 1 } },
    };
    for (const auto& c : cases)
    {
        // A frame rate of 0 leaves the timer off, so the frame changes only through the calls
        // below and not with the clock.
        auto element = strip (pictures, juce::String ("frameRate=\"0\" playbackMode=\"") + c.mode + "\"");
        EXPECT_EQ (0, element->getCurrentFrame()) << c.mode;
        std::vector<int> seen;
        for (size_t i = 0; i < c.frames.size(); ++i)
        {
            element->timerCallback();
            seen.push_back (element->getCurrentFrame());
        }
        EXPECT_EQ (c.frames, seen) << c.mode;
    }

    // With one frame, ping-pong has no neighbour to turn to; the index must stay at 0 and not
    // leave the strip.
    auto single = strip (pictures, "numFrames=\"1\" frameRate=\"0\" playbackMode=\"ping_pong_loop\"");
    for (int i = 0; i < 3; ++i)
        single->timerCallback();
    EXPECT_EQ (0, single->getCurrentFrame());
}

TEST (FilmStrip, ReverseModesJumpToTheLastFrameOnlyOnALaterChange)
{
    Pictures pictures;
    auto tree = juce::ValueTree::fromXml ("<multiFrameImage path=\"strip.png\" numFrames=\"4\" frameRate=\"0\" playbackMode=\"reverse_once\"/>");
    ZKMultiFrameImageUIElement element (&noBoxes, &pictures.files);
    element.setValueTree (tree);
    // The mode that comes with the first tree does not move the frame; jumping to the end is kept
    // for a mode changed later.
    EXPECT_EQ (0, element.getCurrentFrame());

    tree.setProperty (P::playbackMode, "forward_loop", nullptr);
    element.timerCallback();
    EXPECT_EQ (1, element.getCurrentFrame());

    tree.setProperty (P::playbackMode, "reverse_once", nullptr);
    // The change alone moves the strip to its last frame, 4 - 1 = 3, before any timer call. From
    // there it counts down and stays at 0.
    EXPECT_EQ (3, element.getCurrentFrame());
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
    {
        element.timerCallback();
        seen.push_back (element.getCurrentFrame());
    }
    EXPECT_EQ ((std::vector<int> { 2, 1, 0, 0 }), seen);
}

TEST (FilmStrip, FramesAndRatesAreClamped)
{
    Pictures pictures;
    // The current frame is held within 0 and the frame count less one: 99 of 10 gives 9. The count
    // itself stops at 1000, so 2000 of 5000 gives 999. With no frames, or text that is no number,
    // the frame is 0.
    const std::tuple<const char*, const char*, int> frames[] = {
        { "10", "99", 9 }, { "10", "-5", 0 }, { "10", "4", 4 }, { "0", "3", 0 }, { "5000", "2000", 999 }, { "10", "abc", 0 }
    };
    for (const auto& [numFrames, current, expected] : frames)
    {
        auto element = strip (pictures, juce::String ("frameRate=\"0\"") + " numFrames=\"" + numFrames + "\" currentFrame=\"" + current + "\"");
        EXPECT_EQ (expected, element->getCurrentFrame()) << numFrames << "/" << current;
    }

    // The interval is 1000 / rate in whole milliseconds, rounded down: 1000 / 12 gives 83 and 1000
    // / 24 gives 41. Rates above 24 are held at 24, and zero or less runs no timer.
    const std::tuple<const char*, int, int> rates[] = { { "12", 12, 83 }, { "24", 24, 41 }, { "30", 24, 41 }, { "1", 1, 1000 },
                                                        { "0", 0, 0 }, { "-3", 0, 0 } };
    for (const auto& [text, rate, interval] : rates)
    {
        auto element = strip (pictures, juce::String ("frameRate=\"") + text + "\"");
        EXPECT_EQ (rate, element->getFrameRate()) << text;
        EXPECT_EQ (interval > 0, element->isTimerRunning()) << text;
        if (interval > 0)
            EXPECT_EQ (interval, element->getTimerInterval()) << text;
    }

    // Without the attribute the strip runs at 12 frames a second; 0 later stops it where it is.
    auto tree = juce::ValueTree::fromXml ("<multiFrameImage path=\"strip.png\" numFrames=\"4\"/>");
    ZKMultiFrameImageUIElement element (&noBoxes, &pictures.files);
    element.setValueTree (tree);
    EXPECT_EQ (83, element.getTimerInterval());
    tree.setProperty (P::frameRate, 0, nullptr);
    EXPECT_FALSE (element.isTimerRunning());
}

TEST (FilmStrip, EachFrameShowsItsOwnColour)
{
    Pictures pictures;
    for (const bool stacked : { true, false })
    {
        auto element = strip (pictures, juce::String ("frameRate=\"0\" path=\"") + (stacked ? "strip.png" : "row.png")
                                             + "\" sourceFormat=\"" + (stacked ? "vertical_image_strip" : "horizontal_image_strip") + "\"");
        // The fifth round checks that the strip has wrapped from the last frame back to the first.
        for (int i = 0; i < 5; ++i)
        {
            const auto picture = render (*element);
            // The frames, 10 by 25 or 25 by 10, are not square, yet must cover the square element
            // without any aspectRatioMode. An image element without that attribute would keep the
            // proportions.
            const auto expected = frameColours[i % 4];
            // Corners and centre: the one frame fills the element.
            EXPECT_TRUE (near (picture.getPixelAt (1, 1), expected)) << i;
            EXPECT_TRUE (near (picture.getPixelAt (38, 38), expected)) << i;
            EXPECT_TRUE (near (picture.getPixelAt (20, 20), expected)) << i;
            element->timerCallback();
        }
    }
}

TEST (FilmStrip, NoFramesDrawsNothingAndAShrunkStripDrawsItsLastFrame)
{
    Pictures pictures;
    auto tree = juce::ValueTree::fromXml ("<multiFrameImage path=\"strip.png\" numFrames=\"4\" currentFrame=\"3\" frameRate=\"0\"/>");
    ZKMultiFrameImageUIElement element (&noBoxes, &pictures.files);
    element.setValueTree (tree);
    element.setBounds (0, 0, 40, 40);
    EXPECT_TRUE (near (centreOf (element), juce::Colours::yellow));

    // Two frames of 50 rows: the last holds the blue and the yellow band.
    tree.setProperty (P::numFrames, 2, nullptr);
    // The current frame was 3, which no longer exists, so frame 1 is drawn: rows 50 to 99 of the
    // 100. Scaled to 40 rows, blue fills the upper 20 and yellow the lower 20.
    const auto shrunk = render (element);
    EXPECT_TRUE (near (shrunk.getPixelAt (20, 5), juce::Colours::blue));
    EXPECT_TRUE (near (shrunk.getPixelAt (20, 35), juce::Colours::yellow));

    tree.setProperty (P::numFrames, 0, nullptr);
    EXPECT_EQ (0, centreOf (element).getAlpha());
    // A change to a reverse mode jumps to the last frame, which with no frames would be -1. The
    // index has to stay at 0 through the jump, the timer call and the write of 7.
    tree.setProperty (P::playbackMode, "reverse_loop", nullptr);
    element.timerCallback();
    EXPECT_EQ (0, element.getCurrentFrame());
    tree.setProperty (P::currentFrame, 7, nullptr);
    EXPECT_EQ (0, element.getCurrentFrame());

    // More frames than rows of pixels: nothing to draw either.
    tree.setProperty (P::numFrames, 1000, nullptr);
    // 100 rows shared among 1000 frames leave less than one whole row for each.
    EXPECT_EQ (0, centreOf (element).getAlpha());
}

TEST (FilmStrip, AllAttributesFollowFromAnotherThread)
{
    Pictures pictures;
    // The tree starts with another picture and without most attributes, so the values checked at
    // the end can only come from the writer thread.
    auto tree = juce::ValueTree::fromXml ("<multiFrameImage path=\"wide.png\" frameRate=\"0\"/>");
    ZKMultiFrameImageUIElement element (&noBoxes, &pictures.files);
    element.setValueTree (tree);
    // The wait below ends when the element turns invisible, so it has to be visible at the start.
    element.setVisible (true);

    std::thread writer ([tree]() mutable {
        tree.setProperty (P::path, "row.png", nullptr);
        tree.setProperty (P::sourceFormat, "horizontal_image_strip", nullptr);
        tree.setProperty (P::numFrames, 4, nullptr);
        tree.setProperty (P::frameRate, 24, nullptr);
        tree.setProperty (P::playbackMode, "ping_pong_loop", nullptr);
        tree.setProperty (P::currentFrame, 1, nullptr);
        tree.setProperty (P::currentFrame, 2, nullptr);
        tree.setProperty (P::tooltip, "Lights", nullptr);
        tree.setProperty (P::aspectRatioMode, "stretch", nullptr);
        tree.setProperty (P::opacity, 0.25, nullptr);
        // Keep this write last: the test takes the element's becoming invisible as the sign that
        // the earlier changes have arrived too.
        tree.setProperty (P::visible, false, nullptr);
    });
    writer.join();
    // Nothing has reached the element yet, since the message loop has not run since the writes.
    EXPECT_EQ (0, element.getCurrentFrame());
    EXPECT_FALSE (element.isTimerRunning());

    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return ! element.isVisible(); }));
    element.stopTimer(); // the frame is read next, without waiting on the clock
    EXPECT_EQ (4, element.getNumFrames());
    EXPECT_FALSE (element.isVertical());
    EXPECT_EQ (24, element.getFrameRate());
    EXPECT_EQ (ZKMultiFrameImageUIElement::pingPongLoop, element.getPlaybackMode());
    EXPECT_EQ (juce::String ("Lights"), element.getTooltip());
    EXPECT_EQ (64, element.getPlacement());
    EXPECT_FLOAT_EQ (0.25f, element.getOpacity());
    // 100 is the width of row.png; wide.png, the picture it started with, is 20 wide.
    EXPECT_EQ (100, element.getImage().getWidth());
}
