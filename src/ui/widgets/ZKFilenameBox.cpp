/*
 * Draws a preset's name with a favourite star and optional arrows, and keeps them in step with the
 * file manager. The box holds four values that refer to the manager's own, and valueChanged passes
 * each change on to the name button. Painting the button also records where the star went, and
 * mouseUp tests that rectangle to tell a click on the star from a click on the name. A star click
 * travels through the icon listeners back to the box, which asks the manager to toggle the
 * favourite. The star is redrawn only when the favourite value itself changes.
 */
#include "ui/widgets/ZKFilenameBox.h"

#include "platform/ZKFonts.h"
#include "ui/widgets/ZKWidgetArtwork.h"

ZKFilenameBoxTextButton::ZKFilenameBoxTextButton() = default;
ZKFilenameBoxTextButton::~ZKFilenameBoxTextButton() = default;

void ZKFilenameBoxTextButton::addIconListener (Listener* listener)
{
    if (listener != nullptr)
        iconListeners.addIfNotAlreadyThere (listener);
}

void ZKFilenameBoxTextButton::removeIconListener (Listener* listener)
{
    iconListeners.removeAllInstancesOf (listener);
}

void ZKFilenameBoxTextButton::setFavorite (bool shouldBeFavorite)
{
    if (shouldBeFavorite != favorite)
    {
        favorite = shouldBeFavorite;
        repaint();
    }
}

void ZKFilenameBoxTextButton::setPresetReady (bool ready)
{
    // Enabling goes with readiness here, but the box also sets the enabled state from
    // hasLibraryPresets, so the later change of the two decides. An unchanged value returns
    // without touching it.
    if (ready != presetReady)
    {
        presetReady = ready;
        setEnabled (ready);
        repaint();
    }
}

float ZKFilenameBoxTextButton::iconXForTextLeft (float textLeft) noexcept
{
    // The star lies between 5 and textLeft - 20. With textLeft 65 that gives (45 - 5) * 0.5 + 5 =
    // 25; with textLeft 25 or less it stays at 5.
    return textLeft - 20.0f > 5.0f ? (textLeft - 20.0f - 5.0f) * 0.5f + 5.0f : 5.0f;
}

void ZKFilenameBoxTextButton::mouseUp (const juce::MouseEvent& e)
{
    // JUCE's mouse-up event still carries the button being released, so this asks for a left
    // click. iconBounds comes from the last paint and is empty until a preset is ready, and an
    // empty rectangle contains no point.
    if (! e.mouseWasDraggedSinceMouseDown() && e.mods.isLeftButtonDown() && iconBounds.contains (e.position))
    {
        // The press put the button down; let it go up again without a click.
        setState (isMouseOver() ? buttonOver : buttonNormal);

        // A listener may delete this button, so the pointer is tested before iconListeners is
        // touched again. Counting down, with Array's operator[] giving null for an index out of
        // range, also lets listeners remove themselves during the call.
        juce::Component::SafePointer<ZKFilenameBoxTextButton> alive (this);
        for (int i = iconListeners.size(); --i >= 0 && alive != nullptr;)
            if (auto* l = iconListeners[i])
                l->iconClicked (this);
        return;
    }

    // Drags, other mouse buttons and clicks beside the star get the normal button handling, which
    // is what reports a click.
    juce::TextButton::mouseUp (e);
}

void ZKFilenameBoxTextButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto& lf = getLookAndFeel();
    lf.drawButtonBackground (g, *this, findColour (getToggleState() ? buttonOnColourId : buttonColourId),
                             isHighlighted, isDown);

    const float w = (float) getWidth(), h = (float) getHeight();
    juce::GlyphArrangement text;
    // At most two lines, with 20 pixels kept free at each side, where the star fits, and 10 above
    // and below. The scale of 1.0 forbids squeezing the letters, and jmax keeps a very small
    // button from giving a negative size.
    text.addFittedText (ZKFonts::regular().withHeight (15.0f), getButtonText(), 20.0f, 10.0f,
                        juce::jmax (w - 40.0f, 0.0f), juce::jmax (h - 20.0f, 0.0f), juce::Justification::centred, 2, 1.0f);
    g.setColour (juce::Colours::white);
    text.draw (g);

    if (! presetReady)
    {
        // Forgets the old place, or mouseUp would go on taking clicks for a star that is no longer
        // drawn.
        iconBounds = {};
        return;
    }

    const auto box = text.getBoundingBox (0, -1, true);
    // Without glyphs there is no left edge to measure from, so the middle stands in: a width of
    // 200 gives 100, and the star goes to x 42.5.
    const float left = text.getNumGlyphs() > 0 ? box.getX() : w * 0.5f;
    iconBounds = { iconXForTextLeft (left), (h - 15.0f) * 0.5f, 15.0f, 15.0f };

    const auto star = favorite ? ZKWidgetArtwork::filledStar() : ZKWidgetArtwork::outlinedStar();
    g.drawImage (star, iconBounds, juce::RectanglePlacement::centred);
}

//==============================================================================
ZKFilenameBox::ZKFilenameBox (ZKFileManager& fileManager)
    : files (fileManager)
{
    fileNameButton.setName ("ZKFileNameBox.FileNameButton");
    fileNameButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    fileNameButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    // Needed here because the button's presetReady starts false: setPresetReady (false) below
    // would see no change and leave the button enabled.
    fileNameButton.setEnabled (false);
    fileNameButton.addIconListener (this);
    addAndMakeVisible (fileNameButton);

    // One picture serves all three states at opacity 1.0, 0.8 under the mouse and 0.3 when
    // pressed. addChildComponent leaves the arrow hidden until it is asked for.
    const auto setUp = [this] (juce::ImageButton& arrow, const juce::Image& image) {
        arrow.setImages (false, true, true,
                         image, 1.0f, juce::Colours::transparentBlack,
                         image, 0.8f, juce::Colours::transparentBlack,
                         image, 0.3f, juce::Colours::transparentBlack);
        addChildComponent (arrow);
    };
    setUp (leftArrow, ZKWidgetArtwork::leftArrow());
    setUp (rightArrow, ZKWidgetArtwork::rightArrow());

    displayName.referTo (files.displayName);
    hasLibraryPresets.referTo (files.hasLibraryPresets);
    currentPresetIsFavorite.referTo (files.currentPresetIsFavorite);
    presetReady.referTo (files.loadingStatus.presetReady);

    // Listeners hear of later changes only, so the present values are copied to the button by
    // hand.
    fileNameButton.setButtonText (displayName.toString());
    fileNameButton.setFavorite ((bool) currentPresetIsFavorite.getValue());
    fileNameButton.setPresetReady ((bool) presetReady.getValue());

    for (auto* v : { &displayName, &hasLibraryPresets, &currentPresetIsFavorite, &presetReady })
        v->addListener (this);
}

ZKFilenameBox::~ZKFilenameBox()
{
    for (auto* v : { &displayName, &hasLibraryPresets, &currentPresetIsFavorite, &presetReady })
        v->removeListener (this);
    fileNameButton.removeIconListener (this);
}

void ZKFilenameBox::addButtonListener (juce::Button::Listener* listener)
{
    // The casts give the list a single element type, as the arrows and the name button are of
    // different classes.
    for (auto* b : { (juce::Button*) &leftArrow, (juce::Button*) &rightArrow, (juce::Button*) &fileNameButton })
        b->addListener (listener);
}

void ZKFilenameBox::removeButtonListener (juce::Button::Listener* listener)
{
    for (auto* b : { (juce::Button*) &leftArrow, (juce::Button*) &rightArrow, (juce::Button*) &fileNameButton })
        b->removeListener (listener);
}

void ZKFilenameBox::setLeftArrowShown (bool shown)
{
    if (shown != leftArrowShown)
    {
        leftArrowShown = shown;
        leftArrow.setVisible (shown);
        // The layout holds an arrow only while it is shown, so it has to be redone for the arrow
        // to get its bounds.
        resized();
    }
}

void ZKFilenameBox::setRightArrowShown (bool shown)
{
    if (shown != rightArrowShown)
    {
        rightArrowShown = shown;
        rightArrow.setVisible (shown);
        resized();
    }
}

void ZKFilenameBox::valueChanged (juce::Value& v)
{
    // JUCE passes listeners a copy of the Value, so it is recognised by its shared source;
    // comparing addresses would never match.
    if (v.refersToSameSourceAs (displayName))
        fileNameButton.setButtonText (v.toString());
    else if (v.refersToSameSourceAs (hasLibraryPresets))
        fileNameButton.setEnabled ((bool) v.getValue());
    else if (v.refersToSameSourceAs (currentPresetIsFavorite))
        fileNameButton.setFavorite ((bool) v.getValue());
    else if (v.refersToSameSourceAs (presetReady))
        fileNameButton.setPresetReady ((bool) v.getValue());
}

void ZKFilenameBox::iconClicked (ZKFilenameBoxTextButton*)
{
    files.toggleCurrentPresetFavorite();
}

void ZKFilenameBox::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x8c000000));
}

void ZKFilenameBox::resized()
{
    // An arrow centred down a 20-pixel column, or the same space left empty.
    const auto side = [] (juce::FlexBox& column, juce::ImageButton& arrow, bool shown) {
        column.flexDirection = juce::FlexBox::Direction::column;
        column.justifyContent = juce::FlexBox::JustifyContent::center;
        if (shown)
            column.items.add (juce::FlexItem (arrow).withHeight (15.0f));
    };

    juce::FlexBox left, right;
    side (left, leftArrow, leftArrowShown);
    side (right, rightArrow, rightArrowShown);

    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    // Margins run top, right, bottom, left. A box 300 wide gets columns at 10 to 30 and 270 to 290
    // and a name button of 240, whether or not arrows are shown.
    row.items.add (juce::FlexItem (left).withWidth (20.0f).withMargin (juce::FlexItem::Margin (0, 0, 0, 10)));
    row.items.add (juce::FlexItem (fileNameButton).withFlex (1.0f));
    row.items.add (juce::FlexItem (right).withWidth (20.0f).withMargin (juce::FlexItem::Margin (0, 10, 0, 0)));
    // The items only refer to the left and right boxes, which therefore have to live until the
    // layout is done.
    row.performLayout (getLocalBounds());
}
