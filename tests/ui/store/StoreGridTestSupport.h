#pragma once

#include "support/StoreTestServer.h"
#include "ui/browser/ZKLibraryBrowser.h"
#include "ui/browser/ZKSampleStoreTileGrid.h"
#include "ui/browser/ZKTileGrid.h"
#include "processor/ZKAudioProcessor.h"
#include "support/TestEnvironment.h"
#include "ui/shell/ZKModal.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace storegridtest
{
// Delivers every message posted so far (and those they post in turn, up to a bound).
void flushMessages();

// A press at `down` and a release at `up` on the component (its own coordinates), as the mouse
// delivers them: the release carries the press position.
void pressAndRelease (juce::Component& target, juce::Point<float> down, juce::Point<float> up);

// A click in the middle of the tile.
void clickTile (ZKTileGrid::Tile& tile);

// Saves a snapshot into the snapshot folder as ui_store_<name>.png; returns it.
juce::Image snapshot (juce::Component& component, const juce::String& name);

// True when both hold the same picture (same size and pixels).
bool samePicture (const juce::Image& a, const juce::Image& b);

// A tile model held in a plain list.
struct ListModel : public ZKTileGrid::Model
{
    struct Item
    {
        juce::String title, subtitle, detail;
        juce::Image image, badge;
    };

    int getNumTiles (ZKTileGrid*) override { return (int) items.size(); }
    juce::String getTileTitle (ZKTileGrid*, int i) override { return items[(size_t) i].title; }
    juce::String getTileSubtitle (ZKTileGrid*, int i) override { return items[(size_t) i].subtitle; }
    juce::String getTileDetailText (ZKTileGrid*, int i) override { return items[(size_t) i].detail; }
    juce::Image getTileImage (ZKTileGrid*, int i) override { return items[(size_t) i].image; }
    juce::Image getTileBadgeImage (ZKTileGrid*, int i) override { return items[(size_t) i].badge; }

    // n items titled "Tile 0", "Tile 1", ...
    void fill (int n);

    std::vector<Item> items;
};

// Records the clicks a grid reports.
struct ClickRecorder : public ZKTileGrid::Listener, public ZKSampleStoreTileGrid::Listener
{
    void tileClicked (ZKTileGrid*, ZKTileGrid::Tile* tile, int index) override { tiles.push_back ({ tile, index }); }
    void productClicked (ZKSampleStoreTileGrid*, std::shared_ptr<ZKStoreProduct> product) override { products.push_back (product); }

    std::vector<std::pair<ZKTileGrid::Tile*, int>> tiles;
    std::vector<std::shared_ptr<ZKStoreProduct>> products;
};

// A catalog entry as the store serves it.
juce::var catalogEntry (const juce::String& id, const juce::String& title, const juce::String& price,
                        const juce::String& thumbnail = {}, const juce::String& publisher = "Corval Samples",
                        int releaseSeconds = 1600000000);

// A product record made here, not through the store.
std::shared_ptr<ZKStoreProduct> makeProduct (const juce::String& title, const juce::String& price = "$5.00",
                                             const juce::String& publisher = "Corval Samples", juce::int64 releaseDate = 0);

// A processor whose store client talks to a private loopback server, a modal manager and the library
// browser on its store tab. The server answers the catalog with `catalog` and the purchased products
// with no purchases until a test changes the routes; open() makes the processor and the browser.
class StoreFixture : public ::testing::Test
{
protected:
    StoreFixture();
    ~StoreFixture() override;

    // Serves these products as the catalog.
    void serveCatalog (std::initializer_list<juce::var> products);
    // Makes the processor (its store client starting against the server) and the library browser.
    ZKLibraryBrowser& open (int width = 900, int height = 600);

    ZKSampleStoreBrowser& storeBrowser() { return browser->getStoreBrowser(); }
    ZKSampleStoreTileGrid& storeGrid() { return storeBrowser().getGrid(); }
    ZKOnlineManager& store() { return processor->onlineManager; }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 15000)
    {
        return zktest::runMessageLoopUntil (condition, timeoutMs);
    }

    StoreTestServer server;
    std::unique_ptr<ZKAudioProcessor> processor;
    ZKModalManager modals;

    struct Switcher : ZKViewSwitcher
    {
        void showView (int view, bool) override { views.add (view); }
        juce::Array<int> views;
    } switcher;

    std::unique_ptr<ZKLibraryBrowser> browser;
};
} // namespace storegridtest
