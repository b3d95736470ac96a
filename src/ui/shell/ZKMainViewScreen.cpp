#include "ui/shell/ZKMainViewScreen.h"

#include "foundation/ZKLogger.h"
#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKModal.h"

ZKMainViewScreen::ZKMainViewScreen (ZKAudioProcessor& p, ZKInstrument& instrument, ZKAudioProcessorEditor* e,
                                    ZKModalManager* manager, ZKLookAndFeel*)
    : processor (p), editor (e), modalManager (manager),
      loadingModal (std::make_shared<ZKSampleLoadingModal> (p, instrument))
{
}

ZKMainViewScreen::~ZKMainViewScreen() = default;

void ZKMainViewScreen::sampleLibraryLoadingBegins (const juce::String&)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logDetail ("sampleLibraryLoadingBegins calls showModal on the ZKSampleLoadingModal");

    // The editor and the file manager's listeners both announce a load, and a refresh during the
    // load announces it again: the dialog is put on the stack only when it is not there already.
    if (modalManager != nullptr && ! modalManager->isOnStack (loadingModal.get()))
        modalManager->showModal (loadingModal, 400, 290, true);

    loadingModal->beginLoad();
}

void ZKMainViewScreen::refreshForLoadedPreset()
{
}

void ZKMainViewScreen::setOnscreenKeyboardShouldRespondToComputerKeyboard (bool)
{
}
