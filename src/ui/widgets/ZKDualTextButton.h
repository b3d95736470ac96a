#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A button with two lines of text: a bold top line and a plain bottom line.
class ZKDualTextButton : public juce::Button
{
public:
    explicit ZKDualTextButton (const juce::String& name = {});
    ~ZKDualTextButton() override;

    void setTopText (const juce::String& text);
    void setBottomText (const juce::String& text);
    const juce::String& getTopText() const noexcept { return topText; }
    const juce::String& getBottomText() const noexcept { return bottomText; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    juce::String topText, bottomText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKDualTextButton)
};

// A text button outlined by a 1-pixel rectangle in outlineColourId.
class ZKOutlineButton : public juce::TextButton
{
public:
    enum ColourIds
    {
        outlineColourId = 0x2000100
    };

    using juce::TextButton::TextButton;
    ~ZKOutlineButton() override;

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKOutlineButton)
};
