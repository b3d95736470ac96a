#include "StoreDialogTestSupport.h"

#include "app/ZKAccountWiring.h"
#include "support/RawZip.h"
#include "ui/shell/ZKShellFactories.h"

#include <cmath>
#include <cstdlib>

namespace storedialogtest
{
FakeOpener::FakeOpener()
{
    const auto bin = folder.getChildFile ("bin");
    bin.createDirectory();
    const auto script = bin.getChildFile ("xdg-open");
    script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done >> '" + record.getFullPathName()
                                + "'\nprintf 'end\\n' >> '" + record.getFullPathName() + "'\n",
                            false, false, "\n");
    script.setExecutePermission (true);
    oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
}

FakeOpener::~FakeOpener()
{
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
}

juce::StringArray FakeOpener::calls() const
{
    juce::StringArray list;
    juce::String current;
    for (auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
    {
        if (line.startsWith ("arg:"))
            current += (current.isEmpty() ? "" : " ") + line.substring (4);
        else if (line == "end")
            list.add (std::exchange (current, {}));
    }
    return list;
}

bool FakeOpener::waitForCalls (int count) const
{
    return zktest::runMessageLoopUntil ([this, count] { return calls().size() >= count; }, 15000);
}

juce::MemoryBlock makeLibraryArchive (const juce::String& folderName)
{
    juce::MemoryBlock wavBytes;
    {
        const int frames = 4410;
        juce::AudioBuffer<float> buffer (1, frames);
        for (int i = 0; i < frames; ++i)
            buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (wavBytes, false), 44100.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }

    const auto folder = folderName.toStdString();
    const auto info = "<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo name=\"" + folder + "\"/>\n";
    const std::string preset = "<Corvalinthrop><groups><group><sample path=\"Samples/tone.wav\" rootNote=\"60\" "
                               "loNote=\"0\" hiNote=\"127\"/></group></groups></Corvalinthrop>";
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
    processor.database.addOrUpdateSampleLibrary (folder, name, productId, VersionNumber ("1.0.0"));
    return folder;
}

bool openAndWait (ZKAudioProcessor& processor, const juce::URL& url)
{
    if (! processor.fileManager.openURL (url, false, false, ZKFileManager::originUser).success)
        return false;
    auto& status = processor.fileManager.loadingStatus;
    return zktest::runMessageLoopUntil ([&status]
    {
        const int state = status.state.load();
        return ! status.loadingInProgress.load()
               && (state == ZKFileManager::LoadingStatus::complete || state == ZKFileManager::LoadingStatus::openFailed);
    }, 20000);
}

//==================================================================================================
StoreDialogFixture::StoreDialogFixture()
{
    ZKShellFactories::get() = {};
    ZKAccountWiring::registerFactories();
    server.setRoute ("/store/api/auth/login",
                     StoreTestServer::answer (200, StoreTestServer::object ({ { "access_token", "token-1" }, { "expires_in", 3600 } })));
}

StoreDialogFixture::~StoreDialogFixture()
{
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
        processor->settings.getUserSettings()->removeValue ("sampleLibraryDirectory");
}

void StoreDialogFixture::logIn()
{
    store().login ("buyer@example.com", "secret");
    ASSERT_TRUE (waitFor ([this] { return store().isLoggedIn(); }));
}

ZKSampleStoreLibraryDetailModal& StoreDialogFixture::showDialog (std::shared_ptr<ZKStoreProduct> product)
{
    dialog = std::make_shared<ZKSampleStoreLibraryDetailModal> (*processor, browser.get(), std::move (product));
    modals.showModal (dialog, 550, 300, true);
    flushMessages();
    return *dialog;
}

void StoreDialogFixture::serveBytes (const juce::String& path, const juce::MemoryBlock& bytes)
{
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
    auto* box = top<ZKSimpleMessageModal>();
    return box != nullptr ? box->messageLabel.getText() : juce::String();
}

int StoreDialogFixture::downloadRequests (const juce::String& productId)
{
    return server.getRequests ("/store/api/products/" + productId + "/download-url").size();
}
} // namespace storedialogtest
