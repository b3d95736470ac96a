#pragma once

#include <juce_core/juce_core.h>

// The program's well-known folders and the finder of loadable files.
//
// The three platform roots can be redirected for tests and tools through environment variables,
// read every time a root is resolved:
//   CORVALINTHROP_APPDATA_DIR  the user's roaming application-data folder
//   CORVALINTHROP_HOME_DIR     the user's profile (home) folder
//   CORVALINTHROP_TEMP_DIR     the system's temporary folder

/** The user's roaming application-data folder (JUCE's user application-data folder). */
juce::File getRoamingAppDataFolder();

/** The user's profile folder, which the token %USERPROFILE% in a stored path stands for. */
juce::File getUserProfileFolder();

/** The path with every "%USERPROFILE%" replaced by the user's profile folder (stored library paths
    may hold that token). */
juce::String replaceUserProfileToken (const juce::String& path);

/** The system's temporary folder. */
juce::File getSystemTempFolder();

/** Makes the folder and its missing parents; true when the folder is there afterwards, whoever made
    it (another process that starts at the same moment may make any of them first). */
bool makeFolderWithParents (const juce::File& folder);

/** "Hollowind/Corvalinthrop" in the roaming application-data folder, created when missing; the
    fallback folder when that cannot be created or written. */
juce::File getAppDataFolder();

/** "Corvalinthrop" in the roaming application-data folder (also the log folder); not created. */
juce::File getFallbackAppDataFolder();

/** "Sample Libraries" in the application-data folder; not created. */
juce::File getDefaultSampleLibraryFolder();

/** The program's own folder in the system's temporary folder, created when missing. It belongs to
    the current user alone (one per user, owner-only access); a folder of that name that is a link
    or belongs to someone else is refused, and the system's temporary folder is used instead. */
juce::File getTempFolder();

/** A child "temp_" + random lower-case hexadecimal of the temporary folder that does not exist yet;
    not created. */
juce::File getUniqueTempFolder();

/** A new, uniquely named, owner-only folder in the temporary folder (a failure to create it is not
    reported; the folder is returned anyway). */
juce::File createUniqueTempFolder();

/** "Images" in the temporary folder, created when missing; the empty file (after a log line) when
    it cannot be created or is not the user's own folder. */
juce::File getThumbnailFolder();

/** True for a file that a save killed part way left beside its preset: the safe writer's temporary
    files (ZKSafeFileWriter::isTemporaryFile), and "<name>_temp<hex>.zkpreset" beside "<name>.zkpreset",
    as saves through the toolkit's temporary file named theirs. No listing below includes them. */
bool isLeftoverOfSave (const juce::File& file);

/** Lists the folder's children of the given kind (juce::File::findDirectories, findFiles or
    findFilesAndDirectories) that match any of the wildcard patterns (separated by ",", ";" or "|"),
    then does the same in its sub-folders down to depth levels below it. Names match the patterns
    without regard to case. Names beginning with "." are left out, together with everything inside
    such folders, and so are the leftovers of saves (isLeftoverOfSave). */
juce::Array<juce::File> findFilesRecursively (const juce::File& folder, int depth, int whatToFind,
                                              const juce::String& patterns);

/** The same, as full paths. */
juce::StringArray findFilesRecursively (const juce::String& folderPath, int depth, int whatToFind,
                                        const juce::String& patterns);

/** The loadable files of a folder tree down to depth: preset files, library archives and zip files
    outside bundles and library folders, and each bundle folder (name ending in ".zkbundle") or
    library folder (holding "ZKLibraryInfo.xml") in place of the files inside it. */
juce::Array<juce::File> findPresetsAndLibraries (const juce::File& folder, int depth);

/** The same, as full paths. */
juce::StringArray findPresetsAndLibraries (const juce::String& folderPath, int depth);

/** The preset files in the folder and in its sub-folders one level down. */
juce::Array<juce::File> findPresetFiles (const juce::File& folder);
