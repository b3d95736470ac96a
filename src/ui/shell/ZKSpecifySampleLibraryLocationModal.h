#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

class ZKAudioProcessor;

// Asks for the sample-library folder when the file manager has none it can use.
class ZKSpecifySampleLibraryLocationModal : public ZKModal
{
public:
    ZKSpecifySampleLibraryLocationModal (ZKAudioProcessor& processor, int partOfWelcome);
    ~ZKSpecifySampleLibraryLocationModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static juce::String getMessageForStatus (int status);

    ZKAudioProcessor& processor;
    ZKLabel messageLabel, titleLabel;
    juce::TextButton chooseButton { "Choose Location..." };

private:
    void chooseLocation();
    void locationChosen (const juce::URL& chosen);
};
