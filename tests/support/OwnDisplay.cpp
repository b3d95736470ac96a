#include "support/OwnDisplay.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

namespace zktest
{
namespace
{
constexpr auto marker = "CORVALINTHROP_TEST_OWN_DISPLAY";

// PATH as the program was started with it (tests may hide programs from it while they run).
const std::string startPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/local/bin:/usr/bin:/bin";

juce::String findXvfb()
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::String (startPath), ":", {}))
        if (juce::File::isAbsolutePath (folder) && juce::File (folder).getChildFile ("Xvfb").existsAsFile())
            return juce::File (folder).getChildFile ("Xvfb").getFullPathName();
    return "Xvfb";
}

// Sets an environment variable while this lives (the child process takes the environment as it is
// when it starts).
struct ScopedVariable
{
    ScopedVariable (const char* n, const juce::String& value) : name (n), had (std::getenv (n) != nullptr), old (had ? std::getenv (n) : "")
    {
        ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedVariable()
    {
        if (had)
            ::setenv (name, old.toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    bool had;
    juce::String old;
};
} // namespace

bool runOnOwnDisplay()
{
    if (std::getenv (marker) != nullptr)
        return true;

    // A display number of its own, far above those the tests' shared servers and a desktop use: a
    // plug-in with no DISPLAY connects to ":0" (the toolkit's fallback), and must never find this
    // server there. A number whose lock another server holds fails at once, and the next is tried;
    // the server writes its number once it is ready.
    juce::ChildProcess server;
    juce::String number;
    for (int attempt = 0; attempt < 64 && number.isEmpty(); ++attempt)
    {
        const auto candidate = juce::String (500 + (int) ((juce::uint32) ::getpid() + (juce::uint32) attempt * 7) % 400);
        if (! server.start (juce::StringArray { findXvfb(), ":" + candidate, "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp" },
                            juce::ChildProcess::wantStdOut))
        {
            ADD_FAILURE() << "Xvfb could not be started (scripts/setup installs it)";
            return false;
        }

        juce::String written;
        char c = 0;
        while (server.readProcessOutput (&c, 1) == 1 && c != '\n')
            written << juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        if (written.trim() == candidate)
            number = candidate;
        else
            server.waitForProcessToFinish (10000);
    }

    if (number.isEmpty())
    {
        ADD_FAILURE() << "no free display number for Xvfb";
        return false;
    }

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    juce::ChildProcess child;
    bool started = false;
    {
        const ScopedVariable display ("DISPLAY", ":" + number.trim());
        const ScopedVariable own (marker, "1");
        const ScopedVariable path ("PATH", juce::String (startPath));
        started = child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                   "--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name() });
    }

    if (! started)
    {
        server.kill();
        ADD_FAILURE() << "the test could not be started again on its own display";
        return false;
    }

    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    const auto exitCode = child.getExitCode();
    server.kill();
    server.waitForProcessToFinish (10000);

    std::cout << output << std::flush;
    EXPECT_EQ (exitCode, 0u) << "the test failed on its own display :" << number.trim();
    return false;
}

bool runToEnd (const juce::StringArray& command, int timeoutMs)
{
    juce::ChildProcess process;
    if (! process.start (command, 0))
        return false;

    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return false;
    }

    return process.getExitCode() == 0;
}
} // namespace zktest
