/*
 * Runs the dialog of one store product, from its layout to buying, downloading, loading, revealing
 * and deleting. The product's state picks the button text and the menu entries, and both routes
 * end in the same few actions. A download passes a chain of checks, then runs in the store client,
 * which reports back through the listener methods; those ignore other products by comparing ids.
 * The downloading flag ties it together: it selects button or progress bar, blocks a second start
 * and decides how a finished download is treated. Steps that may destroy the dialog are guarded by
 * a SafePointer.
 */
#include "ui/browser/ZKSampleStoreLibraryDetailModal.h"

#include "foundation/ZKAddressRules.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKLibraryInfoFile.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/browser/ZKBrowserPictures.h"
#include "ui/browser/ZKLibraryBrowser.h"
#include "ui/browser/ZKLoginModal.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"

namespace
{
// The price is compared as text, so only this exact spelling counts as free; any other price sends
// an unpurchased product to its web listing.
bool isFree (const ZKStoreProduct& p)
{
    return p.price == "$0.00";
}

void log (const juce::String& text)
{
    // Without a logger instance the text is dropped.
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}

void setUpLabel (ZKLabel& label, float size, const juce::String& text, juce::Colour colour, bool squeeze)
{
    label.setTextSize (size);
    label.updateFont();
    // A minimum scale of 1 stops JUCE from squeezing the text horizontally to make it fit. Only
    // the title is set up with squeezing allowed.
    if (! squeeze)
        label.setMinimumHorizontalScale (1.0f);
    label.setJustificationType (juce::Justification::topLeft);
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
}
} // namespace

// A null product is replaced by an empty one, so the other methods can use the product pointer
// without checking it.
ZKSampleStoreLibraryDetailModal::ZKSampleStoreLibraryDetailModal (ZKAudioProcessor& p, ZKLibraryBrowser* o,
                                                                  std::shared_ptr<ZKStoreProduct> prod)
    : processor (p), store (p.onlineManager), owner (o),
      product (prod != nullptr ? std::move (prod) : std::make_shared<ZKStoreProduct>())
{
    setClosesOnOutsideClick (true);

    ZKBrowserPictures::setUpIconButton (backButton, ZKBrowserPictures::back());
    ZKBrowserPictures::setUpIconButton (menuButton, ZKBrowserPictures::threeDots());
    for (auto* button : { &backButton, &menuButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }

    // Only a picture already at hand: the dialog never waits on the network.
    cover.setImagePlacement (juce::RectanglePlacement::centred);
    const auto thumbnail = product->getCachedThumbnailImage();
    if (thumbnail.isValid())
        cover.setImage (thumbnail);
    addAndMakeVisible (cover);

    setUpLabel (titleLabel, 26.0f, product->title, juce::Colour (0xff555555), true);
    setUpLabel (publisherLabel, 16.0f, product->publisherName, juce::Colour (0xff808080), false);
    setUpLabel (shortDescriptionLabel, 16.0f, product->shortDescription, juce::Colour (0xff808080), false);
    for (auto* label : { &titleLabel, &publisherLabel, &shortDescriptionLabel })
        addAndMakeVisible (label);

    descriptionBox.setCaretVisible (false);
    descriptionBox.setReadOnly (true);
    descriptionBox.setMultiLine (true, true);
    descriptionBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    // The colours are set before the text because a JUCE text editor gives inserted text the
    // colour in force at that moment.
    descriptionBox.setColour (juce::TextEditor::textColourId, juce::Colour (0xff555555));
    descriptionBox.setText (product->longDescription, false);
    addAndMakeVisible (descriptionBox);

    updateMainButton();
    mainButton.addListener (this);
    addAndMakeVisible (mainButton);

    store.addListener (this);

    // Placed only while a download runs, and animated only while the dialog is on screen.
    addChildComponent (progressBar);
    progressBar.setShown (false);
}

ZKSampleStoreLibraryDetailModal::~ZKSampleStoreLibraryDetailModal()
{
    // The store client is not owned by this dialog, so it must forget the dialog here or it would
    // later call a destroyed listener.
    store.removeListener (this);
    for (auto* button : std::initializer_list<juce::Button*> { &backButton, &menuButton, &mainButton })
        button->removeListener (this);
}

void ZKSampleStoreLibraryDetailModal::paint (juce::Graphics& g)
{
    paintPanel (g, juce::Colour (0xffffffff));
}

void ZKSampleStoreLibraryDetailModal::resized()
{
    using Item = juce::FlexItem;

    // A flex item only points to a nested box, so header, text and body have to stay alive until
    // performLayout runs at the end.
    juce::FlexBox header;
    header.flexDirection = juce::FlexBox::Direction::row;
    header.items.add (Item (backButton).withWidth (46.0f));
    header.items.add (Item().withFlex (1.0f));
    header.items.add (Item (menuButton).withWidth (46.0f));

    juce::FlexBox text;
    text.flexDirection = juce::FlexBox::Direction::column;
    text.items.add (Item (publisherLabel).withHeight (16.0f));
    text.items.add (Item (titleLabel).withHeight (30.0f).withMargin ({ 0, 0, 5, 0 }));
    text.items.add (Item (shortDescriptionLabel).withHeight (50.0f).withMargin ({ 0, 0, 15, 0 }));
    // The button and the progress bar share one slot, chosen by the downloading flag. At 550 by
    // 300 the body is 300 - 20 - 36 = 244 high; the rows above the description use 16 + 35 + 65 +
    // 51 = 167, which leaves it 77.
    juce::Component& action = downloading ? static_cast<juce::Component&> (progressBar) : mainButton;
    text.items.add (Item (action).withHeight (36.0f).withMargin ({ 0, 0, 15, 0 }));
    text.items.add (Item (descriptionBox).withFlex (1.0f));

    juce::FlexBox body;
    body.flexDirection = juce::FlexBox::Direction::row;
    body.items.add (Item (cover).withFlex (1.0f).withMargin ({ 0, 10, 0, 0 }));
    body.items.add (Item (text).withFlex (1.0f));

    juce::FlexBox root;
    root.flexDirection = juce::FlexBox::Direction::column;
    root.items.add (Item (header).withHeight (36.0f));
    root.items.add (Item (body).withFlex (1.0f));

    if (! downloading)
        progressBar.setBounds ({});

    root.performLayout (getLocalBounds().reduced (10));
}

// Closing the dialog gives up its download. The flag is cleared as well, so a late report for this
// product only refreshes the button and does not load the library.
void ZKSampleStoreLibraryDetailModal::modalDismissed()
{
    if (! downloading)
        return;

    // Only this product's download goes; downloads started elsewhere run on.
    store.cancelDownload (product->id);
    showDownloadState (false);
}

void ZKSampleStoreLibraryDetailModal::updateMainButton()
{
    const auto& p = *product;

    // The order matters: the update test comes before the installed test, or an installed product
    // with a newer version would offer LOAD. Likewise a purchased product shows DOWNLOAD whatever
    // its price.
    if (p.isUpdateAvailable())
        mainButton.setButtonText ("UPDATE TO v" + p.version.toString());
    else if (p.isInstalled())
        mainButton.setButtonText ("LOAD");
    else if (p.purchased)
        mainButton.setButtonText ("DOWNLOAD");
    else if (isFree (p))
        mainButton.setButtonText ("GET");
    else
        mainButton.setButtonText (p.price);
}

void ZKSampleStoreLibraryDetailModal::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
    {
        closeModal();
    }
    else if (button == &menuButton)
    {
        // The menu answers later, when the dialog may be gone. The deletion check takes the menu
        // down with the dialog, and the SafePointer keeps the callback from calling into a
        // destroyed object.
        juce::Component::SafePointer<ZKSampleStoreLibraryDetailModal> safe (this);
        buildMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition().withDeletionCheck (*this),
                                   [safe] (int result)
                                   {
                                       if (safe != nullptr)
                                           safe->menuItemChosen (result);
                                   });
    }
    else if (button == &mainButton)
    {
        mainButtonClicked();
    }
}

juce::PopupMenu ZKSampleStoreLibraryDetailModal::buildMenu() const
{
    const auto& p = *product;
    juce::PopupMenu menu;

    // The branches follow the same order as updateMainButton, except that free and paid products
    // share the last one. With an update available, loading the installed version stays possible
    // from here, while the main button only offers the update.
    if (p.isUpdateAvailable())
    {
        menu.addItem (menuUpdate, "Update to v" + p.version.toString());
        menu.addItem (menuLoad, "Load Sample Library...");
    }
    else if (p.isInstalled())
    {
        menu.addItem (menuLoad, "Load Sample Library...");
    }
    else if (p.purchased)
    {
        menu.addItem (menuDownload, "Download Sample Library...");
    }
    else
    {
        menu.addItem (menuDownload, "Buy Product...");
        menu.addItem (menuWebListing, "Go to Website Listing");
    }

    if (p.isInstalled())
    {
        menu.addItem (menuReveal, "Reveal in Explorer");
        menu.addSeparator();
        menu.addItem (menuDelete, "Delete Sample Library...");
    }

    return menu;
}

void ZKSampleStoreLibraryDetailModal::menuItemChosen (int result)
{
    switch (result)
    {
        case menuDelete:     askToDelete(); break;
        case menuWebListing: openWebListing(); break;
        case menuLoad:       loadSampleLibrary(); break;
        case menuReveal:     revealLibrary(); break;
        // Update, download and buy all take the same path; downloadWithChecks sorts out which
        // products go to the web site instead.
        case menuUpdate:
        case menuDownload:   downloadWithChecks(); break;
        default: break;
    }
}

void ZKSampleStoreLibraryDetailModal::mainButtonClicked()
{
    const auto& p = *product;

    // Must agree with the text set by updateMainButton: LOAD is the only text that loads, and the
    // others all go through the download checks.
    if (p.isInstalled() && ! p.isUpdateAvailable())
        loadSampleLibrary();
    else
        downloadWithChecks();
}

// Each check that fails ends the attempt after showing a dialog, opening the web listing or
// writing a log line; the download starts only when all have passed. Purchase comes first, so
// nobody is asked for a folder or a login for a product that cannot be downloaded yet.
void ZKSampleStoreLibraryDetailModal::downloadWithChecks()
{
    const auto& p = *product;
    auto* manager = modalManager;

    if (downloading)
        return;

    if (! p.purchased && ! isFree (p))
    {
        if (manager != nullptr)
            manager->showMessage ("This product can be purchased via the Corval Sample website.");
        openWebListing();
        return;
    }

    // The folder is looked at afresh: it may have gone since the program started.
    auto& files = processor.fileManager;
    // The returned folder is not needed; the call is made for the status it leaves in
    // loadingStatus, which is read next. Zero lets the download go on.
    files.getSampleLibraryDirectory();
    if (files.loadingStatus.libraryFolderStatus != 0)
    {
        if (manager != nullptr)
            manager->showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (processor, 0), 320, 200, true);
        return;
    }

    if (store.isLoggedIn())
    {
        startDownload();
        return;
    }

    // The login dialog comes from a factory that may be unset, so it is tested before use,
    // together with the modal manager that would show it.
    auto& makeLogin = ZKShellFactories::get().makeLogin;
    if (makeLogin == nullptr || manager == nullptr)
    {
        log ("The login dialog is not available in this build.");
        return;
    }

    const auto size = ZKLoginModal::getSizeFor (manager->getHeight());
    manager->showModal (makeLogin (processor), size.getWidth(), size.getHeight(), true);
}

void ZKSampleStoreLibraryDetailModal::startDownload()
{
    store.requestDownloadUrl (product->id);
    // Clears the value left by an earlier download, so the bar does not start where that one
    // stopped.
    progress = 0.0;
    showDownloadState (true);
}

void ZKSampleStoreLibraryDetailModal::showDownloadState (bool isDownloading)
{
    downloading = isDownloading;
    mainButton.setVisible (! isDownloading);
    progressBar.setShown (isDownloading);
    // The dialog's own size has not changed, so JUCE would not call this by itself, yet the shared
    // slot must go to the other component.
    resized();
    repaint();
    // A click beside the dialog must not lose sight of a download in progress.
    setClosesOnOutsideClick (! isDownloading);
}

void ZKSampleStoreLibraryDetailModal::loadSampleLibrary()
{
    // Kept alive through the view switch and the load, which may show other dialogs.
    juce::Component::SafePointer<ZKSampleStoreLibraryDetailModal> safe (this);
    // Copied before the browser is closed, since that may destroy this dialog and its hold on the
    // product.
    const auto libraries = product->libraries;

    if (owner != nullptr)
        owner->close();

    if (safe == nullptr)
        return;

    // The load may also end the dialog's life, which is why the pointer is tested again before
    // closeModal.
    processor.fileManager.loadProductSampleLibrary (libraries);

    if (safe != nullptr)
        safe->closeModal();
}

void ZKSampleStoreLibraryDetailModal::openWebListing()
{
    // The address comes with the catalog: only a plain https page is handed to the browser.
    const auto& address = product->url;
    const auto authority = ZKAddressRules::parseAuthority (address);

    // An address with a user name part is refused too, as is one without a host; a refusal is
    // logged with the product id, not the address.
    if (! authority.valid || authority.scheme != "https" || authority.hasUserInfo || authority.host.isEmpty())
    {
        log ("The web listing of product " + product->id + " is not an https address; it was not opened.");
        return;
    }

    ZKShellPlatform::openWebPage (address);
}

void ZKSampleStoreLibraryDetailModal::revealLibrary()
{
    if (! product->isInstalled())
        return;

    const auto& url = product->libraries.getReference (0).fileUrl;
    // A url that is not a local file becomes an empty File, which fails the tests below and
    // reaches showFolder as it is.
    const auto file = url.isLocalFile() ? url.getLocalFile() : juce::File();

    // A plain folder is opened; a library folder (or anything else) is shown in the folder holding
    // it. When that cannot be done (no opener, the library gone), the user is told so.
    const bool plainFolder = file != juce::File() && file.isDirectory() && ! ZKLibraryInfoFile::isSampleLibraryFolder (file);
    // For a library folder Piano inside Samples, Samples is shown. A missing path is passed on
    // unchanged rather than replaced by its parent, so the failure is reported.
    const auto folder = plainFolder || ! file.exists() ? file : file.getParentDirectory();

    if (const auto shown = ZKShellPlatform::showFolder (folder, "The library's folder"); shown.failed() && modalManager != nullptr && ! dismissed)
        modalManager->showMessage (shown.getErrorMessage());
}

void ZKSampleStoreLibraryDetailModal::askToDelete()
{
    auto* manager = modalManager;
    if (dismissed || manager == nullptr)
        return;

    juce::Component::SafePointer<ZKSampleStoreLibraryDetailModal> safe (this);
    // The question is answered after this method has returned, so the answer goes through a
    // SafePointer and is ignored if this dialog has been destroyed.
    manager->showModal (std::make_shared<ZKYesNoModal> ("Are you sure you want to\ndelete this sample library?", "Yes", "No",
                                                        [safe] (bool yes)
                                                        {
                                                            if (safe != nullptr)
                                                                safe->deleteConfirmed (yes);
                                                        }),
                        300, 150, true);
}

void ZKSampleStoreLibraryDetailModal::deleteConfirmed (bool yes)
{
    if (! yes)
        return;

    auto& files = processor.fileManager;

    // The loaded library is refused before anything on disk is touched.
    if (files.isProductLibraryLoaded (product->id))
    {
        if (modalManager != nullptr)
            modalManager->showMessage ("You can't delete the currently loaded library.");
        return;
    }

    const bool deleted = files.deleteProductSampleLibraries (product->id);

    // What is on disk now decides the state, also when only some of the libraries could go.
    const auto remaining = processor.database.getSampleLibrariesForProduct (product->id);
    // Nothing changed only if the deletion failed and the count is the same. If one of three
    // libraries went before a failure, two remain, and the state below is still updated.
    if (! deleted && remaining.size() == product->libraries.size())
        return;

    // The product object is shared, so others holding it see the new list too; the button and the
    // browser's tile must then be refreshed to match.
    product->libraries = remaining;
    updateMainButton();

    if (owner != nullptr)
        owner->refreshProductTile (product->id);
}

void ZKSampleStoreLibraryDetailModal::purchaseFinished (bool ok, std::shared_ptr<ZKStoreProduct> purchased,
                                                        juce::String message)
{
    // The ids are compared, not the pointers, so a different object describing the same product is
    // accepted.
    if (purchased == nullptr || purchased->id != product->id)
        return;

    if (ok)
    {
        startDownload();
        return;
    }

    if (modalManager != nullptr)
        modalManager->showMessage ("Purchase cancelled: " + message);
    updateMainButton();
}

// Only stores the number; the progress bar was given this variable when it was constructed.
void ZKSampleStoreLibraryDetailModal::downloadProgress (juce::String productId, double value)
{
    if (productId == product->id)
        progress = value;
}

void ZKSampleStoreLibraryDetailModal::downloadFinished (bool ok, juce::String productId, juce::String message)
{
    if (productId != product->id)
        return;

    // A download this dialog did not start (or has given up on) only changes what the button offers.
    if (! downloading)
    {
        updateMainButton();
        return;
    }

    // The dialog is put back into its normal state before the load, because loadSampleLibrary may
    // close or destroy it and so has to come last.
    showDownloadState (false);
    updateMainButton();

    if (ok)
        loadSampleLibrary();
    else if (modalManager != nullptr)
        modalManager->showMessage (message);
}
