/*
 * Checks the slider's value snapping, its right-click notification and its skin drawing, without a
 * window on screen. Mouse events are built by hand and passed straight to the slider's handlers,
 * and the Shift key is replaced by a flag, so no real input is involved. Right-click listeners
 * write their ids into one shared array, which shows who was called and in what order. The skin
 * tests build images whose colour encodes the frame number, then read a pixel of the rendered
 * slider to learn which frame was drawn.
 */
#include "PixelTestSupport.h"

#include "ui/widgets/ZKSlider.h"

#include <gtest/gtest.h>

#include <memory>

using pixeltest::mouseEvent;

namespace
{
// A slider whose Shift key the test holds.
struct ShiftSlider : ZKSlider
{
    // Stands in for the real keyboard, whose state a test cannot control.
    bool shift = false;
    bool isShiftHeld() const override { return shift; }
};

struct RightClickRecorder : ZKSlider::Listener
{
    std::function<void()> onRightClick;
    juce::Array<int>* order = nullptr;
    int id = 0;
    void sliderValueChanged (juce::Slider*) override {}
    void sliderRightClicked (ZKSlider*, const juce::MouseEvent&) override
    {
        // The id is written before the callback runs, because the callback may destroy the slider;
        // the order is then already recorded.
        if (order != nullptr)
            order->add (id);
        if (onRightClick)
            onRightClick();
    }
};
} // namespace

TEST (Slider, SnapModesTruncateTowardZeroOrTakeTheNearestStopPoint)
{
    // The mode is a plain int so that a number outside the known modes, 42, can be tried too; it
    // must leave the value as it is.
    struct Case { int mode; juce::Array<float> stops; double x, expected; };
    // Truncation differs from flooring below zero: -2.37 in tenths is -23.7 steps, cut to -23,
    // giving -2.3 and not -2.4. For stop points the distance decides: 0.8 is 0.2 from 1.0 but 0.3
    // from 0.5. An empty list of stop points gives 0.
    const Case cases[] = {
        { ZKSlider::noSnap, {}, -2.37, -2.37 },
        { ZKSlider::wholeNumbers, {}, -2.7, -2.0 },
        { ZKSlider::wholeNumbers, {}, 2.7, 2.0 },
        { ZKSlider::tenths, {}, -2.37, -2.3 },
        { ZKSlider::hundredths, {}, 1.2389, 1.23 },
        { ZKSlider::thousandths, {}, 0.98765, 0.987 },
        { ZKSlider::stopPoints, { 0.0f, 0.5f, 1.0f }, 0.25, 0.0 },  // a tie keeps the earlier point
        { ZKSlider::stopPoints, { 0.0f, 0.5f, 1.0f }, 0.8, 1.0 },
        { ZKSlider::stopPoints, {}, 0.7, 0.0 },
        { ZKSlider::stopPoints, { 0.3f }, 0.9, 0.3 },
        { 42, {}, 0.123, 0.123 },
    };
    // The tolerance covers the stop points being floats: 0.3f is not exactly 0.3 as a double.
    for (const auto& c : cases)
        EXPECT_NEAR (ZKSlider::snap (c.x, c.mode, c.stops), c.expected, 1e-6) << "mode " << c.mode << " x " << c.x;
}

TEST (Slider, OnlyDraggedValuesSnapAndShiftDefeatsSnapping)
{
    ShiftSlider slider;
    slider.setRange (-10.0, 10.0);
    slider.snapMode = ZKSlider::tenths;

    // The drag mode tells a typed or programmed value from a dragged one; only the latter is cut
    // to tenths.
    EXPECT_DOUBLE_EQ (slider.snapValue (-2.37, juce::Slider::notDragging), -2.37);
    EXPECT_NEAR (slider.snapValue (-2.37, juce::Slider::absoluteDrag), -2.3, 1e-9);

    slider.shift = true;
    EXPECT_DOUBLE_EQ (slider.snapValue (-2.37, juce::Slider::absoluteDrag), -2.37);
    // Shift is still held here, so the snapped result shows that the flag alone switches its
    // effect off. Velocity drags snap just as absolute ones do.
    slider.defeatSnapWithShift = false;
    EXPECT_NEAR (slider.snapValue (-2.37, juce::Slider::velocityDrag), -2.3, 1e-9);

    // A value set by code is never snapped.
    slider.setValue (-2.37, juce::dontSendNotification);
    EXPECT_DOUBLE_EQ (slider.getValue(), -2.37);
}

TEST (Slider, RightClickKeepsTheValueAndReachesListenersLastAddedFirst)
{
    ZKSlider slider;
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5);
    slider.setBounds (0, 0, 200, 20);

    juce::Array<int> order;
    RightClickRecorder first, second;
    first.order = second.order = &order;
    first.id = 1;
    second.id = 2;
    slider.addListener (&first);
    slider.addListener (&second);
    slider.addListener (&second); // no duplicates
    // The cast gives the null pointer the listener type. Adding it must leave the list unchanged,
    // as the two ids checked below show.
    slider.addListener (static_cast<ZKSlider::Listener*> (nullptr));

    // A left-button drag first, as a user would before right-clicking.
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    slider.mouseDown (mouseEvent (slider, { 100.0f, 10.0f }, left));
    slider.mouseUp (mouseEvent (slider, { 100.0f, 10.0f }, left));
    // The left click may have moved the value, so it is put back before the right-click part.
    slider.setValue (0.5);

    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    // The right-button gesture runs from near one end of the 200 pixel slider to the other.
    // Handled as a drag, it would move the value far from 0.5.
    slider.mouseDown (mouseEvent (slider, { 190.0f, 10.0f }, right));
    slider.mouseDrag (mouseEvent (slider, { 10.0f, 10.0f }, right));
    slider.mouseUp (mouseEvent (slider, { 10.0f, 10.0f }, right));

    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
    // Id 2 appears once although that listener was added twice, and it comes first because it was
    // added last.
    EXPECT_EQ (order, (juce::Array<int> { 2, 1 }));

    slider.removeListener (&second);
    order.clear();
    // The release alone, without a press before it, is enough to notify the listeners.
    slider.mouseUp (mouseEvent (slider, { 10.0f, 10.0f }, right));
    EXPECT_EQ (order, (juce::Array<int> { 1 }));
    // The recorders are declared after the slider and so are destroyed before it; removing them
    // keeps the slider from holding dangling pointers.
    slider.removeListener (&first);
}

TEST (Slider, ARightClickListenerMayDeleteTheSlider)
{
    auto slider = std::make_unique<ZKSlider>();
    slider->setBounds (0, 0, 50, 50);

    juce::Array<int> order;
    RightClickRecorder earlier, deleting;
    earlier.order = deleting.order = &order;
    earlier.id = 1;
    deleting.id = 2;
    deleting.onRightClick = [&slider] { slider.reset(); }; // as a menu's modal loop that rebuilds the view
    slider->addListener (&earlier);
    slider->addListener (&deleting);

    // The callback empties the unique_ptr while mouseUp is still running on the object, so the
    // call goes through a raw pointer that must not be used afterwards.
    auto* raw = slider.get();
    raw->mouseUp (mouseEvent (*raw, { 5.0f, 5.0f }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));

    EXPECT_EQ (slider, nullptr);
    // The listener added last runs first and deletes the slider, so the loop has to stop there: id
    // 1 never appears.
    EXPECT_EQ (order, (juce::Array<int> { 2 }));
}

TEST (Slider, ASkinShowsTheFrameOfTheValue)
{
    // 64 frames stacked top to bottom, each 8 x 8 and filled with its number as red.
    constexpr int frames = 64;
    // The red steps of 4 keep the frames apart and still fit a byte: frame 63 gives 252.
    juce::Image strip (juce::Image::ARGB, 8, 8 * frames, true);
    for (int f = 0; f < frames; ++f)
        strip.clear ({ 0, f * 8, 8, 8 }, juce::Colour ((juce::uint8) (f * 4), 0, 255));

    ZKSlider slider;
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setRange (0.0, 1.0);
    slider.setBounds (0, 0, 16, 16);
    slider.setCustomSkinImage (strip);
    slider.customSkinNumFrames = frames;
    slider.setCustomSkinEnabled (true);

    struct Case { double value; int frame; };
    // The value is spread over frames 0 to 63 and cut down: 0.5 * 63 = 31.5 gives 31, and 0.999 *
    // 63 = 62.9 gives 62. The last frame shows only at the very top of the range.
    for (const auto& c : { Case { 1.0, 63 }, Case { 0.0, 0 }, Case { 0.5, 31 }, Case { 0.999, 62 } })
    {
        slider.setValue (c.value, juce::dontSendNotification);
        EXPECT_EQ (slider.getCustomSkinFrame(), c.frame) << c.value;
        const auto image = pixeltest::render (slider);
        EXPECT_EQ (image.getPixelAt (8, 8).getRed(), c.frame * 4) << c.value;
    }

    // A horizontal strip is cut side by side.
    juce::Image row (juce::Image::ARGB, 8 * frames, 8, true);
    // The number goes into green this time, which is 0 throughout the first strip, so drawing the
    // old image would fail the check.
    for (int f = 0; f < frames; ++f)
        row.clear ({ f * 8, 0, 8, 8 }, juce::Colour (0, (juce::uint8) (f * 4), 255));
    slider.setCustomSkinImage (row);
    slider.customSkinHorizontal = true;
    slider.setValue (1.0, juce::dontSendNotification);
    EXPECT_EQ (pixeltest::render (slider).getPixelAt (8, 8).getGreen(), 63 * 4);

    // With no frames the slider draws as a plain slider.
    slider.customSkinNumFrames = 0;
    EXPECT_EQ (slider.getCustomSkinFrame(), -1);
}

TEST (Slider, ASkinPathNamingAFolderOrNothingKeepsTheImage)
{
    juce::Image first (juce::Image::ARGB, 4, 4, true);
    ZKSlider slider;
    slider.setCustomSkinImage (first);

    // createTempFile only picks an unused name; the folder itself is made by the next call.
    const auto folder = juce::File::createTempFile ("skin-folder");
    folder.createDirectory();
    for (const auto& path : { juce::String(), folder.getFullPathName(), folder.getChildFile ("missing.png").getFullPathName(),
                              juce::String ("relative.png") })
    {
        slider.setCustomSkinImage (path);
        // Image equality in JUCE means sharing the same pixel data, so this shows that the image
        // was kept and not replaced by an equal one.
        EXPECT_EQ (slider.getCustomSkinImage(), first) << path;
    }

    // An existing picture replaces it (decoded through the guarded decoder and cached).
    juce::Image picture (juce::Image::ARGB, 6, 12, true);
    picture.clear (picture.getBounds(), juce::Colours::orange);
    const auto file = folder.getChildFile ("skin.png");
    {
        // The inner scope closes the stream, so the PNG is completely written before the slider
        // loads it.
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
    slider.setCustomSkinImage (file.getFullPathName());
    EXPECT_EQ (slider.getCustomSkinImage().getHeight(), 12);
    EXPECT_EQ (slider.getCustomSkinImage().getPixelAt (1, 1), juce::Colours::orange);
    folder.deleteRecursively();
}
