// Capture sessions, the current session and photo-session links.
#include <gtest/gtest.h>

#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "records_fixture.h"
#include "support/test_environment.h"

namespace zqtest {
namespace {

using zq::DbTable;

class SessionsTest : public RecordsFixture {
protected:
    // Creates a session named Studio by Ana, started at 1000 and not deleted. Number 0 and an
    // empty uuid let the create call assign both, as the tests below show.
    zq::String create(uint32_t number = 0, const char* uuid = "")
    {
        const std::optional<zq::String> made = zq::dbCaptureSessionCreate({uuid, number, "Studio", "Ana", 1000, 0});
        EXPECT_TRUE(made);
        return made.value_or(zq::String());
    }
};

// A session created with number 0 is numbered after every stored session, deleted ones included,
// and becomes the current session.
TEST_F(SessionsTest, CreatingHereNumbersAfterEveryStoredSessionAndMakesItCurrent)
{
    const zq::String first = create();
    // device_settings has no table id: its row raises an event with id 0.
    EXPECT_EQ(takeRecords(), (Records{inserted(DbTable::CaptureSessions, 1), inserted(DbTable::None, 1)}));
    create();
    const zq::String third = create();
    // Deleting session 3 keeps its number taken, so the next session gets 4.
    ASSERT_TRUE(zq::dbCaptureSessionDelete(third, 5000));
    takeRecords();

    const zq::String fourth = create();
    // The first create inserted the device_settings row; each later self-numbered create updates
    // it.
    EXPECT_EQ(takeRecords(), (Records{inserted(DbTable::CaptureSessions, 4), updated(DbTable::None, 1)}));
    const zq::CaptureSessionRow row = *zq::dbCaptureSessionGet(fourth);
    EXPECT_EQ(row.number, 4u) << "a deleted session's number is not reused";
    EXPECT_EQ(row.name, zq::String("Studio"));
    EXPECT_EQ(row.photographer, zq::String("Ana"));
    EXPECT_EQ(row.startedAt, 1000);
    EXPECT_EQ(zq::dbCurrentSession()->uuid, fourth);
    EXPECT_EQ(zq::dbCaptureSessionUuidOfRow(1), first);
}

// A session created with a given uuid or number does not become current: its events include no
// device_settings change.
TEST_F(SessionsTest, CreatingWithAGivenUuidOrNumberKeepsTheCurrentSession)
{
    const zq::String mine = create();
    takeRecords();
    const zq::String given = create(17, "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(given, zq::String("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"));
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::CaptureSessions, 2)});
    EXPECT_EQ(zq::dbCaptureSessionGet(given)->number, 17u);
    EXPECT_EQ(zq::dbCurrentSession()->uuid, mine);

    // The same uuid again is refused as a whole, and the refusal is logged.
    zqtest::ExpectedErrors refused("db: failed to");
    // The existing uuid makes the whole create fail, with no events and one logged error.
    EXPECT_FALSE(zq::dbCaptureSessionCreate({given, 0, "x", "y", 1, 0}));
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(refused.seen(), 1u);
}

// Only a live session uuid can be set as current, and dbCurrentSession returns none once the
// current session has been deleted.
TEST_F(SessionsTest, CurrentSessionMustBeLive)
{
    const zq::String a = create();
    const zq::String b = create();
    ASSERT_TRUE(zq::dbCaptureSessionDelete(a, 10));
    takeRecords();

    EXPECT_FALSE(zq::dbSetCurrentSession(a)) << "a deleted session cannot become current";
    EXPECT_FALSE(zq::dbSetCurrentSession("no such session"));
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(zq::dbCurrentSession()->uuid, b);

    ASSERT_TRUE(zq::dbCaptureSessionDelete(b, 20));
    EXPECT_FALSE(zq::dbCurrentSession()) << "the current session was deleted since";

    // A session created with a given uuid stays non-current until it is set explicitly.
    const zq::String c = create(0, "c-from-elsewhere");
    EXPECT_TRUE(zq::dbSetCurrentSession(c));
    EXPECT_EQ(zq::dbCurrentSession()->uuid, c);
    takeRecords();
    // The empty uuid clears the current session with one update to device_settings.
    EXPECT_TRUE(zq::dbSetCurrentSession(""));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::None, 1)});
    EXPECT_FALSE(zq::dbCurrentSession());
}

// A session new to this library is inserted as sent. An existing one takes the server's number,
// name, photographer and start, while its deletion keeps the later of the two stamps.
TEST_F(SessionsTest, MergeFromTheServer)
{
    // New: counts as sent, also when its start is 0 (it must not be echoed back).
    ASSERT_TRUE(zq::dbCaptureSessionMerge({"s1", 3, "Wedding", "Bo", 700, 0}));
    ASSERT_TRUE(zq::dbCaptureSessionMerge({"s0", 4, "", "", 0, 0}));
    // Each new session is an insert at the next table id, 1 then 2.
    EXPECT_EQ(takeRecords(), (Records{inserted(DbTable::CaptureSessions, 1), inserted(DbTable::CaptureSessions, 2)}));
    EXPECT_FALSE(zq::dbCaptureSessionIsUnsynced("s1"));
    EXPECT_FALSE(zq::dbCaptureSessionIsUnsynced("s0"));
    EXPECT_TRUE(zq::dbCaptureSessionUnsynced().empty());

    // Deleted here (unsent), then the server's copy arrives with an older deletion: the fields
    // are taken, the later deletion and the unsent mark stay.
    ASSERT_TRUE(zq::dbCaptureSessionDelete("s1", 900));
    takeRecords();
    // 850 is earlier than 900, so the local deletion stays and the unsent mark remains. The other
    // fields are replaced and announced as one update.
    ASSERT_TRUE(zq::dbCaptureSessionMerge({"s1", 5, "Wedding II", "Cy", 800, 850}));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::CaptureSessions, 1)});
    zq::CaptureSessionRow row = *zq::dbCaptureSessionGet("s1");
    EXPECT_EQ(row.number, 5u);
    EXPECT_EQ(row.name, zq::String("Wedding II"));
    EXPECT_EQ(row.photographer, zq::String("Cy"));
    EXPECT_EQ(row.startedAt, 800);
    EXPECT_EQ(row.deletedAt, 900);
    EXPECT_TRUE(zq::dbCaptureSessionIsUnsynced("s1"));

    // A later deletion from the server wins.
    ASSERT_TRUE(zq::dbCaptureSessionMerge({"s1", 5, "Wedding II", "Cy", 800, 950}));
    EXPECT_EQ(zq::dbCaptureSessionGet("s1")->deletedAt, 950);
}

// Two devices delete the same session with their own stamps.
TEST_F(SessionsTest, DeletionKeepsTheLaterStampAcrossDevices)
{
    const zq::String uuid = create();
    // Marked as sent first, so the deletion's effect on the unsent mark can be seen.
    ASSERT_TRUE(zq::dbCaptureSessionSetSyncedAt(uuid, 1));
    takeRecords();
    ASSERT_TRUE(zq::dbCaptureSessionDelete(uuid, 500)); // here
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::CaptureSessions, 1)});
    EXPECT_TRUE(zq::dbCaptureSessionIsUnsynced(uuid));
    ASSERT_TRUE(zq::dbCaptureSessionSetSyncedAt(uuid, 2));
    takeRecords();

    // 500 is not later than the stored 500, so the row stays as it is and stays sent.
    EXPECT_TRUE(zq::dbCaptureSessionDelete(uuid, 500)) << "an equal stamp changes nothing but completes";
    EXPECT_TRUE(zq::dbCaptureSessionMerge({uuid, 1, "Studio", "Ana", 1000, 400})); // the other device, earlier
    EXPECT_EQ(zq::dbCaptureSessionGet(uuid)->deletedAt, 500);
    EXPECT_FALSE(zq::dbCaptureSessionIsUnsynced(uuid));
    EXPECT_TRUE(zq::dbCaptureSessionMerge({uuid, 1, "Studio", "Ana", 1000, 600})); // the other device, later
    EXPECT_EQ(zq::dbCaptureSessionGet(uuid)->deletedAt, 600);
    EXPECT_TRUE(zq::dbCaptureSessionDelete(uuid, 700)); // here again, later still
    EXPECT_EQ(zq::dbCaptureSessionGet(uuid)->deletedAt, 700);
    // A local deletion that wins marks the row unsent again.
    EXPECT_TRUE(zq::dbCaptureSessionIsUnsynced(uuid));
}

// Unsent sessions are listed in creation order. An unknown uuid cannot be marked as sent and is
// never reported unsent, and a reset announces one bulk event with id 0.
TEST_F(SessionsTest, SessionSyncMarks)
{
    const zq::String a = create();
    const zq::String b = create();
    takeRecords();
    EXPECT_EQ(zq::dbCaptureSessionUnsynced(), (std::vector<zq::String>{a, b}));
    EXPECT_TRUE(zq::dbCaptureSessionSetSyncedAt(a, 3));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::CaptureSessions, 1)});
    EXPECT_FALSE(zq::dbCaptureSessionSetSyncedAt("none", 3));
    EXPECT_EQ(zq::dbCaptureSessionUnsynced(), std::vector<zq::String>{b});
    EXPECT_FALSE(zq::dbCaptureSessionIsUnsynced("none"));
    takeRecords();
    EXPECT_TRUE(zq::dbCaptureSessionResetSynced());
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::CaptureSessions, 0)}) << "one bulk announcement";
    EXPECT_TRUE(zq::dbCaptureSessionIsUnsynced(a));
}

// Device A links a photo; device B's link arrives with its own stamp.
TEST_F(SessionsTest, PhotoSessionLinkIsLastWriterWins)
{
    struct Case {
        const char* name;
        int64_t storedAt;
        int64_t incomingAt;
        bool wins;
    };
    // As with ratings, an equal stamp lets the incoming link win.
    const Case cases[] = {
        {"older incoming link loses", 200, 100, false},
        {"equal stamp: the incoming link wins", 200, 200, true},
        {"newer incoming link wins", 200, 300, true},
    };
    int64_t rowid = 0;
    for (const Case& c : cases) {
        const zq::String photo = zq::String(std::string("photo ") + c.name);
        ++rowid;
        // Each case stores a link to session A and marks it sent, so the unsent mark after the
        // second write shows whether that write won.
        ASSERT_TRUE(zq::dbPhotoSessionSet({photo, "session A", c.storedAt}));
        EXPECT_EQ(takeRecords(), Records{inserted(DbTable::PhotoSessions, rowid)}) << c.name;
        EXPECT_TRUE(zq::dbPhotoSessionIsUnsynced(photo));
        ASSERT_TRUE(zq::dbPhotoSessionSetSyncedAt(photo, 1));
        takeRecords();

        EXPECT_TRUE(zq::dbPhotoSessionSet({photo, "session B", c.incomingAt})) << c.name;
        const zq::PhotoSessionRow row = *zq::dbPhotoSessionGet(photo);
        EXPECT_EQ(row.sessionUuid, zq::String(c.wins ? "session B" : "session A")) << c.name;
        EXPECT_EQ(row.updatedAt, c.wins ? c.incomingAt : c.storedAt) << c.name;
        EXPECT_EQ(zq::dbPhotoSessionIsUnsynced(photo), c.wins) << c.name;
        EXPECT_EQ(takeRecords(), c.wins ? Records{updated(DbTable::PhotoSessions, rowid)} : Records{}) << c.name;
    }
}

// A photo arriving during a session gets the link and the session's live tags, both stamped with
// its arrival; a session without tags gives the link alone.
TEST_F(SessionsTest, JoiningASessionLinksThePhotoAndGivesItTheSessionsTags)
{
    const zq::String tagged = create();
    const zq::String bare = create();
    // Only the first session is tagged, at stamp 10; the second keeps no tags.
    ASSERT_TRUE(zq::dbTagAdd(zq::TagTarget::Session, tagged, "Wedding", 10));
    takeRecords();

    // The join is read back from its events: the link insert, then a tag insert at table id 2,
    // since id 1 is the session's own tag.
    zq::dbPhotoJoinSession("p1", tagged, 500);
    EXPECT_EQ(takeRecords(), (Records{inserted(DbTable::PhotoSessions, 1), inserted(DbTable::Tags, 2)}));
    const std::optional<zq::PhotoSessionRow> link = zq::dbPhotoSessionGet("p1");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->sessionUuid, tagged);
    // The link carries the join stamp of 500, not the session's start or its tag's stamp.
    EXPECT_EQ(link->updatedAt, 500);
    EXPECT_EQ(zq::dbTagsOf(zq::TagTarget::Photo, "p1"), std::vector<zq::String>{"Wedding"});

    zq::dbPhotoJoinSession("p2", bare, 600);
    // A session without tags produces only the link insert.
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::PhotoSessions, 2)});
    EXPECT_TRUE(zq::dbTagsOf(zq::TagTarget::Photo, "p2").empty());
}

TEST_F(SessionsTest, PhotoSessionSyncMarks)
{
    ASSERT_TRUE(zq::dbPhotoSessionSet({"p1", "s", 10}));
    ASSERT_TRUE(zq::dbPhotoSessionSet({"p2", "s", 20}));
    takeRecords();
    // Unsent links come back as whole rows, p1 before p2, so the sender gets session and stamp
    // without another read.
    std::vector<zq::PhotoSessionRow> unsent = zq::dbPhotoSessionUnsynced();
    ASSERT_EQ(unsent.size(), 2u);
    EXPECT_EQ(unsent[0].photoUuid, zq::String("p1"));
    EXPECT_EQ(unsent[1].sessionUuid, zq::String("s"));
    EXPECT_EQ(unsent[1].updatedAt, 20);

    EXPECT_TRUE(zq::dbPhotoSessionSetSyncedAt("p1", 5));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::PhotoSessions, 1)});
    EXPECT_FALSE(zq::dbPhotoSessionSetSyncedAt("none", 5));
    EXPECT_EQ(zq::dbPhotoSessionUnsynced().size(), 1u);
    EXPECT_FALSE(zq::dbPhotoSessionIsUnsynced("none"));
    EXPECT_FALSE(zq::dbPhotoSessionGet("none"));
    takeRecords();
    // The reset is announced once as an update with id 0, not once per row.
    EXPECT_TRUE(zq::dbPhotoSessionResetSynced());
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::PhotoSessions, 0)}) << "one bulk announcement";
}

} // namespace
} // namespace zqtest
