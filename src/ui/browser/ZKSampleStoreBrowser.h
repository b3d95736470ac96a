#pragma once

#include "ui/browser/ZKSampleStoreTileGrid.h"

#include <memory>

class ZKAudioProcessor;
class ZKLibraryBrowser;
class ZKModalManager;
class ZKSampleStoreLibraryDetailModal;

// The library browser's "SAMPLE STORE" tab: the store grid, filled from the store client's catalog
// each time it changes, and the product dialog opened by a click on a tile.
class ZKSampleStoreBrowser : public juce::Component,
                             public ZKSampleStoreTileGrid::Listener,
                             public ZKOnlineManager::Listener
{
public:
    ZKSampleStoreBrowser (ZKAudioProcessor& processor, ZKOnlineManager& store, ZKModalManager& modalManager,
                          ZKLibraryBrowser& owner);
    ~ZKSampleStoreBrowser() override;

    void resized() override;
    void paint (juce::Graphics& g) override;

    // ZKSampleStoreTileGrid::Listener: opens the product's dialog over the dialogs already shown.
    void productClicked (ZKSampleStoreTileGrid* grid, std::shared_ptr<ZKStoreProduct> product) override;

    // ZKOnlineManager::Listener: the grid shows the catalog as it is now.
    void catalogUpdated() override;

    ZKSampleStoreTileGrid& getGrid() noexcept { return grid; }
    // The last product dialog opened (kept after it was closed, until the next one).
    std::shared_ptr<ZKSampleStoreLibraryDetailModal> getDetailModal() const { return detailModal; }

private:
    ZKAudioProcessor& processor;
    ZKOnlineManager& store;
    ZKModalManager& modalManager;
    ZKLibraryBrowser& owner;
    ZKSampleStoreTileGrid grid;
    std::shared_ptr<ZKSampleStoreLibraryDetailModal> detailModal;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleStoreBrowser)
};
