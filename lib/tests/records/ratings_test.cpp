// Star ratings and culling marks: last writer wins by each value's own stamp, across two devices.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db_ratings.h"
#include "records_fixture.h"

namespace zqtest {
namespace {

using zq::DbTable;

// Nothing is added to the library fixture. Ratings are keyed by a photo uuid string, and these
// tests never record the photos.
class RatingsTest : public RecordsFixture {};

// Device A's write is stored and sent; device B's write arrives with its own stamp.
TEST_F(RatingsTest, RatingIsLastWriterWinsAndOnlyAWinnerIsUnsent)
{
    struct Case {
        const char* name;
        int64_t storedAt;
        int64_t incomingAt;
        bool wins;
    };
    // A tie goes to the incoming write: at stamp 200 against 200, the later call wins.
    const Case cases[] = {
        {"older incoming stamp loses", 200, 199, false},
        {"equal stamp: the incoming write wins", 200, 200, true},
        {"newer incoming stamp wins", 200, 201, true},
    };
    int64_t rowid = 0;
    for (const Case& c : cases) {
        // A new photo string per case, so each case's rating row takes the next table id.
        const zq::String photo = zq::String(std::string("photo ") + c.name);
        ++rowid;
        // Stored as rating 3 and then marked sent with synced_at 1, so the unsent mark after the
        // second write depends only on whether that write won.
        ASSERT_TRUE(zq::dbRatingSet({photo, 3, c.storedAt}));
        EXPECT_EQ(takeRecords(), Records{inserted(DbTable::Ratings, rowid)}) << c.name;
        EXPECT_TRUE(zq::dbRatingIsUnsynced(photo)) << c.name << ": a new rating is unsent";
        ASSERT_TRUE(zq::dbRatingSetSyncedAt(photo, 1));
        EXPECT_EQ(takeRecords(), Records{updated(DbTable::Ratings, rowid)});
        EXPECT_FALSE(zq::dbRatingIsUnsynced(photo));

        // A losing write still returns true; only the stored row and the unsent mark show the
        // outcome.
        EXPECT_TRUE(zq::dbRatingSet({photo, 5, c.incomingAt})) << c.name << ": completes either way";
        const zq::RatingRow row = *zq::dbRatingGet(photo);
        EXPECT_EQ(row.rating, c.wins ? 5 : 3) << c.name;
        EXPECT_EQ(row.updatedAt, c.wins ? c.incomingAt : c.storedAt) << c.name;
        EXPECT_EQ(zq::dbRatingIsUnsynced(photo), c.wins) << c.name << ": a losing write must not look unsent";
        // Only a winning write announces an update of the row.
        EXPECT_EQ(takeRecords(), c.wins ? Records{updated(DbTable::Ratings, rowid)} : Records{}) << c.name;
        EXPECT_EQ(zq::dbRatingUuidOfRow(rowid), photo);
    }
}

// The cull mark has its own stamp, kept apart from the rating's stamp, and each one is decided
// against its own clock.
TEST_F(RatingsTest, CullMarkHasItsOwnClock)
{
    const zq::String photo = "p";
    // Culled before it was rated: the row starts with rating 0 at stamp 0.
    ASSERT_TRUE(zq::dbRatingSetCulled(photo, 100, 100));
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::Ratings, 1)});
    zq::RatingRow row = *zq::dbRatingGet(photo);
    EXPECT_EQ(row.rating, 0);
    EXPECT_EQ(row.updatedAt, 0);
    EXPECT_EQ(row.culledAt, 100);

    // Any rating overrides the placeholder; it leaves the mark alone.
    ASSERT_TRUE(zq::dbRatingSet({photo, 4, 50}));
    row = *zq::dbRatingGet(photo);
    EXPECT_EQ(row.rating, 4);
    EXPECT_EQ(row.culledAt, 100);
    EXPECT_EQ(row.culledUpdatedAt, 100);

    ASSERT_TRUE(zq::dbRatingSetSyncedAt(photo, 1));
    takeRecords();
    ASSERT_TRUE(zq::dbRatingSetCulled(photo, 0, 100)); // equal stamp from the other device: it wins, mark cleared
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Ratings, 1)});
    row = *zq::dbRatingGet(photo);
    EXPECT_EQ(row.culledAt, 0);
    EXPECT_EQ(row.rating, 4);
    // The rating keeps its stamp of 50, because the cull write touches only the mark.
    EXPECT_EQ(row.updatedAt, 50);
    EXPECT_TRUE(zq::dbRatingIsUnsynced(photo));

    ASSERT_TRUE(zq::dbRatingSetSyncedAt(photo, 1));
    takeRecords();
    EXPECT_TRUE(zq::dbRatingSetCulled(photo, 90, 90)); // older mark from the other device loses
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(zq::dbRatingGet(photo)->culledAt, 0);
    EXPECT_FALSE(zq::dbRatingIsUnsynced(photo));

    EXPECT_TRUE(zq::dbRatingSetCulled(photo, 300, 300)); // newer wins
    EXPECT_EQ(zq::dbRatingGet(photo)->culledAt, 300);
    EXPECT_EQ(zq::dbRatingGet(photo)->rating, 4);
}

// A rating taken from the server must not be offered back to it, or two computers would send
// it to each other without end; only a part this library holds newer still has to be sent.
TEST_F(RatingsTest, MergeFromTheServerCountsAsSentUnlessThisLibraryIsNewer)
{
    // The four merged values: a rating with its stamp, and a cull mark with its stamp.
    struct Values {
        int64_t rating, updatedAt, culledAt, culledUpdatedAt;
    };
    // Each case gives the stored row (or none), whether it was marked sent, the server's values,
    // the row expected after the merge, whether it is unsent then, and whether one event is
    // announced.
    struct Case {
        const char* name;
        std::optional<Values> stored;
        bool storedSent;
        Values incoming;
        Values after;
        bool unsentAfter;
        bool announced;
    };
    // Each part merges on its own. For example, stored {2, 50, 1, 300} with incoming {4, 100, 0,
    // 0} takes rating 4 at 100, since 100 > 50. It keeps mark 1 at 300, since 300 > 0, and that
    // kept, newer mark leaves the row unsent.
    const Case cases[] = {
        {"a photo not recorded here keeps its rating, as sent",
         std::nullopt,
         false,
         {3, 100, 0, 0},
         {3, 100, 0, 0},
         false,
         true},
        {"a newer rating replaces an unsent older one and is sent",
         {{2, 50, 0, 0}},
         false,
         {4, 100, 0, 0},
         {4, 100, 0, 0},
         false,
         true},
        {"an equal stamp takes the server's value, as sent",
         {{2, 100, 0, 0}},
         true,
         {4, 100, 0, 0},
         {4, 100, 0, 0},
         false,
         true},
        {"a newer rating here is kept and still unsent",
         {{2, 200, 0, 0}},
         false,
         {4, 100, 0, 0},
         {2, 200, 0, 0},
         true,
         false},
        {"a newer mark here keeps the row unsent though its rating is taken",
         {{2, 50, 1, 300}},
         false,
         {4, 100, 0, 0},
         {4, 100, 1, 300},
         true,
         true},
        {"a newer mark from the server is taken; the newer rating here keeps the row unsent",
         {{5, 300, 0, 0}},
         false,
         {1, 100, 7, 200},
         {5, 300, 7, 200},
         true,
         true},
        {"the server echoing what it was sent changes nothing",
         {{4, 100, 7, 200}},
         true,
         {4, 100, 7, 200},
         {4, 100, 7, 200},
         false,
         false},
        {"the echo of a row whose sent mark was lost marks it sent",
         {{4, 100, 7, 200}},
         false,
         {4, 100, 7, 200},
         {4, 100, 7, 200},
         false,
         true},
        {"an older listing than what this library sent leaves the row as it was",
         {{5, 300, 0, 0}},
         true,
         {4, 100, 0, 0},
         {5, 300, 0, 0},
         false,
         false},
    };
    int64_t photoNumber = 0;
    for (const Case& c : cases) {
        const zq::String photo = zq::String("photo-" + std::to_string(++photoNumber));
        if (c.stored) {
            const Values& v = *c.stored;
            // Raw SQL sets the stamps and the sent state directly. synced_at is 5 for a row stored
            // as sent and 0 for an unsent one.
            ASSERT_TRUE(dbExec("INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at, "
                               "synced_at) VALUES ('" +
                               photo.str() + "', " + std::to_string(v.rating) + ", " + std::to_string(v.updatedAt) +
                               ", " + std::to_string(v.culledAt) + ", " + std::to_string(v.culledUpdatedAt) + ", " +
                               (c.storedSent ? "5" : "0") + ");"));
        }
        takeRecords();

        const Values& in = c.incoming;
        EXPECT_TRUE(zq::dbRatingMergeSynced({photo, in.rating, in.updatedAt, in.culledAt, in.culledUpdatedAt}))
            << c.name;
        const std::optional<zq::RatingRow> row = zq::dbRatingGet(photo);
        ASSERT_TRUE(row) << c.name;
        EXPECT_EQ(row->rating, c.after.rating) << c.name;
        EXPECT_EQ(row->updatedAt, c.after.updatedAt) << c.name;
        EXPECT_EQ(row->culledAt, c.after.culledAt) << c.name;
        EXPECT_EQ(row->culledUpdatedAt, c.after.culledUpdatedAt) << c.name;
        EXPECT_EQ(zq::dbRatingIsUnsynced(photo), c.unsentAfter) << c.name;
        // Only the number of events is checked: one for any change, including a merge that only
        // marks the row as sent.
        EXPECT_EQ(takeRecords().size(), c.announced ? 1u : 0u) << c.name;
    }
}

TEST_F(RatingsTest, UnsyncedInOrderOfTheirStamps)
{
    // "late" is written first, yet the list below is ordered by updated_at: early (100) before
    // late (300), with the sent row left out.
    ASSERT_TRUE(zq::dbRatingSet({"late", 1, 300}));
    ASSERT_TRUE(zq::dbRatingSet({"early", 1, 100}));
    ASSERT_TRUE(zq::dbRatingSet({"sent", 1, 200}));
    ASSERT_TRUE(zq::dbRatingSetSyncedAt("sent", 5));
    EXPECT_EQ(zq::dbRatingUnsynced(), (std::vector<zq::String>{"early", "late"}));
    // An unknown uuid has no row and is not reported as unsent.
    EXPECT_FALSE(zq::dbRatingGet("unknown"));
    EXPECT_FALSE(zq::dbRatingIsUnsynced("unknown"));
}

} // namespace
} // namespace zqtest
