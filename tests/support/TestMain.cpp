// Shared main of every test executable: JUCE is initialised on the main thread (which becomes the
// message thread), windows can go on the bare test display (shared with other test programs), and
// the program's folders are pointed into a private scratch folder so that no test ever reads or
// writes the real home folder. Each test gets folders of its own there, whether the executable runs
// one test or all of them.
#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
 // The X server's helpers; Windows builds run no window tests.
 #include "support/ForeignWindowErrors.h"
 #include "support/WindowManagerAtoms.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <juce_events/juce_events.h>

namespace
{
struct FreshFoldersPerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override { zktest::giveTestFreshProgramFolders(); }
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    zktest::isolateProgramFolders();
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshFoldersPerTest());
#if ! JUCE_WINDOWS
    const zktest::WindowManagerAtoms atoms; // outlives JUCE
    const zktest::ForeignWindowErrors foreignWindowErrors; // outlives JUCE
#endif
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        zktest::removeScratchRoot();
    }
#if JUCE_WINDOWS
    // Under Wine the C++ runtime's clean-up after main now and then waits for ever on the MinGW
    // threads library's key lock (seen after tests whose thread pools stop a worker per core):
    // every test has reported by now, so the result is handed over without that clean-up.
    std::fflush (nullptr);
    std::_Exit (result);
#else
    return result;
#endif
}
