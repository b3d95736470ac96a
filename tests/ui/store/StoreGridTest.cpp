// The store grid on a real store client (talking to the loopback server): the header row on the
// columns, what each tile shows, the six sort orders, the search, the patrons-only rule, clicks and
// the login line.
#include "StoreGridTestSupport.h"

#include "ui/browser/ZKBrowserPictures.h"

using namespace storegridtest;

namespace
{
juce::StringArray titles (const ZKSampleStoreTileGrid& grid)
{
    juce::StringArray list;
    for (auto& p : grid.getVisibleProducts())
        list.add (p->title);
    return list;
}

juce::StringArray tileTitles (ZKSampleStoreTileGrid& grid)
{
    juce::StringArray list;
    for (int i = 0; i < grid.getNumTileComponents(); ++i)
        list.add (grid.getTile (i)->titleLabel.getText());
    return list;
}

juce::Array<std::shared_ptr<ZKStoreProduct>> fiveProducts()
{
    // Release dates in ms; C and D share theirs, D and E are both free in different spellings.
    return { makeProduct ("alpha", "$5.00", "Northern Tones", 3000), makeProduct ("Bravo", "$12.00", "Corval Samples", 1000),
             makeProduct ("charlie", "$10.00", "Corval Samples", 2000), makeProduct ("delta", "$0.00", "Northern Tones", 2000),
             makeProduct ("Echo", "0.00", "Sofa Works", 4000) };
}
} // namespace

class StoreGridTest : public StoreFixture
{
protected:
    ZKSampleStoreTileGrid& makeGrid (int width = 820, int height = 600)
    {
        if (processor == nullptr)
            open();
        grid = std::make_unique<ZKSampleStoreTileGrid> (store());
        grid->setBounds (0, 0, width, height);
        grid->addListener (static_cast<ZKSampleStoreTileGrid::Listener*> (&clicks));
        return *grid;
    }

    ~StoreGridTest() override { grid.reset(); }

    // Hands the grid a catalog as the store browser does: the products, then the layout.
    void show (const juce::Array<std::shared_ptr<ZKStoreProduct>>& products)
    {
        grid->setProducts (products);
        grid->resized();
    }

    // Return in the search box, and the message the box posts for it.
    void pressReturn()
    {
        grid->searchBox.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        flushMessages();
    }

    std::unique_ptr<ZKSampleStoreTileGrid> grid;
    ClickRecorder clicks;
};

TEST_F (StoreGridTest, HeaderRowSitsOnTheColumnsAndScrollsWithTheTiles)
{
    auto& g = makeGrid();
    show (fiveProducts());
    const int sb = g.getViewport().getScrollBarThickness();

    for (const int width : { 0, 1, 150, 200 + sb - 1, 200 + sb, 600, 820, 1200 })
    {
        SCOPED_TRACE (width);
        g.setBounds (0, 0, width, 600);
        const int columns = g.getNumColumns(), tw = g.getTileWidth();
        EXPECT_EQ (columns, juce::jlimit (1, 4, (width - sb) / 200));
        // The whole width, less a 20-pixel margin before, between and after the columns, shared out;
        // nothing when that leaves no room.
        EXPECT_EQ (tw, juce::jmax (0, (width - (columns + 1) * 20) / columns));
        EXPECT_EQ (g.getViewport().getViewedComponent(), &g.content);
        EXPECT_EQ (g.getContainer().getParentComponent(), &g.content);
        EXPECT_EQ (g.getContainer().getY(), 36);
        EXPECT_EQ (g.getContainer().getHeight(), (5 / columns + 1) * (tw + 60) + 20);
        EXPECT_EQ (g.content.getHeight(), g.getContainer().getHeight() + 36);
        EXPECT_EQ (g.content.getWidth(), juce::jmax (0, width - sb));
        const std::pair<juce::Component*, int> widths[] = {
            { &g.sortButton, tw }, { &g.loginLabel, juce::jmax (0, tw - 50) }, { &g.searchBox, tw }, { &g.refreshButton, 30 }
        };
        for (auto [c, expectedWidth] : widths)
        {
            EXPECT_EQ (c->getParentComponent(), &g.content);
            EXPECT_EQ (c->getWidth(), expectedWidth);
            EXPECT_EQ (c->getHeight(), 30);
        }

        // The sort button over the first column, the login line over the second, the search box over
        // the last, the refresh button ending 20 pixels left of it.
        const auto tileX = [&g] (int i) { return g.getContainer().getX() + g.getTile (i)->getX(); };
        EXPECT_EQ (g.sortButton.getBounds(), juce::Rectangle<int> (tileX (0), 10, tw, 30));
        EXPECT_EQ (g.searchBox.getBounds(), juce::Rectangle<int> (tileX (columns - 1), 10, tw, 30));
        EXPECT_EQ (g.refreshButton.getBounds(), juce::Rectangle<int> (tileX (columns - 1) - 50, 10, 30, 30));
        if (columns > 1)
            EXPECT_EQ (g.loginLabel.getX(), tileX (1));
        if (width >= 600)
            EXPECT_LE (g.searchBox.getRight(), g.content.getWidth());
    }

    // Scrolling moves the header away with the tiles.
    g.setBounds (0, 0, 820, 300);
    g.getViewport().setViewPosition (0, 200);
    EXPECT_EQ (g.sortButton.getScreenY() - g.getScreenY(), 10 - 200);
}

TEST_F (StoreGridTest, TilesShowTitlePublisherPriceAndTheStateBadge)
{
    auto& g = makeGrid();
    const auto none = juce::Image();
    const struct
    {
        const char* price;
        const char* detail;
        bool purchased;
        bool installed;
        const char* downloaded;
        juce::Image badge;
    } cases[] = {
        { "$0.00", "FREE", false, false, "0.0.0", none },
        { "0.00", "0.00", true, false, "0.0.0", ZKBrowserPictures::downloadBadge() },
        { "$0.0", "$0.0", true, true, "1.0.0", ZKBrowserPictures::updateBadge() },
        { "$12.00", "$12.00", false, true, "0.0.0", ZKBrowserPictures::installedBadge() },
        { "FREE", "FREE", false, true, "1.2.0", ZKBrowserPictures::installedBadge() },
        { "$5.00", "$5.00", true, true, "1.3.0", ZKBrowserPictures::installedBadge() },
        { "", "", true, true, "1.1.9", ZKBrowserPictures::updateBadge() },
    };

    juce::Array<std::shared_ptr<ZKStoreProduct>> products;
    for (const auto& c : cases)
    {
        auto p = makeProduct ("Product " + juce::String (products.size()), c.price, "Maker " + juce::String (products.size()),
                              10000 - products.size()); // newest first keeps this order
        p->purchased = c.purchased;
        p->downloadedVersion = VersionNumber (c.downloaded);
        if (c.installed)
            p->libraries.add (ZKDatabaseSampleLibrary());
        products.add (p);
    }
    show (products);
    ASSERT_EQ (g.getNumTileComponents(), (int) std::size (cases));

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        auto& tile = *g.getTile (i);
        EXPECT_EQ (tile.titleLabel.getText(), "Product " + juce::String (i));
        EXPECT_EQ (tile.subtitleLabel.getText(), "Maker " + juce::String (i));
        EXPECT_EQ (tile.detailLabel.getText(), cases[i].detail);
        EXPECT_EQ (tile.badge.isVisible(), cases[i].badge.isValid());
        if (cases[i].badge.isValid())
            EXPECT_TRUE (samePicture (tile.badge.getImage(), cases[i].badge));
    }

    // The badge pictures: white marks of the stated sizes.
    EXPECT_EQ (ZKBrowserPictures::downloadBadge().getBounds(), juce::Rectangle<int> (0, 0, 100, 100));
    EXPECT_EQ (ZKBrowserPictures::updateBadge().getBounds(), juce::Rectangle<int> (0, 0, 256, 256));
    EXPECT_EQ (ZKBrowserPictures::installedBadge().getBounds(), juce::Rectangle<int> (0, 0, 100, 100));
    EXPECT_EQ (ZKBrowserPictures::refresh().getBounds(), juce::Rectangle<int> (0, 0, 60, 60));
    EXPECT_EQ (ZKBrowserPictures::refreshHover().getBounds(), juce::Rectangle<int> (0, 0, 60, 60));
}

TEST_F (StoreGridTest, SixSortOrdersFromTheMenuWithPricesByAmount)
{
    auto& g = makeGrid();
    show (fiveProducts());

    // A new grid starts at the newest first, ticked in the menu.
    EXPECT_EQ (g.getSortOrder(), ZKSampleStoreTileGrid::releasedNewestFirst);
    const struct
    {
        int code;
        const char* text;
        const char* order;
    } orders[] = {
        { -2, "Date Released (oldest first)", "Bravo|charlie|delta|alpha|Echo" },
        { -3, "Name (A-Z)", "alpha|Bravo|charlie|delta|Echo" },
        { -4, "Name (Z-A)", "Echo|delta|charlie|Bravo|alpha" },
        { -5, "Price (high to low)", "Bravo|charlie|alpha|delta|Echo" },
        { -6, "Price (low to high)", "delta|Echo|alpha|charlie|Bravo" },
        { -1, "Date Released (newest first)", "Echo|alpha|charlie|delta|Bravo" },
    };
    EXPECT_EQ (titles (g).joinIntoString ("|"), "Echo|alpha|charlie|delta|Bravo");

    for (const auto& o : orders)
    {
        SCOPED_TRACE (o.text);
        g.sortMenuItemChosen (o.code);
        EXPECT_EQ (g.getSortOrder(), o.code);
        EXPECT_EQ (titles (g).joinIntoString ("|"), o.order);
        EXPECT_EQ (tileTitles (g).joinIntoString ("|"), o.order);

        juce::StringArray items, ticked;
        for (juce::PopupMenu::MenuItemIterator it (g.buildSortMenu()); it.next();)
        {
            items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);
            if (it.getItem().isTicked)
                ticked.add (it.getItem().text);
        }
        EXPECT_EQ (items.joinIntoString ("|"), "-1 Date Released (newest first)|-2 Date Released (oldest first)|-3 Name (A-Z)|"
                                               "-4 Name (Z-A)|-5 Price (high to low)|-6 Price (low to high)");
        EXPECT_EQ (ticked.joinIntoString ("|"), o.text);
    }

    // A dismissed menu and ids that are no order change nothing.
    for (const int r : { 0, 1, -7 })
    {
        g.sortMenuItemChosen (r);
        EXPECT_EQ (g.getSortOrder(), -1);
    }

    // Prices are amounts, whatever their spelling.
    const struct
    {
        const char* text;
        double amount;
    } prices[] = { { "$5.00", 5.0 }, { "$12.00", 12.0 }, { "$10.00", 10.0 }, { "$1,250.50", 1250.5 }, { "FREE", 0.0 }, { "", 0.0 }, { "EUR 7.5", 7.5 } };
    for (const auto& p : prices)
        EXPECT_DOUBLE_EQ (ZKSampleStoreTileGrid::priceAmount (p.text), p.amount) << p.text;
}

TEST_F (StoreGridTest, SearchRunsOnReturnOverTitleAndPublisherInAnyCase)
{
    auto& g = makeGrid (820, 400);
    auto products = fiveProducts();
    auto patronsOnly = makeProduct ("Northern Secret", "$3.00", "Northern Tones", 500);
    patronsOnly->forPatronsOnly = true;
    products.add (patronsOnly);
    show (products);
    EXPECT_FALSE (store().isPatron());
    EXPECT_EQ (titles (g).joinIntoString ("|"), "Echo|alpha|charlie|delta|Bravo");
    const int fullHeight = g.content.getHeight();

    // Typing alone changes nothing.
    g.searchBox.setText ({}, false);
    g.searchBox.insertTextAtCaret ("nORTHERN");
    flushMessages();
    EXPECT_EQ (g.getNumTileComponents(), 5);

    // Return applies it: the publisher matches in other capitals; the patrons-only product stays hidden.
    pressReturn();
    EXPECT_EQ (g.getSearchText(), "nORTHERN");
    EXPECT_EQ (titles (g).joinIntoString ("|"), "alpha|delta");
    EXPECT_EQ (tileTitles (g).joinIntoString ("|"), "alpha|delta");
    for (int i = 0; i < g.getNumTileComponents(); ++i)
        EXPECT_TRUE (g.getTile (i)->isVisible());
    // The scrollable height follows the shorter list.
    EXPECT_EQ (g.content.getHeight(), 36 + (2 / 4 + 1) * (g.getTileWidth() + 60) + 20);
    EXPECT_LT (g.content.getHeight(), fullHeight);

    // Return with the same text does not search again: a product renamed meanwhile stays.
    g.getVisibleProducts()[0]->title = "Zulu";
    pressReturn();
    EXPECT_EQ (titles (g).joinIntoString ("|"), "Zulu|delta");

    // A title matches too, in any case.
    g.searchBox.setText ("CHAR", false);
    pressReturn();
    EXPECT_EQ (titles (g).joinIntoString ("|"), "charlie");
    g.searchBox.setText ("secret", false);
    pressReturn();
    EXPECT_EQ (g.getNumTileComponents(), 0);

    // Return on an empty box shows everything again but the patrons-only product.
    g.searchBox.setText ({}, false);
    pressReturn();
    EXPECT_EQ (g.getSearchText(), "");
    EXPECT_EQ (g.getNumTileComponents(), 5);
    EXPECT_EQ (g.content.getHeight(), fullHeight);

    // A patron sees it.
    server.setRoute ("/store/api/products/purchased",
                     StoreTestServer::array ({ StoreTestServer::answer (200, StoreTestServer::object ({ { "is_patron", true },
                                                                                                      { "purchases", juce::Array<juce::var>() } })) }));
    store().fetchPurchasedProducts();
    ASSERT_TRUE (waitFor ([this] { return store().isPatron(); }));
    g.updateVisibleProducts();
    EXPECT_EQ (titles (g).joinIntoString ("|"), "Echo|Zulu|charlie|delta|Bravo|Northern Secret");
}

TEST_F (StoreGridTest, AClickedTileNamesItsProductAndAStaleIndexDoesNothing)
{
    auto& g = makeGrid();
    show (fiveProducts());

    clickTile (*g.getTile (2));
    ASSERT_EQ (clicks.products.size(), 1u);
    EXPECT_EQ (clicks.products[0]->title, "charlie");

    // A tile whose product has gone: an index past the visible products.
    g.tileClicked (&g, g.getTile (4), 5);
    g.tileClicked (&g, nullptr, -1);
    ZKTileGrid other;
    g.tileClicked (&other, g.getTile (0), 0);
    EXPECT_EQ (clicks.products.size(), 1u);

    // A tile kept from a longer list reports nothing once its product has been filtered away.
    auto* lastTile = g.getTile (4);
    g.setSearchText ("alpha");
    g.tileClicked (&g, lastTile, 4);
    EXPECT_EQ (clicks.products.size(), 1u);
}

TEST_F (StoreGridTest, LoginLineFollowsLoginAndLogout)
{
    auto& g = makeGrid();
    EXPECT_EQ (g.loginLabel.getText(), "You are not currently logged in.");
    EXPECT_TRUE (g.loginLabel.isReadOnly());
    bool clicksSelf = true, clicksChildren = true;
    g.loginLabel.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_FALSE (clicksSelf);

    server.setRoute ("/store/api/auth/login",
                     StoreTestServer::array ({ StoreTestServer::answer (200, StoreTestServer::object ({ { "access_token", "t0k3n" },
                                                                                                      { "expires_in", 3600 } })) }));
    store().login ("ada@example.com", "secret");
    ASSERT_TRUE (waitFor ([this] { return store().isLoggedIn(); }));
    flushMessages();
    EXPECT_EQ (g.loginLabel.getText(), "You are currently logged in as ada@example.com");

    store().logout();
    EXPECT_EQ (g.loginLabel.getText(), "You are not currently logged in.");

    // A failed login leaves the line telling the state.
    struct : ZKOnlineManager::Listener
    {
        void loginFailed (juce::String) override { failed = true; }
        bool failed = false;
    } failure;
    store().addListener (&failure);
    server.setRoute ("/store/api/auth/login", StoreTestServer::array ({ StoreTestServer::answer (401, StoreTestServer::object ({})) }));
    store().login ("ada@example.com", "wrong");
    EXPECT_TRUE (waitFor ([&failure] { return failure.failed; }));
    store().removeListener (&failure);
    EXPECT_EQ (g.loginLabel.getText(), "You are not currently logged in.");
}
