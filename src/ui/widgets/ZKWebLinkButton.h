#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text link: only its text is drawn (by the look and feel, underlined in the regular font),
    grey, and darker while toggled on. */
class ZKWebLinkButton : public juce::TextButton
{
public:
    explicit ZKWebLinkButton (const juce::String& buttonText = {});
    ~ZKWebLinkButton() override;

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKWebLinkButton)
};
