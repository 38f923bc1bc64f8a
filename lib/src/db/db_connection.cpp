// Connections, cached statements, cursors and transactions over SQLite. Each object is used only
// by the thread that owns its connection; SQLite runs in multi-thread mode (NOMUTEX).
#include "db/db_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "db/casefold.h"
#include "db/db_checkpoint.h"
#include "db/db_context.h"
#include "db/db_write_queue.h"

namespace zq {

namespace {

void updateHook(void* user, int operation, const char* database, const char* table, sqlite3_int64 rowid)
{
    static_cast<DbConnection*>(user)->onUpdate(operation, database, table, rowid);
}

int commitHook(void* user)
{
    return static_cast<DbConnection*>(user)->onCommit();
}

void rollbackHook(void* user)
{
    static_cast<DbConnection*>(user)->onRollback();
}

// Replaces SQLite's automatic checkpoint, which ran on whichever thread committed past the limit,
// with a request to the checkpointer; without one (a connection outside the context) the
// committing connection checkpoints as before.
int walHook(void*, sqlite3* db, const char* database, int pages)
{
    if (pages >= DB_CHECKPOINT_PAGES && !dbCheckpointRequest())
        sqlite3_wal_checkpoint_v2(db, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

int busyHandler(void* user, int count)
{
    return static_cast<DbConnection*>(user)->onBusy(count);
}

// Waiting in the busy handler, for a lock held outside the write queue.
std::atomic<int> g_writersWaiting{0};
std::atomic<int> g_writersQueued{0};

struct WriteQueue {
    std::mutex mutex;
    std::condition_variable turn;
    std::deque<uint64_t> waiting;                    // guarded by mutex: tickets in the order asked
    uint64_t nextTicket = 0;                         // guarded by mutex
    bool held = false;                               // guarded by mutex
    std::string holder;                              // guarded by mutex: the holder's first write, for the log
    std::chrono::steady_clock::time_point heldSince; // guarded by mutex
};

WriteQueue& writeQueue()
{
    // Never destroyed: threads may still write while the process exits.
    static WriteQueue& queue = *new WriteQueue;
    return queue;
}

thread_local int t_writeDepth = 0;
// Cursors of this thread whose write, outside a transaction, holds the queue until their reset.
thread_local std::vector<const DbCursor*> t_queuedCursors;
thread_local bool t_writeHeld = false;
thread_local bool t_writeNamed = false;

void takeWriteQueue(WriteQueue& queue)
{
    queue.held = true;
    queue.holder.clear();
    queue.heldSince = std::chrono::steady_clock::now();
    t_writeHeld = true;
    t_writeNamed = false;
}

void nameWriteHolder(sqlite3_stmt* stmt)
{
    if (!t_writeHeld || t_writeNamed || sqlite3_stmt_readonly(stmt))
        return;
    t_writeNamed = true;
    const char* sql = sqlite3_sql(stmt);
    WriteQueue& queue = writeQueue();
    std::lock_guard lock(queue.mutex);
    queue.holder = std::string(std::string_view(sql ? sql : "").substr(0, 120));
}

// The longest a transaction about to begin stands aside for a waiting writer.
constexpr std::chrono::microseconds YIELD_LIMIT{2000};

void yieldToWaitingWriters()
{
    if (g_writersWaiting.load(std::memory_order_relaxed) == 0)
        return;
    const auto until = std::chrono::steady_clock::now() + YIELD_LIMIT;
    while (g_writersWaiting.load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// Upper-cased words of a statement, string literals and quoted names skipped.
std::vector<std::string> sqlWords(std::string_view sql)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const size_t end = sql.find(close, i + 1);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == ';') {
            words.emplace_back(";");
            ++i;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::string word;
            while (i < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_'))
                word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
            words.push_back(std::move(word));
        } else {
            ++i;
        }
    }
    return words;
}

} // namespace

bool dbSucceeded(sqlite3* db, int code, std::string_view words)
{
    if (code == SQLITE_OK)
        return true;
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    logFormat(ZQ_LOG_ERROR, "db: failed to {} - {} ({})", words, message ? message : "", code);
    return false;
}

int dbWritersWaiting()
{
    return g_writersWaiting.load(std::memory_order_relaxed) + g_writersQueued.load(std::memory_order_relaxed);
}

void dbWriteQueueEnter()
{
    using namespace std::chrono;
    if (t_writeDepth++ > 0)
        return;
    WriteQueue& queue = writeQueue();
    std::unique_lock lock(queue.mutex);
    if (!queue.held && queue.waiting.empty()) {
        takeWriteQueue(queue);
        return;
    }
    const uint64_t ticket = queue.nextTicket++;
    queue.waiting.push_back(ticket);
    g_writersQueued.fetch_add(1, std::memory_order_relaxed);
    const auto start = steady_clock::now();
    auto nextNote = start + DB_BUSY_LIMIT;
    for (;;) {
        if (!queue.held && queue.waiting.front() == ticket) {
            queue.waiting.pop_front();
            g_writersQueued.fetch_sub(1, std::memory_order_relaxed);
            takeWriteQueue(queue);
            const size_t behind = queue.waiting.size();
            lock.unlock();
            const auto waited = steady_clock::now() - start;
            if (waited >= DB_LONG_WRITE)
                logFormat(ZQ_LOG_INFO, "db: a write waited {} ms for its turn at the write lock, {} behind it",
                          duration_cast<milliseconds>(waited).count(), behind);
            return;
        }
        const auto now = steady_clock::now();
        if (now >= start + DB_WRITE_QUEUE_LIMIT) {
            std::erase(queue.waiting, ticket);
            g_writersQueued.fetch_sub(1, std::memory_order_relaxed);
            const std::string holder = queue.holder;
            lock.unlock();
            queue.turn.notify_all();
            // A writer that never ends; the busy limit decides this write as it would without the queue.
            logFormat(ZQ_LOG_ERROR, "db: a write gave up its place in the write queue after {} ms behind \"{}\"",
                      duration_cast<milliseconds>(now - start).count(), holder);
            return;
        }
        if (now >= nextNote) {
            nextNote = now + DB_BUSY_LIMIT;
            const std::string holder = queue.holder;
            const auto held = duration_cast<milliseconds>(now - queue.heldSince).count();
            lock.unlock();
            logFormat(ZQ_LOG_WARNING, "db: a write has waited {} ms for the write lock, held {} ms by \"{}\"",
                      duration_cast<milliseconds>(now - start).count(), held, holder);
            lock.lock();
            continue;
        }
        queue.turn.wait_until(lock, std::min(nextNote, start + DB_WRITE_QUEUE_LIMIT));
    }
}

void dbWriteQueueLeave()
{
    zq_ASSERT(t_writeDepth > 0);
    if (t_writeDepth <= 0 || --t_writeDepth > 0 || !t_writeHeld)
        return;
    t_writeHeld = false;
    WriteQueue& queue = writeQueue();
    std::string holder;
    std::chrono::steady_clock::duration held{};
    {
        std::lock_guard lock(queue.mutex);
        queue.held = false;
        holder = std::move(queue.holder);
        held = std::chrono::steady_clock::now() - queue.heldSince;
    }
    queue.turn.notify_all();
    if (held >= DB_LONG_WRITE)
        logFormat(ZQ_LOG_WARNING, "db: the write lock was held {} ms by \"{}\"",
                  std::chrono::duration_cast<std::chrono::milliseconds>(held).count(), holder);
}

bool dbStatementHidesChanges(std::string_view sql)
{
    const std::vector<std::string> words = sqlWords(sql);
    bool statementStart = true;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == ";") {
            statementStart = true;
            continue;
        }
        if (statementStart && word == "REPLACE")
            return true;
        statementStart = false;
        if (word == "OR" && i + 1 < words.size() && words[i + 1] == "REPLACE")
            return true;
        if (word == "DELETE" && i + 1 < words.size() && words[i + 1] == "FROM") {
            bool hasWhere = false;
            for (size_t j = i + 2; j < words.size() && words[j] != ";"; ++j)
                hasWhere = hasWhere || words[j] == "WHERE";
            if (!hasWhere)
                return true;
        }
    }
    return false;
}

// ---- statements

DbStatement::~DbStatement()
{
    finalize();
}

void DbStatement::finalize()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_running = false;
}

bool DbStatement::prepare(DbConnection& connection, std::string_view sql)
{
    zq_ASSERT(m_stmt == nullptr);
    finalize();
    m_connection = &connection;
    sqlite3_stmt* stmt = nullptr;
    // The text's length plus its terminating zero lets SQLite skip copying it.
    const std::string text(sql);
    const int rc =
        sqlite3_prepare_v2(connection.handle(), text.c_str(), static_cast<int>(text.size() + 1), &stmt, nullptr);
    if (!dbSucceeded(connection.handle(), rc, "prepare statement")) {
        sqlite3_finalize(stmt);
        return false;
    }
    m_stmt = stmt;
    return m_stmt != nullptr;
}

// SQLite's memory statistics take one global mutex on every allocation, so threads opening their
// connections at once (a request thread beside the thumbnailer's workers) queue on it. Nothing here
// reads the statistics. The setting only takes before SQLite initializes; later it is refused, harmlessly.
void dbConfigureSqliteOnce()
{
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

// ---- connection

DbConnection::~DbConnection()
{
    close();
}

bool DbConnection::openPath(const String& path, DbJournal journal)
{
    if (path.empty())
        return false;
    return open(path, OPEN_FLAGS, journal);
}

bool DbConnection::open(const String& path, int flags, DbJournal journal)
{
    zq_ASSERT(m_db == nullptr);
    close();
    dbConfigureSqliteOnce();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        dbSucceeded(db, rc, "open db");
        sqlite3_close_v2(db);
        return false;
    }
    if (sqlite3_db_readonly(db, "main") == 1) {
        logFormat(ZQ_LOG_ERROR, "db: {} is not writable - opened read-only, which this library cannot use", path);
        sqlite3_close_v2(db);
        return false;
    }
    m_db = db;
    configure(journal);
    ++m_openCounter;
    logFormat(ZQ_LOG_INFO, "db: opened {}", path);
    return true;
}

void DbConnection::configure(DbJournal journal)
{
    sqlite3_update_hook(m_db, updateHook, this);
    sqlite3_commit_hook(m_db, commitHook, this);
    sqlite3_rollback_hook(m_db, rollbackHook, this);
    sqlite3_wal_hook(m_db, walHook, nullptr);

    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (!dbSucceeded(m_db,
                     sqlite3_create_function_v2(m_db, "casefold", 1, flags, nullptr, casefoldSqlFunction, nullptr,
                                                nullptr, nullptr),
                     "register casefold"))
        return;
    // Logged under the words of the busy timeout it replaces, which readers of the log know.
    if (!dbSucceeded(m_db, sqlite3_busy_handler(m_db, busyHandler, this), "set busy_timeout"))
        return;
    // synchronous is the connection's own setting; the journal mode is kept in the file.
    if (!exec("PRAGMA synchronous=NORMAL;") || (journal == DbJournal::Wal && !useWal()))
        log(ZQ_LOG_WARNING, "db: pragmas not fully applied");
}

bool DbConnection::useWal()
{
    // WAL, with synchronous=NORMAL, lets readers go on beside one writer and commits without an fsync.
    return exec("PRAGMA journal_mode=WAL;");
}

int DbConnection::onBusy(int count)
{
    // SQLite's own busy timeout sleeps in steps of up to 100 ms, so a short write behind another
    // thread's brief transaction waited far longer than the lock was held. Retry finely instead.
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (count == 0) {
        m_busySince = now;
        if (!m_waiting)
            g_writersWaiting.fetch_add(1, std::memory_order_relaxed);
        m_waiting = true;
    }
    if (now - m_busySince >= m_busyLimit)
        return 0;
    if (count < 4)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(microseconds(std::min(10 * (count - 3), 200)));
    return 1;
}

void DbConnection::endBusyWait()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    g_writersWaiting.fetch_sub(1, std::memory_order_relaxed);
}

void DbConnection::close()
{
    endBusyWait();
    m_statements.clear();
    if (m_db) {
        // Events of a commit that no step or exec has published yet are still owed.
        publishChanges();
        sqlite3_close_v2(m_db);
    }
    m_db = nullptr;
    m_pending.clear();
    m_bulkAnnounced.clear();
    m_committed = false;
}

DbStatement* DbConnection::statement(std::string_view sql)
{
    zq_ASSERT(isOpen());
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        zq_ASSERT(!dbStatementHidesChanges(sql));
        it = m_statements.try_emplace(std::string(sql)).first;
    }
    DbStatement& statement = it->second;
    if (!statement.isPrepared() && isOpen()) {
        const bool prepared = statement.prepare(*this, sql);
        zq_ASSERT(prepared);
    }
    return &statement;
}

bool DbConnection::exec(const String& sql)
{
    if (!m_db)
        return false;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
    endBusyWait();
    const bool succeeded = dbSucceeded(m_db, rc, "execute statement");
    publishChanges();
    return succeeded;
}

// ---- cursor

DbCursor::DbCursor(DbStatement* stmt, DbTransaction* transaction) : m_statement(stmt), m_transaction(transaction)
{
    // No statement: the thread has no open connection, and the cursor stays inert.
    bool usable = stmt != nullptr;
    if (stmt) {
        const DbStatement& statement = *stmt;
        zq_ASSERT(statement.isPrepared());
        zq_ASSERT(statement.m_running == false);
        usable = statement.isPrepared() && !statement.m_running;
    }
    if (!usable) {
        // A transaction that could not run one of its statements must not commit the rest.
        if (m_transaction)
            m_transaction->markFailed();
        return;
    }
    m_ok = true;
    m_acquired = true;
    stmt->m_running = true;
}

DbCursor::~DbCursor()
{
    if (!m_acquired)
        return;
    sqlite3_reset(m_statement->m_stmt);
    sqlite3_clear_bindings(m_statement->m_stmt);
    m_statement->m_running = false;
    // A write with RETURNING that was stepped only once commits here, in the reset.
    if (const auto queued = std::find(t_queuedCursors.begin(), t_queuedCursors.end(), this);
        queued != t_queuedCursors.end()) {
        t_queuedCursors.erase(queued);
        dbWriteQueueLeave();
    }
    if (m_statement->m_connection) {
        m_statement->m_connection->endBusyWait();
        m_statement->m_connection->publishChanges();
    }
}

void DbCursor::fail(int code, std::string_view words)
{
    dbSucceeded(sqlite3_db_handle(m_statement->m_stmt), code, words);
    m_ok = false;
    if (m_transaction)
        m_transaction->markFailed();
}

DbCursor& DbCursor::bindBlob(int index, const uint8_t* data, size_t size)
{
    if (!m_ok)
        return *this;
    static const uint8_t empty = 0;
    const int rc =
        sqlite3_bind_blob64(m_statement->m_stmt, index, data && size ? data : &empty, size, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        fail(rc, "bind blob");
    return *this;
}

DbCursor& DbCursor::bindInt64(int index, int64_t value)
{
    if (!m_ok)
        return *this;
    const int rc = sqlite3_bind_int64(m_statement->m_stmt, index, value);
    if (rc != SQLITE_OK)
        fail(rc, "bind int64");
    return *this;
}

DbCursor& DbCursor::bindText(int index, const String& text)
{
    if (!m_ok)
        return *this;
    const int rc =
        sqlite3_bind_text64(m_statement->m_stmt, index, text.c_str(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        fail(rc, "bind text");
    return *this;
}

DbStep DbCursor::step()
{
    if (!m_ok)
        return DbStep::Error;
    sqlite3_stmt* stmt = m_statement->m_stmt;
    if (!sqlite3_stmt_readonly(stmt) && sqlite3_get_autocommit(sqlite3_db_handle(stmt)) != 0 &&
        std::find(t_queuedCursors.begin(), t_queuedCursors.end(), this) == t_queuedCursors.end()) {
        dbWriteQueueEnter();
        t_queuedCursors.push_back(this);
    }
    nameWriteHolder(stmt);
    const int rc = sqlite3_step(stmt);
    if (m_statement->m_connection) {
        m_statement->m_connection->endBusyWait();
        m_statement->m_connection->publishChanges();
    }
    if (rc == SQLITE_ROW)
        return DbStep::Row;
    if (rc == SQLITE_DONE)
        return DbStep::Done;
    fail(rc, "step statement");
    return DbStep::Error;
}

int64_t DbCursor::columnInt64(int column) const
{
    if (!m_acquired)
        return 0;
    return sqlite3_column_int64(m_statement->m_stmt, column);
}

String DbCursor::columnText(int column) const
{
    if (!m_acquired)
        return String();
    const unsigned char* text = sqlite3_column_text(m_statement->m_stmt, column);
    const int size = sqlite3_column_bytes(m_statement->m_stmt, column);
    if (!text || size <= 0)
        return String();
    return String(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size)));
}

Bytes DbCursor::columnBlob(int column) const
{
    if (!m_acquired)
        return Bytes();
    const void* data = sqlite3_column_blob(m_statement->m_stmt, column);
    const int size = sqlite3_column_bytes(m_statement->m_stmt, column);
    if (!data || size <= 0)
        return Bytes();
    return Bytes(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

int DbCursor::columnCount() const
{
    return m_acquired ? sqlite3_column_count(m_statement->m_stmt) : 0;
}

DbCursor dbCursorOf(DbStatement& statement)
{
    return DbCursor(&statement, nullptr);
}

// ---- keys

DbStatement* DbStatementKey::resolve()
{
    DbConnection& connection = dbConnection();
    if (!connection.isOpen())
        return nullptr;
    if (m_statement && m_openCounter == connection.openCounter() && m_statement->isPrepared())
        return m_statement;
    m_statement = connection.statement(m_sql);
    m_openCounter = connection.openCounter();
    return m_statement;
}

DbCursor DbStatementKey::use()
{
    return DbCursor(resolve(), nullptr);
}

DbCursor DbStatementKey::useInTransaction(DbTransaction& transaction)
{
    return DbCursor(resolve(), &transaction);
}

// ---- transactions

DbTransaction::DbTransaction(DbConnection& connection) : m_connection(&connection)
{
    // A thread writing transactions back to back would otherwise take the lock again before a
    // single write waiting on another thread ever saw it free.
    yieldToWaitingWriters();
    // Held while the transaction is open: left where m_open turns false, or by the destructor.
    dbWriteQueueEnter();
    m_open = m_connection->exec("BEGIN IMMEDIATE;");
    if (!m_open)
        dbWriteQueueLeave();
}

DbTransaction::~DbTransaction()
{
    if (!m_open)
        return;
    m_open = false;
    m_connection->exec("ROLLBACK;");
    dbWriteQueueLeave();
}

bool DbTransaction::commit()
{
    if (!m_open)
        return false;
    if (m_failed) {
        m_open = false;
        m_connection->exec("ROLLBACK;");
        dbWriteQueueLeave();
        return false;
    }
    if (!m_connection->exec("COMMIT;"))
        return false;
    m_open = false;
    dbWriteQueueLeave();
    return true;
}

} // namespace zq
