#include "ui/shell/ZKModalDialogs.h"

#include "foundation/ZKLogger.h"
#include "ui/shell/ZKShellStyle.h"

namespace
{
void logDestroyed (const char* className)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose (juce::String (className) + " got destroyed");
}
} // namespace

//==============================================================================
ZKSimpleMessageModal::ZKSimpleMessageModal (const juce::String& message)
{
    messageLabel.setText (message, juce::dontSendNotification);
    messageLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (messageLabel);

    okButton.onClick = [this] { closeModal(); };
    addAndMakeVisible (okButton);
}

ZKSimpleMessageModal::~ZKSimpleMessageModal()
{
    logDestroyed ("ZKSimpleMessageModal");
}

void ZKSimpleMessageModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::darkDialog);
}

void ZKSimpleMessageModal::resized()
{
    const int w = getWidth(), h = getHeight();
    messageLabel.setBounds (10, 10, w - 20, h - 60);
    okButton.setBounds ((w - 100) / 2, h - 45, 100, 30);
}

//==============================================================================
ZKChoiceModal::ZKChoiceModal (const juce::String& message, const juce::StringArray& answers,
                              std::function<void (int)> resultCallback)
    : onResult (std::move (resultCallback))
{
    messageLabel.setText (message, juce::dontSendNotification);
    messageLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (messageLabel);

    for (int i = 0; i < answers.size(); ++i)
    {
        auto* button = answerButtons.add (new juce::TextButton (answers[i]));
        button->onClick = [this, i] { answer (i); };
        addAndMakeVisible (button);
    }
}

ZKChoiceModal::~ZKChoiceModal()
{
    logDestroyed ("ZKChoiceModal");
}

void ZKChoiceModal::answer (int index)
{
    setClosesOnOutsideClick (true);

    // The callback may close or replace this dialog; the manager keeps it alive until it returns.
    if (onResult != nullptr)
        onResult (index);

    closeModal();
}

void ZKChoiceModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::darkDialog);
}

void ZKChoiceModal::resized()
{
    juce::FlexBox row;
    row.items.add (juce::FlexItem().withFlex (1.0f));
    for (auto* button : answerButtons)
        row.items.add (juce::FlexItem (*button).withWidth (80.0f).withMargin ({ 0, button != answerButtons.getLast() ? 10.0f : 0.0f, 0, 0 }));
    row.items.add (juce::FlexItem().withFlex (1.0f));

    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.add (juce::FlexItem (messageLabel).withFlex (1.0f));
    box.items.add (juce::FlexItem (row).withHeight (30.0f));
    box.performLayout (getLocalBounds().reduced (10));
}

//==============================================================================
ZKYesNoModal::ZKYesNoModal (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                            std::function<void (bool)> resultCallback)
    : ZKChoiceModal (message, { yesText, noText }, [resultCallback] (int index)
                     {
                         if (resultCallback != nullptr)
                             resultCallback (index == 0);
                     }),
      yesButton (*answerButtons[0]),
      noButton (*answerButtons[1])
{
}

//==============================================================================
ZKSimpleTextboxModal::ZKSimpleTextboxModal (const juce::String& title, const juce::String& placeholderText,
                                            const juce::String& initialText,
                                            std::function<void (bool, juce::String)> resultCallback)
    : onResult (std::move (resultCallback))
{
    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (titleLabel);

    textEditor.setMultiLine (false);
    if (initialText.isNotEmpty())
        textEditor.setText (initialText, false);
    if (placeholderText.isNotEmpty())
        textEditor.setTextToShowWhenEmpty (placeholderText, juce::Colour (0xff808080));
    textEditor.onReturnKey = [this] { finish (true); };
    textEditor.onEscapeKey = [] {};
    textEditor.onFocusLost = [] {};
    addAndMakeVisible (textEditor);

    okButton.onClick = [this] { finish (true); };
    cancelButton.onClick = [this] { finish (false); };
    addAndMakeVisible (okButton);
    addAndMakeVisible (cancelButton);
}

ZKSimpleTextboxModal::~ZKSimpleTextboxModal()
{
    logDestroyed ("ZKSimpleTextboxModal");
}

void ZKSimpleTextboxModal::finish (bool ok)
{
    if (onResult != nullptr)
        onResult (ok, ok ? textEditor.getText() : juce::String());
    closeModal();
}

void ZKSimpleTextboxModal::modalShown()
{
    // The text it starts with (a name to be changed) is selected: typing replaces it.
    textEditor.grabKeyboardFocus();
    textEditor.selectAll();
}

void ZKSimpleTextboxModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::darkDialog);
}

void ZKSimpleTextboxModal::resized()
{
    const int w = getWidth(), h = getHeight();
    titleLabel.setBounds (7, 7, w - 14, 33);
    textEditor.setBounds (10, 35, w - 20, 28);
    cancelButton.setBounds (w - 90, h - 40, 80, 30);
    okButton.setBounds (w - 180, h - 40, 80, 30);
}
