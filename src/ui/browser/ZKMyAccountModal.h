#pragma once

#include "store/ZKOnlineManager.h"
#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

// Which store account the program is logged in with, and buttons that open the account pages of
// the store web site in the browser, already logged in. Its contents are fixed when it is made.
class ZKMyAccountModal : public ZKModal,
                         public juce::Button::Listener
{
public:
    explicit ZKMyAccountModal (ZKOnlineManager& onlineManager);
    ~ZKMyAccountModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    ZKOnlineManager& onlineManager;
    ZKLabel titleLabel { {}, "MY ACCOUNT" };
    ZKLabel statusLabel;
    juce::TextButton accountDetailsButton { "ACCOUNT DETAILS" };
    juce::TextButton changePasswordButton { "CHANGE PASSWORD" };
    juce::TextButton deleteAccountButton { "DELETE ACCOUNT" };

private:
    JUCE_DECLARE_NON_COPYABLE (ZKMyAccountModal)
};
