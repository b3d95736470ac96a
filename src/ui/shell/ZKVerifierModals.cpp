#include "ui/shell/ZKVerifierModals.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKVersion.h"
#include "processor/ZKAudioProcessor.h"
#include "processor/ZKPresetVerifier.h"
#include "store/ZKStoreSettings.h"
#include "ui/shell/ZKShellPlatform.h"

juce::String getProgramVersionString()
{
    return ZKVersion::text();
}

//==============================================================================
ZKMinVersionModal::ZKMinVersionModal (ZKAudioProcessor& p) : processor (p)
{
    for (auto* label : { &headingLabel, &versionLabel, &questionLabel })
    {
        label->setJustificationType (juce::Justification::centredLeft);
        label->fontSize = 15.0f;
        addAndMakeVisible (label);
    }
    headingLabel.weight = ZKLabel::boldWeight;
    for (auto* label : { &headingLabel, &versionLabel, &questionLabel })
        label->updateFont();

    downloadButton.onClick = [this] { carryOn (true); };
    ignoreButton.onClick = [this] { carryOn (false); };
    addAndMakeVisible (downloadButton);
    addAndMakeVisible (ignoreButton);
}

bool ZKMinVersionModal::checkMinimumVersion (const juce::String& version)
{
    if (version.isEmpty())
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logVerbose ("Unable to parse minimum version.");
        return false;
    }

    if (! ZKPresetVerifier::isNewerThan (version, ZKVersion::current()))
        return false;

    headingLabel.setText ("This sample library was designed to work with", juce::dontSendNotification);
    versionLabel.setText ("Corvalinthrop version " + version + " or later.", juce::dontSendNotification);
    questionLabel.setText ("Do you want to download it?", juce::dontSendNotification);
    return true;
}

void ZKMinVersionModal::carryOn (bool openProductPage)
{
    if (openProductPage)
        ZKShellPlatform::openWebPage (ZKStoreSettings::getProductPageUrl());

    auto& files = processor.fileManager;
    closeModal();
    files.verifyPreset (false);
}

void ZKMinVersionModal::paint (juce::Graphics& g)
{
    paintPanel (g, juce::Colour::fromFloatRGBA (0.3f, 0.3f, 0.3f, 0.98f), 15.0f);
}

void ZKMinVersionModal::resized()
{
    juce::FlexBox row;
    row.items.add (juce::FlexItem (downloadButton).withFlex (1.0f).withMargin ({ 0, 10, 0, 0 }));
    row.items.add (juce::FlexItem (ignoreButton).withFlex (1.0f).withMargin ({ 0, 0, 0, 10 }));

    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    for (auto* label : { &headingLabel, &versionLabel, &questionLabel })
        box.items.add (juce::FlexItem (*label).withHeight (25.0f));
    box.items.add (juce::FlexItem (row).withHeight (30.0f).withMargin ({ 10, 0, 0, 0 }));
    box.performLayout (getLocalBounds().reduced (20));
}

//==============================================================================
ZKFindMissingSampleLibraryModal::ZKFindMissingSampleLibraryModal (ZKAudioProcessor& p, const juce::URL& url)
    : processor (p), missingLibraryUrl (url)
{
    messageLabel.setJustificationType (juce::Justification::centredLeft);
    messageLabel.setText ("Unable to find this sample library:\n" + juce::URL::removeEscapeChars (url.getFileName())
                              + "\n\nDo you want to try to find it? If you do, we will do our best to preserve your "
                                "instrument settings.",
                          juce::dontSendNotification);
    addAndMakeVisible (messageLabel);

    locateButton.onClick = [this] { locate(); };
    abortButton.onClick = [this] { closeModal(); };
    addAndMakeVisible (locateButton);
    addAndMakeVisible (abortButton);
}

juce::String ZKFindMissingSampleLibraryModal::getLocateDialogTitle() const
{
    const auto name = juce::File::createFileWithoutCheckingPath (juce::URL::removeEscapeChars (missingLibraryUrl.getFileName()))
                          .getFileNameWithoutExtension();
    return name.isNotEmpty() ? "Locate the file \"" + name + "\"" : juce::String ("Locate the sample library");
}

void ZKFindMissingSampleLibraryModal::locate()
{
    ZKShellPlatform::FileDialogRequest request;
    request.kind = ZKShellPlatform::FileDialogRequest::openFile;
    request.title = getLocateDialogTitle();
    if (missingLibraryUrl.isLocalFile())
    {
        const auto local = missingLibraryUrl.getLocalFile();
        if (local.getFullPathName().isNotEmpty())
            request.start = local.getParentDirectory();
    }
    request.patterns = "*.zkpreset;*.zklibrary;*.zkbundle;*.zip";
    request.parent = modalManager;

    juce::Component::SafePointer<ZKFindMissingSampleLibraryModal> self (this);
    ZKShellPlatform::runFileDialog (request, [self] (const juce::URL& chosen)
    {
        if (self == nullptr || chosen.isEmpty())
            return;

        self->processor.fileManager.openURL (chosen, false, true, ZKFileManager::originUser);
        if (self != nullptr)
            self->closeModal();
    });
}

void ZKFindMissingSampleLibraryModal::paint (juce::Graphics& g)
{
    paintPanel (g, getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).withAlpha ((juce::uint8) 0xf2));
}

void ZKFindMissingSampleLibraryModal::resized()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.add (juce::FlexItem (messageLabel).withHeight (150.0f));
    box.items.add (juce::FlexItem (locateButton).withHeight (30.0f));
    box.items.add (juce::FlexItem (abortButton).withHeight (30.0f));
    box.performLayout (getLocalBounds().reduced (20, 10));
}
