#include "LibraryTestSupport.h"

#include <thread>

#include "foundation/Folders.h"
#include "foundation/SettingsStore.h"
#include "foundation/ZKLogger.h"
#include "library/ZKDatabaseStorage.h"

#include <iostream>

using namespace libtest;

namespace
{
struct RecordingListener : ZKDatabase::Listener
{
    juce::Array<int> added, removedLibraries, removedPresets;
    std::atomic<int> favourites { 0 };
    std::atomic<bool> favouriteOnMessageThread { false };
    void itemAdded (int key) override { added.add (key); }
    void sampleLibraryRemoved (int id) override { removedLibraries.add (id); }
    void presetRemoved (int id) override { removedPresets.add (id); }
    void favoritesChanged() override
    {
        favouriteOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++favourites;
    }
};

juce::File libFolder (DatabaseFixture& f, const juce::String& relative) { return f.libraryFolder.getChildFile (relative); }
} // namespace

TEST (LibraryDatabase, CreatesAllTablesAndReopensKeepingRows)
{
    DatabaseFixture f;
    {
        auto db = f.make();
        ASSERT_TRUE (db->isUsable());
        EXPECT_TRUE (db->open()); // a second open does nothing
        EXPECT_EQ (1, db->addOrUpdateSampleLibraryRecord ("Lib", juce::URL (libFolder (f, "Lib")), "", {}, {}, {}));
        EXPECT_EQ (1, db->addOrUpdatePreset ("P", juce::URL (libFolder (f, "Lib/P.zkpreset")), 1, "", {}));
        EXPECT_TRUE (db->recordTempDirectory ("/tmp/x"));
    }

    SQLite::Database raw (f.dbFile.getFullPathName().toStdString(), SQLite::OPEN_READONLY);
    for (auto* table : { "schema_version", "sample_libraries", "presets", "products", "temp_directories", "search_index", "settings" })
        EXPECT_TRUE (raw.tableExists (table)) << table;
    EXPECT_EQ (ZKDatabaseStorage::currentSchemaVersion, raw.execAndGet ("SELECT version FROM schema_version").getInt());
    // Every column is NOT NULL, and the defaults are where they belong.
    EXPECT_EQ (0, raw.execAndGet ("SELECT count(*) FROM pragma_table_info('presets') WHERE \"notnull\" = 0").getInt());
    EXPECT_EQ ("-1", raw.execAndGet ("SELECT dflt_value FROM pragma_table_info('presets') WHERE name = 'sample_library_id'").getString());

    auto db = f.make();
    auto preset = db->getPresetByFileUrl (juce::URL (libFolder (f, "Lib/P.zkpreset")));
    EXPECT_EQ (1, preset.presetId);
    EXPECT_EQ (1, preset.sampleLibraryId);
    EXPECT_EQ (1, countRows (f.dbFile, "schema_version"));
}

TEST (LibraryDatabase, MigratesOlderColumnSetsWithoutLosingRows)
{
    DatabaseFixture f;
    {
        SQLite::Database raw (f.dbFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Libraries: is_favorite of another type; keys with gaps.
        raw.exec ("CREATE TABLE sample_libraries (sample_library_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name TEXT NOT NULL, "
                  "file_url TEXT NOT NULL, product_id TEXT NOT NULL, cover_art_url TEXT NOT NULL, apple_bookmark TEXT NOT NULL, "
                  "is_favorite TEXT NOT NULL, version TEXT NOT NULL)");
        raw.exec ("INSERT INTO sample_libraries VALUES (7, 'zeta', 'file:///z', '', '', '0.', '1', '1.2.3')");
        raw.exec ("INSERT INTO sample_libraries VALUES (3, 'Alpha', 'file:///a', '12', '', '0.', '0', '0.0.0')");
        // Presets: sample_library_id without its default, and no is_favorite column at all.
        raw.exec ("CREATE TABLE presets (preset_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, sample_library_id INTEGER NOT NULL, "
                  "name TEXT NOT NULL, file_url TEXT NOT NULL, product_id TEXT NOT NULL, cover_art_url TEXT NOT NULL, "
                  "apple_bookmark TEXT NOT NULL)");
        raw.exec ("INSERT INTO presets VALUES (5, 7, 'Keys', 'file:///z/Keys.zkpreset', '', '', '0.')");
        // Products: lacks for_patrons_only (added with its default).
        raw.exec ("CREATE TABLE products (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, product_id INTEGER NOT NULL, name TEXT NOT NULL, "
                  "short_description TEXT NOT NULL, long_description TEXT NOT NULL, cover_art_url TEXT NOT NULL, price REAL NOT NULL, "
                  "publisher_name TEXT NOT NULL, publisher_id INTEGER NOT NULL, release_date INTEGER NOT NULL, online_url TEXT NOT NULL, "
                  "latest_version TEXT NOT NULL, downloaded_version TEXT NOT NULL)");
        raw.exec ("INSERT INTO products VALUES (4, 12, 'Prod', '', '', '', 9.5, '', 1, 0, '', '2.0.0', '1.0.0')");
        // Temporary folders: an old extra column that would refuse inserts, and nullable columns holding NULL.
        raw.exec ("CREATE TABLE temp_directories (temp_directory_id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, created_at INTEGER, "
                  "legacy TEXT NOT NULL)");
        raw.exec ("INSERT INTO temp_directories VALUES (2, '/tmp/old', NULL, 'x')");
    }

    DatabaseFixture copy = f;
    auto db = f.make();
    ASSERT_TRUE (db->isUsable());

    auto libs = db->getAllSampleLibraries();
    ASSERT_EQ (2, libs.size());
    EXPECT_EQ ("Alpha", str (libs[0].name));
    EXPECT_EQ (3, libs[0].sampleLibraryId); // keys kept, so presets still point at their library
    EXPECT_EQ (7, libs[1].sampleLibraryId);
    EXPECT_TRUE (libs[1].isFavorite);
    EXPECT_EQ ("1.2.3", str (libs[1].version.toString()));

    auto preset = db->getPreset (5);
    EXPECT_EQ ("Keys", str (preset.name));
    EXPECT_EQ (7, preset.sampleLibraryId);
    EXPECT_FALSE (preset.isFavorite);
    EXPECT_EQ (preset.sampleLibraryId, db->getSampleLibrary (preset.sampleLibraryId).sampleLibraryId);

    auto product = db->getProduct (12);
    EXPECT_EQ (4, product.id);
    EXPECT_FALSE (product.forPatronsOnly);
    EXPECT_EQ ("2.0.0", str (product.latestVersion.toString()));

    auto temp = db->getTempDirectory ("/tmp/old");
    EXPECT_EQ (2, temp.tempDirectoryId);
    EXPECT_EQ (0, temp.createdAt);
    EXPECT_TRUE (db->recordTempDirectory ("/tmp/new")); // the old NOT NULL column no longer blocks inserts

    // New rows continue after the kept keys.
    EXPECT_EQ (8, db->addOrUpdateSampleLibraryRecord ("New", juce::URL ("file:///n"), "", {}, {}, {}));
    db.reset();

    // Reopening finds everything in step and changes nothing.
    auto again = f.make();
    EXPECT_EQ (3, again->getAllSampleLibraries().size());
    EXPECT_EQ (2, again->getAllTempDirectories().size());
}

TEST (LibraryDatabase, UnusableFileIsLoggedAndEveryOperationFailsQuietly)
{
    DatabaseFixture f;
    f.dbFile.replaceWithText (juce::String::repeatedString ("this is not a database ", 200));
    auto db = f.make();
    EXPECT_FALSE (db->isUsable());
    EXPECT_EQ (-1, db->addOrUpdateSampleLibraryRecord ("L", juce::URL ("file:///l"), "", {}, {}, {}));
    EXPECT_EQ (-1, db->addOrUpdatePreset ("P", juce::URL ("file:///p.zkpreset"), -1, "", {}));
    EXPECT_EQ (-1, db->addToSearchIndex (1, "/x", "x", 2));
    EXPECT_FALSE (db->recordTempDirectory ("/tmp/x"));
    EXPECT_FALSE (db->removeSampleLibrary (1));
    EXPECT_EQ (-1, db->getPreset (1).presetId);
    EXPECT_TRUE (db->getAllSampleLibraries().isEmpty());
    EXPECT_EQ (1, db->getCurrentSearchIndex());
    EXPECT_TRUE (db->getNextPresetPath ("/a").isEmpty());
    EXPECT_EQ (-1, db->toggleFavoritePreset (1).presetId);
    db->rebuildSearchIndex();
    EXPECT_FALSE (db->relocateSampleLibraries (f.libraryFolder, f.folder));
}

TEST (LibraryDatabase, TwoDatabaseObjectsWriteTheSameFileConcurrently)
{
    DatabaseFixture f;
    auto first = f.make();
    auto second = f.make();
    constexpr int perThread = 60;

    auto writer = [&] (ZKDatabase& db, const juce::String& prefix)
    {
        for (int i = 0; i < perThread; ++i)
        {
            db.addOrUpdatePreset (prefix + juce::String (i), juce::URL ("file:///" + prefix + juce::String (i) + ".zkpreset"), -1, "", {});
            db.recordTempDirectory ("/tmp/" + prefix + juce::String (i % 7));
            // Both record the same presets: each must be recorded once.
            db.addOrUpdatePreset ("shared", juce::URL ("file:///shared" + juce::String (i) + ".zkpreset"), -1, "", {});
        }
    };
    std::thread a ([&] { writer (*first, "a"); });
    std::thread b ([&] { writer (*second, "b"); });
    a.join();
    b.join();

    EXPECT_EQ (3 * perThread, countRows (f.dbFile, "presets"));
    EXPECT_EQ (14, countRows (f.dbFile, "temp_directories"));
    EXPECT_EQ ("b5", str (second->getPresetByFileUrl (juce::URL ("file:///b5.zkpreset")).name));
    EXPECT_EQ ("b5", str (first->getPresetByFileUrl (juce::URL ("file:///b5.zkpreset")).name));
}

TEST (LibraryDatabase, AWriteWaitsOutAnotherConnectionHoldingTheLockLongerThanOneBusyWait)
{
    DatabaseFixture f;
    auto db = f.make();
    ASSERT_TRUE (db->isUsable());

    // Another connection (another instance or process) holds the write lock for longer than one busy
    // wait of SQLite; the change must still land once the lock is free, not be dropped.
    SQLite::Database other (f.dbFile.getFullPathName().toStdString(), SQLite::OPEN_READWRITE);
    other.exec ("BEGIN IMMEDIATE");

    std::atomic<int> key { -2 };
    const int outlastedBefore = ZKDatabaseStorage::writeLockWaitsOutlasted.load();
    std::thread writer ([&] { key = db->addOrUpdatePreset ("Late", juce::URL ("file:///late.zkpreset"), -1, "", {}); });

    // The lock is let go only once the writer has sat out one whole busy wait and is asking again.
    const bool outlasted = zktest::runMessageLoopUntil ([&] { return ZKDatabaseStorage::writeLockWaitsOutlasted.load() > outlastedBefore; },
                                                        ZKDatabaseStorage::writeLockPatienceMs / 2);
    other.exec ("COMMIT");
    writer.join();

    EXPECT_TRUE (outlasted);

    EXPECT_GE (key.load(), 1);
    EXPECT_EQ (1, countRows (f.dbFile, "presets"));
}

TEST (LibraryDatabase, MergeRulesOfLibrariesPresetsAndProducts)
{
    DatabaseFixture f;
    auto db = f.make();
    RecordingListener listener;
    db->addListener (&listener);

    juce::MemoryBlock bookmark ("bm", 2);
    const juce::URL libUrl (libFolder (f, "Lib"));
    const int lib = db->addOrUpdateSampleLibraryRecord ("Lib", libUrl, "", {}, juce::URL ("file:///art.png"), VersionNumber ("1.0.0"));
    EXPECT_EQ (lib, db->addOrUpdateSampleLibraryRecord ("Other", libUrl, "55", bookmark, {}, VersionNumber ("2.0.0")));
    auto libRow = db->getSampleLibrary (lib);
    EXPECT_EQ ("Lib", str (libRow.name));
    EXPECT_EQ ("1.0.0", str (libRow.version.toString()));
    EXPECT_EQ ("file:///art.png", str (libRow.coverArtUrl.toString (false)));
    EXPECT_EQ ("55", str (libRow.productId));
    EXPECT_EQ (bookmark, libRow.appleBookmark);

    // Presets: a URL's query is not stored; known presets keep their name; -1 keeps the library id.
    const juce::URL presetUrl ("file:///p/Pad.zkpreset?x=1");
    const int preset = db->addOrUpdatePreset ("Pad", presetUrl, lib, "", {});
    EXPECT_EQ ("file:///p/Pad.zkpreset", str (db->getPreset (preset).fileUrl.toString (true)));
    EXPECT_EQ (preset, db->addOrUpdatePreset ("Renamed", juce::URL ("file:///p/Pad.zkpreset"), -1, "9", bookmark));
    auto presetRow = db->getPreset (preset);
    EXPECT_EQ ("Pad", str (presetRow.name));
    EXPECT_EQ (lib, presetRow.sampleLibraryId);
    EXPECT_EQ ("9", str (presetRow.productId));
    EXPECT_EQ (-1, db->addOrUpdatePreset ("Empty", juce::URL(), lib, "", {}));

    // An empty bookmark is stored as "0." and reads back empty.
    db->addOrUpdatePreset ("NoMark", juce::URL ("file:///p/NoMark.zkpreset"), -1, "", {});
    EXPECT_EQ ("0.", SQLite::Database (f.dbFile.getFullPathName().toStdString())
                         .execAndGet ("SELECT apple_bookmark FROM presets WHERE name = 'NoMark'")
                         .getString());
    EXPECT_EQ (0u, db->getPresetByFileUrl (juce::URL ("file:///p/NoMark.zkpreset")).appleBookmark.getSize());

    // Products: "no value" arguments change only the product id and the patrons flag.
    EXPECT_EQ (77, db->addOrUpdateProduct (77, "Prod", juce::URL ("https://h/a.png"), VersionNumber ("3.0.0"), VersionNumber ("2.0.0"),
                                           "s", "l", 12.5f, "Pub", 4, 1000, juce::URL ("https://h/p"), false));
    EXPECT_EQ (77, db->addOrUpdateProduct (77, "", {}, {}, {}, "", "", -1.0f, "", -1, 0, {}, true));
    auto product = db->getProduct (77);
    EXPECT_EQ ("Prod", str (product.name));
    EXPECT_FLOAT_EQ (12.5f, product.price);
    EXPECT_EQ (1000, product.releaseDate);
    EXPECT_EQ ("2.0.0", str (product.downloadedVersion.toString()));
    EXPECT_TRUE (product.forPatronsOnly);
    EXPECT_EQ (-1, db->addOrUpdateProduct (-3, "x", {}, {}, {}, "", "", 0, "", 0, 0, {}, false));
    EXPECT_TRUE (db->removeProduct (product));
    EXPECT_EQ (-1, db->getProduct (77).productId);

    // Favourites: order ignores case; toggling an unknown key tells nobody.
    const int alpha = db->addOrUpdatePreset ("alpha", juce::URL ("file:///p/alpha.zkpreset"), -1, "", {});
    const int beta = db->addOrUpdatePreset ("Beta", juce::URL ("file:///p/Beta.zkpreset"), -1, "", {});
    EXPECT_TRUE (db->toggleFavoritePreset (beta).isFavorite);
    EXPECT_TRUE (db->toggleFavoritePreset (alpha).isFavorite);
    EXPECT_EQ (-1, db->toggleFavoritePreset (999).presetId);
    auto favourites = db->getFavoritePresets();
    ASSERT_EQ (2, favourites.size());
    EXPECT_EQ ("alpha", str (favourites[0].name));
    EXPECT_EQ (2, listener.favourites.load());
    EXPECT_TRUE (db->toggleFavoriteSampleLibrary (lib).isFavorite);
    EXPECT_EQ (1, db->getFavoriteSampleLibraries().size());

    EXPECT_TRUE (listener.added.contains (lib));
    EXPECT_TRUE (listener.added.contains (preset));

    db->removePreset (alpha);
    EXPECT_TRUE (db->removeSampleLibrary (4242));
    EXPECT_EQ (juce::Array<int> ({ alpha }), listener.removedPresets);
    EXPECT_EQ (juce::Array<int> ({ 4242 }), listener.removedLibraries);
    db->removeListener (&listener);
}

TEST (LibraryDatabase, FavouriteToggledOnAWorkerReachesListenersOnTheMessageThread)
{
    DatabaseFixture f;
    auto db = f.make();
    RecordingListener listener;
    db->addListener (&listener);
    const int id = db->addOrUpdatePreset ("P", juce::URL ("file:///p.zkpreset"), -1, "", {});

    std::thread worker ([&] { db->toggleFavoritePreset (id); });
    worker.join();
    EXPECT_EQ (0, listener.favourites.load());
    EXPECT_TRUE (zktest::runMessageLoopUntil ([&] { return listener.favourites.load() == 1; }));
    EXPECT_TRUE (listener.favouriteOnMessageThread.load());

    // A notice still queued when the database goes is dropped, not delivered to a dead object.
    std::thread again ([&] { db->toggleFavoritePreset (id); });
    again.join();
    db.reset();
    zktest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (1, listener.favourites.load());
}

TEST (LibraryDatabase, FolderMatchesTakeWholePathComponentsAndEscapeWildcards)
{
    DatabaseFixture f;
    auto db = f.make();
    RecordingListener listener;
    db->addListener (&listener);

    auto add = [&] (const juce::String& relative)
    { return db->addOrUpdateSampleLibraryRecord (relative, juce::URL (libFolder (f, relative)), "", {}, {}, {}); };

    const int piano = add ("Piano");
    const int pianoChild = add ("Piano/Grand.zkbundle");
    const int piano2 = add ("Piano2/Upright.zkbundle");
    const int wildcard = add ("P_ano/Lib.zkbundle");   // "_" must not match "i"
    const int percent = add ("100% Drums/Kit.zkbundle");  // spaces and "%" appear escaped in the URL text
    const int percentSibling = add ("100%20Drums/Kit.zkbundle");
    const int upper = add ("PIANO/Lib.zkbundle");

    EXPECT_TRUE (db->relocateSampleLibraries (libFolder (f, "Piano"), libFolder (f, "Keys/Piano")));
    EXPECT_EQ (juce::URL (libFolder (f, "Keys/Piano")).toString (false), db->getSampleLibrary (piano).fileUrl.toString (false));
    EXPECT_EQ (juce::URL (libFolder (f, "Keys/Piano/Grand.zkbundle")).toString (false),
               db->getSampleLibrary (pianoChild).fileUrl.toString (false));
    EXPECT_EQ (juce::URL (libFolder (f, "Piano2/Upright.zkbundle")).toString (false),
               db->getSampleLibrary (piano2).fileUrl.toString (false));

    EXPECT_TRUE (db->removeSampleLibrariesInFolder (libFolder (f, "P_ano")));
    EXPECT_TRUE (db->removeSampleLibrariesInFolder (libFolder (f, "100% Drums")));
    EXPECT_EQ (juce::Array<int> ({ wildcard, percent }), listener.removedLibraries);

    for (int kept : { piano, pianoChild, piano2, percentSibling, upper })
        EXPECT_EQ (kept, db->getSampleLibrary (kept).sampleLibraryId);

    // A library that moved is found by a file name holding LIKE wildcards, taken literally.
    EXPECT_EQ (0, db->findSampleLibrariesMatchingPath ("Pi_no2").size());
    EXPECT_EQ (1, db->findSampleLibrariesMatchingPath ("Upright.zkbundle").size());
    db->removeListener (&listener);
}

TEST (LibraryDatabase, TemporaryDirectoryRecords)
{
    DatabaseFixture f;
    auto db = f.make();
    EXPECT_EQ (-1, db->getTempDirectory ("/tmp/a").tempDirectoryId);
    EXPECT_TRUE (db->recordTempDirectory ("/tmp/b"));
    juce::Thread::sleep (5);
    EXPECT_TRUE (db->recordTempDirectory ("/tmp/a"));
    const auto firstA = db->getTempDirectory ("/tmp/a");
    juce::Thread::sleep (5);
    EXPECT_TRUE (db->recordTempDirectory ("/tmp/b")); // renews the time of the existing row
    auto all = db->getAllTempDirectories();
    ASSERT_EQ (2, all.size());
    EXPECT_EQ ("/tmp/a", str (all[0].path));
    EXPECT_GT (all[1].createdAt, firstA.createdAt);
    EXPECT_TRUE (db->removeTempDirectory (firstA.tempDirectoryId));
    EXPECT_EQ (1, db->getAllTempDirectories().size());
}

// The application-data folder (or the database's files alone) removed while the program runs: the
// database is made again at its place, and at the end the file there holds every row acknowledged
// before and after, as the settings file holds every setting. A folder that cannot be made again
// for a while keeps the rows until it can.
TEST (LibraryDatabase, AVanishedFileOrFolderIsMadeAgainWithEveryRowAcknowledged)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Windows removes no file that the database holds open, nor the folder around it";
   #endif
    struct Case
    {
        const char* what;
        bool wholeFolder, blockedForAWhile;
    };
    for (const auto& c : { Case { "the folder", true, false }, Case { "the files", false, false },
                           Case { "the folder, blocked for a while", true, true } })
    {
        SCOPED_TRACE (c.what);
        zktest::giveTestFreshProgramFolders();
        const auto appData = getAppDataFolder();
        const auto dbFile = appData.getChildFile ("SampleLibrary.db");
        const auto settingsName = juce::String ("Corvalinthrop.xml");
        constexpr int before = 30, after = 30;
        const auto libraryUrl = [&appData] (int i) { return juce::URL (appData.getChildFile ("Libraries/L" + juce::String (i))); };
        auto* logger = ZKLogger::getInstance();
        const int logMark = logger->getLogText().length();
        {
            SettingsStore settings (settingsName);
            ZKDatabase db ([] { return juce::File(); });
            ASSERT_TRUE (db.isUsable());

            int acknowledged = 0;
            const auto write = [&] (int i)
            {
                acknowledged += db.addOrUpdateSampleLibraryRecord ("L" + juce::String (i), libraryUrl (i), {}, {}, {}, {}) > 0 ? 1 : 0;
                acknowledged += db.addOrUpdatePreset ("P" + juce::String (i), juce::URL (libraryUrl (i).getLocalFile().getChildFile ("P.zkpreset")), -1, {}, {}) > 0 ? 1 : 0;
                settings.getUserSettings()->setValue ("key" + juce::String (i), i);
                ASSERT_TRUE (settings.saveIfNeeded());
            };

            for (int i = 0; i < before; ++i)
                write (i);

            if (c.wholeFolder)
                ASSERT_TRUE (appData.deleteRecursively());
            else
                for (const auto& suffix : { "", "-wal", "-shm" })
                    appData.getChildFile ("SampleLibrary.db" + juce::String (suffix)).deleteFile();
            ASSERT_FALSE (dbFile.exists());
            if (c.blockedForAWhile)
                ASSERT_TRUE (appData.replaceWithText ("in the way"));

            for (int i = before; i < before + after; ++i)
            {
                if (c.blockedForAWhile && i == before + after / 2)
                    ASSERT_TRUE (appData.deleteFile());
                if (c.blockedForAWhile && i < before + after / 2)
                {
                    // The settings cannot be written meanwhile either: only the database is looked at.
                    acknowledged += db.addOrUpdateSampleLibraryRecord ("L" + juce::String (i), libraryUrl (i), {}, {}, {}, {}) > 0 ? 1 : 0;
                    acknowledged += db.addOrUpdatePreset ("P" + juce::String (i), juce::URL (libraryUrl (i).getLocalFile().getChildFile ("P.zkpreset")), -1, {}, {}) > 0 ? 1 : 0;
                    continue;
                }
                write (i);
            }
            EXPECT_EQ (acknowledged, 2 * (before + after));
        }
        zktest::runMessageLoopUntil ([] { return false; }, 50); // the posted log lines

        // The bytes on disk: every row, every setting.
        ASSERT_TRUE (dbFile.existsAsFile());
        EXPECT_EQ (countRows (dbFile, "sample_libraries"), before + after);
        EXPECT_EQ (countRows (dbFile, "presets"), before + after);
        SettingsStore reopened (settingsName);
        int settingsKept = 0;
        for (int i = 0; i < before + after; ++i)
            settingsKept += reopened.getUserSettings()->getIntValue ("key" + juce::String (i), -1) == i ? 1 : 0;
        EXPECT_EQ (settingsKept, c.blockedForAWhile ? before + after - after / 2 : before + after);
        std::cout << c.what << ": rows at the end " << countRows (dbFile, "sample_libraries") + countRows (dbFile, "presets")
                  << " of " << 2 * (before + after) << std::endl;

        const auto logged = logger->getLogText().substring (logMark);
        EXPECT_TRUE (logged.contains ("The library database " + dbFile.getFullPathName()
                                      + " vanished while in use: it was made again with everything it held.")) << logged;
        EXPECT_EQ (logged.contains ("cannot be made again"), c.blockedForAWhile) << logged;
        // Nothing of the copy is left beside it.
        EXPECT_TRUE (appData.findChildFiles (juce::File::findFiles, false, ".SampleLibrary.db-*").isEmpty());
    }
}
