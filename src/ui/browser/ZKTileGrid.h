#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/ZKLabel.h"

/**
    A vertically scrolling grid of picture tiles. A Model says how many tiles there are and what each
    shows (picture, title, subtitle, a short detail text at the right and an optional badge over the
    picture's lower right corner); Listeners hear of clicks. The grid knows nothing of what the tiles
    stand for.

    A derived grid may replace resized(); it then sets numColumns, tileWidth, the container's and the
    viewport's bounds itself. Message thread only.
*/
class ZKTileGrid : public juce::Component
{
public:
    class Model
    {
    public:
        virtual ~Model() = default;
        virtual int getNumTiles (ZKTileGrid* grid) = 0;
        virtual juce::String getTileTitle (ZKTileGrid* grid, int index) = 0;
        virtual juce::String getTileSubtitle (ZKTileGrid* grid, int index) = 0;
        virtual juce::String getTileDetailText (ZKTileGrid* grid, int index) = 0;
        virtual juce::Image getTileImage (ZKTileGrid* grid, int index) = 0;
        // A null image: the tile shows no badge.
        virtual juce::Image getTileBadgeImage (ZKTileGrid* grid, int index) = 0;
    };

    class Tile;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void tileClicked (ZKTileGrid* grid, Tile* tile, int index) = 0;
    };

    class Tile : public juce::Component
    {
    public:
        explicit Tile (ZKTileGrid* owner);

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

        ZKLabel titleLabel { "title" }, subtitleLabel { "subtitle" }, detailLabel { "detail" };
        juce::ImageComponent image { "image" };
        juce::ImageComponent badge { "badge" };
        ZKTileGrid* grid = nullptr;
        bool pressed = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tile)
    };

    class TileContainer : public juce::Component
    {
    public:
        explicit TileContainer (ZKTileGrid* owner) : grid (owner) {}
        void resized() override;

        ZKTileGrid* grid = nullptr;
    };

    // Every tile is at least one column wide: narrower than this many pixels there is still one column.
    static constexpr int minimumColumnWidth = 200;
    static constexpr int maximumColumns = 4;
    static constexpr int margin = 20;

    ZKTileGrid();
    ~ZKTileGrid() override;

    void setModel (Model* model);
    Model* getModel() const noexcept { return model; }
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // Brings the tiles in line with the model: tiles are added or removed at the end only, so a tile
    // keeps its identity while its index stays in range; then every tile is refreshed. Does not lay
    // the container out again.
    void updateContent();
    // Reloads one tile's texts and pictures; an index out of range does nothing.
    void refreshTile (int index);

    int getNumColumns() const noexcept { return numColumns; }
    int getTileWidth() const noexcept { return tileWidth; }
    int getNumTileComponents() const noexcept { return tiles.size(); }
    Tile* getTile (int index) const noexcept { return tiles[index]; }
    TileContainer& getContainer() noexcept { return container; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The column count for an available width: floor (width / 200), at most 4 and at least 1.
    static int columnsFor (float availableWidth);
    // The horizontal gap between columns in a container of the given width (at least 20; 20 with one column).
    static int columnGapFor (int containerWidth, int columns, int tileWidth);

protected:
    // Gives the container its bounds and lays the tiles out, also when the bounds did not change.
    void setContainerBounds (juce::Rectangle<int> bounds);

    juce::ListenerList<Listener> listeners;
    TileContainer container { this };
    juce::Viewport viewport;
    int numColumns = 4;
    int tileWidth = 200;
    juce::OwnedArray<Tile> tiles;
    Model* model = nullptr;

private:
    void tileWasClicked (Tile* tile);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKTileGrid)
};
