/*
 * Shows a centred line saying that a named view is not available, over a nearly opaque grey, with
 * a Back button whose click runs the caller's callback.
 */
#include "ui/shell/ZKPlaceholderView.h"

ZKPlaceholderView::ZKPlaceholderView (const juce::String& title, std::function<void()> onBack)
{
    titleLabel.setText (title + " is not available in this build.", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    backButton.onClick = std::move (onBack);
    addAndMakeVisible (backButton);
}

void ZKPlaceholderView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xf2));
}

void ZKPlaceholderView::resized()
{
    auto area = getLocalBounds();
    backButton.setBounds (10, 10, 80, 30);
    // Keeps 20 pixels free at each side: 640 wide gives a label of 600.
    titleLabel.setBounds (area.withSizeKeepingCentre (area.getWidth() - 40, 40));
}
