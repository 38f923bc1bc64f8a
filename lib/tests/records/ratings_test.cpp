// Star ratings and culling marks: last writer wins by each value's own stamp, across two devices.
#include <gtest/gtest.h>

#include "db/db_ratings.h"
#include "records_fixture.h"

namespace zqtest {
namespace {

using zq::DbTable;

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
    const Case cases[] = {
        {"older incoming stamp loses", 200, 199, false},
        {"equal stamp: the incoming write wins", 200, 200, true},
        {"newer incoming stamp wins", 200, 201, true},
    };
    int64_t rowid = 0;
    for (const Case& c : cases) {
        const zq::String photo = zq::String(std::string("photo ") + c.name);
        ++rowid;
        ASSERT_TRUE(zq::dbRatingSet({photo, 3, c.storedAt}));
        EXPECT_EQ(takeRecords(), Records{inserted(DbTable::Ratings, rowid)}) << c.name;
        EXPECT_TRUE(zq::dbRatingIsUnsynced(photo)) << c.name << ": a new rating is unsent";
        ASSERT_TRUE(zq::dbRatingSetSyncedAt(photo, 1));
        EXPECT_EQ(takeRecords(), Records{updated(DbTable::Ratings, rowid)});
        EXPECT_FALSE(zq::dbRatingIsUnsynced(photo));

        EXPECT_TRUE(zq::dbRatingSet({photo, 5, c.incomingAt})) << c.name << ": completes either way";
        const zq::RatingRow row = *zq::dbRatingGet(photo);
        EXPECT_EQ(row.rating, c.wins ? 5 : 3) << c.name;
        EXPECT_EQ(row.updatedAt, c.wins ? c.incomingAt : c.storedAt) << c.name;
        EXPECT_EQ(zq::dbRatingIsUnsynced(photo), c.wins) << c.name << ": a losing write must not look unsent";
        EXPECT_EQ(takeRecords(), c.wins ? Records{updated(DbTable::Ratings, rowid)} : Records{}) << c.name;
        EXPECT_EQ(zq::dbRatingUuidOfRow(rowid), photo);
    }
}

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

TEST_F(RatingsTest, UnsyncedInOrderOfTheirStamps)
{
    ASSERT_TRUE(zq::dbRatingSet({"late", 1, 300}));
    ASSERT_TRUE(zq::dbRatingSet({"early", 1, 100}));
    ASSERT_TRUE(zq::dbRatingSet({"sent", 1, 200}));
    ASSERT_TRUE(zq::dbRatingSetSyncedAt("sent", 5));
    EXPECT_EQ(zq::dbRatingUnsynced(), (std::vector<zq::String>{"early", "late"}));
    EXPECT_FALSE(zq::dbRatingGet("unknown"));
    EXPECT_FALSE(zq::dbRatingIsUnsynced("unknown"));
}

} // namespace
} // namespace zqtest
