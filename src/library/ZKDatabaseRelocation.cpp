// A file, library or folder that moved on disk takes every row naming a path at or below it along.
#include "library/ZKDatabase.h"

#include "library/ZKDatabaseGuarded.h"

namespace
{
// The URL text of a place, without a closing "/".
juce::String urlTextOf (const juce::File& file)
{
    auto text = juce::URL (file).toString (false);
    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);
    return text;
}

// Moves the text of a path or URL that names `from` or a place below it to the same place below `to`
// (whole path components only, never a sibling that merely begins alike); false for any other.
bool moveText (juce::String& text, const juce::String& from, const juce::String& to, juce::juce_wchar separator)
{
    const bool caseSensitive = juce::File::areFileNamesCaseSensitive();
    const auto prefix = from + juce::String::charToString (separator);
    const bool same = caseSensitive ? text == from : text.equalsIgnoreCase (from);
    const bool below = caseSensitive ? text.startsWith (prefix) : text.startsWithIgnoreCase (prefix);
    if (! same && ! below)
        return false;
    text = to + text.substring (from.length());
    return true;
}

bool moveUrl (juce::URL& url, const juce::String& from, const juce::String& to)
{
    if (url.isEmpty() || ! url.isLocalFile())
        return false;
    auto text = url.toString (false);
    if (! moveText (text, from, to, '/'))
        return false;
    url = juce::URL (text);
    return true;
}

// Rows whose file or cover URL may name a place at or below the folder: LIKE narrows them (ASCII case
// ignored), the exact test is moveUrl's.
template <typename Row>
juce::Array<Row> rowsNaming (ZKDatabaseStorage& storage, const juce::String& folderText)
{
    const auto pattern = (ZKDatabase::escapeLikePattern (folderText) + "/%").toStdString();
    return storage.select<Row> ("WHERE \"file_url\" = ?1 OR \"file_url\" LIKE ?2 ESCAPE '\\' "
                                "OR \"cover_art_url\" = ?1 OR \"cover_art_url\" LIKE ?2 ESCAPE '\\'",
                                [&] (SQLite::Statement& s)
                                {
                                    s.bind (1, folderText.toStdString());
                                    s.bind (2, pattern);
                                });
}
} // namespace

bool ZKDatabase::relocatePath (const juce::File& oldFile, const juce::File& newFile, bool moveIndex)
{
    if (oldFile == newFile)
        return true;

    const auto oldUrl = urlTextOf (oldFile), newUrl = urlTextOf (newFile);
    const auto oldPath = oldFile.getFullPathName(), newPath = newFile.getFullPathName();
    const auto separator = juce::File::getSeparatorChar();
    const bool renamed = oldFile.getFileName() != newFile.getFileName();
    bool favouritesMoved = false;

    // The index lock comes first, as everywhere: a rebuild running meanwhile would put the old paths
    // back into the index it fills.
    const juce::ScopedLock il (indexLock);
    const juce::ScopedLock sl (storageLock);
    const bool moved = guarded (false, [&]
    {
        ZKDatabaseStorage::WriteScope transaction (*storage);

        for (auto row : rowsNaming<ZKDatabaseSampleLibrary> (*storage, oldUrl))
        {
            const bool file = moveUrl (row.fileUrl, oldUrl, newUrl);
            const bool cover = moveUrl (row.coverArtUrl, oldUrl, newUrl);
            if (file || cover)
                storage->update (row);
            favouritesMoved = favouritesMoved || (file && row.isFavorite);
        }

        for (auto row : rowsNaming<ZKDatabasePreset> (*storage, oldUrl))
        {
            const bool file = moveUrl (row.fileUrl, oldUrl, newUrl);
            const bool cover = moveUrl (row.coverArtUrl, oldUrl, newUrl);
            favouritesMoved = favouritesMoved || (file && row.isFavorite);

            // A row the new place already has (recorded before, by a scan say) takes this one's
            // favourite; the two never stay side by side.
            if (file)
            {
                auto there = storage->select<ZKDatabasePreset> ("WHERE \"file_url\" = ? AND \"preset_id\" != ? ORDER BY \"preset_id\" LIMIT 1",
                                                                [&] (SQLite::Statement& s)
                                                                {
                                                                    s.bind (1, row.fileUrl.toString (false).toStdString());
                                                                    s.bind (2, row.presetId);
                                                                });
                if (! there.isEmpty())
                {
                    auto& existing = there.getReference (0);
                    if (row.isFavorite && ! existing.isFavorite)
                    {
                        existing.isFavorite = true;
                        storage->update (existing);
                    }
                    storage->removeByKey<ZKDatabasePreset> (row.presetId);
                    continue;
                }
            }

            if (file || cover)
                storage->update (row);
        }

        if (moveIndex)
        {
            const auto pattern = (escapeLikePattern (oldPath + juce::String::charToString (separator)) + "%").toStdString();
            for (auto entry : storage->select<ZKDatabaseSearchIndexFile> ("WHERE \"path\" = ?1 OR \"path\" LIKE ?2 ESCAPE '\\'",
                                                                          [&] (SQLite::Statement& s)
                                                                          {
                                                                              s.bind (1, oldPath.toStdString());
                                                                              s.bind (2, pattern);
                                                                          }))
            {
                auto path = juce::String::fromUTF8 (entry.path.c_str());
                const bool itself = path == oldPath;
                if (! moveText (path, oldPath, newPath, separator))
                    continue;
                // A place its slot lists already (a rebuild that walked it after the move) is not
                // listed twice.
                const auto listed = storage->select<ZKDatabaseSearchIndexFile> (
                    "WHERE \"search_index\" = ? AND \"path\" = ? LIMIT 1",
                    [&] (SQLite::Statement& s)
                    {
                        s.bind (1, entry.searchIndex);
                        s.bind (2, path.toStdString());
                    });
                if (! listed.isEmpty())
                {
                    storage->removeByKey<ZKDatabaseSearchIndexFile> (entry.id);
                    continue;
                }

                entry.path = path.toStdString();
                // The entry of what was renamed goes by its new name; those below keep theirs.
                if (itself && renamed)
                    entry.name = getDisplayName (newPath).toStdString();
                storage->update (entry);
            }
        }

        transaction.commit();
        return true;
    });

    if (moved && favouritesMoved)
        notifyFavoritesChanged();
    return moved;
}
