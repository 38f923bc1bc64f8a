/*
 * Checks the renditions, rendition_releases and photo_histograms tables through the zq db
 * functions: inserting and reading rendition rows, tracking which rows still need sending,
 * releasing the files at a path, and storing a histogram as one packed blob. Rows made here start
 * unsynced, while the Synced variants store rows already taken from the server; the SetSyncedAt
 * functions move a row out of the unsynced set and dbRenditionResetSynced moves every rendition
 * back. Each test compares the records drained by takeRecords with the inserts, updates and
 * deletes it expects. The rendition and histogram helpers fill every field, so an equality check
 * covers each column.
 */
#include <gtest/gtest.h>

#include "db/db_renditions.h"
#include "support/test_environment.h"
#include "transfers_fixture.h"

namespace zqtest {
namespace {

using zq::DbTable;

class RenditionsTest : public TransfersFixture {
protected:
    // Returns the id of the rendition for one photo and kind, or -1 when none exists so later
    // comparisons fail plainly.
    int64_t idOf(const std::string& photo, const std::string& kind)
    {
        return dbInt("SELECT id FROM renditions WHERE photo_uuid = '" + photo + "' AND kind = '" + kind + "'")
            .value_or(-1);
    }
};

// Sets every field to fixed values so equality against a row read back checks each column; only
// photo, kind and path vary between calls.
zq::RenditionRow rendition(const char* photo, const char* kind, const char* path)
{
    zq::RenditionRow row;
    row.photoUuid = photo;
    row.kind = kind;
    row.byteSize = 12345;
    row.width = 4000;
    row.height = 3000;
    row.contentHash = "abc123";
    row.path = path;
    row.format = 1;
    row.cameraFilename = "IMG_0001.JPG";
    row.referenced = true;
    return row;
}

TEST_F(RenditionsTest, InsertAndReadBack)
{
    zq::RenditionRow original = rendition("p1", "original", "/photos/p1.jpg");
    ASSERT_TRUE(zq::dbRenditionInsert(original));
    const int64_t id = idOf("p1", "original");
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Renditions, id)}));
    EXPECT_EQ(zq::dbRenditionGet(id), original);
    EXPECT_TRUE(zq::dbRenditionIsUnsynced(id)) << "made here: to be sent";

    zq::RenditionRow thumbnail = rendition("p1", "original-thumbnail", "/photos/p1-t.jpg");
    // dbRenditionInsertSynced stores a row the server already has, so it never enters the unsynced
    // set.
    ASSERT_TRUE(zq::dbRenditionInsertSynced(thumbnail));
    const int64_t thumbId = idOf("p1", "original-thumbnail");
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Renditions, thumbId)}));
    EXPECT_FALSE(zq::dbRenditionIsUnsynced(thumbId)) << "taken from the server: already sent";
    thumbnail.referenced = false; // the synced insert leaves it at its default
    // Both renditions of p1 come back in the order they were inserted.
    EXPECT_EQ(zq::dbRenditionsOfPhoto("p1"), (std::vector<zq::RenditionRow>{original, thumbnail}));
    EXPECT_EQ(zq::dbRenditionUnsynced(), (std::vector<int64_t>{id}));

    // Ids and photos that match nothing give empty results rather than errors.
    EXPECT_FALSE(zq::dbRenditionGet(9999));
    EXPECT_FALSE(zq::dbRenditionIsUnsynced(9999));
    EXPECT_TRUE(zq::dbRenditionsOfPhoto("nobody").empty());
}

TEST_F(RenditionsTest, NullColumnsWrittenElsewhereReadAsZeroAndEmpty)
{
    // Raw SQL leaves width, height, content hash and format NULL and stores referenced as 5, a row
    // no helper here would write.
    ASSERT_TRUE(dbExec("INSERT INTO renditions (id, photo_uuid, kind, byte_size, path, referenced) "
                       "VALUES (7, 'p1', 'original', 10, '/a', 5)"));
    std::optional<zq::RenditionRow> row = zq::dbRenditionGet(7);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->width, 0u);
    EXPECT_EQ(row->height, 0u);
    EXPECT_EQ(row->contentHash, zq::String(""));
    EXPECT_TRUE(row->referenced) << "any non-zero value";
    // -1 is below zero and 4294967296 is 2^32, one past the largest 32-bit unsigned value;
    // together with format 300, each of the three reads back as 0.
    ASSERT_TRUE(dbExec("UPDATE renditions SET width = -1, height = 4294967296, format = 300 WHERE id = 7"));
    row = zq::dbRenditionGet(7);
    EXPECT_EQ(row->width, 0u) << "out-of-range sizes are unknown, not wrapped";
    EXPECT_EQ(row->height, 0u);
    EXPECT_EQ(row->format, 0u);
}

TEST_F(RenditionsTest, SyncedStamps)
{
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p1", "original", "/a")));
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p2", "original", "/b")));
    const int64_t a = idOf("p1", "original");
    const int64_t b = idOf("p2", "original");
    takeRecords();

    EXPECT_TRUE(zq::dbRenditionSetSyncedAt(a, 500));
    // The RETURNING write is stepped to its end, so its event is out before anything else runs.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::Renditions, a)}));
    // Once a carries a stamp, only b stays in the unsynced list.
    EXPECT_FALSE(zq::dbRenditionIsUnsynced(a));
    EXPECT_EQ(zq::dbRenditionUnsynced(), (std::vector<int64_t>{b}));
    EXPECT_FALSE(zq::dbRenditionSetSyncedAt(9999, 500)) << "no row changed";
    EXPECT_TRUE(takeRecords().empty());

    // The reset clears every stamp at once, announced as a single update with id 0 rather than one
    // per row, and both rows return to the unsynced list in id order.
    EXPECT_TRUE(zq::dbRenditionResetSynced());
    EXPECT_EQ(takeRecords(), std::vector<Record>{updated(DbTable::Renditions, 0)}) << "one bulk announcement";
    EXPECT_EQ(zq::dbRenditionUnsynced(), (std::vector<int64_t>{a, b}));
}

TEST_F(RenditionsTest, ReleaseDeletesEveryKindAtThePathAndQueuesEach)
{
    // Two kinds of p1 share /shared.jpg, its thumbnail sits elsewhere, p2 also points at
    // /shared.jpg, and p1's original is already queued for release at time 100.
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p1", "original", "/shared.jpg")));
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p1", "original-preview", "/shared.jpg")));
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p1", "original-thumbnail", "/thumb.jpg")));
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p2", "original", "/shared.jpg")));
    ASSERT_TRUE(
        dbExec("INSERT INTO rendition_releases (id, photo_uuid, kind, queued_at) VALUES (1, 'p1', 'original', 100)"));
    const int64_t original = idOf("p1", "original");
    const int64_t preview = idOf("p1", "original-preview");
    takeRecords();

    // Releasing p1 at /shared.jpg deletes its original and preview and queues one release per
    // deleted kind, skipping a kind already queued.
    ASSERT_TRUE(zq::dbRenditionRelease("p1", "/shared.jpg", 900));
    const int64_t previewRelease =
        dbInt("SELECT id FROM rendition_releases WHERE kind = 'original-preview'").value_or(-1);
    EXPECT_EQ(takeRecords(),
              (std::vector<Record>{deleted(DbTable::Renditions, original), deleted(DbTable::Renditions, preview),
                                   inserted(DbTable::RenditionReleases, previewRelease)}))
        << "the release already queued raises nothing";
    EXPECT_EQ(dbRows("SELECT photo_uuid, kind, queued_at FROM rendition_releases ORDER BY id"),
              (std::vector<std::string>{"p1|original|100", "p1|original-preview|900"}))
        << "a kind already queued keeps its first time";
    EXPECT_EQ(dbRows("SELECT photo_uuid, kind FROM renditions ORDER BY id"),
              (std::vector<std::string>{"p1|original-thumbnail", "p2|original"}))
        << "another photo's file at the same path stays";

    // A path with no rendition is not an error: the call succeeds and writes nothing.
    EXPECT_TRUE(zq::dbRenditionRelease("p1", "/nothing-here.jpg", 900));
    EXPECT_TRUE(takeRecords().empty());
}

TEST_F(RenditionsTest, AReleaseThatCannotBeQueuedDeletesNothing)
{
    zqtest::ExpectedErrors expected{"refused (1811)"};
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p1", "original", "/a.jpg")));
    // Aborting every insert into rendition_releases makes the queueing fail, and the test expects
    // the delete to be undone with it.
    ASSERT_TRUE(
        dbExec("CREATE TRIGGER refuse BEFORE INSERT ON rendition_releases BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    takeRecords();
    EXPECT_FALSE(zq::dbRenditionRelease("p1", "/a.jpg", 900));
    EXPECT_TRUE(takeRecords().empty()) << "the rolled-back delete is never announced";
    EXPECT_EQ(zq::dbRenditionsOfPhoto("p1").size(), 1u);
}

TEST_F(RenditionsTest, PhotosWithoutRenditionSkipsGoneAndServedPhotos)
{
    // The three photos at 100 are either gone through the extra addPhoto arguments or already have
    // an original-display rendition, so none may be listed; c-late has only a thumbnail, which
    // does not count.
    addPhoto("c-late", 300);
    addPhoto("b-tie", 200);
    addPhoto("a-tie", 200);
    addPhoto("deleted", 100, 50);
    addPhoto("erased", 100, 0, 50);
    addPhoto("served", 100);
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("served", "original-display", "/d.jpg")));
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("c-late", "original-thumbnail", "/t.jpg")));

    // The expected order puts both 200 photos before the 300 one, a-tie ahead of b-tie, and a
    // limit of 2 cuts the list from that front.
    EXPECT_EQ(zq::dbPhotosWithoutRendition("original-display", 10),
              (std::vector<zq::String>{"a-tie", "b-tie", "c-late"}));
    EXPECT_EQ(zq::dbPhotosWithoutRendition("original-display", 2), (std::vector<zq::String>{"a-tie", "b-tie"}));
    // Zero yields nothing, and the negative case below shows -1 is not passed on as an unlimited
    // query.
    EXPECT_TRUE(zq::dbPhotosWithoutRendition("original-display", 0).empty());
    EXPECT_TRUE(zq::dbPhotosWithoutRendition("original-display", -1).empty())
        << "a negative LIMIT is no limit in SQLite";
}

// ---- histograms

zq::HistogramRow histogram(const char* photo, uint32_t total, uint32_t seed = 0)
{
    zq::HistogramRow row;
    row.photoUuid = photo;
    row.total = total;
    // Each channel puts all of total in one bin, moved 37 places per channel modulo
    // HISTOGRAM_BINS, so the four channels differ and seed varies them between rows.
    for (std::vector<uint32_t>* channel : {&row.red, &row.green, &row.blue, &row.luma}) {
        channel->assign(zq::HISTOGRAM_BINS, 0);
        (*channel)[seed % zq::HISTOGRAM_BINS] = total;
        seed += 37;
    }
    // Spread the red channel so the stored order of counts shows.
    if (total >= 3) {
        // Counts 1, 2 and total - 3 in bins 0, 1 and 255 still sum to total, so the row stays
        // valid.
        row.red.assign(zq::HISTOGRAM_BINS, 0);
        row.red[0] = 1;
        row.red[1] = 2;
        row.red[255] = total - 3;
    }
    return row;
}

TEST_F(RenditionsTest, HistogramRoundTripAndBlobLayout)
{
    // A total of 0x01020304 gives red[255] = 0x01020301, whose distinct bytes reveal the byte
    // order inside the blob.
    zq::HistogramRow row = histogram("p1", 0x01020304);
    ASSERT_TRUE(zq::dbHistogramRecord(row));
    const int64_t rowid = dbInt("SELECT rowid FROM photo_histograms WHERE photo_uuid = 'p1'").value_or(-1);
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::PhotoHistograms, rowid)}));
    EXPECT_EQ(zq::dbHistogramGet("p1"), row);
    // 4096 bytes is four channels of 256 bins at 4 bytes each.
    EXPECT_EQ(dbInt("SELECT length(bins) FROM photo_histograms"), 4096);
    // Bytes 1 to 8 hold red[0] = 1 and red[1] = 2; bytes 1021 to 1024 start at offset 255 * 4 =
    // 1020 and hold red[255], so 0x01020301 appears as 01 03 02 01.
    EXPECT_EQ(dbRows("SELECT hex(substr(bins, 1, 8)), hex(substr(bins, 1021, 4)) FROM photo_histograms"),
              (std::vector<std::string>{"0100000002000000|01030201"}))
        << "red first, little-endian counts";
    EXPECT_EQ(zq::dbHistogramUuidOfRow(rowid), zq::String("p1"));
    // No histogram has rowid + 1, so it maps to no uuid.
    EXPECT_FALSE(zq::dbHistogramUuidOfRow(rowid + 1));
    EXPECT_FALSE(zq::dbHistogramGet("p2"));
}

TEST_F(RenditionsTest, IncompleteHistogramsAreRefused)
{
    struct Case {
        const char* name;
        zq::HistogramRow row;
    } cases[] = {
        {"empty photo uuid", histogram("", 100)},
        {"zero total", histogram("p1", 0)},
        {"a channel one count short of the total",
         [] {
             auto r = histogram("p1", 100);
             r.green[5] -= 1;
             return r;
         }()},
        {"a channel with 255 counts",
         [] {
             auto r = histogram("p1", 100);
             r.blue.pop_back();
             return r;
         }()},
        {"a channel with 257 counts",
         [] {
             auto r = histogram("p1", 100);
             r.luma.push_back(0);
             return r;
         }()},
        {"counts that wrap round a 32-bit sum to the total",
         [] {
             // red[7] = 0xffffffff plus red[8] = 1 adds 2^32, which a 32-bit sum would wrap back
             // to exactly 100; the row must still be refused.
             auto r = histogram("p1", 100);
             r.red[7] = 0xffffffffu;
             r.red[8] = 1;
             return r;
         }()},
    };
    // The local and the synced entry points both refuse every case, and neither writes a row or a
    // record.
    for (const Case& c : cases) {
        EXPECT_FALSE(zq::dbHistogramRecord(c.row)) << c.name;
        EXPECT_FALSE(zq::dbHistogramRecordSynced(c.row)) << c.name;
    }
    EXPECT_EQ(dbInt("SELECT count(*) FROM photo_histograms"), 0);
    EXPECT_TRUE(takeRecords().empty());
}

TEST_F(RenditionsTest, AStoredHistogramIsNeverReplacedOnlyMarkedSent)
{
    const zq::HistogramRow first = histogram("p1", 100, 1);
    ASSERT_TRUE(zq::dbHistogramRecord(first));
    const int64_t rowid = dbInt("SELECT rowid FROM photo_histograms").value_or(-1);
    takeRecords();

    // Recording a local histogram for a photo that already has one returns true but keeps the
    // first row and leaves it unsynced.
    EXPECT_TRUE(zq::dbHistogramRecord(histogram("p1", 200, 2)));
    EXPECT_TRUE(takeRecords().empty()) << "made here again: nothing changes";
    EXPECT_EQ(zq::dbHistogramGet("p1"), first);
    EXPECT_TRUE(zq::dbHistogramIsUnsynced("p1"));

    // The server's copy only stamps the stored row as sent, announced as one update of its rowid.
    EXPECT_TRUE(zq::dbHistogramRecordSynced(histogram("p1", 300, 3)));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::PhotoHistograms, rowid)}));
    EXPECT_EQ(zq::dbHistogramGet("p1"), first) << "the server's copy marks ours sent, it does not replace it";
    EXPECT_FALSE(zq::dbHistogramIsUnsynced("p1"));

    EXPECT_TRUE(zq::dbHistogramRecordSynced(histogram("p1", 300, 3)));
    EXPECT_TRUE(takeRecords().empty()) << "a sent histogram takes nothing more";
}

TEST_F(RenditionsTest, HistogramSyncState)
{
    ASSERT_TRUE(zq::dbHistogramRecord(histogram("b", 10)));
    // c arrives already synced, so only b and a are listed as unsynced.
    ASSERT_TRUE(zq::dbHistogramRecordSynced(histogram("c", 10)));
    ASSERT_TRUE(zq::dbHistogramRecord(histogram("a", 10)));
    EXPECT_EQ(zq::dbHistogramUnsynced(), (std::vector<zq::String>{"b", "a"})) << "in rowid order";
    takeRecords();
    EXPECT_TRUE(zq::dbHistogramSetSyncedAt("b", 77));
    const int64_t rowid = dbInt("SELECT rowid FROM photo_histograms WHERE photo_uuid = 'b'").value_or(-1);
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::PhotoHistograms, rowid)}));
    EXPECT_FALSE(zq::dbHistogramIsUnsynced("b"));
    // An unknown photo reads as not unsynced rather than failing.
    EXPECT_FALSE(zq::dbHistogramIsUnsynced("nobody"));
    EXPECT_EQ(zq::dbHistogramUnsynced(), (std::vector<zq::String>{"a"}));
}

TEST_F(RenditionsTest, DamagedStoredBinsReadAsNoHistogram)
{
    ASSERT_TRUE(zq::dbHistogramRecord(histogram("p1", 100)));
    // Each case overwrites the stored row in turn; bins must be exactly 4096 bytes and total must
    // fit in 32 unsigned bits, or the read returns no histogram.
    struct Case {
        const char* name;
        const char* sql;
    } cases[] = {
        {"one byte short", "UPDATE photo_histograms SET bins = zeroblob(4095)"},
        {"one byte long", "UPDATE photo_histograms SET bins = zeroblob(4097)"},
        {"empty", "UPDATE photo_histograms SET bins = x''"},
        {"a total beyond 32 bits", "UPDATE photo_histograms SET bins = zeroblob(4096), total = 4294967296"},
        {"a negative total", "UPDATE photo_histograms SET bins = zeroblob(4096), total = -1"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dbExec(c.sql)) << c.name;
        EXPECT_FALSE(zq::dbHistogramGet("p1")) << c.name;
    }
}

TEST_F(RenditionsTest, BackfillPagesThroughDisplayCopiesWithoutHistograms)
{
    // Five display copies share one path; p2 already has a histogram and p6 has only an original,
    // so the backfill should yield p1, p3, p4 and p5.
    for (const char* photo : {"p1", "p2", "p3", "p4", "p5"})
        ASSERT_TRUE(zq::dbRenditionInsert(rendition(photo, "original-display", "/d.jpg")));
    ASSERT_TRUE(zq::dbRenditionInsert(rendition("p6", "original", "/o.jpg")));
    ASSERT_TRUE(zq::dbHistogramRecord(histogram("p2", 10)));

    std::vector<std::string> seen;
    int64_t after = 0;
    // The cap of 10 pages ends the loop even if the cursor stopped advancing; each page resumes
    // after the last rendition id seen, and the ids must strictly increase.
    for (int page = 0; page < 10; ++page) {
        std::vector<zq::HistogramBackfillItem> items = zq::dbHistogramBackfillPage(after, 2);
        if (items.empty())
            break;
        EXPECT_LE(items.size(), 2u);
        for (const zq::HistogramBackfillItem& item : items) {
            EXPECT_GT(item.renditionId, after);
            EXPECT_EQ(item.path, zq::String("/d.jpg"));
            seen.emplace_back(item.photoUuid.view());
        }
        after = items.back().renditionId;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"p1", "p3", "p4", "p5"}));
    // A zero or negative page size returns an empty page.
    EXPECT_TRUE(zq::dbHistogramBackfillPage(0, 0).empty());
    EXPECT_TRUE(zq::dbHistogramBackfillPage(0, -1).empty());
}

} // namespace
} // namespace zqtest
