/*
 * Drives the input field, the buttons and the filename box as a user would: they are given a size,
 * painted into images whose pixels are examined, and clicked through a PeerMouse once they are on
 * the desktop. A ProgramLook comes before the widgets wherever something is painted, so it
 * outlives them. Value changes reach their listeners through the message loop, so tests that
 * depend on one run the loop until the expected state appears. Listeners are taken off again
 * before they go out of scope.
 */
#include "WidgetTestSupport.h"

#include "ui/widgets/ZKDualTextButton.h"
#include "ui/widgets/ZKFilenameBox.h"
#include "ui/widgets/ZKNumericInput.h"
#include "ui/widgets/ZKWebLinkButton.h"

#include <gtest/gtest.h>

using namespace widgettest;

namespace
{
// Writes every event under the listener's name into a log shared with the others, so that one list
// shows both who was called and in which order.
struct InputEvents : ZKNumericInput::Listener
{
    explicit InputEvents (juce::String n, juce::StringArray& l) : name (std::move (n)), log (l) {}
    void numericInputValueChanged (ZKNumericInput*) override { log.add (name + " changed"); }
    void numericInputRightClicked (ZKNumericInput*, const juce::MouseEvent&) override { log.add (name + " right"); }
    juce::String name;
    // A reference, so that both recorders write to the same list; the list has to outlive them.
    juce::StringArray& log;
};
} // namespace

TEST (NumericInput, DoubleClickResetsLaterAndRightClickOnlyReports)
{
    ProgramLook look;
    ZKNumericInput input;
    input.setNormalisableRange ({ -1.0, 1.0 });
    input.setResetValue (0.0);
    input.setFontSize();
    input.setText ("VOLUME");
    input.setSize (90, 60);
    // A start value other than the reset value, so that a right click that wrongly resets and a
    // double-click that does nothing would both be noticed.
    input.setValue (0.5, juce::dontSendNotification);
    input.slider.setNumDecimalPlacesToDisplay (2);

    juce::StringArray log;
    InputEvents first ("first", log), second ("second", log);
    input.addListener (&first);
    input.addListener (&second);
    // Adding a listener twice or adding null has no effect: the logs below hold one entry for each
    // of the two.
    input.addListener (&first);
    input.addListener (nullptr);

    OnDesktop shown (input);
    PeerMouse mouse (input);

    mouse.click (mouse.centreOf (input.slider), juce::ModifierKeys::rightButtonModifier);
    // The listener added last is called first.
    EXPECT_EQ (log, (juce::StringArray { "second right", "first right" }));
    EXPECT_DOUBLE_EQ (input.getValue(), 0.5);

    // A double-click on the label resets the value; the listeners hear of it asynchronously.
    log.clear();
    // The last argument is the number of clicks, making this a double-click.
    mouse.click (mouse.centreOf (input.label), juce::ModifierKeys::leftButtonModifier, 2);
    EXPECT_DOUBLE_EQ (input.getValue(), 0.0);
    // The value is already reset here while no listener has been told, so code that reads the
    // value may be ahead of the listeners.
    EXPECT_TRUE (log.isEmpty());
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return log.size() == 2; }));
    EXPECT_EQ (log, (juce::StringArray { "second changed", "first changed" }));

    // The caption is part of the field: a drag on it moves the value as one on the bar does, and a
    // right click on it is reported.
    const auto from = mouse.centreOf (input.label);
    mouse.down (from);
    // Screen y grows downwards, so -30 is a drag upwards, which raises the value from the 0.0 left
    // by the reset.
    mouse.drag (from.translated (0.0f, -30.0f));
    mouse.up (from.translated (0.0f, -30.0f));
    EXPECT_GT (input.getValue(), 0.0);
    // Emptied so that the comparison sees only what the right click adds, not changes logged
    // earlier.
    log.clear();
    mouse.click (mouse.centreOf (input.label), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (log, (juce::StringArray { "second right", "first right" }));

    // The field was declared before the listeners and outlives them, so they are removed first.
    // One removal is enough for the one that was added twice.
    input.removeListener (&first);
    input.removeListener (&second);
    saveSnapshot (paint (input), "numeric-input-stacked");
}

TEST (NumericInput, StackedAndRowLayouts)
{
    ProgramLook look;
    ZKNumericInput input;
    input.setText ("Start");
    input.setSize (300, 60);
    // The two lines meet at half the height: the slider starts at 60 / 2 = 30 and the label, 17
    // high, at 30 - 17 = 13.
    EXPECT_EQ (input.label.getBounds(), juce::Rectangle<int> (0, 13, 300, 17));
    EXPECT_EQ (input.slider.getBounds(), juce::Rectangle<int> (0, 30, 300, 17));

    input.setFontSize();
    EXPECT_EQ (input.label.getBounds(), juce::Rectangle<int> (0, 11, 300, 20));

    input.useRowLayout();
    // A row of the font's height, centred: the label takes what the slider (at most 100) leaves.
    EXPECT_EQ (input.label.getBounds(), juce::Rectangle<int> (0, 20, 200, 20));
    // The slider gets half the width up to 100: 300 / 2 = 150 is cut to 100, while the 120 below
    // gives 60. The row is centred, so y is (60 - 20) / 2 = 20 here and (30 - 20) / 2 = 5 there.
    EXPECT_EQ (input.slider.getBounds(), juce::Rectangle<int> (200, 20, 100, 20));
    input.setSize (120, 30);
    EXPECT_EQ (input.label.getBounds(), juce::Rectangle<int> (0, 5, 60, 20));
    EXPECT_EQ (input.slider.getBounds(), juce::Rectangle<int> (60, 5, 60, 20));
    input.setNormalisableRange ({ 0.0, 100.0 });
    input.setSnapToWholeNumbers();
    input.setValue (12.0, juce::dontSendNotification);
    saveSnapshot (paint (input), "numeric-input-row");
}

//==============================================================================
TEST (DualTextButton, TwoLinesInTheirRows)
{
    ProgramLook look;
    ZKDualTextButton button;
    button.setTopText ("MAIN");
    button.setBottomText ("view");
    button.setSize (80, 40);

    // Painted on black, so that a bright pixel can only come from the text.
    const auto image = paint (button, juce::Colours::black);
    saveSnapshot (image, "dual-text-button-40");

    // Text pixels lie only in the two rows (1, 6, 78, 10) and (1, 25, 78, 10).
    int top = 0, bottom = 0, stray = 0;
    // Each bright pixel is counted by its line: 6 to 15 is the top row, 25 to 34 the bottom one,
    // anything else stray. The end of each range is excluded, as 6 + 10 = 16.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                (y >= 6 && y < 16 ? top : y >= 25 && y < 35 ? bottom : stray)++;
    // A loose lower limit, since the exact number of bright pixels depends on how the glyphs are
    // rendered.
    EXPECT_GT (top, 20);
    EXPECT_GT (bottom, 20);
    EXPECT_EQ (stray, 0);

    // Disabled, the text is drawn at half strength.
    button.setEnabled (false);
    // At half strength even pure white reaches only about 0.5 on black, below the 0.6 that counted
    // as text above.
    const auto dim = paint (button, juce::Colours::black);
    float brightest = 0.0f;
    for (int y = 6; y < 16; ++y)
        for (int x = 0; x < 80; ++x)
            brightest = juce::jmax (brightest, dim.getPixelAt (x, y).getBrightness());
    EXPECT_LT (brightest, 0.6f);

    // The text rows are 2 narrower than the button (80 gives 78), so a width of 2 leaves them
    // nothing. The result is not compared; the paint only has to get through.
    button.setSize (2, 40); // too narrow for text: only the background
    paint (button);
}

TEST (OutlineAndLinkButtons, DrawTheirOutlineAndText)
{
    ProgramLook look;
    ZKOutlineButton outline ("Cancel");
    outline.setColour (ZKOutlineButton::outlineColourId, juce::Colour (0xff20c040));
    outline.setSize (100, 30);
    const auto image = paint (outline);
    saveSnapshot (image, "outline-button");
    for (const auto& p : { juce::Point<int> (0, 0), { 99, 15 }, { 50, 29 }, { 0, 29 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), 0xff20c040u) << p.toString();

    ZKWebLinkButton link ("www.example.org");
    link.setSize (160, 24);
    EXPECT_EQ (link.findColour (juce::TextButton::textColourOffId).getARGB(), 0xff808080u);
    EXPECT_EQ (link.findColour (juce::TextButton::textColourOnId).getARGB(), 0xff555555u);
    const auto linkImage = paint (link);
    saveSnapshot (linkImage, "web-link-button");
    // Only text: the corners keep the ground.
    EXPECT_EQ (linkImage.getPixelAt (1, 1).getARGB(), juce::Colours::black.getARGB());
}

//==============================================================================
TEST (FilenameBoxButton, StarPositionAndClicks)
{
    // The star, 15 wide, is centred between the button's left edge and the text, but never starts
    // before 5: (100 - 15) / 2 = 42.5 and (30 - 15) / 2 = 7.5, while 24 would give 4.5 and is
    // raised to 5.
    const struct { float left, x; } table[] = { { 100.0f, 42.5f }, { 24.0f, 5.0f }, { 25.0f, 5.0f }, { 30.0f, 7.5f } };
    for (const auto& row : table)
        EXPECT_FLOAT_EQ (ZKFilenameBoxTextButton::iconXForTextLeft (row.left), row.x) << row.left;

    ProgramLook look;
    ZKFilenameBoxTextButton button;
    button.setButtonText ("Demo");
    button.setSize (300, 40);
    // Without a fill of its own the button leaves the ground visible, so the brightness at the
    // star's centre tells an outlined star from a filled one.
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);

    struct Icons : ZKFilenameBoxTextButton::Listener
    {
        void iconClicked (ZKFilenameBoxTextButton*) override { ++clicks; }
        int clicks = 0;
    } icons;
    struct Clicks : juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { ++clicks; }
        int clicks = 0;
    } clicks;
    button.addIconListener (&icons);
    button.addListener (&clicks);

    OnDesktop shown (button);
    PeerMouse mouse (button);

    // No preset ready: no star.
    paint (button);
    // The star's bounds are read after a paint, here and below, so that they match what was last
    // drawn.
    EXPECT_TRUE (button.getIconBounds().isEmpty());

    button.setPresetReady (true);
    const auto outlined = paint (button);
    const auto star = button.getIconBounds();
    ASSERT_FALSE (star.isEmpty());
    // Centred in the height of 40: (40 - 15) / 2 = 12.5.
    EXPECT_FLOAT_EQ (star.getY(), 12.5f);
    EXPECT_FLOAT_EQ (star.getWidth(), 15.0f);
    saveSnapshot (outlined, "filename-button-star-outlined");

    button.setFavorite (true);
    const auto filled = paint (button);
    saveSnapshot (filled, "filename-button-star-filled");
    const auto centre = star.getCentre();
    EXPECT_GT (filled.getPixelAt ((int) centre.x, (int) centre.y).getBrightness(), 0.9f);
    EXPECT_LT (outlined.getPixelAt ((int) centre.x, (int) centre.y).getBrightness(), 0.3f);

    // A plain click on the star: the icon, never the button; the button is up again afterwards.
    mouse.click (centre);
    EXPECT_EQ (icons.clicks, 1);
    EXPECT_EQ (clicks.clicks, 0);
    EXPECT_NE (button.getState(), juce::Button::buttonDown);

    // Pressed on the star, dragged and released there: a click of the button.
    mouse.down (centre);
    // 30 pixels from the centre is well outside the star, whose half width is 7.5. Coming back
    // before the release does not make it an icon click again.
    mouse.drag (centre + juce::Point<float> (30.0f, 0.0f));
    mouse.drag (centre);
    mouse.up (centre);
    EXPECT_EQ (icons.clicks, 1);
    EXPECT_EQ (clicks.clicks, 1);

    // Beside the star, or with the right button: a normal click, or nothing for the icon.
    mouse.click ({ 150.0f, 20.0f });
    // One click from the drag above and one from here.
    EXPECT_EQ (clicks.clicks, 2);
    mouse.click (centre, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (icons.clicks, 1);

    button.removeIconListener (&icons);
    button.removeListener (&clicks);
}

TEST (FilenameBox, FollowsTheFileManagerAndFlipsTheFavourite)
{
    ProgramLook look;
    const auto bundle = demoBundle();
    ASSERT_TRUE (bundle.isDirectory());
    auto p = makeProcessor();
    auto& files = p->fileManager;

    ZKFilenameBox box (files);
    box.setSize (400, 44);
    // With no preset loaded there is nothing to choose or to mark, so the button is disabled and
    // has no star.
    EXPECT_FALSE (box.fileNameButton.isEnabled());
    EXPECT_EQ (box.fileNameButton.getName(), "ZKFileNameBox.FileNameButton");
    EXPECT_EQ (box.leftArrow.getName(), "ZKFileNameBox.LeftArrowButton");
    paint (box);
    EXPECT_TRUE (box.fileNameButton.getIconBounds().isEmpty());
    saveSnapshot (paint (box), "filename-box-empty");

    ASSERT_TRUE (openAndWait (*p, bundle));
    // Opening has finished by now, but the button follows the file manager through change
    // messages. The wait covers both the ready flag and the text, as either may arrive first.
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] {
        return box.fileNameButton.isPresetReady() && box.fileNameButton.getButtonText() == files.displayName.toString();
    }));
    // Without this, an empty name would match an empty button and the wait above would prove
    // little.
    EXPECT_TRUE (files.displayName.toString().isNotEmpty());
    EXPECT_TRUE (box.fileNameButton.isEnabled());

    box.setLeftArrowShown (true);
    box.setRightArrowShown (true);
    EXPECT_TRUE (box.leftArrow.isVisible());
    // The arrows are 20 x 15 and stand 10 from the sides: the right one starts at 400 - 10 - 20 =
    // 370, and both at (44 - 15) / 2 = 14 in whole division. The button fills the 340 pixels from
    // 30 to 370.
    EXPECT_EQ (box.leftArrow.getBounds(), juce::Rectangle<int> (10, 14, 20, 15));
    EXPECT_EQ (box.rightArrow.getBounds(), juce::Rectangle<int> (370, 14, 20, 15));
    EXPECT_EQ (box.fileNameButton.getBounds(), juce::Rectangle<int> (30, 0, 340, 44));
    box.setLeftArrowShown (false);
    EXPECT_FALSE (box.leftArrow.isVisible());
    // A hidden arrow keeps its place, so the name does not shift when arrows come and go.
    EXPECT_EQ (box.fileNameButton.getBounds(), juce::Rectangle<int> (30, 0, 340, 44));
    box.setLeftArrowShown (true);

    // Counted relative to this number, as the database may already hold favourites.
    const auto favouritesBefore = p->database.getFavoritePresets().size();
    paint (box);
    const auto star = box.fileNameButton.getIconBounds();
    ASSERT_FALSE (star.isEmpty());

    OnDesktop shown (box);
    PeerMouse mouse (box);
    // The star's position is relative to the button, which starts at x = 30, while the mouse works
    // in the box's coordinates.
    mouse.click (box.getLocalPoint (&box.fileNameButton, star.getCentre()));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return box.fileNameButton.isFavorite(); }));
    EXPECT_EQ (p->database.getFavoritePresets().size(), favouritesBefore + 1);
    saveSnapshot (paint (box), "filename-box-favourite");

    // The same spot is used again, since marking a favourite does not move the star; the second
    // click has to take the row out of the database too.
    mouse.click (box.getLocalPoint (&box.fileNameButton, star.getCentre()));
    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return ! box.fileNameButton.isFavorite(); }));
    EXPECT_EQ (p->database.getFavoritePresets().size(), favouritesBefore);
}

TEST (FilenameBox, AGoneBoxHearsNothingMore)
{
    auto p = makeProcessor();
    auto& files = p->fileManager;
    {
        ZKFilenameBox box (files);
        files.displayName = "Before";
        // Shows that the box really was listening before it goes; otherwise the rest would pass
        // for a box that never was.
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return box.fileNameButton.getButtonText() == "Before"; }));
    }
    // Changes after the box is gone reach no listener of it (the change messages are delivered here).
    files.displayName = "After";
    // Inverted, because a Value given what it already holds sends no change message.
    files.loadingStatus.presetReady = ! (bool) files.loadingStatus.presetReady.getValue();
    files.currentPresetIsFavorite = true;
    juce::Value probe;
    // The probe shares the source of displayName, so its notice comes through the same message
    // loop as the box's would.
    probe.referTo (files.displayName);
    struct Heard : juce::Value::Listener
    {
        bool heard = false;
        void valueChanged (juce::Value&) override { heard = true; }
    } heard;
    probe.addListener (&heard);
    files.displayName = "Last";
    // The loop has to run for the changes to be delivered at all. Once the probe has heard its
    // own, a listener left behind by the box would have had its turn as well.
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return heard.heard; }));
    // The listener was declared after the probe and is destroyed before it, so it is taken off
    // first.
    probe.removeListener (&heard);
}
