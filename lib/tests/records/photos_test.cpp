// Recording photos, reading them back, soft deletion, sizes, capture groups and sync marks.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "base/platform.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "records_fixture.h"
#include "support/test_environment.h"

namespace zqtest {
namespace {

using zq::DbTable;

// Every field, so that two rows compare whole.
auto fieldsOf(const zq::PhotoRow& r)
{
    // Packs every PhotoRow field into one std::tuple so that a single EXPECT_EQ compares two whole
    // rows. The uuid, cameraUuid and cameraFilename go in as std::string through str(), so those
    // three compare by their text. A field added to PhotoRow has to be added here as well, or the
    // round-trip checks below stop covering it.
    return std::tuple(r.uuid.str(), r.cameraUuid.str(), r.seqnum, r.cameraFilename.str(), r.capturedAt, r.recordedAt,
                      r.width, r.height, r.source, r.format, r.captureMode, r.captureGroup, r.deletedAt,
                      r.filesDeletedAt, r.origin);
}

// Each test starts with one camera already recorded through the camera module, so that rows built
// by photo() point at a known camera. The unknown-camera test below shows that recording needs
// one.
class PhotosTest : public RecordsFixture {
protected:
    void SetUp() override
    {
        RecordsFixture::SetUp();
        // seedCamera takes the camera's own events, so takeRecords in a test sees only what that
        // test caused.
        m_camera = seedCamera();
    }

    // Leaves uuid and seqnum at their defaults, and the record call fills both in: the returned
    // rows get a 36-character uuid and a number drawn from the camera's counter. recordedAt trails
    // capturedAt by 5, so photo(1000) gives 1000 and 1005.
    zq::PhotoRow photo(int64_t capturedAt = 1000) const
    {
        zq::PhotoRow row;
        row.cameraUuid = m_camera;
        row.cameraFilename = "IMG_0001.CR3";
        row.capturedAt = capturedAt;
        row.recordedAt = capturedAt + 5;
        row.width = 8192;
        row.height = 5464;
        return row;
    }

    // Reads the table's own id for a uuid straight from SQL. It gives -1 when no value comes back,
    // so a missing photo fails the comparisons that follow instead of passing as some real id.
    int64_t rowidOf(const zq::String& uuid) const
    {
        return dbInt("SELECT id FROM photos WHERE uuid = '" + uuid.str() + "';").value_or(-1);
    }

    // Uuid of the camera seeded in SetUp; every row from photo() refers to it.
    zq::String m_camera;
};

// The first record creates the camera's counter row and the second advances it. Each record lists
// the counter event before the photo insert, so the number is drawn ahead of storing the photo.
TEST_F(PhotosTest, RecordingDrawsConsecutiveNumbersAndRaisesCounterAndPhotoEvents)
{
    const std::optional<zq::PhotoRow> first = zq::dbPhotoRecord(photo(1000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uuid.size(), 36u);
    EXPECT_EQ(takeRecords(), (Records{inserted(DbTable::CameraSeqnums, 1), inserted(DbTable::Photos, 1)}));
    const std::optional<zq::PhotoRow> second = zq::dbPhotoRecord(photo(2000));
    ASSERT_TRUE(second);
    EXPECT_EQ(takeRecords(), (Records{updated(DbTable::CameraSeqnums, 1), inserted(DbTable::Photos, 2)}));

    // The rows given back are the rows stored, drawn numbers included.
    EXPECT_EQ(fieldsOf(*first), fieldsOf(*zq::dbPhotoGet(first->uuid)));
    EXPECT_EQ(fieldsOf(*second), fieldsOf(*zq::dbPhotoGet(second->uuid)));
    EXPECT_EQ(first->seqnum, 1);
    EXPECT_EQ(second->seqnum, 2);
    EXPECT_EQ(zq::dbCameraSeqnumGet(m_camera)->updatedAt, 2000); // the capture time stamps the counter
    // dbPhotoUuidOfRow maps a table id back to a uuid; the second insert took row 2.
    EXPECT_EQ(zq::dbPhotoUuidOfRow(2), second->uuid);
}

// A row that arrives with its uuid and seqnum already set is stored exactly as given.
TEST_F(PhotosTest, EveryFieldReadsBackAsRecorded)
{
    zq::PhotoRow row = photo();
    row.uuid = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    row.seqnum = 4711;
    row.source = 3;
    row.format = 2;
    row.captureMode = 1;
    row.captureGroup = 0xFFFFFFFFFFFFFFF0ull; // above the signed range: must survive the int64 column
    // storedOrigin turns the enum into the value kept in the row, which is the form the stored row
    // is compared against.
    row.origin = zq::storedOrigin(zq::PhotoOrigin::CameraCard);
    const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
    ASSERT_TRUE(recorded);
    // A given number draws nothing from the counter.
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::Photos, 1)});

    const zq::PhotoRow got = *zq::dbPhotoGet(row.uuid);
    EXPECT_EQ(fieldsOf(*recorded), fieldsOf(got)) << "the row given back is not the row stored";
    EXPECT_EQ(got.uuid, row.uuid);
    EXPECT_EQ(got.cameraUuid, m_camera);
    EXPECT_EQ(got.seqnum, 4711);
    EXPECT_EQ(got.cameraFilename, zq::String("IMG_0001.CR3"));
    EXPECT_EQ(got.capturedAt, 1000);
    EXPECT_EQ(got.recordedAt, 1005);
    EXPECT_EQ(got.width, 8192u);
    EXPECT_EQ(got.height, 5464u);
    EXPECT_EQ(got.source, 3);
    EXPECT_EQ(got.format, 2);
    EXPECT_EQ(got.captureMode, 1);
    EXPECT_EQ(got.captureGroup, 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(got.deletedAt, 0);
    EXPECT_EQ(got.filesDeletedAt, 0);
    EXPECT_EQ(got.origin, zq::storedOrigin(zq::PhotoOrigin::CameraCard));
    // No counter row exists for the camera, because the given seqnum 4711 skipped drawing a
    // number.
    EXPECT_FALSE(zq::dbCameraSeqnumGet(m_camera));
}

// Recording an already stored uuid through dbPhotoRecordSynced returns the stored row. The
// filename and seqnum 7 stay, instead of the offered OTHER.JPG and 8, and no event is announced.
TEST_F(PhotosTest, RecordingAnExistingUuidKeepsTheStoredPhotoAndGivesItsRow)
{
    zq::PhotoRow row = photo();
    row.uuid = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    row.seqnum = 7;
    ASSERT_TRUE(zq::dbPhotoRecord(row));
    takeRecords();
    row.cameraFilename = "OTHER.JPG";
    row.seqnum = 8;
    const std::optional<zq::PhotoRow> again = zq::dbPhotoRecordSynced(row);
    ASSERT_TRUE(again);
    EXPECT_EQ(fieldsOf(*again), fieldsOf(*zq::dbPhotoGet(row.uuid)))
        << "the row offered was given back, not the stored one";
    EXPECT_EQ(again->seqnum, 7);
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(zq::dbPhotoGet(row.uuid)->cameraFilename, zq::String("IMG_0001.CR3"));
    // The first record was made here, so the row stays unsent; the later synced call does not mark
    // it as sent.
    EXPECT_TRUE(zq::dbPhotoIsUnsynced(row.uuid));
}

// A photo listed before its maker had read the file came without a size; the listing that follows
// the maker's update must not be ignored, or this library shows it 0 x 0 for good.
TEST_F(PhotosTest, APhotoFromTheServerTakesItsSizeOnceListedWithOne)
{
    zq::PhotoRow row = photo();
    row.uuid = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
    row.width = 0;
    row.height = 0;
    // First listed by the server at 0 x 0.
    ASSERT_TRUE(zq::dbPhotoRecordSynced(row));
    row.width = 480;
    row.height = 320;
    // The second listing of the same uuid fills in the size, because the stored size is still
    // unknown.
    const auto again = zq::dbPhotoRecordSynced(row);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width, 480u);
    const auto stored = zq::dbPhotoGet(row.uuid);
    EXPECT_EQ(stored->width, 480u);
    EXPECT_EQ(stored->height, 320u);
    EXPECT_FALSE(zq::dbPhotoIsUnsynced(row.uuid)) << "the server's value is not offered back";
    // Once a size is known, a later listing with another size leaves 480 x 320 in place.
    row.width = 100;
    row.height = 100;
    ASSERT_TRUE(zq::dbPhotoRecordSynced(row));
    EXPECT_EQ(zq::dbPhotoGet(row.uuid)->width, 480u) << "a size once known is kept";
}

TEST_F(PhotosTest, RecordingFailsForAnUnknownCameraAndWritesNothing)
{
    zq::PhotoRow row = photo();
    // No camera was seeded with this serial, so the uuid leads nowhere. The record call fails
    // before writing either a counter row or a photo row.
    row.cameraUuid = zq::cameraUuid("Canon", "EOS R5", "never recorded");
    EXPECT_FALSE(zq::dbPhotoRecord(row));
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM photos;"), 0);
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM camera_seqnums;"), 0);
}

TEST_F(PhotosTest, AFailedInsertRollsTheCounterBackAndAnnouncesNothing)
{
    // A temporary trigger aborts every photo insert, so recording fails after the counter step.
    // The checks that follow show the counter change is undone along with it.
    ASSERT_TRUE(
        dbExec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON photos BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    zqtest::ExpectedErrors refused("refused (1811)");
    EXPECT_FALSE(zq::dbPhotoRecord(photo()));
    // The abort text reaches the log exactly once, inside the statement-step error line.
    EXPECT_EQ(m_log.count("db: failed to step statement - refused (1811)"), 1u);
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_FALSE(zq::dbCameraSeqnumGet(m_camera));
    // Dropping the trigger lets inserts work again on the same connection.
    ASSERT_TRUE(dbExec("DROP TRIGGER refuse;"));
    // The connection is usable again and the number that was rolled back is handed out.
    const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(photo());
    ASSERT_TRUE(recorded);
    // Seqnum 1 shows that the failed attempt left no counter row behind, so the first successful
    // draw starts again at 1.
    EXPECT_EQ(zq::dbPhotoGet(recorded->uuid)->seqnum, 1);
}

TEST_F(PhotosTest, SyncMarks)
{
    const zq::String mine = zq::dbPhotoRecord(photo(1))->uuid;
    // dbPhotoRecordSynced stamps synced_at with the current time, so the stored stamp is at least
    // this earlier reading.
    const int64_t before = zq::nowMicros();
    const zq::String theirs = zq::dbPhotoRecordSynced(photo(2))->uuid;
    const zq::String mine2 = zq::dbPhotoRecord(photo(3))->uuid;
    takeRecords();
    EXPECT_TRUE(zq::dbPhotoIsUnsynced(mine));
    EXPECT_FALSE(zq::dbPhotoIsUnsynced(theirs));
    EXPECT_GE(dbInt("SELECT synced_at FROM photos WHERE id = 2;"), before);
    // Only the locally recorded rows 1 and 3 are listed, in that order; the synced row 2 is
    // skipped.
    EXPECT_EQ(zq::dbPhotoUnsynced(), (std::vector<zq::String>{mine, mine2}));

    // Stamping synced_at marks mine as sent and announces an update of its row 1. An unknown uuid
    // returns false and announces nothing.
    EXPECT_TRUE(zq::dbPhotoSetSyncedAt(mine, 77));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Photos, 1)});
    EXPECT_FALSE(zq::dbPhotoSetSyncedAt("no such photo", 77));
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(zq::dbPhotoUnsynced(), std::vector<zq::String>{mine2});

    // The reset marks every photo unsent again and announces it once, as an update with id 0
    // rather than one event per row, so all 3 are listed afterward.
    EXPECT_TRUE(zq::dbPhotoResetSynced());
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Photos, 0)}) << "one bulk announcement";
    EXPECT_EQ(zq::dbPhotoUnsynced().size(), 3u);
}

// Both photos come from the server marked as sent; a has a stored width of 0, and b has a full
// size.
TEST_F(PhotosTest, SetSizeFillsOnlyAnUnknownSizeAndSendsThePhotoAgain)
{
    zq::PhotoRow unknown = photo();
    unknown.width = 0;
    const zq::String a = zq::dbPhotoRecordSynced(unknown)->uuid;
    const zq::String b = zq::dbPhotoRecordSynced(photo())->uuid;
    takeRecords();

    // A zero width or a zero height is refused outright, without any write.
    EXPECT_FALSE(zq::dbPhotoSetSize(a, 0, 100));
    EXPECT_FALSE(zq::dbPhotoSetSize(a, 100, 0));
    EXPECT_EQ(takeRecords(), Records{});

    // Filling a's missing size marks the row unsent, so the new size is sent on.
    EXPECT_TRUE(zq::dbPhotoSetSize(a, 640, 480));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Photos, 1)});
    EXPECT_EQ(zq::dbPhotoGet(a)->width, 640u);
    EXPECT_TRUE(zq::dbPhotoIsUnsynced(a));

    // b already holds 8192 x 5464, so the call returns false and changes nothing.
    EXPECT_FALSE(zq::dbPhotoSetSize(b, 640, 480));
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(zq::dbPhotoGet(b)->width, 8192u);
    EXPECT_FALSE(zq::dbPhotoIsUnsynced(b));
}

// Each of the four calls writes its stamp only when it is later than the stored one. An equal or
// older stamp still returns true, but writes nothing and announces nothing.
TEST_F(PhotosTest, DeletionStampsOnlyMoveForward)
{
    using Fn = bool (*)(const zq::String&, int64_t);
    struct Case {
        const char* name;
        Fn fn;
        const char* column;
        bool resends; // a deletion made here is sent again; one learned from the server is not
    };
    const Case cases[] = {
        {"delete here", zq::dbPhotoDelete, "deleted_at", true},
        {"delete files here", zq::dbPhotoDeleteFiles, "files_deleted_at", true},
        {"deletion from the server", zq::dbPhotoMarkDeleted, "deleted_at", false},
        {"file deletion from the server", zq::dbPhotoMarkFilesDeleted, "files_deleted_at", false},
    };
    for (const Case& c : cases) {
        // Every case gets a fresh photo recorded as sent, so the unsent check after the first call
        // shows whether that call resends.
        const zq::String uuid = zq::dbPhotoRecordSynced(photo())->uuid;
        const int64_t rowid = rowidOf(uuid);
        takeRecords();
        // Reads the case's own column straight from the table.
        const std::string read = std::string("SELECT ") + c.column + " FROM photos WHERE id = " + std::to_string(rowid);

        EXPECT_TRUE(c.fn(uuid, 500)) << c.name;
        EXPECT_EQ(dbInt(read), 500) << c.name;
        EXPECT_EQ(zq::dbPhotoIsUnsynced(uuid), c.resends) << c.name;
        EXPECT_EQ(takeRecords(), Records{updated(DbTable::Photos, rowid)}) << c.name;

        // Marked as sent again before the stale stamps are tried, so any write they made would
        // show up as an unsent row.
        ASSERT_TRUE(zq::dbPhotoSetSyncedAt(uuid, 9));
        takeRecords();
        EXPECT_TRUE(c.fn(uuid, 500)) << c.name << ": an equal stamp changes nothing but completes";
        EXPECT_TRUE(c.fn(uuid, 400)) << c.name << ": an older stamp changes nothing but completes";
        EXPECT_EQ(dbInt(read), 500) << c.name;
        EXPECT_FALSE(zq::dbPhotoIsUnsynced(uuid)) << c.name;
        EXPECT_EQ(takeRecords(), Records{}) << c.name;

        // 600 is later than 500, so it replaces the stamp and announces an update of the row.
        EXPECT_TRUE(c.fn(uuid, 600)) << c.name;
        EXPECT_EQ(dbInt(read), 600) << c.name;
        EXPECT_EQ(takeRecords(), Records{updated(DbTable::Photos, rowid)}) << c.name;
    }
    // A deleted photo still reads back, with its stamps.
    const zq::PhotoRow first = *zq::dbPhotoGet(*zq::dbPhotoUuidOfRow(1));
    EXPECT_EQ(first.deletedAt, 600);
}

// The lookup is per camera. Group 7 on m_camera gives the later of its two photos, group 7 on the
// other camera gives that camera's own photo, and group 0 finds nothing even though a group-0
// photo is stored.
TEST_F(PhotosTest, LatestInGroupIsTheLastRecordedOfTheCamerasGroup)
{
    const zq::String other = seedCamera("Canon", "EOS R5", "2");
    zq::PhotoRow row = photo();
    row.captureGroup = 7;
    const zq::PhotoRow first = *zq::dbPhotoRecord(row);
    const zq::PhotoRow second = *zq::dbPhotoRecord(row);
    row.cameraUuid = other; // the same group number on another body is another shot
    const zq::PhotoRow elsewhere = *zq::dbPhotoRecord(row);
    row.cameraUuid = m_camera;
    row.captureGroup = 0;
    ASSERT_TRUE(zq::dbPhotoRecord(row));

    // The whole row, so that the shot's naming rule is checked without reading it again.
    ASSERT_TRUE(zq::dbPhotoLatestInGroup(m_camera, 7).found());
    EXPECT_EQ(fieldsOf(*zq::dbPhotoLatestInGroup(m_camera, 7)), fieldsOf(second));
    // value_or with an empty row lets the uuid comparison run even when nothing is found.
    EXPECT_EQ(zq::dbPhotoLatestInGroup(other, 7).row().value_or(zq::PhotoRow()).uuid, elsewhere.uuid);
    EXPECT_FALSE(zq::dbPhotoLatestInGroup(m_camera, 0).found());
    EXPECT_FALSE(zq::dbPhotoLatestInGroup(m_camera, 8).found());
    (void)first;
}

TEST_F(PhotosTest, UuidOfADeletedRowIsNone)
{
    const zq::String uuid = seedPhoto(m_camera);
    // Removing the row through raw SQL announces a delete of row 1. After that, neither the row id
    // nor the uuid leads to a photo.
    ASSERT_TRUE(dbExec("DELETE FROM photos WHERE true;"));
    EXPECT_EQ(takeRecords(), Records{deleted(DbTable::Photos, 1)});
    EXPECT_FALSE(zq::dbPhotoUuidOfRow(1));
    EXPECT_FALSE(zq::dbPhotoGet(uuid));
}

} // namespace
} // namespace zqtest
