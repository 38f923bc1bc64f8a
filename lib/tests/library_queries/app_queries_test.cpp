// The named queries shipped in app/queries.sql, run through the runner over a library the core's
// own query modules wrote.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_library.h"
#include "db/db_migrate.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_transfers.h"
#include "db/library_queries.h"
#include "support/temp_dir.h"

namespace {

using zq::QueryRows;

// The build names the shipped file, so the build folder can be anywhere.
std::filesystem::path shippedQueries()
{
    // The path comes from a compile-time definition, so SetUp's existence check and every test
    // read the file the app ships rather than a copy kept beside the tests.
    return ZQ_APP_QUERIES_FILE;
}

// Each test gets a fresh temporary folder holding a library that the core's dbOpen created and
// migrated. Tests write rows through the core's own modules first and only then open m_queries, so
// the runner reads data laid out exactly as the core writes it.
class AppQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_queriesFile = shippedQueries();
        // Checking the file first makes a misconfigured build fail with the path printed.
        // Otherwise every query would come back as no rows and the tests would fail far from the
        // cause.
        ASSERT_TRUE(std::filesystem::exists(m_queriesFile)) << m_queriesFile;
        // This creates the database file that both the raw read-only connection and the runner
        // later open; neither of those opens creates it.
        ASSERT_TRUE(zq::dbOpen(dbPath(), zq::dbMigrations(), zq::dbTableIdOf));
    }
    void TearDown() override
    {
        // The runner lets go of its read connection before the core's connection to the same file
        // is closed.
        m_queries.close();
        zq::dbClose();
    }
    // The core and the runner must agree on this one path, and it is rebuilt from m_dir each time.
    zq::String dbPath() const { return (m_dir / "quorin_db.sqlite").string(); }

    zqtest::TempDir m_dir;
    std::filesystem::path m_queriesFile;
    // The runner starts closed; each test opens it after seeding, because an open on a missing
    // database fails.
    zq::LibraryQueries m_queries;
};

TEST_F(AppQueriesTest, EveryShippedQueryIsOneReadOnlyStatementOverTheSchema)
{
    // An empty map would mean the file was unreadable or had no markers, which would make the loop
    // below check nothing.
    zq::QueryMap queries = zq::loadQueries(m_queriesFile);
    ASSERT_FALSE(queries.empty());
    sqlite3* db = nullptr;
    // The connection is opened read-only so that a writing statement still prepares but is
    // reported by sqlite3_stmt_readonly instead of changing the library.
    ASSERT_EQ(sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_TRUE(zq::addLibraryQueryFunctions(db)); // as the window's connection has them
    for (const auto& [name, sql] : queries) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // The length -1 makes SQLite read up to the terminating NUL. tail is left pointing just
        // past the first complete statement.
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, &tail), SQLITE_OK)
            << name << ": " << sqlite3_errmsg(db);
        EXPECT_NE(stmt, nullptr) << name;
        // stmt stays null when a section holds no statement (empty or comments only), so the
        // read-only check runs only on a prepared statement.
        if (stmt) {
            EXPECT_NE(sqlite3_stmt_readonly(stmt), 0) << name;
        }
        sqlite3_finalize(stmt);
        // Anything after the first statement other than blanks and semicolons is a second
        // statement. The runner would never execute it, so it is counted as a fault.
        EXPECT_EQ(std::string(tail).find_first_not_of(" \t\r\n;"), std::string::npos)
            << name << ": more than one statement";
    }
    sqlite3_close(db);
}

TEST_F(AppQueriesTest, AnEmptyLibraryGivesTheDocumentedDefaults)
{
    ASSERT_TRUE(m_queries.open(dbPath(), m_queriesFile)) << m_queries.error();
    EXPECT_TRUE(m_queries.run("library", {}).empty());
    EXPECT_TRUE(m_queries.run("device_settings", {}).empty());
    EXPECT_TRUE(m_queries.run("transfer_history_days", {}).empty());
    // An aggregate count returns its single row even over an empty table. This is the only query
    // here that gives a row on an empty library.
    EXPECT_EQ(m_queries.run("library_count", {}), (QueryRows{{"0"}}));
    EXPECT_TRUE(m_queries.run("library_holdings", {}).empty());
    // p1 names no photo yet, so the per-photo queries must give no rows rather than an error row.
    EXPECT_TRUE(m_queries.run("photo_files", {"p1"}).empty());
    EXPECT_TRUE(m_queries.run("photo_histogram", {"p1"}).empty());
    EXPECT_TRUE(m_queries.run("transfer_states", {}).empty());
}

TEST_F(AppQueriesTest, TheColumnsThePagesRead)
{
    // The settings are stored through the core and come back as text names: other_account, display
    // and 30.
    ASSERT_TRUE(zq::dbLibrarySetSyncState(zq::SyncState::OtherAccount));
    ASSERT_TRUE(zq::dbSetSyncLevel(zq::SyncLevel::Display));
    ASSERT_TRUE(zq::dbSetTransferHistoryDays(30));
    // Two renditions of photo p1 are stored: the original with camera filename IMG_1.CR3 and size
    // 5000, and a display copy with no camera filename.
    zq::RenditionRow original{"p1", "original", 5000, 40, 30, "h", "/lib/p1.cr3", 2, "IMG_1.CR3", false};
    zq::RenditionRow display{"p1", "original-display", 700, 20, 15, "h", "/lib/p1-d.jpg", 1, "", false};
    ASSERT_TRUE(zq::dbRenditionInsert(original));
    ASSERT_TRUE(zq::dbRenditionInsert(display));
    zq::HistogramRow histogram;
    histogram.photoUuid = "p1";
    histogram.total = 10;
    // Every channel gets HISTOGRAM_BINS zeros with 10 in bin 3, matching total = 10.
    for (std::vector<uint32_t>* channel : {&histogram.red, &histogram.green, &histogram.blue, &histogram.luma}) {
        channel->assign(zq::HISTOGRAM_BINS, 0);
        (*channel)[3] = 10;
    }
    ASSERT_TRUE(zq::dbHistogramRecord(histogram));
    // A started original transfer for p9 plus a waiting pull row make up the single
    // downloading/down row that transfer_states counts below.
    ASSERT_TRUE(zq::dbTransferStart("p9", zq::TransferKind::Original, zq::TransferDirection::Down, 10, 1));
    ASSERT_TRUE(
        zq::dbPullWantedUpsert({"p9", "c", "", "IMG_9.JPG", 1, zq::PullOutcome::Waiting, 0, 0, "", 0, 0, false}));

    ASSERT_TRUE(m_queries.open(dbPath(), m_queriesFile)) << m_queries.error();
    QueryRows library = m_queries.run("library", {});
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0][3], "other_account");
    EXPECT_EQ(m_queries.run("device_settings", {}).at(0).at(0), "display");
    EXPECT_EQ(m_queries.run("transfer_history_days", {}), (QueryRows{{"30"}}));

    QueryRows files = m_queries.run("photo_files", {"p1"});
    // Original comes before original-display, and the display copy's empty filename reads back as
    // the empty text.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0][0], "original");
    EXPECT_EQ(files[0][2], "5000");
    EXPECT_EQ(files[0][5], "/lib/p1.cr3");
    EXPECT_EQ(files[0][6], "IMG_1.CR3");
    EXPECT_EQ(files[1][0], "original-display");
    EXPECT_EQ(files[1][6], "");

    QueryRows stored = m_queries.run("photo_histogram", {"p1"});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], "10");
    // The stored histogram comes back as one blob of HISTOGRAM_BLOB_BYTES bytes, read whole rather
    // than cut at the first NUL byte.
    ASSERT_EQ(stored[0][1].size(), zq::HISTOGRAM_BLOB_BYTES);
    // With four bytes per bin, bin 3 of the first channel starts at byte 3 × 4 = 12, and the value
    // 10 is stored as 0a 00 00 00.
    EXPECT_EQ(stored[0][1].substr(12, 4), std::string("\x0a\0\0\0", 4)) << "red bin 3, little-endian";

    // Holdings are grouped per rendition kind as kind, count and total bytes: one original of 5000
    // and one display copy of 700.
    EXPECT_EQ(m_queries.run("library_holdings", {}),
              (QueryRows{{"original", "1", "5000"}, {"original-display", "1", "700"}}));
    EXPECT_EQ(m_queries.run("transfer_states", {}), (QueryRows{{"downloading", "down", "1"}}));
}

// The Status card's download figures count each photo once: one whose thumbnail is here and whose
// original still comes is coming, not finished, so the total (finished + coming) stays put as the
// originals arrive. The reach is the one the sync engine recorded.
TEST_F(AppQueriesTest, ActivityCountsAPhotoStillComingOnlyAsComing)
{
    using zq::TransferDirection;
    using zq::TransferKind;
    // Every transfer below is downloaded inside this one batch.
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Down, 100));
    // The pull rows differ only in photo and all stay Waiting, so which transfers are recorded
    // decides each photo's state.
    const auto wanted = [](const char* photo) {
        return zq::PullWantedRow{photo, "c", "", "IMG.JPG", 1, zq::PullOutcome::Waiting, 0, 0, "", 0, 0, false};
    };
    // Queued: its thumbnail came, its original has not started.
    ASSERT_TRUE(zq::dbTransferDone("queued", TransferKind::Thumbnail, TransferDirection::Down, 40, 200));
    ASSERT_TRUE(zq::dbPullWantedUpsert(wanted("queued")));
    // Finished: thumbnail and original.
    ASSERT_TRUE(zq::dbTransferDone("done", TransferKind::Thumbnail, TransferDirection::Down, 40, 200));
    ASSERT_TRUE(zq::dbTransferDone("done", TransferKind::Original, TransferDirection::Down, 1000, 300));
    // Coming down now.
    ASSERT_TRUE(zq::dbTransferDone("moving", TransferKind::Thumbnail, TransferDirection::Down, 40, 200));
    ASSERT_TRUE(zq::dbPullWantedUpsert(wanted("moving")));
    // Photo moving has its original started at 5000 bytes with 2000 moved, which appears as
    // columns 5 and 6.
    ASSERT_TRUE(zq::dbTransferStart("moving", TransferKind::Original, TransferDirection::Down, 5000, 400));
    ASSERT_TRUE(zq::dbTransferProgress("moving", TransferKind::Original, TransferDirection::Down, 2000, 5000));
    ASSERT_TRUE(zq::dbLibrarySetSyncState(zq::SyncState::On));
    // This sync state and the unreached server are read back as columns 18 and 20, and as column 5
    // of library.
    ASSERT_TRUE(zq::dbLibrarySetServerReached(false));

    ASSERT_TRUE(m_queries.open(dbPath(), m_queriesFile)) << m_queries.error();
    const QueryRows status = m_queries.run("activity_status", {});
    ASSERT_EQ(status.size(), 1u);
    const std::vector<std::string>& row = status.front();
    // The page reads columns by position, so a column added or removed would shift every index
    // checked below.
    ASSERT_EQ(row.size(), 21u);
    EXPECT_EQ(row[0], "1") << "downloading";
    EXPECT_EQ(row[1], "1") << "queued";
    EXPECT_EQ(row[2], "1") << "finished: the photo whose original came, only";
    EXPECT_EQ(row[3], "1040") << "bytes of the finished";
    EXPECT_EQ(row[5], "2000");
    EXPECT_EQ(row[6], "5000");
    EXPECT_EQ(row[18], "on");
    EXPECT_EQ(row[20], "0") << "the server did not answer";
    EXPECT_EQ(m_queries.run("library", {}).at(0).at(5), "0");
}

TEST_F(AppQueriesTest, LiveFramesAndDevicesAndTheCamera)
{
    // The camera has serial SN-9; its returned uuid is checked against the camera query at the
    // end.
    const std::optional<zq::String> camera = zq::dbCameraUpsert({"", "Maker", "Body A"}, "SN-9");
    ASSERT_TRUE(camera);
    // One hour is 3.6e9, so capture times here are in microseconds.
    constexpr int64_t hour = 3'600'000'000;
    constexpr int64_t newest = 1'800'000'000'000'000;
    // Every photo is recorded as 6000 by 4000 on the one camera. A failed record is flagged and
    // gives an empty uuid.
    auto photo = [&](const char* name, int64_t capturedAt) {
        zq::PhotoRow row;
        row.cameraUuid = *camera;
        row.cameraFilename = name;
        row.capturedAt = capturedAt;
        row.width = 6000;
        row.height = 4000;
        const std::optional<zq::PhotoRow> id = zq::dbPhotoRecord(row);
        EXPECT_TRUE(id) << name;
        return id ? std::string(id->uuid.c_str()) : std::string();
    };
    // OUT lies one microsecond outside a three-hour reach back from the newest photo, while EDGE
    // lies exactly on that reach.
    const std::string outside = photo("OUT.JPG", newest - 3 * hour - 1);
    const std::string edge = photo("EDGE.JPG", newest - 3 * hour);
    const std::string gone = photo("GONE.JPG", newest - hour);
    const std::string last = photo("LAST.JPG", newest);
    // GONE falls inside the reach, but once deleted it must not appear among the frames.
    ASSERT_TRUE(zq::dbPhotoDelete(zq::String(gone), newest));
    // LAST gets a thumbnail, a display copy and an original; their paths come back as columns 6, 5
    // and 8.
    ASSERT_TRUE(
        zq::dbRenditionInsert({zq::String(last), "original-thumbnail", 10, 1, 1, "h", "/t/last.jpg", 1, "", false}));
    ASSERT_TRUE(
        zq::dbRenditionInsert({zq::String(last), "original-display", 10, 1, 1, "h", "/d/last.jpg", 1, "", false}));
    ASSERT_TRUE(zq::dbRenditionInsert({zq::String(last), "original", 10, 1, 1, "h", "/o/LAST.JPG", 1, "", false}));
    // The rating of 4 appears as column 7. EDGE has no rating row, and its column reads 0.
    ASSERT_TRUE(zq::dbRatingSet({zq::String(last), 4, 1, 0, 0}));
    ASSERT_TRUE(zq::dbRatingSetCulled(zq::String(last), 5, 5));
    // The Wedding session is linked to LAST only, so EDGE reads 0 in column 13.
    const std::optional<zq::String> session = zq::dbCaptureSessionCreate({"", 0, "Wedding", "", newest, 0});
    ASSERT_TRUE(session);
    ASSERT_TRUE(zq::dbPhotoSessionSet({zq::String(last), *session, 1}));
    // Devices and cameras are inserted out of position order, and d3 is not live. This way
    // live_devices has to sort by position and filter by live to match.
    ASSERT_TRUE(zq::dbConnection().exec(
        "INSERT INTO account_devices (position, device_id, name, platform, live, reports_cameras) VALUES "
        "(2, 'd2', 'Laptop', 'linux', 1, 1), (1, 'd1', 'Studio PC', 'linux', 1, 1), (3, 'd3', 'Old', 'linux', 0, 1);"
        "INSERT INTO account_device_cameras (device_position, position, name) VALUES "
        "(1, 2, 'Body B'), (1, 1, 'Body A');"));

    ASSERT_TRUE(m_queries.open(dbPath(), m_queriesFile)) << m_queries.error();
    // The arguments are the reach, in the same units as capture times, and the largest number of
    // frames.
    const QueryRows frames = m_queries.run("live_frames", {std::to_string(3 * hour), "100"});
    ASSERT_EQ(frames.size(), 2u) << "the reach counts back from the newest photo; deleted photos are left out";
    EXPECT_EQ(frames[0][0], last);
    EXPECT_EQ(frames[1][0], edge) << "a photo exactly at the reach is inside it";
    const zq::QueryRow& row = frames[0];
    EXPECT_EQ(row[1], "LAST.JPG");
    EXPECT_EQ(row[2], std::to_string(newest));
    EXPECT_EQ(row[3], "6000");
    EXPECT_EQ(row[4], "4000");
    EXPECT_EQ(row[5], "/d/last.jpg");
    EXPECT_EQ(row[6], "/t/last.jpg");
    EXPECT_EQ(row[7], "4");
    EXPECT_EQ(row[8], "/o/LAST.JPG");
    EXPECT_EQ(row[9], "1");
    EXPECT_EQ(row[10], "Body A");
    EXPECT_EQ(row[12], "SN-9");
    EXPECT_EQ(row[13], "1");
    EXPECT_EQ(row[14], "Wedding");
    EXPECT_EQ(frames[1][5], "");
    EXPECT_EQ(frames[1][7], "0") << "no rating row reads as 0";
    EXPECT_EQ(frames[1][9], "0");
    EXPECT_EQ(frames[1][13], "0") << "no session";
    // A reach of one microsecond keeps only the newest photo itself.
    EXPECT_EQ(m_queries.run("live_frames", {"1", "100"}).size(), 1u);
    // With a limit of 1, the frame kept must be the newest and identical to the full run's first
    // row.
    const QueryRows newestOnly = m_queries.run("live_frames", {std::to_string(3 * hour), "1"});
    ASSERT_EQ(newestOnly.size(), 1u) << "the frames kept are the newest";
    EXPECT_EQ(newestOnly[0], frames[0]);
    // A limit of 0 gives no frames at all.
    EXPECT_TRUE(m_queries.run("live_frames", {std::to_string(3 * hour), "0"}).empty());

    EXPECT_EQ(m_queries.run("live_devices", {}), (QueryRows{{"Studio PC", "1", "Body A, Body B"}, {"Laptop", "1", ""}}))
        << "live devices only, in the account's order, cameras in theirs";

    // Argument 1 finds the single recorded camera, and argument 2 finds none.
    const QueryRows cameraRows = m_queries.run("camera", {"1"});
    ASSERT_EQ(cameraRows.size(), 1u);
    EXPECT_EQ(cameraRows[0][0], camera->c_str());
    EXPECT_EQ(cameraRows[0][2], "Body A");
    EXPECT_TRUE(m_queries.run("camera", {"2"}).empty());
}

} // namespace
