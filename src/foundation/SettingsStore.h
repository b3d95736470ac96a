#pragma once

#include "foundation/TaskRunner.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

/**
    Holds one XML settings file of the program in the application-data folder ("Corvalinthrop.xml"
    for the engine and plug-in settings, "CorvalinthropStandalone.xml" for the standalone window).

    Key names compare without regard to case. A change is written 3000 ms after the last change,
    on saveIfNeeded(), or when the store is destroyed. The files are opened on first use.
*/
class SettingsStore : public juce::ApplicationProperties
{
public:
    explicit SettingsStore (const juce::String& fileName);
    ~SettingsStore();

    static juce::PropertiesFile::Options getOptions();

    /** Opens the settings (once); the common settings serve as fallback of the user settings. */
    void openFiles();

    /** The user settings, opened when needed. */
    juce::PropertiesFile* getUserSettings();

    /** Saves the user and then the common settings when they hold unsaved changes; true when each
        is absent or saved without error. */
    bool saveIfNeeded();

    /** Writes the user settings' unsaved changes on a thread of the store's own, so that the caller
        (the message thread, as a preset opens) never waits for the disk. The writes land in the order
        asked for; the store's destruction lets the running one finish and writes whatever is left. */
    void saveInBackground();

    juce::File getSettingsFile() const { return settingsFile; }

private:
    juce::File settingsFile;
    juce::PropertiesFile::Options options;
    std::unique_ptr<juce::PropertiesFile> userProps;
    std::unique_ptr<juce::PropertiesFile> commonProps;
    std::shared_ptr<std::atomic<int>> backgroundWritesLeft = std::make_shared<std::atomic<int>> (0);
    TaskRunner writer { "Settings writer" };

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
