/*
 * Prepares what a test of the store's product dialog needs: library archives and folders, scripted
 * answers on the loopback server, and a fixture tying them together. The constructor sets only the
 * dialog factories and the login route, so start() has to run before logIn() or showDialog(). A
 * download is scripted as two linked answers, an address and then the file it points to. The
 * shell's test support is included as source, so its functions are compiled into this unit.
 */
#include "StoreDialogTestSupport.h"

#include "app/ZKAccountWiring.h"
#include "support/RawZip.h"
#include "ui/shell/ZKShellFactories.h"


// The shell's test support (tones, presets, loading), shared with this folder.
#include "ui/shell/ShellTestSupport.cpp"

namespace storedialogtest
{
ZKTileGrid::Tile* tileOf (ZKSampleStoreTileGrid& grid, const juce::String& productId)
{
    const auto& products = grid.getVisibleProducts();
    // A tile is matched to its product by index, and the loop stops at the shorter list: with five
    // products and three tiles, only indices 0 to 2 are compared.
    for (int i = 0; i < products.size() && i < grid.getNumTileComponents(); ++i)
        if (products[i]->id == productId)
            return grid.getTile (i);
    return nullptr;
}

juce::MemoryBlock makeLibraryArchive (const juce::String& folderName)
{
    juce::MemoryBlock wavBytes;
    shelltest::writeTone (zktest::makeTempFolder ("tone").getChildFile ("tone.wav")).loadFileAsData (wavBytes);

    const auto folder = folderName.toStdString();
    const auto info = "<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo name=\"" + folder + "\"/>\n";
    const std::string preset = "<Corvalinthrop><groups><group><sample path=\"Samples/tone.wav\" rootNote=\"60\" "
                               "loNote=\"0\" hiNote=\"127\"/></group></groups></Corvalinthrop>";
    // The WAV bytes contain zeros, so the string is built with an explicit length; from the
    // pointer alone it would end at the first zero.
    return zktest::makeRawZip ({ { folder + "/ZKLibraryInfo.xml", info },
                                 { folder + "/" + folder + ".zkpreset", preset },
                                 { folder + "/Samples/tone.wav",
                                   std::string (static_cast<const char*> (wavBytes.getData()), wavBytes.getSize()) } });
}

juce::File installLibrary (ZKAudioProcessor& processor, const juce::File& libraryFolder, const juce::String& name,
                           const juce::String& productId)
{
    const auto folder = libraryFolder.getChildFile (name);
    folder.getChildFile ("Samples").createDirectory();
    folder.getChildFile ("ZKLibraryInfo.xml")
        .replaceWithText ("<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo name=\"" + name + "\"/>\n");
    folder.getChildFile (name + ".zkpreset").replaceWithText ("<Corvalinthrop/>");
    processor.database.addOrUpdateSampleLibrary (folder, name, productId, VersionNumber ("1.0.0"), ZKDatabase::InfoFile::write);
    return folder;
}

//==================================================================================================
StoreDialogFixture::StoreDialogFixture()
{
    // The factories are global, so earlier registrations are cleared before the account dialogs
    // are added, and the destructor clears them again for the next test.
    ZKShellFactories::get() = {};
    ZKAccountWiring::registerFactories();
    server.setRoute ("/store/api/auth/login",
                     StoreTestServer::answer (200, StoreTestServer::object ({ { "access_token", "token-1" }, { "expires_in", 3600 } })));
}

StoreDialogFixture::~StoreDialogFixture()
{
    // Modals go first and pending messages run while the dialog still exists; it is then released
    // before the base fixture's members are destroyed.
    modals.hideAllModals();
    flushMessages();
    dialog.reset();
    ZKShellFactories::get() = {};
}

void StoreDialogFixture::start (bool withLibraryFolder)
{
    open();
    auto& fileManager = processor->fileManager;
    if (withLibraryFolder)
        fileManager.setSampleLibraryDirectory (libraryFolder.getFullPathName(), juce::URL (libraryFolder));
    else
        forgetLibraryFolder();
}

void StoreDialogFixture::forgetLibraryFolder()
{
    // Stored empty, not removed: a removed key would fall back to the settings common to all users.
    processor->settings.getUserSettings()->setValue ("sampleLibraryDirectory", juce::String());
}

void StoreDialogFixture::logIn()
{
    store().login ("buyer@example.com", "secret");
    // The login completes later, so this polls. A failed ASSERT leaves only this helper; the
    // calling test carries on.
    ASSERT_TRUE (waitFor ([this] { return store().isLoggedIn(); }));
}

ZKSampleStoreLibraryDetailModal& StoreDialogFixture::showDialog (std::shared_ptr<ZKStoreProduct> product)
{
    // The fixture shares ownership, so the returned reference stays good at least until the next
    // call replaces the pointer.
    dialog = std::make_shared<ZKSampleStoreLibraryDetailModal> (*processor, browser.get(), std::move (product));
    modals.showModal (dialog, 550, 300, true);
    flushMessages();
    return *dialog;
}

void StoreDialogFixture::serveBytes (const juce::String& path, const juce::MemoryBlock& bytes)
{
    // Hashing turns a path with slashes into one flat file name; serving the same path again
    // overwrites the same file.
    const auto file = files.getChildFile (juce::String (path.hashCode64()) + ".bin");
    file.replaceWithData (bytes.getData(), bytes.getSize());
    server.setRoute (path, StoreTestServer::array ({ StoreTestServer::object ({ { "file", file.getFullPathName() } }) }));
}

void StoreDialogFixture::serveDownload (const juce::String& productId, const juce::var& fileAnswer, const juce::String& fileName)
{
    server.setRoute ("/store/api/products/" + productId + "/download-url",
                     StoreTestServer::answer (200, StoreTestServer::object ({ { "url", server.url ("/files/" + fileName) } })));
    server.setRoute ("/files/" + fileName, fileAnswer);
}

juce::String StoreDialogFixture::topMessage()
{
    // Empty text means either that no modal is open or that the top one is of another type.
    auto* box = top<ZKSimpleMessageModal>();
    return box != nullptr ? box->messageLabel.getText() : juce::String();
}

int StoreDialogFixture::downloadRequests (const juce::String& productId)
{
    return server.getRequests ("/store/api/products/" + productId + "/download-url").size();
}
} // namespace storedialogtest
