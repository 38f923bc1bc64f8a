// The trigger-kept transfer_activity copy against its view, and the window's transfer_facts.
#include <gtest/gtest.h>

#include <random>

#include "base/platform.h"
#include "support/library_fixture.h"

namespace {

using zqtest::dbExec;
using zqtest::dbRows;

// The facts decided in one scan of every photo's activity, as they were before the history got
// indexes of its own: the split view must list the same rows with the same facts.
constexpr const char* ONE_SCAN_FACTS = R"sql(
SELECT f.photo_uuid,
    CASE WHEN f.settled_state != '' THEN f.settled_state
         WHEN f.recent_stop AND f.want_done > 0 THEN 'downloading'
         WHEN f.unsent = 1 AND f.syncing THEN 'not uploaded'
         WHEN f.recent_stop THEN 'stopped'
         WHEN f.failed_up_at >= f.since THEN 'failed'
         ELSE '' END,
    CASE WHEN f.settled_state != '' THEN f.settled_direction
         WHEN f.recent_stop AND f.want_done > 0 THEN 'down'
         WHEN f.unsent = 1 AND f.syncing THEN 'up'
         WHEN f.recent_stop THEN 'down'
         WHEN f.failed_up_at >= f.since THEN 'up'
         ELSE '' END,
    MAX(f.active_at, CASE WHEN f.moved_at >= f.since THEN f.moved_at ELSE 0 END,
        CASE WHEN f.recent_stop THEN f.want_tried_at ELSE 0 END),
    f.captured_at, f.byte_size,
    (f.want_outcome NOT IN ('', 'stopped') OR f.recent_stop), (f.unsent = 1 AND f.syncing)
FROM (
    SELECT a.*, s.since AS since, s.syncing AS syncing,
        (a.want_outcome = 'stopped' AND a.want_tried_at != 0 AND a.want_tried_at >= s.since) AS recent_stop
    FROM transfer_activity AS a, (
        SELECT CASE WHEN d.days = 0 THEN 0
                    ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000 END AS since,
               EXISTS (SELECT 1 FROM library WHERE sync_state != 'off') AS syncing
        FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7) AS days) AS d
    ) AS s
) AS f
WHERE (f.active_direction != '' OR f.moved_at >= f.since OR f.want_outcome NOT IN ('', 'stopped')
       OR f.recent_stop OR (f.unsent = 1 AND f.syncing))
  AND (f.recorded = 1 OR f.want_outcome NOT IN ('', 'stopped') OR f.recent_stop)
ORDER BY f.photo_uuid;
)sql";

// The fixture gives every test a migrated library.
class DbActivityTest : public zqtest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Adds a camera with camera_id 1, which every photo written below refers to.
        ASSERT_TRUE(dbExec("INSERT INTO camera_models (uuid, make, model) VALUES ('m', 'M', 'X');"
                           "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c', 1, '1');"));
    }

    // `stored` reads the table that the triggers keep up to date.
    static std::vector<std::string> stored() { return dbRows("SELECT * FROM transfer_activity ORDER BY photo_uuid;"); }
    static std::vector<std::string> fresh()
    {
        // `fresh` reads the view that computes the same rows from scratch, so the two must match
        // row for row.
        return dbRows("SELECT * FROM transfer_activity_of ORDER BY photo_uuid;");
    }
    // Without `since`, which moves with the clock between the two reads.
    static std::vector<std::string> facts()
    {
        return dbRows(
            "SELECT photo_uuid, state, direction, last_activity_at, captured_at, byte_size, want_live, unsent "
            "FROM transfer_facts ORDER BY photo_uuid;");
    }
    static std::vector<std::string> byteTotals()
    {
        return dbRows("SELECT direction, bytes FROM transfer_byte_totals ORDER BY direction;");
    }
    static std::vector<std::string> byteSums()
    {
        // The two-row list of directions with a LEFT JOIN makes both directions appear even with
        // no transfers. COALESCE turns their NULL sums into 0, matching a totals table that keeps
        // zero rows.
        return dbRows("SELECT d.direction, COALESCE(SUM(t.bytes_done), 0) FROM (SELECT 'down' AS direction UNION "
                      "SELECT 'up') AS d LEFT JOIN transfers AS t ON t.direction = d.direction GROUP BY d.direction "
                      "ORDER BY d.direction;");
    }
};

TEST_F(DbActivityTest, RandomWritesKeepTheCopyEqualToTheView)
{
    // A fixed seed makes any failing step reproduce at the same point.
    std::mt19937 random(20240611);
    // Returns a value in 0..n-1.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Only ten photo ids, p0 to p9, so writes keep landing on the same rows and the triggers see
    // updates and conflicts, not just fresh inserts.
    auto uuid = [&] { return "'p" + std::to_string(pick(10)) + "'"; };
    auto of = [&](std::initializer_list<const char*> values) {
        return "'" + std::string(values.begin()[pick(static_cast<int>(values.size()))]) + "'";
    };
    // One time in five the value is 0. Zero is common because several conditions in ONE_SCAN_FACTS
    // treat 0 times specially.
    auto number = [&] { return std::to_string(pick(5) == 0 ? 0 : pick(1000)); };
    const auto kinds = {"thumbnail", "display", "original"};
    const auto directions = {"down", "up"};
    const auto outcomes = {"active", "done", "failed"};
    const auto wants = {"waiting", "failed", "stopped"};
    const auto renditionKinds = {"original", "original-thumbnail", "original-display", "original-preview"};

    static const char* const PHOTO_COLUMNS[] = {"synced_at", "deleted_at", "captured_at"};

    // Batches of writes in one transaction each: the triggers run per statement either way.
    int seqnum = 0;
    // Each block of 25 steps runs in one transaction: BEGIN at steps 0, 25, 50 and so on, COMMIT
    // at 24, 49 and so on. The three comparisons run after each commit.
    for (int step = 0; step < 1000; ++step) {
        if (step % 25 == 0) {
            ASSERT_TRUE(dbExec("BEGIN;"));
        }
        std::string sql;
        // Values 0 to 10 select the cases below; 11 falls to the default, which deletes a
        // rendition.
        switch (pick(12)) {
        case 0:
            // An upsert on (photo_uuid, kind, direction), so a repeated key rewrites the existing
            // transfer instead of adding one.
            sql =
                "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at) VALUES (" +
                uuid() + ", " + of(kinds) + ", " + of(directions) + ", " + of(outcomes) + ", " +
                of({"", "Interrupted", "gone"}) + ", " + number() + ", " + number() + ", " + number() + ", " +
                number() +
                ") ON CONFLICT(photo_uuid, kind, direction) DO UPDATE SET outcome = excluded.outcome, reason = excluded.reason, "
                "bytes_done = excluded.bytes_done, started_at = excluded.started_at, finished_at = excluded.finished_at;";
            break;
        case 1:
            sql = "UPDATE transfers SET bytes_done = " + number() + ", bytes_total = " + number() +
                  " WHERE photo_uuid = " + uuid() + " AND kind = " + of(kinds) + " AND direction = " + of(directions) +
                  " AND outcome = 'active';";
            break;
        case 2:
            // Deletes this photo's transfers whose outcome is anything but one randomly picked
            // outcome.
            sql = "DELETE FROM transfers WHERE photo_uuid = " + uuid() + " AND outcome != " + of(outcomes) + ";";
            break;
        case 3:
            // On conflict the existing wanted row gets the new outcome, one more attempt and its
            // progress reset to 0.
            sql =
                "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts, "
                "last_attempt_at, bytes_done, bytes_total) VALUES (" +
                uuid() + ", 'c', '', 'f', " + number() + ", " + of(wants) + ", " + std::to_string(pick(3)) + ", " +
                number() + ", " + number() + ", " + number() +
                ") ON CONFLICT(photo_uuid) DO UPDATE SET outcome = excluded.outcome, attempts = attempts + 1, bytes_done = 0;";
            break;
        case 4:
            sql = "UPDATE pull_wanted SET bytes_done = " + number() + ", outcome = " + of(wants) +
                  " WHERE photo_uuid = " + uuid() + ";";
            break;
        case 5:
            sql = "DELETE FROM pull_wanted WHERE photo_uuid = " + uuid() + ";";
            break;
        case 6:
            // seqnum rises on every attempt, so it never repeats; an existing uuid makes the
            // insert a no-op. deleted_at stays 0 three times in four.
            sql =
                "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, synced_at, deleted_at) VALUES (" +
                uuid() + ", 1, " + std::to_string(++seqnum) + ", 'f', " + number() + ", 1, 1, " + number() + ", " +
                (pick(4) ? "0" : number()) + ") ON CONFLICT(uuid) DO NOTHING;";
            break;
        case 7:
            // One of synced_at, deleted_at or captured_at is set to 0 or to a number, so photos
            // move in and out of sent and deleted.
            sql = std::string("UPDATE photos SET ") + PHOTO_COLUMNS[pick(3)] + " = " +
                  (pick(2) ? std::string("0") : number()) + " WHERE uuid = " + uuid() + ";";
            break;
        case 8:
            sql = "DELETE FROM photos WHERE uuid = " + uuid() + ";";
            break;
        case 9:
            sql = "INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at) VALUES (" + uuid() + ", " +
                  of(renditionKinds) + ", " + number() + ", 'p', " + (pick(2) ? "0" : number()) + ");";
            break;
        case 10:
            sql = std::string("UPDATE renditions SET ") + (pick(2) ? "synced_at = " : "byte_size = ") +
                  (pick(2) ? "0" : number()) + " WHERE photo_uuid = " + uuid() + " AND kind = " + of(renditionKinds) +
                  ";";
            break;
        default:
            sql = "DELETE FROM renditions WHERE photo_uuid = " + uuid() + " AND kind = " + of(renditionKinds) + ";";
            break;
        }
        ASSERT_TRUE(dbExec(sql)) << sql;
        if (step % 25 == 24) {
            ASSERT_TRUE(dbExec("COMMIT;"));
            ASSERT_EQ(stored(), fresh()) << "after step " << step << ": " << sql;
            ASSERT_EQ(facts(), dbRows(ONE_SCAN_FACTS)) << "after step " << step << ": " << sql;
            ASSERT_EQ(byteTotals(), byteSums()) << "after step " << step << ": " << sql;
        }
        // At steps 99, 299, 499 and so on the history is 0 days (all of it), and at 199, 399 and
        // so on it is 7. The library row is created 'on' the first time and flips between 'on' and
        // 'off' on every later visit.
        if (step % 100 == 99) {
            // The walk's times are a few microseconds after 1970: the whole history is kept half
            // the time, so finished photos are listed too, and sync is switched on and off.
            ASSERT_TRUE(dbExec(
                "INSERT INTO device_settings (id, sync_level, transfer_history_days) VALUES (1, '', " +
                std::string(step % 200 == 99 ? "0" : "7") +
                ") ON CONFLICT(id) DO UPDATE SET transfer_history_days = excluded.transfer_history_days;"
                "INSERT INTO library (id, node_uuid, sync_state) VALUES (1, 'n', 'on') ON CONFLICT(id) DO UPDATE SET "
                "sync_state = CASE WHEN sync_state = 'off' THEN 'on' ELSE 'off' END;"));
        }
    }
    EXPECT_EQ(stored(), fresh());
    // The random walk must leave more than three rows in the table, so the comparisons were not
    // all made on an empty one.
    EXPECT_GT(stored().size(), 3u); // the walk did not degenerate into an empty table
}

TEST_F(DbActivityTest, UnsentPhotoAppearsAndLeavesOnceItAndItsThumbnailAreSent)
{
    // A photo and its thumbnail, neither with synced_at set.
    ASSERT_TRUE(dbExec(
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES ('a', 1, 1, 'f', 5, 1, 1);"
        "INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('a', 'original-thumbnail', 10, 't');"));
    EXPECT_EQ(dbRows("SELECT photo_uuid, recorded, unsent FROM transfer_activity;"), std::vector<std::string>{"a|1|1"});
    ASSERT_TRUE(dbExec("UPDATE photos SET synced_at = 9 WHERE uuid = 'a';"));
    // Sending the photo alone is not enough: its thumbnail is still unsent.
    EXPECT_EQ(dbRows("SELECT photo_uuid, recorded, unsent FROM transfer_activity;"), std::vector<std::string>{"a|1|1"});
    ASSERT_TRUE(dbExec("UPDATE renditions SET synced_at = 9 WHERE photo_uuid = 'a';"));
    // Once both are sent, the row leaves the table.
    EXPECT_TRUE(dbRows("SELECT photo_uuid FROM transfer_activity;").empty());
}

TEST_F(DbActivityTest, FactsKeepHistoryForTheConfiguredDays)
{
    // Times are in microseconds; `day` is 86400 × 10^6 of them.
    const int64_t now = zq::nowMicros();
    const int64_t day = 86400000000;
    // 'old' finished uploading 30 days ago and 'new' 1 day ago. Both have synced_at = 1, so
    // neither counts as unsent.
    ASSERT_TRUE(dbExec(
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, synced_at) VALUES "
        "('old', 1, 1, 'f', 1, 1, 1, 1), ('new', 1, 2, 'g', 2, 1, 1, 1);"
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, started_at, finished_at) VALUES "
        "('old', 'original', 'up', 'done', " +
        std::to_string(now - 30 * day) + ", " + std::to_string(now - 30 * day) +
        "),"
        "('new', 'original', 'up', 'done', " +
        std::to_string(now - day) + ", " + std::to_string(now - day) + ");"));
    struct Case {
        const char* name;
        int days;
        std::vector<std::string> listed;
    };
    // A days value of -1 means the settings row is deleted. A 31-day history is the first that
    // reaches back past the 30-day-old upload.
    const Case cases[] = {
        {"no settings row means seven days", -1, {"new"}},
        {"seven days", 7, {"new"}},
        {"zero keeps the whole history", 0, {"new", "old"}},
        {"a longer history reaches the old one", 31, {"new", "old"}},
    };
    for (const Case& c : cases) {
        // Each case either removes the settings row or upserts the number of days.
        ASSERT_TRUE(dbExec(
            c.days < 0
                ? std::string("DELETE FROM device_settings WHERE true;")
                : "INSERT INTO device_settings (id, sync_level, transfer_history_days) VALUES (1, '', " +
                      std::to_string(c.days) +
                      ") ON CONFLICT(id) DO UPDATE SET transfer_history_days = excluded.transfer_history_days;"));
        EXPECT_EQ(dbRows("SELECT photo_uuid FROM transfer_facts ORDER BY photo_uuid;"), c.listed) << c.name;
    }
    // Last case left 31 days: both finished uploads are history with nothing to say.
    EXPECT_EQ(dbRows("SELECT photo_uuid, state, direction, last_activity_at = " + std::to_string(now - day) +
                     ", want_live, unsent FROM transfer_facts WHERE photo_uuid = 'new';"),
              std::vector<std::string>{"new|||1|0|0"});

    // With sync on, an unsent photo is waiting to go up, and a failed upload shows as failed.
    ASSERT_TRUE(dbExec(
        "INSERT INTO library (id, node_uuid, sync_state) VALUES (1, 'n', 'on');"
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES ('fresh', 1, 3, 'h', 3, 1, 1);"
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, started_at, finished_at) VALUES "
        "('old', 'display', 'up', 'failed', 'gone', " +
        std::to_string(now) + ", " + std::to_string(now) + ");"));
    // With sync on, 'fresh' has never been sent, so it is unsent and shown as not uploaded, going
    // up. The failed upload started now, within the history, so 'old' shows as failed. 'new' has
    // nothing to show.
    EXPECT_EQ(dbRows("SELECT photo_uuid, state, direction, unsent FROM transfer_facts ORDER BY photo_uuid;"),
              (std::vector<std::string>{"fresh|not uploaded|up|1", "new|||0", "old|failed|up|0"}));
}

} // namespace
