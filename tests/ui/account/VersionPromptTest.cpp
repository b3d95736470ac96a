// The new-version prompt: the lookup against the loopback versions file, the editor's road to the
// prompt, its buttons and the setting they keep, and a lookup cut off when the editor goes.
#include "AccountTestSupport.h"

#include "foundation/ZKVersion.h"
#include "ui/browser/ZKVersionChecker.h"

using namespace accounttest;

namespace
{
const char* const versionsPath = "/corvalinthrop-versions.json";

class VersionPrompt : public AccountFixture
{
protected:
    juce::var release (const juce::String& tag, const juce::String& notes = "Faster loading.\nFixes.")
    {
        return StoreTestServer::answer (200, StoreTestServer::object ({ { "tag_name", tag }, { "body", notes } }));
    }

    bool storedDontQuery() { return settings().getBoolValue ("dontQueryForUpdate", false); }
};
} // namespace

TEST_F (VersionPrompt, TheLookupDecidesWhetherThePromptHasSomethingToShow)
{
    // Without a prompt factory the editor opened here brings up no prompt of its own, so the
    // requests counted below come from the checker made in each row.
    ZKShellFactories::get().makeVersionPrompt = {};
    open();

    // Release 1.13 shows the prompt; 1.12.13 and a 404 answer do not, though both cost a request.
    // With dontQuery set even 2.0 is not asked for: no request goes out and the title stays empty.
    const struct { juce::var answer; bool dontQuery; bool shown; int requests; } table[] = {
        { release ("1.13"), false, true, 1 },
        { release ("1.12.13"), false, false, 1 },
        { StoreTestServer::answer (404, StoreTestServer::object ({ { "message", "no file" } })), false, false, 1 },
        { release ("2.0"), true, false, 0 },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::JSON::toString (row.answer, true) + (row.dontQuery ? " (not asked)" : ""));
        server.setRoute (versionsPath, row.answer);
        // Has to be stored before the checker is made: its toggle already holds the setting right
        // after construction.
        settings().setValue ("dontQueryForUpdate", row.dontQuery);
        // The server keeps the requests of earlier rows, so each row is judged by the difference:
        // 0 or 1.
        const auto before = server.getRequests (versionsPath).size();

        ZKVersionChecker checker (*processor);
        EXPECT_EQ (checker.dontAskAgainToggle.getToggleState(), row.dontQuery);
        EXPECT_EQ (checker.checkForUpdates(), row.shown);
        flushMessages();

        const auto requests = server.getRequests (versionsPath);
        EXPECT_EQ (requests.size() - before, row.requests);
        if (row.requests > 0)
            EXPECT_EQ (requests.getLast()["query"]["version"].toString(), ZKVersion::text());
        EXPECT_EQ (checker.titleLabel.getText(),
                   row.shown ? "Corvalinthrop Version " + row.answer["json"]["tag_name"].toString() : juce::String());
    }
}

TEST_F (VersionPrompt, TheEditorShowsTheNewVersionAtItsSize)
{
    // The route is set before open(), because opening the editor is what starts the lookup.
    server.setRoute (versionsPath, release ("1.13", "Line one\nLine two"));
    open();

    ASSERT_TRUE (waitFor ([&] { return top<ZKVersionChecker>() != nullptr; }));
    auto& prompt = *top<ZKVersionChecker>();
    EXPECT_EQ (prompt.getBounds().getWidth(), 500);
    EXPECT_EQ (prompt.getBounds().getHeight(), 280);
    EXPECT_EQ (prompt.titleLabel.getText(), "Corvalinthrop Version 1.13");
    EXPECT_EQ (prompt.releaseNotesEditor.getText(), "Line one\nLine two");

    // The two buttons leave 30 pixels at either side of the 500 and 40 between them (30 to 230,
    // 270 to 470); the toggle sits under Cancel, 5 pixels below its lower edge at 245.
    const std::pair<juce::Component*, juce::Rectangle<int>> geometry[] = {
        { &prompt.titleLabel, { 36, 10, 454, 25 } },   { &prompt.messageLabel, { 36, 40, 454, 25 } },
        { &prompt.releaseNotesEditor, { 10, 84, 480, 116 } }, { &prompt.downloadButton, { 30, 210, 200, 35 } },
        { &prompt.cancelButton, { 270, 210, 200, 35 } }, { &prompt.dontAskAgainToggle, { 270, 250, 200, 20 } },
    };
    for (const auto& [component, bounds] : geometry)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
    snapshot (prompt, "account_version_prompt");
}

TEST_F (VersionPrompt, OnlyCancelKeepsTheToggle)
{
    ZKShellFactories::get().makeVersionPrompt = {};
    open();

    enum Action { download, cancel, outside };
    // The ticked rows tell the three ways out apart: download opens the page but forgets the tick,
    // cancel stores it, and a click outside does neither.
    const struct { bool ticked; Action action; bool stored; bool pageOpened; } table[] = {
        { true, download, false, true }, { true, cancel, true, false },
        { false, cancel, false, false }, { true, outside, false, false },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE ((int) row.action);
        // The ticked cancel row stores true; without the removal that value would carry over into
        // the rows after it.
        settings().removeValue ("dontQueryForUpdate");
        desktop.pagesOpened.clear();
        auto prompt = std::make_shared<ZKVersionChecker> (*processor);
        modals().showModal (prompt, 500, 280, false);
        prompt->dontAskAgainToggle.setToggleState (row.ticked, juce::sendNotification);

        switch (row.action)
        {
            case download: click (prompt->downloadButton); break;
            case cancel:   click (prompt->cancelButton); break;
            case outside:  clickBackground (modals()); flushMessages(); break;
        }

        EXPECT_FALSE (modals().isOnStack (prompt.get()));
        EXPECT_EQ (storedDontQuery(), row.stored);
        EXPECT_EQ (desktop.pagesOpened,
                   row.pageOpened ? juce::StringArray (server.url ("/product/corvalinthrop-plugin/")) : juce::StringArray());
    }
}

// The body is 100000 bytes in chunks of 20, one every 50 ms: 5000 chunks, about 250 seconds. The
// lookup cannot end by itself within the test, so a quick close shows that it was interrupted.
TEST_F (VersionPrompt, AnEditorClosedDuringASlowLookupCutsItOff)
{
    // A body that trickles in (fast enough never to count as stalled) for longer than the editor
    // would wait for its runner.
    server.setRoute (versionsPath, StoreTestServer::object ({ { "drip", StoreTestServer::object ({ { "bytes", 100000 }, { "chunk", 20 },
                                                                                                { "interval_ms", 50 } }) } }));
    open();
    // Closing before the request has reached the server would test a lookup not yet begun.
    ASSERT_TRUE (waitFor ([&] { return server.getRequests (versionsPath).size() == 1; }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    close();
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;
    // Well inside the runner's 5000 ms, after which the thread would be killed.
    EXPECT_LT (took, 2500.0);
    // Delivers whatever the lookup had posted, now that the editor is gone; a message still
    // relying on it would show up here.
    flushMessages();
}
