#include "platform/ZKArchiveExtraction.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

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
