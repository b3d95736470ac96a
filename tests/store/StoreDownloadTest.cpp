// Library downloads and their installation into the sample-library folder.
#include "StoreTestSupport.h"

#include "foundation/Folders.h"
#include "library/ZKDatabase.h"
#include "store/ZKDatabaseStoreAccess.h"
#include "support/RawZip.h"

using S = StoreTestServer;

namespace
{
struct Entry
{
    juce::String name;
    juce::String text;
};

// Writes a zip archive with the given entries (names stored exactly as given).
juce::File makeArchive (const juce::String& name, const std::vector<Entry>& entries)
{
    auto file = zktest::makeTempFolder ("archives").getChildFile (name);
    juce::ZipFile::Builder builder;

    for (auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.text.toRawUTF8(), e.text.getNumBytesAsUTF8(), true), 6, e.name,
                          juce::Time::getCurrentTime());

    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}

std::vector<Entry> libraryEntries (const juce::String& folder, int fillerBytes = 0)
{
    return { { folder + "/ZKLibraryInfo.xml", "<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo name=\"" + folder + "\"/>\n" },
             { folder + "/Piano.zkpreset", "<Corvalinthrop/>" },
             { folder + "/Samples/filler.txt", juce::String::repeatedString ("0123456789abcdef", fillerBytes / 16) } };
}

juce::var productJson (const char* id, const char* title, const char* version)
{
    return S::object ({ { "id", id }, { "title", title }, { "version", version } });
}

bool temporaryLeftovers()
{
    auto temp = getTempFolder();
    return ! temp.findChildFiles (juce::File::findFiles, false, "temp_*.zip").isEmpty()
           || ! temp.findChildFiles (juce::File::findDirectories, false, "tmpDir*").isEmpty();
}
} // namespace

class StoreDownloadTest : public StoreClientTest
{
protected:
    void serveDownload (const juce::String& productId, const juce::var& fileAnswer, const juce::String& fileName = "lib.zip")
    {
        server.setRoute ("/store/api/products/" + productId + "/download-url",
                         S::answer (200, S::object ({ { "url", server.url ("/files/" + fileName) } })));
        server.setRoute ("/files/" + juce::URL::removeEscapeChars (fileName), fileAnswer);
    }

    void waitForOneResult (const juce::String& what)
    {
        ASSERT_TRUE (waitFor ([&] { return ! listener.finishedDownloads.empty(); }, 15000)) << what;
        // Nothing further may follow for the same download.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        ASSERT_EQ (listener.finishedDownloads.size(), 1u) << what;
        EXPECT_EQ (manager->getNumDownloads(), 0) << what;
    }
};

TEST_F (StoreDownloadTest, FullDownloadInstallsRecordsAndRetiresTheOlderVersion)
{
    ZKDatabase database ([this] { return sampleLibraries; }, zktest::makeTempFolder ("db").getChildFile ("SampleLibrary.db"));
    ZKDatabaseStoreAccess access (database);

    ZKOnlineManager::Services services;
    services.library = &access;
    services.getSampleLibraryFolder = [this] { return sampleLibraries; };
    services.credentials = credentials.get();
    manager = std::make_unique<ZKOnlineManager> (nullptr, services);
    manager->addListener (&listener);
    auto& client = *manager;

    // Version 1.0.0 of the library is installed already.
    auto old = sampleLibraries.getChildFile ("Grand.zkbundle");
    old.getChildFile ("Old.zkpreset").create();
    const auto oldId = database.addOrUpdateSampleLibrary (old, "Grand", "12", VersionNumber ("1.0.0"), ZKDatabase::InfoFile::write);
    ASSERT_GE (oldId, 0);

    client.parseProducts ({ productJson ("12", "Grand", "1.2") });
    client.saveCatalogToDatabase();

    auto archive = makeArchive ("Grand Library.zip", libraryEntries ("Grand", 300000));
    serveDownload ("12", S::object ({ { "file", archive.getFullPathName() } }), "Grand%20Library.zip");

    client.requestDownloadUrl ("12");
    waitForOneResult ("full download");

    auto [ok, id, message] = listener.finishedDownloads[0];
    EXPECT_TRUE (ok) << message;
    EXPECT_EQ (id, "12");
    EXPECT_EQ (message, "");

    ASSERT_FALSE (listener.progressValues.empty());
    EXPECT_DOUBLE_EQ (listener.progressValues.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (listener.progressValues.begin(), listener.progressValues.end()));

    // The new copy took the plain name back once the older version was retired.
    auto bundle = sampleLibraries.getChildFile ("Grand.zkbundle");
    EXPECT_TRUE (bundle.getChildFile ("Piano.zkpreset").existsAsFile());
    EXPECT_FALSE (bundle.getChildFile ("Old.zkpreset").exists());
    EXPECT_FALSE (sampleLibraries.getChildFile ("Grand(2).zkbundle").exists());

    auto rows = database.getSampleLibrariesForProduct ("12");
    ASSERT_EQ (rows.size(), 1);
    EXPECT_NE (rows[0].sampleLibraryId, oldId);
    EXPECT_EQ (rows[0].fileUrl.getLocalFile(), bundle);
    EXPECT_EQ (rows[0].version.toString(), "1.2.0");

    auto product = client.getProduct ("12");
    ASSERT_NE (product, nullptr);
    EXPECT_EQ (product->libraries.size(), 1);
    EXPECT_EQ (product->downloadedVersion.toString(), "1.2.0");

    auto request = server.getRequests ("/store/api/products/12/download-url")[0];
    EXPECT_EQ (request["query"]["k"].toString(), makeRequestKey());
    EXPECT_FALSE (temporaryLeftovers());
}

TEST_F (StoreDownloadTest, EveryFailureIsReportedExactlyOnce)
{
    auto escaping = makeArchive ("escape.zip", { { "Lib/ZKLibraryInfo.xml", "<CorvalinthropLibraryInfo/>" },
                                                 { "../../escaped.txt", "outside" } });
    auto nothing = makeArchive ("readme.zip", { { "readme.txt", "no library here" } });
    auto badName = zktest::makeTempFolder ("archives").getChildFile ("bad-name.zip");
    auto badNameBytes = zktest::makeRawZip ({ { "Lib/ok.txt", "x" }, { "a/.\xd2\xd0../evil.txt", "x" } });
    badName.replaceWithData (badNameBytes.getData(), badNameBytes.getSize());
    auto good = makeArchive ("good.zip", libraryEntries ("Good"));

    struct Case
    {
        const char* label;
        juce::var urlAnswer;   // void: the usual answer pointing at the file route
        juce::var fileAnswer;
        juce::String expected; // the message, or its beginning when it ends in "*"
    };
    const Case cases[] = {
        { "empty url", S::answer (200, S::object ({ { "url", "" } })), {}, "Unable to find a download URL for this sample library. " },
        { "not an object", S::answer (200, S::array ({ 1 })), {}, "Unable to parse a download URL for this sample library. " },
        { "refused", S::answer (500, S::object ({ { "message", "nope" } })), {},
          "Unable to find a download URL for this sample library. Server response: nope" },
        { "plain http", S::answer (200, S::object ({ { "url", "http://downloads.example.com/lib.zip" } })), {},
          "The download address of this sample library is not a secure (HTTPS) address." },
        { "missing file", {}, S::answer (404, S::object ({})), "Unable to download the file. Status code: 404" },
        { "broken off", {}, S::object ({ { "file", good.getFullPathName() }, { "truncate_to", 100 } }),
          "Unable to download the file. Status code: 200" },
        { "escaping entry", {}, S::object ({ { "file", escaping.getFullPathName() } }), "Unable to unzip downloaded file to *" },
        { "invalid entry name", {}, S::object ({ { "file", badName.getFullPathName() } }), "Unable to unzip downloaded file to *" },
        { "no library", {}, S::object ({ { "file", nothing.getFullPathName() } }),
          "Zip file was empty: " + sampleLibraries.getChildFile ("lib.zip").getFullPathName() },
    };

    auto& client = makeManager();
    client.parseProducts ({ productJson ("5", "Lib", "1.0") });

    for (auto& c : cases)
    {
        listener.finishedDownloads.clear();
        serveDownload ("5", c.fileAnswer);

        if (! c.urlAnswer.isVoid())
            server.setRoute ("/store/api/products/5/download-url", c.urlAnswer);

        client.requestDownloadUrl ("5");
        waitForOneResult (c.label);

        auto [ok, id, message] = listener.finishedDownloads[0];
        EXPECT_FALSE (ok) << c.label;
        EXPECT_EQ (id, "5");

        if (c.expected.endsWithChar ('*'))
            EXPECT_TRUE (message.startsWith (c.expected.dropLastCharacters (1))) << c.label << ": " << message;
        else
            EXPECT_EQ (message, c.expected) << c.label;
    }

    EXPECT_FALSE (getTempFolder().getParentDirectory().getChildFile ("escaped.txt").exists());
    EXPECT_FALSE (getTempFolder().getChildFile ("escaped.txt").exists());
    EXPECT_TRUE (getTempFolder().findChildFiles (juce::File::findFiles, true, "evil.txt").isEmpty());
    EXPECT_TRUE (sampleLibraries.findChildFiles (juce::File::findFilesAndDirectories, false, "*").isEmpty());
    EXPECT_FALSE (temporaryLeftovers());
}

TEST_F (StoreDownloadTest, ProductThatLeftTheCatalogStillInstallsAndTwoLibrariesGetTheirNames)
{
    auto entries = libraryEntries ("A");
    for (auto& e : libraryEntries ("B"))
        entries.push_back (e);

    auto archive = makeArchive ("two.zip", entries);
    serveDownload ("8", S::object ({ { "file", archive.getFullPathName() }, { "delay_ms", 600 } }));

    auto& client = makeManager();
    client.parseProducts ({ productJson ("8", "Pair", "2.0") });
    client.requestDownloadUrl ("8");

    ASSERT_TRUE (waitFor ([&] { return client.getNumDownloads() == 1; }));
    client.pruneCatalog ({});
    ASSERT_TRUE (client.getCatalog().isEmpty());

    waitForOneResult ("left the catalog");
    EXPECT_TRUE (std::get<0> (listener.finishedDownloads[0])) << std::get<2> (listener.finishedDownloads[0]);
    EXPECT_TRUE (sampleLibraries.getChildFile ("A.zkbundle").isDirectory());
    EXPECT_TRUE (sampleLibraries.getChildFile ("B_3.zkbundle").isDirectory());
    EXPECT_EQ (library.getSampleLibrariesForProduct ("8").size(), 2);
    EXPECT_EQ (library.libraries[0].name, "Pair");
    EXPECT_EQ (library.libraries[0].version.toString(), "2.0.0");
    EXPECT_TRUE (client.getCatalog().isEmpty());
}

TEST_F (StoreDownloadTest, CancellingOrShuttingDownStopsRunningDownloadsSilently)
{
    ZK_SKIP_UNDER_WINE_WHERE_AN_EXCHANGE_IS_CUT_SHORT();
    serveDownload ("3", S::object ({ { "hang", true } }));

    auto& client = makeManager();
    client.requestDownloadUrl ("3");
    ASSERT_TRUE (waitFor ([&] { return client.getNumDownloads() == 1; }));
    ASSERT_TRUE (waitFor ([&] { return server.getRequests ("/files/lib.zip").size() == 1; }));

    const auto start = juce::Time::getMillisecondCounter();
    client.cancelAllDownloads();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
    EXPECT_EQ (client.getNumDownloads(), 0);

    client.requestDownloadUrl ("3");
    ASSERT_TRUE (waitFor ([&] { return server.getRequests ("/files/lib.zip").size() == 2; }));
    manager.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 4000u);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (listener.finishedDownloads.empty());
}

TEST_F (StoreDownloadTest, CancellingOneProductLeavesTheOthersRunning)
{
    ZK_SKIP_UNDER_WINE_WHERE_AN_EXCHANGE_IS_CUT_SHORT();
    const auto hang = S::object ({ { "hang", true } });
    serveDownload ("3", hang, "three.zip");
    serveDownload ("4", hang, "four.zip");
    serveDownload ("5", hang, "five.zip");
    serveDownload ("6", hang, "six.zip");

    auto& client = makeManager();
    client.requestDownloadUrl ("3");
    client.requestDownloadUrl ("4");
    ASSERT_TRUE (waitFor ([&] { return client.getNumDownloads() == 2; }));
    ASSERT_TRUE (waitFor ([&] { return server.getRequests ("/files/four.zip").size() == 1; }));

    client.cancelDownload ("3");
    EXPECT_EQ (client.getNumDownloads(), 1);

    // Cancelled while its address is still on the way: it never starts. Requests are answered in
    // order, so once the next product's download runs, the cancelled answer has been handled.
    client.requestDownloadUrl ("5");
    client.cancelDownload ("5");
    client.requestDownloadUrl ("6");
    ASSERT_TRUE (waitFor ([&] { return client.getNumDownloads() == 2; }));
    EXPECT_TRUE (server.getRequests ("/files/five.zip").isEmpty());

    // Cancelling one product does not stop a later request for it.
    client.requestDownloadUrl ("3");
    ASSERT_TRUE (waitFor ([&] { return client.getNumDownloads() == 3; }));
    EXPECT_TRUE (listener.finishedDownloads.empty());
}
