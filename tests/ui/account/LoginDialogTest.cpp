// The login dialog against the loopback store: its steps, its checks, the store's answers in the
// welcome flow and from the menu, and what never reaches the log.
#include "AccountTestSupport.h"

#include "ui/browser/ZKLoginModal.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"
#include "ui/shell/ZKWelcomeModal.h"

using namespace accounttest;

namespace
{
class LoginDialog : public AccountFixture
{
protected:
    // The login dialog as the main menu opens it.
    ZKLoginModal& openFromMenu()
    {
        open();
        auto login = ZKShellFactories::get().makeLogin (*processor);
        const auto size = ZKLoginModal::getSizeFor (modals().getHeight());
        modals().showModal (login, size.getWidth(), size.getHeight(), true);
        return *dynamic_cast<ZKLoginModal*> (login.get());
    }

    // The login dialog as the welcome opens it, with the library folder in the given state.
    ZKLoginModal& openFromWelcome (bool folderStored, int layerHeight = 375)
    {
        if (! folderStored)
            settings().removeValue ("sampleLibraryDirectory");
        open();
        editor->setSize (812, layerHeight);
        modals().setBounds (0, 0, 812, layerHeight);
        modals().showModal (std::make_shared<ZKWelcomeModal> (*processor), 320, 300, false);
        click (top<ZKWelcomeModal>()->nextButton);
        auto* login = top<ZKLoginModal>();
        EXPECT_NE (login, nullptr);
        return *login;
    }

    juce::Component* visiblePanel (ZKLoginModal& login)
    {
        juce::Component* shown = nullptr;
        for (auto* panel : std::initializer_list<juce::Component*> { &login.step1Panel, login.loginPanel.get(), &login.registerPanel })
            if (panel->isVisible())
            {
                EXPECT_EQ (shown, nullptr) << "two panels visible";
                shown = panel;
            }
        return shown;
    }

    int authRequests() { return server.getRequests ("/store/api/auth/login").size() + server.getRequests ("/store/api/auth/register").size(); }
};
} // namespace

TEST_F (LoginDialog, StepsFollowTheButtonsAndBackReturnsToTheWelcomeStep)
{
    auto& login = openFromMenu();
    auto& step1 = login.step1Panel;
    auto& form = *login.loginPanel;
    auto& signUp = login.registerPanel;

    EXPECT_EQ (step1.titleLabel.getText(), "ACCOUNT");
    EXPECT_TRUE (step1.closeButton.isVisible() && step1.closeButton.getParentComponent() == &step1);
    EXPECT_EQ (form.titleLabel.getText(), "LOGIN");
    EXPECT_EQ (signUp.titleLabel.getText(), "REGISTER");

    const struct { juce::Button* button; juce::Component* shown; int step; } table[] = {
        { &step1.yesButton, &form, 2 },   { &form.backButton, &step1, 0 },
        { &step1.signUpButton, &signUp, 1 }, { &signUp.backButton, &step1, 0 },
        { &step1.yesButton, &form, 2 },
    };

    type (form.emailEditor, "kept@example.com");
    for (const auto& row : table)
    {
        click (*row.button);
        EXPECT_EQ (visiblePanel (login), row.shown);
        EXPECT_EQ (login.getStep(), row.step);
    }
    // Earlier input is still there when the form comes back.
    EXPECT_EQ (form.emailEditor.getText(), "kept@example.com");
    EXPECT_EQ (form.passwordEditor.getPasswordCharacter(), (juce::juce_wchar) '*');

    click (form.backButton);
    click (step1.closeButton);
    EXPECT_FALSE (modals().isOnStack (&login));
}

TEST_F (LoginDialog, InTheWelcomeThereIsNoCloseButtonAndTheSizeFollowsTheLayer)
{
    for (const int layerHeight : { 375, 170 })
    {
        SCOPED_TRACE (layerHeight);
        auto& login = openFromWelcome (true, layerHeight);
        EXPECT_EQ (login.step1Panel.titleLabel.getText(), "WELCOME - STEP 1/2");
        EXPECT_EQ (login.step1Panel.closeButton.getParentComponent(), nullptr);
        EXPECT_EQ (login.getBounds().getWidth(), 400);
        EXPECT_EQ (login.getBounds().getHeight(), layerHeight < 180 ? 150 : 180);

        const juce::String suffix (layerHeight < 180 ? "_150" : "_180");
        snapshot (login, "account_login_step1" + suffix);
        click (login.step1Panel.yesButton);
        snapshot (login, "account_login_form" + suffix);
        click (login.loginPanel->backButton);
        click (login.step1Panel.signUpButton);
        snapshot (login, "account_login_register" + suffix);

        // Every child of the shown form lies inside the dialog.
        for (auto* child : login.registerPanel.getChildren())
            EXPECT_TRUE (login.getLocalBounds().contains (child->getBounds())) << child->getName();
        close();
    }
}

TEST_F (LoginDialog, OnlyTheFirstFailingCheckIsShownAndNothingIsSent)
{
    auto& login = openFromMenu();
    auto& form = *login.loginPanel;
    auto& signUp = login.registerPanel;

    const struct { const char* email; const char* password; const char* expected; } loginTable[] = {
        { "", "", "Email can not be blank." },
        { "", "secret", "Email can not be blank." },
        { "a@example.com", "", "Password can not be blank." },
    };
    click (login.step1Panel.yesButton);
    for (const auto& row : loginTable)
    {
        type (form.emailEditor, row.email);
        type (form.passwordEditor, row.password);
        click (form.loginButton);
        EXPECT_EQ (modals().getNumEntries(), 2) << row.expected;
        EXPECT_EQ (topMessage(), row.expected);
        click (top<ZKSimpleMessageModal>()->okButton);
    }

    const struct { const char* email; const char* password; const char* confirm; const char* expected; } signUpTable[] = {
        { "", "", "", "Email can not be blank." },
        { "a@example.com", "", "x", "Password can not be blank." },
        { "a@example.com", "secret", "", "The two passwords you entered do not match." },
        { "a@example.com", "Secret", "secret", "The two passwords you entered do not match." },
    };
    click (form.backButton);
    click (login.step1Panel.signUpButton);
    for (const auto& row : signUpTable)
    {
        type (signUp.emailEditor, row.email);
        type (signUp.passwordEditor, row.password);
        type (signUp.confirmPasswordEditor, row.confirm);
        click (signUp.registerButton);
        EXPECT_EQ (modals().getNumEntries(), 2) << row.expected;
        EXPECT_EQ (topMessage(), row.expected);
        click (top<ZKSimpleMessageModal>()->okButton);
    }

    EXPECT_EQ (authRequests(), 0);
    EXPECT_EQ (login.getStep(), 1);
}

TEST_F (LoginDialog, ReturnLogsInOnlyFromThePasswordAndARefusalIsShownOverTheDialog)
{
    server.setRoute ("/store/api/auth/login", StoreTestServer::answer (401, StoreTestServer::object ({ { "error", "no" } })));
    auto& login = openFromMenu();
    auto& form = *login.loginPanel;
    click (login.step1Panel.yesButton);

    type (form.emailEditor, " user@example.com");
    type (form.passwordEditor, "TopSecret-Pw-731");
    pressReturn (form.emailEditor);
    EXPECT_EQ (modals().getNumEntries(), 1);

    pressReturn (form.passwordEditor);
    ASSERT_TRUE (waitFor ([&] { return topMessage().isNotEmpty(); }));
    EXPECT_EQ (topMessage(), "The username or password you entered does not match our records.");
    EXPECT_TRUE (modals().isOnStack (&login));
    EXPECT_EQ (form.emailEditor.getText(), " user@example.com");

    // Sent exactly as typed.
    const auto requests = server.getRequests ("/store/api/auth/login");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["form"]["email"].toString(), " user@example.com");

    // The forgotten-password page opens in the browser; the dialog stays.
    click (form.forgotPasswordLink);
    EXPECT_EQ (desktop.pagesOpened, juce::StringArray (server.url ("/my-account/lost-password/")));
    EXPECT_TRUE (modals().isOnStack (&login));
    EXPECT_FALSE (wholeLog().contains ("TopSecret-Pw-731"));
}

TEST_F (LoginDialog, ALoginFromTheMenuClosesTheDialogWhateverTheFolder)
{
    settings().removeValue ("sampleLibraryDirectory");
    server.setRoute ("/store/api/auth/login", StoreTestServer::answer (200, tokenReply ("tok-menu-5521")));
    auto& login = openFromMenu();
    auto* raw = &login;
    ASSERT_TRUE (modals().isOnStack (raw));
    click (login.step1Panel.yesButton);
    type (login.loginPanel->emailEditor, "user@example.com");
    type (login.loginPanel->passwordEditor, "pw");
    click (login.loginPanel->loginButton);

    ASSERT_TRUE (waitFor ([&] { return ! modals().isOnStack (raw); })) << topMessage();
    EXPECT_EQ (top<ZKSimpleMessageModal>(), nullptr);
    EXPECT_TRUE (processor->onlineManager.isLoggedIn());
}

TEST_F (LoginDialog, InTheWelcomeALoginWithoutAFolderLeadsToTheLocationDialogAtTheLoginSize)
{
    server.setRoute ("/store/api/auth/login", StoreTestServer::answer (200, tokenReply ("tok-welcome-8812")));

    for (const int layerHeight : { 375, 170 })
    {
        SCOPED_TRACE (layerHeight);
        auto& login = openFromWelcome (false, layerHeight);
        click (login.step1Panel.yesButton);
        type (login.loginPanel->emailEditor, "user@example.com");
        type (login.loginPanel->passwordEditor, "pw-welcome");
        pressReturn (login.loginPanel->passwordEditor);

        ASSERT_TRUE (waitFor ([&] { return top<ZKSpecifySampleLibraryLocationModal>() != nullptr; }));
        EXPECT_EQ (modals().getNumEntries(), 1);
        auto* location = top<ZKSpecifySampleLibraryLocationModal>();
        EXPECT_EQ (location->getWidth(), 400);
        EXPECT_EQ (location->getHeight(), layerHeight < 180 ? 150 : 180);
        EXPECT_EQ (location->titleLabel.getText(), "WELCOME - STEP 2/2");
        flushMessages();
        close();
        processor->onlineManager.logout();
    }
}

TEST_F (LoginDialog, InTheWelcomeALoginWithAFolderOnlyCloses)
{
    server.setRoute ("/store/api/auth/login", StoreTestServer::answer (200, tokenReply ("tok-folder-1")));
    auto& login = openFromWelcome (true);
    click (login.step1Panel.yesButton);
    type (login.loginPanel->emailEditor, "user@example.com");
    type (login.loginPanel->passwordEditor, "pw");
    click (login.loginPanel->loginButton);
    ASSERT_TRUE (waitFor ([&] { return modals().getNumEntries() == 0; }));
}

TEST_F (LoginDialog, ASignUpInTheWelcomeShowsTheMessageClosesAndGoesNoFurther)
{
    settings().removeValue ("sampleLibraryDirectory");
    server.setRoute ("/store/api/auth/register", StoreTestServer::answer (200, tokenReply ("tok-signup-4410")));
    auto& login = openFromWelcome (false);
    auto* raw = &login;
    click (login.step1Panel.signUpButton);
    auto& form = login.registerPanel;
    type (form.emailEditor, "new@example.com");
    type (form.passwordEditor, "Pw-Signup-99");
    type (form.confirmPasswordEditor, "Pw-Signup-99");
    pressReturn (form.confirmPasswordEditor);

    ASSERT_TRUE (waitFor ([&] { return topMessage().isNotEmpty(); }));
    EXPECT_EQ (topMessage(), "Registration successful. Welcome! Click the BROWSE button in the header to go to the Sample Library.");
    EXPECT_EQ (modals().getNumEntries(), 1);
    EXPECT_FALSE (modals().isOnStack (raw));
    flushMessages();
    EXPECT_EQ (top<ZKSpecifySampleLibraryLocationModal>(), nullptr);

    // Empty names are sent as they are.
    const auto requests = server.getRequests ("/store/api/auth/register");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["form"]["first_name"].toString(), "");
    EXPECT_EQ (requests[0]["form"]["last_name"].toString(), "");
    EXPECT_EQ (requests[0]["form"]["email"].toString(), "new@example.com");
    EXPECT_FALSE (wholeLog().contains ("Pw-Signup-99"));
    EXPECT_FALSE (wholeLog().contains ("tok-signup-4410"));
}

TEST_F (LoginDialog, ASignUpRefusalShowsTheStoresTextOverTheForm)
{
    auto errors = StoreTestServer::object ({ { "errors", StoreTestServer::object ({ { "email", StoreTestServer::array ({ "Email taken." }) } }) } });
    server.setRoute ("/store/api/auth/register", StoreTestServer::answer (422, errors));
    auto& login = openFromMenu();
    click (login.step1Panel.signUpButton);
    type (login.registerPanel.emailEditor, "taken@example.com");
    type (login.registerPanel.passwordEditor, "pw");
    type (login.registerPanel.confirmPasswordEditor, "pw");
    click (login.registerPanel.registerButton);

    ASSERT_TRUE (waitFor ([&] { return topMessage().isNotEmpty(); }));
    EXPECT_TRUE (topMessage().contains ("Email taken.")) << topMessage();
    EXPECT_TRUE (modals().isOnStack (&login));
    EXPECT_EQ (login.registerPanel.emailEditor.getText(), "taken@example.com");
}

TEST_F (LoginDialog, ASignUpAnsweredAfterTheDialogClosedTouchesNothing)
{
    auto reply = StoreTestServer::answer (200, tokenReply ("tok-late-1"));
    reply.getDynamicObject()->setProperty ("delay_ms", 400);
    server.setRoute ("/store/api/auth/register", reply);

    auto& login = openFromMenu();
    click (login.step1Panel.signUpButton);
    type (login.registerPanel.emailEditor, "late@example.com");
    type (login.registerPanel.passwordEditor, "pw");
    type (login.registerPanel.confirmPasswordEditor, "pw");
    click (login.registerPanel.registerButton);
    ASSERT_TRUE (waitFor ([&] { return server.getRequests ("/store/api/auth/register").size() == 1; }));

    clickBackground (modals());
    flushMessages();
    EXPECT_EQ (modals().getNumEntries(), 0);

    // The answer arrives with the dialog gone: nothing is shown.
    ASSERT_TRUE (waitFor ([&] { return processor->onlineManager.isLoggedIn(); }));
    flushMessages();
    EXPECT_EQ (modals().getNumEntries(), 0);
}
