// The core's access layer over SQLite: one connection per thread, prepared statements cached on
// it, cursors that bind, step and read, and write transactions. Every object here belongs to the
// thread that made it and nothing throws; the only state shared between threads is the atomic
// count of connections waiting for the write lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/string.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zq {

class DbConnection;
class DbCursor;
class DbTransaction;

enum class DbStep : uint8_t { Row = 0, Done = 1, Error = 2 };

// Gives true for SQLITE_OK; any other code logs "db: failed to {} - {} ({})" and gives false.
bool dbSucceeded(sqlite3* db, int code, std::string_view words);

// Process-wide SQLite settings, before the first connection opens.
void dbConfigureSqliteOnce();

// Whether opening a file may switch it to write-ahead logging. The probe that reads a file's
// version leaves the journal as found, because the switch rewrites the file's header.
enum class DbJournal : uint8_t { Wal = 0, AsFound = 1 };

// How long a statement waits for another connection's write lock before it fails as busy.
inline constexpr std::chrono::milliseconds DB_BUSY_LIMIT{5000};

// Connections of this process now waiting for the write lock; a transaction about to begin
// lets them go first.
int dbWritersWaiting();

// One prepared statement; owned by its connection's cache (or by the migrator, uncached).
class DbStatement {
public:
    DbStatement() = default;
    ~DbStatement();
    DbStatement(const DbStatement&) = delete;
    DbStatement& operator=(const DbStatement&) = delete;

    bool prepare(DbConnection& connection, std::string_view sql);
    bool isPrepared() const { return m_stmt != nullptr; }
    void finalize();

private:
    friend class DbCursor;

    sqlite3_stmt* m_stmt = nullptr;
    DbConnection* m_connection = nullptr;
    bool m_running = false;
};

// Every write must change its rows so that SQLite's update hook sees each one, or the change is
// never announced: a DELETE needs a WHERE clause (`WHERE true` empties a table), and rows must
// not be replaced through INSERT OR REPLACE / REPLACE INTO (use an upsert). Both forms bypass
// the hook; `dbStatementHidesChanges` spots them and the statement cache asserts on them.
bool dbStatementHidesChanges(std::string_view sql);

class DbConnection {
public:
    // READWRITE | CREATE | NOMUTEX | EXRESCODE
    static constexpr int OPEN_FLAGS = 0x2008006;

    DbConnection() = default;
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    bool open(const String& path, int flags, DbJournal journal = DbJournal::Wal);
    bool openPath(const String& path, DbJournal journal = DbJournal::Wal);
    void configure(DbJournal journal = DbJournal::Wal);
    // Switches the file to write-ahead logging; the mode stays with the file.
    bool useWal();
    void close();

    // The busy handler's wait for the write lock; tests shorten the limit.
    int onBusy(int count);
    // Called when the statement that waited returns, whether it got the lock or not.
    void endBusyWait();
    void setBusyLimit(std::chrono::microseconds limit) { m_busyLimit = limit; }

    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db; }
    uint64_t openCounter() const { return m_openCounter; }

    // The cached statement for this text; a statement whose preparation failed is prepared again
    // on its next lookup rather than staying broken for the life of the connection.
    DbStatement* statement(std::string_view sql);
    size_t cachedStatements() const { return m_statements.size(); }

    // Runs one or more statements without a result; posts committed changes afterwards.
    bool exec(const String& sql);

    // Change events (db_hooks.cpp).
    void onUpdate(int operation, const char* database, const char* table, int64_t rowid);
    int onCommit();
    void onRollback();
    void publishChanges();
    size_t pendingChanges() const { return m_pending.size(); }
    // Held by DbBulkWrite; nests.
    void beginBulk() { ++m_bulkDepth; }
    void endBulk() { --m_bulkDepth; }

    // The database context's generation this connection was opened under.
    uint64_t contextGeneration() const { return m_contextGeneration; }
    void setContextGeneration(uint64_t generation) { m_contextGeneration = generation; }

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    sqlite3* m_db = nullptr;
    uint64_t m_openCounter = 0;
    std::vector<Bytes> m_pending;
    bool m_committed = false;
    int m_bulkDepth = 0;
    // The event kinds and tables already in m_pending as bulk announcements.
    std::vector<uint16_t> m_bulkAnnounced;
    std::unordered_map<std::string, DbStatement, TextHash, std::equal_to<>> m_statements;
    uint64_t m_contextGeneration = 0;
    std::chrono::microseconds m_busyLimit = DB_BUSY_LIMIT;
    std::chrono::steady_clock::time_point m_busySince;
    bool m_waiting = false;
};

// While one lives, each (event kind, table) the connection changes is announced once, with row 0,
// instead of once per row: a write over every row of a large library would otherwise flood the
// event queue. A listener that needs the rows gets them from whoever wrote in bulk. Like every
// change event, the announcements go out only if the write commits.
class DbBulkWrite {
public:
    explicit DbBulkWrite(DbConnection& connection) : m_connection(connection) { m_connection.beginBulk(); }
    ~DbBulkWrite() { m_connection.endBulk(); }
    DbBulkWrite(const DbBulkWrite&) = delete;
    DbBulkWrite& operator=(const DbBulkWrite&) = delete;

private:
    DbConnection& m_connection;
};

// A stack object for one use of a statement: bind, step, read; released at scope end.
class DbCursor {
public:
    DbCursor(DbStatement* statement, DbTransaction* transaction);
    ~DbCursor();
    DbCursor(const DbCursor&) = delete;
    DbCursor& operator=(const DbCursor&) = delete;

    DbCursor& bindBlob(int index, const uint8_t* data, size_t size);
    DbCursor& bindBlob(int index, std::span<const uint8_t> bytes)
    {
        return bindBlob(index, bytes.data(), bytes.size());
    }
    DbCursor& bindInt64(int index, int64_t value);
    DbCursor& bindText(int index, const String& text);

    DbStep step();

    int64_t columnInt64(int column) const;
    String columnText(int column) const;
    Bytes columnBlob(int column) const;
    int columnCount() const;

    bool ok() const { return m_ok; }

private:
    void fail(int code, std::string_view words);

    DbStatement* m_statement = nullptr;
    DbTransaction* m_transaction = nullptr;
    bool m_ok = false;
    bool m_acquired = false;
};

// A cursor on a statement outside any cache (the migrator's own).
DbCursor dbCursorOf(DbStatement& statement);

// One fixed SQL text, used as a thread-local static: `static thread_local DbStatementKey key(...)`.
// After the first use it finds its statement by comparing the connection's open counter.
class DbStatementKey {
public:
    explicit constexpr DbStatementKey(std::string_view sql) : m_sql(sql) {}
    DbStatementKey(const DbStatementKey&) = delete;
    DbStatementKey& operator=(const DbStatementKey&) = delete;

    DbStatement* resolve();
    DbCursor use();
    DbCursor useInTransaction(DbTransaction& transaction);
    std::string_view sql() const { return m_sql; }

private:
    std::string_view m_sql;
    DbStatement* m_statement = nullptr;
    uint64_t m_openCounter = 0;
};

class DbTransaction {
public:
    explicit DbTransaction(DbConnection& connection);
    ~DbTransaction();
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    bool commit();
    void markFailed() { m_failed = true; }
    bool isOpen() const { return m_open; }
    bool failed() const { return m_failed; }
    DbConnection& connection() { return *m_connection; }

private:
    DbConnection* m_connection;
    bool m_open = false;
    bool m_failed = false;
};

} // namespace zq
