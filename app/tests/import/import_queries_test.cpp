// The Import page's named queries over a library the core's migrations and import store wrote:
// sources with their counts and change marks, objects with raw+JPEG pairs joined, the objects
// changed after a mark, thumbnails as whole bytes, and the session rows. Test thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/db_sessions.h"
#include "db/library_queries.h"
#include "import/import_store.h"
#include "rows/query_rows.h"
#include "support/temp_dir.h"

namespace {

using quorin::ImportObjectRow;
using quorin::ImportSourceRow;

// Capture times in the fixture are QUERIES_T0 plus whole multiples of SECOND, so the order the
// queries return depends only on those multipliers: IMG_2 at 3, IMG_3 at 2, the IMG_1 pair at 1
// and the clip at 0.
constexpr int64_t QUERIES_T0 = 1'800'000'000'000'000;
constexpr int64_t SECOND = 1'000'000;
const zq::String SOURCE("/media/me/CARD");

// Builds one listing row on SOURCE, with the format taken from the file name and modifiedAt set to
// the capture time. An empty pairKey means the file stands alone. A JPEG that accompanies a raw
// carries the raw's key as its pairKey.
zq::ImportObjectRow file(const char* key, const char* folder, const char* name, int64_t taken, int64_t bytes,
                         const char* state, const char* pairKey = "")
{
    zq::ImportObjectRow row;
    row.source = SOURCE;
    row.key = key;
    row.folder = folder;
    row.filename = name;
    row.format = static_cast<uint8_t>(zq::fileFormatOfName(zq::String(name)));
    row.byteSize = bytes;
    row.capturedAt = taken;
    row.state = state;
    row.pairKey = pairKey;
    row.modifiedAt = taken;
    return row;
}

// Each test gets a fresh library in its own temporary folder, filled by the core's own writers in
// the order open, mark scanning, replace listing, mark done. The queries are opened only after
// that, on the same file. TearDown closes the queries before the core's connection.
class ImportQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zq::dbOpen(dbPath(), zq::dbMigrations(), zq::dbTableIdOf));
        // The source is registered as scanning with QUERIES_T0 as its stamp, and that stamp comes
        // back as readStamp in the sources test.
        ASSERT_TRUE(zq::dbImportSourceScanning(SOURCE, "card", "", SOURCE, QUERIES_T0));
        // A raw with its JPEG, a single JPEG in another folder, an imported JPEG and a video.
        const std::vector<zq::ImportObjectRow> rows = {
            file("DCIM/100/IMG_1.CR3", "DCIM/100", "IMG_1.CR3", QUERIES_T0 + 1 * SECOND, 30, "new"),
            file("DCIM/100/IMG_1.JPG", "DCIM/100", "IMG_1.JPG", QUERIES_T0 + 1 * SECOND, 7, "new",
                 "DCIM/100/IMG_1.CR3"),
            file("DCIM/101/IMG_2.JPG", "DCIM/101", "IMG_2.JPG", QUERIES_T0 + 3 * SECOND, 9, "new"),
            file("DCIM/101/IMG_3.JPG", "DCIM/101", "IMG_3.JPG", QUERIES_T0 + 2 * SECOND, 8, "imported"),
            file("DCIM/101/CLIP.MP4", "DCIM/101", "CLIP.MP4", QUERIES_T0, 500, "unsupported"),
        };
        // The listing is written in one call and holds five files, so the source counts five
        // files. IMG_1.JPG's pairKey ties it to the raw.
        ASSERT_TRUE(zq::dbImportReplaceListing(rows));
        ASSERT_TRUE(zq::dbImportSourceSetState(SOURCE, "done"));
        // On failure, the message shows why the queries file could not be opened.
        ASSERT_TRUE(m_queries.open(dbPath(), ZQ_APP_QUERIES_FILE)) << m_queries.error();
    }
    void TearDown() override
    {
        m_queries.close();
        zq::dbClose();
    }
    zq::String dbPath() const { return (m_dir / "quorin_db.sqlite").string(); }
    // A failing query is a non-fatal expectation here, so the test goes on with whatever rows came
    // back and fails at its own checks.
    template <class Row> std::vector<Row> run(std::string_view query, std::vector<std::string> args)
    {
        const zq::QueryResult result = m_queries.tryRun(query, args);
        EXPECT_TRUE(result.ok()) << result.error;
        return quorin::rowsOf<Row>(result.rows);
    }
    // Keeps the rows' order, so comparing these lists checks the query's ordering as well as its
    // contents.
    std::vector<std::string> keys(const std::vector<ImportObjectRow>& rows)
    {
        std::vector<std::string> out;
        for (const ImportObjectRow& row : rows)
            out.push_back(row.key);
        return out;
    }

    zqtest::TempDir m_dir;
    zq::LibraryQueries m_queries;
};

// Five files counted across two folders (DCIM/100 and DCIM/101). Only two new objects: the raw and
// its JPEG count once, and IMG_2 is the other, since IMG_3 is imported and the clip is
// unsupported.
TEST_F(ImportQueriesTest, ASourceCountsItsFilesFoldersAndNewObjectsWithAPairCountedOnce)
{
    const std::vector<ImportSourceRow> sources = run<ImportSourceRow>("import_sources", {});
    ASSERT_EQ(sources.size(), 1u);
    const ImportSourceRow& s = sources.front();
    EXPECT_EQ(s.source, SOURCE.c_str());
    EXPECT_EQ(s.kind, "card");
    EXPECT_EQ(s.path, SOURCE.c_str());
    EXPECT_EQ(s.state, "done");
    EXPECT_EQ(s.readStamp, std::to_string(QUERIES_T0));
    EXPECT_EQ(s.files, 5u);
    EXPECT_FALSE(s.kept);
    EXPECT_EQ(s.newObjects, 2u) << "the pair is one new object, the single JPEG the other";
    EXPECT_EQ(s.folders, 2u);
    EXPECT_GT(s.changeMark, 0);
}

// Five files come back as four rows because the JPEG companion folds into its raw's row. Newest
// first gives IMG_2 (+3), IMG_3 (+2), the pair (+1), then the clip (+0).
TEST_F(ImportQueriesTest, ObjectsComeNewestFirstWithTheCompanionOnItsRaw)
{
    const std::vector<ImportObjectRow> rows = run<ImportObjectRow>("import_objects", {SOURCE.c_str()});
    EXPECT_EQ(keys(rows), (std::vector<std::string>{"DCIM/101/IMG_2.JPG", "DCIM/101/IMG_3.JPG", "DCIM/100/IMG_1.CR3",
                                                    "DCIM/101/CLIP.MP4"}));
    ASSERT_EQ(rows.size(), 4u);
    const ImportObjectRow& pair = rows[2];
    EXPECT_EQ(pair.filename, "IMG_1.CR3");
    EXPECT_EQ(pair.pairName, "IMG_1.JPG");
    EXPECT_EQ(pair.bytes, 30);
    EXPECT_EQ(pair.pairBytes, 7);
    EXPECT_EQ(pair.folder, "DCIM/100");
    EXPECT_EQ(pair.state, "new");
    // A file without a companion reports an empty pair name and zero pair bytes, not missing
    // values.
    EXPECT_EQ(rows[0].pairName, "");
    EXPECT_EQ(rows[0].pairBytes, 0);
    EXPECT_EQ(rows[3].state, "unsupported");
    // A source that was never listed returns no rows and no error.
    EXPECT_TRUE(run<ImportObjectRow>("import_objects", {"/elsewhere"}).empty());
}

TEST_F(ImportQueriesTest, OnlyObjectsChangedAfterTheMarkComeBackAndACompanionsChangeBringsItsRaw)
{
    // The source's current change mark serves as the starting point. Nothing has changed after it
    // yet, so the first check is empty.
    const int64_t mark = run<ImportSourceRow>("import_sources", {}).front().changeMark;
    // Binds the source and the mark, passed as decimal text, to the since query and keeps only the
    // keys.
    const auto since = [&](int64_t at) {
        return keys(run<ImportObjectRow>(quorin::ImportObjectSinceRow::QUERY, {SOURCE.c_str(), std::to_string(at)}));
    };
    EXPECT_TRUE(since(mark).empty());
    // Changing one object's state moves it past the mark, so it alone comes back.
    ASSERT_TRUE(zq::dbImportObjectSetState(SOURCE, "DCIM/101/IMG_2.JPG", "importing", ""));
    EXPECT_EQ(since(mark), (std::vector<std::string>{"DCIM/101/IMG_2.JPG"}));
    const int64_t second = run<ImportSourceRow>("import_sources", {}).front().changeMark;
    EXPECT_GT(second, mark);
    // A change to the companion JPEG is reported under its raw's key, because the page shows the
    // pair as the raw's row.
    ASSERT_TRUE(zq::dbImportObjectSetState(SOURCE, "DCIM/100/IMG_1.JPG", "imported", "p1"));
    EXPECT_EQ(since(second), (std::vector<std::string>{"DCIM/100/IMG_1.CR3"}));
    // After IMG_2 went to importing and the companion to imported, the source's new count falls
    // from two to one.
    EXPECT_EQ(run<ImportSourceRow>("import_sources", {}).front().newObjects, 1u);
}

// The core never gathers statistics, and without them SQLite once looked for each object's
// companion by walking every object of the source: a full load of 10,000 objects took half a
// minute. Each step that reads objects must bind more than the source, and none may walk them.
TEST_F(ImportQueriesTest, ObjectsAreReadByTheirIndexesWithoutStatistics)
{
    // Loads the same query texts the page uses so the plans checked are those of the real queries.
    // The library is opened read-only, so planning cannot alter it.
    const zq::QueryMap queries = zq::loadQueries(ZQ_APP_QUERIES_FILE);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stats = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = 'sqlite_stat1'", -1, &stats, nullptr),
              SQLITE_OK);
    // The plans must hold on a library with no sqlite_stat1 table, the state the fixture leaves it
    // in.
    EXPECT_EQ(sqlite3_step(stats), SQLITE_DONE) << "the library has no statistics, as the core leaves it";
    sqlite3_finalize(stats);
    // Only the two queries that read objects are planned here.
    for (const char* name : {"import_objects", "import_objects_since"}) {
        const auto sql = queries.find(name);
        ASSERT_NE(sql, queries.end()) << name;
        sqlite3_stmt* plan = nullptr;
        // EXPLAIN QUERY PLAN describes one step per row without running the query. Column 3 holds
        // the step's text.
        ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql->second).c_str(), -1, &plan, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        int steps = 0;
        while (sqlite3_step(plan) == SQLITE_ROW) {
            const std::string step = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
            ++steps;
            // A step that ends in "(source=?)" uses an index on the source alone, which still
            // walks every object of that source.
            EXPECT_FALSE(step.ends_with("(source=?)")) << name << ": " << step;
            // Rejects a full scan of the aliases o, p, c or of the table itself. Checking for the
            // end of the text or a following space makes "SCAN o" match the alias o and not a
            // longer name that only starts with it.
            for (const char* walk : {"SCAN o", "SCAN p", "SCAN c", "SCAN import_objects"})
                EXPECT_FALSE(step.starts_with(walk) &&
                             (step.size() == std::strlen(walk) || step[std::strlen(walk)] == ' '))
                    << name << ": " << step;
        }
        sqlite3_finalize(plan);
        // An empty plan would pass every check above, so each query must yield at least one step.
        EXPECT_GT(steps, 0) << name;
    }
    sqlite3_close(db);
}

TEST_F(ImportQueriesTest, AThumbnailComesBackWholeAndEmptyWhileNoneIsStored)
{
    const auto thumb = [&](const char* key) {
        const auto rows = run<quorin::ImportThumbnailRow>("import_thumbnail", {SOURCE.c_str(), key});
        return rows.empty() ? std::string("<none>") : rows.front().bytes;
    };
    // A listed object with no thumbnail yet gives one row with empty bytes.
    EXPECT_EQ(thumb("DCIM/101/IMG_2.JPG"), "");
    // The middle zero byte checks that the blob comes back at full length and not as text cut at
    // the first NUL.
    const std::vector<uint8_t> bytes = {0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xD9};
    ASSERT_TRUE(zq::dbImportObjectSetThumbnail(SOURCE, "DCIM/101/IMG_2.JPG", bytes));
    EXPECT_EQ(thumb("DCIM/101/IMG_2.JPG"), std::string(bytes.begin(), bytes.end())) << "a NUL cuts nothing short";
    EXPECT_EQ(thumb("no such key"), "<none>");
}

TEST_F(ImportQueriesTest, SessionRowsNameTheCurrentSessionAndListEveryLiveOneNewestFirst)
{
    // With no capture session created, there is no current session row.
    EXPECT_TRUE(m_queries.run("session_current", {}).empty());
    const auto first = zq::dbCaptureSessionCreate({"", 1, "Morning", "", QUERIES_T0, 0});
    // The second session is one SECOND later than the first, so it is the newer one.
    const auto second = zq::dbCaptureSessionCreate({"", 2, "Evening", "", QUERIES_T0 + SECOND, 0});
    ASSERT_TRUE(first && second);
    const std::vector<quorin::SessionRow> current =
        quorin::rowsOf<quorin::SessionRow>(m_queries.run("session_current", {}));
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current.front().uuid, second->c_str());
    EXPECT_EQ(current.front().name, "Evening");
    const std::vector<quorin::SessionRow> all =
        quorin::rowsOf<quorin::SessionRow>(m_queries.run("library_sessions", {}));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].uuid, second->c_str());
    EXPECT_EQ(all[1].uuid, first->c_str());
}

} // namespace
