#pragma once

#include "store/ZKOnlineManager.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"
#include "ui/widgets/ZKWebLinkButton.h"

#include <memory>

class ZKAudioProcessor;
class ZKLoginModal;

// The first step: why an account is needed, and whether the user has one.
class ZKLoginStep1Panel : public juce::Component,
                          private juce::Button::Listener
{
public:
    ZKLoginStep1Panel (ZKLoginModal& loginModal, bool partOfWelcome);
    ~ZKLoginStep1Panel() override;

    void resized() override;

    ZKLoginModal* loginModal;
    juce::ImageButton closeButton;
    ZKLabel titleLabel { "welcome", "WELCOME" };
    ZKLabel textLabel { "textLabel", "In order to download samples within Corvalinthrop, you must have a free Corvalinthrop "
                                     "account. Do you already have an account?" };
    juce::TextButton yesButton { "YES" };
    juce::TextButton signUpButton { "NO, SIGN ME UP" };

private:
    void buttonClicked (juce::Button* button) override;
};

// E-mail address and password.
class ZKLoginPanel : public juce::Component,
                     private juce::Button::Listener,
                     private juce::TextEditor::Listener
{
public:
    ZKLoginPanel (ZKOnlineManager& onlineManager, ZKLoginModal& loginModal);
    ~ZKLoginPanel() override;

    void resized() override;

    // Checks the form and hands it to the store client.
    void submit();

    ZKOnlineManager& onlineManager;
    ZKLoginModal* loginModal;
    juce::ImageButton backButton;
    ZKLabel titleLabel { "login", "LOGIN" };
    ZKLabel emailLabel { "emailLabel", "Email Address: " };
    juce::TextEditor emailEditor { "email" };
    ZKLabel passwordLabel { "passwordLabel", "Password: " };
    juce::TextEditor passwordEditor { "password", (juce::juce_wchar) '*' };
    juce::TextButton loginButton { "Login" };
    ZKWebLinkButton forgotPasswordLink { "Forgot password" };

private:
    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
};

// A new account: name, e-mail address, password typed twice.
class ZKRegisterPanel : public juce::Component,
                        private juce::Button::Listener,
                        private juce::TextEditor::Listener
{
public:
    ZKRegisterPanel (ZKOnlineManager& onlineManager, ZKLoginModal& loginModal);
    ~ZKRegisterPanel() override;

    void resized() override;

    // Checks the form and asks the store client to create the account.
    void submit();

    ZKOnlineManager& onlineManager;
    ZKLoginModal* loginModal;
    juce::ImageButton backButton;
    ZKLabel titleLabel { "screenTitle", "SIGN UP" };
    ZKLabel nameLabel { "nameLabel", "Name: " };
    juce::TextEditor firstNameEditor { "firstName" };
    juce::TextEditor lastNameEditor { "lastName" };
    ZKLabel emailLabel { "emailLabel", "Email Address: " };
    juce::TextEditor emailEditor { "email" };
    ZKLabel passwordLabel { "passwordLabel", "Password: " };
    juce::TextEditor passwordEditor { "password", (juce::juce_wchar) '*' };
    juce::TextEditor confirmPasswordEditor { "password", (juce::juce_wchar) '*' };
    juce::TextButton registerButton { "REGISTER" };

private:
    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void registrationAnswered (bool success, const juce::String& message);
};

// Login and sign-up in one dialog: the welcome step, the login form and the sign-up form, one of
// them visible at a time. It closes when a login succeeds (in the welcome, the library-location
// dialog takes its place when no usable folder is set) and shows the store's reason when one fails.
class ZKLoginModal : public ZKModal,
                     public ZKOnlineManager::Listener
{
public:
    ZKLoginModal (ZKAudioProcessor& processor, ZKOnlineManager& onlineManager, bool partOfWelcome);
    ~ZKLoginModal() override;

    // 0 the welcome step, 1 the sign-up form, 2 the login form.
    void setStep (int step);
    int getStep() const noexcept { return currentStep; }
    int getPreviousStep() const noexcept { return previousStep; }
    void returnToPreviousStep() { setStep (previousStep); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isLoginModal() override { return true; }
    // Escape goes back from a form as its back button does, and closes the first step.
    void escapeKeyPressed() override;
    // A form's first field; the dialog itself on the first step.
    juce::Component& getDefaultFocusComponent() override;

    // The opening size: 400 x 180, or 150 high when the dialog layer is less than 180 high.
    static juce::Rectangle<int> getSizeFor (int layerHeight);

    ZKAudioProcessor& processor;
    ZKOnlineManager& onlineManager;

    // ZKOnlineManager::Listener
    void loginSucceeded() override;
    void loginFailed (juce::String message) override;

private:
    int currentStep = 0;
    int previousStep = 0;

public:
    std::unique_ptr<ZKLoginPanel> loginPanel;
    ZKLoginStep1Panel step1Panel;
    ZKRegisterPanel registerPanel;
    const bool partOfWelcome;

private:
    JUCE_DECLARE_NON_COPYABLE (ZKLoginModal)
};

// Opens a page of the store web site (a path beginning with "/") in the user's browser.
bool openStoreWebSitePage (const juce::String& path);
