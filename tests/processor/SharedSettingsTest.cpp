// Two processes on one settings file (a plug-in in two hosts, the standalone program beside a plug-in),
// each changing 200 settings and opening 5 files, saving after every change as fast as it can with a
// write in the background beside every other save (the recent files as the file manager writes them):
// afterwards the file holds every setting and every file of both. The processes are this test program run again with a filter that picks the child
// test below.
#include "foundation/SettingsStore.h"
#include "processor/ZKRecentFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
constexpr int settingsPerProcess = 200;
constexpr int filesPerProcess = 5;
constexpr const char* fileVariable = "CORVALINTHROP_TEST_SHARED_SETTINGS_FILE";
constexpr const char* roleVariable = "CORVALINTHROP_TEST_SHARED_SETTINGS_ROLE";

juce::URL openedFile (const juce::String& role, int index)
{
    return juce::URL (juce::File ("/libraries/" + role + "/Preset " + juce::String (index) + ".zkpreset"));
}
} // namespace

TEST (SharedSettings, ChildSavesInALoop)
{
    const auto* path = std::getenv (fileVariable);
    const auto* role = std::getenv (roleVariable);
    if (path == nullptr || role == nullptr)
        GTEST_SKIP() << "runs only as a process of SharedSettings.TwoProcessesLoseNoConfirmedChange";

    SettingsStore store (path);
    ZKRecentFiles recent (&store);
    recent.loadFromSettings();
    auto* settings = store.getUserSettings();
    ASSERT_NE (settings, nullptr);

    for (int i = 0; i < settingsPerProcess; ++i)
    {
        settings->setValue (juce::String (role) + "Setting" + juce::String (i), i);
        if (i % 2 == 0)
        {
            store.saveInBackground();
            settings->setValue (juce::String (role) + "Step", i);
        }
        ASSERT_TRUE (store.saveIfNeeded()) << i;

        if (i % (settingsPerProcess / filesPerProcess) == 0)
            recent.addRecentFile ("Preset", openedFile (role, i / (settingsPerProcess / filesPerProcess)), {});
    }
}

TEST (SharedSettings, TwoProcessesLoseNoConfirmedChange)
{
    if (zktest::runsUnderWine())
        GTEST_SKIP() << "Wine replaces no file that is open, whatever it is shared for: a save that meets the other "
                        "process reading the settings file fails there now and then";
    const auto file = zktest::makeTempFolder ("shared").getChildFile ("Corvalinthrop.xml");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    // The variables are read by each child as it starts; this process never reads them.
    zktest::setEnvironmentVariable (fileVariable, file.getFullPathName());
    juce::ChildProcess first, second;
    zktest::setEnvironmentVariable (roleVariable, "first");
    ASSERT_TRUE (first.start (juce::StringArray { self, "--gtest_filter=SharedSettings.ChildSavesInALoop" }));
    zktest::setEnvironmentVariable (roleVariable, "second");
    ASSERT_TRUE (second.start (juce::StringArray { self, "--gtest_filter=SharedSettings.ChildSavesInALoop" }));
    zktest::unsetEnvironmentVariable (roleVariable);
    zktest::unsetEnvironmentVariable (fileVariable);

    for (auto* child : { &first, &second })
    {
        const auto output = child->readAllProcessOutput();
        ASSERT_TRUE (child->waitForProcessToFinish (120000));
        EXPECT_EQ (child->getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    SettingsStore store (file.getFullPathName());
    auto* settings = store.getUserSettings();
    int lost = 0;
    for (const juce::String role : { "first", "second" })
        for (int i = 0; i < settingsPerProcess; ++i)
            lost += settings->getIntValue (role + "Setting" + juce::String (i), -1) == i ? 0 : 1;
    EXPECT_EQ (lost, 0);

    ZKRecentFiles recent (&store);
    recent.loadFromSettings();
    EXPECT_EQ (recent.entries.size(), 2 * filesPerProcess);
    for (const juce::String role : { "first", "second" })
        for (int i = 0; i < filesPerProcess; ++i)
        {
            bool found = false;
            for (const auto& entry : recent.entries)
                found = found || entry.url == openedFile (role, i);
            EXPECT_TRUE (found) << role << " " << i;
        }
}
