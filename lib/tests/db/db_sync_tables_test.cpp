// The sync tables' queries against a real library file: cursors per server and kind, the device
// list replaced whole, holder checks through their states, and the queue of rendition releases,
// each with the record events its writes raise. Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/db_context.h"
#include "db/db_sync_tables.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"

namespace {

using zq::AccountDevice;
using zq::DbTable;
using zq::PhotoHolder;
using zq::String;
using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::dbRows;
using zqtest::Records;

// The stored device list as the columns hold it, read outside the module under test.
std::vector<AccountDevice> storedDevices()
{
    // Rebuilds the stored list straight from the two tables. Any gap or repeat in the positions
    // fails the test, so a comparison with the expected list also checks the positions.
    std::vector<AccountDevice> devices;
    {
        // Scoped so the first statement and its cursor end before the camera query is prepared.
        zq::DbStatement statement;
        EXPECT_TRUE(statement.prepare(zq::dbConnection(),
                                      "SELECT position, device_id, name, platform, live, reports_cameras, paired_at, "
                                      "last_seen_at, held_originals, held_original_bytes, held_displays "
                                      "FROM account_devices ORDER BY position;"));
        zq::DbCursor cursor = zq::dbCursorOf(statement);
        while (cursor.step() == zq::DbStep::Row) {
            EXPECT_EQ(cursor.columnInt64(0), static_cast<int64_t>(devices.size())) << "positions run from 0";
            // The fields follow AccountDevice's declaration order. A stored 1 reads as true, and
            // cameras start empty and are filled from the camera table below.
            devices.push_back({cursor.columnText(1),
                               cursor.columnText(2),
                               cursor.columnText(3),
                               cursor.columnInt64(4) == 1,
                               cursor.columnInt64(5) == 1,
                               {},
                               cursor.columnInt64(6),
                               cursor.columnInt64(7),
                               cursor.columnInt64(8),
                               cursor.columnInt64(9),
                               cursor.columnInt64(10)});
        }
    }
    zq::DbStatement statement;
    EXPECT_TRUE(statement.prepare(zq::dbConnection(), "SELECT device_position, position, name FROM "
                                                      "account_device_cameras ORDER BY device_position, position;"));
    zq::DbCursor cursor = zq::dbCursorOf(statement);
    while (cursor.step() == zq::DbStep::Row) {
        const int64_t device = cursor.columnInt64(0);
        // A camera row whose device_position names no stored device fails the test without
        // indexing out of range. Reading continues with the next row.
        if (device < 0 || device >= static_cast<int64_t>(devices.size())) {
            ADD_FAILURE() << "a camera row of no device: " << device;
            continue;
        }
        std::vector<String>& cameras = devices[static_cast<size_t>(device)].cameras;
        EXPECT_EQ(cursor.columnInt64(1), static_cast<int64_t>(cameras.size())) << "camera positions run from 0";
        cameras.push_back(cursor.columnText(2));
    }
    return devices;
}

// The first device has two cameras and the second has none. Every number differs, so a swapped or
// misplaced column shows in a comparison.
std::vector<AccountDevice> twoDevices()
{
    return {
        {"d-1", "Studio", "linux", true, true, {"EOS R5", "Z 9"}, 10, 20, 30, 40, 50},
        {"d-2", "Phone", "ios", false, false, {}, 1, 2, 3, 4, 5},
    };
}

// Counts the records of one event kind on one table. Device rows and camera rows both report under
// DbTable::AccountDevices.
size_t countOf(const Records& records, zq::EventKind kind, DbTable table)
{
    return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const zqtest::Record& record) {
        return record.kind == kind && record.table == table;
    }));
}

class DbSyncTablesTest : public zqtest::LibraryFixture {};

// ---- pull cursors

TEST_F(DbSyncTablesTest, CursorIsKeptPerServerAndKind)
{
    // A server and kind that were never set read as no value, not as an empty cursor.
    EXPECT_EQ(zq::dbPullCursor("S", "photos"), std::nullopt) << "no row is absent";
    ASSERT_TRUE(zq::dbSetPullCursor("S", "photos", "p1"));
    ASSERT_TRUE(zq::dbSetPullCursor("S", "tags", "t1"));
    ASSERT_TRUE(zq::dbSetPullCursor("S", "photos", "p2"));
    EXPECT_EQ(zq::dbPullCursor("S", "photos"), String("p2")) << "a later cursor replaces the kind's own";
    EXPECT_EQ(zq::dbPullCursor("S", "tags"), String("t1")) << "another kind is left alone";
    EXPECT_EQ(zq::dbPullCursor("P", "photos"), std::nullopt) << "cursors are not shared between servers";
}

TEST_F(DbSyncTablesTest, SettingACursorDropsEveryOtherServersCursors)
{
    // Seeds cursors for two other servers, one of them with a kind that P never sets.
    ASSERT_TRUE(dbExec("INSERT INTO pull_cursors (server, kind, cursor) VALUES "
                       "('S', 'photos', 's1'), ('S', 'tags', 's2'), ('https://old.test', 'ratings', 'o1');"));
    // Setting any cursor for server P removes every row of the other servers, whatever their kind.
    ASSERT_TRUE(zq::dbSetPullCursor("P", "photos", "x"));
    EXPECT_EQ(dbRows("SELECT server, kind, cursor FROM pull_cursors ORDER BY server, kind;"),
              std::vector<std::string>{"P|photos|x"});

    // Both statements are one transaction: a failing insert keeps the other servers' cursors.
    ASSERT_TRUE(dbExec("CREATE TRIGGER refuse BEFORE INSERT ON pull_cursors WHEN NEW.cursor = 'boom' "
                       "BEGIN SELECT RAISE(ABORT, 'refused cursor'); END;"));
    // The refusal's error message is expected and is counted instead of failing the test.
    zqtest::ExpectedErrors refused{"refused cursor"};
    EXPECT_FALSE(zq::dbSetPullCursor("S", "photos", "boom"));
    EXPECT_EQ(refused.seen(), 1u);
    // P's row survives, which shows that the delete of every server but S was rolled back along
    // with the refused insert.
    EXPECT_EQ(dbRows("SELECT server, kind, cursor FROM pull_cursors;"), std::vector<std::string>{"P|photos|x"});
}

TEST_F(DbSyncTablesTest, EmptyCursorReadsBackPresentAndEmpty)
{
    // A default String and an empty one must both be stored and read back as a present, empty
    // cursor.
    for (const String& cursor : {String(), String("")}) {
        ASSERT_TRUE(zq::dbSetPullCursor("S", "photos", cursor));
        const std::optional<String> read = zq::dbPullCursor("S", "photos");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->view(), "");
    }
    EXPECT_EQ(dbInt("SELECT count(*) FROM pull_cursors WHERE cursor IS NULL;"), 0) << "never stored as NULL";
}

// ---- account devices

TEST_F(DbSyncTablesTest, DevicesAreReplacedWholeInOrderWithTheirCameras)
{
    ASSERT_TRUE(zq::dbReplaceAccountDevices(twoDevices()));
    EXPECT_EQ(storedDevices(), twoDevices());

    // The second list has one device and one camera, so a leftover device or camera from the
    // two-device list would show in the comparison.
    const std::vector<AccountDevice> one = {{"d-3", "Laptop", "windows", true, false, {"X100"}, 7, 8, 9, 10, 11}};
    ASSERT_TRUE(zq::dbReplaceAccountDevices(one));
    EXPECT_EQ(storedDevices(), one) << "devices and cameras of the earlier list are gone";

    // Drops the events of the earlier replaces, so the count below covers only the emptying.
    takeRecords();
    ASSERT_TRUE(zq::dbReplaceAccountDevices({}));
    EXPECT_TRUE(storedDevices().empty());
    const Records records = takeRecords();
    // The stored list held d-3 and its one camera, X100, which gives 1 + 1 = 2 deleted records.
    EXPECT_EQ(countOf(records, zq::EventKind::RecordDeleted, DbTable::AccountDevices), 2u)
        << "emptying the tables is heard: one device and its camera";
}

TEST_F(DbSyncTablesTest, IdenticalListWritesNothing)
{
    // Storing the same list again, or an empty list over an empty table, must raise no events at
    // all.
    ASSERT_TRUE(zq::dbReplaceAccountDevices(twoDevices()));
    takeRecords();
    ASSERT_TRUE(zq::dbReplaceAccountDevices(twoDevices()));
    EXPECT_EQ(takeRecords(), Records{});
    ASSERT_TRUE(zq::dbReplaceAccountDevices({}));
    takeRecords();
    ASSERT_TRUE(zq::dbReplaceAccountDevices({}));
    EXPECT_EQ(takeRecords(), Records{}) << "an empty list over an empty table";
}

TEST_F(DbSyncTablesTest, AnyDifferenceRewritesEveryRow)
{
    // change edits a fresh copy of twoDevices(). Each edit touches exactly one field, order or
    // count.
    struct Case {
        const char* name;
        std::function<void(std::vector<AccountDevice>&)> change;
    };
    const Case cases[] = {
        {"DeviceId", [](auto& d) { d[1].deviceId = "d-9"; }},
        {"Name", [](auto& d) { d[0].name = "studio"; }},
        {"Platform", [](auto& d) { d[1].platform = "android"; }},
        {"Live", [](auto& d) { d[1].live = true; }},
        {"ReportsCameras", [](auto& d) { d[0].reportsCameras = false; }},
        {"OneCameraName", [](auto& d) { d[0].cameras[1] = "Z 8"; }},
        {"CameraOrder", [](auto& d) { std::swap(d[0].cameras[0], d[0].cameras[1]); }},
        {"ExtraCamera", [](auto& d) { d[1].cameras.push_back("A7"); }},
        {"CameraMovedToTheNextDevice",
         [](auto& d) {
             // Moves "Z 9" from d-1 to d-2. The total of 2 cameras is unchanged, and only which
             // device holds a camera differs.
             d[1].cameras.push_back(d[0].cameras[1]);
             d[0].cameras.pop_back();
         }},
        {"PairedAt", [](auto& d) { d[0].pairedAt += 1; }},
        {"LastSeenAt", [](auto& d) { d[1].lastSeenAt += 1; }},
        {"HeldOriginals", [](auto& d) { d[0].heldOriginals += 1; }},
        {"HeldOriginalBytes", [](auto& d) { d[0].heldOriginalBytes += 1; }},
        {"HeldDisplays", [](auto& d) { d[1].heldDisplays += 1; }},
        {"DeviceOrder", [](auto& d) { std::swap(d[0], d[1]); }},
        {"OneDeviceFewer", [](auto& d) { d.pop_back(); }},
        {"OneDeviceMore", [](auto& d) { d.push_back(d[1]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from twoDevices() stored. Its events are dropped, so the counts cover
        // only the changed replace.
        ASSERT_TRUE(zq::dbReplaceAccountDevices(twoDevices()));
        takeRecords();
        std::vector<AccountDevice> changed = twoDevices();
        c.change(changed);
        ASSERT_TRUE(zq::dbReplaceAccountDevices(changed));
        EXPECT_EQ(storedDevices(), changed);
        const Records records = takeRecords();
        // Every old row is deleted, even for a one-field change: d-1's two cameras plus the two
        // devices.
        EXPECT_EQ(countOf(records, zq::EventKind::RecordDeleted, DbTable::AccountDevices), 4u)
            << "2 devices, 2 cameras";
        // The inserts count every row of the new list. For OneDeviceMore that is 3 devices + 2
        // cameras = 5, and for ExtraCamera 2 + 3 = 5.
        size_t rows = changed.size();
        for (const AccountDevice& device : changed)
            rows += device.cameras.size();
        EXPECT_EQ(countOf(records, zq::EventKind::RecordInserted, DbTable::AccountDevices), rows);
    }
}

TEST_F(DbSyncTablesTest, CameraRowsOfNoStoredDeviceAreIgnored)
{
    ASSERT_TRUE(zq::dbReplaceAccountDevices(twoDevices()));
    // Adds stray camera rows before the first position, one past the last device, and at the
    // largest 64-bit value.
    ASSERT_TRUE(dbExec("INSERT INTO account_device_cameras (device_position, position, name) VALUES "
                       "(-1, 0, 'before'), (2, 0, 'past the end'), (9223372036854775807, 0, 'far');"));
    takeRecords();
    ASSERT_TRUE(zq::dbReplaceAccountDevices(twoDevices()));
    // The comparison with the stored list skips camera rows that belong to no stored device, so
    // the strays alone start no rewrite.
    EXPECT_EQ(takeRecords(), Records{}) << "the stored devices still equal the list";

    std::vector<AccountDevice> changed = twoDevices();
    changed[1].name = "Tablet";
    ASSERT_TRUE(zq::dbReplaceAccountDevices(changed));
    // storedDevices fails on any camera row of no device, so this equality shows that the rewrite
    // deleted the strays too.
    EXPECT_EQ(storedDevices(), changed) << "a rewrite leaves no stray camera row behind";
}

TEST_F(DbSyncTablesTest, FailedReplaceKeepsTheStoredList)
{
    ASSERT_TRUE(zq::dbReplaceAccountDevices(twoDevices()));
    // The trigger refuses only "boom". The camera "fine" before it is inserted, and the whole
    // replace must then roll back.
    ASSERT_TRUE(dbExec("CREATE TRIGGER refuse BEFORE INSERT ON account_device_cameras WHEN NEW.name = 'boom' "
                       "BEGIN SELECT RAISE(ABORT, 'refused camera'); END;"));
    takeRecords();
    std::vector<AccountDevice> changed = twoDevices();
    // One changed device name or camera is enough to make the replace rewrite every row.
    changed[1].cameras = {"fine", "boom"};
    {
        zqtest::ExpectedErrors refused{"refused camera"};
        EXPECT_FALSE(zq::dbReplaceAccountDevices(changed));
        EXPECT_EQ(refused.seen(), 1u);
    }
    EXPECT_EQ(storedDevices(), twoDevices());
    // A rolled-back replace raises no events, not even for the rows it deleted and inserted before
    // the refusal.
    EXPECT_EQ(takeRecords(), Records{});
}

// ---- holder checks

TEST_F(DbSyncTablesTest, HolderCheckMovesThroughItsStates)
{
    struct Case {
        const char* name;
        std::function<bool()> step;
        // answered_at is 0 while a check waits for an answer.
        std::string check; // asked_at|answered_at|failed
        bool pending;
    };
    // The steps run in order on the same photo 'p', each starting from the state the step before
    // left. For example, after the failure at 20 the row reads 10|20|1, and asking again at 30
    // resets answered_at and failed, giving 30|0|0.
    const Case cases[] = {
        {"AskIsPending", [] { return zq::dbHolderCheckAsk("p", 10); }, "10|0|0", true},
        {"FailureAnswersAndMarks", [] { return zq::dbHolderCheckFailed("p", 20); }, "10|20|1", false},
        {"AskAgainAfterFailureClearsBoth", [] { return zq::dbHolderCheckAsk("p", 30); }, "30|0|0", true},
        {"StoreAnswersWithoutFailure", [] { return zq::dbHoldersStore("p", {}, 40); }, "30|40|0", false},
        {"FailureAfterAnswer", [] { return zq::dbHolderCheckFailed("p", 50); }, "30|50|1", false},
        {"StoreAfterFailureClearsTheMark", [] { return zq::dbHoldersStore("p", {}, 60); }, "30|60|0", false},
        {"AskAgainAfterAnswer", [] { return zq::dbHolderCheckAsk("p", 70); }, "70|0|0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.step());
        EXPECT_EQ(dbRows("SELECT asked_at, answered_at, failed FROM holder_checks;"),
                  std::vector<std::string>{c.check});
        // A check is pending only after an ask with no answer or failure since.
        EXPECT_EQ(zq::dbHolderChecksPending(), c.pending ? std::vector<String>{"p"} : std::vector<String>{});
    }
}

TEST_F(DbSyncTablesTest, AnswerWithoutAskIsStampedAskedThen)
{
    // An answer or failure for a photo never asked creates the row with asked_at equal to the
    // answer's time, so it is never pending.
    ASSERT_TRUE(zq::dbHoldersStore("a", {}, 5));
    ASSERT_TRUE(zq::dbHolderCheckFailed("b", 6));
    EXPECT_EQ(dbRows("SELECT photo_uuid, asked_at, answered_at, failed FROM holder_checks ORDER BY photo_uuid;"),
              (std::vector<std::string>{"a|5|5|0", "b|6|6|1"}));
    EXPECT_TRUE(zq::dbHolderChecksPending().empty());
}

TEST_F(DbSyncTablesTest, PendingChecksComeOldestAskFirstTiesInOrderOfAsking)
{
    // The asks come out of time order. "answered" is asked earliest but is removed from the
    // pending list by its answer at 40.
    ASSERT_TRUE(zq::dbHolderCheckAsk("late", 30));
    ASSERT_TRUE(zq::dbHolderCheckAsk("tie-first", 10));
    ASSERT_TRUE(zq::dbHolderCheckAsk("answered", 5));
    ASSERT_TRUE(zq::dbHolderCheckAsk("tie-second", 10));
    ASSERT_TRUE(zq::dbHoldersStore("answered", {}, 40));
    // "tie-first" and "tie-second" share asked_at 10 and keep the order in which they were asked.
    // "late", asked at 30, comes last.
    EXPECT_EQ(zq::dbHolderChecksPending(), (std::vector<String>{"tie-first", "tie-second", "late"}));
}

TEST_F(DbSyncTablesTest, AnswerReplacesThePhotosHoldersAndFailureRemovesThem)
{
    // The two holders differ in kind, live, is_you and last_seen_at, so a column stored in the
    // wrong place shows.
    const std::vector<PhotoHolder> first = {{"original", "d-1", "Studio", true, false, 11},
                                            {"original-display", "d-2", "Phone", false, true, 12}};
    ASSERT_TRUE(zq::dbHoldersStore("a", first, 100));
    ASSERT_TRUE(zq::dbHoldersStore("b", std::vector<PhotoHolder>{{"original", "d-3", "Laptop", true, true, 13}}, 100));
    const char* holdersOfA = "SELECT kind, position, device_id, name, live, is_you, last_seen_at, photo_uuid "
                             "FROM photo_holders WHERE photo_uuid = 'a' ORDER BY position;";
    // Positions run from 0 in the list's order, and every row carries the photo's uuid.
    EXPECT_EQ(dbRows(holdersOfA),
              (std::vector<std::string>{"original|0|d-1|Studio|1|0|11|a", "original-display|1|d-2|Phone|0|1|12|a"}));

    // A later answer replaces the photo's whole holder list. An empty name is stored as an empty
    // string.
    ASSERT_TRUE(zq::dbHoldersStore("a", std::vector<PhotoHolder>{{"original", "d-4", "", false, false, 0}}, 200));
    EXPECT_EQ(dbRows(holdersOfA), std::vector<std::string>{"original|0|d-4||0|0|0|a"}) << "earlier holders are gone";

    // A failed check also deletes the photo's holders.
    ASSERT_TRUE(zq::dbHolderCheckFailed("a", 300));
    EXPECT_TRUE(dbRows(holdersOfA).empty());
    EXPECT_EQ(dbRows("SELECT photo_uuid, device_id FROM photo_holders;"), std::vector<std::string>{"b|d-3"})
        << "another photo's holders are left alone";
}

TEST_F(DbSyncTablesTest, ClearingDropsEveryCheckAndHolderAndIsHeard)
{
    ASSERT_TRUE(zq::dbHolderCheckAsk("a", 1));
    ASSERT_TRUE(zq::dbHoldersStore("b", std::vector<PhotoHolder>{{"original", "d", "D", true, false, 1}}, 2));
    // The check rows are heard under the same table as the holders, DbTable::PhotoHolders.
    const Records written = takeRecords();
    EXPECT_FALSE(written.empty());
    for (const zqtest::Record& record : written)
        EXPECT_EQ(record.table, DbTable::PhotoHolders) << record;

    ASSERT_TRUE(zq::dbHoldersClear());
    EXPECT_EQ(dbInt("SELECT count(*) FROM holder_checks;"), 0);
    EXPECT_EQ(dbInt("SELECT count(*) FROM photo_holders;"), 0);
    EXPECT_EQ(countOf(takeRecords(), zq::EventKind::RecordDeleted, DbTable::PhotoHolders), 3u)
        << "two checks and one holder";
    // With every check gone, nothing is left pending.
    EXPECT_TRUE(zq::dbHolderChecksPending().empty());
}

// ---- rendition releases

class DbRenditionReleasesTest : public DbSyncTablesTest {
protected:
    // Each test starts with four queued releases and no events left from the seeding.
    void SetUp() override
    {
        DbSyncTablesTest::SetUp();
        // Ids 1..4 in queue order; queued_at runs against it to show the order is the id's.
        ASSERT_TRUE(dbExec("INSERT INTO rendition_releases (photo_uuid, kind, queued_at) VALUES "
                           "('b', 'original-display', 40), ('a', 'original', 30), "
                           "('b', 'original-thumbnail', 20), ('c', 'original', 10);"));
        takeRecords();
    }
};

TEST_F(DbRenditionReleasesTest, KindsOfAPhotoInQueueOrder)
{
    // Kinds follow the row ids, which is queue order: for b, id 1 and then id 3. A photo with
    // nothing queued gives an empty list.
    EXPECT_EQ(zq::dbRenditionReleaseKinds("b"), (std::vector<String>{"original-display", "original-thumbnail"}));
    EXPECT_EQ(zq::dbRenditionReleaseKinds("a"), std::vector<String>{"original"});
    EXPECT_TRUE(zq::dbRenditionReleaseKinds("none").empty());
}

TEST_F(DbRenditionReleasesTest, PhotosListedOnceByTheirOldestRelease)
{
    // Each photo appears once and is placed by its lowest id: b (1), a (2), c (4). b's second row,
    // id 3, does not list it again.
    EXPECT_EQ(zq::dbRenditionReleasePhotos(), (std::vector<String>{"b", "a", "c"}));
}

TEST_F(DbRenditionReleasesTest, PhotoOfARow)
{
    // Row 3 is b's 'original-thumbnail'. An id with no row gives no value.
    EXPECT_EQ(zq::dbRenditionReleasePhoto(3), String("b"));
    EXPECT_EQ(zq::dbRenditionReleasePhoto(99), std::nullopt);
}

TEST_F(DbRenditionReleasesTest, DeleteRemovesOnlyTheNamedKindsOfThePhoto)
{
    // Only b's 'original-display', id 1, matches. A kind that was never queued is skipped without
    // failing the call.
    ASSERT_TRUE(zq::dbRenditionReleaseDelete("b", std::vector<String>{"original-display", "never-queued"}));
    EXPECT_EQ(zq::dbRenditionReleaseKinds("b"), std::vector<String>{"original-thumbnail"});
    EXPECT_EQ(takeRecords(), Records{zqtest::deleted(DbTable::RenditionReleases, 1)});

    ASSERT_TRUE(zq::dbRenditionReleaseDelete("a", {})) << "no kinds is an empty transaction";
    // c has no queued thumbnail, so nothing is deleted and no event is raised.
    ASSERT_TRUE(zq::dbRenditionReleaseDelete("c", std::vector<String>{"original-thumbnail"}));
    EXPECT_EQ(takeRecords(), Records{});
    // With id 1 gone, b's oldest release is id 3, so the order becomes a (2), b (3), c (4).
    EXPECT_EQ(zq::dbRenditionReleasePhotos(), (std::vector<String>{"a", "b", "c"}));
}

} // namespace
