// The latest-version lookup and the version comparison.
#include "StoreTestSupport.h"
#include "store/ZKVersionInfo.h"

using S = StoreTestServer;

TEST (StoreVersion, NewerThanTheProgramsOwnVersion)
{
    const std::pair<const char*, bool> cases[] = {
        { "1.12.14", true }, { "1.13", true }, { "2", true }, { "1.12.13", false }, { "1.12.13.5", false },
        { "1.12", false }, { "v1.13.0", false }, { "1.12.13-beta", false }, { "1.12.14-beta", true }, { "", false },
        { "1..14", false }, { "1.12.9", false },
    };

    for (auto& [text, newer] : cases)
        EXPECT_EQ (ZKVersionInfo (text, {}).isNewerThanCurrentVersion(), newer) << text;

    EXPECT_TRUE (isVersionTextNewer ("2.0.1", "2.0.0"));
    EXPECT_FALSE (isVersionTextNewer ("2.0.0", "2.0.0"));
}

TEST_F (StoreClientTest, LatestVersionIsReadFromTheVersionsFile)
{
    const auto path = juce::String ("/corvalinthrop-versions.json");

    server.setRoute (path, S::answer (200, S::object ({ { "tag_name", "1.13.0" }, { "body", "Notes" }, { "extra", 1 } })));
    auto info = fetchLatestVersionInfo ("VST3");
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (info->version, "1.13.0");
    EXPECT_EQ (info->releaseNotes, "Notes");
    EXPECT_TRUE (info->isNewerThanCurrentVersion());

    auto query = server.getRequests (path)[0]["query"];
#if JUCE_WINDOWS
    EXPECT_EQ (query["os"].toString(), "Windows");
#else
    EXPECT_EQ (query["os"].toString(), "Unknown");
#endif
    EXPECT_EQ (query["version"].toString(), "1.12.13");
    EXPECT_EQ (query["format"].toString(), "VST3");
    EXPECT_TRUE (query.getDynamicObject()->hasProperty ("host"));

    struct Case
    {
        juce::var answer;
        bool found;
        const char* notes;
    };
    const Case cases[] = {
        { S::answer (200, S::object ({ { "tag_name", "2.0" } })), true, "" },
        { S::answer (500, S::object ({ { "tag_name", "2.0" }, { "body", "x" } })), true, "x" },
        { S::object ({ { "status", 404 }, { "body", "<html>missing</html>" } }), false, "" },
        { S::answer (200, S::object ({})), false, "" },
        { S::answer (200, S::object ({ { "tag_name", "" } })), false, "" },
        { S::answer (200, S::array ({ "2.0" })), false, "" },
    };

    for (auto& c : cases)
    {
        server.setRoute (path, c.answer);
        auto result = fetchLatestVersionInfo ("Standalone");
        ASSERT_EQ (result != nullptr, c.found) << juce::JSON::toString (c.answer, true);

        if (result != nullptr)
            EXPECT_EQ (result->releaseNotes, juce::String (c.notes));
    }

    // A site that never answers gives nothing, in bounded time (not under Wine: see
    // exchangeCutShortUnderWine).
    if (! zktest::runsUnderWine())
    {
        server.setRoute (path, S::object ({ { "hang", true } }));
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_EQ (fetchLatestVersionInfo ("VST3"), nullptr);
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 12000u);
    }

    // An unprotected address is never asked.
    zktest::setEnvironmentVariable ("CORVALINTHROP_VERSIONS_URL", "http://www.example.com/corvalinthrop-versions.json");
    EXPECT_EQ (fetchLatestVersionInfo ("VST3"), nullptr);
}
