// What the sync engine's listener makes of each event, against a real library: the record events
// that become push items (only while their row is unsent), camera news that asks for a heartbeat,
// and the messages it must ignore, malformed bytes included. Test thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "event/event_message.h"
#include "support/library_fixture.h"
#include "sync/sync_listener.h"

namespace zq {

// Prints an EventWork so that a failed EXPECT_EQ shows what the listener produced: "heartbeat "
// when one was asked for, then either the item's kind as a number with its uuid and row, or "no
// item". It sits in namespace zq beside EventWork so that gtest finds it by argument-dependent
// lookup.
std::ostream& operator<<(std::ostream& out, const EventWork& work)
{
    if (work.heartbeat)
        out << "heartbeat ";
    if (work.item)
        out << "{kind " << int(work.item->kind) << ", " << work.item->uuid.view() << ", row " << work.item->row << "}";
    else
        out << "no item";
    return out;
}

} // namespace zq

namespace {

using zq::DbTable;
using zq::EventKind;
using zq::EventWork;
using zq::PushKind;
using zq::String;
using zqtest::dbExec;
using zqtest::dbInt;

// One row of each kind the listener looks up, and what it is keyed by.
struct Library {
    // Uuid keys of the seeded rows. sentPhoto is the photo whose row is stamped as already synced,
    // and node is the fixed key "node-1".
    String camera, photo, sentPhoto, session, node;
    // Row ids that the tests put into event messages. Each stays 0 until SetUp fills it in, and
    // rowOf also yields 0 when a lookup fails.
    int64_t cameraRow = 0, photoRow = 0, sentPhotoRow = 0, sessionRow = 0, linkRow = 0, ratingRow = 0,
            sentRatingRow = 0, histogramRow = 0, tagRow = 0, renditionRow = 0, releaseRow = 0, nodeRow = 0,
            seqnumRow = 0;
};

// Runs a query for a single value and returns it as a row id. A query that returns nothing records
// a non-fatal failure showing the SQL and yields 0, so SetUp carries on and the affected cases
// fail on their own.
int64_t rowOf(const std::string& sql)
{
    const std::optional<int64_t> row = dbInt(sql);
    EXPECT_TRUE(row) << sql;
    return row.value_or(0);
}

// Wraps a key in single quotes so it can be spliced into SQL. It does no escaping, and the
// fixture's keys contain no quotes.
std::string quoted(const String& text)
{
    return "'" + text.str() + "'";
}

class SyncListener : public zqtest::LibraryFixture {
protected:
    // Seeds one row of every table the listener reads, in dependency order. The camera comes first
    // because photos reference its uuid. Photos come before the session link, ratings, histogram,
    // tag, rendition and release keyed by photo uuid. The camera's counter comes last. sentPhoto
    // and its rating are stamped synced at 5 so that cases can tell sent rows from unsent ones.
    void SetUp() override
    {
        LibraryFixture::SetUp();
        Library& l = m_lib;
        // On failure value_or leaves an empty uuid instead of stopping SetUp; the cases that
        // depend on the camera then fail on their own expectations.
        l.camera = zq::dbCameraUpsert({"", "Canon", "EOS R5"}, "42").value_or(String());
        l.cameraRow = zq::dbCameraIdOf(l.camera).value_or(0);
        l.photo = recordPhoto("IMG_0001.CR3");
        l.sentPhoto = recordPhoto("IMG_0002.CR3");
        // A fatal failure here ends SetUp, and gtest then skips the test body rather than running
        // it against a half-built library.
        ASSERT_TRUE(zq::dbPhotoSetSyncedAt(l.sentPhoto, 5));
        l.photoRow = rowOf("SELECT id FROM photos WHERE uuid = " + quoted(l.photo));
        l.sentPhotoRow = rowOf("SELECT id FROM photos WHERE uuid = " + quoted(l.sentPhoto));

        l.session = zq::dbCaptureSessionCreate({"", 0, "Wedding", "Ana", 5000, 0}).value_or(String());
        l.sessionRow = rowOf("SELECT id FROM capture_sessions WHERE uuid = " + quoted(l.session));
        ASSERT_TRUE(zq::dbPhotoSessionSet({l.photo, l.session, 6000}));
        // The link table is looked up by rowid through photo_uuid, because the listener is
        // expected to push the link under its photo's uuid.
        l.linkRow = rowOf("SELECT rowid FROM photo_sessions WHERE photo_uuid = " + quoted(l.photo));

        ASSERT_TRUE(zq::dbRatingSet({l.photo, 4, 900, 0, 0}));
        ASSERT_TRUE(zq::dbRatingSet({l.sentPhoto, 2, 900, 0, 0}));
        ASSERT_TRUE(zq::dbRatingSetSyncedAt(l.sentPhoto, 5));
        l.ratingRow = rowOf("SELECT rowid FROM ratings WHERE photo_uuid = " + quoted(l.photo));
        l.sentRatingRow = rowOf("SELECT rowid FROM ratings WHERE photo_uuid = " + quoted(l.sentPhoto));

        // Each of the four channel vectors has 256 bins with a single count in bin 128, which is
        // enough for a histogram row to be stored.
        std::vector<uint32_t> counts(256, 0);
        counts[128] = 1;
        ASSERT_TRUE(zq::dbHistogramRecord({l.photo, 1, counts, counts, counts, counts}));
        l.histogramRow = rowOf("SELECT rowid FROM photo_histograms WHERE photo_uuid = " + quoted(l.photo));

        ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, l.photo, "bride", 7000));
        l.tagRow = rowOf("SELECT rowid FROM tags WHERE target_uuid = " + quoted(l.photo));

        zq::RenditionRow rendition;
        rendition.photoUuid = l.photo;
        rendition.kind = zq::RENDITION_THUMBNAIL;
        rendition.byteSize = 3;
        rendition.path = (m_dir / "thumb.jpg").string();
        rendition.contentHash = "ab12";
        ASSERT_TRUE(zq::dbRenditionInsert(rendition));
        // MAX(id) reads back the rendition row just inserted.
        l.renditionRow = rowOf("SELECT MAX(id) FROM renditions");

        // The release is inserted with raw SQL and queued for sentPhoto, not photo, so the
        // expected push names sentPhoto even though that photo itself is already synced.
        ASSERT_TRUE(dbExec("INSERT INTO rendition_releases (photo_uuid, kind, queued_at) VALUES (" +
                           quoted(l.sentPhoto) + ", 'original-display', 10);"));
        l.releaseRow = rowOf("SELECT MAX(id) FROM rendition_releases");

        l.node = "node-1";
        ASSERT_TRUE(zq::dbNodeUpsert({l.node, "Studio", "linux", "1.2.3", 100, 200}));
        l.nodeRow = rowOf("SELECT id FROM nodes WHERE uuid = 'node-1'");

        // Advancing the camera's counter once is what creates its camera_seqnums row, whose rowid
        // the counter cases use.
        ASSERT_TRUE(zq::dbCameraSeqnumNext(l.camera, 100).has_value());
        l.seqnumRow = rowOf("SELECT rowid FROM camera_seqnums WHERE camera_uuid = " + quoted(l.camera));
        takeRecords();
    }

    // Records a photo on the fixture's camera and returns its uuid, or an empty String if
    // recording failed.
    String recordPhoto(const char* filename)
    {
        zq::PhotoRow row;
        row.cameraUuid = m_lib.camera;
        row.cameraFilename = filename;
        row.capturedAt = 1'700'000'000'000'000;
        const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
        return recorded ? recorded->uuid : String();
    }

    // Encodes a real event message and passes it through syncWorkOfEvent, so each case covers
    // decoding and the database lookup together. The row travels as uint64_t, so a negative row
    // wraps around: -1 becomes 2^64-1. The last case of the first test expects that value to name
    // no row.
    static EventWork workOf(EventKind kind, DbTable table, int64_t row)
    {
        const zq::Bytes message =
            zq::makeEventMessage(kind, 0, static_cast<uint64_t>(row), 0, zq::RequestStatus::Ok, table);
        return zq::syncWorkOfEvent(message.span());
    }

    Library m_lib;
};

// Expected work for a push without a heartbeat. The row defaults to 0 because most kinds are keyed
// by uuid; tags and renditions are keyed by row and carry an empty uuid instead.
EventWork item(PushKind kind, const String& uuid, int64_t row = 0)
{
    return {zq::PushItem{kind, uuid, row}, false};
}
// The listener's "do nothing" answer is a default EventWork: no item and no heartbeat. HEARTBEAT
// asks only for a heartbeat.
const EventWork NOTHING{};
const EventWork HEARTBEAT{std::nullopt, true};

// Each case sends one event and compares the whole EventWork, so both the item and the heartbeat
// flag are checked. The case name is printed on a mismatch.
TEST_F(SyncListener, EachEventByTheRowItNames)
{
    const Library& l = m_lib;
    const auto ins = EventKind::RecordInserted;
    const auto upd = EventKind::RecordUpdated;
    struct Case {
        const char* name;
        EventKind kind;
        DbTable table;
        int64_t row;
        EventWork expected;
    };
    const Case cases[] = {
        {"a new photo is pushed", ins, DbTable::Photos, l.photoRow, item(PushKind::Photo, l.photo)},
        {"an update of a photo already sent queues nothing", upd, DbTable::Photos, l.sentPhotoRow, NOTHING},
        {"a deletion queues nothing", EventKind::RecordDeleted, DbTable::Photos, l.photoRow, NOTHING},
        {"a queued release pushes its photo's releases", ins, DbTable::RenditionReleases, l.releaseRow,
         item(PushKind::RenditionReleases, l.sentPhoto)},
        {"an update of a release queues nothing", upd, DbTable::RenditionReleases, l.releaseRow, NOTHING},
        {"a node is pushed whatever its stamps", upd, DbTable::Nodes, l.nodeRow, item(PushKind::Node, l.node)},
        {"an unsent session is pushed", ins, DbTable::CaptureSessions, l.sessionRow,
         item(PushKind::CaptureSession, l.session)},
        {"an unsent rating pushes its photo's rating", upd, DbTable::Ratings, l.ratingRow,
         item(PushKind::Rating, l.photo)},
        {"a rating already sent queues nothing", upd, DbTable::Ratings, l.sentRatingRow, NOTHING},
        {"a new histogram is pushed", ins, DbTable::PhotoHistograms, l.histogramRow,
         item(PushKind::Histogram, l.photo)},
        {"a histogram's own stamp queues nothing", upd, DbTable::PhotoHistograms, l.histogramRow, NOTHING},
        {"a photo's session link is pushed by its photo", upd, DbTable::PhotoSessions, l.linkRow,
         item(PushKind::PhotoSession, l.photo)},
        {"a tag is pushed by its row", ins, DbTable::Tags, l.tagRow, item(PushKind::Tag, String(), l.tagRow)},
        {"a tag row that is gone queues nothing", ins, DbTable::Tags, l.tagRow + 1000, NOTHING},
        {"a counter change reports its camera present", upd, DbTable::CameraSeqnums, l.seqnumRow,
         item(PushKind::CameraPresence, l.camera)},
        {"a new rendition is pushed by its row", ins, DbTable::Renditions, l.renditionRow,
         item(PushKind::Rendition, String(), l.renditionRow)},
        {"a rendition's own stamp queues nothing", upd, DbTable::Renditions, l.renditionRow, NOTHING},
        {"a table sync does not send queues nothing", upd, DbTable::Transfers, 1, NOTHING},
        {"a record event without a table queues nothing", upd, DbTable::None, l.photoRow, NOTHING},
        {"a camera opening asks for a heartbeat", EventKind::CameraOpened, DbTable::None, 0, HEARTBEAT},
        {"a camera closing asks for a heartbeat", EventKind::CameraClosed, DbTable::None, 0, HEARTBEAT},
        {"a changed camera is pushed", EventKind::CameraChanged, DbTable::Cameras, l.cameraRow,
         item(PushKind::Camera, l.camera)},
        {"a camera change about another table queues nothing", EventKind::CameraChanged, DbTable::Photos, l.cameraRow,
         NOTHING},
        {"a photo's own event leaves it to the record event", EventKind::PhotoAdded, DbTable::Photos, l.photoRow,
         NOTHING},
        {"a rowid beyond the signed range names no row", upd, DbTable::Photos, -1, NOTHING},
    };
    // EXPECT_EQ is non-fatal, so one failing case does not hide the others.
    for (const Case& c : cases)
        EXPECT_EQ(workOf(c.kind, c.table, c.row), c.expected) << c.name;
}

// Shows that the synced stamp is what suppresses the push. The same update event yields nothing at
// first, and yields the photo once a local size change has cleared the stamp.
TEST_F(SyncListener, LocalChangeOfASentPhotoQueuesItAgain)
{
    EXPECT_EQ(workOf(EventKind::RecordUpdated, DbTable::Photos, m_lib.sentPhotoRow), NOTHING);
    ASSERT_TRUE(zq::dbPhotoSetSize(m_lib.sentPhoto, 6000, 4000)); // a local change marks it unsent
    EXPECT_EQ(workOf(EventKind::RecordUpdated, DbTable::Photos, m_lib.sentPhotoRow),
              item(PushKind::Photo, m_lib.sentPhoto));
}

// A row id that does not exist yields nothing in every case. Photos, nodes, sessions and changed
// cameras log exactly the given warning. Ratings, counters and releases log none.
TEST_F(SyncListener, KeysThatCannotBeFoundAreSkippedWithAWarning)
{
    const int64_t gone = 99'999;
    struct Case {
        const char* name;
        EventKind kind;
        DbTable table;
        const char* line; // the warning, or none
    };
    const Case cases[] = {
        {"a photo", EventKind::RecordUpdated, DbTable::Photos,
         "zqsync: Record*(Photos, row=99999) has no uuid - skipping"},
        {"a node", EventKind::RecordInserted, DbTable::Nodes,
         "zqsync: Record(Nodes, row=99999) has no uuid - skipping"},
        {"a session", EventKind::RecordUpdated, DbTable::CaptureSessions,
         "zqsync: Record(CaptureSessions, row=99999) has no uuid - skipping"},
        {"a changed camera", EventKind::CameraChanged, DbTable::Cameras,
         "zqsync: CameraChanged(row=99999) has no uuid - skipping"},
        {"a rating, silently", EventKind::RecordUpdated, DbTable::Ratings, nullptr},
        {"a counter, silently", EventKind::RecordUpdated, DbTable::CameraSeqnums, nullptr},
        {"a release, silently", EventKind::RecordInserted, DbTable::RenditionReleases, nullptr},
    };
    for (const Case& c : cases) {
        // Counting warnings before and after each case checks that exactly one warning per case is
        // added, or none, whatever earlier cases logged.
        const size_t warningsBefore = m_log.countLevel(ZQ_LOG_WARNING);
        EXPECT_EQ(workOf(c.kind, c.table, gone), NOTHING) << c.name;
        if (c.line) {
            EXPECT_EQ(m_log.count(c.line), 1u) << c.name;
        }
        EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), warningsBefore + (c.line ? 1 : 0)) << c.name;
    }
}

TEST_F(SyncListener, BulkWriteAnnouncementsQueueNothingAndWarnNothing)
{
    // Row 0 names no row: the resync that wrote in bulk queues its rows itself.
    const size_t warnings = m_log.countLevel(ZQ_LOG_WARNING);
    // Every record kind is tried against every table that pushes, each with row 0. The warning
    // count is compared once, after all of them.
    for (const EventKind kind : {EventKind::RecordInserted, EventKind::RecordUpdated}) {
        for (const DbTable table : {DbTable::Photos, DbTable::RenditionReleases, DbTable::Nodes,
                                    DbTable::CaptureSessions, DbTable::Ratings, DbTable::PhotoHistograms,
                                    DbTable::PhotoSessions, DbTable::Tags, DbTable::CameraSeqnums, DbTable::Renditions})
            EXPECT_EQ(workOf(kind, table, 0), NOTHING) << "kind " << int(kind) << ", table " << int(table);
    }
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), warnings);
}

// Malformed or misplaced bytes must give plain NOTHING instead of a crash. The intact message is
// checked first, so a NOTHING later on means the bytes were rejected, not that the lookup was
// broken.
TEST_F(SyncListener, MessagesAreVerifiedBeforeTheyAreRead)
{
    const zq::Bytes good = zq::makeEventMessage(EventKind::RecordInserted, 0, static_cast<uint64_t>(m_lib.photoRow), 0,
                                                zq::RequestStatus::Ok, DbTable::Photos);
    // The bytes are copied into a vector this test owns so that it can truncate, corrupt and shift
    // them.
    const std::vector<uint8_t> bytes(good.span().begin(), good.span().end());
    ASSERT_EQ(zq::syncWorkOfEvent(bytes), item(PushKind::Photo, m_lib.photo));

    // The root offset pointing far past the end: read blindly it would be a wild read.
    std::vector<uint8_t> wildRoot = bytes;
    const uint32_t far = 0x7fff'fff0;
    // Overwrites the first four bytes, which hold the root offset, with far in host byte order.
    std::memcpy(wildRoot.data(), &far, sizeof far);
    // The same message moved to an odd address, as a copy from anywhere may be.
    std::vector<uint8_t> shifted(bytes.size() + 1);
    // The copy starts one byte into a larger buffer; the span in the cases begins at data()+1, so
    // the message starts at an odd address.
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());

    struct Case {
        const char* name;
        std::span<const uint8_t> message;
        EventWork expected;
    };
    const std::vector<uint8_t> garbage(32, 0xff);
    // Built with CameraOpened and no table. The case treats it as a message without a kind, and it
    // must still produce a heartbeat.
    const zq::Bytes noKind =
        zq::makeEventMessage(EventKind::CameraOpened, 0, 0, 0, zq::RequestStatus::Ok, DbTable::None);
    const Case cases[] = {
        {"seven bytes are too short to be a message", std::span(bytes.data(), 7), NOTHING},
        {"an empty message", std::span<const uint8_t>(), NOTHING},
        {"a root offset beyond the message", wildRoot, NOTHING},
        {"bytes that are no message at all", garbage, NOTHING},
        {"a message at an odd address reads the same", std::span(shifted.data() + 1, bytes.size()),
         item(PushKind::Photo, m_lib.photo)},
        {"a message without a kind counts as a camera opening", noKind.span(), HEARTBEAT},
    };
    // Calls syncWorkOfEvent directly on each span, without workOf, so that raw bytes of any length
    // or address reach it.
    for (const Case& c : cases)
        EXPECT_EQ(zq::syncWorkOfEvent(c.message), c.expected) << c.name;
}

} // namespace
