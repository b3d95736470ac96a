#include "platform/ZKArchiveExtraction.h"
#include "support/RawZip.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
// Makes the archive state another unpacked size for its entry at index, in its table of contents and
// in the entry's own header, as a hostile archive would.
void stateSize (juce::MemoryBlock& zip, int index, juce::uint32 size)
{
    auto* bytes = static_cast<juce::uint8*> (zip.getData());
    const auto put = [bytes] (size_t at, juce::uint32 v)
    {
        for (int k = 0; k < 4; ++k)
            bytes[at + (size_t) k] = (juce::uint8) (v >> (8 * k));
    };
    int central = 0, local = 0;

    for (size_t i = 0; i + 4 <= zip.getSize(); ++i)
    {
        const auto signature = juce::ByteOrder::littleEndianInt (bytes + i);
        if (signature == 0x04034b50 && local++ == index)
            put (i + 22, size);
        else if (signature == 0x02014b50 && central++ == index)
            put (i + 24, size);
    }
}

int filesBelow (const juce::File& folder)
{
    return folder.isDirectory() ? folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size() : 0;
}
} // namespace

// An archive whose entries exceed the budget is refused before anything is written; one that turns
// out to be larger than it states is stopped at its statement, and what the extraction wrote goes.
TEST (InstallArchiveEntries, ArchivesBeyondTheirBudgetAreRefusedAndWhatWasWrittenGoes)
{
    const std::string hundred (100, 'a');
    ZKArchiveExtraction::Budget small;
    small.maxEntries = 3;
    small.maxTotalBytes = 1000;

    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        int liarIndex;          // the entry that states liarSize, or -1
        juce::uint32 liarSize;
        bool useSmallBudget;
        const char* refusal;    // a part of the message, or nullptr when the archive unpacks
    };

    const Case cases[] = {
        { "within budget", { { "Lib/a.wav", hundred }, { "Lib/b.wav", hundred } }, -1, 0, true, nullptr },
        { "an entry stating 4 GB", { { "Lib/a.wav", hundred }, { "Lib/big.wav", hundred } }, 1, 4000000000u, false, "unpack to" },
        { "more entries than allowed", { { "a", "1" }, { "b", "2" }, { "c", "3" }, { "d", "4" } }, -1, 0, true, "holds 4 entries" },
        { "more bytes than allowed", { { "a.wav", std::string (600, 'x') }, { "b.wav", std::string (600, 'y') } }, -1, 0, true, "unpacks to" },
        { "an entry larger than it states", { { "Lib/a.wav", hundred }, { "Lib/Soft/b.wav", std::string (4000, 'z') } }, 1, 1000, false,
          "more than the 1000 bytes it states" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto zip = zktest::makeRawZip (c.entries);
        if (c.liarIndex >= 0)
            stateSize (zip, c.liarIndex, c.liarSize);

        const auto out = zktest::makeTempFolder ("budget").getChildFile ("out");
        juce::MemoryInputStream in (zip, false);
        const auto result = c.useSmallBudget ? ZKArchiveExtraction::extractAll (in, out, small)
                                             : ZKArchiveExtraction::extractAll (in, out);

        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (out.getChildFile ("Lib/b.wav").loadFileAsString(), juce::String (hundred));
            continue;
        }

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.refusal)) << result.getErrorMessage();
        EXPECT_EQ (filesBelow (out), 0);
        EXPECT_FALSE (out.exists());
    }
}

// An extraction asked to stop (before its first entry, in the middle of an entry, between entries)
// stops there and removes what it wrote; what the folder held before stays.
TEST (InstallArchiveEntries, AStoppedExtractionRemovesWhatItWrote)
{
    const std::string big (1 << 20, 'a');
    const auto zip = zktest::makeRawZip ({ { "Lib/a.wav", big }, { "Lib/Soft/b.wav", "bbbb" } });

    // Asked once before each entry and before each 64 KiB: 1 before a.wav, 2 to 18 within it, 19 before b.wav.
    for (const int stopAt : { 1, 5, 19 })
    {
        SCOPED_TRACE (stopAt);
        const auto out = zktest::makeTempFolder ("stopped");
        ASSERT_TRUE (out.getChildFile ("keep.txt").replaceWithText ("the user's"));

        int asked = 0;
        juce::int64 bytesOnDiskWhenStopped = -1;
        juce::MemoryInputStream in (zip, false);
        const auto result = ZKArchiveExtraction::extractAll (in, out, {}, [&]
        {
            if (++asked < stopAt)
                return true;
            bytesOnDiskWhenStopped = out.getChildFile ("Lib/a.wav").getSize();
            return false;
        });

        EXPECT_EQ (result.getErrorMessage(), juce::String (ZKArchiveExtraction::cancelledMessage));
        EXPECT_EQ (asked, stopAt);
        EXPECT_EQ (bytesOnDiskWhenStopped, stopAt == 1 ? 0 : stopAt == 5 ? 3 * 65536 : (juce::int64) big.size());
        EXPECT_EQ (filesBelow (out), 1);
        EXPECT_EQ (out.getChildFile ("keep.txt").loadFileAsString(), "the user's");
    }
}

TEST (InstallArchiveEntries, EntriesLandingOutsideTheirFolderAreRefused)
{
    const auto target = zktest::makeTempFolder ("entries");
    const auto outside = zktest::makeTempFolder ("outside");
    const bool linked = outside.createSymbolicLink (target.getChildFile ("link"), true);
   #if ! JUCE_WINDOWS
    ASSERT_TRUE (linked);
   #endif

    struct Case { const char* name; bool allowed; };
    const Case cases[] = {
        { "a/b.txt", true },          { "./a/./b.txt", true },      { "dir/", true },
        { "../x.txt", false },        { "a/../../x.txt", false },   { "a/../b.txt", false },
        { "/etc/passwd", false },     { "..\\x.txt", false },       { "a\\..\\..\\x.txt", false },
        { "C:/x.txt", false },        { "", false },                { "link/x.txt", false },
        { "..", false },
    };
    for (const auto& c : cases)
    {
        if (! linked && juce::String (c.name).startsWith ("link/"))
            continue;

        const auto landed = ZKArchiveExtraction::entryTarget (target, c.name);
        EXPECT_EQ (c.allowed, landed != juce::File()) << c.name;
        if (c.allowed)
            EXPECT_TRUE (landed.isAChildOf (target)) << c.name;
    }

    if (! linked)
        GTEST_SKIP() << "the system made no symbolic link here (Wine, or Windows without the right to make links): "
                        "the entry through a link was not tried";
}
