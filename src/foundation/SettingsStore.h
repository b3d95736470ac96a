#pragma once

#include <juce_data_structures/juce_data_structures.h>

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

    juce::File getSettingsFile() const { return settingsFile; }

private:
    juce::File settingsFile;
    juce::PropertiesFile::Options options;
    std::unique_ptr<juce::PropertiesFile> userProps;
    std::unique_ptr<juce::PropertiesFile> commonProps;

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};
