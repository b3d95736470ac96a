#pragma once

#include <juce_core/juce_core.h>

#include <optional>

class ZKDatabase;
class SettingsStore;

// Stepping through the presets of the current library (falling back on the database's search index),
// and the current preset's favourite flag.
namespace ZKPresetNavigation
{
// The index of the first library preset that equals the current or the canonical preset URL; -1 when none.
int getCurrentPresetIndex (const juce::Array<juce::URL>& libraryPresets, const juce::URL& currentPresetUrl,
                           const juce::URL& canonicalPresetUrl);

// The preset after (or before) the current one: the neighbour in the library's list when that file exists,
// else the neighbour in the search index of the current, then the canonical location. Empty when none.
juce::URL findNextPreset (const juce::Array<juce::URL>& libraryPresets, const juce::URL& currentPresetUrl,
                          const juce::URL& canonicalPresetUrl, ZKDatabase& database);
juce::URL findPreviousPreset (const juce::Array<juce::URL>& libraryPresets, const juce::URL& currentPresetUrl,
                              const juce::URL& canonicalPresetUrl, ZKDatabase& database);

// Flips the favourite flag of the current preset's row; the new flag, or nothing when the preset has no row.
std::optional<bool> toggleCurrentPresetFavorite (ZKDatabase& database, int currentPresetDatabaseId);
} // namespace ZKPresetNavigation

// Where the sample-library folder is, as stored in the user settings.
struct ZKSampleLibraryLocation
{
    enum FolderStatus
    {
        inOrder = 0,
        storedFolderMissing = 2,
        noFolderStored = 3
    };

    juce::String sampleLibraryFolder;
    juce::String defaultBundlePath;
    int libraryFolderStatus = inOrder;

    // The start-up reading of "sampleLibraryDirectory": "%USERPROFILE%" stands for the profile folder; a
    // stored folder that is missing is not created, the default folder is.
    static ZKSampleLibraryLocation read (SettingsStore& settings, const juce::String& defaultSampleLibraryFolder);

    // Stores a new folder (the path keeps its token) with its URL text and saves the settings; returns the
    // folder now in use.
    static juce::String store (SettingsStore& settings, const juce::String& path, const juce::URL& url);

    // Opens the folder in the system's file browser (a path that is not a folder: the folder that
    // holds it). When that cannot be done, the failure says why in words for the user.
    static juce::Result showInFileBrowser (const juce::String& folder);

    // The file name of the default instrument bundle inside the library folder (a setting).
    static juce::String getDefaultBundleName (SettingsStore& settings);
};
