#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

// The product name and version.
class ZKAboutBoxModal : public ZKModal
{
public:
    ZKAboutBoxModal();
    ~ZKAboutBoxModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    ZKLabel nameLabel, versionLabel;
};

// The text of the current log file, read once when the dialog is made.
class ZKConsoleLogModal : public ZKModal,
                          public juce::Button::Listener
{
public:
    ZKConsoleLogModal();
    ~ZKConsoleLogModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    // The end of the file as text: at most maxBytes, starting at a whole line when cut. A missing
    // file or a folder gives empty text.
    static juce::String readLogTail (const juce::File& file, juce::int64 maxBytes);
    // The text with the values of tokens and passwords replaced by asterisks.
    static juce::String maskSecrets (const juce::String& text);

    static constexpr juce::int64 maxLogBytes = 1024 * 1024;

    juce::ImageButton backButton;
    ZKLabel titleLabel;
    juce::TextEditor logText { "log" };
};
