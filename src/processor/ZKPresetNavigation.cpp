/*
 * Finds the preset before or after the current one, toggles a preset's favourite mark, and reads,
 * stores and shows the location of the sample-library folder. Neighbours come first from the list
 * the caller passes and then from the database's order of paths, and only a file that exists is
 * returned. The location part works on the user settings and copes with their absence by using
 * defaults.
 */
#include "processor/ZKPresetNavigation.h"

#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "library/ZKDatabase.h"
#include "platform/ZKDesktopOpener.h"

namespace ZKPresetNavigation
{
namespace
{
// A URL that is not local gives an empty path, which existsAsFile then turns down.
juce::String localPath (const juce::URL& url)
{
    return url.isLocalFile() ? url.getLocalFile().getFullPathName() : juce::String();
}

// The absolute-path test comes first because juce::File expects a full path; it also rules out the
// empty string.
bool existsAsFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

// Tries three sources in turn: the list, the database from the current preset, and the database
// from the canonical one. Each is used only if those before it gave no existing file, so a list
// entry deleted from disk does not end the search. An empty URL means there is no neighbour.
juce::URL findNeighbour (const juce::Array<juce::URL>& libraryPresets, const juce::URL& current, const juce::URL& canonical,
                         ZKDatabase& database, int step)
{
    juce::String candidate;
    const int i = getCurrentPresetIndex (libraryPresets, current, canonical);
    // Without the -1 test, a preset missing from the list would step forward to index 0 and open
    // the first one. There is no wrapping: from index 4 of 5, a step of 1 leaves the list and the
    // database is asked instead.
    if (i != -1 && juce::isPositiveAndBelow (i + step, libraryPresets.size()))
        candidate = localPath (libraryPresets.getReference (i + step));

    // The index's neighbour is never the current preset itself: a bundle's path sorts just before
    // the presets inside it, so the preset after the bundle a preset was opened from may be that
    // very preset (and the one after it is then the neighbour).
    const auto currentPath = localPath (current), canonicalPath = localPath (canonical);
    auto fromIndex = [&] (const juce::URL& from)
    {
        auto path = localPath (from);
        // Two paths may have to be passed over, the current and the canonical one, so the third
        // query is the first sure to be past both. If it still ends on either, the result is
        // empty.
        for (int skipped = 0; skipped < 3; ++skipped)
        {
            path = step > 0 ? database.getNextPresetPath (path) : database.getPreviousPresetPath (path);
            if (path.isEmpty() || (path != currentPath && path != canonicalPath))
                break;
        }
        return path == currentPath || path == canonicalPath ? juce::String() : path;
    };

    if (! existsAsFile (candidate) && ! current.isEmpty())
        candidate = fromIndex (current);
    if (! existsAsFile (candidate) && ! canonical.isEmpty())
        candidate = fromIndex (canonical);

    return existsAsFile (candidate) ? juce::URL (juce::File (candidate)) : juce::URL();
}
} // namespace

// Gives the first entry equal to either URL, so a preset opened from a temporary copy is still
// found by its canonical URL.
int getCurrentPresetIndex (const juce::Array<juce::URL>& libraryPresets, const juce::URL& currentPresetUrl,
                           const juce::URL& canonicalPresetUrl)
{
    for (int i = 0; i < libraryPresets.size(); ++i)
        if (libraryPresets.getReference (i) == currentPresetUrl || libraryPresets.getReference (i) == canonicalPresetUrl)
            return i;
    return -1;
}

juce::URL findNextPreset (const juce::Array<juce::URL>& libraryPresets, const juce::URL& currentPresetUrl,
                          const juce::URL& canonicalPresetUrl, ZKDatabase& database)
{
    return findNeighbour (libraryPresets, currentPresetUrl, canonicalPresetUrl, database, 1);
}

juce::URL findPreviousPreset (const juce::Array<juce::URL>& libraryPresets, const juce::URL& currentPresetUrl,
                              const juce::URL& canonicalPresetUrl, ZKDatabase& database)
{
    return findNeighbour (libraryPresets, currentPresetUrl, canonicalPresetUrl, database, -1);
}

// An empty result means there was no such preset to toggle, which callers must tell apart from
// false, the preset no longer being a favourite.
std::optional<bool> toggleCurrentPresetFavorite (ZKDatabase& database, int currentPresetDatabaseId)
{
    if (currentPresetDatabaseId <= 0 || database.getPreset (currentPresetDatabaseId).presetId < 0)
        return std::nullopt;
    return database.toggleFavoritePreset (currentPresetDatabaseId).isFavorite;
}
} // namespace ZKPresetNavigation

//==============================================================================
namespace
{
// store writes the directory under the same key that read looks up; renaming it would leave
// folders already chosen unread.
constexpr const char* directoryKey = "sampleLibraryDirectory";
constexpr const char* urlKey = "sampleLibraryUrl";
constexpr const char* defaultBundleKey = "defaultInstrumentBundle";
constexpr const char* defaultBundleName = "Corvalinthrop.zkbundle";

// An absolute path comes through getChildFile unchanged, while a relative one is resolved against
// the working directory.
juce::File folderFromPath (const juce::String& path)
{
    const auto expanded = replaceUserProfileToken (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (expanded);
}
} // namespace

// A stored name is used only if it has no separators and ends in .zkbundle in any letter case:
// "My.ZKBUNDLE" passes, while "sub/My.zkbundle" falls back to the default name. This keeps the
// path built in read directly inside the library folder.
juce::String ZKSampleLibraryLocation::getDefaultBundleName (SettingsStore& settings)
{
    auto* props = settings.getUserSettings();
    const auto name = props != nullptr ? props->getValue (defaultBundleKey, defaultBundleName) : juce::String (defaultBundleName);
    // Only a plain bundle name directly inside the library folder.
    if (name.containsAnyOf ("/\\") || name == ".." || ! name.endsWithIgnoreCase (".zkbundle"))
        return defaultBundleName;
    return name;
}

// Starts from defaultFolder and replaces it only when a folder is stored. Missing settings count
// as nothing stored.
ZKSampleLibraryLocation ZKSampleLibraryLocation::read (SettingsStore& settings, const juce::String& defaultFolder)
{
    ZKSampleLibraryLocation location;
    location.sampleLibraryFolder = defaultFolder;

    auto* props = settings.getUserSettings();
    const auto stored = replaceUserProfileToken (props != nullptr ? props->getValue (directoryKey) : juce::String());
    if (stored.isEmpty())
        location.libraryFolderStatus = noFolderStored;
    else
        location.sampleLibraryFolder = folderFromPath (stored).getFullPathName();

    const juce::File folder (juce::File::isAbsolutePath (location.sampleLibraryFolder) ? juce::File (location.sampleLibraryFolder)
                                                                                       : juce::File());
    if (folder == juce::File() || ! folder.exists())
    {
        // Only the default folder is created when missing. A chosen folder may be on a drive that
        // is not connected, so its path is kept and the status reports it missing.
        if (location.sampleLibraryFolder != defaultFolder)
            location.libraryFolderStatus = storedFolderMissing;
        else if (folder != juce::File())
            folder.createDirectory();
    }

    if (folder != juce::File())
        location.defaultBundlePath = folder.getChildFile (getDefaultBundleName (settings)).getFullPathName();
    return location;
}

// Saves the path as it was given, with any user-profile token still in it, but returns the
// resolved full path. Without settings nothing is saved and the path is still returned.
juce::String ZKSampleLibraryLocation::store (SettingsStore& settings, const juce::String& path, const juce::URL& url)
{
    const auto folder = folderFromPath (path);
    if (auto* props = settings.getUserSettings())
    {
        props->setValue (directoryKey, path);
        // When no URL is given, one is made from the resolved folder, so the two stored values
        // name the same place.
        props->setValue (urlKey, url.isEmpty() ? juce::URL (folder).toString (false) : url.toString (false));
        settings.saveIfNeeded();
    }
    return folder.getFullPathName();
}

// An empty path is not absolute, so it gets the message that no folder was chosen, while a full
// path that is gone gets the other one.
juce::Result ZKSampleLibraryLocation::showInFileBrowser (const juce::String& folderPath)
{
    if (! juce::File::isAbsolutePath (folderPath))
        return juce::Result::fail ("No samples folder has been chosen yet.");

    const juce::File folder (folderPath);
    if (! folder.exists())
        return juce::Result::fail ("The samples folder does not exist:\n" + folderPath);

    // If the path names a file, the folder that holds it is shown.
    return ZKDesktopOpener::showFolderOrSayWhy (folder.isDirectory() ? folder : folder.getParentDirectory(), "The samples folder");
}
