/*
 * Keeps a searchable list of folders, sample libraries and presets in two slots, of which a stored
 * setting names the live one. A rebuild runs as a background task: it empties the other slot,
 * fills it by walking the library folder, recording the libraries and presets it meets on the way,
 * and then makes that slot live. Searches and the steps to the next or previous preset read the
 * live slot, so they keep the old list until the switch. Work that takes both locks takes the
 * index lock before the storage lock.
 */
#include "library/ZKDatabase.h"

#include "foundation/Folders.h"
#include "library/ZKDatabaseGuarded.h"
#include "library/ZKLibraryLog.h"
#include "platform/ZKLibraryInfoFile.h"

namespace
{
constexpr const char* currentIndexName = "current_index";
constexpr int rebuildDepth = 10;
} // namespace

juce::String ZKDatabase::getDisplayName (const juce::String& path)
{
    const auto separator = juce::File::getSeparatorChar();
    // Without a separator the search gives -1, so the substring starts at 0 and takes the whole
    // text. "/Lib/Warm.Pad.zkpreset" gives "Warm.Pad", while ".hidden" has its last dot at 0 and
    // stays whole.
    const auto fileName = path.substring (path.lastIndexOfChar (separator) + 1);
    const auto lastDot = fileName.lastIndexOfChar ('.');
    return lastDot > 0 ? fileName.substring (0, lastDot) : fileName;
}

bool ZKDatabase::isPresetFile (const juce::File& file)
{
    // A folder whose name ends in ".zkpreset" is no preset; the walk goes on to test it as a
    // library or a plain folder.
    return ! file.isDirectory() && file.getFileName().endsWithIgnoreCase (".zkpreset");
}

juce::StringArray ZKDatabase::listFolderSorted (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& child : findFilesRecursively (folder, 0, juce::File::findFilesAndDirectories, "*"))
        paths.add (juce::File (child).getFullPathName());
    // Case counts in this order, so "Zoo" comes before "apple". Sorting makes the walk visit the
    // entries of a folder in a repeatable order.
    paths.sort (false);
    return paths;
}

int ZKDatabase::getCurrentSearchIndex()
{
    // Held across the read and the write of the default below, so no other thread can store a slot
    // in between that the default would overwrite. The lock is re-entrant, so the nested calls may
    // take it again.
    const juce::ScopedLock sl (storageLock);
    bool missing = false;
    const int slot = guarded (1,
                              [&]
                              {
                                  auto rows = storage->select<ZKDatabaseSetting> (
                                      "WHERE \"name\" = ? ORDER BY \"id\" LIMIT 1",
                                      [] (SQLite::Statement& s) { s.bind (1, currentIndexName); });
                                  if (rows.isEmpty())
                                  {
                                      // Tells a missing setting from a failed read: both give slot
                                      // 1, but only the missing one is then written.
                                      missing = true;
                                      return 1;
                                  }
                                  return juce::String (rows.getReference (0).value).getIntValue();
                              });
    if (missing)
        setCurrentSearchIndex (1);
    return slot;
}

bool ZKDatabase::setCurrentSearchIndex (int slot)
{
    return guarded (false,
                    [&]
                    {
                        ZKDatabaseStorage::WriteScope scope (*storage);
                        // The same lookup as in getCurrentSearchIndex, so if the name had several
                        // rows, reading and writing would still agree on the one with the lowest
                        // id.
                        auto rows = storage->select<ZKDatabaseSetting> (
                            "WHERE \"name\" = ? ORDER BY \"id\" LIMIT 1",
                            [] (SQLite::Statement& s) { s.bind (1, currentIndexName); });
                        if (rows.isEmpty())
                        {
                            storage->insert (ZKDatabaseSetting { -1, currentIndexName, std::to_string (slot) });
                        }
                        else
                        {
                            auto row = rows.getReference (0);
                            row.value = std::to_string (slot);
                            storage->update (row);
                        }
                        scope.commit();
                        return true;
                    });
}

void ZKDatabase::clearSearchIndex (int slot)
{
    // The result is dropped, so a failed delete shows only in the log.
    guarded (false,
             [&]
             {
                 storage->execute ("DELETE FROM \"search_index\" WHERE \"search_index\" = ?",
                                   [slot] (SQLite::Statement& s) { s.bind (1, slot); });
                 return true;
             });
}

int ZKDatabase::addToSearchIndex (int slot, const juce::String& path, const juce::String& name, int kind)
{
    return guarded (-1,
                    [&]
                    {
                        // Nothing here tests whether the slot lists the path already. A rebuild
                        // avoids doubles by clearing the slot first.
                        return storage->insert (
                            ZKDatabaseSearchIndexFile { -1, slot, path.toStdString(), name.toStdString(), kind });
                    });
}

bool ZKDatabase::removeFromSearchIndex (int slot, const juce::String& path)
{
    // True means that the statement ran, even if no row had that path.
    return guarded (false,
                    [&]
                    {
                        storage->execute ("DELETE FROM \"search_index\" WHERE \"search_index\" = ? AND \"path\" = ?",
                                          [&] (SQLite::Statement& s)
                                          {
                                              s.bind (1, slot);
                                              s.bind (2, path.toStdString());
                                          });
                        return true;
                    });
}

void ZKDatabase::rebuildSearchIndex()
{
    const auto folder = sampleLibraryFolderProvider ? sampleLibraryFolderProvider() : juce::File();
    taskRunner.addTask ([this, folder]
                        {
                            // Held for the whole walk, so replaceSearchIndexEntry runs either
                            // before it or after the switch, and then edits the slot that has
                            // become live. The database calls made directly here take the storage
                            // lock one at a time, which lets searches in between them.
                            const juce::ScopedLock il (indexLock);
                            // Without a usable database there is nothing to record, and library
                            // information files are not to be rewritten for nothing.
                            if (! isUsable())
                                return;
                            // With slot 1 live the walk fills 2, and with 2 live it fills 1. A
                            // first run finds no setting, gets 1 and so fills 2.
                            const int slot = getCurrentSearchIndex() == 1 ? 2 : 1;
                            clearSearchIndex (slot);
                            indexFolder (slot, folder, rebuildDepth);
                            // A walk cut short by shutdown leaves the previous index live.
                            if (! stopping)
                                setCurrentSearchIndex (slot);
                        });
}

// Depth counts down by one per folder level. Starting at 10, the entries of the top folder are
// handled with 10 and those eleven levels down with 0: a folder there is still listed but not
// entered.
void ZKDatabase::indexFolder (int slot, const juce::File& folder, int depth)
{
    for (const auto& path : listFolderSorted (folder))
    {
        // Tested before each entry, so a shutdown waits for the entry in hand at most; the
        // enclosing calls see the same flag and return too.
        if (stopping)
            return;

        const juce::File child (path);
        const auto name = getDisplayName (path);

        // The first test that fits decides the kind, so a library folder must be tested before the
        // plain folder case or it would be listed as a folder. Files that fit none get no entry.
        if (isPresetFile (child))
        {
            juce::String libraryName, productId;
            int libraryId = -1;
            addOrUpdatePresetFromFile (child, name, libraryName, libraryId, productId);
            addToSearchIndex (slot, path, name, ZKSearchIndexKindPreset);
        }
        else if (ZKLibraryInfoFile::isSampleLibraryFolder (child))
        {
            int libraryId = addOrUpdateSampleLibrary (child, name, {}, VersionNumber(), InfoFile::leave);
            addToSearchIndex (slot, path, name, ZKSearchIndexKindSampleLibrary);
            // From here on only presets are listed: folders inside a library get no entries of
            // their own.
            if (child.isDirectory() && depth > 0)
                indexLibraryPresets (slot, child, depth - 1, libraryId, {});
        }
        else if (child.isDirectory())
        {
            addToSearchIndex (slot, path, name, ZKSearchIndexKindFolder);
            if (depth > 0)
                indexFolder (slot, child, depth - 1);
        }
    }
}

void ZKDatabase::indexLibraryPresets (int slot, const juce::File& folder, int depth, int& sampleLibraryId,
                                      const juce::String& productId)
{
    for (const auto& path : listFolderSorted (folder))
    {
        if (stopping)
            return;

        const juce::File child (path);
        if (isPresetFile (child))
        {
            const auto name = getDisplayName (path);
            juce::String libraryName, freshProductId;
            // The library id is passed by reference through the whole walk of a library, so a
            // value set while recording one preset is used for the next, in deeper folders as
            // well. The name and product id start empty for each preset.
            addOrUpdatePresetFromFile (child, name, libraryName, sampleLibraryId, freshProductId);
            addToSearchIndex (slot, path, name, ZKSearchIndexKindPreset);
        }
        else if (child.isDirectory() && depth > 0)
        {
            indexLibraryPresets (slot, child, depth - 1, sampleLibraryId, productId);
        }
    }
}

juce::Array<ZKDatabaseSearchIndexFile> ZKDatabase::searchIndex (const juce::String& text, int kind,
                                                                const juce::String& folder)
{
    // The text is found literally ("%" and "_" are not wildcards), ignoring case for ASCII letters.
    // The folder restriction takes whole path components: the folder itself and what lies below it,
    // never a sibling whose name merely begins with the same characters.
    const auto separator = juce::File::getSeparatorString();
    auto folderText = folder;
    // "/Lib/" becomes "/Lib", to which the prefix adds one separator again. A folder text that
    // ends up empty lifts the restriction in the query.
    while (folderText.endsWith (separator))
        folderText = folderText.dropLastCharacters (separator.length());
    const auto folderPrefix = (folderText + separator).toStdString();
    // Searching for "50%" gives the pattern "%50\%%". An empty text gives "%%", which fits every
    // name.
    const auto namePattern = ("%" + escapeLikePattern (text) + "%").toStdString();

    // Keeps the slot number and the query together. Otherwise a rebuild could switch slots in
    // between, and a further one could empty the slot being read.
    const juce::ScopedLock sl (storageLock);
    const int slot = getCurrentSearchIndex();
    return guarded (juce::Array<ZKDatabaseSearchIndexFile>(),
                    [&]
                    {
                        // For "/Keys" the prefix "/Keys/" takes "/Keys/A.zkpreset" but not
                        // "/Keys2/A.zkpreset". The substr comparison avoids LIKE, so the folder
                        // needs no escaping.
                        return storage->select<ZKDatabaseSearchIndexFile> (
                            "WHERE \"search_index\" = ?1 AND \"is_preset\" = ?2 "
                            "AND (?3 = '' OR \"path\" = ?3 OR substr (\"path\", 1, length (?4)) = ?4) "
                            "AND \"name\" LIKE ?5 ESCAPE '\\' ORDER BY \"name\" COLLATE NOCASE ASC",
                            [&] (SQLite::Statement& s)
                            {
                                s.bind (1, slot);
                                s.bind (2, kind);
                                s.bind (3, folderText.toStdString());
                                s.bind (4, folderPrefix);
                                s.bind (5, namePattern);
                            });
                    });
}

juce::String ZKDatabase::getNextPresetPath (const juce::String& path)
{
    const juce::ScopedLock sl (storageLock);
    const int slot = getCurrentSearchIndex();
    return guarded (juce::String(),
                    [&]
                    {
                        // The given path need not be listed: the strict comparison finds the
                        // nearest preset after the place it would have. Past the last one the
                        // result is empty, with no wrap to the start. The order is by path, not by
                        // name as in searchIndex. The literal 2 must stay equal to
                        // ZKSearchIndexKindPreset.
                        auto rows = storage->select<ZKDatabaseSearchIndexFile> (
                            "WHERE \"search_index\" = ? AND \"is_preset\" = 2 AND \"path\" > ? ORDER BY \"path\" ASC LIMIT 1",
                            [&] (SQLite::Statement& s)
                            {
                                s.bind (1, slot);
                                s.bind (2, path.toStdString());
                            });
                        return rows.isEmpty() ? juce::String() : juce::String::fromUTF8 (rows.getReference (0).path.c_str());
                    });
}

juce::String ZKDatabase::getPreviousPresetPath (const juce::String& path)
{
    const juce::ScopedLock sl (storageLock);
    const int slot = getCurrentSearchIndex();
    return guarded (juce::String(),
                    [&]
                    {
                        // Descending order makes the limit pick the nearest smaller path: with a,
                        // b and d listed, c gives b, where ascending order would give a.
                        auto rows = storage->select<ZKDatabaseSearchIndexFile> (
                            "WHERE \"search_index\" = ? AND \"is_preset\" = 2 AND \"path\" < ? ORDER BY \"path\" DESC LIMIT 1",
                            [&] (SQLite::Statement& s)
                            {
                                s.bind (1, slot);
                                s.bind (2, path.toStdString());
                            });
                        return rows.isEmpty() ? juce::String() : juce::String::fromUTF8 (rows.getReference (0).path.c_str());
                    });
}

bool ZKDatabase::replaceSearchIndexEntry (const juce::String& oldPath, const juce::File& newFile, const juce::String& name,
                                          int kind)
{
    // Taken before the calls below take the storage lock; the opposite order could deadlock with a
    // rebuild. It also keeps the slot from changing between the removal and the insertion.
    const juce::ScopedLock il (indexLock);
    const int slot = getCurrentSearchIndex();
    removeFromSearchIndex (slot, oldPath);
    const int key = addToSearchIndex (slot, newFile.getFullPathName(), name, kind);
    if (key < 0)
    {
        zklog::important ("The database class was unable to add preset to the search index.");
        return true;
    }
    // A plain folder brings its contents along, walked on the calling thread with the full depth
    // counted from this folder. For a library or preset only its own entry is added.
    if (kind == ZKSearchIndexKindFolder)
        indexFolder (slot, newFile, rebuildDepth);
    return key != 0;
}
