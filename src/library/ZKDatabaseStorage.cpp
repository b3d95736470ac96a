/*
 * Opens the library's SQLite file, brings its tables to the shape declared in tables(), and turns
 * rows into the program's row types and back. After construction, syncSchema has to succeed before
 * rows are used, because the row calls name every declared column. It takes the write lock through
 * a WriteScope, compares each table with its declaration, mends it, then records the schema
 * version. Row calls build their SQL from the same declarations and move values through the
 * Traits, which match columns by position alone. Everything runs on the one connection, db, so a
 * transaction begun on it covers all later calls.
 */
#include "library/ZKDatabaseStorage.h"

#include <stdexcept>

#include <sqlite3.h>

namespace zkdb
{
// Doubles any quote inside the name, as SQL requires, so a"b becomes "a""b" and cannot end the
// identifier early.
std::string quoteIdentifier (const std::string& name)
{
    std::string quoted = "\"";
    for (auto c : name)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The key has to be the first declared column: the helpers below skip index 0 rather than look at
// isKey. An empty column list is not allowed, as front() would then be undefined.
const ZKDatabaseStorage::ColumnSpec& keyColumn (const ZKDatabaseStorage::TableSpec& spec)
{
    return spec.columns.front();
}

// For settings this gives "name", "value". The order is the one in which Traits::bind numbers its
// parameters.
std::string nonKeyColumnList (const ZKDatabaseStorage::TableSpec& spec)
{
    std::string list;
    for (size_t i = 1; i < spec.columns.size(); ++i)
        list += (i > 1 ? ", " : "") + quoteIdentifier (spec.columns[i].name);
    return list;
}

// Gives one ? per non-key column, so settings yields "?, ?". The count has to equal that of
// nonKeyColumnList, or SQLite rejects the INSERT.
std::string nonKeyPlaceholders (const ZKDatabaseStorage::TableSpec& spec)
{
    std::string list;
    for (size_t i = 1; i < spec.columns.size(); ++i)
        list += (i > 1 ? ", ?" : "?");
    return list;
}

// For settings this gives "name" = ?, "value" = ?. These take parameters 1 to n-1, which leaves n
// for the key in the WHERE clause of update.
std::string updateAssignments (const ZKDatabaseStorage::TableSpec& spec)
{
    std::string list;
    for (size_t i = 1; i < spec.columns.size(); ++i)
        list += (i > 1 ? ", " : "") + quoteIdentifier (spec.columns[i].name) + " = ?";
    return list;
}

// Names the columns instead of using *, because a file may hold extra columns or have later ones
// added at its end. Traits::read relies on the declared order.
static std::string allColumnList (const ZKDatabaseStorage::TableSpec& spec)
{
    std::string list;
    for (size_t i = 0; i < spec.columns.size(); ++i)
        list += (i > 0 ? ", " : "") + quoteIdentifier (spec.columns[i].name);
    return list;
}
} // namespace zkdb

namespace
{
using Spec = ZKDatabaseStorage::TableSpec;

// Column conversions.
std::string textToColumn (const juce::String& s) { return s.toStdString(); }
// Passing the byte count keeps the text whole without relying on a terminator. A NULL column gives
// an empty string.
juce::String textFromColumn (const SQLite::Column& c)
{
    return juce::String::fromUTF8 (c.getText(), c.getBytes());
}
// The false leaves the URL's GET parameters out of the stored text.
std::string urlToColumn (const juce::URL& u) { return u.toString (false).toStdString(); }
juce::URL urlFromColumn (const SQLite::Column& c) { return juce::URL (textFromColumn (c)); }
std::string versionToColumn (const VersionNumber& v) { return v.toString().toStdString(); }
VersionNumber versionFromColumn (const SQLite::Column& c) { return VersionNumber (textFromColumn (c)); }
// JUCE writes its own format here, the size and a dot before the encoded bytes, so only
// fromBase64Encoding can read it back; it is not standard Base64.
std::string bookmarkToColumn (const juce::MemoryBlock& b) { return b.toBase64Encoding().toStdString(); }
juce::MemoryBlock bookmarkFromColumn (const SQLite::Column& c)
{
    juce::MemoryBlock block;
    // Text without the size and dot, an empty column for example, is refused and leaves the block
    // empty.
    block.fromBase64Encoding (textFromColumn (c));
    return block;
}
std::string stdFromColumn (const SQLite::Column& c) { return std::string (c.getText(), (size_t) c.getBytes()); }

const Spec& spec (const char* name) { return ZKDatabaseStorage::table (name); }

std::string selectColumns (const char* table) { return zkdb::allColumnList (spec (table)); }

// SQLite ignores case in column and type names, so a file column "Name" of type "integer" has to
// count as the declared "name" of type "INTEGER".
bool equalsIgnoringCase (const std::string& a, const std::string& b)
{
    return juce::String (a).equalsIgnoreCase (juce::String (b));
}

// Returns SQL text, not a value: '' is an empty string literal. rebuildTable uses it where a NOT
// NULL column has no declared default and a row has nothing to put there.
const char* zeroValueFor (const char* type)
{
    if (std::string (type) == "TEXT")
        return "''";
    if (std::string (type) == "REAL")
        return "0.0";
    return "0";
}
} // namespace

//==============================================================================
const std::vector<ZKDatabaseStorage::TableSpec>& ZKDatabaseStorage::tables()
{
    // Each entry is name, type, key flag and default, the default being raw SQL text. Column order
    // is a contract with Traits::read and Traits::bind, so a column that is inserted, moved or
    // removed here needs the same change there. For existing files, a new column with a default is
    // added in place, while one without a default makes syncTable rebuild the table.
    static const std::vector<TableSpec> specs {
        { "schema_version", { { "id", "INTEGER", true, nullptr }, { "version", "INTEGER", false, nullptr } } },
        { "sample_libraries",
          { { "sample_library_id", "INTEGER", true, nullptr },
            { "name", "TEXT", false, nullptr },
            { "file_url", "TEXT", false, nullptr },
            { "product_id", "TEXT", false, nullptr },
            { "cover_art_url", "TEXT", false, nullptr },
            { "apple_bookmark", "TEXT", false, nullptr },
            { "is_favorite", "INTEGER", false, "0" },
            { "version", "TEXT", false, nullptr } } },
        { "presets",
          { { "preset_id", "INTEGER", true, nullptr },
            { "sample_library_id", "INTEGER", false, "-1" },
            { "name", "TEXT", false, nullptr },
            { "file_url", "TEXT", false, nullptr },
            { "product_id", "TEXT", false, nullptr },
            { "cover_art_url", "TEXT", false, nullptr },
            { "apple_bookmark", "TEXT", false, nullptr },
            { "is_favorite", "INTEGER", false, "0" } } },
        { "products",
          { { "id", "INTEGER", true, nullptr },
            { "product_id", "INTEGER", false, nullptr },
            { "name", "TEXT", false, nullptr },
            { "short_description", "TEXT", false, nullptr },
            { "long_description", "TEXT", false, nullptr },
            { "cover_art_url", "TEXT", false, nullptr },
            { "price", "REAL", false, nullptr },
            { "publisher_name", "TEXT", false, nullptr },
            { "publisher_id", "INTEGER", false, nullptr },
            { "release_date", "INTEGER", false, nullptr },
            { "online_url", "TEXT", false, nullptr },
            { "latest_version", "TEXT", false, nullptr },
            { "downloaded_version", "TEXT", false, nullptr },
            { "for_patrons_only", "INTEGER", false, "0" } } },
        { "temp_directories",
          { { "temp_directory_id", "INTEGER", true, nullptr },
            { "path", "TEXT", false, nullptr },
            { "created_at", "INTEGER", false, nullptr } } },
        { "search_index",
          { { "id", "INTEGER", true, nullptr },
            { "search_index", "INTEGER", false, "0" },
            { "path", "TEXT", false, nullptr },
            { "name", "TEXT", false, nullptr },
            { "is_preset", "INTEGER", false, "0" } } },
        { "settings",
          { { "id", "INTEGER", true, nullptr }, { "name", "TEXT", false, nullptr }, { "value", "TEXT", false, nullptr } } },
    };
    return specs;
}

// Compares the characters, not the pointers, so any string with the same text finds the table. The
// reference stays good for the life of the program because the list is static. An undeclared name
// is a programming error and throws.
const ZKDatabaseStorage::TableSpec& ZKDatabaseStorage::table (const char* name)
{
    for (auto& t : tables())
        if (std::string (t.name) == name)
            return t;
    throw std::logic_error ("unknown table");
}

// The name is separate from the spec so that rebuildTable can create the same shape under a
// scratch name. For settings the result is CREATE TABLE "settings" ("id" INTEGER PRIMARY KEY
// AUTOINCREMENT NOT NULL, "name" TEXT NOT NULL, "value" TEXT NOT NULL).
std::string ZKDatabaseStorage::createTableSql (const TableSpec& t, const std::string& tableName)
{
    std::string sql = "CREATE TABLE " + zkdb::quoteIdentifier (tableName) + " (";
    for (size_t i = 0; i < t.columns.size(); ++i)
    {
        const auto& c = t.columns[i];
        sql += (i > 0 ? ", " : "") + zkdb::quoteIdentifier (c.name) + " " + c.type;
        // SQLite accepts AUTOINCREMENT only on an INTEGER primary key, so a key column has to be
        // declared with that type. It also keeps the key of a deleted row from being given out
        // again.
        if (c.isKey)
            sql += " PRIMARY KEY AUTOINCREMENT";
        if (c.defaultValue != nullptr)
            sql += std::string (" DEFAULT ") + c.defaultValue;
        sql += " NOT NULL";
    }
    return sql + ")";
}

ZKDatabaseStorage::ZKDatabaseStorage (const juce::File& file)
    : db (file.getFullPathName().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs)
{
    // Reading the schema fails at once on a file that is not a database, so a damaged file is found here.
    db.exec ("SELECT count(*) FROM sqlite_master");

    // Commits go to a write-ahead log that reaches the disk at checkpoints rather than at every commit,
    // so a write made on the message thread (a preset's rows after it loads) never waits for the disk;
    // a crash loses at most the last commits, never the file. The program's other processes (its
    // plug-ins in a host beside the standalone program) share the file as before. A file that cannot
    // change its mode (read-only) keeps the one it has.
    try
    {
        // The journal mode is stored in the file, but the synchronous level belongs to this
        // connection and is set at every opening. If the first statement throws, the second is
        // skipped and the connection keeps its default level.
        db.exec ("PRAGMA journal_mode=WAL");
        db.exec ("PRAGMA synchronous=NORMAL");
    }
    catch (const SQLite::Exception&)
    {
    }
}

// Shared by all storages in the process, hence atomic.
std::atomic<int> ZKDatabaseStorage::writeLockWaitsOutlasted { 0 };

bool ZKDatabaseStorage::fileHasMoved()
{
    // Where the system cannot tell (a platform whose open files cannot be removed), nothing moved.
    int moved = 0;
    return sqlite3_file_control (db.getHandle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

// SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK, so zero means that a
// transaction is open.
bool ZKDatabaseStorage::inTransaction() { return sqlite3_get_autocommit (db.getHandle()) == 0; }

void ZKDatabaseStorage::copyInto (const juce::File& target)
{
    // SQLite refuses VACUUM while a transaction is open on the connection, so this cannot be
    // called inside a WriteScope.
    SQLite::Statement s (db, "VACUUM INTO ?");
    s.bind (1, target.getFullPathName().toStdString());
    s.exec();
}

ZKDatabaseStorage::WriteScope::WriteScope (ZKDatabaseStorage& storage) : db (storage.db)
{
    // A transaction is already open, so owns stays false: commit and the destructor then do
    // nothing, and the outer scope decides whether these writes are kept.
    if (sqlite3_get_autocommit (db.getHandle()) == 0)
        return;

    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + writeLockPatienceMs;
    for (;;)
    {
        try
        {
            // IMMEDIATE takes the write lock now. A plain BEGIN would take it at the first write,
            // which can fail after the rows that the write depends on have been read.
            db.exec ("BEGIN IMMEDIATE");
            owns = true;
            return;
        }
        catch (const SQLite::Exception& e)
        {
            // Each attempt already waited busyTimeoutMs inside SQLite.
            if ((e.getErrorCode() & 0xff) != SQLITE_BUSY || juce::Time::getMillisecondCounterHiRes() >= giveUpAt)
                throw;

            ++writeLockWaitsOutlasted;
        }
    }
}

ZKDatabaseStorage::WriteScope::~WriteScope()
{
    if (owns)
    {
        try
        {
            // ROLLBACK can fail, for instance when SQLite has already rolled back by itself after
            // an error. An exception leaving a destructor would end the program, so it is
            // swallowed.
            db.exec ("ROLLBACK");
        }
        catch (...)
        {
        }
    }
}

void ZKDatabaseStorage::WriteScope::commit()
{
    if (owns)
    {
        // owns is cleared only once COMMIT has succeeded. If COMMIT throws, the destructor still
        // rolls back. A second call does nothing.
        db.exec ("COMMIT");
        owns = false;
    }
}

// Returns the number of changed rows, which has meaning only for INSERT, UPDATE and DELETE.
// Statement::exec throws if the statement yields a row.
int ZKDatabaseStorage::execute (const std::string& sql, const Binder& bind)
{
    SQLite::Statement s (db, sql);
    if (bind)
        bind (s);
    return s.exec();
}

//==============================================================================
namespace
{
// One column as the file reports it, to be compared with a ColumnSpec. Only the presence of a
// default is kept, not its value.
struct FileColumn
{
    std::string name, type;
    bool notNull = false, hasDefault = false, isKey = false;
};

std::vector<FileColumn> readColumns (SQLite::Database& db, const char* table)
{
    std::vector<FileColumn> columns;
    SQLite::Statement s (db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    s.bind (1, table);
    while (s.executeStep())
    {
        FileColumn c;
        c.name = s.getColumn (0).getString();
        c.type = s.getColumn (1).getString();
        c.notNull = s.getColumn (2).getInt() != 0;
        c.hasDefault = ! s.getColumn (3).isNull();
        // pk is the column's place in the primary key counted from 1, and 0 for a column outside
        // it.
        c.isKey = s.getColumn (4).getInt() != 0;
        columns.push_back (c);
    }
    return columns;
}

bool tableExists (SQLite::Database& db, const char* table)
{
    SQLite::Statement s (db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    s.bind (1, table);
    return s.executeStep() && s.getColumn (0).getInt() > 0;
}
} // namespace

// Picks the mildest remedy that fits: create the table, leave it alone, add columns, or rebuild
// it. It compares both ways, first declared columns against the file, then file columns against
// the declaration. It opens no transaction itself and relies on the one from syncSchema to undo a
// half-finished change.
ZKDatabaseStorage::SyncOutcome ZKDatabaseStorage::syncTable (const TableSpec& t)
{
    if (! tableExists (db, t.name))
    {
        db.exec (createTableSql (t, t.name));
        return SyncOutcome::newTableCreated;
    }

    const auto fileColumns = readColumns (db, t.name);
    std::vector<std::string> present;
    std::vector<const ColumnSpec*> missing;
    bool needsRebuild = false;

    for (const auto& declared : t.columns)
    {
        const FileColumn* found = nullptr;
        for (const auto& fc : fileColumns)
            if (equalsIgnoringCase (fc.name, declared.name))
                found = &fc;

        if (found == nullptr)
        {
            missing.push_back (&declared);
            // A key cannot be added afterwards, and a NOT NULL column needs a default to be added.
            if (declared.isKey || declared.defaultValue == nullptr)
                needsRebuild = true;
            continue;
        }

        // Stores the declared spelling, not the file's, because rebuildTable looks names up by
        // exact match. SQLite still finds the file's column, as it ignores case even in quoted
        // names.
        present.push_back (declared.name);
        const bool sameType = equalsIgnoringCase (found->type, declared.type);
        if (declared.isKey)
        {
            if (! sameType || ! found->isKey)
                needsRebuild = true;
        }
        else if (! sameType || found->isKey || ! found->notNull || found->hasDefault != (declared.defaultValue != nullptr))
        {
            needsRebuild = true;
        }
    }

    // Columns the file has beyond ours stay while they do no harm (our inserts leave them out, so they
    // need to accept a missing value); a column that would refuse our inserts forces a rebuild.
    for (const auto& fc : fileColumns)
    {
        bool declared = false;
        for (const auto& c : t.columns)
            declared = declared || equalsIgnoringCase (fc.name, c.name);
        if (! declared && ((fc.notNull && ! fc.hasDefault) || fc.isKey))
            needsRebuild = true;
    }

    // Tested before the missing columns are added, because a rebuild also fills those in.
    if (needsRebuild)
    {
        rebuildTable (t, present);
        return SyncOutcome::rebuiltKeepingRows;
    }

    if (missing.empty())
        return SyncOutcome::alreadyInSync;

    // Every column here has a default, since a missing one without it has set needsRebuild above;
    // defaultValue is thus never null. For is_favorite the statement ends in "is_favorite" INTEGER
    // DEFAULT 0 NOT NULL, and existing rows then read 0.
    for (auto* c : missing)
        db.exec ("ALTER TABLE " + zkdb::quoteIdentifier (t.name) + " ADD COLUMN " + zkdb::quoteIdentifier (c->name) + " "
                 + c->type + " DEFAULT " + c->defaultValue + " NOT NULL");
    return SyncOutcome::newColumnsAdded;
}

// Creates a table of the declared shape under a scratch name, copies the rows, drops the old table
// and gives its name to the new one. It has to run inside a transaction, because for a moment no
// table has the real name.
void ZKDatabaseStorage::rebuildTable (const TableSpec& t, const std::vector<std::string>& present)
{
    const std::string scratch = std::string ("zk_rebuild_") + t.name;
    db.exec ("DROP TABLE IF EXISTS " + zkdb::quoteIdentifier (scratch));
    db.exec (createTableSql (t, scratch));

    auto isPresent = [&] (const char* name)
    {
        for (auto& p : present)
            if (p == name)
                return true;
        return false;
    };

    // Builds two lists in step, target columns and the expressions that fill them, and copies all
    // rows in one statement. With keepKeys false the key column is left out and SQLite numbers the
    // rows afresh.
    auto copyRows = [&] (bool keepKeys)
    {
        std::string columns, values;
        for (const auto& c : t.columns)
        {
            if (c.isKey && ! keepKeys)
                continue;
            const auto quoted = zkdb::quoteIdentifier (c.name);
            std::string value;
            if (c.isKey)
                value = isPresent (c.name) ? quoted : "NULL";
            else if (isPresent (c.name))
                value = "COALESCE(CAST(" + quoted + " AS " + c.type + "), "
                        + (c.defaultValue != nullptr ? c.defaultValue : zeroValueFor (c.type)) + ")";
            else
                value = c.defaultValue != nullptr ? c.defaultValue : zeroValueFor (c.type);

            columns += (columns.empty() ? "" : ", ") + quoted;
            values += (values.empty() ? "" : ", ") + value;
        }
        db.exec ("INSERT INTO " + zkdb::quoteIdentifier (scratch) + " (" + columns + ") SELECT " + values + " FROM "
                 + zkdb::quoteIdentifier (t.name) + (keepKeys && isPresent (zkdb::keyColumn (t).name)
                                                         ? " ORDER BY " + zkdb::quoteIdentifier (zkdb::keyColumn (t).name)
                                                         : std::string()));
    };

    // Rows keep their keys, so references to them (a preset's library id) stay valid. Keys that cannot be
    // kept (not integers, or repeated) are given new ones rather than losing the rows.
    try
    {
        // If the copy throws, keep is destroyed without release and undoes the partial copy before
        // the handler runs. The outer transaction stays open for the second attempt.
        SQLite::Savepoint keep (db, "zk_keep_keys");
        copyRows (true);
        keep.release();
    }
    catch (const SQLite::Exception&)
    {
        db.exec ("DELETE FROM " + zkdb::quoteIdentifier (scratch));
        // An error in this second copy is not caught here; it leaves through syncSchema, whose
        // transaction then restores the old table.
        copyRows (false);
    }

    // The old table has to go first to free its name. Its indexes and triggers go with it, and
    // none are created again here.
    db.exec ("DROP TABLE " + zkdb::quoteIdentifier (t.name));
    db.exec ("ALTER TABLE " + zkdb::quoteIdentifier (scratch) + " RENAME TO " + zkdb::quoteIdentifier (t.name));
}

// Reads the row with the lowest id; an empty table counts as version 0. The table itself has to
// exist, or select throws.
int ZKDatabaseStorage::readSchemaVersion()
{
    auto rows = select<DBDatabaseSchemaVersion> ("ORDER BY \"id\" LIMIT 1");
    return rows.isEmpty() ? 0 : rows.getReference (0).version;
}

void ZKDatabaseStorage::runMigrationStep (int version)
{
    // Step 1 is the layout above; the column synchronisation has already brought every table to it.
    // Later layouts add their data transformations here, one step per version.
    juce::ignoreUnused (version);
}

// Any exception before the commit leaves the file as it was, because the WriteScope then rolls
// back. When the caller already has a transaction open, the changes are final only once the caller
// commits.
std::map<std::string, ZKDatabaseStorage::SyncOutcome> ZKDatabaseStorage::syncSchema()
{
    std::map<std::string, SyncOutcome> outcomes;
    WriteScope transaction (*this);

    // The tables come first: reading the version needs schema_version to exist, and the steps can
    // count on the declared columns.
    for (const auto& t : tables())
        outcomes[t.name] = syncTable (t);

    const int stored = readSchemaVersion();
    // A new file has stored 0, so step 1 runs; with stored 1 none does. A file with a higher
    // version than ours runs no step and keeps its number.
    for (int step = stored + 1; step <= currentSchemaVersion; ++step)
        runMigrationStep (step);

    if (stored < currentSchemaVersion)
    {
        auto rows = select<DBDatabaseSchemaVersion> ("ORDER BY \"id\" LIMIT 1");
        if (rows.isEmpty())
            insert (DBDatabaseSchemaVersion { -1, currentSchemaVersion });
        else
            update (DBDatabaseSchemaVersion { rows.getReference (0).id, currentSchemaVersion });
    }

    transaction.commit();
    return outcomes;
}

//==============================================================================
// Row traits.

#define ZK_TRAITS_COMMON(RowType, TableName, KeyField)                                                  \
    const char* ZKDatabaseStorage::Traits<RowType>::tableName() { return TableName; }                    \
    const std::string& ZKDatabaseStorage::Traits<RowType>::columnList()                                 \
    {                                                                                                    \
        static const std::string list = selectColumns (TableName);                                      \
        return list;                                                                                     \
    }                                                                                                    \
    int ZKDatabaseStorage::Traits<RowType>::key (const RowType& row) { return row.KeyField; }

// The macro supplies the table name, the cached column list and the key; read and bind are written
// by hand. Result columns count from 0 with the key at 0, and parameters count from 1 without the
// key, so a field has the same number in both: version is column 1 and parameter 1.
ZK_TRAITS_COMMON (DBDatabaseSchemaVersion, "schema_version", id)
DBDatabaseSchemaVersion ZKDatabaseStorage::Traits<DBDatabaseSchemaVersion>::read (SQLite::Statement& s)
{
    return { s.getColumn (0).getInt(), s.getColumn (1).getInt() };
}
void ZKDatabaseStorage::Traits<DBDatabaseSchemaVersion>::bind (SQLite::Statement& s, const DBDatabaseSchemaVersion& r)
{
    s.bind (1, r.version);
}

ZK_TRAITS_COMMON (ZKDatabaseSampleLibrary, "sample_libraries", sampleLibraryId)
ZKDatabaseSampleLibrary ZKDatabaseStorage::Traits<ZKDatabaseSampleLibrary>::read (SQLite::Statement& s)
{
    ZKDatabaseSampleLibrary r;
    r.sampleLibraryId = s.getColumn (0).getInt();
    r.name = textFromColumn (s.getColumn (1));
    r.fileUrl = urlFromColumn (s.getColumn (2));
    r.productId = textFromColumn (s.getColumn (3));
    r.coverArtUrl = urlFromColumn (s.getColumn (4));
    r.appleBookmark = bookmarkFromColumn (s.getColumn (5));
    r.isFavorite = s.getColumn (6).getInt() != 0;
    r.version = versionFromColumn (s.getColumn (7));
    return r;
}
void ZKDatabaseStorage::Traits<ZKDatabaseSampleLibrary>::bind (SQLite::Statement& s, const ZKDatabaseSampleLibrary& r)
{
    // bind copies the text, so the temporary string may go before the statement runs. bindNoCopy
    // would leave SQLite with a dangling pointer.
    s.bind (1, textToColumn (r.name));
    s.bind (2, urlToColumn (r.fileUrl));
    s.bind (3, textToColumn (r.productId));
    s.bind (4, urlToColumn (r.coverArtUrl));
    s.bind (5, bookmarkToColumn (r.appleBookmark));
    s.bind (6, r.isFavorite ? 1 : 0);
    // Parameter 7 is the last one here. update binds the key as 8, the number of columns, so this
    // function must not use that number.
    s.bind (7, versionToColumn (r.version));
}

ZK_TRAITS_COMMON (ZKDatabasePreset, "presets", presetId)
ZKDatabasePreset ZKDatabaseStorage::Traits<ZKDatabasePreset>::read (SQLite::Statement& s)
{
    ZKDatabasePreset r;
    r.presetId = s.getColumn (0).getInt();
    r.sampleLibraryId = s.getColumn (1).getInt();
    r.name = textFromColumn (s.getColumn (2));
    r.fileUrl = urlFromColumn (s.getColumn (3));
    // Text here, while product_id in products is an integer column, so comparing the two needs a
    // conversion.
    r.productId = textFromColumn (s.getColumn (4));
    r.coverArtUrl = urlFromColumn (s.getColumn (5));
    r.appleBookmark = bookmarkFromColumn (s.getColumn (6));
    r.isFavorite = s.getColumn (7).getInt() != 0;
    return r;
}
void ZKDatabaseStorage::Traits<ZKDatabasePreset>::bind (SQLite::Statement& s, const ZKDatabasePreset& r)
{
    s.bind (1, r.sampleLibraryId);
    s.bind (2, textToColumn (r.name));
    s.bind (3, urlToColumn (r.fileUrl));
    s.bind (4, textToColumn (r.productId));
    s.bind (5, urlToColumn (r.coverArtUrl));
    s.bind (6, bookmarkToColumn (r.appleBookmark));
    s.bind (7, r.isFavorite ? 1 : 0);
}

ZK_TRAITS_COMMON (ZKDatabaseProduct, "products", id)
ZKDatabaseProduct ZKDatabaseStorage::Traits<ZKDatabaseProduct>::read (SQLite::Statement& s)
{
    ZKDatabaseProduct r;
    r.id = s.getColumn (0).getInt();
    r.productId = s.getColumn (1).getInt();
    r.name = textFromColumn (s.getColumn (2));
    r.shortDescription = textFromColumn (s.getColumn (3));
    r.longDescription = textFromColumn (s.getColumn (4));
    r.coverArtUrl = urlFromColumn (s.getColumn (5));
    // SQLite stores REAL as a double. A float price of 9.99 is stored as about 9.98999977 and
    // comes back as the same float, but an SQL comparison with 9.99 would not match it.
    r.price = (float) s.getColumn (6).getDouble();
    r.publisherName = textFromColumn (s.getColumn (7));
    r.publisherId = s.getColumn (8).getInt();
    // Read with 64 bits, as it is bound; getInt would cut a larger value to 32.
    r.releaseDate = s.getColumn (9).getInt64();
    r.onlineUrl = urlFromColumn (s.getColumn (10));
    r.latestVersion = versionFromColumn (s.getColumn (11));
    r.downloadedVersion = versionFromColumn (s.getColumn (12));
    r.forPatronsOnly = s.getColumn (13).getInt() != 0;
    return r;
}
void ZKDatabaseStorage::Traits<ZKDatabaseProduct>::bind (SQLite::Statement& s, const ZKDatabaseProduct& r)
{
    s.bind (1, r.productId);
    s.bind (2, textToColumn (r.name));
    s.bind (3, textToColumn (r.shortDescription));
    s.bind (4, textToColumn (r.longDescription));
    s.bind (5, urlToColumn (r.coverArtUrl));
    s.bind (6, (double) r.price);
    s.bind (7, textToColumn (r.publisherName));
    s.bind (8, r.publisherId);
    // The cast settles which overload of bind is taken, whichever integer type the row field has.
    s.bind (9, (int64_t) r.releaseDate);
    s.bind (10, urlToColumn (r.onlineUrl));
    s.bind (11, versionToColumn (r.latestVersion));
    s.bind (12, versionToColumn (r.downloadedVersion));
    s.bind (13, r.forPatronsOnly ? 1 : 0);
}

ZK_TRAITS_COMMON (ZKDatabaseTempDirectory, "temp_directories", tempDirectoryId)
ZKDatabaseTempDirectory ZKDatabaseStorage::Traits<ZKDatabaseTempDirectory>::read (SQLite::Statement& s)
{
    ZKDatabaseTempDirectory r;
    r.tempDirectoryId = s.getColumn (0).getInt();
    r.path = textFromColumn (s.getColumn (1));
    r.createdAt = s.getColumn (2).getInt64();
    return r;
}
void ZKDatabaseStorage::Traits<ZKDatabaseTempDirectory>::bind (SQLite::Statement& s, const ZKDatabaseTempDirectory& r)
{
    s.bind (1, textToColumn (r.path));
    s.bind (2, (int64_t) r.createdAt);
}

// This row and the setting below keep std::string fields, so their text passes as raw bytes
// without a juce::String in between.
ZK_TRAITS_COMMON (ZKDatabaseSearchIndexFile, "search_index", id)
ZKDatabaseSearchIndexFile ZKDatabaseStorage::Traits<ZKDatabaseSearchIndexFile>::read (SQLite::Statement& s)
{
    ZKDatabaseSearchIndexFile r;
    r.id = s.getColumn (0).getInt();
    r.searchIndex = s.getColumn (1).getInt();
    r.path = stdFromColumn (s.getColumn (2));
    r.name = stdFromColumn (s.getColumn (3));
    // Kept as the stored integer, unlike the favourite flags, which are reduced to true or false.
    r.isPreset = s.getColumn (4).getInt();
    return r;
}
void ZKDatabaseStorage::Traits<ZKDatabaseSearchIndexFile>::bind (SQLite::Statement& s, const ZKDatabaseSearchIndexFile& r)
{
    s.bind (1, r.searchIndex);
    s.bind (2, r.path);
    s.bind (3, r.name);
    s.bind (4, r.isPreset);
}

// The key is id, and nothing in the table makes name unique. Code that wants one row per name has
// to look first and then insert or update, within one WriteScope.
ZK_TRAITS_COMMON (ZKDatabaseSetting, "settings", id)
ZKDatabaseSetting ZKDatabaseStorage::Traits<ZKDatabaseSetting>::read (SQLite::Statement& s)
{
    ZKDatabaseSetting r;
    r.id = s.getColumn (0).getInt();
    r.name = stdFromColumn (s.getColumn (1));
    r.value = stdFromColumn (s.getColumn (2));
    return r;
}
void ZKDatabaseStorage::Traits<ZKDatabaseSetting>::bind (SQLite::Statement& s, const ZKDatabaseSetting& r)
{
    s.bind (1, r.name);
    s.bind (2, r.value);
}

#undef ZK_TRAITS_COMMON
