/*
 * Links the store client, the tile grid and the product dialog. Catalog changes arrive from the
 * store and are passed on to the grid; a tile click comes back from the grid and opens a new
 * dialog through the modal manager.
 */
#include "ui/browser/ZKSampleStoreBrowser.h"

#include "ui/browser/ZKSampleStoreLibraryDetailModal.h"
#include "ui/shell/ZKModal.h"

ZKSampleStoreBrowser::ZKSampleStoreBrowser (ZKAudioProcessor& p, ZKOnlineManager& s, ZKModalManager& modals,
                                            ZKLibraryBrowser& o)
    : processor (p), store (s), modalManager (modals), owner (o), grid (s)
{
    grid.addListener (static_cast<ZKSampleStoreTileGrid::Listener*> (this));
    addAndMakeVisible (grid);
    store.addListener (this);
}

ZKSampleStoreBrowser::~ZKSampleStoreBrowser()
{
    // Both registrations are undone first, so neither sender is left with a pointer to a destroyed
    // browser.
    store.removeListener (this);
    grid.removeListener (static_cast<ZKSampleStoreTileGrid::Listener*> (this));
    detailModal.reset();
}

void ZKSampleStoreBrowser::resized()
{
    grid.setBounds (getLocalBounds());
}

void ZKSampleStoreBrowser::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void ZKSampleStoreBrowser::productClicked (ZKSampleStoreTileGrid* source, std::shared_ptr<ZKStoreProduct> product)
{
    if (source != &grid || product == nullptr)
        return;

    // Replacing the pointer drops this browser's hold on the previous dialog.
    detailModal = std::make_shared<ZKSampleStoreLibraryDetailModal> (processor, &owner, product);
    modalManager.showModal (detailModal, 550, 300, true);
}

void ZKSampleStoreBrowser::catalogUpdated()
{
    juce::Array<std::shared_ptr<ZKStoreProduct>> catalog (store.getCatalog());
    grid.setProducts (catalog);
    grid.resized();
}
