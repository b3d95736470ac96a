#include "ui/browser/ZKSampleStoreLibraryDetailModal.h"

#include "processor/ZKAudioProcessor.h"

ZKSampleStoreLibraryDetailModal::ZKSampleStoreLibraryDetailModal (ZKAudioProcessor& p, ZKLibraryBrowser* o,
                                                                  std::shared_ptr<ZKStoreProduct> prod)
    : processor (p), store (p.onlineManager), owner (o), product (std::move (prod))
{
}

ZKSampleStoreLibraryDetailModal::~ZKSampleStoreLibraryDetailModal() = default;

void ZKSampleStoreLibraryDetailModal::paint (juce::Graphics&) {}
void ZKSampleStoreLibraryDetailModal::resized() {}
void ZKSampleStoreLibraryDetailModal::modalDismissed() {}
void ZKSampleStoreLibraryDetailModal::updateMainButton() {}
void ZKSampleStoreLibraryDetailModal::buttonClicked (juce::Button*) {}
void ZKSampleStoreLibraryDetailModal::purchaseFinished (bool, std::shared_ptr<ZKStoreProduct>, juce::String) {}
void ZKSampleStoreLibraryDetailModal::downloadProgress (juce::String, double) {}
void ZKSampleStoreLibraryDetailModal::downloadFinished (bool, juce::String, juce::String) {}
void ZKSampleStoreLibraryDetailModal::menuItemChosen (int) {}
void ZKSampleStoreLibraryDetailModal::deleteConfirmed (bool) {}
juce::PopupMenu ZKSampleStoreLibraryDetailModal::buildMenu() const { return {}; }
void ZKSampleStoreLibraryDetailModal::mainButtonClicked() {}
void ZKSampleStoreLibraryDetailModal::startDownload() {}
void ZKSampleStoreLibraryDetailModal::loadSampleLibrary() {}
void ZKSampleStoreLibraryDetailModal::openWebListing() {}
void ZKSampleStoreLibraryDetailModal::revealLibrary() {}
void ZKSampleStoreLibraryDetailModal::askToDelete() {}
void ZKSampleStoreLibraryDetailModal::showDownloadState (bool) {}
