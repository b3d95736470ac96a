/*
 * Checks how ZKLibraryInfo.xml is written and read back, using real files in temporary folders. A
 * test seeds the file or leaves it out, calls the writer or reader with the folder, and then
 * inspects the file itself as parsed XML, text or bytes. For the writer, an empty string, a
 * default URL or a default version means that no value is given, so the attribute in the file
 * stays as it is. The reader fills the caller's variables, and an empty name in the file leaves
 * the caller's name alone. The last test makes the writes fail through ZKSafeFileWriter's testing
 * hooks.
 */
#include "foundation/ZKLogger.h"
#include "foundation/ZKSafeFileWriter.h"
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
    // The call carries only a name and a cover. The seeded "2.1.0" must therefore survive, as must
    // custom, for which the writer has no parameter.
    ASSERT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "Strings", "", juce::URL (art), VersionNumber()));
    auto xml = juce::parseXML (file);
    ASSERT_NE (nullptr, xml);
    EXPECT_EQ ("Strings", str (xml->getStringAttribute ("name")));
    EXPECT_FALSE (xml->hasAttribute ("productId"));
    EXPECT_EQ ("2.1.0", str (xml->getStringAttribute ("version")));
    EXPECT_EQ ("kept", str (xml->getStringAttribute ("custom")));
    // Relative to the library folder, with the system's separators (as the toolkit makes the path).
    EXPECT_EQ (str ("Images" + juce::File::getSeparatorString() + "cover.png"), str (xml->getStringAttribute ("coverArt")));
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));

    juce::String name, productId;
    juce::URL coverArt;
    VersionNumber version;
    ZKLibraryInfoFile::readLibraryInfoFile (folder, name, productId, coverArt, version);
    EXPECT_EQ ("Strings", str (name));
    EXPECT_EQ ("2.1.0", str (version.toString()));
    // The relative path in coverArt is resolved against the library folder on reading, so the
    // caller gets back the same full file that was passed in.
    EXPECT_EQ (art, coverArt.getLocalFile());
    EXPECT_TRUE (productId.isEmpty());

    EXPECT_TRUE (ZKLibraryInfoFile::isSampleLibraryFolder (folder));
    // This path is accepted by its extension alone, whatever the case of its letters. The folder
    // above counts through its information file, and Images below has neither.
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

    // Presets the four outputs, reads, and joins them into one string that starts "before|1|" if
    // the reader leaves them alone. One comparison then covers them all, and a value from an
    // earlier read cannot leak into the next.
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

    // Three ways to be unusable: well-formed XML with another root element, the right root with
    // broken markup after it, and bytes that are no XML. The name "x" in the first two would show
    // up in the string if it were taken.
    for (auto text : { "<?xml version=\"1.0\"?><Other name=\"x\"/>", "<CorvalinthropLibraryInfo name=\"x\"><<</Other>", "\x01\x02 not xml" })
    {
        writeFile (folder.getChildFile ("ZKLibraryInfo.xml"), text);
        EXPECT_EQ (untouched, readBack()) << text;
    }

    // A far too large file is not read.
    juce::String huge ("<CorvalinthropLibraryInfo name=\"big\" note=\"");
    // The text is well-formed and has the right root and a name, so its size, over 2,097,152
    // characters, is the only reason to refuse it.
    huge << juce::String::repeatedString ("x", 2 * 1024 * 1024) << "\"/>";
    writeFile (folder.getChildFile ("ZKLibraryInfo.xml"), huge);
    EXPECT_EQ (untouched, readBack());

    // An information file that is a link to another file is neither read nor overwritten.
    const auto victim = writeFile (zktest::makeTempFolder ("victim").getChildFile ("profile.txt"), "precious");
    // JUCE's createSymbolicLink replaces an existing link but not an ordinary file, even with
    // overwriting on, so the huge file has to go first.
    folder.getChildFile ("ZKLibraryInfo.xml").deleteFile();
   #if JUCE_WINDOWS
    // The skip leaves the test at this point; the checks above have already run and still count.
    if (! victim.createSymbolicLink (folder.getChildFile ("ZKLibraryInfo.xml"), true))
        GTEST_SKIP() << "the system made no symbolic link here (Wine, or Windows without the right to make links)";
   #else
    ASSERT_TRUE (victim.createSymbolicLink (folder.getChildFile ("ZKLibraryInfo.xml"), true));
   #endif
    EXPECT_FALSE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "Evil", "", {}, {}));
    EXPECT_EQ ("precious", str (victim.loadFileAsString()));
    EXPECT_EQ (untouched, readBack());
}

TEST (LibraryInfoFile, AnEmptyNameNeverReplacesTheAuthorsAndAnUnchangedFileIsNotRewritten)
{
    const auto folder = zktest::makeTempFolder ("author");
    const auto file = folder.getChildFile ("ZKLibraryInfo.xml");

    // No file and no name: nothing to say, nothing written.
    EXPECT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "", "", {}, VersionNumber()));
    EXPECT_FALSE (file.exists());

    // The author's own layout stays as long as nothing in it changes.
    const juce::String authors ("<CorvalinthropLibraryInfo\n    name=\"Ada's Strings\"\n    version=\"2.0.1\"/>");
    writeFile (file, authors);
    // The text is read back from the disk instead of reusing the literal, so a change of line ends
    // made while seeding is not mistaken for a rewrite.
    const auto asWritten = file.loadFileAsString();
    EXPECT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "", "", {}, VersionNumber()));
    EXPECT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "Ada's Strings", "", {}, VersionNumber ("2.0.1")));
    EXPECT_EQ (str (file.loadFileAsString()), str (asWritten));

    // An empty name with something new keeps the author's name.
    EXPECT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "", "42", {}, VersionNumber()));
    auto xml = juce::parseXML (file);
    ASSERT_NE (nullptr, xml);
    EXPECT_EQ ("Ada's Strings", str (xml->getStringAttribute ("name")));
    EXPECT_EQ ("42", str (xml->getStringAttribute ("productId")));

    // A name="" that an earlier version wrote reads as no name at all.
    writeFile (file, "<CorvalinthropLibraryInfo name=\"\" productId=\"42\"/>");
    // "Given" must survive the empty attribute, while productId starts empty and must become "42",
    // which proves that the file was really read.
    juce::String name ("Given");
    juce::String productId;
    juce::URL coverArt;
    VersionNumber version;
    ZKLibraryInfoFile::readLibraryInfoFile (folder, name, productId, coverArt, version);
    EXPECT_EQ ("Given", str (name));
    EXPECT_EQ ("42", str (productId));
}

// What the program would write means what the author's file already says, in the author's words:
// the file keeps every byte. A real change sets only what changed and keeps the author's values.
TEST (LibraryInfoFile, AFileThatSaysTheSameInItsOwnWayKeepsEveryByte)
{
    const auto folder = zktest::makeTempFolder ("ownway");
    const auto file = folder.getChildFile ("ZKLibraryInfo.xml");
    const auto cover = juce::URL (writeFile (folder.getChildFile ("cover.png")));

    // Each text means name Keys, product 7, version 1.0.0 and the cover in this folder. "1.0" and
    // "1" count as equal to "1.0.0", and "./cover.png" and "sub/../cover.png" lead to the same
    // file as "cover.png". Attribute order, line ends and the XML header differ as well, so a
    // rewrite in one fixed layout would change the bytes.
    const char* const authors[] = {
        "<?xml version=\"1.0\"?>\n<CorvalinthropLibraryInfo name=\"Keys\" productId=\"7\" version=\"1.0\" coverArt=\"./cover.png\"/>\n",
        "<?xml version=\"1.0\"?>\r\n<CorvalinthropLibraryInfo name=\"Keys\" productId=\"7\"\r\n  version=\"1.0.0\" coverArt=\"cover.png\"/>",
        "<CorvalinthropLibraryInfo coverArt=\"sub/../cover.png\" version=\"1\" productId=\"7\" name=\"Keys\"/>",
    };
    for (const auto* text : authors)
    {
        SCOPED_TRACE (text);
        // The nullptr keeps the line ends as they are in the text. JUCE's default would turn them
        // into CRLF and wipe out a difference between the cases.
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
        const auto before = bytesOf (file);
        EXPECT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "Keys", "7", cover, VersionNumber ("1.0.0")));
        EXPECT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "", "", {}, VersionNumber()));
        EXPECT_EQ (bytesOf (file), before);
    }

    // A new name: only the name changes; the author's "1.0" and "./cover.png" stay as written.
    ASSERT_TRUE (file.replaceWithText (authors[0], false, false, nullptr));
    // Version and cover are passed again in the program's form. They equal what the file means, so
    // they must not be normalised along with the new name.
    EXPECT_TRUE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "Keys 2", "7", cover, VersionNumber ("1.0.0")));
    const auto xml = juce::parseXML (file);
    ASSERT_NE (nullptr, xml);
    EXPECT_EQ ("Keys 2", str (xml->getStringAttribute ("name")));
    EXPECT_EQ ("1.0", str (xml->getStringAttribute ("version")));
    EXPECT_EQ ("./cover.png", str (xml->getStringAttribute ("coverArt")));
}

TEST (LibraryInfoFile, AWriteThatFailsLeavesTheFileAndSaysWhy)
{
    const auto folder = zktest::makeTempFolder ("fullinfo");
    const auto file = writeFile (folder.getChildFile ("ZKLibraryInfo.xml"), "<CorvalinthropLibraryInfo name=\"Old\"/>");

    // The allowances let the write fail before its first byte and at two later points, so a partly
    // written result is covered too.
    for (const juce::int64 fits : { 0, 40, 90 })
    {
        ZKSafeFileWriter::Testing::Fault fault;
        fault.bytesBeforeFailure = fits;
        const ZKSafeFileWriter::Testing::ScopedFault scoped (fault);
        EXPECT_FALSE (ZKLibraryInfoFile::writeLibraryInfoFile (folder, "New", "7", {}, VersionNumber ("1.0.0")));
        // Exactly one failure shows that the false result came from the injected fault, and that
        // the write was not tried again.
        EXPECT_EQ (scoped.failures(), 1);
        EXPECT_EQ ("<CorvalinthropLibraryInfo name=\"Old\"/>", str (file.loadFileAsString()));
        // The information file is the only one left, so no half-written temporary file stays
        // beside it.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    }

    EXPECT_TRUE (ZKLogger::getInstance()->getLogText().contains (
        "Unable to write a ZKLibraryInfo.xml file to " + file.getFullPathName() + ": No space left on device."));
}
