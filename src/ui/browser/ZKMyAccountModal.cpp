/*
 * Shows the store client's login state and sends the user to account pages in the browser. The
 * constructor reads that state once and adds the three buttons only when logged in, so a later
 * login or logout does not change what is displayed. A click becomes a site path, the store client
 * turns the path into an address, and the shell platform opens it.
 */
#include "ui/browser/ZKMyAccountModal.h"

#include "ui/shell/ZKShellPlatform.h"
#include "ui/shell/ZKShellStyle.h"

ZKMyAccountModal::ZKMyAccountModal (ZKOnlineManager& manager) : onlineManager (manager)
{
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 25.0f;
    titleLabel.updateFont();

    // One reading decides both the status text and the buttons, so the two cannot disagree.
    const bool loggedIn = onlineManager.isLoggedIn();
    statusLabel.setText (loggedIn ? "You are currently logged in as " + onlineManager.getLoginEmail()
                                  : juce::String ("You are not currently logged in."),
                         juce::dontSendNotification);

    for (auto* label : { &titleLabel, &statusLabel })
    {
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible (label);
    }

    if (loggedIn)
        for (auto* button : { &accountDetailsButton, &changePasswordButton, &deleteAccountButton })
        {
            button->addListener (this);
            addAndMakeVisible (button);
        }
}

ZKMyAccountModal::~ZKMyAccountModal() = default;

void ZKMyAccountModal::buttonClicked (juce::Button* button)
{
    // A button other than these three gives a null path, and the click is dropped before the store
    // client is asked.
    const char* path = button == &accountDetailsButton   ? "/my-account/"
                     : button == &changePasswordButton ? "/my-account/edit-account/"
                     : button == &deleteAccountButton  ? "/my-account/wpf-delete-account/"
                                                       : nullptr;
    if (path == nullptr)
        return;

    // The address carries the login token: it goes to the browser and nowhere else. After a logout
    // the store client has no address to give, and nothing is opened.
    const auto address = onlineManager.getAutologinUrl (path);
    if (address.isEmpty())
        return;

    // Passing true keeps the query parameters in the text; JUCE leaves them out otherwise.
    ZKShellPlatform::openWebPage (address.toString (true));
}

void ZKMyAccountModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::whiteDialog);
}

void ZKMyAccountModal::resized()
{
    // The buttons are laid out even when logged out: they have no parent then and stay unseen, but
    // their rows still take up space. Margins run top, right, bottom, left, so in a dialog 500
    // wide, 480 remain inside the border and each button gets 280.
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.add (juce::FlexItem (titleLabel).withHeight (30.0f));
    box.items.add (juce::FlexItem (statusLabel).withHeight (30.0f));
    box.items.add (juce::FlexItem (accountDetailsButton).withHeight (30.0f).withMargin ({ 10, 100, 5, 100 }));
    box.items.add (juce::FlexItem (changePasswordButton).withHeight (30.0f).withMargin ({ 5, 100, 5, 100 }));
    box.items.add (juce::FlexItem (deleteAccountButton).withHeight (30.0f).withMargin ({ 5, 100, 5, 100 }));
    box.items.add (juce::FlexItem().withFlex (1.0f));
    box.performLayout (getLocalBounds().reduced (10));
}
