#pragma once

#include "StoreGridTestSupport.h"

#include "ui/browser/ZKSampleStoreLibraryDetailModal.h"
#include "ui/shell/ZKModalDialogs.h"

namespace storedialogtest
{
using namespace storegridtest;

// A stand-in for the desktop's opener, first on PATH while it lives: it records the arguments of
// each call (a shell would have run them as a command).
class FakeOpener
{
public:
    FakeOpener();
    ~FakeOpener();

    // The arguments of every finished call, in order.
    juce::StringArray calls() const;
    bool waitForCalls (int count) const;

private:
    juce::File folder = zktest::makeTempFolder ("opener");
    juce::File record = folder.getChildFile ("calls.txt");
    juce::String oldPath;
};

// A library archive as the store delivers one: a folder holding ZKLibraryInfo.xml, one preset and
// the WAV tone it plays.
juce::MemoryBlock makeLibraryArchive (const juce::String& folderName);

// A library folder of that product installed and recorded in the processor's database.
juce::File installLibrary (ZKAudioProcessor& processor, const juce::File& libraryFolder, const juce::String& name,
                           const juce::String& productId);

// Opens the preset as the user would and waits until it has loaded.
bool openAndWait (ZKAudioProcessor& processor, const juce::URL& url);

// The store fixture with the account dialogs registered as the program registers them, a sample
// library folder, and helpers to show a product's dialog.
class StoreDialogFixture : public StoreFixture
{
protected:
    StoreDialogFixture();
    ~StoreDialogFixture() override;

    // Makes the processor (and library browser) with the given library folder in use or none stored.
    void start (bool withLibraryFolder = true);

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
