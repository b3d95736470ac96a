/*
 * Looks up the latest version and, when it is newer than the current one, fills a prompt with its
 * number and release notes. checkForUpdates does the lookup and may run away from the message
 * thread; it posts the texts to showVersion and tells its caller by the return value whether there
 * is something to show. Both buttons close the prompt, but only cancel passes on the "don't ask
 * again" choice.
 */
#include "ui/browser/ZKVersionChecker.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "store/ZKStoreSettings.h"
#include "store/ZKVersionInfo.h"
#include "ui/browser/ZKAccountPictures.h"
#include "ui/shell/ZKShellPlatform.h"

namespace
{
// Without a settings file or without the key the answer is false, so the lookup goes ahead.
bool readDontQueryForUpdate (ZKAudioProcessor& processor)
{
    auto* settings = processor.settings.getUserSettings();
    return settings != nullptr && settings->getBoolValue ("dontQueryForUpdate", false);
}
} // namespace

// The setting and the plugin format are read here once, so checkForUpdates does not have to reach
// into the processor from another thread.
ZKVersionChecker::ZKVersionChecker (ZKAudioProcessor& p)
    : processor (p),
      skipLookup (readDontQueryForUpdate (p)),
      pluginFormat (juce::AudioProcessor::getWrapperTypeDescription (p.wrapperType))
{
    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 15.0f;
    titleLabel.updateFont();
    titleLabel.setJustificationType (juce::Justification::centred);

    for (auto* label : { &messageLabel, &releaseNotesCaption })
    {
        label->fontSize = 15.0f;
        label->updateFont();
        label->setJustificationType (juce::Justification::topLeft);
    }

    for (auto* label : { &titleLabel, &messageLabel, &releaseNotesCaption })
    {
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible (label);
    }

    releaseNotesEditor.setMultiLine (true);
    releaseNotesEditor.setReadOnly (true);
    addAndMakeVisible (releaseNotesEditor);

    // The toggle starts from the stored choice; setting it sends no notification.
    dontAskAgainToggle.setToggleState (skipLookup, juce::dontSendNotification);
    downloadButton.onClick = [this] { download(); };
    cancelButton.onClick = [this] { cancel(); };
    addAndMakeVisible (downloadButton);
    addAndMakeVisible (cancelButton);
    addAndMakeVisible (dontAskAgainToggle);

    auto picture = std::make_unique<juce::DrawableImage>();
    picture->setImage (ZKAccountPictures::getVersionPromptIcon());
    icon = std::move (picture);
}

ZKVersionChecker::~ZKVersionChecker()
{
    // The same request is handed to fetchLatestVersionInfo, so a lookup still under way is
    // cancelled with the prompt.
    request.cancel();
}

// True only when a newer version was found. A skipped lookup, a failed one and an up-to-date
// version all give false, and the caller cannot tell them apart.
bool ZKVersionChecker::checkForUpdates()
{
    if (skipLookup)
        return false;

    auto latest = fetchLatestVersionInfo (pluginFormat, request);
    if (latest == nullptr)
    {
        // Away from the message thread the logger drops the line, as it does every such line.
        ZKLogger::logFromAnyThread (ZKLogLevel::verbose, "Unable to lookup latest version.");
        return false;
    }

    if (! latest->isNewerThanCurrentVersion())
        return false;

    // The labels belong to the message thread: the texts travel there, ahead of the editor's request
    // to show the prompt. Nothing is applied when the prompt has gone meanwhile.
    juce::MessageManager::callAsync ([target = self, version = latest->version, notes = latest->releaseNotes]
    {
        if (auto* checker = target.getComponent())
            checker->showVersion (version, notes);
    });
    return true;
}

void ZKVersionChecker::showVersion (const juce::String& version, const juce::String& notes)
{
    titleLabel.setText ("Corvalinthrop Version " + version, juce::dontSendNotification);
    releaseNotesEditor.setText (notes, false);
}

void ZKVersionChecker::download()
{
    // The toggle is kept only by "Cancel".
    ZKShellPlatform::openWebPage (ZKStoreSettings::getProductPageUrl());
    closeModal();
}

void ZKVersionChecker::cancel()
{
    // The toggle says "don't" while the setter takes the opposite, so a ticked toggle passes
    // false. The save has to come after this.
    processor.setQueryForUpdates (! dontAskAgainToggle.getToggleState());
    processor.settings.saveIfNeeded();
    closeModal();
}

void ZKVersionChecker::lookAndFeelChanged()
{
    // Text already in the editor keeps the font it was inserted with, so the font is applied to
    // the whole text again.
    releaseNotesEditor.applyFontToAllText (releaseNotesEditor.getFont());
}

void ZKVersionChecker::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour::fromFloatRGBA (0.3f, 0.3f, 0.3f, 0.98f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 15.0f);

    if (icon != nullptr)
        icon->drawWithin (g, iconBounds.toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
}

void ZKVersionChecker::resized()
{
    // Space goes to the heading first, then to the buttons, and the notes get the rest. At 500 by
    // 400, a is 480 and b is 380: the heading takes 64, the button block 60 and the notes 380 - 64
    // - 60 - 20 = 236.
    const int a = juce::jmax (getWidth() - 20, 0);
    const int b = juce::jmax (getHeight() - 20, 0);
    const int top = juce::jmin (b, 64);

    const int t = juce::jmin (top, 25);
    titleLabel.setBounds (36, 10, juce::jmax (a - 26, 0), t);

    const int gap = juce::jmin (top - t, 5);
    messageLabel.setBounds (36, 10 + t + gap, juce::jmax (a - 26, 0), juce::jmin (top - t - gap, 25));

    const int bottom = juce::jmin (b - top, 60);
    const int y = 10 + b - bottom;
    const int half = a / 2;
    // The 25 kept back are the toggle's 20 and the 5 above it. In the example the buttons are 35
    // high from 330, and the toggle runs from 370 to 390.
    const int buttonHeight = bottom - juce::jmin (bottom, 25);

    downloadButton.setBounds (30, y, juce::jmax (half - 40, 0), buttonHeight);
    cancelButton.setBounds (half + 30, y, juce::jmax (a - half - 40, 0), buttonHeight);
    dontAskAgainToggle.setBounds (cancelButton.getX(), cancelButton.getBottom() + 5, cancelButton.getWidth(), 20);

    // When b is 144 or less nothing is left, and the caption's height becomes 0 along with the
    // box.
    const int notesHeight = juce::jmax (b - top - bottom - 20, 0);
    releaseNotesEditor.setBounds (10, top + 20, a, notesHeight);
    // The caption stands right above the box it names.
    releaseNotesCaption.setBounds (10, top, a, notesHeight > 0 ? 20 : 0);
}
