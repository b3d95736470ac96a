#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKButtons.h"
#include "ui/widgets/ZKCodeView.h"
#include "ui/widgets/ZKLabel.h"

#include <juce_gui_extra/juce_gui_extra.h>

class ZKAudioProcessor;

// Greets a first-time user; when it leaves, the login dialog opens as the first step of the setup.
class ZKWelcomeModal : public ZKModal
{
public:
    explicit ZKWelcomeModal (ZKAudioProcessor& processor);

    void modalDismissed() override;
    // Escape goes on as "NEXT" does: every way out of the welcome leads to the login.
    void escapeKeyPressed() override { closeModal(); }
    void paint (juce::Graphics& g) override;
    void resized() override;

    static juce::String getWelcomeText();

    ZKLabel messageLabel;
    juce::TextButton nextButton { "NEXT" };

private:
    ZKAudioProcessor& processor;
};

// The current preset as XML, read-only and coloured.
class ZKCodeViewerModal : public ZKModal
{
public:
    explicit ZKCodeViewerModal (ZKAudioProcessor& processor);
    ~ZKCodeViewerModal() override;

    void modalShown() override;
    void escapeKeyPressed() override { close(); }
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::String getText() const { return document.getAllContent(); }

private:
    ZKAudioProcessor& processor;
    juce::CodeDocument document;
    ZKXmlTokeniser tokeniser;

public:
    ZKCodeView codeEditor { document, &tokeniser };
    ZKImageButton closeButton;
    ZKLabel titleLabel { "title", "XML VIEWER" };

private:
    void close();
};
