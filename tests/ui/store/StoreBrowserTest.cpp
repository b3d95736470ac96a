// The "SAMPLE STORE" tab of the library browser with a real processor whose store client talks to
// the loopback server: the catalog and its covers on the tiles, the refresh button, the product
// dialog opened by a click, and covers that are not kept yet never fetched from the message thread.
#include "StoreGridTestSupport.h"

#include "support/ImageFixtures.h"
#include "ui/browser/ZKBrowserPictures.h"
#include "ui/browser/ZKSampleStoreLibraryDetailModal.h"

using namespace storegridtest;

namespace
{
// Serves these bytes at the path through a file written for it.
void serveBytes (StoreTestServer& server, const juce::File& folder, const juce::String& path, const juce::MemoryBlock& bytes)
{
    const auto file = folder.getChildFile (juce::String (path.hashCode64()) + ".bin");
    file.replaceWithData (bytes.getData(), bytes.getSize());
    server.setRoute (path, StoreTestServer::array ({ StoreTestServer::object ({ { "file", file.getFullPathName() } }) }));
}

ZKTileGrid::Tile* tileTitled (ZKSampleStoreTileGrid& grid, const juce::String& title)
{
    for (int i = 0; i < grid.getNumTileComponents(); ++i)
        if (grid.getTile (i)->titleLabel.getText() == title)
            return grid.getTile (i);
    return nullptr;
}
} // namespace

class StoreBrowserTest : public StoreFixture
{
protected:
    juce::File files = zktest::makeTempFolder ("store-grid");
};

TEST_F (StoreBrowserTest, TheTabShowsTheCatalogWithKeptCoversAndAClickOpensTheProduct)
{
    // Covers: a valid PNG, a truncated one, a JPEG claiming 65000 x 65000 pixels and a missing one.
    // The valid one comes last in the catalog: the store fetches covers in catalog order, so once it
    // shows, every other cover has been tried.
    const auto png = zkimages::encodePng (zkimages::makeQuarters (300, 300));
    serveBytes (server, files, "/thumbs/cut.png", juce::MemoryBlock (png.getData(), png.getSize() / 2));
    serveBytes (server, files, "/thumbs/huge.jpg",
                zkimages::withDeclaredJpegSize (zkimages::encodeJpeg (zkimages::makeQuarters (64, 64)), 65000, 65000));
    serveBytes (server, files, "/thumbs/cover.png", png);
    serveCatalog ({ catalogEntry ("11", "Cut Cover", "$5.00", server.url ("/thumbs/cut.png"), "Northern Tones", 1600000400),
                    catalogEntry ("12", "Huge Cover", "$0.00", server.url ("/thumbs/huge.jpg"), "Sofa Works", 1600000300),
                    catalogEntry ("13", "No Cover", "$12.00", server.url ("/thumbs/none.png"), "Corval Samples", 1600000200),
                    catalogEntry ("14", "Warm Felt Piano", "$10.00", server.url ("/thumbs/cover.png"), "Corval Samples", 1600000100) });

    auto& view = open (1000, 620);
    ASSERT_EQ (view.tabs.getCurrentContentComponent(), &storeBrowser());
    auto& grid = storeGrid();
    EXPECT_EQ (grid.getBounds(), storeBrowser().getLocalBounds());

    // The store tells the tab when the catalog and its covers have arrived.
    ASSERT_TRUE (waitFor ([&grid]
    {
        auto* tile = tileTitled (grid, "Warm Felt Piano");
        return tile != nullptr && tile->image.getImage().isValid();
    }));
    EXPECT_EQ (grid.getNumTileComponents(), 4);
    EXPECT_EQ (tileTitled (grid, "Warm Felt Piano")->image.getImage().getWidth(), 300);
    for (const auto* title : { "Cut Cover", "Huge Cover", "No Cover" })
        EXPECT_FALSE (tileTitled (grid, title)->image.getImage().isValid()) << title;
    EXPECT_EQ (tileTitled (grid, "Huge Cover")->detailLabel.getText(), "FREE");
    EXPECT_EQ (grid.getTile (0)->titleLabel.getText(), "Cut Cover"); // newest first

    // The library browser's refresh reaches the grid: a product's libraries changed, its tile follows.
    auto piano = store().getProduct ("14");
    ASSERT_NE (piano, nullptr);
    piano->libraries.add (ZKDatabaseSampleLibrary());
    EXPECT_FALSE (tileTitled (grid, "Warm Felt Piano")->badge.isVisible());
    view.refreshProductTile ("14");
    EXPECT_TRUE (samePicture (tileTitled (grid, "Warm Felt Piano")->badge.getImage(), ZKBrowserPictures::installedBadge()));
    view.refreshProductTile ("no such product");

    flushMessages();
    snapshot (view, "store_tab");

    // A click on a tile opens the product's dialog over what is shown, at 550 x 300.
    clickTile (*tileTitled (grid, "Warm Felt Piano"));
    ASSERT_EQ (modals.getNumEntries(), 1);
    auto* dialog = dynamic_cast<ZKSampleStoreLibraryDetailModal*> (modals.getEntry (0));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getProduct(), piano);
    EXPECT_EQ (dialog->getBounds().getWidth(), 550);
    EXPECT_EQ (dialog->getBounds().getHeight(), 300);
    EXPECT_EQ (storeBrowser().getDetailModal().get(), dialog);

    // A second click opens the next one on top; the browser keeps the last.
    clickTile (*tileTitled (grid, "No Cover"));
    ASSERT_EQ (modals.getNumEntries(), 2);
    EXPECT_EQ (storeBrowser().getDetailModal()->getProduct()->id, "13");
    modals.hideAllModals();
    flushMessages();
    EXPECT_NE (storeBrowser().getDetailModal(), nullptr);
}

TEST_F (StoreBrowserTest, RefreshAsksForTheCatalogAndThePurchasedProducts)
{
    open();
    const auto catalogRequests = [this] { return server.getRequests ("/store/product_catalog.json").size(); };
    const auto purchaseRequests = [this] { return server.getRequests ("/store/api/products/purchased").size(); };

    // Let the start-up refresh reach the server first.
    ASSERT_TRUE (waitFor ([&] { return catalogRequests() >= 1 && purchaseRequests() >= 1; }));
    const auto catalogBefore = catalogRequests(), purchasesBefore = purchaseRequests();

    storeGrid().refreshButton.triggerClick();
    flushMessages();
    EXPECT_TRUE (waitFor ([&] { return catalogRequests() > catalogBefore && purchaseRequests() > purchasesBefore; }));

    // The refresh button: the picture in the layout's 30 x 30, two pictures for normal and hover.
    EXPECT_EQ (storeGrid().refreshButton.getWidth(), 30);
    EXPECT_TRUE (storeGrid().refreshButton.getNormalImage().isValid());
    EXPECT_TRUE (samePicture (storeGrid().refreshButton.getOverImage(), ZKBrowserPictures::refreshHover()));
}

TEST_F (StoreBrowserTest, CoversNotKeptYetAreNeverFetchedByTheTiles)
{
    open();
    // Products the store client has never seen: no background job fetches their covers, so every
    // request for them would come from the tiles, on the message thread.
    juce::Array<std::shared_ptr<ZKStoreProduct>> products;
    for (int i = 0; i < 6; ++i)
    {
        auto p = makeProduct ("Uncached " + juce::String (i), "$1.00", "Nobody", 100 + i);
        p->setThumbnailUrl (server.url ("/thumbs/uncached-" + juce::String (i) + ".png"));
        products.add (p);
    }
    // And one whose cover is already in the record, drawn with a badge per state.
    auto kept = makeProduct ("Kept Cover", "$0.00", "Corval Samples", 1000);
    kept->thumbnail = zkimages::makeQuarters (200, 200);
    kept->purchased = true;
    products.add (kept);
    products.getReference (1)->purchased = true;
    products.getReference (2)->libraries.add (ZKDatabaseSampleLibrary());
    products.getReference (3)->libraries.add (ZKDatabaseSampleLibrary());
    products.getReference (3)->downloadedVersion = VersionNumber ("1.0.0");

    ZKSampleStoreTileGrid grid (store());
    grid.setBounds (0, 0, 900, 700);
    grid.setProducts (products);
    grid.resized();
    for (int i = 0; i < grid.getNumTileComponents(); ++i)
        grid.refreshTile (i);
    snapshot (grid, "store_grid_badges");
    flushMessages();

    for (const auto& request : server.getRequests())
        EXPECT_FALSE (request.getProperty ("path", {}).toString().startsWith ("/thumbs/")) << request.getProperty ("path", {}).toString();
    for (int i = 0; i < grid.getNumTileComponents(); ++i)
        EXPECT_EQ (grid.getTile (i)->image.getImage().isValid(), grid.getTile (i)->titleLabel.getText() == "Kept Cover") << i;
}
