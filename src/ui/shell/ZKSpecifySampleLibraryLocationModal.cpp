#include "ui/shell/ZKSpecifySampleLibraryLocationModal.h"

#include "foundation/Folders.h"
#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/shell/ZKShellStyle.h"

ZKSpecifySampleLibraryLocationModal::ZKSpecifySampleLibraryLocationModal (ZKAudioProcessor& p, int partOfWelcome)
    : processor (p)
{
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setColour (juce::Label::textColourId, ZKShellStyle::darkTitle);
    messageLabel.setText (getMessageForStatus (processor.fileManager.loadingStatus.libraryFolderStatus),
                          juce::dontSendNotification);
    addAndMakeVisible (messageLabel);

    titleLabel.weight = ZKLabel::boldWeight;
    titleLabel.fontSize = 25.0f;
    titleLabel.updateFont();
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, ZKShellStyle::darkTitle);
    titleLabel.setText (partOfWelcome != 0 ? "WELCOME - STEP 2/2" : "LIBRARY LOCATION", juce::dontSendNotification);
    addAndMakeVisible (titleLabel);

    chooseButton.onClick = [this] { chooseLocation(); };
    addAndMakeVisible (chooseButton);
}

ZKSpecifySampleLibraryLocationModal::~ZKSpecifySampleLibraryLocationModal()
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logVerbose ("ZKSpecifySampleLibraryLocationModal got destroyed");
}

juce::String ZKSpecifySampleLibraryLocationModal::getMessageForStatus (int status)
{
    switch (status)
    {
        case 1:
            return "The bookmark pointing to your instrument library has expired, please re-select the folder containing "
                   "your instrument library.";
        case 2:
            return "The currently selected location for your instrument library does not exist. Please choose a new "
                   "location for your instrument library.";
        default:
            return "Before you can start using Corvalinthrop, you must choose a location for your instrument library.";
    }
}

void ZKSpecifySampleLibraryLocationModal::chooseLocation()
{
    ZKShellPlatform::FileDialogRequest request;
    request.kind = ZKShellPlatform::FileDialogRequest::chooseFolder;
    request.title = "Select your sample library location...";
    request.start = getAppDataFolder().getChildFile ("Sample Libraries");
    request.patterns = "*";
    request.parent = this;

    juce::Component::SafePointer<ZKSpecifySampleLibraryLocationModal> self (this);
    ZKShellPlatform::runFileDialog (request, [self] (const juce::URL& chosen)
    {
        if (self != nullptr && ! chosen.isEmpty())
            self->locationChosen (chosen);
    });
}

void ZKSpecifySampleLibraryLocationModal::locationChosen (const juce::URL& chosen)
{
    // Only a local folder can be the library folder: an empty path would make the working folder the
    // library folder.
    const auto folder = chosen.isLocalFile() ? chosen.getLocalFile() : juce::File();
    if (folder.getFullPathName().isEmpty())
    {
        if (auto* logger = ZKLogger::getInstance())
            logger->logImportant ("The chosen sample library location is not a folder on this computer: "
                                  + chosen.toString (false));
        if (modalManager != nullptr)
            showMessage ("Please choose a folder on this computer for your instrument library.");
        return;
    }

    processor.fileManager.setSampleLibraryDirectory (folder.getFullPathName(), chosen);
    closeModal();
}

void ZKSpecifySampleLibraryLocationModal::paint (juce::Graphics& g)
{
    paintPanel (g, ZKShellStyle::whiteDialog);
}

void ZKSpecifySampleLibraryLocationModal::resized()
{
    const int w = getWidth(), h = getHeight();
    titleLabel.setBounds (10, 10, w - 20, 25);
    messageLabel.setBounds (10, 25, w - 20, h - 100);
    chooseButton.setBounds ((w - 200) / 2, h - 85, 200, 30);
}
