#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button whose disabled look the look and feel takes from disabledOpacity. */
class ZKTextButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~ZKTextButton() override;

    /** Alpha factor of the background and text while the button is disabled. */
    float disabledOpacity = 0.5f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKTextButton)
};

/** An image button whose disabled look the look and feel takes from disabledOpacity. */
class ZKImageButton : public juce::ImageButton
{
public:
    using juce::ImageButton::ImageButton;
    ~ZKImageButton() override;

    /** Opacity factor of the images while the button is disabled. */
    float disabledOpacity = 0.5f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZKImageButton)
};
