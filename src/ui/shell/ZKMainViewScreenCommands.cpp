#include "ui/shell/ZKMainViewScreen.h"

#include "ui/shell/ZKMainViewScreenShared.h"
#include "foundation/ZKLogger.h"
#include "foundation/ZKSafeFileWriter.h"
#include "ui/shell/ZKAudioProcessorEditor.h"
#include "ui/shell/ZKModal.h"
#include "ui/shell/ZKSettingsDialogs.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/shell/ZKShellPlatform.h"

// The commands of the main menu: dialogs, files chosen, tunings and screenshots.

using zkmainview::logAt;

void ZKMainViewScreen::showModal (std::shared_ptr<ZKModal> modal, int width, int height)
{
    if (modalManager != nullptr && modal != nullptr)
        modalManager->showModal (std::move (modal), width, height, true);
}

void ZKMainViewScreen::chooseFile (bool save, const juce::String& title, const juce::String& patterns,
                                   std::function<void (ZKMainViewScreen&, const juce::URL&)> chosen)
{
    ZKShellPlatform::FileDialogRequest request;
    request.kind = save ? ZKShellPlatform::FileDialogRequest::saveFile : ZKShellPlatform::FileDialogRequest::openFile;
    request.title = title;
    request.patterns = patterns;
    request.parent = save ? static_cast<juce::Component*> (this) : static_cast<juce::Component*> (editor);

    juce::Component::SafePointer<ZKMainViewScreen> self (this);
    ZKShellPlatform::runFileDialog (request, [self, chosen = std::move (chosen)] (const juce::URL& url)
    {
        if (self != nullptr && ! url.isEmpty())
            chosen (*self, url);
    });
}

void ZKMainViewScreen::applyA4Frequency (const juce::String& text)
{
    const double hz = text.trim().getDoubleValue();
    if (hz < 50.0 || hz > 12000.0)
        return;

    try
    {
        tuningManager.setA69Frequency ((float) hz);
    }
    catch (const Tunings::TuningError& e)
    {
        if (modalManager != nullptr)
            modalManager->showMessage ("Keyboard Mapping error: " + juce::String (e.what()));
    }
}

void ZKMainViewScreen::loadTuningFile (bool scale)
{
    const auto then = [scale] (ZKMainViewScreen& view, const juce::URL& url) { view.tuningFileChosen (scale, url); };
    if (scale)
        chooseFile (false, "Select a Scala (.scl) file...", "*.scl", then);
    else
        chooseFile (false, "Select a Keyboard Mapping (.kbm) file...", "*.kbm", then);
}

void ZKMainViewScreen::tuningFileChosen (bool scale, const juce::URL& url)
{
    const auto extension = url.isLocalFile() ? url.getLocalFile().getFileExtension() : juce::String();
    if (! extension.equalsIgnoreCase (scale ? ".scl" : ".kbm"))
        return;

    try
    {
        if (scale)
            tuningManager.readSCLUrl (url);
        else
            tuningManager.readKBMFile (url);
    }
    catch (const Tunings::TuningError& e)
    {
        if (modalManager != nullptr)
            modalManager->showMessage ((scale ? "Scale error: " : "Keyboard Mapping error: ") + juce::String (e.what()));
    }
}

bool ZKMainViewScreen::saveScreenshot (const juce::File& file, bool withBackground)
{
    hideBackground = ! withBackground;
    const auto image = createComponentSnapshot (getLocalBounds(), true, 2.0f);
    hideBackground = false;

    juce::MemoryOutputStream encoded;
    const bool ok = withBackground ? juce::JPEGImageFormat().writeImageToStream (image, encoded)
                                   : juce::PNGImageFormat().writeImageToStream (image, encoded);

    if (! ok)
    {
        logAt (ZKLogLevel::standard, "The screenshot could not be written to " + file.getFullPathName() + ": it could not be encoded.");
        return false;
    }

    // The whole picture or, on a full disk, the file that was there before.
    if (const auto written = ZKSafeFileWriter::writeBytes (file, encoded.getData(), encoded.getDataSize()); ! written)
    {
        logAt (ZKLogLevel::standard, "The screenshot could not be written to " + file.getFullPathName() + ": " + written.error + ".");
        return false;
    }
    return true;
}

void ZKMainViewScreen::runCommand (int command)
{
    auto& files = *processor.getFileManager();

    switch (command)
    {
        case loadCommand:        if (editor != nullptr) editor->showLoadPresetDialog(); break;
        case saveCommand:        if (editor != nullptr) editor->showSavePresetDialog(); break;
        case reloadCommand:      openSayingWhyNot ({}, false); break;
        case randomNotesCommand: processor.toggleRandomNotesTest(); break;
        case logoutCommand:      processor.onlineManager.logout(); break;

        case preferencesCommand:
        case consoleCommand:
            if (modalManager != nullptr)
                ZKSettingsDialogs::show (command, processor, *modalManager, getBounds());
            break;

        case loginCommand:
        {
            auto& factory = ZKShellFactories::get().makeLogin;
            if (factory != nullptr && modalManager != nullptr)
                showModal (factory (processor), 400, modalManager->getHeight() < 180 ? 150 : 180);
            else
                logAt (ZKLogLevel::standard, "The login dialog is not available in this build.");
            break;
        }

        case clearRecentCommand:
            if (auto& recent = files.recentFiles)
            {
                recent->entries.clear();
                recent->saveToSettings();
                const auto entries = recent->entries;
                recent->listeners.call ([&entries] (ZKRecentFiles::Listener& l) { l.recentFilesChanged (entries); });
            }
            break;

        default:
            break;
    }
}
