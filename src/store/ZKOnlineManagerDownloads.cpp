#include "store/ZKOnlineManager.h"
#include "store/ZKStoreDownloadTask.h"
#include "store/ZKStoreJson.h"
#include "store/ZKStoreSettings.h"

#include "foundation/Folders.h"
#include "foundation/ValueParsers.h"
#include "foundation/ZKLogger.h"
#include "platform/ZKArchiveExtraction.h"
#include "platform/ZKInstallStaging.h"
#include "platform/ZKFolderSafety.h"

namespace
{
void logImportant (const juce::String& text)
{
    if (auto* logger = ZKLogger::getInstance())
        logger->logImportant (text);
}

[[maybe_unused]] int compareVersions (const VersionNumber& a, const VersionNumber& b)
{
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

// The downloaded archive lies in the program's temporary folder; nothing outside it is removed.
void removeDownloadedFile (const juce::File& file)
{
    if (file.isDirectory())
        ZKFolderSafety::deleteFolderInside (file, { getTempFolder() });
    else if (file.existsAsFile())
        ZKFolderSafety::deleteFileInside (file, { getTempFolder() });
}
} // namespace

juce::File ZKOnlineManager::getSampleLibraryFolder() const
{
    if (services.getSampleLibraryFolder != nullptr)
        return services.getSampleLibraryFolder();

    return getDefaultSampleLibraryFolder();
}

int ZKOnlineManager::getNumDownloads() const
{
    const juce::ScopedLock sl (downloadLock);
    return downloads.size();
}

void ZKOnlineManager::reportDownload (bool ok, const juce::String& productId, const juce::String& message)
{
    listeners.call ([&] (Listener& l) { l.downloadFinished (ok, productId, ok ? juce::String() : message); });
}

void ZKOnlineManager::requestDownloadUrl (juce::String productId)
{
    auto url = makeStoreUrl ("/api/products/" + juce::URL::addEscapeChars (productId, false) + "/download-url")
                   .withParameter ("k", makeRequestKey());

    juce::WeakReference<ZKOnlineManager> weak (this);
    const auto serial = ++downloadRequestSerial;

    sendApiRequest (url, false, false, [weak, productId, serial] (bool success, int status, juce::String body,
                                                                  juce::String error, juce::StringPairArray headers)
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        const auto cancelled = self->downloadsCancelledAt.find (productId);

        if (serial <= self->allDownloadsCancelledAt
            || (cancelled != self->downloadsCancelledAt.end() && serial <= cancelled->second))
        {
            logImportant ("The download of product " + productId + " was cancelled before it began.");
            return;
        }

        self->downloadUrlReceived (success, status, body, error, headers, productId);
    });
}

void ZKOnlineManager::downloadUrlReceived (bool success, int statusCode, juce::String responseBody,
                                           juce::String errorMessage, juce::StringPairArray, juce::String productId)
{
    if (! success || statusCode != 200)
    {
        reportDownload (false, productId, "Unable to find a download URL for this sample library. " + errorMessage);
        return;
    }

    auto json = parseStoreJson (responseBody);

    if (! isJsonObject (json))
    {
        reportDownload (false, productId, "Unable to parse a download URL for this sample library. ");
        return;
    }

    auto address = json.getProperty ("url", {}).toString();

    if (address.isEmpty())
    {
        reportDownload (false, productId, "Unable to find a download URL for this sample library. ");
        return;
    }

    juce::URL url (address);

    if (! ZKStoreSettings::isPermittedAddress (url))
    {
        reportDownload (false, productId, "The download address of this sample library is not a secure (HTTPS) address.");
        return;
    }

    auto record = std::make_unique<LibraryDownload>();
    auto name = juce::File::createLegalFileName (juce::URL::removeEscapeChars (url.getFileName()));
    record->file = getSampleLibraryFolder().getChildFile (name.isNotEmpty() ? name : juce::String ("download.zip"));
    record->productId = productId;
    // In the program's own temporary folder (which belongs to the user alone), not the shared one.
    do
        record->tempFile = getTempFolder().getChildFile ("temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".zip");
    while (record->tempFile.exists());
    record->product = getProduct (productId);

    auto task = std::make_unique<ZKStoreDownloadTask> (url, record->tempFile, this, ZKStoreSettings::getRequestTimeoutMs());
    auto* taskToStart = task.get();

    {
        const juce::ScopedLock sl (downloadLock);
        record->task = std::move (task);
        downloads.add (record.release());
    }

    taskToStart->start();
}

void ZKOnlineManager::cancelAllDownloads()
{
    juce::OwnedArray<LibraryDownload> dropped;
    allDownloadsCancelledAt = downloadRequestSerial;
    downloadsCancelledAt.clear();

    {
        const juce::ScopedLock sl (downloadLock);
        dropped.swapWith (downloads);
    }

    // Destroying a task waits for its thread, which may need the lock to report progress: done
    // outside it.
    dropped.clear();
}

void ZKOnlineManager::cancelDownload (const juce::String& productId)
{
    juce::OwnedArray<LibraryDownload> dropped;
    downloadsCancelledAt[productId] = downloadRequestSerial;

    {
        const juce::ScopedLock sl (downloadLock);

        for (int i = downloads.size(); --i >= 0;)
            if (downloads.getUnchecked (i)->productId == productId)
                dropped.add (downloads.removeAndReturn (i));
    }

    // As above: the tasks are stopped outside the lock.
    dropped.clear();
}

void ZKOnlineManager::progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    juce::StringArray products;

    {
        const juce::ScopedLock sl (downloadLock);

        for (auto* d : downloads)
            if (d->task.get() == task)
                products.add (d->productId);
    }

    const double value = totalLength > 0 ? (double) bytesDownloaded / (double) totalLength : 0.0;
    juce::WeakReference<ZKOnlineManager> weak (this);

    for (auto& productId : products)
    {
        juce::MessageManager::callAsync ([weak, productId, value]
        {
            if (auto* self = weak.get())
                if (! self->stopped)
                    self->listeners.call ([&] (Listener& l) { l.downloadProgress (productId, value); });
        });
    }
}

void ZKOnlineManager::finished (juce::URL::DownloadTask* task, bool success)
{
    // The task may be gone by the time the message thread looks: what the completion needs of it is
    // taken now, on the download's thread.
    auto target = task->getTargetLocation();
    auto status = task->statusCode();
    juce::WeakReference<ZKOnlineManager> weak (this);

    juce::MessageManager::callAsync ([weak, task, target, status, success]
    {
        if (auto* self = weak.get())
            self->completeDownload (task, target, status, success);
    });
}

void ZKOnlineManager::handleDownloadFinished (juce::URL::DownloadTask* task, bool success)
{
    completeDownload (task, task != nullptr ? task->getTargetLocation() : juce::File(),
                      task != nullptr ? task->statusCode() : 0, success);
}

void ZKOnlineManager::completeDownload (juce::URL::DownloadTask* task, const juce::File& target, int status, bool success)
{
    std::unique_ptr<LibraryDownload> record;

    {
        const juce::ScopedLock sl (downloadLock);

        for (int i = 0; i < downloads.size(); ++i)
        {
            auto* d = downloads.getUnchecked (i);

            if (d->task.get() == task || (target != juce::File() && d->tempFile == target))
            {
                record.reset (downloads.removeAndReturn (i));
                break;
            }
        }
    }

    if (record == nullptr)
    {
        logImportant ("Unable to find information about the download that just finished.");
        return;
    }

    // The record is out of the list: nothing else will report this download.
    const auto productId = record->productId;

    if (stopped)
    {
        record->tempFile.deleteFile();
        return;
    }

    if (! success)
    {
        record->tempFile.deleteFile();
        reportDownload (false, productId, "Unable to download the file. Status code: " + juce::String (status));
        return;
    }

    auto product = getProduct (productId);

    if (product == nullptr)
        product = record->product;

    const auto title = product != nullptr ? product->title : record->file.getFileNameWithoutExtension();
    const auto version = product != nullptr ? product->version : VersionNumber();

    // The installer looks the product up by id; keep this one reachable while it runs.
    const bool temporarilyAdded = product != nullptr && getProduct (productId) == nullptr;

    if (temporarilyAdded)
        catalog.add (product);

    int installed = 0;
    juce::String failure;

    try
    {
        unzipDownload (target, title, productId, version, installed, 10);
    }
    catch (const DownloadHandlingError& e)
    {
        failure = e.message;
        logImportant (failure);
        removeDownloadedFile (target);
    }

    if (temporarilyAdded)
        catalog.removeFirstMatchingValue (product);

    if (failure.isNotEmpty())
    {
        // Reported once; libraries that were installed before the error stay recorded.
        if (installed > 0)
            refreshProductFromDatabase (productId.getIntValue());

        reportDownload (false, productId, failure);
    }
    else if (installed < 1)
    {
        reportDownload (false, productId, "Zip file was empty: " + record->file.getFullPathName());
    }
    else
    {
        retireOlderVersions (productId, version);
        moveNumberedCopiesBack (productId);
        refreshProductFromDatabase (productId.getIntValue());

        if (temporarilyAdded && product != nullptr)
            product->libraries = services.library != nullptr
                                     ? services.library->getSampleLibrariesForProduct (productId)
                                     : product->libraries;

        reportDownload (true, productId, {});
    }

    if (target.exists())
        removeDownloadedFile (target);

    record->tempFile.deleteFile();
}

bool ZKOnlineManager::deleteInsideSampleLibraryFolder (const juce::File& target)
{
    auto root = getSampleLibraryFolder();

    // Only ever inside the sample-library folder; a link is removed itself, never followed.
    if (root == juce::File() || ! ZKFolderSafety::isStrictlyInside (target, root))
    {
        logImportant ("Refusing to delete " + target.getFullPathName() + ": it is not inside the sample-library folder.");
        return false;
    }

    if (target.isDirectory() && ! target.isSymbolicLink())
        return ZKFolderSafety::deleteFolderInside (target, { root });

    return ZKFolderSafety::deleteFileInside (target, { root }) || (target.isSymbolicLink() && target.deleteFile());
}

void ZKOnlineManager::retireOlderVersions (const juce::String& productId, const VersionNumber& version)
{
    auto* library = services.library;

    if (library == nullptr)
        return;

    juce::Array<int> removable;

    for (auto& row : library->getSampleLibrariesForProduct (productId))
    {
        if (compareVersions (row.version, version) >= 0 || ! row.fileUrl.isLocalFile())
            continue;

        auto folder = row.fileUrl.getLocalFile();

        if (folder.getFullPathName().isEmpty() || ! folder.exists())
            removable.add (row.sampleLibraryId);
        else if (deleteInsideSampleLibraryFolder (folder))
            removable.add (row.sampleLibraryId);
    }

    for (auto id : removable)
        library->removeSampleLibrary (id);
}

void ZKOnlineManager::moveNumberedCopiesBack (const juce::String& productId)
{
    auto* library = services.library;

    if (library == nullptr)
        return;

    for (auto& row : library->getSampleLibrariesForProduct (productId))
    {
        if (row.fileUrl.getScheme() != "file")
            continue;

        auto folder = row.fileUrl.getLocalFile();
        auto name = folder.getFileName();
        auto matches = getRegexMatches (".+(\\([0-9]+\\)).+", name);

        if (matches.isEmpty())
            continue;

        auto shortened = name.replace (matches[matches.size() - 1], {});
        auto targetFolder = folder.getSiblingFile (shortened);

        if (targetFolder.exists())
            continue;

        if (folder.moveFileTo (targetFolder))
            library->setSampleLibraryFileUrl (row.sampleLibraryId, juce::URL (targetFolder));
    }
}

void ZKOnlineManager::unzipDownload (juce::File archive, juce::String title, juce::String productId,
                                     VersionNumber version, int& installed, int depth)
{
    if (depth <= 0)
        return;

    auto extension = archive.getFileExtension().toLowerCase();

    if (extension != ".zip" && extension != ".zklibrary")
        return;

    // Under a lease while it is worked on, so that the next start removes it should the program die here.
    juce::String leaseError;
    auto lease = ZKInstallLease::createFolder ([&archive] { return archive.getParentDirectory().getNonexistentChildFile ("tmpDir", {}, true); },
                                               true, leaseError);
    if (lease == nullptr)
        throw DownloadHandlingError ("Unable to unzip downloaded file to " + archive.getParentDirectory().getFullPathName()
                                     + ". " + leaseError);
    const auto folder = lease->getFolder();

    {
        // Entries whose names are unsafe, that would land outside the folder, and links are refused.
        juce::FileInputStream in (archive);
        const auto extraction = in.openedOk() ? ZKArchiveExtraction::extractAll (in, folder)
                                              : juce::Result::fail ("The downloaded file could not be opened.");

        // What was not installed from the unpacking folder goes with its lease, on failure too.
        if (extraction.failed())
            throw DownloadHandlingError ("Unable to unzip downloaded file to " + folder.getFullPathName() + ". "
                                         + archive.getFileName() + ": " + extraction.getErrorMessage());
    }

    archive.deleteFile();
    installDownloadedLibrary (folder, title, productId, version, installed, depth - 1);
}

void ZKOnlineManager::installDownloadedLibrary (juce::File folder, juce::String title, juce::String productId,
                                                VersionNumber version, int& installed, int depth)
{
    if (! folder.isDirectory())
        return;

    const bool isLibraryRoot = folder.getChildFile ("ZKLibraryInfo.xml").existsAsFile()
                               || ! findFilesRecursively (folder, 0, juce::File::findFiles, "*.zkpreset").isEmpty();

    if (isLibraryRoot)
    {
        auto name = folder.getFileNameWithoutExtension();

        if (installed != 0)
            name << "_" << (installed + 2);

        auto libraryFolder = getSampleLibraryFolder();
        libraryFolder.createDirectory();

        // The copy shows under its name only once it is whole: a failure or a kill leaves no library.
        juce::File target;
        const auto copied = ZKInstallStaging::installCopy (folder, libraryFolder,
                                                           [&] { return libraryFolder.getNonexistentChildFile (name, ".zkbundle", true); },
                                                           target);
        if (! copied)
            throw DownloadHandlingError ("Unable to move directory from " + folder.getFullPathName() + " to "
                                         + libraryFolder.getNonexistentChildFile (name, ".zkbundle", true).getFullPathName()
                                         + ": " + copied.error);

        // Recorded as soon as it is in place, before the unpacked copy goes.
        if (auto* library = services.library)
        {
            auto id = library->addOrUpdateSampleLibrary (target, title, productId, version);
            auto row = library->getSampleLibrary (id);

            if (auto product = getProduct (productId))
                product->libraries.add (row);
        }

        if (target != folder)
            ZKFolderSafety::deleteFolderInside (folder, { getTempFolder() });

        ++installed;
        return;
    }

    // By name, so that one archive always installs under the same names.
    auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    children.sort();

    for (auto& child : children)
    {
        try
        {
            if (child.isDirectory())
                installDownloadedLibrary (child, title, productId, version, installed, depth - 1);
            else
                unzipDownload (child, title, productId, version, installed, depth - 1);
        }
        catch (const DownloadHandlingError&)
        {
            ZKFolderSafety::deleteFolderInside (folder, { getTempFolder() });
            throw;
        }
    }
}
