// The store product dialog on a real processor and modal manager, its store client talking to the
// loopback server: the main button and the menu per product state, what a click does (listing,
// library-location dialog, login dialog or download), the web listing and the library folder handed
// to the desktop's opener, the covers it shows, and the store notices it answers.
#include "StoreDialogTestSupport.h"

#include "support/ImageFixtures.h"
#include "ui/browser/ZKLoginModal.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"

using namespace storedialogtest;
using Dialog = ZKSampleStoreLibraryDetailModal;

namespace
{
// "id:text" per item, "-" for a separator.
juce::StringArray menuItems (const juce::PopupMenu& menu)
{
    juce::StringArray list;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        list.add (item.isSeparator ? juce::String ("-") : juce::String (item.itemID) + ":" + item.text);
        EXPECT_TRUE (item.isSeparator || item.isEnabled) << item.text;
    }
    return list;
}

std::shared_ptr<ZKStoreProduct> product (const juce::String& id, const juce::String& price, bool purchased,
                                         const juce::String& downloaded = {}, const juce::String& version = "1.2.0")
{
    auto p = makeProduct ("Product " + id, price);
    p->id = id;
    p->purchased = purchased;
    p->version = VersionNumber (version);
    p->url = "https://store.example/product/" + id + "/";
    if (downloaded.isNotEmpty())
    {
        ZKDatabaseSampleLibrary row;
        row.name = p->title;
        row.productId = id;
        p->libraries.add (row);
        p->downloadedVersion = VersionNumber (downloaded);
    }
    return p;
}
} // namespace

class StoreProductDialogTest : public StoreDialogFixture
{
};

TEST_F (StoreProductDialogTest, MainButtonAndMenuFollowTheProductState)
{
    start();
    const juce::StringArray forSale { "7:Buy Product...", "2:Go to Website Listing" };
    const juce::StringArray installed { "3:Load Sample Library...", "5:Reveal in Explorer", "-", "1:Delete Sample Library..." };
    juce::StringArray update { "6:Update to v1.2.0" };
    update.addArray (installed);

    const struct
    {
        const char* price;
        bool purchased;
        const char* downloaded; // empty: not installed
        const char* text;
        juce::StringArray menu;
    } table[] = {
        { "$12.00", false, "", "$12.00", forSale },
        { "$0.00", false, "", "GET", forSale },
        { "0.00", false, "", "0.00", forSale }, // another way of writing zero is a price
        { "$5.00", true, "", "DOWNLOAD", { "7:Download Sample Library..." } },
        { "$0.00", true, "", "DOWNLOAD", { "7:Download Sample Library..." } },
        { "$5.00", true, "1.0.0", "UPDATE TO v1.2.0", update },
        { "$5.00", false, "1.1.9", "UPDATE TO v1.2.0", update },
        { "$5.00", true, "0.9.0", "LOAD", installed }, // a 0.x.y download never asks for an update
        { "$5.00", true, "0.0.0", "LOAD", installed },
        { "$5.00", true, "1.2.0", "LOAD", installed },
        { "$5.00", true, "1.3.0", "LOAD", installed },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.price) + " " + (row.purchased ? "purchased " : "") + row.downloaded);
        Dialog d (*processor, nullptr, product ("7", row.price, row.purchased, row.downloaded));
        EXPECT_EQ (d.mainButton.getButtonText(), row.text);
        EXPECT_EQ (menuItems (d.buildMenu()), row.menu);
        EXPECT_FALSE (d.isDownloading());
        EXPECT_TRUE (d.closesOnOutsideClick());
    }
}

TEST_F (StoreProductDialogTest, DownloadActionsTakeTheChecksOfTheMainButton)
{
    FakeDesktopOpener opener;
    start();
    const auto hang = StoreTestServer::object ({ { "hang", true } });

    enum Outcome { listing, locationDialog, loginDialog, download };
    enum How { mainButton, menuBuy, menuUpdate };
    const struct
    {
        const char* what;
        const char* id;
        const char* price;
        bool purchased;
        const char* downloaded;
        bool folder, loggedIn;
        How how;
        Outcome outcome;
    } table[] = {
        { "paid, main button", "31", "$12.00", false, "", true, false, mainButton, listing },
        { "paid, Buy Product", "32", "$12.00", false, "", true, true, menuBuy, listing },
        { "free, no library folder", "33", "$0.00", false, "", false, false, mainButton, locationDialog },
        { "update, no library folder", "34", "$5.00", true, "1.0.0", false, true, menuUpdate, locationDialog },
        { "free, logged out", "35", "$0.00", false, "", true, false, mainButton, loginDialog },
        { "free, Buy Product, logged out", "36", "$0.00", false, "", true, false, menuBuy, loginDialog },
        { "purchased, logged in", "37", "$5.00", true, "", true, true, mainButton, download },
        { "free, Buy Product, logged in", "38", "$0.00", false, "", true, true, menuBuy, download },
        { "update, logged in", "39", "$5.00", true, "1.0.0", true, true, mainButton, download },
    };

    int listingsOpened = 0;
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.what);
        serveDownload (row.id, hang, juce::String (row.id) + ".zip");
        if (row.folder)
            processor->fileManager.setSampleLibraryDirectory (libraryFolder.getFullPathName(), juce::URL (libraryFolder));
        else
            forgetLibraryFolder();
        if (row.loggedIn && ! store().isLoggedIn())
            logIn();
        if (! row.loggedIn && store().isLoggedIn())
            store().logout();

        auto& d = showDialog (product (row.id, row.price, row.purchased, row.downloaded));
        const auto buttonBounds = d.mainButton.getBounds();
        EXPECT_EQ (d.progressBar.getBounds(), juce::Rectangle<int>());

        if (row.how == mainButton)
            d.mainButton.triggerClick();
        else
            d.menuItemChosen (row.how == menuBuy ? Dialog::menuDownload : Dialog::menuUpdate);
        flushMessages();

        switch (row.outcome)
        {
            case listing:
                EXPECT_EQ (topMessage(), "This product can be purchased via the Corval Sample website.");
                ASSERT_TRUE (opener.waitForCalls (++listingsOpened));
                EXPECT_EQ (opener.calls()[(size_t) listingsOpened - 1],
                           juce::StringArray { "https://store.example/product/" + juce::String (row.id) + "/" });
                break;
            case locationDialog:
                ASSERT_NE (top<ZKSpecifySampleLibraryLocationModal>(), nullptr);
                EXPECT_EQ (top<ZKSpecifySampleLibraryLocationModal>()->getBounds().getWidth(), 320);
                EXPECT_EQ (top<ZKSpecifySampleLibraryLocationModal>()->getBounds().getHeight(), 200);
                break;
            case loginDialog:
                ASSERT_NE (top<ZKLoginModal>(), nullptr);
                EXPECT_EQ (top<ZKLoginModal>()->getBounds().getWidth(), 400);
                EXPECT_EQ (top<ZKLoginModal>()->getBounds().getHeight(), 180);
                break;
            case download:
                EXPECT_TRUE (d.isDownloading());
                EXPECT_FALSE (d.mainButton.isVisible());
                EXPECT_TRUE (d.progressBar.isShown());
                EXPECT_EQ (d.progressBar.getBounds(), buttonBounds); // the bar takes the button's place
                EXPECT_FALSE (d.closesOnOutsideClick());
                pressAndRelease (modals, { 2.0f, 2.0f }, { 2.0f, 2.0f });
                flushMessages();
                EXPECT_TRUE (modals.isOnStack (&d)) << "a click beside the dialog closed it during a download";
                EXPECT_TRUE (waitFor ([&] { return downloadRequests (row.id) == 1; }));
                break;
        }

        if (row.outcome != download)
            EXPECT_FALSE (d.isDownloading());
        // Closing the dialog ends its download.
        modals.hideAllModals();
        flushMessages();
        EXPECT_FALSE (d.isDownloading());
        EXPECT_TRUE (waitFor ([this] { return store().getNumDownloads() == 0; }));
    }

    // Requests reach the server in the order they were made: the later downloads have arrived, so
    // none of the others asked for one.
    for (const auto& row : table)
        EXPECT_EQ (downloadRequests (row.id), row.outcome == download ? 1 : 0) << row.what;
}

TEST_F (StoreProductDialogTest, OnlyHttpsListingsAndLibraryFoldersReachTheOpener)
{
    FakeDesktopOpener opener;
    start();
    auto p = product ("41", "$5.00", false);
    auto& d = showDialog (p);

    // Listings the catalog may carry that are no plain https page: none is handed on. A refused one
    // never starts the opener, so the count stays where it is until the next accepted call.
    for (const auto* address : { "http://store.example/product/41/", "file:///etc/passwd", "javascript:alert(1)",
                                 "https://user@store.example/product/41/", "--help", "" })
    {
        p->url = address;
        d.menuItemChosen (Dialog::menuWebListing);
    }
    p->url = "https://store.example/product/41/?ref=app";
    d.menuItemChosen (Dialog::menuWebListing);
    ASSERT_TRUE (opener.waitForCalls (1));
    EXPECT_EQ (opener.calls().size(), 1u);

    // "Reveal in Explorer": a plain folder is opened itself, a library folder is shown in the folder
    // that holds it, and a missing one is not handed on: the user is told it does not exist.
    const auto plain = libraryFolder.getChildFile ("Plain Folder");
    plain.createDirectory();
    const auto library = installLibrary (*processor, libraryFolder, "Felt Keys", "41");
    const auto missing = libraryFolder.getChildFile ("Gone $(touch x)");

    std::vector<juce::StringArray> expected { { "https://store.example/product/41/?ref=app" } };
    for (const auto& [folder, shown] : { std::pair { plain, plain }, std::pair { library, libraryFolder },
                                         std::pair { missing, juce::File() }, std::pair { plain, plain } })
    {
        ZKDatabaseSampleLibrary row;
        row.fileUrl = juce::URL (folder);
        p->libraries = { row };
        d.menuItemChosen (Dialog::menuReveal);
        if (shown != juce::File())
        {
            expected.push_back ({ shown.getFullPathName() });
            ASSERT_TRUE (opener.waitForCalls ((int) expected.size()));
        }
        else
        {
            auto* message = top<ZKSimpleMessageModal>();
            ASSERT_NE (message, nullptr);
            EXPECT_EQ (message->messageLabel.getText(), "The library's folder does not exist:\n" + missing.getFullPathName());
            message->closeModal();
        }
    }
    EXPECT_EQ (opener.calls(), expected);
    EXPECT_FALSE (libraryFolder.getChildFile ("x").exists());
}

TEST_F (StoreProductDialogTest, CoverIsTheKeptPictureOrEmptyAndNeverFetched)
{
    // Covers: a truncated PNG, a JPEG claiming 65000 x 65000 pixels, a missing one and a valid one,
    // last, since the store fetches covers in catalog order.
    const auto png = zkimages::encodePng (zkimages::makeQuarters (300, 200));
    serveBytes ("/thumbs/cut.png", juce::MemoryBlock (png.getData(), png.getSize() / 2));
    serveBytes ("/thumbs/huge.jpg", zkimages::withDeclaredJpegSize (zkimages::encodeJpeg (zkimages::makeQuarters (64, 64)), 65000, 65000));
    serveBytes ("/thumbs/cover.png", png);
    serveCatalog ({ catalogEntry ("51", "Cut", "$5.00", server.url ("/thumbs/cut.png")),
                    catalogEntry ("52", "Huge", "$5.00", server.url ("/thumbs/huge.jpg")),
                    catalogEntry ("53", "Missing", "$5.00", server.url ("/thumbs/none.png")),
                    catalogEntry ("54", "Valid", "$5.00", server.url ("/thumbs/cover.png")) });
    start();
    store().downloadCatalog();
    ASSERT_TRUE (waitFor ([this]
    {
        auto p = store().getProduct ("54");
        return p != nullptr && p->getCachedThumbnailImage().isValid();
    }));

    // A product the store client has never seen: its cover is not kept anywhere.
    auto unseen = product ("55", "$5.00", false);
    unseen->setThumbnailUrl (server.url ("/thumbs/unseen.png"));
    for (const auto& [p, valid] : { std::pair { store().getProduct ("51"), false }, std::pair { store().getProduct ("52"), false },
                                    std::pair { store().getProduct ("53"), false }, std::pair { store().getProduct ("54"), true },
                                    std::pair { unseen, false } })
    {
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (p->title);
        auto& d = showDialog (p);
        EXPECT_EQ (d.cover.getImage().isValid(), valid);
        if (valid)
            EXPECT_EQ (d.cover.getImage().getWidth(), 300);
        d.createComponentSnapshot (d.getLocalBounds()); // painting an empty cover is fine too
        modals.hideAllModals();
        flushMessages();
    }
    // Only a dialog could have asked for the unseen product's cover.
    EXPECT_TRUE (server.getRequests ("/thumbs/unseen.png").isEmpty());
}

TEST_F (StoreProductDialogTest, StoreNoticesForOtherProductsChangeNothing)
{
    start();
    logIn();
    serveDownload ("61", StoreTestServer::object ({ { "hang", true } }), "61.zip");
    auto p = product ("61", "$5.00", true);
    auto& d = showDialog (p);
    auto other = product ("62", "$5.00", true);

    d.purchaseFinished (true, other, {});
    d.purchaseFinished (false, other, "declined");
    d.purchaseFinished (true, nullptr, {});
    flushMessages();
    EXPECT_FALSE (d.isDownloading());
    EXPECT_EQ (modals.getNumEntries(), 1);

    // A failed purchase of this product says why.
    d.purchaseFinished (false, p, "card declined");
    flushMessages();
    EXPECT_EQ (topMessage(), "Purchase cancelled: card declined");
    modals.hideModal (top<ZKModal>());
    flushMessages();

    // A bought one starts its download; notices for another product leave the download alone.
    d.purchaseFinished (true, p, {});
    ASSERT_TRUE (d.isDownloading());
    d.downloadProgress ("62", 0.9);
    d.downloadFinished (true, "62", {});
    d.downloadFinished (false, "62", "other failed");
    flushMessages();
    EXPECT_TRUE (d.isDownloading());
    EXPECT_EQ (d.progress, 0.0);
    EXPECT_EQ (modals.getNumEntries(), 1);
    d.downloadProgress ("61", 0.25);
    EXPECT_EQ (d.progress, 0.25);
}

TEST_F (StoreProductDialogTest, DeletionThatPartlyFailsShowsWhatIsLeft)
{
    start();
    auto p = product ("71", "$5.00", true);
    const auto inside = installLibrary (*processor, libraryFolder, "Inside", "71");
    // A row pointing outside the sample-library folder is never deleted.
    const auto outside = installLibrary (*processor, zktest::makeTempFolder ("elsewhere"), "Outside", "71");
    p->libraries = processor->database.getSampleLibrariesForProduct ("71");
    ASSERT_EQ (p->libraries.size(), 2);

    auto& d = showDialog (p);
    d.menuItemChosen (Dialog::menuDelete);
    auto* question = top<ZKYesNoModal>();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->messageLabel.getText(), "Are you sure you want to\ndelete this sample library?");
    EXPECT_EQ (question->yesButton.getButtonText(), "Yes");
    EXPECT_EQ (question->noButton.getButtonText(), "No");
    EXPECT_EQ (question->getBounds().getWidth(), 300);
    EXPECT_EQ (question->getBounds().getHeight(), 150);

    // "No" leaves everything.
    question->noButton.triggerClick();
    flushMessages();
    EXPECT_TRUE (inside.isDirectory());
    EXPECT_EQ (p->libraries.size(), 2);

    d.menuItemChosen (Dialog::menuDelete);
    top<ZKYesNoModal>()->yesButton.triggerClick();
    flushMessages();
    EXPECT_FALSE (inside.exists());
    EXPECT_TRUE (outside.isDirectory());
    ASSERT_EQ (p->libraries.size(), 1);
    EXPECT_EQ (p->libraries[0].name, "Outside");
    EXPECT_EQ (d.mainButton.getButtonText(), "LOAD");
    EXPECT_TRUE (modals.isOnStack (&d));
}
