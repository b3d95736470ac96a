// The desktop opener: a stand-in "xdg-open" first on PATH records the arguments it is given. Hostile
// names arrive as one argument each and run nothing; refused targets launch nothing and are logged.
#include "foundation/ZKLogger.h"
#include "platform/ZKDesktopOpener.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
int countLogLines (const juce::String& text)
{
    int n = 0;

    if (auto* logger = ZKLogger::getInstance())
        for (auto& line : juce::StringArray::fromLines (logger->getLogText()))
            n += line.contains (text) ? 1 : 0;

    return n;
}

class DesktopOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = zktest::makeTempFolder ("desktop");
        bin = root.getChildFile ("bin");
        work = root.getChildFile ("work");
        bin.createDirectory();
        work.createDirectory();
        record = root.getChildFile ("calls.txt");

       #if ! JUCE_WINDOWS

        // Each call appends "call", one "arg:" line per argument, then "end".
        const auto script = bin.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n{\n  printf 'call\\n'\n  for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                                "  printf 'end\\n'\n} >> '" + record.getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission (true);

        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        setPath (bin.getFullPathName() + ":" + oldPath);

        // A command smuggled through a shell would run here.
        oldWorkingFolder = juce::File::getCurrentWorkingDirectory();
        work.setAsCurrentWorkingDirectory();
       #endif
    }

    void TearDown() override
    {
       #if ! JUCE_WINDOWS
        setPath (oldPath);
        oldWorkingFolder.setAsCurrentWorkingDirectory();
       #endif
    }

    static void setPath (const juce::String& path) { zktest::setEnvironmentVariable ("PATH", path); }

    // The calls recorded so far, each as the list of its arguments.
    std::vector<juce::StringArray> calls() const
    {
        std::vector<juce::StringArray> result;
        juce::StringArray current;

        for (auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
        {
            if (line == "call")
                current.clear();
            else if (line.startsWith ("arg:"))
                current.add (line.fromFirstOccurrenceOf ("arg:", false, false));
            else if (line == "end")
                result.push_back (current);
        }

        return result;
    }

    // Waits (at most ten seconds) until the stand-in has finished the given number of calls.
    std::vector<juce::StringArray> waitForCalls (size_t count) const
    {
        for (int i = 0; i < 1000 && calls().size() < count; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return calls();
    }

    bool anythingRan() const
    {
        return work.getChildFile ("m").exists() || root.getChildFile ("m").exists() || bin.getChildFile ("m").exists();
    }

    juce::File root, bin, work, record, oldWorkingFolder;
    juce::String oldPath;
};
} // namespace

// The stand-in opener is a shell script: only where the desktop's opener is a program on PATH.
#if ! JUCE_WINDOWS
TEST_F (DesktopOpenerTest, HostileNamesArriveAsOneArgumentAndRunNothing)
{
    const auto folder = root.getChildFile ("a$(touch m)");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("b`touch m`; touch m.txt");
    ASSERT_TRUE (file.replaceWithText ("x"));
    const juce::String address = "https://example.invalid/x$(touch m)y";

    struct Case
    {
        std::function<bool()> open;
        juce::String expected;
    };
    const Case cases[] = {
        { [&] { return ZKDesktopOpener::showFolder (folder); }, folder.getFullPathName() },
        { [&] { return ZKDesktopOpener::openWebPage (address); }, address },
        { [&] { return ZKDesktopOpener::revealFile (file); }, folder.getFullPathName() },
        { [&] { return ZKDesktopOpener::openFile (file); }, file.getFullPathName() },
    };

    size_t count = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        ASSERT_TRUE (c.open());
        const auto recorded = waitForCalls (++count);
        ASSERT_EQ (recorded.size(), count);
        EXPECT_EQ (recorded.back(), juce::StringArray (c.expected));
    }

    EXPECT_FALSE (anythingRan());
}
#endif

TEST_F (DesktopOpenerTest, RefusedTargetsLaunchNothingAndAreLogged)
{
    const char* refusedAddresses[] = {
        "http://example.com/",
        "http://127.0.0.1@example.com/",
        "http://127.0.0.1.example.com/",
        "http://localhost.example.com/x",
        "http://example.com:80@127.0.0.1:x/",
        "javascript:alert(1)",
        "file:///etc/passwd",
        "ftp://127.0.0.1/",
        "https://",
        "https:///path",
        "https//example.com",
        "",
        " https://example.com/",
        "https://exa mple.com/",
        "https://example.com/\nsecond",
        "http://127.0.0.1\\@example.com/",
        "-https://example.com/",
    };

    for (auto* address : refusedAddresses)
    {
        SCOPED_TRACE (address);
        const auto before = countLogLines ("Unable to open the web page");
        EXPECT_FALSE (ZKDesktopOpener::openWebPage (address));
        EXPECT_EQ (countLogLines ("Unable to open the web page"), before + 1);
    }

    const auto missing = root.getChildFile ("missing");
    const auto existingFile = root.getChildFile ("notes.txt");
    ASSERT_TRUE (existingFile.replaceWithText ("x"));

    EXPECT_FALSE (ZKDesktopOpener::showFolder (missing));
    EXPECT_FALSE (ZKDesktopOpener::showFolder (existingFile));
    EXPECT_FALSE (ZKDesktopOpener::revealFile (missing));
    EXPECT_FALSE (ZKDesktopOpener::openFile (missing));
    EXPECT_FALSE (ZKDesktopOpener::openFile (root));
    EXPECT_FALSE (ZKDesktopOpener::showFolder (juce::File()));
    EXPECT_EQ (countLogLines ("'" + missing.getFullPathName() + "': it does not exist."), 3);

   #if JUCE_WINDOWS
    // Opening a program, a script or a link would run it: such files are never opened. (What the
    // shell is handed is not tried here: it would start the test machine's own programs.)
    for (const auto* name : { "setup.exe", "run.BAT", "go.cmd", "a.lnk", "page.url", "tool.ps1", "x.js", "noextension" })
    {
        const auto runnable = root.getChildFile (name);
        ASSERT_TRUE (runnable.replaceWithText ("x"));
        EXPECT_FALSE (ZKDesktopOpener::openFile (runnable)) << name;
        EXPECT_EQ (countLogLines ("'" + runnable.getFullPathName() + "': opening it would run it."), 1) << name;
    }
   #else
    // Only what follows reaches the stand-in.
    const juce::StringArray accepted { "http://127.0.0.1:8080/x", "http://localhost/x", "http://[::1]:9/",
                                       "HTTPS://Example.com/Page?q=1#top" };

    for (int i = 0; i < accepted.size(); ++i)
    {
        ASSERT_TRUE (ZKDesktopOpener::openWebPage (accepted[i])) << accepted[i];
        const auto recorded = waitForCalls ((size_t) i + 1);
        ASSERT_EQ (recorded.size(), (size_t) i + 1);
        EXPECT_EQ (recorded.back(), juce::StringArray (accepted[i]));
    }
   #endif
}

#if ! JUCE_WINDOWS
TEST_F (DesktopOpenerTest, AMissingOpenerIsReported)
{
    setPath (work.getFullPathName());
    EXPECT_FALSE (ZKDesktopOpener::showFolder (root));
    EXPECT_EQ (countLogLines ("Unable to open the folder '" + root.getFullPathName() + "': the program \"xdg-open\" was not found."), 1);
}
#endif
