// The lock that the stores of one settings file share: two holders exclude each other in one process
// as in two, a holder that gives up does not get it, and the lock passes on once released.
#include "foundation/ZKFileLock.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (FileLock, TwoHoldersInOneProcessExcludeEachOther)
{
    const auto file = zktest::makeTempFolder ("lock").getChildFile ("Corvalinthrop.xml.lock");
    ZKFileLock first (file), second (file);
    juce::String failure;

    ASSERT_TRUE (first.acquire (0, failure)) << failure;
    EXPECT_TRUE (first.isHeld());

    EXPECT_FALSE (second.acquire (20, failure));
    EXPECT_TRUE (failure.contains ("for longer than 20 ms")) << failure;
    EXPECT_FALSE (second.acquire (60000, failure, [] { return true; })) << "gives up when asked to";
    EXPECT_FALSE (second.isHeld());

    first.release();
    EXPECT_TRUE (second.acquire (0, failure)) << failure;
    EXPECT_TRUE (file.existsAsFile());

    // A lock file that cannot be made says why.
    ZKFileLock nowhere (file.getSiblingFile ("missing/x.lock"));
    EXPECT_FALSE (nowhere.acquire (0, failure));
    EXPECT_TRUE (failure.contains ("cannot be opened")) << failure;
}
