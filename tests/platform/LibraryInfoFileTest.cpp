#include "platform/ZKLibraryInfoFile.h"
#include "support/FileTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zktest;

TEST (LibraryInfoFile, WritesOnlyWhatIsGivenAndKeepsOtherAttributes)
{
    const auto folder = zktest::makeTempFolder ("info");
    const auto file = folder.getChildFile ("ZKLibraryInfo.xml");
    writeFile (file, "<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo version=\"2.1.0\" custom=\"kept\"/>");

    const auto art = writeFile (folder.getChildFile ("Images/cover.png"));
    ASSERT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "Strings", "", juce::URL (art), VersionNumber()));
    auto xml = juce::parseXML (file);
    ASSERT_NE (nullptr, xml);
    EXPECT_EQ ("Strings", str (xml->getStringAttribute ("name")));
    EXPECT_FALSE (xml->hasAttribute ("productId"));
    EXPECT_EQ ("2.1.0", str (xml->getStringAttribute ("version")));
    EXPECT_EQ ("kept", str (xml->getStringAttribute ("custom")));
    EXPECT_EQ ("Images/cover.png", str (xml->getStringAttribute ("coverArt")));
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));

    juce::String name, productId;
    juce::URL coverArt;
    VersionNumber version;
    ZKLibraryInfoFile::readLibraryInfoFile (folder, name, productId, coverArt, version);
    EXPECT_EQ ("Strings", str (name));
    EXPECT_EQ ("2.1.0", str (version.toString()));
    EXPECT_EQ (art, coverArt.getLocalFile());
    EXPECT_TRUE (productId.isEmpty());

    EXPECT_TRUE (ZKLibraryInfoFile::isSampleLibraryFolder (folder));
    EXPECT_TRUE (ZKLibraryInfoFile::isSampleLibraryFolder (juce::File ("/nowhere/X.ZKLIBRARY")));
    EXPECT_FALSE (ZKLibraryInfoFile::isSampleLibraryFolder (folder.getChildFile ("Images")));
    EXPECT_FALSE (ZKLibraryInfoFile::writeLibraryInfoFile (folder.getChildFile ("missing"), "x", "", {}, {}));
}

TEST (LibraryInfoFile, HostileOrForeignFilesYieldNothingAndAreNeverWrittenThrough)
{
    const auto folder = zktest::makeTempFolder ("hostileinfo");
    juce::String name, productId;
    juce::URL coverArt;
    VersionNumber version;

    auto readBack = [&]
    {
        name = "before";
        productId = "1";
        coverArt = juce::URL ("file:///before.png");
        version = VersionNumber ("1.0.0");
        ZKLibraryInfoFile::readLibraryInfoFile (folder, name, productId, coverArt, version);
        return name + "|" + productId + "|" + coverArt.toString (false) + "|" + version.toString();
    };
    const auto untouched = readBack(); // no file at all

    for (auto text : { "<?xml version=\"1.0\"?><Other name=\"x\"/>", "<CorvalinthropLibraryInfo name=\"x\"><<</Other>", "\x01\x02 not xml" })
    {
        writeFile (folder.getChildFile ("ZKLibraryInfo.xml"), text);
        EXPECT_EQ (untouched, readBack()) << text;
    }

    // A far too large file is not read.
    juce::String huge ("<CorvalinthropLibraryInfo name=\"big\" note=\"");
    huge << juce::String::repeatedString ("x", 2 * 1024 * 1024) << "\"/>";
    writeFile (folder.getChildFile ("ZKLibraryInfo.xml"), huge);
    EXPECT_EQ (untouched, readBack());

    // An information file that is a link to another file is neither read nor overwritten.
    const auto victim = writeFile (zktest::makeTempFolder ("victim").getChildFile ("profile.txt"), "precious");
    folder.getChildFile ("ZKLibraryInfo.xml").deleteFile();
    ASSERT_TRUE (victim.createSymbolicLink (folder.getChildFile ("ZKLibraryInfo.xml"), true));
    EXPECT_FALSE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "Evil", "", {}, {}));
    EXPECT_EQ ("precious", str (victim.loadFileAsString()));
    EXPECT_EQ (untouched, readBack());
}
