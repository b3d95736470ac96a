#include "ui/browser/ZKLoginModal.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "store/ZKStoreSettings.h"
#include "ui/browser/ZKAccountPictures.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/shell/ZKShellStyle.h"
#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"

namespace
{
void styleLabel (ZKLabel& label, juce::Justification justification)
{
    label.setJustificationType (justification);
    label.setColour (juce::Label::textColourId, ZKShellStyle::titleGrey);
}

void styleTitle (ZKLabel& label)
{
    label.weight = ZKLabel::boldWeight;
    label.fontSize = 25.0f;
    label.updateFont();
    styleLabel (label, juce::Justification::centred);
}

void styleEditor (juce::TextEditor& editor, const juce::String& placeholder = {})
{
    editor.setMultiLine (false);
    editor.setJustification (juce::Justification::centredLeft);
    if (placeholder.isNotEmpty())
        editor.setTextToShowWhenEmpty (placeholder, juce::Colour (0xff808080));
}

void setUpIconButton (juce::ImageButton& button)
{
    ZKAccountPictures::setIconImages (button, ZKAccountPictures::getBackPicture());
}

// A row of the forms: its items stretch to the row's height.
juce::FlexBox makeRow()
{
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.alignItems = juce::FlexBox::AlignItems::stretch;
    return row;
}

// The back (or close) button, the title and an empty slot as wide as the button.
juce::FlexBox makeTitleRow (juce::Component& button, juce::Component& title)
{
    auto row = makeRow();
    row.items.add (juce::FlexItem (button).withWidth (46.0f));
    row.items.add (juce::FlexItem (title).withFlex (1.0f).withMargin ({ 0, 5, 0, 5 }));
    row.items.add (juce::FlexItem().withWidth (46.0f));
    return row;
}

// Lays the rows out top to bottom over the panel reduced by 10; every item may shrink.
void layOutRows (juce::Component& panel, std::vector<std::pair<juce::FlexBox, std::pair<float, float>>>& rows)
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    for (auto& [row, size] : rows)
        column.items.add (juce::FlexItem (row).withHeight (size.first).withMargin ({ 0, 0, size.second, 0 }));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (panel.getLocalBounds().reduced (10));
}
// The message for the first blank field of a form, checked in the order the forms show them; empty
// when both are filled.
juce::String blankFieldMessage (const juce::String& email, const juce::String& password)
{
    if (email.isEmpty())
        return "Email can not be blank.";
    if (password.isEmpty())
        return "Password can not be blank.";
    return {};
}
} // namespace

bool openStoreWebSitePage (const juce::String& path)
{
    auto site = ZKStoreSettings::getWebSiteUrl();
    while (site.endsWithChar ('/'))
        site = site.dropLastCharacters (1);
    return ZKShellPlatform::openWebPage (site + path);
}

//==============================================================================
ZKLoginStep1Panel::ZKLoginStep1Panel (ZKLoginModal& modal, bool partOfWelcome) : loginModal (&modal)
{
    titleLabel.setText (partOfWelcome ? "WELCOME - STEP 1/2" : "ACCOUNT", juce::dontSendNotification);
    styleTitle (titleLabel);
    addAndMakeVisible (titleLabel);

    styleLabel (textLabel, juce::Justification::centred);
    addAndMakeVisible (textLabel);

    setUpIconButton (closeButton);
    if (! partOfWelcome)
    {
        closeButton.addListener (this);
        addAndMakeVisible (closeButton);
    }

    for (auto* button : { &yesButton, &signUpButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
}

ZKLoginStep1Panel::~ZKLoginStep1Panel() = default;

void ZKLoginStep1Panel::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
        loginModal->closeModal();
    else if (button == &yesButton)
        loginModal->setStep (2);
    else if (button == &signUpButton)
        loginModal->setStep (1);
}

void ZKLoginStep1Panel::resized()
{
    auto answers = makeRow();
    answers.items.add (juce::FlexItem().withFlex (0.5f));
    answers.items.add (juce::FlexItem (yesButton).withFlex (1.0f).withMinWidth (100.0f));
    answers.items.add (juce::FlexItem().withWidth (20.0f));
    answers.items.add (juce::FlexItem (signUpButton).withFlex (1.0f).withMinWidth (100.0f));
    answers.items.add (juce::FlexItem().withFlex (0.5f));

    auto text = makeRow();
    text.items.add (juce::FlexItem (textLabel).withFlex (1.0f));

    std::vector<std::pair<juce::FlexBox, std::pair<float, float>>> rows;
    rows.push_back ({ makeTitleRow (closeButton, titleLabel), { 36.0f, 0.0f } });
    rows.push_back ({ text, { 70.0f, 0.0f } });
    rows.push_back ({ answers, { 30.0f, 10.0f } });
    layOutRows (*this, rows);
}

//==============================================================================
ZKLoginPanel::ZKLoginPanel (ZKOnlineManager& manager, ZKLoginModal& modal) : onlineManager (manager), loginModal (&modal)
{
    styleTitle (titleLabel);
    styleLabel (emailLabel, juce::Justification::centredRight);
    styleLabel (passwordLabel, juce::Justification::centredRight);
    styleEditor (emailEditor);
    styleEditor (passwordEditor);
    setUpIconButton (backButton);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &backButton, &titleLabel, &emailLabel, &emailEditor,
                                                                        &passwordLabel, &passwordEditor, &loginButton,
                                                                        &forgotPasswordLink })
        addAndMakeVisible (c);

    for (auto* button : std::initializer_list<juce::Button*> { &backButton, &loginButton, &forgotPasswordLink })
        button->addListener (this);
    passwordEditor.addListener (this);
}

ZKLoginPanel::~ZKLoginPanel() = default;

void ZKLoginPanel::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
        loginModal->returnToPreviousStep();
    else if (button == &loginButton)
        submit();
    else if (button == &forgotPasswordLink)
        openStoreWebSitePage ("/my-account/lost-password/");
}

void ZKLoginPanel::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor != &passwordEditor)
        return;

    loginButton.grabKeyboardFocus();
    submit();
}

void ZKLoginPanel::submit()
{
    // Both texts go to the store exactly as typed.
    const auto email = emailEditor.getText();
    const auto password = passwordEditor.getText();
    if (const auto message = blankFieldMessage (email, password); message.isNotEmpty())
    {
        loginModal->showMessage (message);
        return;
    }

    onlineManager.login (email, password);
}

void ZKLoginPanel::resized()
{
    auto field = [] (ZKLabel& label, juce::TextEditor& editor)
    {
        auto row = makeRow();
        row.items.add (juce::FlexItem (label).withWidth (200.0f).withMargin ({ 0, 5, 0, 0 }));
        row.items.add (juce::FlexItem (editor).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));
        return row;
    };

    auto buttons = makeRow();
    buttons.items.add (juce::FlexItem().withFlex (1.0f));
    buttons.items.add (juce::FlexItem (loginButton).withWidth (100.0f).withMargin ({ 0, 5, 0, 0 }));
    buttons.items.add (juce::FlexItem (forgotPasswordLink).withWidth (150.0f));

    std::vector<std::pair<juce::FlexBox, std::pair<float, float>>> rows;
    rows.push_back ({ makeTitleRow (backButton, titleLabel), { 36.0f, 10.0f } });
    rows.push_back ({ field (emailLabel, emailEditor), { 30.0f, 10.0f } });
    rows.push_back ({ field (passwordLabel, passwordEditor), { 30.0f, 10.0f } });
    rows.push_back ({ buttons, { 30.0f, 0.0f } });
    layOutRows (*this, rows);
}

//==============================================================================
ZKRegisterPanel::ZKRegisterPanel (ZKOnlineManager& manager, ZKLoginModal& modal) : onlineManager (manager), loginModal (&modal)
{
    titleLabel.setText ("REGISTER", juce::dontSendNotification);
    styleTitle (titleLabel);
    for (auto* label : { &nameLabel, &emailLabel, &passwordLabel })
        styleLabel (*label, juce::Justification::centredRight);

    styleEditor (firstNameEditor, "First Name");
    styleEditor (lastNameEditor, "Last Name");
    styleEditor (emailEditor, "name@example.com");
    styleEditor (passwordEditor, "Password");
    styleEditor (confirmPasswordEditor, "Re-type password");
    setUpIconButton (backButton);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &backButton, &titleLabel, &nameLabel, &firstNameEditor, &lastNameEditor, &emailLabel, &emailEditor,
             &passwordLabel, &passwordEditor, &confirmPasswordEditor, &registerButton })
        addAndMakeVisible (c);

    backButton.addListener (this);
    registerButton.addListener (this);
    confirmPasswordEditor.addListener (this);
}

ZKRegisterPanel::~ZKRegisterPanel() = default;

void ZKRegisterPanel::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
        loginModal->returnToPreviousStep();
    else if (button == &registerButton)
        submit();
}

void ZKRegisterPanel::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    if (&editor != &confirmPasswordEditor)
        return;

    registerButton.grabKeyboardFocus();
    submit();
}

void ZKRegisterPanel::submit()
{
    const auto email = emailEditor.getText();
    const auto password = passwordEditor.getText();
    if (const auto message = blankFieldMessage (email, password); message.isNotEmpty())
    {
        loginModal->showMessage (message);
        return;
    }

    if (password != confirmPasswordEditor.getText())
    {
        loginModal->showMessage ("The two passwords you entered do not match.");
        return;
    }

    // The answer may come after the dialog has gone (a click outside it meanwhile).
    juce::Component::SafePointer<ZKRegisterPanel> self (this);
    onlineManager.registerAccount (email, password, firstNameEditor.getText(), lastNameEditor.getText(),
                                   [self] (bool success, int, juce::String, juce::String message, juce::StringPairArray)
                                   {
                                       if (self != nullptr)
                                           self->registrationAnswered (success, message);
                                   });
}

void ZKRegisterPanel::registrationAnswered (bool success, const juce::String& message)
{
    auto* modal = loginModal;
    if (modal->dismissed || modal->modalManager == nullptr)
        return;

    if (! success)
    {
        modal->showMessage (message);
        return;
    }

    modal->showMessage ("Registration successful. Welcome! Click the BROWSE button in the header to go to the Sample Library.");
    // The manager may let go of the dialog here: nothing is touched after it.
    modal->closeModal();
}

void ZKRegisterPanel::resized()
{
    auto labelled = [] (ZKLabel& label)
    {
        auto row = makeRow();
        row.items.add (juce::FlexItem (label).withWidth (120.0f).withMargin ({ 0, 5, 0, 0 }));
        return row;
    };

    auto names = labelled (nameLabel);
    names.items.add (juce::FlexItem (firstNameEditor).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));
    names.items.add (juce::FlexItem (lastNameEditor).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));

    auto email = labelled (emailLabel);
    email.items.add (juce::FlexItem (emailEditor).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));

    auto passwords = labelled (passwordLabel);
    passwords.items.add (juce::FlexItem (passwordEditor).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));
    passwords.items.add (juce::FlexItem (confirmPasswordEditor).withFlex (1.0f));

    auto buttons = makeRow();
    buttons.items.add (juce::FlexItem().withFlex (1.0f));
    buttons.items.add (juce::FlexItem (registerButton).withWidth (100.0f).withMargin ({ 0, 5, 0, 0 }));
    buttons.items.add (juce::FlexItem().withWidth (150.0f));

    std::vector<std::pair<juce::FlexBox, std::pair<float, float>>> rows;
    rows.push_back ({ makeTitleRow (backButton, titleLabel), { 36.0f, 5.0f } });
    rows.push_back ({ names, { 30.0f, 5.0f } });
    rows.push_back ({ email, { 30.0f, 5.0f } });
    rows.push_back ({ passwords, { 30.0f, 5.0f } });
    rows.push_back ({ buttons, { 30.0f, 0.0f } });
    layOutRows (*this, rows);
}

//==============================================================================
ZKLoginModal::ZKLoginModal (ZKAudioProcessor& p, ZKOnlineManager& manager, bool welcome)
    : processor (p),
      onlineManager (manager),
      step1Panel (*this, welcome),
      registerPanel (manager, *this),
      partOfWelcome (welcome)
{
    onlineManager.addListener (this);
    loginPanel = std::make_unique<ZKLoginPanel> (manager, *this);

    step1Panel.setVisible (true);
    addChildComponent (step1Panel);
    addChildComponent (*loginPanel);
    addChildComponent (registerPanel);
}

ZKLoginModal::~ZKLoginModal()
{
    onlineManager.removeListener (this);
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKLoginModal got destroyed");
}

juce::Rectangle<int> ZKLoginModal::getSizeFor (int layerHeight)
{
    return { 400, layerHeight < 180 ? 150 : 180 };
}

void ZKLoginModal::setStep (int step)
{
    if (step == currentStep)
        return;

    previousStep = currentStep;
    currentStep = step;

    step1Panel.setVisible (step == 0);
    loginPanel->setVisible (step == 2);
    registerPanel.setVisible (step == 1);

    // Typing goes into the form just opened (its first field), not to a button of the step before.
    if (isShowing() && modalManager != nullptr && ! dismissed)
        getDefaultFocusComponent().grabKeyboardFocus();
}

juce::Component& ZKLoginModal::getDefaultFocusComponent()
{
    if (currentStep == 2)
        return loginPanel->emailEditor;
    if (currentStep == 1)
        return registerPanel.firstNameEditor;
    return *this;
}

void ZKLoginModal::escapeKeyPressed()
{
    if (currentStep != 0)
        returnToPreviousStep();
    else
        closeModal();
}

void ZKLoginModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::whiteDialog);
}

void ZKLoginModal::resized()
{
    for (auto* panel : std::initializer_list<juce::Component*> { &step1Panel, loginPanel.get(), &registerPanel })
        panel->setBounds (getLocalBounds());
}

void ZKLoginModal::loginSucceeded()
{
    // A login started elsewhere reaches a dialog that has already left the screen too.
    auto* manager = modalManager;
    if (dismissed || manager == nullptr)
        return;

    if (partOfWelcome)
    {
        // The folder status is worked out afresh: a preset load since the start may have reset it.
        auto& files = processor.fileManager;
        files.getSampleLibraryDirectory();
        if (files.loadingStatus.libraryFolderStatus != 0)
        {
            // Replaces this dialog, which may be released by it: nothing is touched afterwards.
            manager->showModal (std::make_shared<ZKSpecifySampleLibraryLocationModal> (processor, 1), getWidth(),
                                getHeight(), false);
            return;
        }
    }

    closeModal();
}

void ZKLoginModal::loginFailed (juce::String message)
{
    if (dismissed || modalManager == nullptr)
        return;

    showMessage (message);
}
