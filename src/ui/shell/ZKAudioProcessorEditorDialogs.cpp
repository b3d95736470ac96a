#include "ui/shell/ZKAudioProcessorEditor.h"

#include "processor/ZKAudioProcessor.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/shell/ZKShellPlatform.h"
#include "ui/shell/ZKVerifierModals.h"
#include "ui/shell/ZKWelcomeModal.h"

// The editor's dialogs: questions, messages, the library choosers and preset saving and loading.

void ZKAudioProcessorEditor::showYesNo (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                                        std::function<void (bool)> answer)
{
    modalManager.showYesNo (message, yesText, noText, std::move (answer));
}

void ZKAudioProcessorEditor::showMessage (const juce::String& message)
{
    modalManager.showMessage (message);
}

void ZKAudioProcessorEditor::showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl)
{
    auto& factory = ZKShellFactories::get().makeChooseLibraryPreset;
    if (auto modal = factory != nullptr ? factory (processor, presets, libraryUrl) : nullptr)
        modalManager.showModal (modal, 320, 300, false);
    else
        logSkipped ("The library preset chooser");
}

void ZKAudioProcessorEditor::showChooseProductLibrary (const juce::Array<ZKDatabaseSampleLibrary>& libraries)
{
    auto& factory = ZKShellFactories::get().makeChooseProductLibrary;
    if (auto modal = factory != nullptr ? factory (processor, libraries) : nullptr)
        modalManager.showModal (modal, 320, 300, false);
    else
        logSkipped ("The product library chooser");
}

void ZKAudioProcessorEditor::showMinimumVersionDialog (const juce::String& minimumVersion)
{
    auto modal = std::make_shared<ZKMinVersionModal> (processor);
    if (modal->checkMinimumVersion (minimumVersion))
    {
        modalManager.showModal (modal, 350, 160, true);
        return;
    }

    // This program is new enough after all: the verification goes on without the version check.
    processor.fileManager.verifyPreset (false);
}

void ZKAudioProcessorEditor::showFindMissingLibraryDialog (const juce::URL& canonicalPresetUrl)
{
    modalManager.showModal (std::make_shared<ZKFindMissingSampleLibraryModal> (processor, canonicalPresetUrl), 320, 250, true);
}

void ZKAudioProcessorEditor::showVersionPrompt()
{
    if (versionChecker != nullptr)
        modalManager.showModal (versionChecker, 500, 280, false);
}

//==============================================================================
void ZKAudioProcessorEditor::showPresetXML()
{
    modalManager.showModal (std::make_shared<ZKCodeViewerModal> (processor), getWidth() - 40, getHeight() - 40, false);
}

void ZKAudioProcessorEditor::confirmLeavingEditedPreset (std::function<void()> leave)
{
    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    auto question = std::make_shared<ZKChoiceModal> (unsavedEditsQuestion, juce::StringArray { "Save", "Discard", "Cancel" },
                                                     [self, leave] (int answer)
    {
        if (self == nullptr)
            return;

        if (answer == 0)
        {
            self->showSavePresetDialog (leave);
        }
        else if (answer == 1)
        {
            self->processor.fileManager.forgetUnsavedEdits();
            leave();
        }
    });
    question->setClosesOnOutsideClick (false);

    // Asked again (a second click on the window's close button, another load meanwhile): the newer
    // question takes the place of the earlier one, whose road is dropped.
    if (auto earlier = leavingQuestion.lock(); earlier != nullptr && modalManager.isOnStack (earlier.get()))
        modalManager.hideModal (earlier.get());
    leavingQuestion = question;

    modalManager.showModal (question, 320, 130, true);
}

void ZKAudioProcessorEditor::showSavePresetDialog (std::function<void()> afterSaving)
{
    auto& files = processor.fileManager;
    const auto current = files.getCurrentPresetUrl();

    juce::File start;
    if (current.isLocalFile())
        start = current.getLocalFile().withFileExtension ("zkpreset");

    if (start.getFullPathName().isEmpty() || ! start.getParentDirectory().isDirectory())
    {
        // The preset's name may hold characters no file name can: it is made legal first. Until a
        // preset is loaded the header shows the program's name, which is no preset's.
        const bool presetLoaded = (bool) files.loadingStatus.presetReady.getValue();
        auto name = presetLoaded ? juce::File::createLegalFileName (files.displayName.toString()).trim() : juce::String();
        if (name.isEmpty() || name.containsOnly ("."))
            name = "Untitled Preset";
        start = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                    .getChildFile (name + ".zkpreset")
                    .getNonexistentSibling (true);
    }

    ZKShellPlatform::FileDialogRequest request;
    request.kind = ZKShellPlatform::FileDialogRequest::saveFile;
    request.title = "Choose a preset file name...";
    request.start = start;
    request.patterns = "*.zkpreset";
    request.parent = this;

    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    ZKShellPlatform::runFileDialog (request, [self, afterSaving] (const juce::URL& chosen)
    {
        if (self == nullptr || chosen.isEmpty() || ! chosen.isLocalFile())
            return;

        const auto target = chosen.getLocalFile();
        const auto saved = self->processor.fileManager.savePresetToFile (target);
        if (! saved)
        {
            self->modalManager.showMessage (ZKFileManager::describeFailedSave (target, saved));
            return;
        }

        // The saved file is the current preset now, in its own place among the folder's presets.
        self->mainView.refreshPresetNavigation();
        if (afterSaving != nullptr)
            afterSaving();
    });
}

void ZKAudioProcessorEditor::showLoadPresetDialog()
{
    ZKShellPlatform::FileDialogRequest request;
    request.kind = ZKShellPlatform::FileDialogRequest::openFile;
    request.title = "Select a preset file...";
    request.patterns = "*.zkpreset;*.zklibrary;*.zkbundle;*.zip";
    request.parent = this;
    // Until the user has chosen something somewhere, the libraries are where presets are looked for.
    if (juce::File::isAbsolutePath (processor.fileManager.sampleLibraryFolder))
        request.defaultFolder = juce::File (processor.fileManager.sampleLibraryFolder);

    juce::Component::SafePointer<ZKAudioProcessorEditor> self (this);
    ZKShellPlatform::runFileDialog (request, [self] (const juce::URL& chosen)
    {
        if (self != nullptr && ! chosen.isEmpty())
            self->processor.fileManager.openURL (chosen, true, false, ZKFileManager::originUser);
    });
}
