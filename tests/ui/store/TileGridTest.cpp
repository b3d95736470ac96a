// The reusable tile grid: its layout at every width (also narrower than one column), what counts as a
// click, tiles kept across updates, and the badge coming and going.
#include "StoreGridTestSupport.h"

using namespace storegridtest;

namespace
{
// A grid attached to a model of the given number of items, with a recorder on its clicks; each
// test makes its own, so no layout or click carries over.
struct GridOnModel
{
    explicit GridOnModel (int tiles)
    {
        // The model is filled before the grid gets it, so a test has its tiles without calling
        // updateContent() first.
        model.fill (tiles);
        grid.setModel (&model);
        grid.addListener (&clicks);
    }

    // Declared before the grid, so that the grid, which was given its address, is destroyed first.
    ListModel model;
    ZKTileGrid grid;
    ClickRecorder clicks;
};
} // namespace

TEST (TileGrid, LayoutHasAtLeastOneColumnAndPlacesTilesInRowsAtEveryWidth)
{
    // The bar's thickness is read from a throwaway grid and not written down, since it depends on
    // the look in use.
    const int sb = ZKTileGrid().getViewport().getScrollBarThickness();
    // The table below relies on this range. With a bar of at least 1, a width of 1 leaves nothing
    // for tiles and 600 leaves less than three times 200; with less than 20, a width of 820 still
    // leaves more than 800, enough for four columns.
    ASSERT_GT (sb, 0);
    ASSERT_LT (sb, 20);

    const struct
    {
        // A column needs 200 pixels after the scroll bar is taken off, with one column at least
        // and four at most: 1200 would have room for five but stays at four. One pixel short of
        // 200, the single tile simply becomes 199 wide.
        int width, columns, tileWidth;
    } widths[] = {
        { 0, 1, 0 },
        { 1, 1, 0 },
        { 150, 1, 150 - sb },
        { 200 + sb - 1, 1, 199 },
        { 200 + sb, 1, 200 },
        { 600, 2, (600 - sb) / 2 },
        { 820, 4, (820 - sb) / 4 },
        { 1200, 4, (1200 - sb) / 4 },
    };
    // Tiles -> rows of the container for 1, 2 and 4 columns: always one row more than the tiles fill.
    const struct
    {
        // Each figure is tiles / columns + 1 in whole division, so a partly filled last row adds
        // none of its own: in four columns, 4 tiles give 1 + 1 = 2 rows and 5 tiles give the same
        // 2.
        int tiles, rowsFor1, rowsFor2, rowsFor4;
    } counts[] = { { 0, 1, 1, 1 }, { 4, 5, 3, 2 }, { 5, 6, 3, 2 } };

    for (const auto& w : widths)
    {
        for (const auto& n : counts)
        {
            SCOPED_TRACE ("width " + juce::String (w.width) + ", tiles " + juce::String (n.tiles));
            GridOnModel g (n.tiles);
            g.grid.setBounds (0, 0, w.width, 500);

            EXPECT_EQ (g.grid.getNumColumns(), w.columns);
            EXPECT_EQ (g.grid.getTileWidth(), w.tileWidth);
            const int rows = w.columns == 1 ? n.rowsFor1 : w.columns == 2 ? n.rowsFor2 : n.rowsFor4;
            auto& container = g.grid.getContainer();
            // A row takes the tile's height (its width + 40) and a gap of 20, and 20 more lie
            // above the first. With tiles 200 wide, 5 rows make 5 * 260 + 20 = 1320.
            EXPECT_EQ (container.getHeight(), rows * (w.tileWidth + 60) + 20);
            // Room for the scroll bar is kept free even when there are no tiles to scroll; jmax
            // covers the widths smaller than the bar.
            EXPECT_EQ (container.getWidth(), juce::jmax (0, w.width - sb));
            EXPECT_EQ (g.grid.getViewport().getBounds(), juce::Rectangle<int> (0, 0, w.width, 500));

            // Stops here on a wrong count, because the loop below dereferences every tile up to
            // n.tiles.
            ASSERT_EQ (g.grid.getNumTileComponents(), n.tiles);
            for (int i = 0; i < n.tiles; ++i)
            {
                // Tiles fill a row from left to right before the next begins: in four columns,
                // tile 4 is column 0 of row 1.
                const int column = i % w.columns, row = i / w.columns;
                EXPECT_EQ (g.grid.getTile (i)->getBounds(),
                           juce::Rectangle<int> (20 + column * (w.tileWidth + 20), 20 + row * (w.tileWidth + 60),
                                                 w.tileWidth, w.tileWidth + 40))
                    << "tile " << i;
            }
        }
    }
}

TEST (TileGrid, TilePlacesPictureBadgeAndTextLines)
{
    GridOnModel g (1);
    // With the bar added, exactly 200 pixels remain, giving one column and a tile of 200 x 240.
    g.grid.setBounds (0, 0, 200 + g.grid.getViewport().getScrollBarThickness(), 400);
    auto& tile = *g.grid.getTile (0);
    ASSERT_EQ (tile.getBounds().getWidth(), 200);

    // The picture is a square of side 200. The badge starts 30 before its right and bottom edges
    // (200 - 30 = 170), the detail text takes its last 50 pixels, and the title ends 5 before
    // that, at 145. The lines start 37 and 22 above the tile's bottom: 240 - 37 = 203 and 240 - 22
    // = 218.
    EXPECT_EQ (tile.image.getBounds(), juce::Rectangle<int> (0, 0, 200, 200));
    EXPECT_EQ (tile.badge.getBounds(), juce::Rectangle<int> (170, 170, 20, 20));
    EXPECT_EQ (tile.titleLabel.getBounds(), juce::Rectangle<int> (0, 203, 145, 30));
    EXPECT_EQ (tile.detailLabel.getBounds(), juce::Rectangle<int> (150, 203, 50, 30));
    EXPECT_EQ (tile.subtitleLabel.getBounds(), juce::Rectangle<int> (0, 218, 200, 30));
    EXPECT_EQ (tile.titleLabel.getText(), "Tile 0");
    EXPECT_EQ (tile.detailLabel.getText(), "$1.00");

    // Every press reaches the tile, whatever child lies under it.
    for (auto* child : tile.getChildren())
        EXPECT_EQ (tile.getComponentAt (child->getBounds().getCentre()), &tile) << child->getName();

    // A tile too low for its text lines has no room for the picture (a = 0): the lines keep their
    // places from the bottom edge and the title, narrower than the detail text, gets no width.
    tile.setBounds (0, 0, 100, 20);
    // The same sums with side 0 and height 20: the badge goes to 0 - 30 = -30, the detail text to
    // 0 - 50 = -50, and the lines to 20 - 37 = -17 and 20 - 22 = -2. Positions may turn negative,
    // widths stop at 0.
    EXPECT_EQ (tile.image.getBounds(), juce::Rectangle<int> (0, 0, 0, 0));
    EXPECT_EQ (tile.badge.getBounds(), juce::Rectangle<int> (-30, -30, 20, 20));
    EXPECT_EQ (tile.titleLabel.getBounds(), juce::Rectangle<int> (0, -17, 0, 30));
    EXPECT_EQ (tile.detailLabel.getBounds(), juce::Rectangle<int> (-50, -17, 50, 30));
    EXPECT_EQ (tile.subtitleLabel.getBounds(), juce::Rectangle<int> (0, -2, 0, 30));
}

TEST (TileGrid, AReleaseLessThanHalfATileFromThePressIsAClick)
{
    GridOnModel g (3);
    g.grid.setBounds (0, 0, 820, 500);
    auto& tile = *g.grid.getTile (1);
    // Halved in whole numbers before the cast, so that w - 1 and w lie exactly one pixel either
    // side of the limit.
    const float w = (float) (tile.getWidth() / 2), h = (float) (tile.getHeight() / 2);
    ASSERT_GT (w, 50.0f);

    const struct
    {
        // Each axis is judged on its own and the limit itself is excluded: w - 1 together with h -
        // 1 still clicks, although that diagonal is longer than w, while w alone does not.
        float dx, dy;
        bool click;
    } cases[] = {
        { 0, 0, true },
        { w - 1, 0, true },
        { -(w - 1), 0, true },
        { 0, h - 1, true },
        { w - 1, -(h - 1), true },
        { w, 0, false },
        { -w, 0, false },
        { 0, h, false },
        { 0, -h, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dx) + ", " + juce::String (c.dy));
        g.clicks.tiles.clear();
        // A case that ends as a drag leaves the tile pressed, so the flag is reset before the next
        // one.
        tile.pressed = false;
        const auto down = tile.getLocalBounds().getCentre().toFloat();
        pressAndRelease (tile, down, down + juce::Point<float> (c.dx, c.dy));

        if (c.click)
        {
            ASSERT_EQ (g.clicks.tiles.size(), 1u);
            EXPECT_EQ (g.clicks.tiles[0].first, &tile);
            // The listener is given the tile's index along with the tile.
            EXPECT_EQ (g.clicks.tiles[0].second, 1);
            EXPECT_FALSE (tile.pressed);
        }
        else
        {
            EXPECT_TRUE (g.clicks.tiles.empty());
            EXPECT_TRUE (tile.pressed); // a drag leaves the tile pressed
        }
    }

    // A release without a press is nothing.
    g.clicks.tiles.clear();
    // The last case above was a drag and left the flag set.
    tile.pressed = false;
    // The event is built by hand and passed straight to mouseUp(), since pressAndRelease() would
    // press first.
    tile.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                    &tile, &tile, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_TRUE (g.clicks.tiles.empty());
}

TEST (TileGrid, UpdatesKeepTilesByIndexAndBadgesFollowTheModel)
{
    GridOnModel g (5);
    g.grid.setBounds (0, 0, 820, 500);
    // Kept to compare addresses: the same pointer at an index means the tile was reused, not
    // rebuilt. After the shrink only the first three entries are used.
    juce::Array<ZKTileGrid::Tile*> before;
    for (int i = 0; i < 5; ++i)
        before.add (g.grid.getTile (i));

    g.model.items.resize (3);
    g.model.items[2].title = "Renamed";
    g.grid.updateContent();
    ASSERT_EQ (g.grid.getNumTileComponents(), 3);
    // Surplus tiles leave the container as well, and are not just hidden in it.
    EXPECT_EQ (g.grid.getContainer().getNumChildComponents(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (g.grid.getTile (i), before[i]) << i;
    EXPECT_EQ (g.grid.getTile (2)->titleLabel.getText(), "Renamed");
    EXPECT_EQ (g.grid.getTile (2)->getBounds(), before[2]->getBounds());

    // Growing again adds tiles at the end; the next layout places them even though the container's
    // height stays (5 and 7 tiles both fill two rows of four).
    g.model.fill (7);
    g.grid.updateContent();
    // Called directly, because the grid's own bounds have not changed and setting them again would
    // cause no layout.
    g.grid.resized();
    EXPECT_EQ (g.grid.getTile (0), before[0]);
    // Tile 6 is column 2 of the second row (6 = 4 + 2), so it sits one row step straight below
    // tile 2.
    EXPECT_EQ (g.grid.getTile (6)->getBounds().getTopLeft(), g.grid.getTile (2)->getBounds().getTopLeft().translated (0, g.grid.getTileWidth() + 60));

    // Comparing two juce::Image objects asks whether they share the same pixel data, so the checks
    // below tell these two apart whatever they contain.
    juce::Image first (juce::Image::ARGB, 4, 4, true), second (juce::Image::ARGB, 6, 6, true);
    auto& tile = *g.grid.getTile (1);
    EXPECT_FALSE (tile.badge.isVisible());

    g.model.items[1].badge = first;
    g.grid.refreshTile (1);
    EXPECT_TRUE (tile.badge.isVisible());
    EXPECT_EQ (tile.badge.getImage(), first);

    // A null image in the model means no badge, and refreshing the tile hides the one shown so
    // far.
    g.model.items[1].badge = {};
    g.grid.refreshTile (1);
    EXPECT_FALSE (tile.badge.isVisible());

    // A different picture after the empty one shows that the badge takes the new image and does
    // not bring back the first.
    g.model.items[1].badge = second;
    g.grid.refreshTile (1);
    EXPECT_TRUE (tile.badge.isVisible());
    EXPECT_EQ (tile.badge.getImage(), second);

    // Out of range: nothing, no crash.
    g.grid.refreshTile (-1);
    // Seven tiles have the indices 0 to 6, so 7 is the first one past the end.
    g.grid.refreshTile (7);
}
