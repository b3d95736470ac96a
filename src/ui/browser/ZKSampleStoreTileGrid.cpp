/*
 * Turns the store's catalog into grid tiles and puts a row of controls above them. The catalog is
 * kept whole in allProducts; updateVisibleProducts filters and sorts it into visibleProducts and
 * has the base grid reload its tiles, which ask for their contents through the model methods here.
 * A tile's index is therefore an index into visibleProducts, and a click uses it to find the
 * product that the store listeners are told of. A new search text or sort order runs the same pass
 * again, while the login callbacks touch only the login line.
 */
#include "ui/browser/ZKSampleStoreTileGrid.h"

#include "ui/browser/ZKBrowserPictures.h"

#include <algorithm>

namespace
{
// The container starts here although the header's controls reach down to 40 (10 + 30). Its first
// tiles stand a margin of 20 lower, at 56, so they do not meet.
constexpr int headerHeight = 36;

// The menu lists the orders in this sequence. A code must not be 0, the menu's answer when
// dismissed. A new order also needs its enum value, a case in updateVisibleProducts and a place
// inside the range that sortMenuItemChosen accepts.
const struct
{
    int code;
    const char* text;
} sortOrders[] = {
    { ZKSampleStoreTileGrid::releasedNewestFirst, "Date Released (newest first)" },
    { ZKSampleStoreTileGrid::releasedOldestFirst, "Date Released (oldest first)" },
    { ZKSampleStoreTileGrid::nameAscending, "Name (A-Z)" },
    { ZKSampleStoreTileGrid::nameDescending, "Name (Z-A)" },
    { ZKSampleStoreTileGrid::priceHighToLow, "Price (high to low)" },
    { ZKSampleStoreTileGrid::priceLowToHigh, "Price (low to high)" },
};

using ProductPointer = std::shared_ptr<ZKStoreProduct>;

// Sorts stably, so that products with equal keys keep the catalog's order.
template <typename Less>
void sortProducts (juce::Array<ProductPointer>& products, bool descending, Less less)
{
    std::stable_sort (products.begin(), products.end(), [descending, &less] (const ProductPointer& a, const ProductPointer& b)
    {
        // Descending swaps the arguments instead of negating less: a negated "<" would be true for
        // equal keys, which std::stable_sort does not allow. Prices 5, 9, 9 become 9, 9, 5 with
        // the two nines still in catalog order.
        return descending ? less (*b, *a) : less (*a, *b);
    });
}
} // namespace

ZKSampleStoreTileGrid::ZKSampleStoreTileGrid (ZKOnlineManager& s) : store (s)
{
    // This calls back into getNumTiles at once; visibleProducts is already constructed and still
    // empty, so no tile is made yet.
    setModel (this);
    ZKTileGrid::addListener (this);
    store.addListener (this);

    loginLabel.setBorder ({ 0, 0, 0, 0 });
    loginLabel.setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
    loginLabel.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    loginLabel.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
    loginLabel.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    loginLabel.setColour (juce::TextEditor::shadowColourId, juce::Colour (0x00000000));
    loginLabel.setMultiLine (true, true);
    loginLabel.setReadOnly (true);
    loginLabel.setInterceptsMouseClicks (false, false);
    // Filled in after the colours are set, because a TextEditor applies its text colour only to
    // text inserted later.
    updateLoginLabel();
    content.addAndMakeVisible (loginLabel);

    sortButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff555555));
    sortButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    sortButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd3d3d3));
    sortButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffffff));
    sortButton.setColour (ZKOutlineButton::outlineColourId, juce::Colour (0xff808080));

    // The grey overlay tints only the resting picture; the transparent overlays leave the hover
    // and pressed pictures in their own colours.
    refreshButton.setImages (false, false, true,
                             ZKBrowserPictures::refresh(), 0.5f, juce::Colour (0xff555555),
                             ZKBrowserPictures::refreshHover(), 1.0f, juce::Colours::transparentBlack,
                             ZKBrowserPictures::refresh(), 0.3f, juce::Colours::transparentBlack);

    searchBox.setMultiLine (false);
    searchBox.setJustification (juce::Justification::centredLeft);
    searchBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    searchBox.setColour (juce::TextEditor::textColourId, juce::Colour (0xff808080));
    searchBox.setTextToShowWhenEmpty (" Search", juce::Colour (0xffd3d3d3));
    // Escape in the box leaves the library browser, as anywhere in it.
    searchBox.setEscapeAndReturnKeysConsumed (false);

    content.addAndMakeVisible (sortButton);
    content.addAndMakeVisible (refreshButton);
    content.addAndMakeVisible (searchBox);
    // Takes the container out of the viewport, where the base constructor put it, so that header
    // and tiles share one scrolled parent.
    content.addAndMakeVisible (container);
    sortButton.addListener (this);
    refreshButton.addListener (this);
    searchBox.addListener (this);

    viewport.setViewedComponent (&content, false);
    buildSortMenu();
}

ZKSampleStoreTileGrid::~ZKSampleStoreTileGrid()
{
    // The store is only referenced, not owned, so it must not keep a pointer to a grid that is
    // gone.
    store.removeListener (this);
    searchBox.removeListener (this);
    sortButton.removeListener (this);
    refreshButton.removeListener (this);
    // content is destroyed before the base class's viewport, so it is detached first.
    viewport.setViewedComponent (nullptr, false);
}

//==================================================================================================
void ZKSampleStoreTileGrid::setProducts (juce::Array<std::shared_ptr<ZKStoreProduct>> products)
{
    // Kept in the order given, null entries included; the filter pass skips those.
    allProducts = std::move (products);
    updateVisibleProducts();
}

// Rebuilds the list from allProducts instead of re-sorting the old one, so that ties fall back to
// the catalog's order and not to that of the previous sort.
void ZKSampleStoreTileGrid::updateVisibleProducts()
{
    visibleProducts.clearQuick();
    const bool patron = store.isPatron();

    for (const auto& product : allProducts)
    {
        if (product == nullptr || (product->forPatronsOnly && ! patron))
            continue;

        // The text may occur anywhere in the title or the publisher's name, in capitals or not:
        // "drum" finds "Big Drums".
        if (searchText.isEmpty() || product->title.indexOfIgnoreCase (searchText) >= 0
            || product->publisherName.indexOfIgnoreCase (searchText) >= 0)
            visibleProducts.add (product);
    }

    switch (sortOrder)
    {
        case releasedNewestFirst:
        case releasedOldestFirst:
            sortProducts (visibleProducts, sortOrder == releasedNewestFirst,
                          [] (const ZKStoreProduct& a, const ZKStoreProduct& b) { return a.releaseDate < b.releaseDate; });
            break;
        case nameAscending:
        case nameDescending:
            sortProducts (visibleProducts, sortOrder == nameDescending,
                          [] (const ZKStoreProduct& a, const ZKStoreProduct& b) { return a.title.compareIgnoreCase (b.title) < 0; });
            break;
        case priceHighToLow:
        case priceLowToHigh:
            // Compared as numbers, since as text "$10.00" would come before "$9.00". A price
            // without digits counts as 0 and ties with "$0.00".
            sortProducts (visibleProducts, sortOrder == priceHighToLow,
                          [] (const ZKStoreProduct& a, const ZKStoreProduct& b) { return priceAmount (a.price) < priceAmount (b.price); });
            break;
        default:
            break;
    }

    updateContent();
}

void ZKSampleStoreTileGrid::setSearchText (juce::String text)
{
    if (text == searchText)
        return;

    searchText = text;
    updateVisibleProducts();

    // Has to follow updateVisibleProducts, which has just refilled the labels; any earlier, this
    // would test the texts of the previous products.
    for (auto* tile : tiles)
        tile->setVisible (text.isEmpty() || tile->titleLabel.getText().containsIgnoreCase (text)
                          || tile->subtitleLabel.getText().containsIgnoreCase (text));

    // The number of tiles changed: the scrollable height follows it.
    resized();
}

void ZKSampleStoreTileGrid::refreshProductTile (juce::String productId)
{
    for (int i = 0; i < visibleProducts.size(); ++i)
    {
        // A product that is filtered out has no tile, so nothing happens for it. The list is not
        // filtered or sorted again, so a changed title or price does not move the tile.
        if (visibleProducts.getReference (i)->id == productId)
        {
            refreshTile (i);
            return;
        }
    }
}

void ZKSampleStoreTileGrid::addListener (Listener* listener)
{
    // A list apart from the base's tile listeners; the type of the pointer passed picks the
    // overload.
    storeListeners.add (listener);
}

void ZKSampleStoreTileGrid::removeListener (Listener* listener)
{
    storeListeners.remove (listener);
}

double ZKSampleStoreTileGrid::priceAmount (const juce::String& priceText)
{
    // The first run of digits, with its thousands separators and decimal point.
    auto p = priceText.getCharPointer();
    // Skips whatever stands before the number: in "From $9.99 (was $19.99)" reading starts at the
    // first 9.
    while (! p.isEmpty() && ! p.isDigit())
        ++p;

    juce::String number;
    // Ends at the first other character, here the space, so that text gives 9.99 and the second
    // price is not reached.
    for (; ! p.isEmpty() && (p.isDigit() || *p == '.' || *p == ','); ++p)
        if (*p != ',')
            number << *p;

    return number.getDoubleValue();
}

//==================================================================================================
juce::PopupMenu& ZKSampleStoreTileGrid::buildSortMenu()
{
    // The menu is a member that is used again, so the old items go first; otherwise they would
    // pile up with outdated ticks.
    sortMenu.clear();
    for (const auto& order : sortOrders)
        sortMenu.addItem (order.code, order.text, true, order.code == sortOrder);
    return sortMenu;
}

void ZKSampleStoreTileGrid::sortMenuItemChosen (int result)
{
    // The codes run down from -1 to -6, which makes priceLowToHigh the lower bound. The 0 of a
    // dismissed menu lies above -1 and is turned away.
    if (result < priceLowToHigh || result > releasedNewestFirst || result == sortOrder)
        return;

    sortOrder = result;
    updateVisibleProducts();
}

//==================================================================================================
std::shared_ptr<ZKStoreProduct> ZKSampleStoreTileGrid::visibleProduct (ZKTileGrid* grid, int index) const
{
    // The shared guard of the text and picture methods: another grid or an index outside the list
    // gives a null product, which they answer with an empty value.
    if (grid != this || ! juce::isPositiveAndBelow (index, visibleProducts.size()))
        return {};
    return visibleProducts[index];
}

int ZKSampleStoreTileGrid::getNumTiles (ZKTileGrid* grid)
{
    return grid == this ? visibleProducts.size() : 0;
}

juce::String ZKSampleStoreTileGrid::getTileTitle (ZKTileGrid* grid, int index)
{
    auto product = visibleProduct (grid, index);
    return product != nullptr ? product->title : juce::String();
}

juce::String ZKSampleStoreTileGrid::getTileSubtitle (ZKTileGrid* grid, int index)
{
    auto product = visibleProduct (grid, index);
    return product != nullptr ? product->publisherName : juce::String();
}

juce::String ZKSampleStoreTileGrid::getTileDetailText (ZKTileGrid* grid, int index)
{
    auto product = visibleProduct (grid, index);
    if (product == nullptr)
        return {};
    // Only this exact text becomes "FREE"; other price texts are shown as they are.
    return product->price == "$0.00" ? juce::String ("FREE") : product->price;
}

juce::Image ZKSampleStoreTileGrid::getTileImage (ZKTileGrid* grid, int index)
{
    // Only a picture already kept: the store client fetches covers in the background and tells of
    // them with catalogUpdated, so the message thread never waits on the network here.
    auto product = visibleProduct (grid, index);
    return product != nullptr ? product->getCachedThumbnailImage() : juce::Image();
}

juce::Image ZKSampleStoreTileGrid::getTileBadgeImage (ZKTileGrid* grid, int index)
{
    auto product = visibleProduct (grid, index);
    if (product == nullptr)
        return {};

    // A purchase matters only while the product is not installed. For one neither installed nor
    // purchased, the null image makes refreshTile hide the badge.
    if (! product->isInstalled())
        return product->purchased ? ZKBrowserPictures::downloadBadge() : juce::Image();

    if (product->isUpdateAvailable())
        return ZKBrowserPictures::updateBadge();

    return ZKBrowserPictures::installedBadge();
}

//==================================================================================================
void ZKSampleStoreTileGrid::tileClicked (ZKTileGrid* grid, ZKTileGrid::Tile*, int index)
{
    // The index is -1 when the base could not find the tile in its array.
    if (grid != this || ! juce::isPositiveAndBelow (index, visibleProducts.size()))
        return;

    // A copy of the shared pointer, so the product outlives the calls even if a listener hands in
    // a new catalog meanwhile.
    auto product = visibleProducts[index];
    storeListeners.call ([this, &product] (Listener& l) { l.productClicked (this, product); });
}

void ZKSampleStoreTileGrid::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    setSearchText (editor.getText());
}

void ZKSampleStoreTileGrid::buttonClicked (juce::Button* button)
{
    if (button == &sortButton)
    {
        // The menu answers later, when the grid may be gone; the pointer is null then and the
        // choice is dropped.
        juce::Component::SafePointer<ZKSampleStoreTileGrid> safe (this);
        buildSortMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&sortButton), [safe] (int result)
        {
            if (auto* grid = safe.getComponent())
                grid->sortMenuItemChosen (result);
        });
    }
    else if (button == &refreshButton)
    {
        store.downloadCatalog();
        store.fetchPurchasedProducts();
    }
}

void ZKSampleStoreTileGrid::loginSucceeded() { updateLoginLabel(); }
void ZKSampleStoreTileGrid::loginFailed (juce::String) { updateLoginLabel(); }
void ZKSampleStoreTileGrid::loggedOut() { updateLoginLabel(); }

// Asks the store for its present state instead of relying on which callback came, so the
// constructor and the three login callbacks can share it.
void ZKSampleStoreTileGrid::updateLoginLabel()
{
    loginLabel.setText (store.isLoggedIn() ? "You are currently logged in as " + store.getLoginEmail()
                                           : juce::String ("You are not currently logged in."),
                        juce::dontSendNotification);
}

//==================================================================================================
void ZKSampleStoreTileGrid::resized()
{
    // With a width of 1000 and a scroll bar of 10, 990 pixels are available: 4 columns, tiles of
    // (1000 - 5 * 20) / 4 = 225, a gap of 20, and the last column from 3 * 245 + 20 = 755 to 980.
    const int w = getWidth(), h = getHeight();
    const int scrollBar = viewport.getScrollBarThickness();
    const float available = juce::jmax (0.0f, (float) (w - scrollBar));

    // Both fields must be set before setContainerBounds, because the container reads them when it
    // places the tiles. The column count is at least 1, so it can be divided by.
    numColumns = columnsFor (available);
    tileWidth = juce::jmax (0, (w - (numColumns + 1) * margin) / numColumns);

    const int rows = tiles.size() / numColumns + 1;
    // The 60 is the base grid's 40 for text lines plus its row gap of 20. For 7 tiles of 225 in 4
    // columns that is 2 * 285 + 20 = 590.
    const int containerHeight = rows * (tileWidth + 60) + 20;
    viewport.setBounds (0, 0, w, h);

    const int gap = columnGapFor ((int) available, numColumns, tileWidth);
    const int lastX = (numColumns - 1) * (tileWidth + gap) + margin;

    // The header follows the tile columns: sort button over the first, login line from the second,
    // search box over the last, with the refresh button ending 20 pixels before it.
    sortButton.setBounds (margin, 10, tileWidth, 30);
    loginLabel.setBounds (tileWidth + gap + margin, 10, juce::jmax (0, tileWidth - 50), 30);
    refreshButton.setBounds (lastX - 50, 10, 30, 30);
    searchBox.setBounds (lastX, 10, tileWidth, 30);

    setContainerBounds ({ 0, headerHeight, (int) available, containerHeight });
    // The viewport scrolls by the size of content, so content has to end where the container does.
    content.setBounds (0, 0, juce::jmax (0, w - scrollBar), containerHeight + headerHeight);
}
