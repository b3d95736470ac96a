#pragma once

#include "store/ZKStoreHttp.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/widgets/ZKLabel.h"

#include <memory>

class ZKAudioProcessor;

// The new-version prompt and its check: the editor lets it look up the latest version on its task
// runner and shows it when a newer one than this program exists, with the release notes, a link to
// the product page and the choice not to be asked again.
class ZKVersionChecker : public ZKVersionPrompt
{
public:
    explicit ZKVersionChecker (ZKAudioProcessor& processor);
    ~ZKVersionChecker() override;

    // Blocking (never on the message thread): true when a newer version exists. The title and the
    // notes are handed to the message thread, where they are in place before the prompt can be shown.
    bool checkForUpdates();

    // ZKVersionPrompt
    bool checkForNewVersion() override { return checkForUpdates(); }
    void cancelCheck() override { request.cancel(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    // Escape answers as "Cancel" does (the choice not to be asked again is kept).
    void escapeKeyPressed() override { cancel(); }

    ZKAudioProcessor& processor;
    ZKLabel titleLabel;
    ZKLabel messageLabel { {}, "A new version is available - would you like to download it?" };
    ZKLabel releaseNotesCaption { {}, "Release notes:" };
    juce::TextEditor releaseNotesEditor;
    juce::TextButton downloadButton { "Download" };
    juce::TextButton cancelButton { "Cancel" };
    juce::ToggleButton dontAskAgainToggle { "Don't ask again" };
    std::unique_ptr<juce::Drawable> icon;
    juce::Rectangle<int> iconBounds { 10, 10, 26, 26 };

private:
    void download();
    void cancel();
    void showVersion (const juce::String& version, const juce::String& notes);

    // Read on the message thread when the prompt is made, before the check is queued.
    const bool skipLookup;
    const juce::String pluginFormat;
    ZKStoreHttpRequest request;
    // Made here on the message thread; the check copies it to post its result.
    const juce::Component::SafePointer<ZKVersionChecker> self { this };

    JUCE_DECLARE_NON_COPYABLE (ZKVersionChecker)
};
