/*
 * Copies library folders and unpacked archives into the sample-library folder, records them in the
 * database, and removes libraries and temporary folders again. An archive goes through
 * unpackArchive, writeLog and openUnpackedArchive, which ends in installLibraryFolder with install
 * off, so folders and archives share one way to the opener callback. While work is under way its
 * temporary folders hang on leases: dropping a lease removes its folder, and keepFolder lets the
 * folder outlive it. Deletions of libraries and recorded temporary folders first check that the
 * path lies inside a permitted root.
 */
#include "processor/ZKLibraryInstaller.h"

#include "foundation/Folders.h"
#include "library/ZKDatabase.h"
#include "library/ZKLibraryLog.h"
#include "platform/ZKArchiveExtraction.h"
#include "platform/ZKFolderSafety.h"
#include "platform/ZKLibraryInfoFile.h"

namespace
{
// Turns percent escapes back into characters, so that "Warm%20Pads.zip" gives a library named
// "Warm Pads" and not one with the escape in its folder name.
juce::String decodedFileName (const juce::URL& url)
{
    return juce::URL::removeEscapeChars (url.getFileName());
}

// An install is whole once the library is on disk and in the database; a copy that could not be
// recorded is taken back (the source is still where it was), so that no library lies in the library
// folder unlisted while the install is reported as failed.
ZKWriteResult recordInstalled (ZKDatabase& database, const juce::File& target, const juce::String& name)
{
    // The database answers with a number, and anything below 0 counts as a failure; 0 is still a
    // success.
    if (database.addOrUpdateSampleLibrary (target, name, {}, VersionNumber(), ZKDatabase::InfoFile::write) >= 0)
        return ZKWriteResult::success();

    // A copy that cannot be removed is only logged, because the caller gets the same failure
    // either way.
    if (! target.deleteRecursively())
        zklog::important ("Unable to remove the unrecorded copy " + target.getFullPathName());
    return ZKWriteResult::failure ("the library could not be recorded in the library database");
}
} // namespace

// The folder is taken as a callback and asked anew on each use, so a library folder changed while
// the program runs applies from the next install or clean-up. Both callbacks may be empty: without
// a folder nothing can be installed, and without an opener each load reports no success.
ZKLibraryInstaller::ZKLibraryInstaller (ZKDatabase& db, std::function<juce::File()> folder, FolderOpener opener)
    : database (db), sampleLibraryFolder (std::move (folder)), openFolder (std::move (opener))
{
}

// These roots bound what deleteSampleLibrary may remove. They are built on each call because the
// library folder can change between calls.
juce::Array<juce::File> ZKLibraryInstaller::deletableRoots() const
{
    juce::Array<juce::File> roots;
    if (sampleLibraryFolder)
        roots.add (sampleLibraryFolder());
    roots.add (getTempFolder());
    return roots;
}

bool ZKLibraryInstaller::copyDirectory (const juce::File& source, const juce::File& target)
{
    return ZKInstallStaging::copyFolder (source, target).ok;
}

// The counter is always added to the source's own stem and not to the last candidate, so a third
// copy of "Pads.zkbundle" becomes "Pads (1).zkbundle" and not "Pads (0) (1).zkbundle". The name is
// free only at the moment of the check, since nothing is created here to hold it.
juce::File ZKLibraryInstaller::numberedInstallTarget (const juce::File& libraryFolder, const juce::File& source)
{
    auto target = libraryFolder.getChildFile (source.getFileName());
    const auto stem = source.getFileNameWithoutExtension();
    const auto extension = source.getFileExtension();
    for (int counter = 0; target.exists(); ++counter)
        target = libraryFolder.getChildFile (stem + " (" + juce::String (counter) + ")" + extension);
    return target;
}

// With install set, the folder is copied, recorded and then opened from its new place; a failure
// on the way returns early with installError set and opens nothing. Without install, the folder is
// opened where it lies, which is how openUnpackedArchive uses this method.
ZKLibraryInstaller::LoadResult ZKLibraryInstaller::installLibraryFolder (const juce::URL& url, const juce::URL& canonicalUrl,
                                                                         bool install, bool keepCurrentState, int origin)
{
    LoadResult result;
    result.url = url;
    auto folderToOpen = url;

    // A remote URL or an empty path cannot be copied, so it skips the install and goes straight to
    // the opener as it came.
    if (install && url.isLocalFile() && url.getLocalFile().getFullPathName().isNotEmpty())
    {
        const auto source = url.getLocalFile();
        const juce::File libraryFolder (sampleLibraryFolder ? sampleLibraryFolder() : juce::File());

        // The empty file is tested first, so that createDirectory is only tried on a real path.
        if (libraryFolder == juce::File() || ! libraryFolder.createDirectory())
        {
            zklog::important ("Unable to create directory " + url.toString (false) + ".");
            result.installError = "the sample-library folder " + libraryFolder.getFullPathName() + " cannot be made";
            return result;
        }

        // The copy shows under its name only once it is whole: a failure or a kill leaves no library.
        juce::File target;
        // The name is handed over as a callback and not as a fixed path, so it can be worked out
        // when the copy needs it. After a success, target holds the place where the library
        // landed, and the record and both URLs below are built from it.
        const auto copied = ZKInstallStaging::installCopy (source, libraryFolder,
                                                           [&] { return numberedInstallTarget (libraryFolder, source); }, target);
        if (! copied)
        {
            zklog::important ("Unable to copy directory " + source.getFileName() + " to directory "
                              + numberedInstallTarget (libraryFolder, source).getFullPathName());
            zklog::important ("The library was not installed: " + copied.error);
            result.installError = copied.error;
            return result;
        }

        // The listed name comes from the target and not the source, so a second copy of "Pads" is
        // listed as "Pads (0)" and can be told from the first.
        if (const auto recorded = recordInstalled (database, target, target.getFileNameWithoutExtension()); ! recorded)
        {
            zklog::important ("The library was not installed: " + recorded.error);
            result.installError = recorded.error;
            return result;
        }

        result.canonicalUrl = juce::URL (target);
        folderToOpen = juce::URL (target);
    }

    // After an install the new place is the canonical one and the caller's canonicalUrl is
    // ignored; otherwise the caller's is passed on.
    const auto canonical = result.canonicalUrl.isEmpty() ? canonicalUrl : result.canonicalUrl;
    // An install that went well stays on disk and in the database even when the opening fails;
    // success speaks only of the opening.
    result.success = openFolder != nullptr && openFolder (folderToOpen, canonical, keepCurrentState, origin);
    return result;
}

ZKLibraryInstaller::LoadResult ZKLibraryInstaller::installLibraryArchive (const juce::URL& url, bool install,
                                                                          bool keepCurrentState, int origin)
{
    return openUnpackedArchive (url, unzipLibraryUnderLease (url), install, keepCurrentState, origin);
}

// Takes unpacked by value, so its leases end with this call at the latest: whatever must stay on
// disk has to be installed or kept before the return. Unlike a folder install, a failed archive
// install does not stop here but falls back to opening the temporary copy, with installError
// saying why.
ZKLibraryInstaller::LoadResult ZKLibraryInstaller::openUnpackedArchive (const juce::URL& url, Unpacked unpacked,
                                                                        bool install, bool keepCurrentState, int origin)
{
    LoadResult result;
    result.url = url;
    const auto fileName = decodedFileName (url);
    // Cuts at the first dot and not the last, so "Pads.v2.zip" gives "Pads".
    const auto libraryName = fileName.upToFirstOccurrenceOf (".", false, false);

    auto folder = unpacked.folder;
    bool installed = false;

    if (install && unpacked.folder != juce::File())
    {
        const juce::File libraryFolder (sampleLibraryFolder ? sampleLibraryFolder() : juce::File());
        juce::File target;
        // Both ways of failing, no usable library folder and a failed copy, end in the one result,
        // so that the fallback below handles them alike.
        auto copied = libraryFolder == juce::File() || ! libraryFolder.createDirectory()
                          ? ZKWriteResult::failure ("the sample-library folder " + libraryFolder.getFullPathName()
                                                    + " cannot be made")
                          : ZKInstallStaging::installCopy (unpacked.folder, libraryFolder,
                                                           [&] { return libraryFolder.getNonexistentChildFile (libraryName, {}, true); },
                                                           target);
        // Recorded as soon as it is in place; then the unpacked copy goes with its lease.
        if (copied)
            copied = recordInstalled (database, target, libraryName);

        if (copied)
        {
            // This removes the temporary folder, so from here on only target may be opened; folder
            // is switched to it for that reason.
            unpacked.leases.clear();
            result.canonicalUrl = juce::URL (target);
            folder = target;
            installed = true;
        }
        else
        {
            zklog::important ("Unable to copy directory " + unpacked.folder.getFileName() + " to directory "
                              + libraryFolder.getNonexistentChildFile (libraryName, {}, true).getFullPathName());
            zklog::important ("The library was not installed: " + copied.error);
            result.installError = copied.error;
        }
    }

    // Reached when no install was asked for, when it failed, or when nothing was unpacked. The
    // record must be made and the lease told to keep its folder before this method returns, or the
    // folder would vanish under the library that was just opened.
    if (! installed)
    {
        result.openedFromTemporaryCopy = true;
        if (unpacked.folder != juce::File() && unpacked.folder.exists())
            database.recordTempDirectory (unpacked.folder.getFullPathName());

        // Recorded, the temporary copy outlives this install; its records remove it later.
        for (auto& lease : unpacked.leases)
            if (lease->getFolder() == unpacked.folder)
                lease->keepFolder();
    }

    // Nothing was unpacked, so there is nothing to open and success stays false.
    if (folder == juce::File())
        return result;

    // Install is off here because the copying is already done. The canonical URL is the installed
    // folder, or the archive's own URL for a temporary copy, so that a preset opened from a
    // temporary folder still points back to its archive. Only success is taken over, as the inner
    // result carries the folder's URL and not the archive's.
    const auto inner = installLibraryFolder (juce::URL (folder), installed ? result.canonicalUrl : url, false,
                                             keepCurrentState, origin);
    result.success = inner.success;
    return result;
}

// Lets the folder outlive the leases, which end with this call. No database record is made here,
// and cleanUpTempFolders goes by those records alone.
juce::File ZKLibraryInstaller::unzipLibraryToTempDir (const juce::URL& url)
{
    auto unpacked = unzipLibraryUnderLease (url);
    for (auto& lease : unpacked.leases)
        lease->keepFolder();
    return unpacked.folder;
}

// Passes an empty keepGoing, so no one can stop the extraction, and writes the log at once; it
// therefore belongs on the message thread.
ZKLibraryInstaller::Unpacked ZKLibraryInstaller::unzipLibraryUnderLease (const juce::URL& url)
{
    auto unpacked = unpackArchive (url, {});
    writeLog (unpacked);
    return unpacked;
}

void ZKLibraryInstaller::writeLog (Unpacked& unpacked)
{
    for (const auto& [level, text] : unpacked.logLines)
        zklog::at (level, text);
    // Emptied after writing, so that a second call does not log the same lines again.
    unpacked.logLines.clear();
}

// Extracts into a leased temporary folder, then picks the folder to open: the single top-level
// folder if the archive holds just one, else the whole temporary folder. Each failure returns an
// empty folder and no leases, so callers need only test the folder. Nothing is logged directly,
// which is what lets this run off the message thread.
ZKLibraryInstaller::Unpacked ZKLibraryInstaller::unpackArchive (const juce::URL& url,
                                                                const ZKArchiveExtraction::KeepGoing& keepGoing)
{
    Unpacked unpacked;
    const auto important = [&unpacked] (const juce::String& text) { unpacked.logLines.emplace_back (400, text); };

    // Only a local file can be checked beforehand; a remote one shows itself missing when its
    // stream is opened.
    if (url.isLocalFile() && ! url.getLocalFile().existsAsFile())
    {
        important ("unzipLibraryToTempDir could not find file: " + url.toString (false));
        return unpacked;
    }

    juce::String error;
    auto first = ZKInstallLease::createFolder (getTempFolder(), "temp_", true, error);
    if (first == nullptr)
    {
        important ("Unable to create a temporary folder for " + url.toString (false) + ": " + error);
        return unpacked;
    }
    // The path is read before the lease is moved into the list, as first is null afterwards.
    const auto tempFolder = first->getFolder();
    unpacked.leases.push_back (std::move (first));

    // The URL's parameters stay in the address, and a server that does not answer is given up
    // after 10000 ms, or ten seconds.
    std::unique_ptr<juce::InputStream> stream;
    if (url.isLocalFile())
        stream = url.getLocalFile().createInputStream();
    else
        stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                            .withConnectionTimeoutMs (10000));
    if (stream == nullptr)
    {
        important ("Unable to open file: " + url.toString (false));
        unpacked.leases.clear();
        return unpacked;
    }

    const auto extraction = ZKArchiveExtraction::extractAll (*stream, tempFolder, {}, keepGoing);
    if (extraction.failed())
    {
        // Nothing of a refused or stopped archive is kept; one that was stopped is not an error.
        unpacked.leases.clear();
        // Being stopped is recognised by its message text alone, so extractAll must go on
        // reporting exactly cancelledMessage.
        if (extraction.getErrorMessage() == ZKArchiveExtraction::cancelledMessage)
            return unpacked;
        important ("unzipLibraryToTempDir: Could not decompress file.");
        important (url.toString (false) + ": " + extraction.getErrorMessage());
        return unpacked;
    }

    // Lists the top level only, since what lies deeper has no say in which folder is opened.
    auto entries = tempFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    entries.sort();
    unpacked.logLines.emplace_back (200, "Found " + juce::String (entries.size()) + " files within library file.");

    juce::File candidate;
    int candidates = 0;
    bool looseFile = false;
    // Counts real folders and looks for loose files, passing over what macOS adds to archives.
    // "Pads" beside "__MACOSX" gives one candidate, so "Pads" is opened; "Pads" beside
    // "readme.txt" has a loose file, so the whole temporary folder is opened. One loose file
    // settles it, hence the break.
    for (const auto& entry : entries)
    {
        const auto name = entry.getFileName();
        if (entry.isDirectory())
        {
            if (name == "__MACOSX")
                continue;
            candidate = entry;
            ++candidates;
        }
        else
        {
            if (name == ".DS_Store")
                continue;
            looseFile = true;
            break;
        }
    }

    // The whole temporary folder is the answer unless the move below succeeds, so each early
    // return from here still yields something that can be opened.
    unpacked.folder = tempFolder;
    if (looseFile || candidates != 1)
        return unpacked;

    // The one folder becomes a temporary folder of its own: moved there in one step within the
    // temporary folder, so that nothing is copied twice and nothing is half there.
    auto root = ZKInstallLease::createFolder (getTempFolder(), "temp_", true, error);
    // createFolder has already made the new folder, so it is deleted again to free its path for
    // the move. If a step fails, the content is still in the first folder, which unpacked.folder
    // names.
    if (root == nullptr || ! root->getFolder().deleteFile() || ! candidate.moveFileTo (root->getFolder()))
        return unpacked;

    unpacked.folder = root->getFolder();
    unpacked.leases.push_back (std::move (root));
    // The first folder, with what is left in it, goes with its lease.
    unpacked.leases.erase (unpacked.leases.begin());
    return unpacked;
}

// Each record goes through two separate decisions: whether its folder is old enough to delete,
// then whether the record is still needed. A folder that could not be deleted keeps its record, so
// the next clean-up tries again.
void ZKLibraryInstaller::cleanUpTempFolders (juce::int64 nowMs)
{
    zklog::detail ("Cleaning up the temp folder");
    const auto tempRoot = getTempFolder();

    for (const auto& row : database.getAllTempDirectories())
    {
        // An empty or relative path becomes the empty file, which does not exist: nothing is
        // deleted for it and its record is dropped.
        const juce::File folder (row.path.isNotEmpty() && juce::File::isAbsolutePath (row.path) ? juce::File (row.path)
                                                                                              : juce::File());
        const bool isOurs = folder != juce::File() && ZKFolderSafety::isStrictlyInside (folder, tempRoot);

        // The age must exceed the lifetime: at exactly 172800000 ms, or 48 hours, the folder
        // stays, and one millisecond later it goes.
        if (nowMs - row.createdAt > tempFolderLifetimeMs)
        {
            zklog::detail ("About to delete the temporary directory: " + row.path);
            if (folder.exists())
            {
                if (! isOurs)
                    zklog::important ("Refusing to delete a folder outside the temporary folder: " + row.path);
                else if (! ZKFolderSafety::deleteFolderInside (folder, { tempRoot }))
                    zklog::important ("Unable to delete the directory: " + row.path);
            }
        }

        // A record of a folder that is not in our temporary folder is not ours to keep either.
        if (folder.exists() && isOurs)
            continue;

        zklog::detail ("The temporary directory " + row.path + "no longer exists. Removing record from database.");
        database.removeTempDirectory (row.tempDirectoryId);
    }
}

namespace
{
// Installs stage their copies in the library folder; moves in the browser stage theirs beside where
// they land, in the library folder or any plain folder within it (what the browser drops into). A
// folder that is a link leads somewhere else, and a library's own folders are its author's: neither
// is gone into. The depth is bounded so that no tree, however deep, holds the start up for long.
constexpr int movePlaceDepth = 32;

// Collects folder and the plain folders below it, parents before children. A folder reached at
// depth 0 is still listed but not entered, so a start at 32 covers 32 levels below the first.
void addMovePlaces (const juce::File& folder, int depth, juce::Array<juce::File>& places)
{
    places.add (folder);
    if (depth <= 0)
        return;

    // The iterator is not recursive; the descent is done by hand so that a skipped folder is
    // skipped with all it contains. Folders whose names begin with a dot are passed over as well.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
    {
        const auto sub = entry.getFile();
        if (sub.getFileName().startsWithChar ('.') || sub.isSymbolicLink() || ZKLibraryInfoFile::isSampleLibraryFolder (sub))
            continue;
        addMovePlaces (sub, depth - 1, places);
    }
}
} // namespace

// The temporary folder is searched even when no library folder is set or the one set does not
// exist.
void ZKLibraryInstaller::removeInterruptedInstalls()
{
    juce::Array<juce::File> places { getTempFolder() };
    if (sampleLibraryFolder)
        if (const auto libraryFolder = sampleLibraryFolder(); libraryFolder != juce::File() && libraryFolder.isDirectory())
            addMovePlaces (libraryFolder, movePlaceDepth, places);

    for (const auto& place : places)
    {
        juce::StringArray failures;
        for (const auto& folder : ZKInstallLease::removeAbandoned (place, failures))
            zklog::important ("Removed what an interrupted install left: " + folder.getFullPathName());
        for (const auto& failure : failures)
            zklog::important (failure + ", which an interrupted install left.");
    }
}

// The order matters: the target is checked before anything is touched, and the row goes last, so a
// library whose folder could not be deleted stays listed and can be tried again.
bool ZKLibraryInstaller::deleteSampleLibrary (const juce::File& folder, const ZKDatabaseSampleLibrary& row)
{
    const auto roots = deletableRoots();

    // A saved row with a local path overrides the folder argument, so that the files deleted are
    // those of the row that is removed.
    auto target = folder;
    if (row.sampleLibraryId > 0 && ! row.fileUrl.isEmpty() && row.fileUrl.isLocalFile())
        target = row.fileUrl.getLocalFile();

    if (! ZKFolderSafety::isInsideAny (target, roots))
    {
        zklog::important ("Refusing to delete a library outside the sample-library folder: " + target.getFullPathName());
        return false;
    }

    if (row.coverArtUrl.isLocalFile())
    {
        // The cover art belongs to the library when it lies in its folder or among the program's own
        // temporary files (store thumbnails); anywhere else it may be somebody else's file.
        const auto art = row.coverArtUrl.getLocalFile();
        // A refused or failed cover deletion is logged but does not hold up the deletion of the
        // library.
        if (art.existsAsFile() && ! ZKFolderSafety::deleteFileInside (art, { target, getTempFolder() }))
            zklog::important ("Refusing to delete cover art outside the library folders: " + art.getFullPathName());
    }

    if (! ZKFolderSafety::deleteFolderInside (target, roots))
        return false;
    return database.removeSampleLibrary (row.sampleLibraryId);
}

bool ZKLibraryInstaller::deleteProductSampleLibraries (const juce::String& productId)
{
    bool allDeleted = true;
    // Goes on after a failure, so that one stuck library does not keep the others installed.
    for (const auto& row : database.getSampleLibrariesForProduct (productId))
    {
        if (! deleteSampleLibrary (row.fileUrl.isLocalFile() ? row.fileUrl.getLocalFile() : juce::File(), row))
        {
            zklog::important ("Unable to delete the sample library " + row.name.quoted() + " of product " + productId + ".");
            allDeleted = false;
        }
    }

    // The product row keeps what is still installed reachable (its version, its libraries).
    if (! allDeleted)
        return false;

    // An id that is not a positive number has no product row to remove, and the result is then
    // false.
    if (productId.getIntValue() > 0)
        return database.removeProduct (database.getProduct (productId.getIntValue()));
    return false;
}

// A library counts as loaded when either preset URL is the library itself or a file somewhere
// inside its folder.
bool ZKLibraryInstaller::isProductLibraryLoaded (const juce::String& productId, const juce::URL& currentPresetUrl,
                                                 const juce::URL& canonicalPresetUrl)
{
    if (currentPresetUrl.isEmpty())
        return false;

    for (const auto& row : database.getSampleLibrariesForProduct (productId))
    {
        // Without this an empty row would match an empty canonicalPresetUrl, as both give the same
        // empty text.
        if (row.fileUrl.isEmpty())
            continue;
        const auto text = row.fileUrl.toString (false);
        if (text == currentPresetUrl.toString (false) || text == canonicalPresetUrl.toString (false))
            return true;
        if (! row.fileUrl.isLocalFile())
            continue;
        const auto folder = row.fileUrl.getLocalFile();
        // For a library at /Libs/Pads, the preset /Libs/Pads/Soft/a.zkbundle matches while
        // /Libs/PadsOld/a.zkbundle does not, since whole folders are compared and not just the
        // start of the text.
        for (const auto* url : { &currentPresetUrl, &canonicalPresetUrl })
            if (url->isLocalFile() && url->getLocalFile().isAChildOf (folder))
                return true;
    }
    return false;
}
