// The account dialog: its text and buttons by login state, and the account pages opened through the
// desktop opener (a stand-in "xdg-open" first on PATH records what it is given).
#include "AccountTestSupport.h"

#include "ui/browser/ZKMyAccountModal.h"

using namespace accounttest;

namespace
{
class MyAccount : public AccountFixture
{
protected:
    void SetUp() override
    {
        // The real opener, with a stand-in program that writes its argument into a file.
        ZKShellPlatform::setWebPageOpener ({});
        const auto bin = folder.getChildFile ("bin");
        bin.createDirectory();
        const auto script = bin.getChildFile ("xdg-open");
        // Each launch appends its first argument as one line, so the number of lines is the number
        // of launches. The quotes around $1 keep an address with & or ? in one piece, and line
        // ends are forced to \n for the shell.
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission (true);
        // Kept before PATH is changed: the environment belongs to the whole process, so TearDown
        // has to put the old value back for the tests that follow.
        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    void TearDown() override { ::setenv ("PATH", oldPath.toRawUTF8(), 1); }

    // The route has to answer before login is called; the result arrives later, so the method
    // waits for the logged-in state rather than for the call.
    void logIn (const juce::String& token)
    {
        server.setRoute ("/store/api/auth/login", StoreTestServer::answer (200, tokenReply (token)));
        processor->onlineManager.login ("me@example.com", "pw");
        ASSERT_TRUE (waitFor ([&] { return processor->onlineManager.isLoggedIn(); }));
    }

    ZKMyAccountModal& show()
    {
        auto modal = ZKShellFactories::get().makeMyAccount (*processor);
        modals().showModal (modal, 400, 210, true);
        return *dynamic_cast<ZKMyAccountModal*> (modal.get());
    }

    // A record not yet written reads as empty text and gives no lines. Trimming the end drops the
    // newline after the last address, so nothing but addresses is counted.
    juce::StringArray opened() { return juce::StringArray::fromLines (record.loadFileAsString().trimEnd()); }

    juce::File record = folder.getChildFile ("opened.txt");
    juce::String oldPath;
};
} // namespace

TEST_F (MyAccount, LoggedOutThereIsOnlyTheStatus)
{
    open();
    auto& account = show();
    EXPECT_EQ (account.titleLabel.getText(), "MY ACCOUNT");
    EXPECT_EQ (account.statusLabel.getText(), "You are not currently logged in.");
    for (auto* button : { &account.accountDetailsButton, &account.changePasswordButton, &account.deleteAccountButton })
        EXPECT_EQ (button->getParentComponent(), nullptr);
    snapshot (account, "account_my_account_logged_out");
}

TEST_F (MyAccount, EachButtonOpensItsPageLoggedInAndNothingAfterALogout)
{
    open();
    logIn ("tok-acct-77310");
    auto& account = show();
    EXPECT_EQ (account.statusLabel.getText(), "You are currently logged in as me@example.com");
    EXPECT_EQ (account.accountDetailsButton.getBounds().getWidth(), 180);
    // Half of the 400 pixels show() gives the dialog: a button 180 wide runs from 110 to 290.
    EXPECT_EQ (account.accountDetailsButton.getBounds().getCentreX(), 200);
    snapshot (account, "account_my_account_logged_in");

    const std::pair<juce::Button*, const char*> table[] = {
        { &account.accountDetailsButton, "/my-account/" },
        { &account.changePasswordButton, "/my-account/edit-account/" },
        { &account.deleteAccountButton, "/my-account/wpf-delete-account/" },
    };
    size_t count = 0;
    for (const auto& [button, path] : table)
    {
        SCOPED_TRACE (path);
        click (*button);
        ++count;
        // The recording program is a separate process and may write after the click has returned,
        // so the line count is awaited: 1, 2, then 3.
        ASSERT_TRUE (waitFor ([&] { return (size_t) opened().size() == count; }));
        const juce::String address = opened()[(int) count - 1];
        EXPECT_TRUE (address.startsWith (server.url ("/?rest_route=/simple-jwt-login/v1/autologin"))) << address;
        EXPECT_TRUE (address.contains ("redirectUrl={{site_url}}" + juce::String (path) + "&")) << address;
        EXPECT_TRUE (address.endsWith ("&JWT=tok-acct-77310")) << address;
        EXPECT_TRUE (modals().isOnStack (&account));
    }

    // The open dialog keeps its contents; after the logout its buttons open nothing.
    processor->onlineManager.logout();
    EXPECT_EQ (account.statusLabel.getText(), "You are currently logged in as me@example.com");
    click (account.accountDetailsButton);
    flushMessages();
    EXPECT_EQ (opened().size(), 3);

    // A failed launch names the page without the token.
    ::setenv ("PATH", "/nonexistent", 1);
    // Logging in again is needed, as the logout above leaves the buttons without effect; only then
    // does the click get as far as the launch that PATH makes fail.
    logIn ("tok-acct-77310");
    click (account.changePasswordButton);
    EXPECT_TRUE (wholeLog().contains ("Unable to open the web page '" + server.url ("/") + "'"));
    EXPECT_FALSE (wholeLog().contains ("tok-acct-77310"));
}
