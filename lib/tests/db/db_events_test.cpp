// Record events: one per committed changed row, with its kind, table id and rowid; none for
// what was rolled back or never changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_hooks.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"

namespace {

using zq::DbTable;
using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::deleted;
using zqtest::inserted;
using zqtest::Record;
using zqtest::Records;
using zqtest::updated;

class DbEventsTest : public zqtest::LibraryFixture {
protected:
    // The camera model and camera give every photo inserted here a camera_id of 1 to point at.
    void SetUp() override
    {
        LibraryFixture::SetUp();
        ASSERT_TRUE(dbExec("INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'Make', 'Model');"
                           "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');"));
        // This drains the events raised by the setup inserts, so each test sees only the records
        // its own statements cause.
        takeRecords();
    }

    // Only the uuid varies. In the fresh photos table the rows get ids 1, 2, 3 in insertion order,
    // and the expected rowids below rely on that.
    static std::string photoInsert(const std::string& uuid)
    {
        return "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES ('" +
               uuid + "', 1, 1, 'IMG.JPG', 10, 1, 1);";
    }
};

TEST_F(DbEventsTest, TransactionPostsItsUpdatesInOrderAfterCommitOnly)
{
    ASSERT_TRUE(dbExec(photoInsert("a") + photoInsert("b") + photoInsert("c")));
    // Inserting photos also rewrites transfer_activity through triggers: that table has no rowid
    // and so raises nothing.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Photos, 1), inserted(DbTable::Photos, 2),
                                                  inserted(DbTable::Photos, 3)}));

    // Because the key is static and thread_local, it is built once per thread and reused by every
    // cursor below.
    static thread_local zq::DbStatementKey update("UPDATE photos SET synced_at = ? WHERE uuid = ?;");
    zq::DbTransaction transaction(zq::dbConnection());
    for (const char* uuid : {"b", "c", "a"}) {
        zq::DbCursor cursor = update.useInTransaction(transaction);
        ASSERT_EQ(cursor.bindInt64(1, 5).bindText(2, uuid).step(), zq::DbStep::Done);
    }
    // Before commit, the records are held back rather than dropped: none can be taken now, yet the
    // commit below posts all three, in statement order b, c, a, which gives rowids 2, 3, 1.
    EXPECT_TRUE(takeRecords().empty());
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::Photos, 2), updated(DbTable::Photos, 3),
                                                  updated(DbTable::Photos, 1)}));
}

TEST_F(DbEventsTest, RolledBackTransactionPostsNothing)
{
    zqtest::ExpectedErrors expected{"UNIQUE constraint failed: photos.uuid"};
    static thread_local zq::DbStatementKey insert(
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES (?, 1, 1, 'x', 0, 0, 0);");
    {
        zq::DbTransaction transaction(zq::dbConnection());
        for (const char* uuid : {"a", "b", "a"}) { // the second "a" breaks the unique uuid
            zq::DbCursor cursor = insert.useInTransaction(transaction);
            // The result of step is ignored here; the failure is read from transaction.failed()
            // below.
            cursor.bindText(1, uuid).step();
        }
        EXPECT_TRUE(transaction.failed());
        EXPECT_FALSE(transaction.commit());
    }
    // Neither of the two inserts that succeeded before the failure survives the rollback.
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 0);
    EXPECT_TRUE(takeRecords().empty());
    // The connection is clean afterwards: the next commit posts only its own row.
    ASSERT_TRUE(dbExec(photoInsert("z")));
    // The id of z is read back rather than assumed, so the check does not depend on how ids are
    // handed out after a rollback.
    EXPECT_EQ(takeRecords(),
              std::vector<Record>{inserted(DbTable::Photos, *dbInt("SELECT id FROM photos WHERE uuid = 'z';"))});
}

// While a DbBulkWrite is alive, all the rows of one kind and one table are announced as a single
// record with rowid 0.
TEST_F(DbEventsTest, BulkWriteAnnouncesEachKindAndTableOnceWithRowZero)
{
    ASSERT_TRUE(dbExec(photoInsert("a") + photoInsert("b") + photoInsert("c")));
    takeRecords();
    const std::string nodeInsert =
        "INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) VALUES ";
    zq::DbConnection& connection = zq::dbConnection();
    {
        const zq::DbBulkWrite bulk(connection);
        ASSERT_TRUE(dbExec("UPDATE photos SET synced_at = 1 WHERE true;"));
    }
    // Three photos were updated, but only one record is posted.
    EXPECT_EQ(takeRecords(), (Records{updated(DbTable::Photos, 0)}));

    // Within one transaction each kind and table is announced once, however many statements
    // wrote it; what is written after the bulk write ends is announced row by row again.
    {
        zq::DbTransaction transaction(connection);
        {
            const zq::DbBulkWrite bulk(connection);
            ASSERT_TRUE(dbExec("UPDATE photos SET synced_at = 2 WHERE true;"));
            ASSERT_TRUE(dbExec(nodeInsert + "('n1', '', '', '', 0, 0), ('n2', '', '', '', 0, 0);"));
            ASSERT_TRUE(dbExec("UPDATE photos SET synced_at = 3 WHERE true;"));
        }
        ASSERT_TRUE(dbExec("UPDATE photos SET synced_at = 4 WHERE uuid = 'b';"));
        ASSERT_TRUE(transaction.commit());
    }
    // Order follows the first appearance of each kind and table. The photos update repeated inside
    // the bulk write adds nothing. The single-row update made after the bulk write ends brings
    // back row-level records, and its rowid is 2, the row of b.
    EXPECT_EQ(takeRecords(),
              (Records{updated(DbTable::Photos, 0), inserted(DbTable::Nodes, 0), updated(DbTable::Photos, 2)}));

    // Rolled back, a bulk write announces nothing, and the announcements it would have made are
    // made by the next one.
    {
        zq::DbTransaction transaction(connection);
        // The bulk write is declared after the transaction, so it is destroyed first. The
        // transaction then ends without a commit, and the count of rows with synced_at = 5 below
        // shows it was rolled back.
        const zq::DbBulkWrite bulk(connection);
        ASSERT_TRUE(dbExec("UPDATE photos SET synced_at = 5 WHERE true;"));
        ASSERT_TRUE(dbExec(nodeInsert + "('n3', '', '', '', 0, 0);"));
    }
    EXPECT_TRUE(takeRecords().empty());
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos WHERE synced_at = 5;"), 0);
    {
        const zq::DbBulkWrite bulk(connection);
        ASSERT_TRUE(dbExec("UPDATE photos SET synced_at = 6 WHERE true;"));
        // WHERE true rather than a bare DELETE, since the bare form skips the update hook, as the
        // later test shows. Only n1 and n2 exist here, because n3 was rolled back.
        ASSERT_TRUE(dbExec("DELETE FROM nodes WHERE true;"));
    }
    EXPECT_EQ(takeRecords(), (Records{updated(DbTable::Photos, 0), deleted(DbTable::Nodes, 0)}));
}

TEST_F(DbEventsTest, UpsertRaisesWhatItDid)
{
    ASSERT_TRUE(dbExec("INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) "
                       "VALUES ('n', 'N', 'linux', '1', 1, 1);"));
    takeRecords();
    struct Case {
        const char* name;
        const char* sql;
        std::vector<Record> records;
    };
    const char* insert = "INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) VALUES ";
    // The cases run in order on shared state, so each sees what the one before it left. Node n has
    // rowid 1, so the new node m gets rowid 2. The later cases all hit n: one updates it, and the
    // other two change nothing and post no record.
    const std::vector<Case> cases = {
        {"a new key inserts",
         "('m', 'M', 'linux', '1', 1, 1) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name;",
         {inserted(DbTable::Nodes, 2)}},
        {"a known key takes the update branch",
         "('n', 'X', 'linux', '1', 1, 1) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name;",
         {updated(DbTable::Nodes, 1)}},
        {"an update branch whose WHERE is false changes nothing",
         "('n', 'Y', 'linux', '1', 1, 1) ON CONFLICT(uuid) DO UPDATE SET name = excluded.name WHERE false;",
         {}},
        {"do nothing changes nothing", "('n', 'Z', 'linux', '1', 1, 1) ON CONFLICT(uuid) DO NOTHING;", {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dbExec(std::string(insert) + c.sql)) << c.name;
        EXPECT_EQ(takeRecords(), c.records) << c.name;
    }
}

// Each statement inserts one row and must post exactly one RecordInserted record carrying the id
// that dbTableIdOf gives its table. Tables that map to None still post a record, with None as the
// table. Several tables share one id.
TEST_F(DbEventsTest, EveryTableCarriesItsId)
{
    struct Case {
        const char* name;
        const char* sql;
        DbTable table;
    };
    const Case cases[] = {
        {"device settings have no id", "INSERT INTO device_settings (id, sync_level) VALUES (1, '');", DbTable::None},
        {"pull cursors have no id", "INSERT INTO pull_cursors VALUES ('S', 'photos', 'c');", DbTable::None},
        {"transfers",
         "INSERT INTO transfers (photo_uuid, kind, direction, outcome, started_at) VALUES ('p', 'original', 'up', 'active', 1);",
         DbTable::Transfers},
        {"transfer batches share the transfers id",
         "INSERT INTO transfer_batches (direction, started_at) VALUES ('up', 1);", DbTable::Transfers},
        {"device cameras share the devices id", "INSERT INTO account_device_cameras VALUES (1, 1, 'cam');",
         DbTable::AccountDevices},
        {"holder checks", "INSERT INTO holder_checks (photo_uuid, asked_at) VALUES ('p', 1);", DbTable::PhotoHolders},
        {"import objects",
         "INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, captured_at, width, height, state) "
         "VALUES ('s', 'k', '', '', '', 'f', 0, 0, 0, 0, 0, 'new');",
         DbTable::Imports},
        {"pull wanted",
         "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts, last_attempt_at) "
         "VALUES ('w', 'c', '', 'f', 0, 'waiting', 0, 0);",
         DbTable::PullWanted},
        {"library", "INSERT INTO library (id, node_uuid) VALUES (1, 'n');", DbTable::Library},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dbExec(c.sql)) << c.name;
        const std::vector<Record> records = takeRecords();
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].kind, zq::EventKind::RecordInserted) << c.name;
        EXPECT_EQ(records[0].table, c.table) << c.name;
    }
}

// The mapping is called directly, without a library. Only exact names match: a change of case, a
// suffix, a shorter name or an empty string all give None.
TEST(DbTableIdOf, MatchesNamesExactly)
{
    struct Case {
        const char* table;
        DbTable id;
    };
    const Case cases[] = {
        {"camera_models", DbTable::CameraModels},
        {"cameras", DbTable::Cameras},
        {"camera_seqnums", DbTable::CameraSeqnums},
        {"photos", DbTable::Photos},
        {"ratings", DbTable::Ratings},
        {"renditions", DbTable::Renditions},
        {"camera_property_states", DbTable::CameraPropertyStates},
        {"nodes", DbTable::Nodes},
        {"capture_sessions", DbTable::CaptureSessions},
        {"tags", DbTable::Tags},
        {"photo_sessions", DbTable::PhotoSessions},
        {"pull_wanted", DbTable::PullWanted},
        {"account_devices", DbTable::AccountDevices},
        {"account_device_cameras", DbTable::AccountDevices},
        {"photo_histograms", DbTable::PhotoHistograms},
        {"library", DbTable::Library},
        {"transfers", DbTable::Transfers},
        {"transfer_batches", DbTable::Transfers},
        {"rendition_releases", DbTable::RenditionReleases},
        {"holder_checks", DbTable::PhotoHolders},
        {"photo_holders", DbTable::PhotoHolders},
        {"import_sources", DbTable::Imports},
        {"import_objects", DbTable::Imports},
        // Near misses must not borrow an id.
        {"Photos", DbTable::None},
        {"photos_v2", DbTable::None},
        {"photo", DbTable::None},
        {"transfers_v33", DbTable::None},
        {"tags_v34", DbTable::None},
        {"", DbTable::None},
        {"device_settings", DbTable::None},
        {"pull_cursors", DbTable::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::dbTableIdOf(c.table), c.id) << c.table;
}

TEST_F(DbEventsTest, DeleteWithWhereTrueAnnouncesEveryRowAndABareDeleteWouldNot)
{
    // The two account_devices rows get rowids 1 and 2, which the delete records must carry.
    ASSERT_TRUE(dbExec(
        "INSERT INTO pull_cursors VALUES ('S', 'photos', 'a'), ('S', 'tags', 'b');"
        "INSERT INTO account_devices (position, device_id, name, platform, live) VALUES (1, 'd', 'n', 'p', 1), (2, 'e', 'm', 'p', 0);"));
    takeRecords();
    ASSERT_TRUE(dbExec("DELETE FROM account_devices WHERE true;"));
    EXPECT_EQ(takeRecords(),
              (std::vector<Record>{deleted(DbTable::AccountDevices, 1), deleted(DbTable::AccountDevices, 2)}));
    // SQLite empties a table without triggers in one sweep and skips the update hook: this is the
    // form that the statement cache refuses (asserts on), shown here so the rule stays justified.
    ASSERT_TRUE(dbExec("DELETE FROM pull_cursors;"));
    // The rows are gone even though no record was posted for them.
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM pull_cursors;"), 0);
    EXPECT_TRUE(takeRecords().empty());
}

TEST_F(DbEventsTest, ReturningWriteIsAnnouncedWhenItsCursorIsReleasedEvenIfTheThreadDropsItsConnection)
{
    ASSERT_TRUE(dbExec(photoInsert("a")));
    takeRecords();
    std::thread worker([] {
        static thread_local zq::DbStatementKey update("UPDATE photos SET synced_at = ? WHERE uuid = ? RETURNING uuid;");
        {
            zq::DbCursor cursor = update.use();
            // Stepping returns the RETURNING row rather than Done. The write stays unannounced
            // until the cursor's scope ends.
            ASSERT_EQ(cursor.bindInt64(1, 7).bindText(2, "a").step(), zq::DbStep::Row);
            EXPECT_EQ(cursor.columnText(0), zq::String("a"));
        }                          // commits here
        zq::dbReleaseConnection(); // no further step or exec on this connection
    });
    worker.join();
    EXPECT_EQ(takeRecords(), std::vector<Record>{updated(DbTable::Photos, 1)});
    // Read from the main thread, the value confirms that the worker's write was committed, not
    // only announced.
    EXPECT_EQ(dbInt("SELECT synced_at FROM photos WHERE uuid = 'a';"), 7);
}

TEST_F(DbEventsTest, ThreadsEachAnnounceTheirOwnCommitsOnce)
{
    constexpr int THREADS = 4;
    constexpr int ROWS = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            static thread_local zq::DbStatementKey insert(
                "INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) VALUES (?, '', '', '', 0, 0);");
            for (int i = 0; i < ROWS; ++i) {
                zq::DbCursor cursor = insert.use();
                // Each uuid is built from the thread number and the row number, so no two inserts
                // collide on the unique uuid.
                EXPECT_EQ(cursor.bindText(1, std::to_string(t) + "-" + std::to_string(i)).step(), zq::DbStep::Done);
            }
            zq::dbReleaseConnection();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<Record> records = takeRecords();
    // Four threads of 25 autocommitted inserts each must post exactly 100 records.
    ASSERT_EQ(records.size(), size_t(THREADS * ROWS));
    std::set<int64_t> rowids;
    for (const Record& record : records) {
        EXPECT_EQ(record.kind, zq::EventKind::RecordInserted);
        EXPECT_EQ(record.table, DbTable::Nodes);
        rowids.insert(record.rowid);
    }
    // 100 distinct rowids whose largest is 100 can only be 1 to 100, so no record was doubled,
    // lost or given the wrong row.
    EXPECT_EQ(rowids.size(), size_t(THREADS * ROWS));
    EXPECT_EQ(*rowids.rbegin(), THREADS * ROWS);
}

} // namespace
