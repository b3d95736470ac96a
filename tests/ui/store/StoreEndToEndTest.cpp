// The store tab from a tile click to a loaded library and back, against the loopback server: an
// archive made here is downloaded, installed and loaded; a failing download; leaving during a
// download; deleting the library, refused while it is loaded; the dialog's layout.
#include "StoreDialogTestSupport.h"

#include "support/ImageFixtures.h"
#include "ui/browser/ZKBrowserPictures.h"
#include "ui/widgets/ZKLookAndFeel.h"

using namespace storedialogtest;
using Dialog = ZKSampleStoreLibraryDetailModal;
using S = StoreTestServer;

namespace
{
juce::var purchasedEntry (const juce::String& id, const juce::String& title)
{
    // The entry holds a reference-counted object, so properties set through getDynamicObject()
    // change the entry itself.
    auto entry = catalogEntry (id, title, "$8.00");
    entry.getDynamicObject()->setProperty ("short_description", "Soft felt hammers, recorded close.");
    entry.getDynamicObject()->setProperty ("long_description", "A quiet upright piano with felt between hammers and strings.");
    entry.getDynamicObject()->setProperty ("url", "https://store.example/product/" + id + "/");
    entry.getDynamicObject()->setProperty ("version", "1.2.0");
    return entry;
}
} // namespace

// Each test scripts its download routes first, then calls startWith(), which returns once every
// product has a tile; clickProduct() depends on those tiles.
class StoreEndToEndTest : public StoreDialogFixture
{
protected:
    // The catalog of these purchased products, the processor, a login and the products' tiles.
    void startWith (std::initializer_list<std::pair<const char*, const char*>> products)
    {
        juce::Array<juce::var> catalog, purchases;
        for (const auto& [id, title] : products)
        {
            catalog.add (purchasedEntry (id, title));
            purchases.add (id);
        }
        // Both routes are in place before start(), because the store client already asks for them
        // on start-up. The two answers are joined by product id: the catalog describes a product,
        // the purchase list marks it as owned.
        server.setRoute ("/store/product_catalog.json", S::array ({ S::answer (200, catalog) }));
        server.setRoute ("/store/api/products/purchased",
                         S::answer (200, S::object ({ { "is_patron", false }, { "purchases", purchases } })));
        start();
        logIn();
        ASSERT_TRUE (waitFor ([&]
        {
            // Each poll asks the store again, so an answer from before the login cannot leave the
            // purchases missing for good. The tile is checked as well as the product, since the
            // tests click on it next.
            browser->refreshStore();
            for (const auto& [id, title] : products)
            {
                auto p = store().getProduct (id);
                if (p == nullptr || ! p->purchased || tileOf (storeGrid(), id) == nullptr)
                    return false;
            }
            return true;
        }));
    }

    // A click on the product's tile; the dialog it opened.
    Dialog& clickProduct (const juce::String& productId)
    {
        auto* tile = tileOf (storeGrid(), productId);
        EXPECT_NE (tile, nullptr);
        if (tile != nullptr)
            clickTile (*tile);
        // Only the top of the modal stack is looked at, so a product dialog lying under another
        // modal is not found. The fixture's own dialog member plays no part here; it is set by
        // showDialog() alone.
        auto* shown = top<Dialog>();
        EXPECT_NE (shown, nullptr);
        return *shown;
    }

    bool loadFinished()
    {
        // Both conditions are needed: a load that has stopped in a state other than complete never
        // counts as finished, and the waiting test then fails at its time limit.
        auto& status = processor->fileManager.loadingStatus;
        return ! status.loadingInProgress.load() && status.state.load() == ZKFileManager::LoadingStatus::complete;
    }
};

TEST_F (StoreEndToEndTest, DownloadInstallLoadThenDeleteOnlyWhenNotLoaded)
{
    serveBytes ("/files/felt.zip", makeLibraryArchive ("Felt Piano"));
    // The address is routed by hand because serveBytes() has already set the answer at
    // /files/felt.zip; serveDownload() would set that route a second time.
    server.setRoute ("/store/api/products/21/download-url", S::answer (200, S::object ({ { "url", server.url ("/files/felt.zip") } })));
    startWith ({ { "21", "Felt Piano" } });
    auto product = store().getProduct ("21");
    EXPECT_TRUE (samePicture (tileOf (storeGrid(), "21")->badge.getImage(), ZKBrowserPictures::downloadBadge()));

    auto& d = clickProduct ("21");
    EXPECT_EQ (d.getProduct(), product);
    EXPECT_EQ (d.mainButton.getButtonText(), "DOWNLOAD");
    d.mainButton.triggerClick();

    // Downloaded, installed, loaded: the browser gives way to the main view and the dialog closes.
    ASSERT_TRUE (waitFor ([&] { return switcher.views.contains (1) && modals.getNumEntries() == 0; }, 30000));
    EXPECT_EQ (switcher.views, juce::Array<int> { 1 });
    EXPECT_FALSE (browser->isVisible());
    // The view changes and the dialog closes without waiting for the samples, so the end of the
    // load is awaited separately before the preset is examined.
    ASSERT_TRUE (waitFor ([this] { return loadFinished(); }, 20000));
    ASSERT_EQ (product->libraries.size(), 1);
    const auto installed = product->libraries[0].fileUrl.getLocalFile();
    EXPECT_TRUE (installed.isAChildOf (libraryFolder));
    EXPECT_TRUE (installed.getChildFile ("Samples/tone.wav").existsAsFile());
    EXPECT_TRUE (processor->fileManager.getCurrentPresetUrl().getLocalFile().isAChildOf (installed));
    EXPECT_TRUE (processor->fileManager.isProductLibraryLoaded ("21"));

    // Back in the browser the tile shows the library installed.
    browser->refreshView();
    auto* tile = tileOf (storeGrid(), "21");
    ASSERT_NE (tile, nullptr);
    EXPECT_TRUE (samePicture (tile->badge.getImage(), ZKBrowserPictures::installedBadge()));

    // The loaded library cannot be deleted.
    auto& again = clickProduct ("21");
    EXPECT_EQ (again.mainButton.getButtonText(), "LOAD");
    // Choosing delete only opens the yes/no question; the check for a loaded library shows its
    // message after the yes.
    again.menuItemChosen (Dialog::menuDelete);
    ASSERT_NE (top<ZKYesNoModal>(), nullptr);
    top<ZKYesNoModal>()->yesButton.triggerClick();
    flushMessages();
    EXPECT_EQ (topMessage(), "You can't delete the currently loaded library.");
    EXPECT_TRUE (installed.isDirectory());
    EXPECT_EQ (product->libraries.size(), 1);
    // Takes the message box off the stack. The product dialog under it was never closed, so the
    // reference to it is used again below.
    modals.hideModal (top<ZKModal>());
    flushMessages();

    // Once another preset is loaded it goes: folder, rows, and the tile follows at once.
    const auto other = files.getChildFile ("Other.zkpreset");
    other.replaceWithText ("<Corvalinthrop/>");
    // This preset lies in the files folder, outside the installed library, so loading it means the
    // product's library is no longer the loaded one.
    ASSERT_TRUE (openAndWait (*processor, other));
    flushMessages();
    again.menuItemChosen (Dialog::menuDelete);
    top<ZKYesNoModal>()->yesButton.triggerClick();
    flushMessages();
    EXPECT_FALSE (installed.exists());
    EXPECT_TRUE (product->libraries.isEmpty());
    EXPECT_TRUE (processor->database.getSampleLibrariesForProduct ("21").isEmpty());
    EXPECT_EQ (again.mainButton.getButtonText(), "DOWNLOAD");
    EXPECT_TRUE (samePicture (tileOf (storeGrid(), "21")->badge.getImage(), ZKBrowserPictures::downloadBadge()));
    // The product dialog is on top again, so the question has closed and no refusal was shown this
    // time.
    EXPECT_EQ (top<Dialog>(), &again);
}

TEST_F (StoreEndToEndTest, AFailingDownloadShowsTheStoreMessageAndGivesTheButtonBack)
{
    // The address request succeeds and only the file request answers 404, so the failure comes in
    // the second step of the download.
    serveDownload ("22", S::answer (404, S::object ({ { "error", "gone" } })), "gone.zip");
    startWith ({ { "22", "Broken Strings" } });

    auto& d = clickProduct ("22");
    d.mainButton.triggerClick();
    ASSERT_TRUE (waitFor ([&] { return topMessage().isNotEmpty(); }, 20000));
    // Exactly one request shows that the failed file was not asked for again.
    EXPECT_EQ (server.getRequests ("/files/gone.zip").size(), 1);
    EXPECT_EQ (topMessage(), "Unable to download the file. Status code: 404");
    EXPECT_FALSE (d.isDownloading());
    EXPECT_TRUE (d.mainButton.isVisible());
    EXPECT_FALSE (d.progressBar.isVisible());
    EXPECT_EQ (d.mainButton.getButtonText(), "DOWNLOAD");
    EXPECT_TRUE (d.closesOnOutsideClick());
    EXPECT_TRUE (modals.isOnStack (&d));
    // No view was ever requested: a successful download would have left 1 in this list, as in the
    // test above.
    EXPECT_TRUE (switcher.views.isEmpty());
    EXPECT_TRUE (store().getProduct ("22")->libraries.isEmpty());
}

TEST_F (StoreEndToEndTest, BackDuringAHangingDownloadCancelsOnlyThisProduct)
{
    const auto hang = S::object ({ { "hang", true } });
    serveDownload ("23", hang, "slow.zip");
    serveDownload ("24", hang, "other.zip");
    startWith ({ { "23", "Slow Choir" }, { "24", "Other Choir" } });

    // Another product's download runs meanwhile.
    store().requestDownloadUrl ("24");
    // Waiting for a count of 1 here makes the later count of 2 mean this download plus the one
    // started from the dialog.
    ASSERT_TRUE (waitFor ([this] { return store().getNumDownloads() == 1; }));

    auto& d = clickProduct ("23");
    d.mainButton.triggerClick();
    ASSERT_TRUE (waitFor ([this] { return server.getRequests ("/files/slow.zip").size() == 1 && store().getNumDownloads() == 2; }));
    // The hanging answer brings no progress of its own, so 0.4 is reported by hand to give the
    // picture a partly filled bar.
    d.downloadProgress ("23", 0.4);
    snapshot (d, "store_product_dialog_downloading");

    d.backButton.triggerClick();
    flushMessages();
    EXPECT_FALSE (modals.isOnStack (&d));
    EXPECT_FALSE (d.isDownloading());
    // Going back takes the count from 2 to 1. Had it cancelled 24 instead of 23, the cancel of 24
    // below would leave 1 and not 0.
    ASSERT_EQ (store().getNumDownloads(), 1);
    store().cancelDownload ("24"); // the one left was the other product's
    EXPECT_EQ (store().getNumDownloads(), 0);
    EXPECT_TRUE (switcher.views.isEmpty());
}

TEST_F (StoreEndToEndTest, LayoutAt550By300)
{
    // Drawn as the program draws it.
    struct ProgramLook
    {
        // The member is built before this body runs and destroyed after the destructor's body, so
        // the default never points at a dead object. The destructor also runs when an assertion
        // leaves the test early.
        ProgramLook() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
        ~ProgramLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
        ZKLookAndFeel lookAndFeel;
    } look;

    startWith ({ { "25", "Felt Piano" } });
    auto product = store().getProduct ("25");
    // Set before the click, so the dialog is opened with a cover to draw and needs no cover
    // request.
    product->thumbnail = zkimages::makeQuarters (400, 400);
    auto& d = clickProduct ("25");

    EXPECT_EQ (d.getBounds().getWidth(), 550);
    EXPECT_EQ (d.getBounds().getHeight(), 300);
    // The margin is 10 on all sides: the menu button ends at 494 + 46 = 540 and the cover at 46 +
    // 244 = 290. The right column starts at 280, 10 past the cover's edge at 270. Down that
    // column, the title ends at 92 and the text starts 5 lower at 97; the button follows its end
    // at 147 by 15, at 162, and the description follows 198 by 15, at 213, ending at 290.
    EXPECT_EQ (d.backButton.getBounds(), juce::Rectangle<int> (10, 10, 46, 36));
    EXPECT_EQ (d.menuButton.getBounds(), juce::Rectangle<int> (494, 10, 46, 36));
    EXPECT_EQ (d.cover.getBounds(), juce::Rectangle<int> (10, 46, 260, 244));
    EXPECT_EQ (d.publisherLabel.getBounds(), juce::Rectangle<int> (280, 46, 260, 16));
    EXPECT_EQ (d.titleLabel.getBounds(), juce::Rectangle<int> (280, 62, 260, 30));
    EXPECT_EQ (d.shortDescriptionLabel.getBounds(), juce::Rectangle<int> (280, 97, 260, 50));
    EXPECT_EQ (d.mainButton.getBounds(), juce::Rectangle<int> (280, 162, 260, 36));
    EXPECT_EQ (d.descriptionBox.getBounds(), juce::Rectangle<int> (280, 213, 260, 77));
    EXPECT_EQ (d.titleLabel.getText(), "Felt Piano");
    EXPECT_EQ (d.publisherLabel.getText(), "Corval Samples");
    EXPECT_EQ (d.shortDescriptionLabel.getText(), "Soft felt hammers, recorded close.");
    EXPECT_EQ (d.descriptionBox.getText(), "A quiet upright piano with felt between hammers and strings.");
    // The description is for reading only: typing into it changes nothing.
    d.descriptionBox.keyPressed (juce::KeyPress ('x'));
    d.descriptionBox.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (d.descriptionBox.getText(), "A quiet upright piano with felt between hammers and strings.");

    // The point (275, 20) lies between the two top buttons and above the gap between the columns,
    // so nothing but the panel is drawn there. The corner pixel falls outside the rounding and
    // stays transparent.
    const auto image = snapshot (d, "store_product_dialog");
    // The panel is white, with rounded corners over the dimmed layer.
    EXPECT_EQ (image.getPixelAt (275, 20), juce::Colour (0xffffffff));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}
