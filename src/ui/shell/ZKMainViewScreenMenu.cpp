#include "ui/shell/ZKMainViewScreen.h"

#include "ui/shell/ZKMainViewScreenShared.h"
#include "foundation/ZKLogger.h"
#include "ui/shell/ZKAudioProcessorEditor.h"
#include "ui/shell/ZKModal.h"
#include "ui/shell/ZKModalDialogs.h"
#include "ui/shell/ZKSettingsDialogs.h"
#include "ui/shell/ZKShellFactories.h"
#include "ui/widgets/ZKMenus.h"

// The main menu: built, and its choices carried out.

using zkmainview::logAt;
using zkmainview::isControlElement;

//==============================================================================
// Main menu

void ZKMainViewScreen::addFavorites (juce::PopupMenu& menu)
{
    std::vector<FavoriteEntry> favorites;

    for (const auto& library : processor.database.getFavoriteSampleLibraries())
        favorites.push_back ({ library.name, library.fileUrl, {}, false });

    for (const auto& preset : processor.database.getFavoritePresets())
        if (! preset.fileUrl.isEmpty())
            favorites.push_back ({ preset.name, preset.fileUrl, {}, true });

    if (favorites.empty())
    {
        menu.addItem ("There are no favorites yet. Press BROWSE,", false, false, {});
        menu.addItem ("then go to the FILE BROWSER tab. From", false, false, {});
        menu.addItem ("there you can mark some libraries as favorites.", false, false, {});
        return;
    }

    // By character code: upper-case letters before lower-case ones.
    std::stable_sort (favorites.begin(), favorites.end(),
                      [] (const FavoriteEntry& a, const FavoriteEntry& b) { return a.name.compare (b.name) < 0; });

    for (const auto& favorite : favorites)
        if (favorite.url.isLocalFile() && favorite.url.getLocalFile().exists())
            addMenuAction (menu, favorite.name, openFileAction, 0, favorite.url, favorite.bookmark);
}

void ZKMainViewScreen::showMainMenu()
{
    mainMenu.clear();
    menuActions.clear();
    midiMappings.clear();
    nextMenuId = 1;

    // The submenus' items are made first, then the top level in display order.
    juce::PopupMenu recent;
    if (auto& recentFiles = processor.getFileManager()->recentFiles)
    {
        const auto texts = ZKRecentFiles::menuTexts (recentFiles->entries);
        for (int i = 0; i < recentFiles->entries.size(); ++i)
        {
            const auto& entry = recentFiles->entries.getReference (i);
            addMenuAction (recent, texts[i], openRecentAction, 0, entry.url, entry.bookmark);
        }
        if (! recentFiles->entries.isEmpty())
            recent.addSeparator();
    }
    addMenuAction (recent, "Clear Menu", commandAction, clearRecentCommand);

    juce::PopupMenu favorites;
    addFavorites (favorites);

    juce::PopupMenu learn;
    const auto groups = getGroupsTree();
    addMidiLearnEntry (learn, groups, ZKAudioProcessor::midiLearnMainVolume);
    addMidiLearnEntry (learn, groups, ZKAudioProcessor::midiLearnMainTuning);

    const auto tab = getFirstTab();
    for (int i = 0; i < tab.getNumChildren(); ++i)
    {
        const auto child = tab.getChild (i);
        if (isControlElement (child))
            addMidiLearnEntry (learn, child, i);
    }

    if (processor.isMidiLearnActive())
    {
        learn.addSeparator();
        addMenuAction (learn, "Cancel MIDI Learn", cancelMidiLearnAction);
    }

    juce::PopupMenu developer;
    addMenuAction (developer, "Save Preset...", commandAction, saveCommand);
    addMenuAction (developer, "Import EXS or SFZ File...", importAction);
    developer.addSeparator();
    addMenuAction (developer, "Preset Editor (beta)...", presetEditorAction, 0, {}, {}, "F12");
    addMenuAction (developer, "Show Preset XML...", presetXmlAction, 0, {}, {}, "F11");
    developer.addSeparator();
    addMenuAction (developer, "Show Bounding Boxes", boundingBoxesAction, 0, {}, {}, {}, performanceView.areBoundingBoxesShown());
    addMenuAction (developer, "Save Screenshot...", screenshotAction);
    addMenuAction (developer, "Save Screenshot without BG...", screenshotWithoutBackgroundAction);
    addMenuAction (developer, "Log Console...", commandAction, consoleCommand);
    addMenuAction (developer, "Random Notes Test...", commandAction, randomNotesCommand);

    addMenuAction (mainMenu, "Load...", commandAction, loadCommand);
    mainMenu.addSubMenu ("Load Recent", recent);
    mainMenu.addSubMenu ("Favorites", favorites);
    addMenuAction (mainMenu, "Reload", commandAction, reloadCommand);
    addMenuAction (mainMenu, "Browse Presets...", browsePresetsAction);
    addMenuAction (mainMenu, "Show Samples Folder...", samplesFolderAction);
    mainMenu.addSeparator();
    if (processor.onlineManager.isLoggedIn())
    {
        addMenuAction (mainMenu, "My Account...", myAccountAction);
        addMenuAction (mainMenu, "Logout...", commandAction, logoutCommand);
    }
    else
    {
        addMenuAction (mainMenu, "Login...", commandAction, loginCommand);
    }
    mainMenu.addSeparator();
    mainMenu.addSubMenu ("MIDI Learn", learn);
    addMenuAction (mainMenu, "Instrument Settings...", instrumentSettingsAction);

    juce::PopupMenu tuning;
    addMenuAction (tuning, "Revert to Default Tuning", revertTuningAction);
    {
        // Its prompt opens within the click that chose it, and so takes the keys typed after it.
        const int id = nextMenuId;
        addMenuAction (tuning, "Remap A4 (Midi Note 69) to frequency...", remapA4Action);
        juce::Component::SafePointer<ZKMainViewScreen> safe (this);
        ZKMenus::actAtOnce (tuning, id, [safe, id]
        {
            if (safe != nullptr)
                safe->handleMainMenuResult (id);
        });
    }
    addMenuAction (tuning, "Load .kbm Keyboard Mapping...", loadKbmAction);
    addMenuAction (tuning, "Load .scl Scale...", loadSclAction);
    addMenuAction (tuning, "Select samples based on scale tuning", selectByTuningAction, 0, {}, {}, {},
                   processor.shouldSelectSamplesBasedOnAdjustedTuning());
    mainMenu.addSubMenu ("Tuning Settings", tuning);

    addMenuAction (mainMenu, "Preferences...", commandAction, preferencesCommand);
    addMenuAction (mainMenu, "About...", aboutAction);
    mainMenu.addSeparator();
    mainMenu.addSubMenu ("Developer Tools", developer);
}

void ZKMainViewScreen::handleMainMenuResult (int itemId)
{
    if (itemId <= 0 || ! menuActions.contains (itemId))
        return;

    const auto action = menuActions[itemId];
    auto& files = *processor.getFileManager();

    switch (action.kind)
    {
        case openFileAction:
            if (! action.url.isEmpty())
                files.openURL (action.url, false, false, 3);
            break;

        case openRecentAction:
            if (! action.url.isEmpty())
                openSayingWhyNot (action.url, true);
            break;

        case commandAction:
            runCommand (action.value);
            break;

        case beginMidiLearnAction:
        {
            if (action.value >= 0)
            {
                const auto child = getFirstTab().getChild (action.value);
                if (! child.isValid() || ! isControlElement (child))
                    return;
                processor.beginMidiLearn (child, ZKAudioProcessor::midiLearnControl);
            }
            else if (action.value == ZKAudioProcessor::midiLearnMainTuning || action.value == ZKAudioProcessor::midiLearnMainVolume)
            {
                const auto groups = getGroupsTree();
                if (! groups.isValid())
                    return;
                processor.beginMidiLearn (groups, action.value);
            }
            else
            {
                return;
            }
            showMainMenu();
            break;
        }

        case cancelMidiLearnAction:
            processor.cancelMidiLearn();
            showMainMenu();
            break;

        case removeMidiMappingAction:
            if (juce::isPositiveAndBelow (action.value, midiMappings.size()))
            {
                processor.removeMidiMapping (midiMappings.getReference (action.value));
                showMainMenu();
            }
            else
            {
                logAt (ZKLogLevel::important,
                       "midiLearnRemoveMapping menu handler received an index that was out of bounds. This should never happen.");
            }
            break;

        case presetEditorAction:
            if (editor != nullptr)
                editor->showView (ZKAudioProcessorEditor::viewPresetEditor, false);
            break;

        case instrumentSettingsAction:
        case aboutAction:
            if (modalManager != nullptr)
                ZKSettingsDialogs::show (action.kind, processor, *modalManager, getBounds());
            break;

        case importAction:
        {
            chooseFile (false, "Select an EXS or SFZ file to import...", "*.exs,*.sfz", [] (ZKMainViewScreen& view, const juce::URL& url)
            {
                const auto extension = url.isLocalFile() ? url.getLocalFile().getFileExtension() : juce::String();
                if (extension.equalsIgnoreCase (".exs"))
                    view.processor.fileManager.importEXSFile (url);
                else if (extension.equalsIgnoreCase (".sfz"))
                    view.processor.fileManager.importSFZFile (url);
            });
            break;
        }

        case samplesFolderAction:
            if (const auto shown = files.showSampleLibraryFolder(); shown.failed() && editor != nullptr)
                editor->getModalManager().showMessage (shown.getErrorMessage());
            break;

        case selectByTuningAction:
            // The processor stores the setting, saves it and hands it to the engine.
            processor.setSelectSamplesBasedOnAdjustedTuning (! processor.shouldSelectSamplesBasedOnAdjustedTuning());
            showMainMenu();
            break;

        case revertTuningAction:
            tuningManager.revertToDefaultTuning();
            break;

        case remapA4Action:
        {
            juce::Component::SafePointer<ZKMainViewScreen> safe (this);
            showModal (std::make_shared<ZKSimpleTextboxModal> ("Frequency for A 69", "Frequency for A", "440.0",
                                                               [safe] (bool ok, juce::String text)
                                                               {
                                                                   if (ok && safe != nullptr)
                                                                       safe->applyA4Frequency (text);
                                                               }),
                       300, 110);
            break;
        }

        case loadKbmAction:
        case loadSclAction:
            loadTuningFile (action.kind == loadSclAction);
            break;

        case browsePresetsAction:
            if (editor != nullptr)
                editor->showView (ZKAudioProcessorEditor::viewLibraryBrowser, false);
            break;

        case boundingBoxesAction:
            performanceView.setShowBoundingBoxes (! performanceView.areBoundingBoxesShown());
            showMainMenu();
            break;

        case myAccountAction:
        {
            auto& factory = ZKShellFactories::get().makeMyAccount;
            if (factory != nullptr)
                showModal (factory (processor), 400, 210);
            else
                logAt (ZKLogLevel::standard, "The account dialog is not available in this build.");
            break;
        }

        case screenshotAction:
        case screenshotWithoutBackgroundAction:
        {
            const bool withBackground = action.kind == screenshotAction;
            const auto then = [withBackground] (ZKMainViewScreen& view, const juce::URL& url)
            {
                if (url.isLocalFile())
                    view.saveScreenshot (url.getLocalFile(), withBackground);
            };
            if (withBackground)
                chooseFile (true, "Save Screenshot...", "*.jpg", then);
            else
                chooseFile (true, "Save Screenshot (without Background Image)...", "*.png", then);
            break;
        }

        case presetXmlAction:
            if (editor != nullptr)
                editor->showPresetXML();
            break;

        default:
            break;
    }
}
