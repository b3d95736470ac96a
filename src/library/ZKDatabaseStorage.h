#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <SQLiteCpp/Savepoint.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/ZKDatabaseRows.h"

// The typed storage of the library database: one SQLite file, seven tables, one row type per table.
// Every statement is a fixed text with bound parameters; values never become part of SQL text.
class ZKDatabaseStorage
{
public:
    // The schema version this program writes into `schema_version`.
    static constexpr int currentSchemaVersion = 1;
    // How long a statement waits for another connection (or process) that holds the file's lock.
    static constexpr int busyTimeoutMs = 5000;
    // How long a write waits for the file's write lock in all. SQLite's waiting is not fair: a
    // connection that writes steadily can take the lock again and again while another one sleeps,
    // so a writer keeps asking until this much time has passed rather than dropping its change.
    static constexpr int writeLockPatienceMs = 60000;
    // How many times, in this process, a write found the lock still held after a whole busy wait.
    static std::atomic<int> writeLockWaitsOutlasted;

    struct ColumnSpec
    {
        const char* name;
        const char* type;      // "INTEGER", "TEXT" or "REAL"
        bool isKey;
        const char* defaultValue; // nullptr when the column has no default
    };

    struct TableSpec
    {
        const char* name;
        std::vector<ColumnSpec> columns;
    };

    enum class SyncOutcome
    {
        newTableCreated,
        alreadyInSync,
        newColumnsAdded,
        rebuiltKeepingRows
    };

    // Opens (creating when missing) the file. Throws SQLite::Exception when it cannot be opened.
    explicit ZKDatabaseStorage (const juce::File& file);

    // The seven tables in declaration order.
    static const std::vector<TableSpec>& tables();
    static const TableSpec& table (const char* name);
    static std::string createTableSql (const TableSpec& spec, const std::string& tableName);

    // Brings the file in step with the declared tables without losing rows: missing tables are created,
    // missing columns added, and any other difference is mended by copying the rows (keys included) into
    // a table of the declared shape. Runs the numbered migration steps recorded in `schema_version`.
    // All of it happens in one transaction. Throws on failure (the transaction is rolled back).
    std::map<std::string, SyncOutcome> syncSchema();

    int readSchemaVersion();

    SQLite::Database& getDatabase() noexcept { return db; }

    // True when the file this storage opened is no longer the one at its path: removed (with its
    // folder, say) or replaced by another file. Its connection still reads and writes the file it
    // opened, which goes with the last connection, so whatever is not copied out then is lost.
    bool fileHasMoved();

    // True while a transaction is open on this connection.
    bool inTransaction();

    // Writes a consistent copy of everything the file holds into a new file at target, which must
    // not exist. Throws SQLite::Exception on failure.
    void copyInto (const juce::File& target);

    using Binder = std::function<void (SQLite::Statement&)>;

    // Row access, generic over the row types below.
    template <typename Row>
    juce::Array<Row> select (const std::string& whereAndOrder, const Binder& bind = {});

    template <typename Row>
    Row getByKey (int key); // throws std::runtime_error when no row has that key

    template <typename Row>
    int insert (const Row& row); // the key is left out; returns the key SQLite assigned

    template <typename Row>
    void update (const Row& row); // addressed by the row's key

    template <typename Row>
    void removeByKey (int key);

    // Runs a statement that returns no rows.
    int execute (const std::string& sql, const Binder& bind = {});

    template <typename Row>
    struct Traits;

    // A read-then-write step as one transaction that takes the file's write lock at once, so that another
    // process cannot slip the same row in between. Inside a transaction already begun, it does nothing.
    // Not committed, it rolls back when it goes.
    class WriteScope
    {
    public:
        explicit WriteScope (ZKDatabaseStorage& storage);
        ~WriteScope();
        void commit();

    private:
        SQLite::Database& db;
        bool owns = false;
        JUCE_DECLARE_NON_COPYABLE (WriteScope)
    };

private:
    SQLite::Database db;

    SyncOutcome syncTable (const TableSpec& spec);
    void rebuildTable (const TableSpec& spec, const std::vector<std::string>& presentColumns);
    void runMigrationStep (int version);
};

// Traits: the table name, the column list in declared order (key first), how a result row is read and
// how the non-key columns are bound (parameters 1..n-1 in declared order).
#define ZK_DECLARE_ROW_TRAITS(RowType)                                              \
    template <>                                                                     \
    struct ZKDatabaseStorage::Traits<RowType>                                       \
    {                                                                               \
        static const char* tableName();                                            \
        static const std::string& columnList();                                    \
        static RowType read (SQLite::Statement& s);                                 \
        static void bind (SQLite::Statement& s, const RowType& row);                \
        static int key (const RowType& row);                                        \
    };

ZK_DECLARE_ROW_TRAITS (DBDatabaseSchemaVersion)
ZK_DECLARE_ROW_TRAITS (ZKDatabaseSampleLibrary)
ZK_DECLARE_ROW_TRAITS (ZKDatabasePreset)
ZK_DECLARE_ROW_TRAITS (ZKDatabaseProduct)
ZK_DECLARE_ROW_TRAITS (ZKDatabaseTempDirectory)
ZK_DECLARE_ROW_TRAITS (ZKDatabaseSearchIndexFile)
ZK_DECLARE_ROW_TRAITS (ZKDatabaseSetting)

#undef ZK_DECLARE_ROW_TRAITS

namespace zkdb
{
std::string quoteIdentifier (const std::string& name);
const ZKDatabaseStorage::ColumnSpec& keyColumn (const ZKDatabaseStorage::TableSpec& spec);
std::string nonKeyColumnList (const ZKDatabaseStorage::TableSpec& spec);
std::string nonKeyPlaceholders (const ZKDatabaseStorage::TableSpec& spec);
std::string updateAssignments (const ZKDatabaseStorage::TableSpec& spec);
} // namespace zkdb

template <typename Row>
juce::Array<Row> ZKDatabaseStorage::select (const std::string& whereAndOrder, const Binder& bind)
{
    using T = Traits<Row>;
    SQLite::Statement s (db, "SELECT " + T::columnList() + " FROM " + zkdb::quoteIdentifier (T::tableName()) + " "
                                 + whereAndOrder);
    if (bind)
        bind (s);
    juce::Array<Row> rows;
    while (s.executeStep())
        rows.add (T::read (s));
    return rows;
}

template <typename Row>
Row ZKDatabaseStorage::getByKey (int key)
{
    using T = Traits<Row>;
    const auto& spec = table (T::tableName());
    auto rows = select<Row> ("WHERE " + zkdb::quoteIdentifier (zkdb::keyColumn (spec).name) + " = ?",
                             [key] (SQLite::Statement& s) { s.bind (1, key); });
    if (rows.isEmpty())
        throw std::runtime_error ("Not found");
    return rows.getReference (0);
}

template <typename Row>
int ZKDatabaseStorage::insert (const Row& row)
{
    using T = Traits<Row>;
    const auto& spec = table (T::tableName());
    SQLite::Statement s (db, "INSERT INTO " + zkdb::quoteIdentifier (spec.name) + " (" + zkdb::nonKeyColumnList (spec)
                                 + ") VALUES (" + zkdb::nonKeyPlaceholders (spec) + ")");
    T::bind (s, row);
    s.exec();
    return (int) db.getLastInsertRowid();
}

template <typename Row>
void ZKDatabaseStorage::update (const Row& row)
{
    using T = Traits<Row>;
    const auto& spec = table (T::tableName());
    SQLite::Statement s (db, "UPDATE " + zkdb::quoteIdentifier (spec.name) + " SET " + zkdb::updateAssignments (spec)
                                 + " WHERE " + zkdb::quoteIdentifier (zkdb::keyColumn (spec).name) + " = ?");
    T::bind (s, row);
    s.bind ((int) spec.columns.size(), T::key (row));
    s.exec();
}

template <typename Row>
void ZKDatabaseStorage::removeByKey (int key)
{
    using T = Traits<Row>;
    const auto& spec = table (T::tableName());
    SQLite::Statement s (db, "DELETE FROM " + zkdb::quoteIdentifier (spec.name) + " WHERE "
                                 + zkdb::quoteIdentifier (zkdb::keyColumn (spec).name) + " = ?");
    s.bind (1, key);
    s.exec();
}
