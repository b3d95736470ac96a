#pragma once

#include "ui/shell/ZKModal.h"
#include "ui/widgets/ZKLabel.h"

class ZKAudioProcessor;

// The program's own version, the one the preset verification compares with.
juce::String getProgramVersionString();

// Tells the user that the preset's library needs a newer program and offers the product page;
// either answer lets the verification go on without the version check.
class ZKMinVersionModal : public ZKModal
{
public:
    explicit ZKMinVersionModal (ZKAudioProcessor& processor);

    // True when the version is newer than this program's; the labels then say so.
    bool checkMinimumVersion (const juce::String& version);

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Escape answers as "Ignore" does: the verification goes on.
    void escapeKeyPressed() override { carryOn (false); }

    ZKLabel headingLabel, versionLabel, questionLabel;
    juce::TextButton downloadButton { "Download" }, ignoreButton { "Ignore" };

private:
    void carryOn (bool openProductPage);

    ZKAudioProcessor& processor;
};

// Tells the user that the preset's sample library cannot be found and lets them locate it.
class ZKFindMissingSampleLibraryModal : public ZKModal
{
public:
    ZKFindMissingSampleLibraryModal (ZKAudioProcessor& processor, const juce::URL& missingLibraryUrl);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The title of the file dialog that "Locate Sample Library" opens.
    juce::String getLocateDialogTitle() const;

    ZKLabel messageLabel;
    juce::TextButton locateButton { "Locate Sample Library" }, abortButton { "Abort loading" };

private:
    void locate();

    ZKAudioProcessor& processor;
    juce::URL missingLibraryUrl;
};
