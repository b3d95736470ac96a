#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "library/ZKDatabaseRows.h"
#include "platform/ZKArchiveExtraction.h"
#include "platform/ZKInstallStaging.h"

#include <memory>
#include <utility>
#include <vector>

class ZKDatabase;

// Installing library folders and archives into the sample-library folder, unpacking archives into
// temporary folders, cleaning those up, and deleting installed libraries. These are the library roads
// of the file manager; opening the resulting folder is handed back to the file manager.
class ZKLibraryInstaller
{
public:
    // The result of every file-opening road.
    struct LoadResult
    {
        juce::URL url;
        juce::URL canonicalUrl;
        bool success = false;
        bool openedFromTemporaryCopy = false;
        // The preset is being read on a worker thread: the load goes on after the call has returned.
        bool pending = false;
        // An install that was asked for could not be made, and why, in words for the user. Nothing
        // of it was recorded; an archive is then opened from its temporary copy.
        juce::String installError;
    };

    // Opens the library folder `folder` with the canonical URL `canonical` (the file manager's road for
    // library folders); returns whether it succeeded.
    using FolderOpener = std::function<bool (const juce::URL& folder, const juce::URL& canonical, bool keepCurrentState, int origin)>;

    // Temporary folders older than this are deleted at start-up.
    static constexpr juce::int64 tempFolderLifetimeMs = 172800000;

    ZKLibraryInstaller (ZKDatabase& database, std::function<juce::File()> sampleLibraryFolder, FolderOpener opener);

    LoadResult installLibraryFolder (const juce::URL& url, const juce::URL& canonicalUrl, bool install, bool keepCurrentState,
                                     int origin);
    LoadResult installLibraryArchive (const juce::URL& url, bool install, bool keepCurrentState, int origin);

    // The folder to open, or the empty file when the archive could not be unpacked.
    static juce::File unzipLibraryToTempDir (const juce::URL& url);

    // The same, with the folder (and the one unpacked first, while it is there) under a lease for as
    // long as the returned object lives, so that a start after a kill knows it for a leftover.
    struct Unpacked
    {
        juce::File folder;
        std::vector<std::unique_ptr<ZKInstallLease>> leases;
        // The unpacking's log lines (level, text) while they wait for the message thread, the only
        // one whose lines the log takes.
        std::vector<std::pair<int, juce::String>> logLines;
    };
    static Unpacked unzipLibraryUnderLease (const juce::URL& url);

    // The same on any thread, with the log lines kept for writeLog. keepGoing is asked between the
    // pieces the extraction writes; when it says stop, what was written is removed.
    static Unpacked unpackArchive (const juce::URL& url, const ZKArchiveExtraction::KeepGoing& keepGoing);
    static void writeLog (Unpacked& unpacked);

    // The rest of installLibraryArchive once the archive is unpacked (its log written): the install
    // into the library folder when asked for, and the opening of what was unpacked.
    LoadResult openUnpackedArchive (const juce::URL& url, Unpacked unpacked, bool install, bool keepCurrentState, int origin);

    // Copies the folder's content into target (created when missing). False when anything could not be
    // copied; what was copied stays.
    static bool copyDirectory (const juce::File& source, const juce::File& target);

    // Deletes recorded temporary folders older than 48 hours and forgets those that are gone.
    void cleanUpTempFolders (juce::int64 nowMs = juce::Time::currentTimeMillis());

    // Removes what killed installs left: staging folders in the library folder and unpacking folders
    // among the temporary files, each only once no running install holds it.
    void removeInterruptedInstalls();

    // Deletes an installed library (its folder and cover art) and its database row. Only folders and
    // files inside the sample-library folder or the program's temporary folder are ever deleted.
    bool deleteSampleLibrary (const juce::File& folder, const ZKDatabaseSampleLibrary& row);

    // Deletes every installed library of a store product, then its product row.
    bool deleteProductSampleLibraries (const juce::String& productId);

    // Whether the current preset comes from one of the product's libraries.
    bool isProductLibraryLoaded (const juce::String& productId, const juce::URL& currentPresetUrl,
                                 const juce::URL& canonicalPresetUrl);

    // The first free name for a copy of the source folder inside the library folder: its own name, then
    // the name with " (0)", " (1)" ... before its extension.
    static juce::File numberedInstallTarget (const juce::File& libraryFolder, const juce::File& source);

private:
    ZKDatabase& database;
    std::function<juce::File()> sampleLibraryFolder;
    FolderOpener openFolder;

    juce::Array<juce::File> deletableRoots() const;
};
