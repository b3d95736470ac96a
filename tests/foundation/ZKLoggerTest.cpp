#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
struct LoggerTest : ::testing::Test
{
    void TearDown() override { ZKLogger::deleteInstance(); }

    static ZKLogger& logger()
    {
        auto* instance = ZKLogger::getInstance();
        EXPECT_NE (instance, nullptr);
        return *instance;
    }
};
} // namespace

TEST_F (LoggerTest, WritesLinesAtOrAboveThresholdOnMessageThreadOnly)
{
    auto& log = logger();
    EXPECT_EQ (log.getThreshold(), 300);

    log.logDetail ("below-threshold");
    log.logStandard ("at-threshold");
    log.log (600, "from-message-thread");

    std::thread worker ([&log] { log.log (600, "from-worker-thread"); });
    worker.join();

    log.setThreshold (200);
    log.logDetail ("detail-after-lowering");
    log.logVerbose ("verbose-after-lowering");

    const auto text = log.getLogText();
    EXPECT_TRUE (text.contains ("Corvalinthrop 1.12.13"));
    EXPECT_FALSE (text.contains ("below-threshold"));
    EXPECT_TRUE (text.contains ("at-threshold"));
    EXPECT_TRUE (text.contains ("from-message-thread"));
    EXPECT_FALSE (text.contains ("from-worker-thread"));
    EXPECT_TRUE (text.contains ("detail-after-lowering"));
    EXPECT_FALSE (text.contains ("verbose-after-lowering"));

    // Each line: "YYYY-MM-DD HH:MM:SS.mmm: message".
    auto lines = juce::StringArray::fromLines (text);
    lines.removeEmptyStrings();
    bool found = false;
    for (const auto& l : lines)
        if (l.endsWith (": at-threshold"))
        {
            found = true;
            EXPECT_EQ (l.length(), juce::String ("2026-12-16 16:09:27.045: at-threshold").length());
            EXPECT_EQ (l[19], '.');
        }
    EXPECT_TRUE (found);
}

TEST_F (LoggerTest, FileNameAndFolder)
{
    EXPECT_EQ (ZKLogger::makeFileNameRoot (42), "ZKLog_00042_");
    EXPECT_EQ (ZKLogger::makeFileNameRoot (99998), "ZKLog_99998_");

    const auto file = logger().getLogFile();
    EXPECT_EQ (logger().getLogFolder(), getFallbackAppDataFolder());
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (std::regex_match (file.getFileName().toStdString(),
                                   std::regex (R"(ZKLog_\d{5}_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d( \(\d+\))?\.log)")))
        << file.getFileName();

    const auto stamp = ZKLogger::formatTimeStamp (juce::Time (2026, 11, 16, 16, 9, 27, 5, true));
    EXPECT_EQ (stamp, "2026-12-16 16:09:27.005");
}

TEST_F (LoggerTest, PrunesOnlyOwnOldLogFilesDownToTwoLevels)
{
    const auto folder = zktest::makeTempFolder ("logs");
    // Whole seconds: modification times are stored with a resolution of one second.
    const juce::int64 now = juce::Time::currentTimeMillis() / 1000 * 1000;
    const juce::int64 sevenDays = 7LL * 86400 * 1000;

    const auto make = [&] (const juce::String& path, juce::int64 modified) {
        auto f = folder.getChildFile (path);
        f.create();
        f.setLastModificationTime (juce::Time (modified));
        return f;
    };

    const auto exactlySeven = make ("ZKLog_00001_a.log", now - sevenDays);
    const auto justOlder = make ("ZKLog_00002_b.log", now - sevenDays - 1000);
    const auto recent = make ("ZKLog_00003_c.log", now - 1000);
    const auto foreignLog = make ("Sample Libraries/Strings/recording.log", now - 5 * sevenDays);
    const auto foreignTopLog = make ("notes.log", now - 5 * sevenDays);
    const auto twoDown = make ("a/b/ZKLog_00004_d.log", now - 5 * sevenDays);
    const auto threeDown = make ("a/b/c/ZKLog_00005_e.log", now - 5 * sevenDays);

    logger().deleteOldLogFiles (folder, now);

    EXPECT_TRUE (exactlySeven.existsAsFile());
    EXPECT_FALSE (justOlder.existsAsFile());
    EXPECT_TRUE (recent.existsAsFile());
    EXPECT_TRUE (foreignLog.existsAsFile());
    EXPECT_TRUE (foreignTopLog.existsAsFile());
    EXPECT_FALSE (twoDown.existsAsFile());
    EXPECT_TRUE (threeDown.existsAsFile());
}

TEST_F (LoggerTest, SharedInstanceLivesUntilLastHolderReleasesIt)
{
    ZKLogger::acquire();
    ZKLogger::acquire();
    const auto firstFile = logger().getLogFile();

    ZKLogger::deleteInstance(); // one plug-in instance goes away
    EXPECT_EQ (logger().getLogFile(), firstFile);

    ZKLogger::deleteInstance(); // the last one goes away: the log is closed
    const auto secondFile = logger().getLogFile();
    EXPECT_NE (secondFile, firstFile);
    EXPECT_EQ (logger().getThreshold(), 300);
}
