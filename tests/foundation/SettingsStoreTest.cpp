#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST (SettingsStore, KeysIgnoreCaseAndSurviveReopening)
{
    const auto name = "CaseTest-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    {
        SettingsStore store (name);
        EXPECT_EQ (store.getSettingsFile(), getAppDataFolder().getChildFile (name));

        auto* settings = store.getUserSettings();
        ASSERT_NE (settings, nullptr);
        settings->setValue ("maxVoices", 64);
        EXPECT_EQ (settings->getIntValue ("MAXVOICES", 100), 64);
        EXPECT_TRUE (store.saveIfNeeded());
    }

    SettingsStore reopened (name);
    EXPECT_EQ (reopened.getUserSettings()->getIntValue ("MaxVoices", 100), 64);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("missing", "default"), "default");
}

TEST (SettingsStore, UnopenedStoreWritesNothing)
{
    const auto name = "Unopened-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    juce::File file;
    {
        SettingsStore store (name);
        file = store.getSettingsFile();
        EXPECT_TRUE (store.saveIfNeeded());
    }
    EXPECT_FALSE (file.exists());
}

TEST (SettingsStore, WritesThreeSecondsAfterTheLastChange)
{
    const auto name = "Delayed-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    SettingsStore store (name);
    const auto file = store.getSettingsFile();
    auto* settings = store.getUserSettings();

    settings->setValue ("first", 1);
    zktest::runMessageLoopUntil ([] { return false; }, 2000);
    EXPECT_FALSE (file.exists());

    settings->setValue ("second", 2);
    const auto secondChange = juce::Time::getMillisecondCounter();
    zktest::runMessageLoopUntil ([] { return false; }, 2500);
    EXPECT_FALSE (file.exists()); // 4500 ms after the first change, 2500 ms after the second

    ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return file.exists(); }, 3000));
    const auto elapsed = juce::Time::getMillisecondCounter() - secondChange;
    EXPECT_GE (elapsed, 2900u);
    EXPECT_LT (elapsed, 4500u);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("first") && text.contains ("second"));
}

// A write asked for in the background lands without the caller waiting for it; what changed after it
// was asked for is written when the store goes, after the write in flight.
TEST (SettingsStore, ABackgroundWriteLandsAndTheStoreWritesWhatIsLeftWhenItGoes)
{
    const auto name = "Background-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000)) + ".xml";
    juce::File file;
    {
        SettingsStore store (name);
        file = store.getSettingsFile();
        auto* settings = store.getUserSettings();

        settings->setValue ("recent", "first <a/> & more");
        store.saveInBackground();
        EXPECT_FALSE (settings->needsToBeSaved());
        ASSERT_TRUE (zktest::runMessageLoopUntil ([&] { return file.loadFileAsString().contains ("first"); }, 20000));
        EXPECT_EQ (SettingsStore (name).getUserSettings()->getValue ("recent"), "first <a/> & more") << "read back as written";

        settings->setValue ("recent", "second");
        store.saveInBackground();
        settings->setValue ("other", 7);
    }

    SettingsStore reopened (name);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("recent"), "second");
    EXPECT_EQ (reopened.getUserSettings()->getIntValue ("other"), 7);
}
