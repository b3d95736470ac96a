#pragma once

#include "store/ZKOnlineManager.h"
#include "ui/browser/ZKTileGrid.h"
#include "ui/widgets/ZKDualTextButton.h"

#include <memory>

/**
    The store's catalog as a grid of tiles: cover, title, publisher, price (or "FREE") and a badge for
    the product's state on this computer. Above the tiles, and scrolling with them, a header row with
    the sort button, the login line, the refresh button and the search box.

    The grid keeps the catalog as handed in and shows the products that pass the search and the
    patrons-only rule, in the chosen order. It is its own tile model and tile listener.
*/
class ZKSampleStoreTileGrid : public ZKTileGrid,
                              public ZKTileGrid::Model,
                              public juce::TextEditor::Listener,
                              public juce::Button::Listener,
                              public ZKTileGrid::Listener,
                              public ZKOnlineManager::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void productClicked (ZKSampleStoreTileGrid* grid, std::shared_ptr<ZKStoreProduct> product) = 0;
    };

    // The sort orders; each code is also the order's item id in the sort menu.
    enum SortOrder
    {
        releasedNewestFirst = -1,
        releasedOldestFirst = -2,
        nameAscending = -3,
        nameDescending = -4,
        priceHighToLow = -5,
        priceLowToHigh = -6
    };

    explicit ZKSampleStoreTileGrid (ZKOnlineManager& store);
    ~ZKSampleStoreTileGrid() override;

    void setProducts (juce::Array<std::shared_ptr<ZKStoreProduct>> products);
    void updateVisibleProducts();
    void setSearchText (juce::String text);
    void refreshProductTile (juce::String productId);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    using ZKTileGrid::addListener;
    using ZKTileGrid::removeListener;

    // The sort menu's answer: a new order re-sorts; the order in force and a dismissed menu (0) do nothing.
    void sortMenuItemChosen (int result);
    // The sort menu as it is shown: the six orders, the one in force ticked.
    juce::PopupMenu& buildSortMenu();

    int getSortOrder() const noexcept { return sortOrder; }
    const juce::String& getSearchText() const noexcept { return searchText; }
    const juce::Array<std::shared_ptr<ZKStoreProduct>>& getVisibleProducts() const noexcept { return visibleProducts; }

    // The price text's amount: the number in it, "$1,250.00" being 1250; 0 when it holds none.
    static double priceAmount (const juce::String& priceText);

    // ZKTileGrid::Model
    int getNumTiles (ZKTileGrid* grid) override;
    juce::String getTileTitle (ZKTileGrid* grid, int index) override;
    juce::String getTileSubtitle (ZKTileGrid* grid, int index) override;
    juce::String getTileDetailText (ZKTileGrid* grid, int index) override;
    juce::Image getTileImage (ZKTileGrid* grid, int index) override;
    juce::Image getTileBadgeImage (ZKTileGrid* grid, int index) override;

    // ZKTileGrid::Listener
    void tileClicked (ZKTileGrid* grid, ZKTileGrid::Tile* tile, int index) override;

    // juce::TextEditor::Listener: only Return applies the search box's text.
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    // juce::Button::Listener
    void buttonClicked (juce::Button* button) override;

    // ZKOnlineManager::Listener
    void loginSucceeded() override;
    void loginFailed (juce::String message) override;
    void loggedOut() override;

    void resized() override;

    juce::Component content;
    juce::TextEditor searchBox { "search" };
    ZKOutlineButton sortButton { "SORT" };
    juce::TextEditor loginLabel;
    juce::ImageButton refreshButton;

private:
    void updateLoginLabel();
    std::shared_ptr<ZKStoreProduct> visibleProduct (ZKTileGrid* grid, int index) const;

    juce::ListenerList<Listener> storeListeners;
    ZKOnlineManager& store;
    juce::Array<std::shared_ptr<ZKStoreProduct>> allProducts;
    juce::Array<std::shared_ptr<ZKStoreProduct>> visibleProducts;
    juce::PopupMenu sortMenu;
    int sortOrder = releasedNewestFirst;
    juce::String searchText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleStoreTileGrid)
};
