// Connections, statement keys, cursors and transactions on a migrated library file.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <semaphore>
#include <thread>

#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"

namespace {

using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::dbRows;

// No setup of its own: every test runs against the fixture's migrated library.
class DbConnectionTest : public zqtest::LibraryFixture {};

TEST_F(DbConnectionTest, ConfiguresWalNormalSyncAndCasefold)
{
    EXPECT_EQ(dbRows("PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    EXPECT_EQ(dbInt("PRAGMA synchronous;"), 1); // NORMAL
    // casefold lower-cases text, keeps NULL as NULL and returns a number as its text.
    EXPECT_EQ(dbRows("SELECT casefold('Tag'), casefold(NULL) IS NULL, casefold(12);"),
              std::vector<std::string>{"tag|1|12"});
}

TEST_F(DbConnectionTest, SecondCursorOnARunningStatementIsInertAndTheFirstGoesOn)
{
    // Declares the assertion message this test provokes on purpose.
    zqtest::ExpectedErrors expected{"zq_ASSERT failed: statement.m_running == false"};
    ASSERT_TRUE(dbExec("INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) "
                       "VALUES ('a', 'A', 'linux', '1', 1, 1), ('b', 'B', 'linux', '1', 2, 2);"));
    // The key holds one prepared statement for each thread. A second use while the first cursor is
    // still stepping hits the running check.
    static thread_local zq::DbStatementKey key("SELECT uuid FROM nodes ORDER BY uuid;");
    zq::DbCursor first = key.use();
    ASSERT_EQ(first.step(), zq::DbStep::Row);
    EXPECT_EQ(first.columnText(0), zq::String("a"));
    {
        zq::DbCursor second = key.use();
        EXPECT_FALSE(second.ok());
        EXPECT_EQ(second.step(), zq::DbStep::Error);
    }
    bool asserted = false;
    // Scans the captured log for the assertion's text.
    for (const zqtest::LogLine& line : m_log.lines())
        asserted = asserted || line.text.find("statement.m_running == false") != std::string::npos;
    EXPECT_TRUE(asserted);
    // The second cursor's release left the first one's statement alone.
    ASSERT_EQ(first.step(), zq::DbStep::Row);
    EXPECT_EQ(first.columnText(0), zq::String("b"));
    EXPECT_EQ(first.step(), zq::DbStep::Done);
}

TEST_F(DbConnectionTest, FailedBindSkipsTheRestAndTheTransactionRollsBack)
{
    zqtest::ExpectedErrors expected{"db: failed to bind int64"};
    static thread_local zq::DbStatementKey insert(
        "INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) VALUES (?, ?, 'linux', '1', 0, 0);");
    zq::DbConnection& connection = zq::dbConnection();
    {
        zq::DbTransaction transaction(connection);
        ASSERT_TRUE(transaction.isOpen());
        {
            zq::DbCursor ok = insert.useInTransaction(transaction);
            // This insert succeeds inside the transaction; it is the row that the failure below
            // must take with it.
            ASSERT_EQ(ok.bindText(1, "kept?").bindText(2, "n").step(), zq::DbStep::Done);
        }
        zq::DbCursor cursor = insert.useInTransaction(transaction);
        // Index 9 is out of range: the first bind fails, the next two must not run.
        cursor.bindInt64(9, 1).bindText(1, "x").bindText(2, "y");
        EXPECT_FALSE(cursor.ok());
        EXPECT_EQ(cursor.step(), zq::DbStep::Error);
        // The cursor's failure marks the whole transaction failed. Commit is refused, so leaving
        // the scope rolls it back.
        EXPECT_TRUE(transaction.failed());
        EXPECT_FALSE(transaction.commit());
    }
    size_t bindFailures = 0;
    for (const zqtest::LogLine& line : m_log.lines())
        bindFailures += line.text.rfind("db: failed to bind", 0) == 0;
    EXPECT_EQ(bindFailures, 1u);
    // 25 is SQLite's SQLITE_RANGE code.
    EXPECT_EQ(m_log.count("db: failed to bind int64 - column index out of range (25)"), 1u);
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM nodes;"), 0); // the first insert was rolled back too
}

TEST_F(DbConnectionTest, BindsAndReadsEmptyValuesAsValuesNotNull)
{
    // The columns have no declared type, so typeof() reports the storage class exactly as bound.
    ASSERT_TRUE(dbExec("CREATE TABLE t (a, b, c);"));
    static thread_local zq::DbStatementKey insert("INSERT INTO t (a, b, c) VALUES (?, ?, NULL);");
    {
        zq::DbCursor cursor = insert.use();
        // An empty String binds as zero-length text, and a null pointer of length 0 binds as a
        // zero-length blob. Neither binds as NULL.
        ASSERT_EQ(cursor.bindText(1, zq::String()).bindBlob(2, nullptr, 0).step(), zq::DbStep::Done);
    }
    EXPECT_EQ(dbRows("SELECT typeof(a), length(a), typeof(b), length(b), typeof(c) FROM t;"),
              std::vector<std::string>{"text|0|blob|0|null"});
    // Reading the NULL column c as text, as a blob and as an int gives empty, empty and 0.
    static thread_local zq::DbStatementKey read("SELECT c, c, c, a FROM t;");
    zq::DbCursor cursor = read.use();
    ASSERT_EQ(cursor.step(), zq::DbStep::Row);
    EXPECT_TRUE(cursor.columnText(0).empty());
    EXPECT_TRUE(cursor.columnBlob(1).empty());
    EXPECT_EQ(cursor.columnInt64(2), 0);
    EXPECT_TRUE(cursor.columnText(3).empty());
}

TEST_F(DbConnectionTest, BlobsAndLongTextRoundTrip)
{
    ASSERT_TRUE(dbExec("CREATE TABLE t (a, b);"));
    std::vector<uint8_t> blob(4096);
    // i × 7 wraps modulo 256, so every byte value appears in the blob.
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<uint8_t>(i * 7);
    const std::string text(1000, 'x');
    static thread_local zq::DbStatementKey insert("INSERT INTO t (a, b) VALUES (?, ?);");
    {
        zq::DbCursor cursor = insert.use();
        ASSERT_EQ(cursor.bindBlob(1, blob).bindText(2, text).step(), zq::DbStep::Done);
    }
    static thread_local zq::DbStatementKey read("SELECT a, b FROM t;");
    zq::DbCursor cursor = read.use();
    ASSERT_EQ(cursor.step(), zq::DbStep::Row);
    EXPECT_EQ(cursor.columnBlob(0), zq::Bytes(blob.data(), blob.size()));
    EXPECT_EQ(cursor.columnText(1), zq::String(text));
}

TEST_F(DbConnectionTest, StatementThatFailedToPrepareIsPreparedAgainOnItsNextUse)
{
    zqtest::ExpectedErrors expected1{"no such table: made_later"};
    zqtest::ExpectedErrors expected2{"zq_ASSERT failed: prepared"};
    zqtest::ExpectedErrors expected3{"zq_ASSERT failed: statement.isPrepared()"};
    static thread_local zq::DbStatementKey key("SELECT COUNT(*) FROM made_later;");
    {
        // Preparing fails because the table does not exist yet, and the cursor only returns Error.
        zq::DbCursor cursor = key.use();
        EXPECT_EQ(cursor.step(), zq::DbStep::Error);
    }
    EXPECT_EQ(m_log.count("db: failed to prepare statement - no such table: made_later (1)"), 1u);
    ASSERT_TRUE(dbExec("CREATE TABLE made_later (x); INSERT INTO made_later VALUES (1);"));
    // The same key tries to prepare again and now succeeds.
    zq::DbCursor cursor = key.use();
    ASSERT_EQ(cursor.step(), zq::DbStep::Row);
    EXPECT_EQ(cursor.columnInt64(0), 1);
}

TEST_F(DbConnectionTest, ReopenedConnectionReFetchesEveryStatement)
{
    static thread_local zq::DbStatementKey key("SELECT 42;");
    // resolve returns the statement held by this key.
    zq::DbStatement* before = key.resolve();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(key.resolve(), before); // no lookup while the connection stays open
    const uint64_t counter = zq::dbConnection().openCounter();
    // Releasing and reopening the connection raises openCounter by one and empties the statement
    // cache. The key must notice this and fetch its statement again, not use the old pointer.
    zq::dbReleaseConnection();
    EXPECT_FALSE(zq::dbConnection().handle() == nullptr);
    EXPECT_EQ(zq::dbConnection().openCounter(), counter + 1);
    EXPECT_EQ(zq::dbConnection().cachedStatements(), 0u);
    zq::DbCursor cursor = key.use();
    ASSERT_EQ(cursor.step(), zq::DbStep::Row);
    EXPECT_EQ(cursor.columnInt64(0), 42);
    EXPECT_EQ(zq::dbConnection().cachedStatements(), 1u);
}

TEST_F(DbConnectionTest, TransactionWhoseBeginFailedCommitsNothing)
{
    zqtest::ExpectedErrors expected{"cannot start a transaction within a transaction"};
    zq::DbConnection& connection = zq::dbConnection();
    // The outer transaction stays open across the failed inner one.
    zq::DbTransaction outer(connection);
    ASSERT_TRUE(outer.isOpen());
    {
        zq::DbTransaction inner(connection); // BEGIN inside a transaction fails
        EXPECT_FALSE(inner.isOpen());
        EXPECT_FALSE(inner.commit());
    } // and its destructor must not roll back the outer one
    // This insert goes through the same connection inside the outer transaction; committing the
    // outer one makes it visible.
    ASSERT_TRUE(dbExec("INSERT INTO device_settings (id, sync_level) VALUES (1, 'library');"));
    EXPECT_TRUE(outer.commit());
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM device_settings;"), 1);
}

TEST_F(DbConnectionTest, TransactionLeftWithoutCommitRollsBack)
{
    {
        // Leaving the scope without a commit rolls back the insert.
        zq::DbTransaction transaction(zq::dbConnection());
        ASSERT_TRUE(dbExec("INSERT INTO device_settings (id, sync_level) VALUES (1, 'library');"));
    }
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM device_settings;"), 0);
}

TEST_F(DbConnectionTest, CursorsAreInertWhileTheContextIsClosed)
{
    zqtest::ExpectedErrors expected{"zq_ASSERT failed: ctx.opened"};
    static thread_local zq::DbStatementKey key("SELECT 1;");
    {
        zq::DbCursor cursor = key.use();
        ASSERT_EQ(cursor.step(), zq::DbStep::Row);
    }
    // After dbClose every cursor is inert: not ok, stepping gives Error, and reading a column
    // gives 0.
    zq::dbClose();
    zq::DbCursor cursor = key.use();
    EXPECT_FALSE(cursor.ok());
    EXPECT_EQ(cursor.step(), zq::DbStep::Error);
    EXPECT_EQ(cursor.columnInt64(0), 0);
}

TEST_F(DbConnectionTest, ReadOnlyOpenIsRefused)
{
    zqtest::ExpectedErrors expected{"is not writable - opened read-only"};
    zq::DbConnection connection;
    // A read-only open is refused outright, with the message checked below, instead of giving a
    // connection that fails on its first write.
    EXPECT_FALSE(connection.open(dbPath(), SQLITE_OPEN_READONLY));
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(m_log.count("db: " + dbPath() + " is not writable - opened read-only, which this library cannot use"),
              1u);
}

TEST_F(DbConnectionTest, StatementCacheFlagsWritesThatWouldGoUnannounced)
{
    zqtest::ExpectedErrors expected{"zq_ASSERT failed: !dbStatementHidesChanges(sql)"};
    // A DELETE with no WHERE is flagged; the same delete with WHERE true is not.
    static thread_local zq::DbStatementKey bare("DELETE FROM pull_cursors;");
    static thread_local zq::DbStatementKey fine("DELETE FROM pull_cursors WHERE true;");
    auto flagged = [&] {
        size_t count = 0;
        for (const zqtest::LogLine& line : m_log.lines())
            count += line.text.find("!dbStatementHidesChanges(sql)") != std::string::npos;
        return count;
    };
    ASSERT_NE(fine.resolve(), nullptr);
    EXPECT_EQ(flagged(), 0u);
    ASSERT_NE(bare.resolve(), nullptr); // still prepared: the assertion only reports
    EXPECT_EQ(flagged(), 1u);
}

// Another connection on the file holds the write lock until the test's write is seen waiting.
TEST_F(DbConnectionTest, WriteWaitsForAnotherConnectionsLockAndGoesOnOnceItIsFree)
{
    // The main thread waits on this semaphore until the other thread has either taken the lock or
    // failed to.
    std::binary_semaphore holding(0);
    bool sawWaiter = false;
    std::thread other([&] {
        zq::DbConnection connection;
        // A separate connection to the same file. BEGIN IMMEDIATE takes the write lock at once,
        // and the insert keeps the transaction holding it.
        const bool began = connection.openPath(dbPath()) &&
                           connection.exec("BEGIN IMMEDIATE; INSERT INTO pull_cursors VALUES ('o', 'photos', 'c');");
        // The semaphore is released even when BEGIN failed, so the main thread never waits
        // forever.
        holding.release();
        EXPECT_TRUE(began);
        if (!began)
            return;
        // Spins for up to 20 seconds until the main thread's insert is counted as waiting, then
        // commits to let it through.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (zq::dbWritersWaiting() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        sawWaiter = zq::dbWritersWaiting() > 0;
        EXPECT_TRUE(connection.exec("COMMIT;"));
    });
    holding.acquire();
    EXPECT_TRUE(dbExec("INSERT INTO pull_cursors VALUES ('t', 'photos', 'c');"));
    other.join();
    EXPECT_TRUE(sawWaiter);
    // Once the write got the lock it stops counting as waiting.
    EXPECT_EQ(zq::dbWritersWaiting(), 0) << "a write that got the lock no longer counts as waiting";
    EXPECT_EQ(dbRows("SELECT server FROM pull_cursors ORDER BY server;"), (std::vector<std::string>{"o", "t"}));
}

TEST_F(DbConnectionTest, WriteGivesUpAsBusyAtTheLimitAndStopsCountingAsWaiting)
{
    zqtest::ExpectedErrors expected{"database is locked"};
    // The holder's BEGIN IMMEDIATE keeps the write lock for the whole attempt below.
    zq::DbConnection holder;
    ASSERT_TRUE(holder.openPath(dbPath()));
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE;"));
    // A 20 ms limit makes the insert give up quickly. The message checked below carries
    // SQLITE_BUSY's code, 5.
    zq::dbConnection().setBusyLimit(std::chrono::milliseconds(20));
    EXPECT_FALSE(dbExec("INSERT INTO pull_cursors VALUES ('t', 'photos', 'c');"));
    EXPECT_EQ(m_log.count("db: failed to execute statement - database is locked (5)"), 1u);
    // The write that gave up no longer counts as waiting.
    EXPECT_EQ(zq::dbWritersWaiting(), 0);
    ASSERT_TRUE(holder.exec("COMMIT;"));
    // Once the holder commits, the same insert goes through.
    EXPECT_TRUE(dbExec("INSERT INTO pull_cursors VALUES ('t', 'photos', 'c');"));
}

// A row of pull_cursors through the calling thread's connection; its statement key is declared
// here, where every thread that writes passes, so each thread's copy is made.
bool insertCursor(const std::string& server, zq::DbTransaction* transaction)
{
    static thread_local zq::DbStatementKey insert("INSERT INTO pull_cursors VALUES (?, 'photos', 'c');");
    // Uses the caller's transaction when one is given, and a standalone statement otherwise.
    zq::DbCursor cursor = transaction ? insert.useInTransaction(*transaction) : insert.use();
    // The result of the bind is not checked here; step returning Done is the only success
    // reported.
    cursor.bindText(1, server);
    return cursor.step() == zq::DbStep::Done;
}

// Another thread of this process holds a write until the test's write is seen waiting. Under load
// the writers ahead of one can together outlast any busy limit; a write of the same process waits
// its turn however long that takes, so the test's limit is one microsecond.
TEST_F(DbConnectionTest, WriteBehindAnotherThreadsTransactionWaitsItsTurnPastTheBusyLimit)
{
    struct Row {
        const char* fault;
        std::function<bool()> write;
    };
    const Row rows[] = {
        {"a lone write fails as busy behind the transaction", [] { return insertCursor("lone", nullptr); }},
        {"a transaction fails to begin behind the transaction",
         [] {
             zq::DbTransaction transaction(zq::dbConnection());
             return insertCursor("transaction", &transaction) && transaction.commit();
         }},
    };
    // A limit of one microsecond: these writes can only succeed by waiting their turn past it.
    zq::dbConnection().setBusyLimit(std::chrono::microseconds(1));
    for (const Row& row : rows) {
        std::binary_semaphore holding(0);
        bool sawWaiter = false;
        std::thread other([&] {
            {
                // The other thread writes through its own connection, in a transaction that holds
                // the write until the test's write is seen waiting.
                zq::DbTransaction transaction(zq::dbConnection());
                const bool wrote = insertCursor(std::string("held before ") + row.fault, &transaction);
                holding.release();
                EXPECT_TRUE(wrote) << row.fault;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (zq::dbWritersWaiting() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                sawWaiter = zq::dbWritersWaiting() > 0;
                EXPECT_TRUE(transaction.commit()) << row.fault;
            }
            // The thread's connection is released before the thread ends.
            zq::dbReleaseConnection();
        });
        holding.acquire();
        // This write must succeed even though it waits far longer than the busy limit.
        EXPECT_TRUE(row.write()) << row.fault;
        other.join();
        EXPECT_TRUE(sawWaiter) << row.fault;
        EXPECT_EQ(zq::dbWritersWaiting(), 0) << row.fault;
    }
    // The four rows sorted by server: both "held before…" rows sort before "lone" and
    // "transaction".
    EXPECT_EQ(dbRows("SELECT server FROM pull_cursors ORDER BY server;"),
              (std::vector<std::string>{"held before a lone write fails as busy behind the transaction",
                                        "held before a transaction fails to begin behind the transaction", "lone",
                                        "transaction"}));
}

// A write decided on "no row" must not be made when the read failed: the two stay apart.
TEST_F(DbConnectionTest, ReadOfOneRowTellsNoRowFromAFailedRead)
{
    zqtest::ExpectedErrors expected{"integer overflow"};
    struct Case {
        const char* name;
        const char* sql;
        bool ok;
        std::optional<int64_t> row;
    } cases[] = {
        {"a row", "SELECT 7;", true, 7},
        {"no row", "SELECT 7 WHERE 0;", true, std::nullopt},
        {"a step that fails is not taken for no row", "SELECT abs(-9223372036854775807 - 1);", false, std::nullopt},
    };
    const std::string message = "db: failed to step statement - integer overflow (1)";
    for (const Case& c : cases) {
        // The count is taken before each case, so only this case's new message is measured.
        const size_t failures = m_log.count(message);
        zq::DbCursor cursor(zq::dbConnection().statement(c.sql), nullptr);
        // stepOne reads at most one row through firstColumnInt64. It tells a row, no row and a
        // failed step apart through ok() and found().
        const zq::DbRead<int64_t> read = zq::stepOne(cursor, zq::firstColumnInt64);
        EXPECT_EQ(read.ok(), c.ok) << c.name;
        EXPECT_EQ(read.found(), c.row.has_value()) << c.name;
        EXPECT_EQ(read.row(), c.row) << c.name;
        // Exactly one new failure line appears, and only for the failing case.
        EXPECT_EQ(m_log.count(message), failures + (c.ok ? 0u : 1u)) << c.name;
    }
}

TEST(DbSucceeded, LogsTheOneFailureMessage)
{
    zqtest::ExpectedErrors expected{"database is locked"};
    zqtest::LogCapture log;
    // With SQLITE_OK the call returns true and logs nothing. With SQLITE_BUSY it returns false and
    // logs one line with SQLite's text and code 5; the null handle means the message text comes
    // from the code alone.
    EXPECT_TRUE(zq::dbSucceeded(nullptr, SQLITE_OK, "open db"));
    EXPECT_FALSE(zq::dbSucceeded(nullptr, SQLITE_BUSY, "step statement"));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.count("db: failed to step statement - database is locked (5)"), 1u);
}

TEST(DbStatementHidesChanges, SpotsWritesThatBypassTheUpdateHook)
{
    struct Case {
        const char* name;
        const char* sql;
        bool hides;
    };
    // Each case names why it hides changes or not. The hidden ones are bare deletes, including in
    // lower case, with RETURNING or as a second statement, and OR REPLACE forms, which the case
    // labels describe as dropping rows silently. A replace() function call, an upsert, INSERT OR
    // IGNORE and words inside a string literal must not be flagged.
    const Case cases[] = {
        {"bare delete is truncated without hook", "DELETE FROM transfers;", true},
        {"bare delete in lower case", "delete from pull_cursors", true},
        {"bare delete with returning", "DELETE FROM tags RETURNING rowid;", true},
        {"delete with where true is row by row", "DELETE FROM transfers WHERE true;", false},
        {"delete with a condition", "DELETE FROM pull_wanted WHERE photo_uuid = ?;", false},
        {"insert or replace drops rows silently", "INSERT OR REPLACE INTO nodes VALUES (?);", true},
        {"replace into is insert or replace", "REPLACE INTO nodes VALUES (?);", true},
        {"update or replace drops the conflicting row", "UPDATE OR REPLACE photos SET uuid = ?;", true},
        {"replace() the function is fine",
         "UPDATE photos SET camera_filename = replace(camera_filename, 'a', 'b') WHERE id = ?;", false},
        {"upsert is fine", "INSERT INTO nodes (uuid) VALUES (?) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name;",
         false},
        {"insert or ignore is fine", "INSERT OR IGNORE INTO cameras (uuid) VALUES (?);", false},
        {"words inside a literal do not count", "SELECT 'DELETE FROM x' FROM photos;", false},
        {"second statement's bare delete", "DELETE FROM a WHERE x = 1; DELETE FROM b;", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::dbStatementHidesChanges(c.sql), c.hides) << c.name;
}

} // namespace
