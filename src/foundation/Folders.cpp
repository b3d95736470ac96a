#include "foundation/Folders.h"

#include "foundation/ZKLogger.h"
#include "foundation/ZKPrivateFolder.h"
#include "foundation/ZKSafeFileWriter.h"

namespace
{
juce::File folderFromEnvironment (const char* variable, juce::File::SpecialLocationType fallback)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (variable, {});

    if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
        return juce::File (path);

    return juce::File::getSpecialLocation (fallback);
}

// How many names the write test of the application-data folder tries before it takes the folder
// for one that cannot be written.
constexpr int writeTestAttempts = 5;

void logImportant (const juce::String& message)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (message);
}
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

bool makeFolderWithParents (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();
    if (parent == folder || ! makeFolderWithParents (parent))
        return false;

    // A make that fails because another process made the folder a moment before has made it all the
    // same: what counts is the folder that is there afterwards.
    (void) folder.createDirectory();
    return folder.isDirectory();
}

juce::File getAppDataFolder()
{
    auto candidate = getRoamingAppDataFolder().getChildFile ("Hollowind").getChildFile ("Corvalinthrop");

    if (! candidate.exists() && ! makeFolderWithParents (candidate))
        candidate = getFallbackAppDataFolder();

    // Write test; creating the test file also creates a missing fallback folder. Another process's
    // test file of the same name, there for a moment (on Windows a file being removed cannot be
    // made again until it has gone), fails a creation that a next name passes.
    for (int attempt = 0; attempt < writeTestAttempts; ++attempt)
    {
        const auto testFile = candidate.getNonexistentChildFile ("test-file", ".tmp", true);

        if (testFile.create().wasOk())
        {
            testFile.deleteFile();
            return candidate;
        }
    }

    return getFallbackAppDataFolder();
}

juce::File getDefaultSampleLibraryFolder()
{
    return getAppDataFolder().getChildFile ("Sample Libraries");
}

juce::File getTempFolder()
{
    const auto systemTemp = getSystemTempFolder();
    const auto candidate = systemTemp.getChildFile (ZKPrivateFolder::perUserName ("Corvalinthrop"));

    if (ZKPrivateFolder::makeOrAccept (candidate))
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

        // Another process may take the name between the check and the creation: draw again then.
        juce::String error;
        if (ZKPrivateFolder::create (folder, error) == ZKPrivateFolder::Made::nameTaken)
            continue;

        return folder;
    }
}

juce::File getThumbnailFolder()
{
    const auto candidate = getTempFolder().getChildFile ("Images");

    if (! ZKPrivateFolder::makeOrAccept (candidate))
    {
        logImportant ("Unable to create a thumbnail directory at " + candidate.getFullPathName());
        return {};
    }

    return candidate;
}

bool isLeftoverOfSave (const juce::File& file)
{
    if (ZKSafeFileWriter::isTemporaryFile (file))
        return true;

    // "<name>_temp" + the hexadecimal digits of a random 32-bit number + ".zkpreset", and only beside
    // the preset it was to replace: a preset of the user's own that merely ends like that stays listed.
    const auto name = file.getFileName();
    if (! name.endsWithIgnoreCase (".zkpreset"))
        return false;

    const auto stem = name.dropLastCharacters (9);
    const auto marker = stem.lastIndexOf ("_temp");
    const auto digits = stem.substring (marker + 5);
    if (marker <= 0 || digits.isEmpty() || digits.length() > 8 || ! digits.containsOnly ("0123456789abcdef"))
        return false;

    return file.getSiblingFile (stem.substring (0, marker) + name.getLastCharacters (9)).existsAsFile();
}

namespace
{
// One listing of each folder, each entry looked at once, gives both the entries of the kind asked
// for that match the patterns and, when foldersFound is given, the folders within it: a folder of
// thousands of sample files beside a preset is gone through once.
void listRecursively (const juce::File& folder, int depth, int whatToFind, const juce::StringArray& wildcards,
                      juce::Array<juce::File>& found, juce::Array<juce::File>* foldersFound)
{
    juce::Array<juce::File> children, subFolders;
    const int listed = juce::File::findFilesAndDirectories | (whatToFind & juce::File::ignoreHiddenFiles);

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", listed))
    {
        const auto file = entry.getFile();
        const bool isFolder = entry.isDirectory();

        if ((whatToFind & (isFolder ? juce::File::findDirectories : juce::File::findFiles)) != 0)
            children.add (file);

        if (isFolder && ! file.getFileName().startsWithChar ('.'))
            subFolders.add (file);
    }

    // The patterns are matched here rather than by the directory listing, so that names compare
    // without regard to case on every platform ("X.ZKPRESET" is a preset file too).
    for (const auto& wildcard : wildcards)
        for (const auto& child : children)
            if (const auto name = child.getFileName();
                ! name.startsWithChar ('.') && name.matchesWildcard (wildcard, true) && ! isLeftoverOfSave (child))
                found.add (child);

    if (foldersFound != nullptr)
        foldersFound->addArray (subFolders);

    if (depth > 0)
        for (const auto& subFolder : subFolders)
            listRecursively (subFolder, depth - 1, whatToFind, wildcards, found, foldersFound);
}

juce::StringArray wildcardsOf (const juce::String& patterns)
{
    juce::StringArray wildcards;
    wildcards.addTokens (patterns, ",;|", "\"");
    return wildcards;
}
} // namespace

juce::Array<juce::File> findFilesRecursively (const juce::File& folder, int depth, int whatToFind,
                                              const juce::String& patterns)
{
    juce::Array<juce::File> found;
    listRecursively (folder, depth, whatToFind, wildcardsOf (patterns), found, nullptr);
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
    juce::Array<juce::File> found, subFolders;
    listRecursively (folder, depth, juce::File::findFiles, wildcardsOf ("*.zkpreset;*.zklibrary;*.zkbundle;*.zip"), found,
                     &subFolders);

    for (const auto& subFolder : subFolders)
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
