// The user's trash: a fresh account gets one, nothing is overwritten there, and what it cannot take
// stays where it was.
#include "platform/ZKTrash.h"
#include "support/FileTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
 #include "support/SmallFileSystem.h"

 #include <sys/stat.h>

namespace
{
int modeOf (const juce::File& f)
{
    struct stat s {};
    return ::stat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (int) (s.st_mode & 0777) : -1;
}

class Trash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        work = zktest::makeTempFolder ("trash");
        dataHome = work.getChildFile ("fresh account/.local/share");
        zktest::setEnvironmentVariable ("XDG_DATA_HOME", dataHome.getFullPathName());
    }

    void TearDown() override
    {
        zktest::unsetEnvironmentVariable ("XDG_DATA_HOME");
        work.deleteRecursively();
    }

    juce::File work, dataHome;
};
} // namespace

TEST_F (Trash, AFreshAccountGetsATrashAndNamesNeverClash)
{
    const auto files = dataHome.getChildFile ("Trash/files"), info = dataHome.getChildFile ("Trash/info");
    const struct { const char* path; const char* trashedAs; const char* escaped; } cases[] = {
        { "Old Pianos", "Old Pianos", "Old%20Pianos" },
        { "again/Old Pianos", "Old Pianos.2", "again/Old%20Pianos" },
        { "Résumé #1.zkbundle", "Résumé #1.zkbundle", "R%C3%A9sum%C3%A9%20%231.zkbundle" },
        { "later/Résumé #1.zkbundle", "Résumé #1.2.zkbundle", "later/R%C3%A9sum%C3%A9%20%231.zkbundle" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto item = work.getChildFile (juce::CharPointer_UTF8 (c.path));
        zktest::writeFile (item.getChildFile ("inside.txt"), "kept");
        ASSERT_TRUE (ZKTrash::moveToTrash (item));
        EXPECT_FALSE (item.exists());
        const auto trashed = files.getChildFile (juce::CharPointer_UTF8 (c.trashedAs));
        EXPECT_EQ (trashed.getChildFile ("inside.txt").loadFileAsString(), "kept");

        const auto lines = juce::StringArray::fromLines (info.getChildFile (trashed.getFileName() + ".trashinfo").loadFileAsString());
        ASSERT_GE (lines.size(), 3);
        EXPECT_EQ (lines[0], "[Trash Info]");
        EXPECT_EQ (lines[1], "Path=" + work.getFullPathName().replace (" ", "%20") + "/" + c.escaped);
        EXPECT_TRUE (lines[2].matchesWildcard ("DeletionDate=????-??-??T??:??:??", false)) << lines[2];
    }
    for (const auto& folder : { dataHome.getChildFile ("Trash"), files, info })
        EXPECT_EQ (modeOf (folder), 0700) << folder.getFullPathName();
}

TEST_F (Trash, WhatNoTrashCanTakeStaysWhereItWas)
{
    const auto item = zktest::writeFile (work.getChildFile ("Keys/inside.txt")).getParentDirectory();

    // A trash that cannot be made.
    zktest::writeFile (dataHome, "a file where the folder would be");
    EXPECT_FALSE (ZKTrash::moveToTrash (item));
    EXPECT_TRUE (item.getChildFile ("inside.txt").existsAsFile());
    dataHome.deleteFile();

    // Something that is not there.
    EXPECT_FALSE (ZKTrash::moveToTrash (work.getChildFile ("missing")));

    // Another file system: the home trash would have to copy it.
    zktest::SmallFileSystem disk (1 << 20);
    if (! disk.mounted)
        GTEST_SKIP() << disk.whyNot;
    const auto elsewhere = zktest::writeFile (disk.folder.getChildFile ("Pads/inside.txt")).getParentDirectory();
    EXPECT_FALSE (ZKTrash::moveToTrash (elsewhere));
    EXPECT_TRUE (elsewhere.getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (dataHome.getChildFile ("Trash/info").getNumberOfChildFiles (juce::File::findFiles), 0);
}
#endif
