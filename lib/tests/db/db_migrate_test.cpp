// The migrator and the schema: the list check, newer and broken files, the final schema against
// a reference written out by hand, and every older version brought forward with its data.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "db/db_connection.h"
#include "db/db_migrate.h"
#include "support/library_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

namespace {

using zqtest::dbInt;
using zqtest::dbRows;

// The final schema as the file format defines it, written independently of the migrations.
constexpr const char* REFERENCE_SCHEMA = R"sql(
CREATE TABLE camera_models (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, make TEXT NOT NULL, model TEXT NOT NULL, UNIQUE (make, model));
CREATE TABLE cameras (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, model_id INTEGER NOT NULL REFERENCES camera_models(id),
  serial TEXT NOT NULL, shutter_count INTEGER NOT NULL DEFAULT 0, forgotten_at INTEGER NOT NULL DEFAULT 0,
  forgotten_updated_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE camera_seqnums (camera_uuid TEXT NOT NULL UNIQUE, next_seqnum INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE photos (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, camera_id INTEGER NOT NULL REFERENCES cameras(id),
  seqnum INTEGER NOT NULL, camera_filename TEXT NOT NULL, captured_at INTEGER NOT NULL, width INTEGER NOT NULL,
  height INTEGER NOT NULL, source INTEGER NOT NULL DEFAULT 0, format INTEGER NOT NULL DEFAULT 0,
  capture_mode INTEGER NOT NULL DEFAULT 0, capture_group INTEGER NOT NULL DEFAULT 0, recorded_at INTEGER NOT NULL DEFAULT 0,
  synced_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER NOT NULL DEFAULT 0, files_deleted_at INTEGER NOT NULL DEFAULT 0,
  origin INTEGER NOT NULL DEFAULT 0);
CREATE TABLE ratings (photo_uuid TEXT NOT NULL UNIQUE REFERENCES photos(uuid), rating INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  synced_at INTEGER NOT NULL DEFAULT 0, culled_at INTEGER NOT NULL DEFAULT 0, culled_updated_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE renditions (id INTEGER PRIMARY KEY, photo_uuid TEXT NOT NULL REFERENCES photos(uuid), kind TEXT NOT NULL,
  byte_size INTEGER NOT NULL, width INTEGER, height INTEGER, content_hash TEXT, path TEXT NOT NULL,
  format INTEGER NOT NULL DEFAULT 0, camera_filename TEXT NOT NULL DEFAULT '', synced_at INTEGER NOT NULL DEFAULT 0,
  referenced INTEGER NOT NULL DEFAULT 0);
CREATE TABLE camera_property_states (id INTEGER PRIMARY KEY, camera_uuid TEXT NOT NULL, property TEXT NOT NULL, data BLOB NOT NULL,
  UNIQUE (camera_uuid, property));
CREATE TABLE nodes (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, name TEXT NOT NULL, platform TEXT NOT NULL,
  app_version TEXT NOT NULL, first_seen_at INTEGER NOT NULL, last_seen_at INTEGER NOT NULL);
CREATE TABLE capture_sessions (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, number INTEGER NOT NULL, name TEXT NOT NULL,
  photographer TEXT NOT NULL, started_at INTEGER NOT NULL, synced_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE tags (target INTEGER NOT NULL, target_uuid TEXT NOT NULL, tag TEXT NOT NULL, tag_key TEXT NOT NULL,
  created_at INTEGER NOT NULL, deleted_at INTEGER NOT NULL DEFAULT 0, synced_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (target, target_uuid, tag_key));
CREATE TABLE photo_sessions (photo_uuid TEXT NOT NULL UNIQUE REFERENCES photos(uuid), session_uuid TEXT NOT NULL,
  updated_at INTEGER NOT NULL, synced_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE pull_cursors (server TEXT NOT NULL, kind TEXT NOT NULL, cursor TEXT NOT NULL, PRIMARY KEY (server, kind));
CREATE TABLE pull_wanted (photo_uuid TEXT NOT NULL PRIMARY KEY, camera_uuid TEXT NOT NULL, stored_filename TEXT NOT NULL,
  camera_filename TEXT NOT NULL, captured_at INTEGER NOT NULL, outcome TEXT NOT NULL, attempts INTEGER NOT NULL,
  last_attempt_at INTEGER NOT NULL, thumbnail_path TEXT NOT NULL DEFAULT '', bytes_done INTEGER NOT NULL DEFAULT 0,
  bytes_total INTEGER NOT NULL DEFAULT 0, requested INTEGER NOT NULL DEFAULT 0);
CREATE TABLE device_settings (id INTEGER PRIMARY KEY CHECK (id = 1), sync_level TEXT NOT NULL,
  transfer_history_days INTEGER NOT NULL DEFAULT 7, session_uuid TEXT NOT NULL DEFAULT '');
CREATE TABLE account_devices (position INTEGER NOT NULL PRIMARY KEY, device_id TEXT NOT NULL, name TEXT NOT NULL,
  platform TEXT NOT NULL, live INTEGER NOT NULL, reports_cameras INTEGER NOT NULL DEFAULT 0, paired_at INTEGER NOT NULL DEFAULT 0,
  last_seen_at INTEGER NOT NULL DEFAULT 0, held_originals INTEGER NOT NULL DEFAULT 0,
  held_original_bytes INTEGER NOT NULL DEFAULT 0, held_displays INTEGER NOT NULL DEFAULT 0);
CREATE TABLE account_device_cameras (device_position INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL,
  PRIMARY KEY (device_position, position));
CREATE TABLE damaged_pictures (photo_uuid TEXT NOT NULL PRIMARY KEY, found_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE transfer_byte_totals (direction TEXT NOT NULL PRIMARY KEY, bytes INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE photo_histograms (photo_uuid TEXT NOT NULL PRIMARY KEY, total INTEGER NOT NULL, bins BLOB NOT NULL,
  synced_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE library (id INTEGER PRIMARY KEY CHECK (id = 1), node_uuid TEXT NOT NULL, server TEXT NOT NULL DEFAULT '',
  account_id TEXT NOT NULL DEFAULT '', sync_state TEXT NOT NULL DEFAULT 'off', holdings_token TEXT NOT NULL DEFAULT '',
  server_reached INTEGER NOT NULL DEFAULT 1);
CREATE TABLE transfers (id INTEGER PRIMARY KEY, photo_uuid TEXT NOT NULL, kind TEXT NOT NULL, direction TEXT NOT NULL,
  outcome TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', bytes_done INTEGER NOT NULL DEFAULT 0,
  bytes_total INTEGER NOT NULL DEFAULT 0, started_at INTEGER NOT NULL, finished_at INTEGER NOT NULL DEFAULT 0,
  UNIQUE (photo_uuid, kind, direction));
CREATE TABLE transfer_batches (id INTEGER PRIMARY KEY, direction TEXT NOT NULL UNIQUE, started_at INTEGER NOT NULL);
CREATE TABLE rendition_releases (id INTEGER PRIMARY KEY, photo_uuid TEXT NOT NULL, kind TEXT NOT NULL, queued_at INTEGER NOT NULL,
  UNIQUE (photo_uuid, kind));
CREATE TABLE holder_checks (id INTEGER PRIMARY KEY, photo_uuid TEXT NOT NULL UNIQUE, asked_at INTEGER NOT NULL,
  answered_at INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0);
CREATE TABLE photo_holders (id INTEGER PRIMARY KEY, photo_uuid TEXT NOT NULL, kind TEXT NOT NULL, position INTEGER NOT NULL,
  device_id TEXT NOT NULL, name TEXT NOT NULL, live INTEGER NOT NULL, is_you INTEGER NOT NULL, last_seen_at INTEGER NOT NULL);
CREATE TABLE import_sources (source TEXT NOT NULL PRIMARY KEY, kind TEXT NOT NULL, camera_uuid TEXT NOT NULL, path TEXT NOT NULL,
  state TEXT NOT NULL, scanned_at INTEGER NOT NULL, objects INTEGER NOT NULL, kept INTEGER NOT NULL DEFAULT 0,
  listing INTEGER NOT NULL DEFAULT 0, new_objects INTEGER NOT NULL DEFAULT 0, folders INTEGER NOT NULL DEFAULT 0);
CREATE TABLE import_objects (source TEXT NOT NULL, key TEXT NOT NULL, camera_uuid TEXT NOT NULL, volume TEXT NOT NULL,
  folder TEXT NOT NULL, filename TEXT NOT NULL, format INTEGER NOT NULL, byte_size INTEGER NOT NULL, captured_at INTEGER NOT NULL,
  width INTEGER NOT NULL, height INTEGER NOT NULL, pair_key TEXT NOT NULL DEFAULT '', state TEXT NOT NULL,
  photo_uuid TEXT NOT NULL DEFAULT '', thumbnail BLOB, modified_at INTEGER NOT NULL DEFAULT 0, changed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (source, key));
CREATE TABLE transfer_activity (photo_uuid TEXT NOT NULL PRIMARY KEY,
  down_thumbnail TEXT NOT NULL, down_thumbnail_at INTEGER NOT NULL, down_thumbnail_why TEXT NOT NULL,
  down_display TEXT NOT NULL, down_display_at INTEGER NOT NULL, down_display_why TEXT NOT NULL,
  down_original TEXT NOT NULL, down_original_at INTEGER NOT NULL, down_original_why TEXT NOT NULL,
  up_thumbnail TEXT NOT NULL, up_thumbnail_at INTEGER NOT NULL, up_thumbnail_why TEXT NOT NULL,
  up_display TEXT NOT NULL, up_display_at INTEGER NOT NULL, up_display_why TEXT NOT NULL,
  up_original TEXT NOT NULL, up_original_at INTEGER NOT NULL, up_original_why TEXT NOT NULL,
  active_direction TEXT NOT NULL, active_done INTEGER NOT NULL, active_total INTEGER NOT NULL, active_at INTEGER NOT NULL,
  moved_at INTEGER NOT NULL, failed_up_at INTEGER NOT NULL, wanted INTEGER NOT NULL, want_outcome TEXT NOT NULL,
  want_attempts INTEGER NOT NULL, want_done INTEGER NOT NULL, want_total INTEGER NOT NULL, want_tried_at INTEGER NOT NULL,
  recorded INTEGER NOT NULL, unsent INTEGER NOT NULL, captured_at INTEGER NOT NULL, byte_size INTEGER NOT NULL,
  settled_state TEXT NOT NULL, settled_direction TEXT NOT NULL) WITHOUT ROWID;
CREATE VIRTUAL TABLE photo_search USING fts5(text, tokenize = 'trigram', columnsize = 0);
CREATE TABLE photo_search_pending (id INTEGER PRIMARY KEY) WITHOUT ROWID;
CREATE INDEX tags_by_key ON tags (tag_key, target, target_uuid);
CREATE INDEX photo_sessions_by_session ON photo_sessions (session_uuid, photo_uuid);
CREATE INDEX transfers_finished ON transfers (finished_at);
CREATE INDEX transfers_moving ON transfers (direction, outcome, finished_at, kind, bytes_done, bytes_total);
CREATE INDEX photo_holders_photo ON photo_holders (photo_uuid);
CREATE INDEX photos_by_camera_time ON photos (camera_id, captured_at);
CREATE INDEX photos_arrival ON photos (COALESCE(NULLIF(recorded_at, 0), captured_at), uuid) WHERE deleted_at = 0;
CREATE INDEX photos_deleted ON photos (uuid) WHERE deleted_at != 0;
CREATE INDEX photos_unsent ON photos (uuid) WHERE synced_at = 0 AND deleted_at = 0;
CREATE INDEX renditions_photo ON renditions (photo_uuid, kind);
CREATE INDEX photos_by_time ON photos (captured_at, id) WHERE deleted_at = 0;
CREATE INDEX photos_by_arrival_time ON photos (COALESCE(NULLIF(recorded_at, 0), captured_at), captured_at, id, uuid)
    WHERE deleted_at = 0;
CREATE INDEX photos_by_camera_name ON photos (camera_id, camera_filename, captured_at, id) WHERE deleted_at = 0;
CREATE INDEX ratings_marked ON ratings (culled_at) WHERE culled_at != 0;
CREATE INDEX ratings_by_rating ON ratings (rating, photo_uuid);
CREATE INDEX renditions_kinds ON renditions (kind, byte_size);
CREATE INDEX renditions_unsent ON renditions (photo_uuid) WHERE synced_at = 0;
CREATE INDEX import_objects_changed ON import_objects (source, changed);
CREATE INDEX import_objects_pair ON import_objects (source, pair_key, state, folder);
CREATE INDEX import_objects_newest ON import_objects (source, pair_key, captured_at DESC, key);
CREATE INDEX transfer_activity_live ON transfer_activity (photo_uuid)
    WHERE settled_state != '' OR want_outcome != '' OR unsent != 0 OR failed_up_at >= 0;
CREATE INDEX transfer_activity_done ON transfer_activity (moved_at, byte_size, photo_uuid, captured_at, settled_state,
    want_outcome, unsent, failed_up_at, recorded)
    WHERE settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at < 0 AND recorded = 1;
CREATE INDEX transfer_activity_done_size ON transfer_activity (byte_size, moved_at, photo_uuid, captured_at,
    settled_state, want_outcome, unsent, failed_up_at, recorded)
    WHERE settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at < 0 AND recorded = 1;
CREATE INDEX transfers_done ON transfers (finished_at, bytes_done, outcome) WHERE outcome = 'done';
CREATE INDEX transfers_done_by_direction ON transfers (direction, finished_at, photo_uuid, bytes_done, outcome)
    WHERE outcome = 'done';
)sql";

// Columns (with type, NOT NULL, default and key position), indexes (with their columns, unique
// and partial flags) and the names of views and triggers: everything a schema promises.
std::vector<std::string> schemaOf(zq::DbConnection& connection)
{
    // Each entry is a plain string prefixed with its table name, so two schemas compare with a
    // single vector equality and a mismatch shows the one line that differs. Tables the FTS5
    // module makes for photo_search have ordinary names, so they are listed and compared like any
    // other table.
    std::vector<std::string> out;
    // Names starting with sqlite_ belong to SQLite itself and are skipped, so they never count as
    // a difference between the fresh file and the reference.
    for (const std::string& table :
         dbRows(connection,
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name;")) {
        // One row per column, read as name|type|notnull|dflt_value|pk, where pk is the column's
        // 1-based place in the primary key or 0. For example, "cameras:
        // shutter_count|INTEGER|1|0|0".
        for (const std::string& column : dbRows(
                 connection, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "');"))
            out.push_back(table + ": " + column);
        for (const std::string& index : dbRows(connection, "SELECT name, \"unique\", partial FROM pragma_index_list('" +
                                                               table + "') ORDER BY name;")) {
            // The index name is the text before the first '|'. It is looked up again below to list
            // the index's key columns.
            const std::string name = index.substr(0, index.find('|'));
            std::string columns;
            // Key columns come in key order. An expression column has no name and shows as
            // "<expr>", so expression indexes such as photos_arrival are compared by the number
            // and place of their expressions, not by the expression text.
            for (const std::string& column :
                 dbRows(connection, "SELECT coalesce(name, '<expr>') FROM pragma_index_info('" + name + "');"))
                columns += column + ",";
            // SQLite numbers the automatic indexes in declaration order, which is not part of
            // the format: name them by their columns.
            const std::string shown = name.rfind("sqlite_autoindex_", 0) == 0 ? "auto" : name;
            // The kept tail starts with the '|', so a line reads, for example, "tags index
            // tags_by_key|0|0 (tag_key,target,target_uuid,)". Each column is followed by a comma,
            // including the last. Two automatic indexes on one table stay apart through their
            // column lists.
            out.push_back(table + " index " + shown + index.substr(index.find('|')) + " (" + columns + ")");
        }
        if (dbRows(connection,
                   "SELECT 1 FROM sqlite_master WHERE name = '" + table + "' AND sql LIKE '%WITHOUT ROWID%';")
                .size())
            out.push_back(table + " without rowid");
    }
    // Views and triggers are compared by type and name only; their bodies are not looked at here.
    for (const std::string& other : dbRows(
             connection, "SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('view', 'trigger') ORDER BY 1;"))
        out.push_back(other);
    // sqlite_master lists objects in creation order, which differs between a fresh file and one
    // built up by many steps. Sorting removes that difference.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets its own temporary directory, captured log and one connection. makeFileAt may be
// called many times in one test, and each call replaces the file.
struct MigrateTest : ::testing::Test {
    // A file made by the first `version` steps only.
    void makeFileAt(int version)
    {
        // The handle is closed and the file deleted, so the next open starts from an empty file
        // rather than whatever the previous case left.
        connection.close();
        std::filesystem::remove(path());
        ASSERT_TRUE(connection.openPath(path()));
        // first(n) keeps the first n steps. The real list numbers its steps 1..55 with no gaps, so
        // the file ends at exactly user_version == version; version 0 runs no step. A failed
        // ASSERT here only leaves this helper, and the calling test keeps running.
        ASSERT_TRUE(zq::dbMigrate(connection, zq::dbMigrations().first(static_cast<size_t>(version))));
        ASSERT_EQ(dbInt(connection, "PRAGMA user_version;"), version);
    }
    // The two-argument call runs the whole list with the migrator's own parameters. The cursor
    // tests show those bind :staging_url, since a call with an empty parameter list fails at that
    // step.
    bool migrate() { return zq::dbMigrate(connection, zq::dbMigrations()); }
    bool exec(const std::string& sql) { return connection.exec(sql); }
    std::vector<std::string> rows(const std::string& sql) { return dbRows(connection, sql); }
    // Same file name as DbFixture::dbPath, inside this test's own directory.
    std::string path() const { return (dir / "quorin_db.sqlite").string(); }

    zqtest::TempDir dir;
    zqtest::LogCapture log;
    zq::DbConnection connection;
};

// The count 55 also appears in makeFileAt(55), the "v55" log texts, the refusal message and the
// loop bound below. Adding a step means updating all of them together.
TEST_F(MigrateTest, ListHasAscendingStepsWithSql)
{
    const auto list = zq::dbMigrations();
    ASSERT_EQ(list.size(), 55u);
    for (size_t i = 0; i < list.size(); ++i) {
        // Versions must run 1, 2, 3... in the shipped list. makeFileAt relies on that, even though
        // the check itself allows gaps.
        EXPECT_EQ(list[i].version, int32_t(i + 1));
        // length must equal the real text length, so a step whose text and length disagree is
        // caught here.
        EXPECT_EQ(std::strlen(list[i].sql), list[i].length);
    }
    EXPECT_TRUE(zq::dbCheckMigrations(list));
}

// Every broken list is refused both by the check and by the migrator. Each call logs the message
// once, hence a count of 2 per case. No table appears afterwards, even for "out of order", whose
// v1 step alone would have run, so the whole list is checked before any step.
TEST_F(MigrateTest, BrokenListsFailBeforeAnySqlRuns)
{
    zqtest::ExpectedErrors expected{"db: migration "};
    // "CREATE TABLE t (x);" is 19 characters, matching the length fields below, so only the
    // version or the text makes each list bad.
    constexpr char SQL[] = "CREATE TABLE t (x);";
    struct Case {
        const char* name;
        std::vector<zq::DbMigration> list;
        std::string message;
    };
    // The zero-filled case stands for an array declared larger than its entries: the extra slots
    // have version 0 and null text, and the ordering rule catches them before the text rule. Both
    // empty and null text give "has no SQL".
    const std::vector<Case> cases = {
        {"out of order",
         {{1, SQL, 19}, {3, SQL, 19}, {2, SQL, 19}},
         "db: migration list is not ascending - v2 follows v3 (a gap at the end usually means the array size and the entries disagree)"},
        {"repeated version",
         {{1, SQL, 19}, {1, SQL, 19}},
         "db: migration list is not ascending - v1 follows v1 (a gap at the end usually means the array size and the entries disagree)"},
        {"zero-filled tail of an oversized array",
         {{1, SQL, 19}, {0, nullptr, 0}},
         "db: migration list is not ascending - v0 follows v1 (a gap at the end usually means the array size and the entries disagree)"},
        {"empty text", {{1, SQL, 19}, {2, "", 0}}, "db: migration v2 has no SQL"},
        {"no text", {{1, nullptr, 0}}, "db: migration v1 has no SQL"},
    };
    // Opening the path creates an empty file; sqlite_master must stay empty after each refused
    // case.
    ASSERT_TRUE(connection.openPath(path()));
    for (const Case& c : cases) {
        EXPECT_FALSE(zq::dbCheckMigrations(c.list)) << c.name;
        EXPECT_FALSE(zq::dbMigrate(connection, c.list)) << c.name;
        EXPECT_EQ(log.count(c.message), 2u) << c.name;
        EXPECT_TRUE(rows("SELECT name FROM sqlite_master;").empty()) << c.name;
    }
    // Gaps are allowed.
    EXPECT_TRUE(zq::dbCheckMigrations(std::vector<zq::DbMigration>{{2, SQL, 19}, {7, SQL, 19}}));
}

TEST_F(MigrateTest, FailedStepKeepsTheStepsBeforeItAndTheNextOpenResumes)
{
    zqtest::ExpectedErrors expected{"syntax error"};
    // The second step's first statement is valid and its second is not. Its length is 19 + 1 + 20
    // = 40.
    const std::vector<zq::DbMigration> broken = {{1, "CREATE TABLE a (x);", 19},
                                                 {2, "CREATE TABLE b (x); CREATE TABLE nope (;", 40},
                                                 {3, "CREATE TABLE c (x);", 19}};
    ASSERT_TRUE(connection.openPath(path()));
    EXPECT_FALSE(zq::dbMigrate(connection, broken));
    // The version stays at 1 and table b is absent even though its CREATE came before the syntax
    // error. A step's statements and its version bump are kept or lost together.
    EXPECT_EQ(dbInt(connection, "PRAGMA user_version;"), 1);
    EXPECT_EQ(rows("SELECT name FROM sqlite_master ORDER BY name;"), std::vector<std::string>{"a"});
    // A failed walk logs no "migrated" line.
    EXPECT_EQ(log.count("db: migrated schema v0 -> v3"), 0u);

    const std::vector<zq::DbMigration> mended = {
        {1, "CREATE TABLE a (x);", 19}, {2, "CREATE TABLE b (x);", 19}, {3, "CREATE TABLE c (x);", 19}};
    // The rerun starts from v1, so only steps 2 and 3 run. Rerunning step 1 would fail, because
    // its CREATE TABLE a has no IF NOT EXISTS and the table already exists.
    EXPECT_TRUE(zq::dbMigrate(connection, mended));
    EXPECT_EQ(dbInt(connection, "PRAGMA user_version;"), 3);
    EXPECT_EQ(log.count("db: migrated schema v1 -> v3"), 1u);
}

// A file stamped 56 by a later build is refused with no change to its version or schema.
TEST_F(MigrateTest, NewerFileIsRefusedAndLeftAlone)
{
    zqtest::ExpectedErrors expected{"is newer than this build"};
    makeFileAt(55);
    // user_version is raised directly, so the schema stays the v55 one while the stamp says 56.
    ASSERT_TRUE(exec("PRAGMA user_version = 56;"));
    const std::vector<std::string> before = schemaOf(connection);
    EXPECT_FALSE(migrate());
    EXPECT_EQ(log.count("db: file schema v56 is newer than this build (v55)"), 1u);
    EXPECT_EQ(dbInt(connection, "PRAGMA user_version;"), 56);
    EXPECT_EQ(schemaOf(connection), before);
}

// Files the walk must leave exactly as they are: a current one (nothing to run, nothing to say)
// and an empty one whose version no build ever wrote, which must not be taken for a new file.
TEST_F(MigrateTest, CurrentOrImpossibleVersionRunsNoStep)
{
    // madeAt is how many steps build the file, userVersion is then written over the stamp, and
    // opens is the result migrate must return.
    struct Case {
        const char* name;
        int madeAt;
        int userVersion;
        bool opens;
    };
    // Both negative cases are empty files (madeAt 0), which would otherwise look like a new file
    // to be built from step 1. user_version is a 32-bit signed value in SQLite, so INT32_MIN is
    // the lowest it can hold.
    const Case cases[] = {
        {"a current file runs nothing and logs nothing", 55, 55, true},
        {"a negative version is refused", 0, -1, false},
        {"the lowest version is refused too", 0, std::numeric_limits<int32_t>::min(), false},
    };
    for (const Case& c : cases) {
        makeFileAt(c.madeAt);
        ASSERT_TRUE(exec("PRAGMA user_version = " + std::to_string(c.userVersion) + ";")) << c.name;
        const std::vector<std::string> before = schemaOf(connection);
        // Only the accepted case must log nothing; a refusal logs an error line.
        const size_t linesBefore = log.lines().size();
        EXPECT_EQ(migrate(), c.opens) << c.name;
        EXPECT_EQ(dbInt(connection, "PRAGMA user_version;"), c.userVersion) << c.name;
        EXPECT_EQ(schemaOf(connection), before) << c.name;
        if (c.opens) {
            EXPECT_EQ(log.lines().size(), linesBefore) << c.name;
        }
    }
}

// Building from empty logs the single line v0 -> v55.
TEST_F(MigrateTest, NewFileMatchesTheReferenceSchema)
{
    makeFileAt(55);
    EXPECT_EQ(log.count("db: migrated schema v0 -> v55"), 1u);
    // The reference is built in memory from REFERENCE_SCHEMA alone, so it has tables and indexes
    // only. Views and triggers come only from the migrations and are added below by name.
    zq::DbConnection reference;
    ASSERT_TRUE(reference.open(":memory:", zq::DbConnection::OPEN_FLAGS | 0x80 /* SQLITE_OPEN_MEMORY */));
    ASSERT_TRUE(reference.exec(REFERENCE_SCHEMA));
    std::vector<std::string> expected = schemaOf(reference);
    // Eleven views are expected by name.
    for (const char* view : {"library_held", "transfer_activity_of", "transfer_facts", "photo_search_text",
                             "photo_search_stale", "photo_search_fold", "photo_paths", "photo_originals",
                             "transfer_history_since", "transfer_facts_live", "transfer_facts_done"})
        expected.push_back(std::string("view ") + view);
    // Four tables times added, changed and gone make twelve triggers that keep the
    // transfer_activity copy up to date.
    for (const char* table : {"transfers", "pull_wanted", "photos", "renditions"})
        for (const char* what : {"added", "changed", "gone"})
            expected.push_back(std::string("trigger ") + table + "_activity_" + what);
    // Seven tables times three events make 21 triggers that mark photos for the search index.
    for (const char* table :
         {"photos", "tags", "renditions", "photo_sessions", "capture_sessions", "cameras", "camera_models"})
        for (const char* what : {"added", "changed", "gone"})
            expected.push_back(std::string("trigger ") + table + "_search_" + what);
    for (const char* what : {"added", "changed", "gone"})
        expected.push_back(std::string("trigger transfers_bytes_") + what);
    expected.push_back("trigger photo_search_refresh");
    expected.push_back("trigger photo_search_folded");
    // Sorted the same way schemaOf sorts, so the two vectors line up entry by entry.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(schemaOf(connection), expected);
    // The stored copy keeps the view's column order, because the triggers copy rows with *.
    EXPECT_EQ(rows("SELECT group_concat(name) FROM pragma_table_info('transfer_activity');"),
              rows("SELECT group_concat(name) FROM pragma_table_info('transfer_activity_of');"));
}

// Puts one row into every table of the file as it stands, whatever its version.
void seedEveryTable(zq::DbConnection& connection)
{
    // Every TEXT column gets 'v', every BLOB x'00', and every other column, including ids, gets 1.
    // Because of that, references line up across tables: model_id 1 finds camera_models id 1, and
    // photo_uuid 'v' finds photos uuid 'v'. CHECK (id = 1) rows are satisfied too.
    for (const std::string& table :
         dbRows(connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';")) {
        // The prefix test also skips photo_search_pending and the FTS5 tables of photo_search.
        if (table == "transfer_activity" || table.rfind("photo_search", 0) == 0)
            continue; // kept by triggers (the search index with its own tables)
        std::string names;
        std::string values;
        for (const std::string& column :
             dbRows(connection, "SELECT name, type FROM pragma_table_info('" + table + "');")) {
            const std::string name = column.substr(0, column.find('|'));
            // A column declared without a type has an empty type and gets 1. Types are compared
            // exactly as declared, in upper case.
            const std::string type = column.substr(column.find('|') + 1);
            names += (names.empty() ? "" : ", ") + name;
            values += values.empty() ? "" : ", ";
            values += type == "TEXT" ? "'v'" : type == "BLOB" ? "x'00'" : "1";
        }
        // A failed ASSERT returns only from this helper; the caller's own checks still run on
        // whatever was seeded.
        ASSERT_TRUE(connection.exec("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ");")) << table;
    }
}

TEST_F(MigrateTest, EveryOlderVersionWithDataReachesTheSameSchema)
{
    // The fresh v55 schema is the target that every older file must reach.
    makeFileAt(55);
    const std::vector<std::string> fresh = schemaOf(connection);
    // Each pass rebuilds the file from scratch at one older version, seeds it, and migrates it
    // forward.
    for (int version = 0; version < 55; ++version) {
        SCOPED_TRACE("from v" + std::to_string(version));
        makeFileAt(version);
        seedEveryTable(connection);
        std::map<std::string, std::vector<std::string>> before;
        // Counts are taken for the tables that exist at this version only. Tables that later steps
        // add are not compared.
        for (const std::string& table : rows("SELECT name FROM sqlite_master WHERE type = 'table';"))
            before[table] = rows("SELECT COUNT(*) FROM " + table + ";");
        ASSERT_TRUE(migrate());
        EXPECT_EQ(dbInt(connection, "PRAGMA user_version;"), 55);
        // From v0, makeFileAt(0) runs no step and logs nothing, but the makeFileAt(55) above
        // already logged "v0 -> v55" once. The migration adds the second line. Other versions log
        // their own vN -> v55 line once.
        EXPECT_EQ(log.count("db: migrated schema v" + std::to_string(version) + " -> v55"), version == 0 ? 2u : 1u);
        EXPECT_EQ(schemaOf(connection), fresh);
        // Every index rebuilt on the way holds exactly the rows of its table.
        EXPECT_EQ(rows("PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        // Rows survive in every table that lives on (the cursor moves to its successor).
        for (const auto& [table, count] : before) {
            // These three tables are dropped or replaced by later steps, so their row counts are
            // not compared.
            if (table == "pull_state" || table == "card_objects" || table == "card_scans")
                continue;
            EXPECT_EQ(rows("SELECT COUNT(*) FROM " + table + ";"), count) << table;
        }
        // The seeded pull_state row has server 'v' and cursor 'v'. 'v' is not the staging address,
        // so the server stays 'v', and the moved row gains kind 'photos': "v|photos|v".
        if (before.count("pull_state")) {
            EXPECT_EQ(rows("SELECT server, kind, cursor FROM pull_cursors ORDER BY kind;"),
                      std::vector<std::string>{"v|photos|v"});
        }
        // The stored copy must equal the view row for row. The WITHOUT ROWID table is read in
        // photo_uuid order, which matches the ORDER BY on the view.
        EXPECT_EQ(rows("SELECT * FROM transfer_activity;"),
                  rows("SELECT * FROM transfer_activity_of ORDER BY photo_uuid;"));
        // The running sums start from the transfers the file already holds.
        EXPECT_EQ(rows("SELECT direction, bytes FROM transfer_byte_totals WHERE direction IN ('down', 'up') "
                       "ORDER BY direction;"),
                  rows("SELECT d.direction, COALESCE(SUM(t.bytes_done), 0) FROM (SELECT 'down' AS direction UNION "
                       "SELECT 'up') AS d LEFT JOIN transfers AS t ON t.direction = d.direction GROUP BY d.direction "
                       "ORDER BY d.direction;"));
        // The index is filled whole by the step that makes it; a file that has it keeps its pending marks.
        if (version < 47) {
            // The FTS rowid is the photo's id.
            EXPECT_EQ(rows("SELECT rowid, text FROM photo_search;"),
                      rows("SELECT id, text FROM photo_search_text ORDER BY id;"));
            EXPECT_EQ(rows("SELECT count(*) FROM photo_search_pending;"), std::vector<std::string>{"0"});
        }
    }
}

// Rows of one target whose tags fold to the same key collapse into one row. The spelling is chosen
// library-wide: 'Sunset' has the earliest creation (100), so p2's SUNSET and s1's sunset both
// become 'Sunset'. 'Straße' (10) beats 'STRASSE' (20).
TEST_F(MigrateTest, TagsMergeByTheirCaseFoldedKey)
{
    makeFileAt(33);
    // tag_key is not given, because the v33 file predates it; the migration derives it.
    ASSERT_TRUE(exec(R"sql(
        INSERT INTO tags (target, target_uuid, tag, created_at, synced_at, deleted_at) VALUES
          (0, 'p1', 'Sunset', 100, 50, 0),
          (0, 'p1', 'sunset', 200, 0, 150),
          (0, 'p2', 'SUNSET', 300, 40, 0),
          (0, 'p2', 'Straße', 10, 5, 0),
          (0, 'p2', 'STRASSE', 20, 7, 3),
          (2, 's1', 'sunset', 190, 0, 0),
          (0, 'p3', 'beach', 5, 9, 0);
    )sql"));
    ASSERT_TRUE(migrate());
    EXPECT_EQ(
        rows(
            "SELECT target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at FROM tags ORDER BY target, target_uuid, tag_key;"),
        (std::vector<std::string>{
            "0|p1|Sunset|sunset|200|150|0", // both spellings, newest creation, unsent wins
            "0|p2|Straße|strasse|20|3|7",   // sharp s folds to ss; all sent: the latest stamp
            "0|p2|Sunset|sunset|300|0|40",  // the library-wide first spelling
            "0|p3|beach|beach|5|0|9",
            "2|s1|Sunset|sunset|190|0|0", // one spelling across targets: the earliest created
        }));
    // The merge must leave no temporary table or index behind.
    EXPECT_TRUE(rows("SELECT name FROM sqlite_temp_master;").empty());
    // Only tags_by_key remains among the indexes with SQL text; automatic key indexes have none
    // and are left out by the IS NOT NULL.
    EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tags' AND sql IS NOT NULL;"),
              std::vector<std::string>{"tags_by_key"});
}

TEST_F(MigrateTest, TransfersBecomeRowidTablesWithTheirRows)
{
    // Both duplicate inserts below are meant to fail on their UNIQUE constraints.
    zqtest::ExpectedErrors expected{"UNIQUE constraint failed: transfer"};
    makeFileAt(32);
    ASSERT_TRUE(exec(R"sql(
        INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at) VALUES
          ('b', 'original', 'up', 'failed', 'Interrupted', 5, 10, 100, 200),
          ('a', 'thumbnail', 'down', 'done', '', 3, 3, 50, 60);
        INSERT INTO transfer_batches (direction, started_at) VALUES ('up', 7), ('down', 8);
    )sql"));
    // In the activity copy, 'a' has down_thumbnail done with moved_at 60 (its finished_at) and
    // failed_up_at -1, since nothing of it failed upward. 'b' has up_original failed with its
    // reason, and both moved_at and failed_up_at are 200.
    ASSERT_TRUE(migrate());
    // id > 0 shows each moved row got a real rowid, without depending on which number it got.
    EXPECT_EQ(
        rows(
            "SELECT id > 0, photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at FROM transfers ORDER BY photo_uuid;"),
        (std::vector<std::string>{"1|a|thumbnail|down|done||3|3|50|60",
                                  "1|b|original|up|failed|Interrupted|5|10|100|200"}));
    EXPECT_EQ(rows("SELECT direction, started_at FROM transfer_batches ORDER BY direction;"),
              (std::vector<std::string>{"down|8", "up|7"}));
    // The rebuilt table keeps UNIQUE (photo_uuid, kind, direction), so a second a/thumbnail/down
    // row is refused.
    EXPECT_FALSE(exec(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, started_at) VALUES ('a', 'thumbnail', 'down', 'x', 1);"));
    // direction stays UNIQUE in the rebuilt batches table.
    EXPECT_FALSE(exec("INSERT INTO transfer_batches (direction, started_at) VALUES ('up', 1);"));
    // The rebuilt transfers feed the activity copy made later.
    EXPECT_EQ(
        rows(
            "SELECT photo_uuid, down_thumbnail, up_original, up_original_why, moved_at, failed_up_at FROM transfer_activity ORDER BY 1;"),
        (std::vector<std::string>{"a|done|||60|-1", "b||failed|Interrupted|200|200"}));
}

TEST_F(MigrateTest, PullCursorsMoveToTheStagingLetter)
{
    // At v17, cursors still live in pull_state. The row under the staging address moves to
    // pull_cursors under 'S' with kind 'photos'.
    makeFileAt(17);
    ASSERT_TRUE(exec("INSERT INTO pull_state (id, server, cursor) VALUES (1, '" ZQ_STAGING_URL "', 'c1');"));
    ASSERT_TRUE(migrate());
    EXPECT_EQ(rows("SELECT server, kind, cursor FROM pull_cursors;"), std::vector<std::string>{"S|photos|c1"});

    // A file that already kept a cursor under the letter keeps that one.
    makeFileAt(29);
    // At v29, the staging address with or without a trailing '/' maps to 'S'. The existing 'S'
    // photos cursor 'new' wins over 'old', the tags cursor moves as is, and the other server's row
    // is untouched.
    ASSERT_TRUE(exec("INSERT INTO pull_cursors VALUES ('" ZQ_STAGING_URL "/', 'photos', 'old'), ('S', 'photos', 'new'),"
                     " ('" ZQ_STAGING_URL "', 'tags', 't'), ('https://elsewhere.invalid', 'photos', 'x');"));
    ASSERT_TRUE(migrate());
    EXPECT_EQ(rows("SELECT server, kind, cursor FROM pull_cursors ORDER BY server, kind;"),
              (std::vector<std::string>{"S|photos|new", "S|tags|t", "https://elsewhere.invalid|photos|x"}));
}

// The address comes from the build; one holding a quote must neither break nor steer the step.
TEST_F(MigrateTest, StagingAddressIsBoundAsAValue)
{
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"a quote would end the string literal", "https://o'neil.invalid"},
        {"a quote followed by SQL would run it", "x'); DELETE FROM pull_cursors WHERE ('1' = '1"},
    };
    for (const Case& c : cases) {
        makeFileAt(29);
        {
            // The rows are stored through a bound parameter, so each address is kept exactly,
            // quote included. The block ends the cursor before the migration runs.
            zq::DbCursor cursor(
                connection.statement("INSERT INTO pull_cursors VALUES (?1, 'photos', 'a'), "
                                     "(?1 || '/', 'tags', 't'), ('https://elsewhere.invalid', 'photos', 'x');"),
                nullptr);
            cursor.bindText(1, c.url);
            ASSERT_EQ(cursor.step(), zq::DbStep::Done) << c.name;
        }
        // The migration gets the same address as a named parameter. Both quoted addresses must
        // match their rows and turn into 'S', while the elsewhere row survives, so the DELETE text
        // in the second case never runs.
        const zq::DbMigrationParameter parameters[] = {{":staging_url", c.url}};
        ASSERT_TRUE(zq::dbMigrate(connection, zq::dbMigrations(), parameters)) << c.name;
        EXPECT_EQ(rows("SELECT server, kind, cursor FROM pull_cursors ORDER BY server, kind;"),
                  (std::vector<std::string>{"S|photos|a", "S|tags|t", "https://elsewhere.invalid|photos|x"}))
            << c.name;
    }
}

TEST_F(MigrateTest, StepNamingAnUnknownParameterFailsAndKeepsTheVersionBeforeIt)
{
    zqtest::ExpectedErrors expected{"db: migration parameter :staging_url has no value"};
    makeFileAt(29);
    // An empty parameter list leaves the step after v29 with :staging_url unbound, so it fails.
    EXPECT_FALSE(zq::dbMigrate(connection, zq::dbMigrations(), {}));
    EXPECT_EQ(log.count("db: migration parameter :staging_url has no value"), 1u);
    // The file stays at 29, and the library table made further on is absent.
    EXPECT_EQ(dbInt(connection, "PRAGMA user_version;"), 29);
    EXPECT_TRUE(rows("SELECT name FROM sqlite_master WHERE name = 'library';").empty());
}

TEST_F(MigrateTest, ActivityCopyIsFilledFromEveryKindOfSource)
{
    // At v43, transfer_activity does not exist yet; the step that creates it fills it from the
    // rows below.
    makeFileAt(43);
    ASSERT_TRUE(exec(R"sql(
        INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'M', 'X');
        INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');
        INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, synced_at, deleted_at) VALUES
          ('unsent', 1, 1, 'a', 11, 1, 1, 0, 0),
          ('thumb-unsent', 1, 2, 'b', 12, 1, 1, 9, 0),
          ('sent', 1, 3, 'c', 13, 1, 1, 9, 0),
          ('deleted', 1, 4, 'd', 14, 1, 1, 0, 5),
          ('uploading', 1, 5, 'e', 15, 1, 1, 9, 0);
        INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at) VALUES
          ('thumb-unsent', 'original-thumbnail', 10, 'p', 0),
          ('sent', 'original-thumbnail', 10, 'p', 3),
          ('uploading', 'original', 5000, 'p', 3);
        INSERT INTO transfers (photo_uuid, kind, direction, outcome, bytes_done, bytes_total, started_at) VALUES
          ('uploading', 'original', 'up', 'active', 100, 5000, 70),
          ('uploading', 'display', 'up', 'active', 10, 50, 80);
        INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts, last_attempt_at, bytes_done) VALUES
          ('remote', 'c', 's', 'r', 99, 'waiting', 0, 0, 0);
    )sql"));
    // 'sent' and 'deleted' get no row. 'thumb-unsent' is unsent through its unsynced thumbnail
    // even though the photo is synced. 'uploading' sums its two active uploads: 100+10 = 110 of
    // 5000+50 = 5050, with active_at 80 (the later start) and byte_size 5000 from its original.
    // 'remote' exists only as a wanted pull: recorded 0, queued down.
    ASSERT_TRUE(migrate());
    EXPECT_EQ(
        rows(
            "SELECT photo_uuid, recorded, unsent, wanted, captured_at, byte_size, active_direction, active_done, active_total, "
            "active_at, settled_state, settled_direction FROM transfer_activity ORDER BY photo_uuid;"),
        (std::vector<std::string>{
            "remote|0|0|1|99|0||0|0|0|queued|down",
            "thumb-unsent|1|1|0|12|0||0|0|0||",
            "unsent|1|1|0|11|0||0|0|0||",
            "uploading|1|0|0|15|5000|up|110|5050|80|uploading|up",
        }));
}

// Sources listed before their counts were kept get them from their objects: a pair counts once
// as new, a source without objects counts nothing.
TEST_F(MigrateTest, ImportSourcesGetTheirCountsFromTheirObjects)
{
    makeFileAt(47);
    // For /card, 1.CR3 and its paired 1.JPG count once as new, 2.JPG is imported, and 3.JPG is
    // new, so new_objects is 2. Folders a, b and c give folders 3, whatever their state. /empty
    // has no objects and gets 0|0.
    ASSERT_TRUE(exec(R"sql(
        INSERT INTO import_sources (source, kind, camera_uuid, path, state, scanned_at, objects) VALUES
          ('/card', 'card', '', '/card', 'done', 1, 4), ('/empty', 'folder', '', '/empty', 'done', 1, 0);
        INSERT INTO import_objects (source, key, camera_uuid, volume, folder, filename, format, byte_size, captured_at,
                                    width, height, pair_key, state) VALUES
          ('/card', 'a/1.CR3', '', '', 'a', '1.CR3', 2, 1, 1, 1, 1, '', 'new'),
          ('/card', 'a/1.JPG', '', '', 'a', '1.JPG', 1, 1, 1, 1, 1, 'a/1.CR3', 'new'),
          ('/card', 'b/2.JPG', '', '', 'b', '2.JPG', 1, 1, 1, 1, 1, '', 'imported'),
          ('/card', 'c/3.JPG', '', '', 'c', '3.JPG', 1, 1, 1, 1, 1, '', 'new');
    )sql"));
    ASSERT_TRUE(migrate());
    EXPECT_EQ(rows("SELECT source, new_objects, folders FROM import_sources ORDER BY source;"),
              (std::vector<std::string>{"/card|2|3", "/empty|0|0"}));
}

// The typed-word index is filled for the photos already in the file: each live photo's file
// name, camera, original paths, live tags and live session; deleted photos and what is not
// searched (thumbnails, another target's tags, a deleted session) stay out.
TEST_F(MigrateTest, SearchIndexIsFilledFromEverySource)
{
    makeFileAt(46);
    // At v46 there is no search index yet; the step that creates it fills it from these rows.
    ASSERT_TRUE(exec(R"sql(
        INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'Maker', 'Body A');
        INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, 'SN-1');
        INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height, deleted_at) VALUES
          (1, 'plain', 1, 1, 'IMG_1.JPG', 1, 1, 1, 0),
          (2, 'full', 1, 2, 'IMG_2.CR3', 2, 1, 1, 0),
          (3, 'deleted', 1, 3, 'IMG_3.JPG', 3, 1, 1, 7),
          (4, 'ended', 1, 4, 'IMG_4.JPG', 4, 1, 1, 0);
        INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES
          ('full', 'original', 1, '/a/IMG_2.CR3'), ('full', 'original', 1, '/b/IMG_2.CR3'),
          ('full', 'original-thumbnail', 1, '/thumbs/t.jpg'), ('deleted', 'original', 1, '/a/IMG_3.JPG');
        INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at) VALUES
          (0, 'full', 'Beach', 'beach', 5, 0), (0, 'full', 'gone', 'gone', 5, 6), (1, 'full', 'other', 'other', 5, 0),
          (0, 'deleted', 'Beach', 'beach', 5, 0);
        INSERT INTO capture_sessions (uuid, number, name, photographer, started_at, deleted_at) VALUES
          ('s1', 1, 'Wedding', '', 1, 0), ('s2', 2, 'Old', '', 1, 9);
        INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES ('full', 's1', 1), ('ended', 's2', 1);
    )sql"));
    ASSERT_TRUE(migrate());
    // Fields are joined by newlines, shown here as '/': file name, make, model, serial, original
    // paths, live photo tags, live session. Photos 1 and 4 end in three empty fields, 4 because
    // session s2 is deleted. Photo 3 is deleted and has no row. The thumbnail path and the
    // target-1 tag are left out.
    EXPECT_EQ(rows("SELECT rowid, replace(text, char(10), '/') FROM photo_search;"),
              (std::vector<std::string>{
                  "1|IMG_1.JPG/Maker/Body A/SN-1///",
                  "2|IMG_2.CR3/Maker/Body A/SN-1//a/IMG_2.CR3//b/IMG_2.CR3/Beach/Wedding",
                  "4|IMG_4.JPG/Maker/Body A/SN-1///",
              }));
    // With the trigram tokenizer, any run of three or more characters matches and case is ignored
    // by default, so "wedd" finds 'Wedding' in photo 2 only.
    EXPECT_EQ(rows("SELECT rowid FROM photo_search WHERE photo_search MATCH '\"wedd\"';"),
              std::vector<std::string>{"2"});
}

} // namespace
