#include "library/ZKDatabase.h"

#include <iostream>

#include "foundation/Folders.h"
#include "library/ZKDatabaseGuarded.h"
#include "library/ZKLibraryLog.h"
#include "platform/ZKLibraryInfoFile.h"

namespace
{
std::string urlText (const juce::URL& url) { return url.toString (false).toStdString(); }

bool parsesAsPositiveId (const juce::String& productId) { return productId.getIntValue() > 0; }
} // namespace

//==============================================================================
ZKDatabase::ZKDatabase (std::function<juce::File()> folderProvider, juce::File file)
    : taskRunner (juce::String()),
      sampleLibraryFolderProvider (std::move (folderProvider)),
      databaseFile (std::move (file))
{
    // Made here, on the constructing thread, so that worker threads only ever copy it.
    juce::WeakReference<ZKDatabase> initialiseWeakReference (this);
    juce::ignoreUnused (initialiseWeakReference);
    open();
}

ZKDatabase::~ZKDatabase()
{
    stopping = true;
    taskRunner.stopAndClear (1000);
    {
        const juce::ScopedLock il (indexLock);
    }
    const juce::ScopedLock sl (storageLock);

    // What was written since the last operation reaches the file's place too.
    if (storage != nullptr)
    {
        try
        {
            keepFileInPlace();
        }
        catch (const std::exception& e)
        {
            zkdb::logStorageFailure (e);
        }
    }

    storage.reset();
    masterReference.clear();
}

bool ZKDatabase::openStorage()
{
    try
    {
        auto opened = std::make_unique<ZKDatabaseStorage> (databaseFile);
        opened->syncSchema();
        storage = std::move (opened);
        return true;
    }
    catch (const std::exception& e)
    {
        zklog::important ("Unable to open the library database " + databaseFile.getFullPathName() + ": " + e.what());
    }
    catch (...)
    {
        zklog::important ("Unable to open the library database " + databaseFile.getFullPathName());
    }
    return false;
}

bool ZKDatabase::open()
{
    const juce::ScopedLock sl (storageLock);
    if (isOpen)
        return true;

    if (databaseFile == juce::File())
        databaseFile = getAppDataFolder().getChildFile ("SampleLibrary.db");

    isOpen = openStorage();
    if (! isOpen)
        storage.reset();
    return isOpen;
}

void ZKDatabase::logFromAnyThread (const juce::String& line)
{
    // The log takes the message thread's lines only; the line does not need this database.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        zklog::important (line);
    else
        juce::MessageManager::callAsync ([line] { zklog::important (line); });
}

void ZKDatabase::keepFileInPlace()
{
    // Inside a transaction the file is checked once the transaction has ended: the copy below would
    // leave out what it has not committed yet.
    if (storage == nullptr || storage->inTransaction() || ! storage->fileHasMoved())
        return;

    const auto path = databaseFile.getFullPathName();

    if (databaseFile.existsAsFile())
    {
        // Another process made the file again (from the same rows), or somebody put another in its
        // place: that is the database from now on.
        logFromAnyThread ("The library database " + path + " was replaced while in use: the program goes on with the file now there.");
        if (! openStorage())
            logFromAnyThread ("The library database " + path + " that took the place of the one in use cannot be opened: "
                              "the program goes on with the one it had, which is not on the disk.");
        return;
    }

    // Written whole under another name, and only then given the database's own, so that another
    // process never opens half a copy.
    const auto folder = databaseFile.getParentDirectory();
    const auto copy = folder.getChildFile ("." + databaseFile.getFileName() + "-"
                                           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    juce::String failure;

    if (! makeFolderWithParents (folder))
    {
        failure = "its folder cannot be made again";
    }
    else
    {
        try
        {
            storage->copyInto (copy);
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }

        if (failure.isEmpty() && ! copy.moveFileTo (databaseFile))
            failure = "the copy " + copy.getFullPathName() + " cannot be renamed to it";
        if (failure.isNotEmpty())
            copy.deleteFile();
    }

    if (failure.isNotEmpty())
    {
        // Tried again at every operation; said once.
        if (! std::exchange (rescueFailureLogged, true))
            logFromAnyThread ("The library database " + path + " vanished while in use and cannot be made again ("
                              + failure + "): what it holds is kept in memory until it can be, and is lost if the "
                              "program ends before.");
        return;
    }

    rescueFailureLogged = false;
    logFromAnyThread ("The library database " + path + " vanished while in use: it was made again with everything it held.");
    if (! openStorage())
        logFromAnyThread ("The library database " + path + " that was made again cannot be opened: the program goes on "
                          "with the one it had.");
}

bool ZKDatabase::isUsable() const
{
    const juce::ScopedLock sl (storageLock);
    return isOpen && storage != nullptr;
}

void ZKDatabase::addListener (Listener* l) { listeners.add (l); }
void ZKDatabase::removeListener (Listener* l) { listeners.remove (l); }

void ZKDatabase::callOnMessageThread (std::function<void (ZKDatabase&)> call)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        call (*this);
        return;
    }
    juce::WeakReference<ZKDatabase> weak (this);
    juce::MessageManager::callAsync ([weak, call]
                                     {
                                         if (auto* db = weak.get())
                                             call (*db);
                                     });
}

void ZKDatabase::notifyFavoritesChanged()
{
    callOnMessageThread ([] (ZKDatabase& db) { db.listeners.call ([] (Listener& l) { l.favoritesChanged(); }); });
}

void ZKDatabase::notifyItemAdded (int key)
{
    callOnMessageThread ([key] (ZKDatabase& db) { db.listeners.call ([key] (Listener& l) { l.itemAdded (key); }); });
}

juce::String ZKDatabase::escapeLikePattern (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("%", "\\%").replace ("_", "\\_");
}

//==============================================================================
// Sample libraries.

juce::Array<ZKDatabaseSampleLibrary> ZKDatabase::getAllSampleLibraries()
{
    return guarded (juce::Array<ZKDatabaseSampleLibrary>(),
                    [&] { return storage->select<ZKDatabaseSampleLibrary> ("ORDER BY \"name\" COLLATE NOCASE ASC"); });
}

ZKDatabaseSampleLibrary ZKDatabase::getSampleLibrary (int id)
{
    return guarded (ZKDatabaseSampleLibrary(), [&] { return storage->getByKey<ZKDatabaseSampleLibrary> (id); });
}

ZKDatabaseSampleLibrary ZKDatabase::getSampleLibraryByFileUrl (const juce::URL& url)
{
    return guarded (ZKDatabaseSampleLibrary(),
                    [&]
                    {
                        auto rows = storage->select<ZKDatabaseSampleLibrary> (
                            "WHERE \"file_url\" = ? ORDER BY \"sample_library_id\" LIMIT 1",
                            [&] (SQLite::Statement& s) { s.bind (1, urlText (url)); });
                        return rows.isEmpty() ? ZKDatabaseSampleLibrary() : rows.getReference (0);
                    });
}

juce::Array<ZKDatabaseSampleLibrary> ZKDatabase::getSampleLibrariesForProduct (const juce::String& productId)
{
    return guarded (juce::Array<ZKDatabaseSampleLibrary>(),
                    [&]
                    {
                        return storage->select<ZKDatabaseSampleLibrary> (
                            "WHERE \"product_id\" = ?", [&] (SQLite::Statement& s) { s.bind (1, productId.toStdString()); });
                    });
}

juce::Array<ZKDatabaseSampleLibrary> ZKDatabase::findSampleLibrariesMatchingPath (const juce::String& fragment)
{
    // The fragment is a file name taken literally, so its "%" and "_" are not wildcards.
    const auto pattern = ("%" + escapeLikePattern (fragment) + "%").toStdString();
    return guarded (juce::Array<ZKDatabaseSampleLibrary>(),
                    [&]
                    {
                        return storage->select<ZKDatabaseSampleLibrary> (
                            "WHERE \"file_url\" LIKE ? ESCAPE '\\'", [&] (SQLite::Statement& s) { s.bind (1, pattern); });
                    });
}

juce::Array<ZKDatabaseSampleLibrary> ZKDatabase::getFavoriteSampleLibraries()
{
    return guarded (juce::Array<ZKDatabaseSampleLibrary>(),
                    [&]
                    {
                        return storage->select<ZKDatabaseSampleLibrary> (
                            "WHERE \"is_favorite\" = 1 ORDER BY \"name\" COLLATE NOCASE ASC");
                    });
}

int ZKDatabase::addOrUpdateSampleLibrary (const juce::File& folder, juce::String name, juce::String productId,
                                          VersionNumber version, InfoFile infoFile)
{
    const juce::ScopedLock sl (storageLock);
    juce::URL coverArt;

    if (parsesAsPositiveId (productId))
    {
        const auto product = getProduct (productId.getIntValue());
        if (product.id >= 0)
        {
            if (isNoVersion (version) && ! isNoVersion (product.downloadedVersion))
                version = product.downloadedVersion;
            if (! product.coverArtUrl.isEmpty())
                coverArt = product.coverArtUrl;
            if (product.name.isNotEmpty())
                name = product.name;
        }
    }

    ZKLibraryInfoFile::readLibraryInfoFile (folder, name, productId, coverArt, version);
    if (infoFile == InfoFile::write)
        ZKLibraryInfoFile::writeLibraryInfoFile (folder, name, productId, coverArt, version);

    // A library nobody named (a bundle opened where it lies) is listed under its folder's name; its
    // information file stays without one.
    if (name.isEmpty())
        name = folder.getFileNameWithoutExtension();

    if (parsesAsPositiveId (productId))
    {
        auto product = getProduct (productId.getIntValue());
        if (product.id >= 0)
        {
            bool changed = false;
            if (! coverArt.isEmpty() && coverArt.toString (false) != product.coverArtUrl.toString (false))
            {
                product.coverArtUrl = coverArt;
                changed = true;
            }
            if (! isNoVersion (version) && ! sameVersion (version, product.downloadedVersion))
            {
                product.downloadedVersion = version;
                changed = true;
            }
            if (changed)
                guarded (false, [&] { storage->update (product); return true; });
        }
    }

    return addOrUpdateSampleLibraryRecord (name, juce::URL (folder), productId, {}, coverArt, version);
}

int ZKDatabase::addOrUpdateSampleLibraryRecord (const juce::String& name, const juce::URL& fileUrl,
                                                const juce::String& productId, const juce::MemoryBlock& bookmark,
                                                const juce::URL& coverArtUrl, const VersionNumber& version)
{
    const juce::ScopedLock sl (storageLock);
    if (storage == nullptr)
        return -1;

    std::unique_ptr<ZKDatabaseStorage::WriteScope> scope;
    if (! guarded (false, [&] { scope = std::make_unique<ZKDatabaseStorage::WriteScope> (*storage); return true; }))
        return -1;

    const auto existing = getSampleLibraryByFileUrl (fileUrl);
    if (existing.sampleLibraryId < 0)
    {
        ZKDatabaseSampleLibrary row;
        row.name = name;
        row.fileUrl = fileUrl;
        row.productId = productId;
        row.appleBookmark = bookmark;
        row.coverArtUrl = coverArtUrl;
        row.version = version;
        const int key = guarded (-1, [&] { const int k = storage->insert (row); scope->commit(); return k; });
        if (key >= 0)
            notifyItemAdded (key);
        return key;
    }

    // A row that earlier versions left without a name takes one.
    if (existing.name.isEmpty() && name.isNotEmpty())
        updateSampleLibrary (existing.sampleLibraryId, [&name] (ZKDatabaseSampleLibrary& row) { row.name = name; });
    if (bookmark.getSize() > 0)
        setSampleLibraryBookmark (existing.sampleLibraryId, bookmark);
    if (productId.isNotEmpty())
        setSampleLibraryProductId (existing.sampleLibraryId, productId);
    guarded (false, [&] { scope->commit(); return true; });
    return existing.sampleLibraryId;
}

template <typename Change>
bool ZKDatabase::updateSampleLibrary (int id, Change&& change)
{
    return guarded (false,
                    [&]
                    {
                        auto row = storage->getByKey<ZKDatabaseSampleLibrary> (id);
                        change (row);
                        storage->update (row);
                        return true;
                    });
}

bool ZKDatabase::setSampleLibraryFileUrl (int id, const juce::URL& url)
{
    return updateSampleLibrary (id, [&] (ZKDatabaseSampleLibrary& row) { row.fileUrl = url; });
}

bool ZKDatabase::setSampleLibraryProductId (int id, const juce::String& productId)
{
    return updateSampleLibrary (id, [&] (ZKDatabaseSampleLibrary& row) { row.productId = productId; });
}

bool ZKDatabase::setSampleLibraryBookmark (int id, const juce::MemoryBlock& bookmark)
{
    return updateSampleLibrary (id, [&] (ZKDatabaseSampleLibrary& row) { row.appleBookmark = bookmark; });
}

ZKDatabaseSampleLibrary ZKDatabase::toggleFavoriteSampleLibrary (int id)
{
    ZKDatabaseSampleLibrary row;
    bool flipped = false;
    guarded (false,
             [&]
             {
                 auto found = storage->select<ZKDatabaseSampleLibrary> (
                     "WHERE \"sample_library_id\" = ?", [&] (SQLite::Statement& s) { s.bind (1, id); });
                 if (found.isEmpty())
                     return false;
                 row = found.getReference (0);
                 row.isFavorite = ! row.isFavorite;
                 storage->update (row);
                 flipped = true;
                 return true;
             });
    if (flipped)
        notifyFavoritesChanged();
    return row;
}

bool ZKDatabase::removeSampleLibrary (int id)
{
    const juce::ScopedLock sl (storageLock);
    if (! guarded (false, [&] { storage->removeByKey<ZKDatabaseSampleLibrary> (id); return true; }))
        return false;
    listeners.call ([id] (Listener& l) { l.sampleLibraryRemoved (id); });
    return true;
}

juce::Array<ZKDatabaseSampleLibrary> ZKDatabase::librariesInFolder (const juce::File& folder)
{
    // Whole path components only: the folder itself or anything below it, never a sibling that merely
    // starts with the same characters. LIKE narrows the rows (ignoring ASCII case); the exact test follows.
    auto folderText = juce::URL (folder).toString (false);
    while (folderText.endsWithChar ('/'))
        folderText = folderText.dropLastCharacters (1);
    const auto pattern = (escapeLikePattern (folderText) + "/%").toStdString();

    auto rows = storage->select<ZKDatabaseSampleLibrary> (
        "WHERE \"file_url\" = ? OR \"file_url\" LIKE ? ESCAPE '\\' ORDER BY \"sample_library_id\"",
        [&] (SQLite::Statement& s)
        {
            s.bind (1, folderText.toStdString());
            s.bind (2, pattern);
        });

    const bool caseSensitive = juce::File::areFileNamesCaseSensitive();
    juce::Array<ZKDatabaseSampleLibrary> inside;
    for (auto& row : rows)
    {
        const auto text = row.fileUrl.toString (false);
        const auto prefix = folderText + "/";
        const bool matches = caseSensitive ? (text == folderText || text.startsWith (prefix))
                                           : (text.equalsIgnoreCase (folderText) || text.startsWithIgnoreCase (prefix));
        if (matches)
            inside.add (row);
    }
    return inside;
}

bool ZKDatabase::removeSampleLibrariesInFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (storageLock);
    juce::Array<int> removed;
    const bool ok = guarded (false,
                             [&]
                             {
                                 ZKDatabaseStorage::WriteScope transaction (*storage);
                                 auto rows = librariesInFolder (folder);
                                 std::cout << "Found sample libraries to delete from the database: " << rows.size()
                                           << std::endl;
                                 for (auto& row : rows)
                                 {
                                     storage->removeByKey<ZKDatabaseSampleLibrary> (row.sampleLibraryId);
                                     removed.add (row.sampleLibraryId);
                                 }
                                 transaction.commit();
                                 return true;
                             });
    if (! ok)
        return false;
    for (auto id : removed)
        listeners.call ([id] (Listener& l) { l.sampleLibraryRemoved (id); });
    return true;
}

bool ZKDatabase::relocateSampleLibraries (const juce::File& oldFolder, const juce::File& newFolder)
{
    auto oldText = juce::URL (oldFolder).toString (false);
    auto newText = juce::URL (newFolder).toString (false);
    while (oldText.endsWithChar ('/'))
        oldText = oldText.dropLastCharacters (1);
    while (newText.endsWithChar ('/'))
        newText = newText.dropLastCharacters (1);

    return guarded (false,
                    [&]
                    {
                        ZKDatabaseStorage::WriteScope transaction (*storage);
                        auto rows = librariesInFolder (oldFolder);
                        std::cout << "Found sample libraries to update in the database: " << rows.size() << std::endl;
                        for (auto& row : rows)
                        {
                            const auto text = row.fileUrl.toString (false);
                            const auto moved = newText + text.substring (oldText.length());
                            if (moved != text)
                                setSampleLibraryFileUrl (row.sampleLibraryId, juce::URL (moved));
                        }
                        transaction.commit();
                        return true;
                    });
}

//==============================================================================
// Presets.

int ZKDatabase::addOrUpdatePreset (const juce::String& name, const juce::URL& fileUrl, int sampleLibraryId,
                                   const juce::String& productId, const juce::MemoryBlock& bookmark)
{
    if (fileUrl.toString (false).isEmpty())
    {
        zklog::standard ("Tried to call ZKDatabase::addOrUpdatePreset with an empty `fileUrl`. Tsk tsk.");
        return -1;
    }

    const juce::ScopedLock sl (storageLock);
    if (storage == nullptr)
        return -1;

    std::unique_ptr<ZKDatabaseStorage::WriteScope> scope;
    if (! guarded (false, [&] { scope = std::make_unique<ZKDatabaseStorage::WriteScope> (*storage); return true; }))
        return -1;

    auto row = getPresetByFileUrl (fileUrl);
    if (row.presetId < 0)
    {
        ZKDatabasePreset fresh;
        fresh.name = name;
        fresh.fileUrl = fileUrl;
        fresh.productId = productId;
        fresh.appleBookmark = bookmark;
        fresh.sampleLibraryId = sampleLibraryId;
        const int key = guarded (-1, [&] { const int k = storage->insert (fresh); scope->commit(); return k; });
        if (key >= 0)
            notifyItemAdded (key);
        return key;
    }

    if (bookmark.getSize() > 0)
        row.appleBookmark = bookmark;
    if (productId.isNotEmpty() && productId != row.productId)
        row.productId = productId;
    if (sampleLibraryId >= 0)
        row.sampleLibraryId = sampleLibraryId;
    guarded (false, [&] { storage->update (row); scope->commit(); return true; });
    return row.presetId;
}

int ZKDatabase::addOrUpdatePresetFromFile (const juce::File& presetFile, const juce::String& presetName,
                                           juce::String& libraryName, int& sampleLibraryId, juce::String& productId)
{
    const juce::ScopedLock sl (storageLock);
    juce::URL coverArt;
    VersionNumber version;

    if (productId.isEmpty() || sampleLibraryId == -1)
    {
        const auto parent = presetFile.getParentDirectory();
        if (ZKLibraryInfoFile::isSampleLibraryFolder (parent))
            sampleLibraryId = addOrUpdateSampleLibrary (parent, libraryName, productId, VersionNumber(), InfoFile::leave);
        else
            ZKLibraryInfoFile::readLibraryInfoFile (parent, libraryName, productId, coverArt, version);
    }

    if (parsesAsPositiveId (productId) && getProduct (productId.getIntValue()).id < 0)
        addOrUpdateProduct (productId.getIntValue(), libraryName, coverArt, VersionNumber(), version, {}, {}, -1.0f, {}, -1,
                            0, juce::URL(), false);

    return addOrUpdatePreset (presetName, juce::URL (presetFile), sampleLibraryId, productId, {});
}

ZKDatabasePreset ZKDatabase::getPreset (int id)
{
    return guarded (ZKDatabasePreset(), [&] { return storage->getByKey<ZKDatabasePreset> (id); });
}

ZKDatabasePreset ZKDatabase::getPresetByFileUrl (const juce::URL& url)
{
    return guarded (ZKDatabasePreset(),
                    [&]
                    {
                        auto rows = storage->select<ZKDatabasePreset> ("WHERE \"file_url\" = ? ORDER BY \"preset_id\" LIMIT 1",
                                                                       [&] (SQLite::Statement& s) { s.bind (1, urlText (url)); });
                        return rows.isEmpty() ? ZKDatabasePreset() : rows.getReference (0);
                    });
}

juce::Array<ZKDatabasePreset> ZKDatabase::getPresetsForSampleLibrary (int id)
{
    return guarded (juce::Array<ZKDatabasePreset>(),
                    [&]
                    {
                        return storage->select<ZKDatabasePreset> ("WHERE \"sample_library_id\" = ?",
                                                                  [&] (SQLite::Statement& s) { s.bind (1, id); });
                    });
}

juce::Array<ZKDatabasePreset> ZKDatabase::getFavoritePresets()
{
    return guarded (juce::Array<ZKDatabasePreset>(),
                    [&] { return storage->select<ZKDatabasePreset> ("WHERE \"is_favorite\" = 1 ORDER BY \"name\" COLLATE NOCASE ASC"); });
}

ZKDatabasePreset ZKDatabase::toggleFavoritePreset (int id)
{
    ZKDatabasePreset row;
    bool flipped = false;
    guarded (false,
             [&]
             {
                 auto found = storage->select<ZKDatabasePreset> ("WHERE \"preset_id\" = ?",
                                                                 [&] (SQLite::Statement& s) { s.bind (1, id); });
                 if (found.isEmpty())
                     return false;
                 row = found.getReference (0);
                 row.isFavorite = ! row.isFavorite;
                 storage->update (row);
                 flipped = true;
                 return true;
             });
    if (flipped)
        notifyFavoritesChanged();
    return row;
}

void ZKDatabase::removePreset (int id)
{
    const juce::ScopedLock sl (storageLock);
    if (guarded (false, [&] { storage->removeByKey<ZKDatabasePreset> (id); return true; }))
        listeners.call ([id] (Listener& l) { l.presetRemoved (id); });
}

//==============================================================================
// Products.

juce::Array<ZKDatabaseProduct> ZKDatabase::getAllProducts()
{
    return guarded (juce::Array<ZKDatabaseProduct>(),
                    [&] { return storage->select<ZKDatabaseProduct> ("ORDER BY \"name\" COLLATE NOCASE ASC"); });
}

ZKDatabaseProduct ZKDatabase::getProduct (int productId)
{
    return guarded (ZKDatabaseProduct(),
                    [&]
                    {
                        auto rows = storage->select<ZKDatabaseProduct> ("WHERE \"product_id\" = ? ORDER BY \"id\" LIMIT 1",
                                                                        [&] (SQLite::Statement& s) { s.bind (1, productId); });
                        return rows.isEmpty() ? ZKDatabaseProduct() : rows.getReference (0);
                    });
}

int ZKDatabase::addOrUpdateProduct (int productId, const juce::String& name, const juce::URL& coverArtUrl,
                                    const VersionNumber& latestVersion, const VersionNumber& downloadedVersion,
                                    const juce::String& shortDescription, const juce::String& longDescription, float price,
                                    const juce::String& publisherName, int publisherId, juce::int64 releaseDate,
                                    const juce::URL& onlineUrl, bool forPatronsOnly)
{
    if (productId < 0)
        return -1;

    const juce::ScopedLock sl (storageLock);
    std::unique_ptr<ZKDatabaseStorage::WriteScope> scope;
    if (! guarded (false, [&] { scope = std::make_unique<ZKDatabaseStorage::WriteScope> (*storage); return true; }))
        return -1;
    auto row = getProduct (productId);
    const bool isNew = row.id < 0;

    row.productId = productId;
    row.forPatronsOnly = forPatronsOnly;
    if (name.isNotEmpty())
        row.name = name;
    if (! coverArtUrl.isEmpty())
        row.coverArtUrl = coverArtUrl;
    if (! isNoVersion (latestVersion))
        row.latestVersion = latestVersion;
    if (! isNoVersion (downloadedVersion))
        row.downloadedVersion = downloadedVersion;
    if (shortDescription.isNotEmpty())
        row.shortDescription = shortDescription;
    if (longDescription.isNotEmpty())
        row.longDescription = longDescription;
    if (price != -1.0f)
        row.price = price;
    if (publisherName.isNotEmpty())
        row.publisherName = publisherName;
    if (publisherId != -1)
        row.publisherId = publisherId;
    if (releaseDate != 0)
        row.releaseDate = releaseDate;
    if (! onlineUrl.isEmpty())
        row.onlineUrl = onlineUrl;

    return guarded (-1,
                    [&]
                    {
                        if (isNew)
                            storage->insert (row);
                        else
                            storage->update (row);
                        scope->commit();
                        return productId;
                    });
}

bool ZKDatabase::removeProduct (const ZKDatabaseProduct& product)
{
    return guarded (false, [&] { storage->removeByKey<ZKDatabaseProduct> (product.id); return true; });
}

//==============================================================================
// Temporary folders.

bool ZKDatabase::recordTempDirectory (const juce::String& path)
{
    return guarded (false,
                    [&]
                    {
                        ZKDatabaseStorage::WriteScope scope (*storage);
                        auto row = getTempDirectory (path);
                        row.createdAt = juce::Time::currentTimeMillis();
                        if (row.tempDirectoryId < 0)
                        {
                            row.path = path;
                            storage->insert (row);
                        }
                        else
                        {
                            storage->update (row);
                        }
                        scope.commit();
                        return true;
                    });
}

ZKDatabaseTempDirectory ZKDatabase::getTempDirectory (const juce::String& path)
{
    ZKDatabaseTempDirectory none;
    return guarded (none,
                    [&]
                    {
                        auto rows = storage->select<ZKDatabaseTempDirectory> (
                            "WHERE \"path\" = ? ORDER BY \"temp_directory_id\" LIMIT 1",
                            [&] (SQLite::Statement& s) { s.bind (1, path.toStdString()); });
                        return rows.isEmpty() ? none : rows.getReference (0);
                    });
}

juce::Array<ZKDatabaseTempDirectory> ZKDatabase::getAllTempDirectories()
{
    return guarded (juce::Array<ZKDatabaseTempDirectory>(),
                    [&] { return storage->select<ZKDatabaseTempDirectory> ("ORDER BY \"created_at\" ASC"); });
}

bool ZKDatabase::removeTempDirectory (int id)
{
    return guarded (false, [&] { storage->removeByKey<ZKDatabaseTempDirectory> (id); return true; });
}
