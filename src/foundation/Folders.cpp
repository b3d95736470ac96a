#include "foundation/Folders.h"

#include "foundation/ZKLogger.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <sys/stat.h>
 #include <sys/types.h>
 #include <unistd.h>
#endif

namespace
{
juce::File folderFromEnvironment (const char* variable, juce::File::SpecialLocationType fallback)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (variable, {});

    if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
        return juce::File (path);

    return juce::File::getSpecialLocation (fallback);
}

void logImportant (const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (message);
}

#if ! JUCE_WINDOWS
// True when the path is a real folder (not a link) that belongs to the current user; its access is
// then narrowed to the owner.
bool isOwnPrivateFolder (const juce::File& folder)
{
    struct stat info {};

    if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    if (! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    if ((info.st_mode & 0777) != 0700)
        return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;

    return true;
}

// Creates the folder owner-only, or accepts it when it already is the user's own private folder.
bool makeOwnPrivateFolder (const juce::File& folder)
{
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;

    return isOwnPrivateFolder (folder);
}

juce::String programTempFolderName()
{
    return "Corvalinthrop-" + juce::String ((juce::int64) ::geteuid());
}
#else
bool makeOwnPrivateFolder (const juce::File& folder)
{
    return folder.isDirectory() || folder.createDirectory().wasOk();
}

juce::String programTempFolderName()
{
    return "Corvalinthrop";
}
#endif
} // namespace

juce::File getRoamingAppDataFolder()
{
    return folderFromEnvironment ("CORVALINTHROP_APPDATA_DIR", juce::File::userApplicationDataDirectory);
}

juce::File getUserProfileFolder()
{
    return folderFromEnvironment ("CORVALINTHROP_HOME_DIR", juce::File::userHomeDirectory);
}

juce::String replaceUserProfileToken (const juce::String& path)
{
    return path.replace ("%USERPROFILE%", getUserProfileFolder().getFullPathName());
}

juce::File getSystemTempFolder()
{
    return folderFromEnvironment ("CORVALINTHROP_TEMP_DIR", juce::File::tempDirectory);
}

juce::File getFallbackAppDataFolder()
{
    return getRoamingAppDataFolder().getChildFile ("Corvalinthrop");
}

juce::File getAppDataFolder()
{
    auto candidate = getRoamingAppDataFolder().getChildFile ("Hollowind").getChildFile ("Corvalinthrop");

    if (! candidate.exists() && candidate.createDirectory().failed())
        candidate = getFallbackAppDataFolder();

    // Write test; creating the test file also creates a missing fallback folder.
    const auto testFile = candidate.getNonexistentChildFile ("test-file", ".tmp", true);

    if (testFile.create().failed())
        return getFallbackAppDataFolder();

    testFile.deleteFile();
    return candidate;
}

juce::File getDefaultSampleLibraryFolder()
{
    return getAppDataFolder().getChildFile ("Sample Libraries");
}

juce::File getTempFolder()
{
    const auto systemTemp = getSystemTempFolder();
    const auto candidate = systemTemp.getChildFile (programTempFolderName());

    if (makeOwnPrivateFolder (candidate))
        return candidate;

    if (candidate.exists() || candidate.isSymbolicLink())
        logImportant ("Refusing to use the temporary folder " + candidate.getFullPathName()
                      + ": it is a link, a file or belongs to another user.");

    return systemTemp;
}

juce::File getUniqueTempFolder()
{
    const auto parent = getTempFolder();
    juce::File candidate;

    while (candidate == juce::File() || candidate.exists() || candidate.isSymbolicLink())
    {
        const auto value = (juce::uint32) juce::Random::getSystemRandom().nextInt();
        candidate = parent.getChildFile ("temp_" + juce::String::toHexString ((juce::int64) value));
    }

    return candidate;
}

juce::File createUniqueTempFolder()
{
    for (;;)
    {
        const auto folder = getUniqueTempFolder();

       #if ! JUCE_WINDOWS
        // Another process may take the name between the check and the creation: draw again then.
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno == EEXIST)
            continue;
       #else
        folder.createDirectory();
       #endif

        return folder;
    }
}

juce::File getThumbnailFolder()
{
    const auto candidate = getTempFolder().getChildFile ("Images");

    if (! makeOwnPrivateFolder (candidate))
    {
        logImportant ("Unable to create a thumbnail directory at " + candidate.getFullPathName());
        return {};
    }

    return candidate;
}

juce::Array<juce::File> findFilesRecursively (const juce::File& folder, int depth, int whatToFind,
                                              const juce::String& patterns)
{
    juce::StringArray wildcards;
    wildcards.addTokens (patterns, ",;|", "\"");

    juce::Array<juce::File> found;

    // The patterns are matched here rather than by the directory listing, so that names compare
    // without regard to case on every platform ("X.ZKPRESET" is a preset file too).
    const auto children = folder.findChildFiles (whatToFind, false, "*");

    for (const auto& wildcard : wildcards)
        for (const auto& child : children)
            if (const auto name = child.getFileName(); ! name.startsWithChar ('.') && name.matchesWildcard (wildcard, true))
                found.add (child);

    if (depth > 0)
        for (const auto& subFolder : folder.findChildFiles (juce::File::findDirectories, false, "*"))
            if (! subFolder.getFileName().startsWithChar ('.'))
                found.addArray (findFilesRecursively (subFolder, depth - 1, whatToFind, patterns));

    return found;
}

juce::StringArray findFilesRecursively (const juce::String& folderPath, int depth, int whatToFind,
                                        const juce::String& patterns)
{
    juce::StringArray paths;

    for (const auto& file : findFilesRecursively (juce::File (folderPath), depth, whatToFind, patterns))
        paths.add (file.getFullPathName());

    return paths;
}

juce::Array<juce::File> findPresetsAndLibraries (const juce::File& folder, int depth)
{
    auto found = findFilesRecursively (folder, depth, juce::File::findFiles, "*.zkpreset;*.zklibrary;*.zkbundle;*.zip");

    for (const auto& subFolder : findFilesRecursively (folder, depth, juce::File::findDirectories, "*"))
    {
        const bool isBundle = subFolder.getFileName().endsWithIgnoreCase (".zkbundle");
        const bool isLibrary = subFolder.getChildFile ("ZKLibraryInfo.xml").existsAsFile();

        if (isBundle || isLibrary)
        {
            found.removeIf ([&subFolder] (const juce::File& f) { return f.isAChildOf (subFolder); });
            found.add (subFolder);
        }
    }

    return found;
}

juce::StringArray findPresetsAndLibraries (const juce::String& folderPath, int depth)
{
    juce::StringArray paths;

    for (const auto& file : findPresetsAndLibraries (juce::File (folderPath), depth))
        paths.add (file.getFullPathName());

    return paths;
}

juce::Array<juce::File> findPresetFiles (const juce::File& folder)
{
    return findFilesRecursively (folder, 1, juce::File::findFiles, "*.zkpreset");
}
