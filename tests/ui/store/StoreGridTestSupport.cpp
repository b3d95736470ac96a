/*
 * Drives the store UI tests: it pumps the message loop, feeds hand-made mouse events to
 * components, builds product data and sets up the fixture. The fixture constructor points the
 * store client at the loopback server through environment variables and sets the default routes,
 * so both are in place before open() creates the processor. Clicks and teardown both go through
 * flushMessages(), so work that was posted is handled before a test checks results or objects are
 * destroyed.
 */
#include "StoreGridTestSupport.h"
#include "support/Snapshots.h"

#include <cstdlib>

namespace storegridtest
{
void flushMessages()
{
    // Messages arrive in order: once a marker posted now has arrived, everything posted before it has
    // been handled. A few rounds let the messages those posted arrive too.
    for (int round = 0; round < 3; ++round)
    {
        // The posted callback and the wait condition share ownership of the flag, so a marker that
        // arrives after the wait has timed out still writes to live memory.
        auto arrived = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([arrived] { *arrived = true; });
        zktest::runMessageLoopUntil ([arrived] { return *arrived; }, 20000);
    }
}

void pressAndRelease (juce::Component& target, juce::Point<float> down, juce::Point<float> up)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // The handlers are called directly, without hit testing, so the target receives the event even
    // where another component covers it.
    const juce::MouseEvent press (source, down, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, down, now, 1, false);
    target.mouseDown (press);
    // The release counts as a drag only beyond 2 pixels: from (10, 10), a release at (12, 10) is
    // still a click, while (13, 10) is a drag.
    const juce::MouseEvent release (source, up, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, down, now, 1,
                                    up.getDistanceFrom (down) > 2.0f);
    target.mouseUp (release);
}

void clickTile (ZKTileGrid::Tile& tile)
{
    const auto middle = tile.getLocalBounds().getCentre().toFloat();
    pressAndRelease (tile, middle, middle);
    flushMessages();
}

juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    zktest::saveSnapshot (image, "ui_store_" + name);
    return image;
}

bool samePicture (const juce::Image& a, const juce::Image& b)
{
    // Two invalid images do not count as equal. Matching bounds also keep the pixel loop inside
    // both images.
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

void ListModel::fill (int n)
{
    // Clearing first makes a repeated call replace the list; zero leaves it empty.
    items.clear();
    for (int i = 0; i < n; ++i)
        items.push_back ({ "Tile " + juce::String (i), "Maker", "$1.00", {}, {} });
}

juce::var catalogEntry (const juce::String& id, const juce::String& title, const juce::String& price,
                        const juce::String& thumbnail, const juce::String& publisher, int releaseSeconds)
{
    // The release date is in seconds here, whereas makeProduct() stores its value unscaled.
    return StoreTestServer::object ({ { "id", id },
                                      { "title", title },
                                      { "price", price },
                                      { "thumbnail", thumbnail },
                                      { "publisher_name", publisher },
                                      { "release_date", releaseSeconds },
                                      { "version", "1.0.0" } });
}

std::shared_ptr<ZKStoreProduct> makeProduct (const juce::String& title, const juce::String& price,
                                             const juce::String& publisher, juce::int64 releaseDate)
{
    auto p = std::make_shared<ZKStoreProduct>();
    // "Northern Secret" gets the id "northernsecret", so titles that differ only in case or spaces
    // share an id.
    p->id = title.toLowerCase().removeCharacters (" ");
    p->title = title;
    p->price = price;
    p->publisherName = publisher;
    p->releaseDate = releaseDate;
    // Badge tests depend on this version: a downloaded 1.1.9 counts as outdated, 1.2.0 does not.
    p->version = VersionNumber ("1.2.0");
    return p;
}

//==================================================================================================
StoreFixture::StoreFixture()
{
    ::setenv ("CORVALINTHROP_STORE_BASE_URL", server.url ("/store").toRawUTF8(), 1);
    ::setenv ("CORVALINTHROP_STORE_WEBSITE_URL", server.url ("").toRawUTF8(), 1);
    ::setenv ("CORVALINTHROP_VERSIONS_URL", server.url ("/versions.json").toRawUTF8(), 1);
    ::setenv ("CORVALINTHROP_STORE_TIMEOUT_MS", "2000", 1);
    // An earlier test in this process may have kept a fresh catalog: without it the store asks anew.
    ZKOnlineManager::getCatalogCacheFile().deleteFile();
    serveCatalog ({});
    server.setRoute ("/store/api/products/purchased",
                     StoreTestServer::array ({ StoreTestServer::answer (200, StoreTestServer::object ({ { "is_patron", false },
                                                                                                      { "purchases", juce::Array<juce::var>() } })) }));
    modals.setBounds (0, 0, 900, 600);
}

StoreFixture::~StoreFixture()
{
    modals.hideAllModals();
    // The browser was built on the processor, so it goes first; the flush then handles leftover
    // messages while the processor still exists.
    browser.reset();
    flushMessages();
    // The processor is null when a test never called open().
    if (processor != nullptr && processor->onlineManager.isLoggedIn())
        processor->onlineManager.logout();
    processor.reset();
}

void StoreFixture::serveCatalog (std::initializer_list<juce::var> products)
{
    juce::Array<juce::var> list (products);
    server.setRoute ("/store/product_catalog.json", StoreTestServer::array ({ StoreTestServer::answer (200, list) }));
}

ZKLibraryBrowser& StoreFixture::open (int width, int height)
{
    // Call this once per test: a second call would destroy the processor while the earlier browser
    // still exists.
    processor = std::make_unique<ZKAudioProcessor>();
    processor->prepareToPlay (44100.0, 512);
    // The store client starts (restoring a stored login) shortly after the processor.
    waitFor ([this] { return processor->startupDone; });

    browser = std::make_unique<ZKLibraryBrowser> (*processor, switcher, modals);
    browser->setBounds (0, 0, width, height);
    browser->setVisible (true);
    return *browser;
}
} // namespace storegridtest
