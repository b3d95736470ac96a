#pragma once

#include "store/ZKOnlineManager.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"
#include "ui/widgets/ZKProgressBar.h"

#include <memory>

class ZKAudioProcessor;
class ZKLibraryBrowser;

// One store product, opened from a tile of the store tab: cover, publisher, title, descriptions and
// one main button whose text and action follow the product's state on this computer (for sale, free,
// purchased, installed, update available). The three-dots menu offers the same actions plus revealing
// and deleting the installed library and opening the product's web listing. While a download that
// this dialog started runs, a progress bar takes the main button's place and a click beside the
// dialog no longer closes it.
class ZKSampleStoreLibraryDetailModal : public ZKModal,
                                        public juce::Button::Listener,
                                        public ZKOnlineManager::Listener
{
public:
    ZKSampleStoreLibraryDetailModal (ZKAudioProcessor& processor, ZKLibraryBrowser* owner,
                                     std::shared_ptr<ZKStoreProduct> product);
    ~ZKSampleStoreLibraryDetailModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // ZKModal
    void modalDismissed() override;

    // Sets the main button's text from the product's state.
    void updateMainButton();

    // juce::Button::Listener
    void buttonClicked (juce::Button* button) override;

    // ZKOnlineManager::Listener
    void purchaseFinished (bool ok, std::shared_ptr<ZKStoreProduct> product, juce::String message) override;
    void downloadProgress (juce::String productId, double progress) override;
    void downloadFinished (bool ok, juce::String productId, juce::String message) override;

    // What the menu's result ids do (0: dismissed, nothing happens). The popup menu hands its answer
    // here.
    enum MenuItem
    {
        menuDelete = 1,
        menuWebListing = 2,
        menuLoad = 3,
        menuReveal = 5,
        menuUpdate = 6,
        menuDownload = 7
    };
    void menuItemChosen (int result);

    // Runs the answer of the delete question.
    void deleteConfirmed (bool yes);

    bool isDownloading() const noexcept { return downloading; }
    const std::shared_ptr<ZKStoreProduct>& getProduct() const noexcept { return product; }

    // The menu as it would be shown now (tests).
    juce::PopupMenu buildMenu() const;

    ZKAudioProcessor& processor;
    ZKOnlineManager& store;
    ZKLibraryBrowser* owner = nullptr;
    std::shared_ptr<ZKStoreProduct> product;

    juce::ImageButton backButton;
    juce::ImageComponent cover;
    ZKLabel titleLabel { "title", {} };
    ZKLabel publisherLabel { "publisher", {} };
    ZKLabel shortDescriptionLabel { "shortDescription", {} };
    juce::TextEditor descriptionBox { "description" };
    juce::TextButton mainButton;
    double progress = 0.0;
    ZKProgressBar progressBar { progress };
    bool downloading = false;
    juce::ImageButton menuButton;

private:
    void mainButtonClicked();
    // The main button's checks before a download: bought or free, a usable library folder, a login.
    void downloadWithChecks();
    void startDownload();
    void loadSampleLibrary();
    void openWebListing();
    void revealLibrary();
    void askToDelete();
    void showDownloadState (bool isDownloading);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZKSampleStoreLibraryDetailModal)
    JUCE_DECLARE_NON_COPYABLE (ZKSampleStoreLibraryDetailModal)
};
