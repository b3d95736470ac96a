/*
 * Builds tile components from a model's answers, places them in columns and reports clicks on
 * them. updateContent matches the number of tiles to the model, and refreshTile copies texts and
 * pictures into one of them. Layout is separate work: resized settles the column count and tile
 * width, then setContainerBounds has the container place its children. A click goes from the
 * tile's mouseUp to tileWasClicked, which looks up the index and calls the listeners. The grid
 * owns the tiles while the container is their parent, so both must hold them in the same order.
 */
#include "ui/browser/ZKTileGrid.h"

#include <cmath>

namespace
{
// A tile is as high as it is wide plus this much for its text lines.
constexpr int textLinesHeight = 40;
// The height formulas in resized, here and in the derived store grid, contain this and
// textLinesHeight as the single number 60; a change to either constant has to be made there too.
constexpr int rowGap = 20;

void setUpLabel (ZKLabel& label, juce::Justification justification, float textSize, juce::Colour colour)
{
    label.setJustificationType (justification);
    // A size of 0 or less leaves the label's own font alone, as the detail label asks for with -1.
    if (textSize > 0.0f)
    {
        label.fontSize = textSize;
        label.updateFont();
    }
    label.setColour (juce::Label::textColourId, colour);
    // Clicks pass through to the tile behind, which handles the press and release itself.
    label.setInterceptsMouseClicks (false, false);
}
} // namespace

//==================================================================================================
ZKTileGrid::Tile::Tile (ZKTileGrid* owner) : grid (owner)
{
    setUpLabel (titleLabel, juce::Justification::topLeft, 20.0f, juce::Colour (0xff555555));
    setUpLabel (subtitleLabel, juce::Justification::topLeft, 14.0f, juce::Colour (0xff808080));
    setUpLabel (detailLabel, juce::Justification::topRight, -1.0f, juce::Colour (0xff808080));

    image.setImagePlacement (juce::RectanglePlacement::centred);
    image.setInterceptsMouseClicks (false, false);
    badge.setInterceptsMouseClicks (false, false);

    // Children added later are drawn on top, so the badge has to come after the picture.
    for (auto* child : std::initializer_list<juce::Component*> { &image, &badge, &titleLabel, &detailLabel, &subtitleLabel })
        addAndMakeVisible (child);
}

void ZKTileGrid::Tile::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
}

void ZKTileGrid::Tile::mouseUp (const juce::MouseEvent& e)
{
    if (! pressed)
        return;

    // A release that wandered half a tile or more from the press is a drag, not a click.
    const auto moved = e.position - e.mouseDownPosition;
    // For a tile of 200 by 240, a release 99 pixels to the side still clicks, while one 100 to the
    // side or 120 up or down does not.
    if (std::abs (moved.x) >= (float) (getWidth() / 2) || std::abs (moved.y) >= (float) (getHeight() / 2))
        return;

    // Settled before the listeners run, since one of them may shrink the grid and so delete this
    // tile; nothing of the tile is used after the call.
    pressed = false;
    if (grid != nullptr)
        grid->tileWasClicked (this);
}

void ZKTileGrid::Tile::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void ZKTileGrid::Tile::resized()
{
    const int w = getWidth(), h = getHeight();
    // The side of the square picture. A tile of 200 by 240 gives 200, which puts the badge at 170,
    // ten pixels in from the picture's corner, and leaves the title 145 wide beside the detail
    // text at 150.
    const int a = juce::jmax (0, juce::jmin (w, h - textLinesHeight));

    image.setBounds (0, 0, a, a);
    badge.setBounds (a - 30, a - 30, 20, 20);
    titleLabel.setBounds (0, h - 37, juce::jmax (0, a - 55), 30);
    detailLabel.setBounds (a - 50, h - 37, 50, 30);
    subtitleLabel.setBounds (0, h - 22, a, 30);
}

//==================================================================================================
void ZKTileGrid::TileContainer::resized()
{
    if (grid == nullptr)
        return;

    // At least one column, because the row test below takes the remainder by this number.
    const int columns = juce::jmax (1, grid->numColumns);
    const int width = juce::jmax (0, grid->tileWidth);

    juce::Grid layout;
    layout.justifyItems = juce::Grid::JustifyItems::stretch;
    layout.alignItems = juce::Grid::AlignItems::stretch;
    layout.justifyContent = juce::Grid::JustifyContent::stretch;
    layout.alignContent = juce::Grid::AlignContent::stretch;
    layout.autoFlow = juce::Grid::AutoFlow::row;

    for (int c = 0; c < columns; ++c)
        layout.templateColumns.add (juce::Grid::TrackInfo (juce::Grid::Px (width)));

    // Cells are filled in child order, which is the tiles' order. Hidden children are counted too
    // and keep their cells.
    for (int i = 0; i < getNumChildComponents(); ++i)
    {
        // Each child that begins a row adds the row's track: 7 children in 4 columns add one at 0
        // and one at 4.
        if (i % columns == 0)
            layout.templateRows.add (juce::Grid::TrackInfo (juce::Grid::Px (width + textLinesHeight)));
        layout.items.add (juce::GridItem (getChildComponent (i)));
    }

    layout.columnGap = juce::Grid::Px (columnGapFor (getWidth(), columns, width));
    layout.rowGap = juce::Grid::Px (rowGap);

    auto area = getLocalBounds().reduced (margin);
    layout.performLayout (area.withSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight())));
}

//==================================================================================================
ZKTileGrid::ZKTileGrid()
{
    container.setBounds (container.getX(), container.getY(), 1000, 1000);
    // With false the viewport does not own the container, which is a member of the grid.
    viewport.setViewedComponent (&container, false);
    addAndMakeVisible (viewport);
}

ZKTileGrid::~ZKTileGrid()
{
    // The viewport lets go of the container first; then the tiles are deleted while the container,
    // their parent, still exists.
    viewport.setViewedComponent (nullptr, false);
    tiles.clear();
}

void ZKTileGrid::setModel (Model* newModel)
{
    // Setting the same model again reloads nothing; call updateContent for that. The pointer is
    // not owned, and null empties the grid.
    if (newModel == model)
        return;

    model = newModel;
    repaint();
    updateContent();
}

void ZKTileGrid::addListener (Listener* listener)
{
    listeners.add (listener);
}

void ZKTileGrid::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void ZKTileGrid::updateContent()
{
    const int count = model != nullptr ? juce::jmax (0, model->getNumTiles (this)) : 0;

    while (tiles.size() > count)
    {
        // Taken out of its parent before removeLast deletes it, as the OwnedArray owns the tile.
        container.removeChildComponent (tiles.getLast());
        tiles.removeLast();
    }

    while (tiles.size() < count)
    {
        auto* tile = tiles.add (new Tile (this));
        tile->setVisible (true);
        container.addAndMakeVisible (tile);
    }

    for (int i = 0; i < count; ++i)
        refreshTile (i);

    repaint();
}

void ZKTileGrid::refreshTile (int index)
{
    // The index is checked against the tiles, not the model. Until updateContent has run, a model
    // that shrank can still be asked about an index it no longer has.
    if (model == nullptr || ! juce::isPositiveAndBelow (index, tiles.size()))
        return;

    auto* tile = tiles[index];
    tile->titleLabel.setText (model->getTileTitle (this, index), juce::dontSendNotification);
    tile->subtitleLabel.setText (model->getTileSubtitle (this, index), juce::dontSendNotification);
    tile->detailLabel.setText (model->getTileDetailText (this, index), juce::dontSendNotification);
    tile->image.setImage (model->getTileImage (this, index));

    const auto badgeImage = model->getTileBadgeImage (this, index);
    // Without a valid image the badge is only hidden and keeps its old picture, which does not
    // show.
    tile->badge.setVisible (badgeImage.isValid());
    if (badgeImage.isValid())
        tile->badge.setImage (badgeImage);
}

int ZKTileGrid::columnsFor (float availableWidth)
{
    // A width of 650 gives 3 columns, 150 gives 0 and is raised to 1, and 1000 gives 5 and is cut
    // to 4.
    const int whole = (int) std::floor (juce::jmax (0.0f, availableWidth) / (float) minimumColumnWidth);
    return juce::jlimit (1, maximumColumns, whole);
}

int ZKTileGrid::columnGapFor (int containerWidth, int columns, int widthOfTile)
{
    // Also keeps the division below from dividing by zero.
    if (columns <= 1)
        return margin;

    // What the tiles and the two outer margins leave over is shared among the gaps: 1000 wide with
    // 4 tiles of 200 gives (1000 - 800 - 40) / 3, cut to 53.
    const float gap = (float) (containerWidth - columns * widthOfTile - 2 * margin) / (float) (columns - 1);
    return juce::jmax (margin, (int) gap);
}

void ZKTileGrid::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void ZKTileGrid::resized()
{
    const int w = getWidth(), h = getHeight();
    const float available = juce::jmax (0.0f, (float) (w - viewport.getScrollBarThickness()));

    numColumns = columnsFor (available);
    tileWidth = (int) (available / (float) numColumns);

    // Two rows of tiles 200 wide need 2 * 240 for the tiles, 20 between them and 20 at either end:
    // 540, which is 2 * 260 + 20.
    const int rows = tiles.size() / numColumns + 1;
    setContainerBounds ({ container.getX(), container.getY(), (int) available, rows * (tileWidth + 60) + 20 });
    viewport.setBounds (0, 0, w, h);
}

void ZKTileGrid::setContainerBounds (juce::Rectangle<int> bounds)
{
    // Tiles added or a column count changed while the container kept its size still need placing.
    if (container.getBounds() == bounds)
        container.resized();
    else
        container.setBounds (bounds);
}

void ZKTileGrid::tileWasClicked (Tile* tile)
{
    // Looked up at the time of the click, since a tile does not store its index.
    const int index = tiles.indexOf (tile);
    listeners.call ([this, tile, index] (Listener& l) { l.tileClicked (this, tile, index); });
}
