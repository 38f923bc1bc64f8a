// The sync marks every synced table shares: the table of per-table facts against the schema, and
// each mark query run on every table, so that one table cannot behave unlike the others.
#include <gtest/gtest.h>

#include <set>

#include "db/db_hooks.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sync.h"
#include "records_fixture.h"

namespace zqtest {
namespace {

using zq::SyncKey;
using zq::SyncTable;

class SyncMarksTest : public RecordsFixture {};

// The schema's own word on a column: "type|notnull|default|pk", or empty when there is none.
std::string columnOf(const std::string& table, std::string_view column)
{
    const std::vector<std::string> rows = dbRows("SELECT type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                                 table + "') WHERE name = '" + std::string(column) + "';");
    return rows.empty() ? std::string() : rows.front();
}

// The columns of every unique index (and primary key) of the table, each list in index order.
std::set<std::string> uniqueKeysOf(const std::string& table)
{
    std::set<std::string> keys;
    for (const std::string& index :
         dbRows("SELECT name FROM pragma_index_list('" + table + "') WHERE \"unique\" = 1 AND partial = 0;"))
        keys.insert(dbRows("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info('" + index +
                           "') ORDER BY seqno);")
                        .front());
    for (const std::string& pk : dbRows("SELECT name FROM pragma_table_info('" + table +
                                        "') WHERE pk = 1 AND "
                                        "(SELECT COUNT(*) FROM pragma_table_info('" +
                                        table + "') WHERE pk > 0) = 1;"))
        keys.insert(pk);
    return keys;
}

TEST_F(SyncMarksTest, FactsAgreeWithTheSchema)
{
    std::set<std::string> named;
    for (const zq::SyncTableFacts& f : zq::syncTableFacts()) {
        const std::string table(f.name);
        SCOPED_TRACE(table);
        named.insert(table);
        EXPECT_EQ(&zq::syncTableFactsOf(f.table), &f) << "the facts are indexed by their table";
        EXPECT_EQ(columnOf(table, "synced_at"), "INTEGER|1|0|0") << "a mark that starts unsent";
        EXPECT_FALSE(columnOf(table, f.uuidColumn).empty());
        EXPECT_TRUE(f.unsentOrder == "rowid" || !columnOf(table, f.unsentOrder).empty());
        if (f.rowidColumn == "rowid") {
            EXPECT_TRUE(
                dbRows("SELECT 1 FROM sqlite_master WHERE name = '" + table + "' AND sql LIKE '%WITHOUT ROWID%';")
                    .empty());
        } else {
            EXPECT_EQ(columnOf(table, f.rowidColumn), "INTEGER|0||1") << "an alias of the rowid";
        }
        // The key names at most one row.
        const std::string key = f.keyKind == zq::SyncKeyKind::Tag  ? "target,target_uuid,tag_key"
                                : f.keyKind == zq::SyncKeyKind::Id ? std::string(f.rowidColumn)
                                                                   : std::string(f.uuidColumn);
        EXPECT_EQ(uniqueKeysOf(table).count(key), 1u) << key;
        EXPECT_NE(f.keyMatch.find(f.keyKind == zq::SyncKeyKind::Id ? f.rowidColumn : f.uuidColumn),
                  std::string_view::npos);
    }
    // A table that gains a sync mark must gain its facts too.
    std::set<std::string> marked;
    for (const std::string& table : dbRows("SELECT m.name FROM sqlite_master AS m WHERE m.type = 'table' AND EXISTS "
                                           "(SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'synced_at');"))
        marked.insert(table);
    EXPECT_EQ(marked, named);
}

// Two rows per table, "a" and "b", both unsent; the key of "a", and a key that names no row.
struct Seeded {
    SyncTable table;
    zq::DbTable events;
    const char* sql;
    SyncKey a;
    SyncKey missing;
};

const Seeded SEEDS[] = {
    {SyncTable::Photos, zq::DbTable::Photos,
     "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES "
     "('a', 1, 1, 'f', 1, 1, 1), ('b', 1, 2, 'f', 2, 1, 1);",
     SyncKey::ofUuid("a"), SyncKey::ofUuid("zz")},
    {SyncTable::Ratings, zq::DbTable::Ratings,
     "INSERT INTO ratings (photo_uuid, rating, updated_at) VALUES ('a', 1, 1), ('b', 2, 2);", SyncKey::ofUuid("a"),
     SyncKey::ofUuid("zz")},
    {SyncTable::CaptureSessions, zq::DbTable::CaptureSessions,
     "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('a', 1, '', '', 1), "
     "('b', 2, '', '', 2);",
     SyncKey::ofUuid("a"), SyncKey::ofUuid("zz")},
    {SyncTable::PhotoSessions, zq::DbTable::PhotoSessions,
     "INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES ('a', 's', 1), ('b', 's', 2);",
     SyncKey::ofUuid("a"), SyncKey::ofUuid("zz")},
    {SyncTable::Renditions, zq::DbTable::Renditions,
     "INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('a', 'original', 1, 'p'), "
     "('b', 'original', 1, 'q');",
     SyncKey::ofId(1), SyncKey::ofId(99)},
    {SyncTable::Histograms, zq::DbTable::PhotoHistograms,
     "INSERT INTO photo_histograms (photo_uuid, total, bins) VALUES ('a', 1, x'00'), ('b', 1, x'00');",
     SyncKey::ofUuid("a"), SyncKey::ofUuid("zz")},
    {SyncTable::Tags, zq::DbTable::Tags,
     "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES (0, 'a', 'Sky', 'sky', 1), "
     "(0, 'b', 'Sky', 'sky', 2);",
     SyncKey::ofTag(zq::TagTarget::Photo, "a", "SKY"), SyncKey::ofTag(zq::TagTarget::Session, "a", "sky")},
};

TEST_F(SyncMarksTest, EveryTableMarksTheSameWay)
{
    ASSERT_EQ(std::size(SEEDS), zq::syncTableFacts().size());
    ASSERT_TRUE(dbExec("INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'M', 'X');"
                       "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');"));
    for (const Seeded& s : SEEDS) {
        const std::string table(zq::syncTableFactsOf(s.table).name);
        SCOPED_TRACE(table);
        ASSERT_TRUE(dbExec(s.sql));
        const int64_t a = dbInt("SELECT rowid FROM " + table + " ORDER BY rowid LIMIT 1;").value_or(0);
        const int64_t b = dbInt("SELECT rowid FROM " + table + " ORDER BY rowid DESC LIMIT 1;").value_or(0);
        takeRecords();

        EXPECT_EQ(zq::dbSyncUnsent(s.table), (std::vector<zq::SyncRow>{{a, "a"}, {b, "b"}}));
        EXPECT_TRUE(zq::dbSyncIsUnsent(s.table, s.a));
        EXPECT_TRUE(zq::dbSyncRowIsUnsent(s.table, a));
        EXPECT_EQ(zq::dbSyncUuidOfRow(s.table, a), zq::String("a"));
        EXPECT_FALSE(zq::dbSyncUuidOfRow(s.table, b + 100));

        EXPECT_FALSE(zq::dbSyncMarkSent(s.table, s.missing, 5)) << "a key that names no row marks nothing";
        EXPECT_FALSE(zq::dbSyncIsUnsent(s.table, s.missing));
        EXPECT_TRUE(takeRecords().empty());

        EXPECT_TRUE(zq::dbSyncMarkSent(s.table, s.a, 5));
        EXPECT_EQ(takeRecords(), (Records{updated(s.events, a)}));
        EXPECT_FALSE(zq::dbSyncIsUnsent(s.table, s.a));
        EXPECT_FALSE(zq::dbSyncRowIsUnsent(s.table, a));
        EXPECT_EQ(zq::dbSyncUnsentRowids(s.table), std::vector<int64_t>{b});
        EXPECT_EQ(zq::dbSyncUnsentUuids(s.table), std::vector<zq::String>{"b"});

        // Two rows sent: the reset changes both and announces them once, as a bulk write.
        ASSERT_TRUE(dbExec("UPDATE " + table + " SET synced_at = 6 WHERE rowid = " + std::to_string(b) + ";"));
        takeRecords();
        EXPECT_TRUE(zq::dbSyncMarkAllUnsent(s.table));
        EXPECT_EQ(takeRecords(), (Records{updated(s.events, 0)}));
        EXPECT_TRUE(zq::dbSyncIsUnsent(s.table, s.a));
        EXPECT_EQ(zq::dbSyncUnsentRowids(s.table), (std::vector<int64_t>{a, b}));
        // Rows already unsent are not rewritten.
        EXPECT_TRUE(zq::dbSyncMarkAllUnsent(s.table));
        EXPECT_TRUE(takeRecords().empty());
    }
}

// The reset goes through the table a range of rows at a time: rows at both ends of a range and
// past a gap of empty ranges are all reset, and each range that changed is announced once.
TEST_F(SyncMarksTest, ResetReachesEveryRangeOfRows)
{
    const int64_t n = zq::SYNC_RESET_ROWS;
    const std::vector<int64_t> rows = {1, n, n + 1, 3 * n + 7};
    std::string sql;
    for (int64_t row : rows)
        sql += "INSERT INTO tags (rowid, target, target_uuid, tag, tag_key, created_at, synced_at) VALUES (" +
               std::to_string(row) + ", 0, 't" + std::to_string(row) + "', 'Sky', 'sky', 1, 9);";
    ASSERT_TRUE(dbExec(sql));
    takeRecords();
    EXPECT_TRUE(zq::dbSyncMarkAllUnsent(SyncTable::Tags));
    EXPECT_EQ(zq::dbSyncUnsentRowids(SyncTable::Tags), rows);
    EXPECT_EQ(takeRecords(), (Records{updated(zq::DbTable::Tags, 0), updated(zq::DbTable::Tags, 0),
                                      updated(zq::DbTable::Tags, 0)}));
}

// The per-table names keep their tables' own key types; these two once reported success for a
// key that named no row.
TEST_F(SyncMarksTest, RatingAndHistogramMarksFailForAMissingKey)
{
    EXPECT_FALSE(zq::dbRatingSetSyncedAt("no such photo", 5));
    EXPECT_FALSE(zq::dbHistogramSetSyncedAt("no such photo", 5));
}

} // namespace
} // namespace zqtest
