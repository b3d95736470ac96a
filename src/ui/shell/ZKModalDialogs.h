#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

// A message with an "OK" button (320 x 150 through ZKModalManager::showMessage). Like the other two
// ready-made dialogs it is not closed by Escape: only its button closes it (or, for this one, a click
// beside it).
class ZKSimpleMessageModal : public ZKModal
{
public:
    explicit ZKSimpleMessageModal (const juce::String& message);
    ~ZKSimpleMessageModal() override;

    void escapeKeyPressed() override {}
    // "OK" holds the keyboard: Return closes the message.
    juce::Component& getDefaultFocusComponent() override { return okButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    ZKLabel messageLabel;
    juce::TextButton okButton { "OK" };
};

// A question with a button for each answer, in the order given; onResult hears the index of the one
// clicked.
class ZKChoiceModal : public ZKModal
{
public:
    ZKChoiceModal (const juce::String& message, const juce::StringArray& answers, std::function<void (int)> onResult);
    ~ZKChoiceModal() override;

    void escapeKeyPressed() override {}

    void paint (juce::Graphics& g) override;
    void resized() override;

    ZKLabel messageLabel;
    juce::OwnedArray<juce::TextButton> answerButtons;

private:
    void answer (int index);

    std::function<void (int)> onResult;
};

// A question with two answers; onResult hears true for the first, false for the second.
class ZKYesNoModal : public ZKChoiceModal
{
public:
    ZKYesNoModal (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                  std::function<void (bool)> onResult);

    juce::TextButton& yesButton;
    juce::TextButton& noButton;
};

// A one-line text prompt with "OK" and "Cancel".
class ZKSimpleTextboxModal : public ZKModal
{
public:
    ZKSimpleTextboxModal (const juce::String& title, const juce::String& placeholderText, const juce::String& initialText,
                          std::function<void (bool, juce::String)> onResult);
    ~ZKSimpleTextboxModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void modalShown() override;
    void escapeKeyPressed() override {}
    juce::Component& getDefaultFocusComponent() override { return textEditor; }

    ZKLabel titleLabel;
    juce::TextEditor textEditor;
    juce::TextButton okButton { "OK" }, cancelButton { "Cancel" };

private:
    void finish (bool ok);

    std::function<void (bool, juce::String)> onResult;
};
