#pragma once

#include "StoreGridTestSupport.h"

#include "support/FakeDesktopOpener.h"
#include "ui/shell/ShellTestSupport.h"

#include "ui/browser/ZKSampleStoreLibraryDetailModal.h"
#include "ui/shell/ZKModalDialogs.h"

namespace storedialogtest
{
using namespace storegridtest;
using shelltest::openAndWait;
using zktest::FakeDesktopOpener;

// The product's tile, or null when no tile shows it.
ZKTileGrid::Tile* tileOf (ZKSampleStoreTileGrid& grid, const juce::String& productId);

// A library archive as the store delivers one: a folder holding ZKLibraryInfo.xml, one preset and
// the WAV tone it plays.
juce::MemoryBlock makeLibraryArchive (const juce::String& folderName);

// A library folder of that product installed and recorded in the processor's database.
juce::File installLibrary (ZKAudioProcessor& processor, const juce::File& libraryFolder, const juce::String& name,
                           const juce::String& productId);

// The store fixture with the account dialogs registered as the program registers them, a sample
// library folder, and helpers to show a product's dialog.
class StoreDialogFixture : public StoreFixture
{
protected:
    StoreDialogFixture();
    ~StoreDialogFixture() override;

    // Makes the processor (and library browser) with the given library folder in use or none stored.
    void start (bool withLibraryFolder = true);
    // The user has no sample-library folder stored.
    void forgetLibraryFolder();

    // Logs the store client in against the loopback server.
    void logIn();

    // Shows a dialog for the product, as the store browser does, and returns it.
    ZKSampleStoreLibraryDetailModal& showDialog (std::shared_ptr<ZKStoreProduct> product);

    // Serves these bytes at the path.
    void serveBytes (const juce::String& path, const juce::MemoryBlock& bytes);
    // Serves the download of a product: its address, then `fileAnswer` at /files/<name>.
    void serveDownload (const juce::String& productId, const juce::var& fileAnswer, const juce::String& fileName);

    template <typename T>
    T* top()
    {
        return modals.getNumEntries() > 0 ? dynamic_cast<T*> (modals.getEntry (modals.getNumEntries() - 1)) : nullptr;
    }

    // The text of the message box on top, or empty.
    juce::String topMessage();

    int downloadRequests (const juce::String& productId);

    juce::File libraryFolder = zktest::makeTempFolder ("store-libraries");
    juce::File files = zktest::makeTempFolder ("store-files");
    std::shared_ptr<ZKSampleStoreLibraryDetailModal> dialog;
};
} // namespace storedialogtest
