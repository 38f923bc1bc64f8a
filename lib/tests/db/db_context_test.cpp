// The database context: opening (and refusing) a library file, and the per-thread connections.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "db/db_checkpoint.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

namespace {

using zqtest::dbInt;
using zqtest::dbRows;

std::string dbFile(const zqtest::TempDir& dir)
{
    return (dir / "quorin_db.sqlite").string();
}

// Opens the file with its own connection (outside the context) to look at it.
std::vector<std::string> rowsOf(const std::string& path, const std::string& sql)
{
    zq::DbConnection connection;
    if (!connection.openPath(path))
        return {"<cannot open>"};
    return dbRows(connection, sql);
}

// Opening a file that does not exist creates it and runs every migration in one pass, logged once
// as v0 -> v55, and user_version records the version reached. The table-id function passed to
// dbOpen is held only while the context is open; dbClose clears it back to null.
TEST(DbContext, NewFileIsCreatedAtTheNewestVersion)
{
    zqtest::TempDir dir;
    zqtest::LogCapture log;
    ASSERT_TRUE(zq::dbOpen(dbFile(dir), zq::dbMigrations(), zq::dbTableIdOf));
    EXPECT_EQ(dbInt("PRAGMA user_version;"), 55);
    EXPECT_EQ(zq::dbTableIdFunction(), &zq::dbTableIdOf);
    EXPECT_EQ(log.count("db: migrated schema v0 -> v55"), 1u);
    zq::dbClose();
    EXPECT_EQ(zq::dbTableIdFunction(), nullptr);

    // Opening it again migrates nothing and says nothing about it.
    ASSERT_TRUE(zq::dbOpen(dbFile(dir), zq::dbMigrations(), zq::dbTableIdOf));
    // The same capture spans both opens, so a second migration on reopening would raise this count
    // to 2.
    EXPECT_EQ(log.count("db: migrated schema v0 -> v55"), 1u);
    zq::dbClose();
}

// Each case must fail, and must leave dbTableIdFunction null, which shows the context stayed
// closed. Where a message is given, it must be logged exactly once. An empty message checks the
// failure alone.
TEST(DbContext, UnusableFilesAreRefusedAndTheContextStaysClosed)
{
    zqtest::ExpectedErrors expected{"db: "};
    zqtest::TempDir dir;
    // A regular file named plain, so any path that runs through it as if it were a folder cannot
    // be opened.
    zqtest::writeFile(dir / "plain", {'x'});
    {
        // The scope closes this connection before dbOpen runs, leaving a real database whose
        // user_version, 56, is one past what this build knows.
        zq::DbConnection newer;
        ASSERT_TRUE(newer.openPath((dir / "newer.sqlite").string()));
        ASSERT_TRUE(newer.exec("PRAGMA user_version = 56;"));
    }
    // 4096 bytes of 'g' make a file that has no valid SQLite header.
    zqtest::writeFile(dir / "garbage.sqlite", std::vector<uint8_t>(4096, 'g'));
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"empty path", "", ""},
        {"folder that does not exist", (dir / "missing" / "quorin_db.sqlite").string(),
         "db: failed to open db - unable to open database file (14)"},
        {"a file where the folder should be", (dir / "plain" / "quorin_db.sqlite").string(),
         "db: failed to open db - unable to open database file (14)"},
        {"a file from a newer build", (dir / "newer.sqlite").string(),
         "db: file schema v56 is newer than this build (v55)"},
        {"a file that is not a database", (dir / "garbage.sqlite").string(), ""},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh capture, so the counts of one case do not add to those of the
        // next.
        zqtest::LogCapture log;
        EXPECT_FALSE(zq::dbOpen(c.path, zq::dbMigrations(), zq::dbTableIdOf)) << c.name;
        EXPECT_EQ(zq::dbTableIdFunction(), nullptr) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(log.count(c.message), 1u) << c.name;
        }
    }
    // The newer file was not touched.
    EXPECT_EQ(rowsOf((dir / "newer.sqlite").string(), "PRAGMA user_version;"), std::vector<std::string>{"56"});
}

// A refused file must stay usable by the build that wrote it: not even the journal mode may
// change, and that lives in the file's header.
TEST(DbContext, RefusedFileIsLeftByteForByte)
{
    struct Case {
        const char* name;
        const char* journal;
        int version;
    } cases[] = {
        {"a newer file in rollback-journal mode is not switched to WAL", "DELETE", 56},
        {"a newer file in WAL mode", "WAL", 56},
        {"a file of a negative version", "DELETE", -1},
    };
    for (const Case& c : cases) {
        zqtest::TempDir dir;
        const std::string path = dbFile(dir);
        {
            zq::DbConnection writer;
            ASSERT_TRUE(writer.openPath(path, zq::DbJournal::AsFound)) << c.name;
            ASSERT_TRUE(writer.exec(std::string("PRAGMA journal_mode=") + c.journal + ";")) << c.name;
            ASSERT_TRUE(writer.exec("CREATE TABLE future (x); INSERT INTO future VALUES (1);")) << c.name;
            ASSERT_TRUE(writer.exec("PRAGMA user_version = " + std::to_string(c.version) + ";")) << c.name;
        }
        const std::vector<uint8_t> before = zqtest::readFile(path);
        // An empty read would make the equality check below hold trivially.
        ASSERT_FALSE(before.empty()) << c.name;
        {
            zqtest::ExpectedErrors expected{"db: file schema v56 is newer than this build (v55)"};
            EXPECT_FALSE(zq::dbOpen(path, zq::dbMigrations(), zq::dbTableIdOf)) << c.name;
        }
        EXPECT_EQ(zqtest::readFile(path), before) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << c.name;
    }
}

// A commit that leaves the log long hands the checkpoint (a copy and an fsync) to the
// checkpointer's thread rather than making the writer wait for it.
TEST(DbContext, LongLogIsCheckpointedOnTheCheckpointersThread)
{
    zqtest::TempDir dir;
    zqtest::LogCapture log;
    ASSERT_TRUE(zq::dbOpen(dbFile(dir), zq::dbMigrations(), zq::dbTableIdOf));
    // The counter is read before the write, so only a checkpoint that ran after this commit can
    // pass the check.
    const uint64_t before = zq::dbCheckpointsRun();
    {
        zq::DbTransaction transaction(zq::dbConnection());
        ASSERT_TRUE(transaction.isOpen());
        // Two pages a row: well past the log length that asks for a checkpoint.
        for (int i = 0; i < zq::DB_CHECKPOINT_PAGES; ++i)
            ASSERT_TRUE(zq::dbConnection().exec("INSERT INTO camera_property_states (camera_uuid, property, data) "
                                                "VALUES ('c', '" +
                                                std::to_string(i) + "', zeroblob(6000));"));
        ASSERT_TRUE(transaction.commit());
    }
    // The loop polls rather than waiting on a signal, and it stops as soon as the counter moves;
    // the 20 seconds only bound a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (zq::dbCheckpointsRun() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(zq::dbCheckpointsRun(), before);
    zq::dbClose();
    EXPECT_FALSE(zq::dbCheckpointRequest()) << "no checkpointer runs while the core is closed";
}

// Calling dbClose on a context that was never opened must return quietly, without writing even one
// log line.
TEST(DbContext, CloseWithoutOpenDoesNothing)
{
    zqtest::LogCapture log;
    zq::dbClose();
    EXPECT_TRUE(log.lines().empty());
}

// Runs as root in CI, where permissions do not stop a write: the child drops to nobody first.
TEST(DbContext, FileThatOnlyOpensReadOnlyIsRefused)
{
    zqtest::ExpectedErrors expected{"is not writable - opened read-only"};
    zqtest::TempDir dir;
    const std::string path = dbFile(dir);
    // Creating and migrating the file first means the later refusal can only come from the
    // read-only open, not from a missing or old schema.
    ASSERT_TRUE(zq::dbOpen(path, zq::dbMigrations(), zq::dbTableIdOf));
    zq::dbClose();
    // With the folder at 0755 another user can still reach the file. With the file at 0444, that
    // user can only open it read-only.
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::string message = "db: " + path + " is not writable - opened read-only, which this library cannot use";

    // Dropping privileges cannot be undone, so it happens in a forked child. The test runner keeps
    // its own identity. Exit codes carry the child's result: 0 pass, 1 opened, 2 message missing,
    // 3 could not drop privileges.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid must come before setuid: once the process is no longer root, changing its group
        // would be refused.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        int code = 0;
        {
            zqtest::LogCapture log;
            if (zq::dbOpen(path, zq::dbMigrations(), zq::dbTableIdOf))
                code = 1;
            else if (log.count(message) != 1)
                code = 2;
        }
        // _exit skips atexit handlers and static destructors, so the forked copy of the test
        // runner does not run the parent's teardown a second time.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: message missing, 3: could not drop privileges";
}

// Round 0 opens the connection, so the counter is 1. After the release, the dbConnection call on
// the handle check reopens it, so the counter is 2 with an empty statement cache. Round 1 then
// reuses that reopened connection rather than opening a third, so its counter is 2. Its statement
// is prepared again, which brings the cache back to 1.
TEST(DbContext, WorkerThatReleasedItsConnectionOpensAFreshOneOnItsNextQuery)
{
    zqtest::TempDir dir;
    zqtest::LogCapture log;
    ASSERT_TRUE(zq::dbOpen(dbFile(dir), zq::dbMigrations(), zq::dbTableIdOf));
    std::thread worker([] {
        static thread_local zq::DbStatementKey key("SELECT COUNT(*) FROM photos;");
        for (int round = 0; round < 2; ++round) {
            {
                zq::DbCursor cursor = key.use();
                ASSERT_EQ(cursor.step(), zq::DbStep::Row);
            }
            EXPECT_EQ(zq::dbConnection().openCounter(), uint64_t(round + 1));
            EXPECT_EQ(zq::dbConnection().cachedStatements(), 1u);
            zq::dbReleaseConnection();
            EXPECT_FALSE(zq::dbConnection().handle() == nullptr); // reopened on demand
            EXPECT_EQ(zq::dbConnection().cachedStatements(), 0u);
        }
    });
    worker.join();
    zq::dbClose();
}

TEST(DbContext, ThreadMovesToTheNewLibraryWhenTheCoreIsReopenedElsewhere)
{
    zqtest::TempDir first;
    zqtest::TempDir second;
    zqtest::LogCapture log;
    ASSERT_TRUE(zq::dbOpen(dbFile(first), zq::dbMigrations(), zq::dbTableIdOf));
    // The two semaphores fix the order. The first row is committed before the main thread closes
    // the first library. The second row is written only after the second library is open.
    std::binary_semaphore wrote(0);
    std::binary_semaphore reopened(0);
    std::thread worker([&] {
        static thread_local zq::DbStatementKey insert(
            "INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) VALUES (?, '', '', '', 0, 0);");
        {
            zq::DbCursor cursor = insert.use();
            EXPECT_EQ(cursor.bindText(1, "before").step(), zq::DbStep::Done);
        }
        wrote.release();
        reopened.acquire();
        {
            // The same thread-local key is used again after the reopen. The row landing in the
            // second file (checked below) shows that the thread's connection followed the new
            // library rather than writing through the old one.
            zq::DbCursor cursor = insert.use();
            EXPECT_EQ(cursor.bindText(1, "after").step(), zq::DbStep::Done);
        }
        zq::dbReleaseConnection();
    });
    wrote.acquire();
    zq::dbClose();
    ASSERT_TRUE(zq::dbOpen(dbFile(second), zq::dbMigrations(), zq::dbTableIdOf));
    reopened.release();
    worker.join();
    zq::dbClose();
    // Each file is read with its own connection after both are closed: each must hold only the row
    // written while it was the open library.
    EXPECT_EQ(rowsOf(dbFile(first), "SELECT uuid FROM nodes;"), std::vector<std::string>{"before"});
    EXPECT_EQ(rowsOf(dbFile(second), "SELECT uuid FROM nodes;"), std::vector<std::string>{"after"});
}

} // namespace
