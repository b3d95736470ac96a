#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button with a downward chevron at the right end of its text area: the button that opens
    a menu in the editors' title bars. */
class ZKSampleEditorMenuBarButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~ZKSampleEditorMenuBarButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The embedded 100 x 100 chevron picture. */
    static juce::Image getChevronPicture();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKSampleEditorMenuBarButton)
};
