/*
 * Exercises the download wish table (pull_wanted), the transfers history and the batch and summary
 * rows through the zq db functions, and seeds raw SQL only where a state has to be forced. Stored
 * columns are compared as dbRows strings that join each row's values with '|', so an empty text
 * column shows as two adjacent bars. Change announcements are checked with takeRecords, which
 * hands back the inserted, updated and deleted records gathered since its previous call. Tests
 * therefore call it once to drop the setup's records before the step under check. The helpers look
 * rows up by photo and return -1 or "none" when nothing matches.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/platform.h"
#include "db/db_transfers.h"
#include "support/test_environment.h"
#include "transfers_fixture.h"

namespace zqtest {
namespace {

using zq::DbTable;
using zq::PullOutcome;
using zq::TransferDirection;
using zq::TransferKind;

// Adds row lookups by photo uuid on top of the fixture's SQL helpers.
class TransfersTest : public TransfersFixture {
protected:
    // Rowid of the photo's wish, used to build the expected change records; -1 when the photo has
    // none.
    int64_t wantedRow(const std::string& photo)
    {
        return dbInt("SELECT rowid FROM pull_wanted WHERE photo_uuid = '" + photo + "'").value_or(-1);
    }
    // Kind and direction are matched as their stored names, such as "original" and "up".
    int64_t transferRow(const std::string& photo, const std::string& kind, const std::string& direction)
    {
        return dbInt("SELECT id FROM transfers WHERE photo_uuid = '" + photo + "' AND kind = '" + kind +
                     "' AND direction = '" + direction + "'")
            .value_or(-1);
    }
    // Gives outcome|reason|bytes_done|bytes_total|started_at|finished_at of the matching transfer,
    // for example "active||0|1000|100|0" when the reason is empty. Defaults to the original
    // download.
    std::string transfer(const std::string& photo, const std::string& kind = "original",
                         const std::string& direction = "down")
    {
        std::vector<std::string> found =
            dbRows("SELECT outcome, reason, bytes_done, bytes_total, started_at, finished_at FROM transfers "
                   "WHERE photo_uuid = '" +
                   photo + "' AND kind = '" + kind + "' AND direction = '" + direction + "'");
        return found.empty() ? "none" : found[0];
    }
};

// Builds a wish for camera-1 with fixed filenames; every other field keeps the PullWantedRow
// default, and the first test expects a new wish to read back equal to it.
zq::PullWantedRow wish(const char* photo, int64_t capturedAt = 1000)
{
    zq::PullWantedRow row;
    row.photoUuid = photo;
    row.cameraUuid = "camera-1";
    row.storedFilename = "QN_000001.jpg";
    row.cameraFilename = "IMG_0001.JPG";
    row.capturedAt = capturedAt;
    return row;
}

// ---- wanted downloads

TEST_F(TransfersTest, UpsertKeepsTheWishesStateAndResetsItsProgress)
{
    zq::PullWantedRow row = wish("p1");
    // The caller's Stopped is ignored: the read-back below equals an untouched wish("p1").
    row.outcome = PullOutcome::Stopped; // a new wish always starts waiting
    ASSERT_TRUE(zq::dbPullWantedUpsert(row));
    const int64_t rowid = wantedRow("p1");
    // The insert is announced once, under the new rowid.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::PullWanted, rowid)}));
    zq::PullWantedRow expected = wish("p1");
    EXPECT_EQ(zq::dbPullWantedGet("p1"), expected);

    // Forces the state fields to non-default values so the second upsert can show which of them
    // survive.
    ASSERT_TRUE(
        dbExec("UPDATE pull_wanted SET outcome = 'failed', attempts = 3, thumbnail_path = '/t.jpg', requested = 1, "
               "bytes_done = 5, bytes_total = 9"));
    // Drops whatever the raw update recorded, so only the upsert's own record is compared.
    takeRecords();
    zq::PullWantedRow moved = wish("p1", 2000);
    moved.cameraUuid = "camera-2";
    moved.storedFilename = "QN_000002.jpg";
    moved.cameraFilename = "IMG_0002.JPG";
    // An upsert for a photo that already has a wish updates it in place: same rowid, one updated
    // record.
    ASSERT_TRUE(zq::dbPullWantedUpsert(moved));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::PullWanted, rowid)}));
    // Camera, filenames and capture time come from the new row; outcome, attempts, thumbnail path
    // and requested stay; bytes_done 5 and bytes_total 9 go back to the defaults.
    expected = moved;
    expected.outcome = PullOutcome::Failed;
    expected.attempts = 3;
    expected.thumbnailPath = "/t.jpg";
    expected.requested = true;
    EXPECT_EQ(zq::dbPullWantedGet("p1"), expected);
}

TEST_F(TransfersTest, AttemptsCountAndAStopOutlivesTheRunningAttempt)
{
    zq::PullWantedRow attempt = wish("p1");
    attempt.outcome = PullOutcome::Failed;
    attempt.lastAttemptAt = 50;
    attempt.thumbnailPath = "/t1.jpg";
    // With no wish stored yet, the attempt creates one and counts it, so attempts is 1.
    ASSERT_TRUE(zq::dbPullWantedAttempt(attempt));
    std::optional<zq::PullWantedRow> stored = zq::dbPullWantedGet("p1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->attempts, 1);
    EXPECT_EQ(stored->outcome, PullOutcome::Failed);
    EXPECT_EQ(stored->lastAttemptAt, 50);

    // Progress of 10 of 20 bytes is recorded so the next attempt can show that it resets both
    // values to 0.
    ASSERT_TRUE(zq::dbPullWantedSetProgress("p1", 10, 20));
    attempt.outcome = PullOutcome::Waiting;
    attempt.lastAttemptAt = 60;
    attempt.thumbnailPath = "";
    ASSERT_TRUE(zq::dbPullWantedAttempt(attempt));
    stored = zq::dbPullWantedGet("p1");
    EXPECT_EQ(stored->attempts, 2);
    EXPECT_EQ(stored->outcome, PullOutcome::Waiting);
    EXPECT_EQ(stored->lastAttemptAt, 60);
    EXPECT_EQ(stored->thumbnailPath, zq::String("/t1.jpg")) << "an empty path keeps the stored one";
    EXPECT_EQ(stored->bytesDone, 0);
    EXPECT_EQ(stored->bytesTotal, 0);

    // The user stops the download while its attempt runs; the attempt then ends as failed.
    ASSERT_TRUE(zq::dbPullWantedStop("p1", 70));
    const int64_t rowid = wantedRow("p1");
    takeRecords();
    attempt.outcome = PullOutcome::Failed;
    attempt.lastAttemptAt = 80;
    attempt.thumbnailPath = "/t2.jpg";
    // The stored Stopped beats the attempt's Failed, while the count (now 3) and the non-empty
    // thumbnail path still come from the attempt; this is still one updated record.
    ASSERT_TRUE(zq::dbPullWantedAttempt(attempt));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::PullWanted, rowid)}));
    stored = zq::dbPullWantedGet("p1");
    EXPECT_EQ(stored->outcome, PullOutcome::Stopped);
    EXPECT_EQ(stored->attempts, 3);
    EXPECT_EQ(stored->thumbnailPath, zq::String("/t2.jpg"));
}

// The server's answer that it has not the file yet is no failure: the count, which sets the wait
// before the next attempt, goes no higher than a first attempt puts it.
TEST_F(TransfersTest, AnAnswerThatTheFileIsNotThereYetDoesNotLengthenTheWait)
{
    zq::PullWantedRow attempt = wish("p1");
    // how is the kind of attempt; attempts is the expected count once that step has run.
    struct Step {
        const char* name;
        zq::PullAttempt how;
        int64_t attempts; // after it
    };
    const Step steps[] = {
        {"a first answer counts as a first attempt", zq::PullAttempt::NotYet, 1},
        {"more answers leave the wait at the first", zq::PullAttempt::NotYet, 1},
        {"no answer at all adds to it", zq::PullAttempt::Failed, 2},
        {"an answer after that takes nothing back", zq::PullAttempt::NotYet, 2},
    };
    // Each step gets a new time, 101 to 104, to show that lastAttemptAt moves even when the count
    // does not.
    int64_t at = 100;
    for (const Step& step : steps) {
        attempt.lastAttemptAt = ++at;
        ASSERT_TRUE(zq::dbPullWantedAttempt(attempt, step.how));
        const std::optional<zq::PullWantedRow> stored = zq::dbPullWantedGet("p1");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->attempts, step.attempts) << step.name;
        EXPECT_EQ(stored->lastAttemptAt, at) << step.name;
    }
}

TEST_F(TransfersTest, AUsersRequest)
{
    // Photos with deleted_at 5 count as deleted and with files_deleted_at 5 as erased; the others
    // are live.
    addPhoto("live-new", 100);
    addPhoto("live-stopped", 100);
    addPhoto("live-waiting", 100);
    addPhoto("deleted", 100, 5);
    addPhoto("erased", 100, 0, 5);
    addPhoto("deleted-stopped", 100, 5);
    // Existing wishes: a stopped and a waiting one for live photos, a stopped one whose photo is
    // missing from photos, and a stopped one for a deleted photo.
    ASSERT_TRUE(dbExec(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at) VALUES "
        "('live-stopped', 'camera-1', '', 'a', 1, 'stopped', 4, 40), "
        "('live-waiting', 'camera-1', '', 'a', 1, 'waiting', 2, 20), "
        "('not-in-photos-stopped', 'camera-1', '', 'a', 1, 'stopped', 3, 30), "
        "('deleted-stopped', 'camera-1', '', 'a', 1, 'stopped', 3, 30)"));
    struct Case {
        const char* name;
        const char* photo;
        bool expected;
        const char* stored; // outcome|attempts|last_attempt_at|requested
    } cases[] = {
        {"a live photo without a wish gets one", "live-new", true, "waiting|0|0|1"},
        {"a stopped wish restarts from nothing", "live-stopped", true, "waiting|0|0|1"},
        {"a waiting wish is only marked requested", "live-waiting", true, "waiting|2|20|1"},
        {"a deleted photo without a wish", "deleted", false, "none"},
        {"a photo whose files were erased", "erased", false, "none"},
        {"a stopped wish for a photo not in the library is revived", "not-in-photos-stopped", true, "waiting|0|0|0"},
        {"a stopped wish for a deleted photo stays stopped", "deleted-stopped", false, "stopped|3|30|0"},
        {"an unknown photo", "unknown", false, "none"},
    };
    // Each case touches only its own photo, so the order of the cases does not change the
    // outcomes.
    for (const Case& c : cases) {
        EXPECT_EQ(zq::dbPullWantedRequest(c.photo), c.expected) << c.name;
        std::vector<std::string> stored = dbRows(std::string("SELECT outcome, attempts, last_attempt_at, requested "
                                                             "FROM pull_wanted WHERE photo_uuid = '") +
                                                 c.photo + "'");
        EXPECT_EQ(stored.empty() ? "none" : stored[0], c.stored) << c.name;
    }
    // A wish created from the library takes its camera uuid, camera filename and capture time from
    // the photo and its camera row.
    std::optional<zq::PullWantedRow> made = zq::dbPullWantedGet("live-new");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->cameraUuid, zq::String("camera-1"));
    EXPECT_EQ(made->cameraFilename, zq::String("IMG_live-new.JPG"));
    EXPECT_EQ(made->capturedAt, 100);
}

TEST_F(TransfersTest, RequestedWishesOldestFirst)
{
    // b is inserted before a with the same capture time 100, yet a comes first below; c at 300
    // comes last.
    for (auto [photo, at] : {std::pair{"c", 300}, {"b", 100}, {"a", 100}, {"unrequested", 50}})
        ASSERT_TRUE(zq::dbPullWantedUpsert(wish(photo, at)));
    // Marks three wishes requested and leaves one out, which must never be listed.
    ASSERT_TRUE(dbExec("UPDATE pull_wanted SET requested = 1 WHERE photo_uuid != 'unrequested'"));
    auto uuids = [](const std::vector<zq::PullWantedRow>& rows) {
        std::vector<std::string> out;
        for (const zq::PullWantedRow& row : rows)
            out.emplace_back(row.photoUuid.view());
        return out;
    };
    EXPECT_EQ(uuids(zq::dbPullWantedRequested(10)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(uuids(zq::dbPullWantedRequested(1)), (std::vector<std::string>{"a"}));
    // A limit of 0 or below returns nothing.
    EXPECT_TRUE(zq::dbPullWantedRequested(0).empty());
    EXPECT_TRUE(zq::dbPullWantedRequested(-1).empty()) << "a negative LIMIT is no limit in SQLite";
}

TEST_F(TransfersTest, StoppingDroppingAndDeletingWishes)
{
    for (const char* photo : {"a", "b", "c"})
        ASSERT_TRUE(zq::dbPullWantedUpsert(wish(photo)));
    // b is marked requested so the stop can show that it clears the flag, as the rows below read
    // requested 0.
    ASSERT_TRUE(dbExec("UPDATE pull_wanted SET requested = 1 WHERE photo_uuid = 'b'"));
    const int64_t a = wantedRow("a"), b = wantedRow("b"), c = wantedRow("c");
    takeRecords();

    // Stopping one wish records the stop time 10 as its last_attempt_at.
    ASSERT_TRUE(zq::dbPullWantedStop("a", 10));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::PullWanted, a)}));
    // StopAll stamps time 20 on b and c only, in rowid order, and skips a, which is already
    // stopped.
    ASSERT_TRUE(zq::dbPullWantedStopAll(20));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::PullWanted, b), updated(DbTable::PullWanted, c)}))
        << "a wish already stopped is left alone";
    EXPECT_EQ(dbRows("SELECT photo_uuid, outcome, requested, last_attempt_at FROM pull_wanted ORDER BY photo_uuid"),
              (std::vector<std::string>{"a|stopped|0|10", "b|stopped|0|20", "c|stopped|0|20"}));

    // Marks b requested again because StopAll cleared the flag.
    ASSERT_TRUE(dbExec("UPDATE pull_wanted SET requested = 1 WHERE photo_uuid = 'b'"));
    takeRecords();
    // Both calls return true; only c, which is not requested, is deleted.
    EXPECT_TRUE(zq::dbPullWantedDropUnrequested("b"));
    EXPECT_TRUE(zq::dbPullWantedDropUnrequested("c"));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{deleted(DbTable::PullWanted, c)})) << "a user's request stays";
    // Delete removes a wish even when it is requested; for an unknown photo it still returns true
    // and announces nothing.
    EXPECT_TRUE(zq::dbPullWantedDelete("b"));
    EXPECT_TRUE(zq::dbPullWantedDelete("unknown"));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{deleted(DbTable::PullWanted, b)}));
    EXPECT_EQ(dbRows("SELECT photo_uuid FROM pull_wanted"), (std::vector<std::string>{"a"}));
}

TEST_F(TransfersTest, OutcomeAndKindNames)
{
    // Names match exactly: any other string, even "Stopped" with a capital letter, gives Waiting,
    // and an out-of-range enum value gets the default name.
    EXPECT_EQ(zq::pullOutcomeOf("failed"), PullOutcome::Failed);
    EXPECT_EQ(zq::pullOutcomeOf("stopped"), PullOutcome::Stopped);
    EXPECT_EQ(zq::pullOutcomeOf("waiting"), PullOutcome::Waiting);
    EXPECT_EQ(zq::pullOutcomeOf("Stopped"), PullOutcome::Waiting);
    EXPECT_EQ(zq::pullOutcomeName(static_cast<PullOutcome>(9)), "waiting");
    EXPECT_EQ(zq::transferKindName(static_cast<TransferKind>(9)), "original");
    EXPECT_EQ(zq::transferDirectionName(static_cast<TransferDirection>(9)), "down");

    // Only renditions starting with "original" map to a kind, and "original-preview" shares
    // Display with "original-display".
    struct Case {
        const char* rendition;
        std::optional<TransferKind> expected;
    } cases[] = {
        {"original-thumbnail", TransferKind::Thumbnail},
        {"original-display", TransferKind::Display},
        {"original-preview", TransferKind::Display},
        {"original", TransferKind::Original},
        {"thumbnail", std::nullopt},
        {"", std::nullopt},
        {"Original", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::transferKindOfRendition(c.rendition), c.expected) << c.rendition;
}

// ---- transfers

TEST_F(TransfersTest, ATransfersLife)
{
    // Start inserts an active row: empty reason, 0 bytes done, total 1000, started_at 100,
    // finished_at 0.
    ASSERT_TRUE(zq::dbTransferStart("p1", TransferKind::Original, TransferDirection::Up, 1000, 100));
    const int64_t id = transferRow("p1", "original", "up");
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Transfers, id)}));
    EXPECT_EQ(transfer("p1", "original", "up"), "active||0|1000|100|0");

    // Progress changes only bytes_done and bytes_total.
    ASSERT_TRUE(zq::dbTransferProgress("p1", TransferKind::Original, TransferDirection::Up, 400, 1000));
    EXPECT_EQ(transfer("p1", "original", "up"), "active||400|1000|100|0");
    // No down row exists and none is created, so the one record is the update from the progress on
    // the up row.
    ASSERT_TRUE(zq::dbTransferProgress("p1", TransferKind::Original, TransferDirection::Down, 999, 1000));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::Transfers, id)}))
        << "the other direction is another row";

    // Done sets bytes_done to the total, 1000, and finished_at to 300, while started_at stays 100.
    ASSERT_TRUE(zq::dbTransferDone("p1", TransferKind::Original, TransferDirection::Up, 1000, 300));
    EXPECT_EQ(transfer("p1", "original", "up"), "done||1000|1000|100|300")
        << "a transfer seen starting keeps its start";
    takeRecords();
    // Progress on a done row changes nothing and announces nothing.
    ASSERT_TRUE(zq::dbTransferProgress("p1", TransferKind::Original, TransferDirection::Up, 5, 6));
    EXPECT_EQ(transfer("p1", "original", "up"), "done||1000|1000|100|300") << "a finished transfer takes no progress";
    EXPECT_TRUE(takeRecords().empty());

    // Done with no prior row inserts one whose start and finish are both the done time, 400, with
    // 50 of 50 bytes.
    ASSERT_TRUE(zq::dbTransferDone("p2", TransferKind::Thumbnail, TransferDirection::Down, 50, 400));
    EXPECT_EQ(transfer("p2", "thumbnail", "down"), "done||50|50|400|400") << "never seen starting";
    // Done on a row already done moves both times to 500, as for a row never seen starting.
    ASSERT_TRUE(zq::dbTransferDone("p1", TransferKind::Original, TransferDirection::Up, 1000, 500));
    EXPECT_EQ(transfer("p1", "original", "up"), "done||1000|1000|500|500") << "a finished transfer done again";

    // Start on an existing row resets it to active: 0 bytes done, the new total and start time,
    // finished_at 0.
    ASSERT_TRUE(zq::dbTransferStart("p1", TransferKind::Original, TransferDirection::Up, 2000, 600));
    EXPECT_EQ(transfer("p1", "original", "up"), "active||0|2000|600|0") << "restarted from nothing";
}

TEST_F(TransfersTest, RepeatedFailuresKeepTheirFirstTime)
{
    ASSERT_TRUE(zq::dbTransferStart("p1", TransferKind::Display, TransferDirection::Down, 100, 10));
    // Failing an active row keeps its bytes (0 of 100) and start time 10, and sets finished_at to
    // 20.
    ASSERT_TRUE(zq::dbTransferFail("p1", TransferKind::Display, TransferDirection::Down, "Interrupted", 20));
    EXPECT_EQ(transfer("p1", "display"), "failed|Interrupted|0|100|10|20") << "an active transfer keeps its start";
    // The same reason on a row already failed leaves it untouched, so finished_at stays 20 rather
    // than 30.
    ASSERT_TRUE(zq::dbTransferFail("p1", TransferKind::Display, TransferDirection::Down, "Interrupted", 30));
    EXPECT_EQ(transfer("p1", "display"), "failed|Interrupted|0|100|10|20") << "the same reason again";
    // A different reason moves both start and finish to the new time, 40.
    ASSERT_TRUE(zq::dbTransferFail("p1", TransferKind::Display, TransferDirection::Down, "Server error", 40));
    EXPECT_EQ(transfer("p1", "display"), "failed|Server error|0|100|40|40") << "another reason moves it";

    // Failing with no prior row gives 0 of 0 bytes and both times 50.
    ASSERT_TRUE(zq::dbTransferFail("p2", TransferKind::Original, TransferDirection::Up, "Disk full", 50));
    EXPECT_EQ(transfer("p2", "original", "up"), "failed|Disk full|0|0|50|50");
    // A done row that fails keeps its 9 of 9 bytes, while both times move to the failure time, 70.
    ASSERT_TRUE(zq::dbTransferDone("p3", TransferKind::Original, TransferDirection::Up, 9, 60));
    ASSERT_TRUE(zq::dbTransferFail("p3", TransferKind::Original, TransferDirection::Up, "Disk full", 70));
    EXPECT_EQ(transfer("p3", "original", "up"), "failed|Disk full|9|9|70|70") << "a done transfer failing later";
}

// An original that was coming down when the last run ended is due at once, whatever its back-off;
// a wish that was not moving keeps its wait, and a stopped one stays as the user left it.
TEST_F(TransfersTest, InterruptFailsWhatWasActiveAndResetsDownloadProgress)
{
    ASSERT_TRUE(zq::dbTransferStart("p1", TransferKind::Original, TransferDirection::Down, 100, 10));
    ASSERT_TRUE(zq::dbTransferDone("p2", TransferKind::Original, TransferDirection::Down, 100, 10));
    for (const char* photo : {"p1", "p3", "p4"})
        ASSERT_TRUE(zq::dbPullWantedUpsert(wish(photo)));
    // Every wish's last attempt is put at TRIED, far above every other time in the test, so by the
    // test's expectation a wish that keeps it is not due at TRIED + 20.
    constexpr int64_t TRIED = 1'800'000'000'000'000;
    ASSERT_TRUE(dbExec("UPDATE pull_wanted SET attempts = 3, last_attempt_at = " + std::to_string(TRIED)));
    // p1 has an active original transfer and p4 will be stopped; both get progress so the
    // interrupt can show that it zeroes it.
    ASSERT_TRUE(zq::dbPullWantedSetProgress("p1", 40, 100));
    ASSERT_TRUE(zq::dbPullWantedSetProgress("p4", 40, 100));
    ASSERT_TRUE(zq::dbPullWantedStop("p4", TRIED + 10));
    const int64_t t1 = transferRow("p1", "original", "down");
    takeRecords();

    // Interrupt at time 99 announces p1's transfer and the p1 and p4 wishes; p3 has no progress
    // and no active transfer, and p2 is done, so neither gets a record.
    EXPECT_TRUE(zq::dbTransfersInterrupt(99));
    EXPECT_EQ(takeRecords(),
              (std::vector<Record>{updated(DbTable::Transfers, t1), updated(DbTable::PullWanted, wantedRow("p1")),
                                   updated(DbTable::PullWanted, wantedRow("p4"))}));
    EXPECT_EQ(transfer("p1"), "failed|Interrupted|0|100|10|99");
    EXPECT_EQ(transfer("p2"), "done||100|100|10|10");
    // p1's last_attempt_at drops to 0, which makes it due; p3 keeps TRIED, and p4 stays stopped
    // with its stop time but loses its progress.
    EXPECT_EQ(dbRows("SELECT photo_uuid, outcome, attempts, last_attempt_at, bytes_done, bytes_total FROM pull_wanted "
                     "ORDER BY photo_uuid"),
              (std::vector<std::string>{"p1|waiting|3|0|0|0", "p3|waiting|3|" + std::to_string(TRIED) + "|0|0",
                                        "p4|stopped|3|" + std::to_string(TRIED + 10) + "|0|0"}));
    const std::vector<zq::PullWantedRow> due = zq::dbPullWantedDue(TRIED + 20, 10);
    ASSERT_EQ(due.size(), 1u) << "only the one cut off is due before its wait ends";
    EXPECT_EQ(due[0].photoUuid, zq::String("p1"));
}

// A download stopped in flight leaves no row moving or failed and no progress; other files of the
// photo and other photos' progress stay.
TEST_F(TransfersTest, ADownloadStoppedInFlightLeavesNothingMoving)
{
    // p1 has three files (active original, done thumbnail, active display); p2 has one active
    // original.
    ASSERT_TRUE(zq::dbTransferStart("p1", TransferKind::Original, TransferDirection::Down, 100, 10));
    ASSERT_TRUE(zq::dbTransferDone("p1", TransferKind::Thumbnail, TransferDirection::Down, 5, 10));
    ASSERT_TRUE(zq::dbTransferStart("p1", TransferKind::Display, TransferDirection::Down, 50, 10));
    ASSERT_TRUE(zq::dbTransferStart("p2", TransferKind::Original, TransferDirection::Down, 100, 10));
    for (const char* photo : {"p1", "p2"}) {
        ASSERT_TRUE(zq::dbPullWantedUpsert(wish(photo)));
        ASSERT_TRUE(zq::dbPullWantedSetProgress(photo, 40, 100));
    }
    ASSERT_TRUE(zq::dbPullWantedStop("p1", zq::nowMicros()));

    // Only p1's original row goes, without being marked failed; p1's wish progress is zeroed while
    // p2's 40 of 100 stays.
    ASSERT_TRUE(zq::dbDownloadStopped("p1", TransferKind::Original));
    EXPECT_EQ(dbRows("SELECT photo_uuid, kind, outcome FROM transfers ORDER BY photo_uuid, kind"),
              (std::vector<std::string>{"p1|display|active", "p1|thumbnail|done", "p2|original|active"}));
    EXPECT_EQ(dbRows("SELECT photo_uuid, outcome, bytes_done, bytes_total FROM pull_wanted ORDER BY photo_uuid"),
              (std::vector<std::string>{"p1|stopped|0|0", "p2|waiting|40|100"}));

    // Stopping the display removes that row as well; afterwards p1 has exactly one transfer_facts
    // row, with state "stopped".
    ASSERT_TRUE(zq::dbDownloadStopped("p1", TransferKind::Display));
    EXPECT_EQ(dbRows("SELECT photo_uuid, kind FROM transfers ORDER BY photo_uuid, kind"),
              (std::vector<std::string>{"p1|thumbnail", "p2|original"}));
    EXPECT_EQ(dbRows("SELECT state FROM transfer_facts WHERE photo_uuid = 'p1'"),
              (std::vector<std::string>{"stopped"}));
}

TEST_F(TransfersTest, ClearingTheHistoryKeepsWhatIsActive)
{
    ASSERT_TRUE(zq::dbTransferStart("active", TransferKind::Original, TransferDirection::Up, 100, 10));
    ASSERT_TRUE(zq::dbTransferDone("done", TransferKind::Original, TransferDirection::Up, 100, 10));
    ASSERT_TRUE(zq::dbTransferFail("failed", TransferKind::Original, TransferDirection::Up, "x", 10));
    ASSERT_TRUE(zq::dbPullWantedUpsert(wish("stopped")));
    ASSERT_TRUE(zq::dbPullWantedStop("stopped", 30));
    const int64_t done = transferRow("done", "original", "up");
    const int64_t failed = transferRow("failed", "original", "up");
    takeRecords();

    // Done and failed rows are deleted and the active one stays; the stopped wish keeps its
    // outcome, but its last_attempt_at drops from 30 to 0.
    EXPECT_TRUE(zq::dbTransferHistoryClear());
    EXPECT_EQ(takeRecords(),
              (std::vector<Record>{deleted(DbTable::Transfers, done), deleted(DbTable::Transfers, failed),
                                   updated(DbTable::PullWanted, wantedRow("stopped"))}));
    EXPECT_EQ(dbRows("SELECT photo_uuid FROM transfers"), (std::vector<std::string>{"active"}));
    EXPECT_EQ(dbRows("SELECT outcome, last_attempt_at FROM pull_wanted"), (std::vector<std::string>{"stopped|0"}));
}

// Each of these runs two writes; when the second is refused the first must not stay applied.
TEST_F(TransfersTest, RefusedSecondWriteLeavesTheFirstUndone)
{
    // Capture-free lambdas convert to the plain function pointer in run.
    struct Case {
        const char* name;
        bool (*run)();
    } cases[] = {
        {"an interrupt must not fail the transfers but keep the download progress",
         [] { return zq::dbTransfersInterrupt(99); }},
        {"clearing must not drop the history but keep the stop times", [] { return zq::dbTransferHistoryClear(); }},
    };
    for (const Case& c : cases) {
        // Both tables are emptied so that each case starts from the same seed and the snapshots
        // compare.
        ASSERT_TRUE(dbExec("DELETE FROM transfers WHERE true; DELETE FROM pull_wanted WHERE true;")) << c.name;
        ASSERT_TRUE(zq::dbTransferStart("active", TransferKind::Original, TransferDirection::Down, 100, 10));
        ASSERT_TRUE(zq::dbTransferDone("done", TransferKind::Original, TransferDirection::Up, 100, 10));
        ASSERT_TRUE(zq::dbPullWantedUpsert(wish("active")));
        ASSERT_TRUE(zq::dbPullWantedSetProgress("active", 40, 100));
        ASSERT_TRUE(zq::dbPullWantedUpsert(wish("stopped")));
        ASSERT_TRUE(zq::dbPullWantedStop("stopped", 30));
        // Snapshots take every column, so any change that is left applied shows up.
        const std::vector<std::string> transfers = dbRows("SELECT * FROM transfers ORDER BY id");
        const std::vector<std::string> wanted = dbRows("SELECT * FROM pull_wanted ORDER BY photo_uuid");
        takeRecords();

        zqtest::ExpectedErrors expected{"db: failed to step statement - refused"};
        // The temporary trigger aborts every update of pull_wanted; in each case that is the
        // second write, which forces the transfers write before it to be undone.
        ASSERT_TRUE(dbExec(
            "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON pull_wanted BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        // Matching log lines are counted before the run so the check sees exactly one more
        // refusal.
        const size_t refusals = m_log.count("db: failed to step statement - refused (1811)");
        EXPECT_FALSE(c.run()) << c.name;
        EXPECT_EQ(m_log.count("db: failed to step statement - refused (1811)"), refusals + 1) << c.name;
        // The trigger has to go before the next case, whose seeding updates pull_wanted through
        // dbPullWantedStop.
        ASSERT_TRUE(dbExec("DROP TRIGGER temp.refuse;"));
        EXPECT_EQ(dbRows("SELECT * FROM transfers ORDER BY id"), transfers) << c.name;
        EXPECT_EQ(dbRows("SELECT * FROM pull_wanted ORDER BY photo_uuid"), wanted) << c.name;
        EXPECT_TRUE(takeRecords().empty()) << c.name << ": nothing was announced";
    }
}

TEST_F(TransfersTest, PruningFollowsTheHistoryLength)
{
    // now is day 100 in microseconds, so every seeded time below stays positive.
    const int64_t now = 100 * zq::MICROS_PER_DAY;
    // Finish times 8 days, exactly 7 days and 1 µs before now; active-old started at 1 but is
    // still active.
    auto seed = [&] {
        ASSERT_TRUE(dbExec("DELETE FROM transfers WHERE true"));
        ASSERT_TRUE(
            zq::dbTransferDone("old", TransferKind::Original, TransferDirection::Up, 1, now - 8 * zq::MICROS_PER_DAY));
        ASSERT_TRUE(
            zq::dbTransferDone("edge", TransferKind::Original, TransferDirection::Up, 1, now - 7 * zq::MICROS_PER_DAY));
        ASSERT_TRUE(zq::dbTransferDone("new", TransferKind::Original, TransferDirection::Up, 1, now - 1));
        ASSERT_TRUE(zq::dbTransferStart("active-old", TransferKind::Original, TransferDirection::Up, 1, 1));
        takeRecords();
    };
    struct Case {
        const char* name;
        std::optional<int64_t> days; // none: no settings row
        std::vector<std::string> kept;
    } cases[] = {
        {"seven days without a settings row", std::nullopt, {"active-old", "edge", "new"}},
        {"seven days", 7, {"active-old", "edge", "new"}},
        {"one day", 1, {"active-old", "new"}},
        {"zero keeps all", 0, {"active-old", "edge", "new", "old"}},
        {"a history longer than the clock keeps all",
         std::numeric_limits<int64_t>::max(),
         {"active-old", "edge", "new", "old"}},
    };
    for (const Case& c : cases) {
        seed();
        // With the settings row deleted, pruning behaves as with seven days, as the first case
        // shows.
        if (c.days)
            ASSERT_TRUE(zq::dbSetTransferHistoryDays(*c.days));
        else
            ASSERT_TRUE(dbExec("DELETE FROM device_settings WHERE true"));
        EXPECT_TRUE(zq::dbTransfersPrune(now)) << c.name;
        EXPECT_EQ(dbRows("SELECT photo_uuid FROM transfers ORDER BY photo_uuid"), c.kept) << c.name;
    }
    // A negative length is refused and leaves the value stored by the last case.
    EXPECT_FALSE(zq::dbSetTransferHistoryDays(-1));
    EXPECT_EQ(dbRows("SELECT transfer_history_days FROM device_settings"),
              (std::vector<std::string>{std::to_string(std::numeric_limits<int64_t>::max())}));
}

TEST_F(TransfersTest, PruningAnnouncesEachDeletedTransfer)
{
    const int64_t now = 100 * zq::MICROS_PER_DAY;
    // Finished at 1, far older than the seven-day history of a fresh fixture.
    ASSERT_TRUE(zq::dbTransferDone("old", TransferKind::Original, TransferDirection::Up, 1, 1));
    const int64_t id = transferRow("old", "original", "up");
    takeRecords();
    EXPECT_TRUE(zq::dbTransfersPrune(now));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{deleted(DbTable::Transfers, id)}));
}

TEST_F(TransfersTest, ABatchStartMovesOnlyWhileItsDirectionIsIdle)
{
    // started_at of the direction's batch row as text, or "none" when the direction has no batch
    // yet.
    auto batchStart = [&](const char* direction) {
        std::vector<std::string> found =
            dbRows(std::string("SELECT started_at FROM transfer_batches WHERE direction = '") + direction + "'");
        return found.empty() ? std::string("none") : found[0];
    };
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Down, 10));
    const int64_t downId = dbInt("SELECT id FROM transfer_batches WHERE direction = 'down'").value_or(-1);
    // The new batch row is announced under DbTable::Transfers with the batch row's id.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Transfers, downId)}));
    EXPECT_EQ(batchStart("down"), "10");

    // A queued wish (never attempted) keeps the running download batch.
    ASSERT_TRUE(zq::dbPullWantedUpsert(wish("p1")));
    takeRecords();
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Down, 20));
    EXPECT_EQ(batchStart("down"), "10");
    EXPECT_TRUE(takeRecords().empty());

    // Attempted and not receiving: idle again.
    ASSERT_TRUE(dbExec("UPDATE pull_wanted SET attempts = 1"));
    // A wish that has been attempted and has no progress no longer counts as moving, so the batch
    // start moves to 30.
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Down, 30));
    EXPECT_EQ(batchStart("down"), "30");

    // Receiving bytes keeps the batch.
    ASSERT_TRUE(zq::dbPullWantedSetProgress("p1", 5, 10));
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Down, 40));
    EXPECT_EQ(batchStart("down"), "30");
    // ...unless the wish was stopped.
    ASSERT_TRUE(zq::dbPullWantedStop("p1", 1));
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Down, 50));
    EXPECT_EQ(batchStart("down"), "50");

    // An active upload keeps the upload batch, and only that one; wishes do not touch uploads.
    ASSERT_TRUE(zq::dbPullWantedUpsert(wish("p2")));
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Up, 60));
    ASSERT_TRUE(zq::dbTransferStart("p3", TransferKind::Original, TransferDirection::Up, 1, 1));
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Up, 70));
    EXPECT_EQ(batchStart("up"), "60");
    ASSERT_TRUE(zq::dbTransferDone("p3", TransferKind::Original, TransferDirection::Up, 1, 2));
    ASSERT_TRUE(zq::dbTransferBatchStart(TransferDirection::Up, 80));
    EXPECT_EQ(batchStart("up"), "80");
    EXPECT_EQ(batchStart("down"), "50");
}

TEST_F(TransfersTest, TheWindowsSummaryFollowsTheseWrites)
{
    // The schema keeps transfer_activity current through triggers on these tables.
    ASSERT_TRUE(zq::dbTransferStart("p1", TransferKind::Original, TransferDirection::Up, 1000, 10));
    ASSERT_TRUE(zq::dbTransferProgress("p1", TransferKind::Original, TransferDirection::Up, 250, 1000));
    // While the upload runs, the summary shows its direction, byte counts and the settled state
    // "uploading".
    EXPECT_EQ(dbRows("SELECT active_direction, active_done, active_total, settled_state FROM transfer_activity"),
              (std::vector<std::string>{"up|250|1000|uploading"}));
    ASSERT_TRUE(zq::dbTransferDone("p1", TransferKind::Original, TransferDirection::Up, 1000, 20));
    // Once done, the active direction is empty, up_original reads "done" and moved_at takes the
    // finish time 20.
    EXPECT_EQ(dbRows("SELECT up_original, active_direction, moved_at FROM transfer_activity"),
              (std::vector<std::string>{"done||20"}));
}

} // namespace
} // namespace zqtest
