// The typed-word index kept by triggers: every source of a photo's searched text, changed, must
// leave the index equal to the text it is built from, and find what changed.
#include <gtest/gtest.h>

#include "db/db_hooks.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "support/library_fixture.h"

namespace {

using zqtest::dbExec;
using zqtest::dbRows;

// Seeds three photos with every searched source: camera make, model and serial, file name, tags,
// the original's path and the session name. Photo 2's session row points at 's3', which does not
// exist yet. Its Forest tag has deleted_at 6, later than its created_at 5, so the tag starts out
// removed. Photo 3 starts deleted.
class DbSearchTest : public zqtest::LibraryFixture {
protected:
    void SetUp() override
    {
        // The base fixture's setup runs before the seed inserts, which write into the library it
        // provides.
        LibraryFixture::SetUp();
        // Photo 1 has every source; 2 is plain, on another body, in a session not written yet;
        // 3 is deleted.
        ASSERT_TRUE(dbExec(R"sql(
            INSERT INTO camera_models (id, uuid, make, model) VALUES (1, 'm1', 'Maker', 'Body A'), (2, 'm2', 'Acme', 'Zed');
            INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'c1', 1, 'SN-1'), (2, 'c2', 2, 'SN-2');
            INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height, deleted_at)
            VALUES (1, 'a', 1, 1, 'IMG_0001.JPG', 1, 1, 1, 0), (2, 'b', 2, 2, 'DSC_0002.JPG', 2, 1, 1, 0),
                   (3, 'd', 1, 3, 'OLD_0003.JPG', 3, 1, 1, 5);
            INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, deleted_at)
            VALUES (0, 'a', 'Beach', 'beach', 5, 0), (0, 'b', 'Forest', 'forest', 5, 6);
            INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('a', 'original', 1, '/pics/shoot/IMG_0001.JPG');
            INSERT INTO capture_sessions (uuid, number, name, photographer, started_at)
            VALUES ('s1', 1, 'Wedding', '', 1), ('s2', 2, 'Party', '', 1);
            INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES ('a', 's1', 1), ('b', 's3', 1);
        )sql"));
        // The seed inserts leave their photos pending. Folding them here means each test starts
        // with the index exact and nothing pending.
        ASSERT_TRUE(dbExec("INSERT INTO photo_search_fold (id) VALUES (0);"));
        // Drops the record events raised by the seeding, so a test sees only the events of its own
        // writes.
        takeRecords();
    }

    // The photos whose indexed text holds a term, as "1,2".
    static std::string found(const std::string& term)
    {
        // The term goes inside double quotes in the MATCH string, so FTS5 reads it as a string and
        // not as query syntax, such as the hyphen in "sn-" or the space in "body a".
        const std::vector<std::string> rows =
            dbRows("SELECT group_concat(rowid) FROM (SELECT rowid FROM photo_search WHERE photo_search MATCH '\"" +
                   term + "\"' ORDER BY rowid);");
        // A term found in no photo must read as the empty string, which is how the cases write
        // "found nowhere".
        return rows.empty() ? std::string() : rows.front();
    }
    // Every photo not marked pending is indexed as its text stands.
    static void expectExactBesidesPending()
    {
        // A photo touched by the statement may lag in the index until it is folded. Every other
        // photo must already match its text, so a trigger that disturbs unrelated rows fails here,
        // before the fold.
        EXPECT_EQ(dbRows("SELECT rowid, text FROM photo_search "
                         "WHERE rowid NOT IN (SELECT id FROM photo_search_pending) ORDER BY rowid;"),
                  dbRows("SELECT id, text FROM photo_search_text "
                         "WHERE id NOT IN (SELECT id FROM photo_search_pending) ORDER BY id;"));
    }
    // Brings the pending photos into the index, which must then hold every photo's text exactly.
    static void foldAndExpectExact()
    {
        // Inserting any row into photo_search_fold is what brings the pending photos into the
        // index.
        ASSERT_TRUE(dbExec("INSERT INTO photo_search_fold (id) VALUES (0);"));
        // The fold must leave no pending row. A photo still marked pending would make the full
        // comparison below skip nothing but still leave work undone.
        EXPECT_EQ(dbRows("SELECT count(*) FROM photo_search_pending;"), std::vector<std::string>{"0"});
        // The whole index is compared against photo_search_text. A deleted or removed photo must
        // therefore be gone from both sides.
        EXPECT_EQ(dbRows("SELECT rowid, text FROM photo_search ORDER BY rowid;"),
                  dbRows("SELECT id, text FROM photo_search_text ORDER BY id;"));
        // The FTS5 'integrity-check' command makes the statement fail when the index's internal
        // structures disagree with its content.
        EXPECT_TRUE(dbExec("INSERT INTO photo_search (photo_search) VALUES ('integrity-check');"));
    }
};

TEST_F(DbSearchTest, EverySourceChangedIsFollowed)
{
    // name labels the failure trace. sql runs inside the case's transaction, and an empty string
    // runs nothing. After the fold, found is the comma-joined, ascending list of photos matching
    // term.
    struct Case {
        const char* name;
        const char* sql;
        const char* term;
        const char* found;
    };
    // Worked examples from the seed. Moving photo 1 onto body 2 makes "acme" find both 1 and 2.
    // Raising Forest's created_at to 10, past its deleted_at 6, makes the tag count again, so
    // "forest" finds 2. Inserting session 's3' gives photo 2 the name "Late" with no change to
    // photo_sessions. A tag of target 1 on uuid 'a' is not searched as photo 1's text.
    const Case cases[] = {
        {"the library as made", "", "sn-", "1,2"},
        {"a photo recorded",
         "INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height) "
         "VALUES (4, 'e', 1, 4, 'PIC_0004.JPG', 4, 1, 1)",
         "pic_", "4"},
        {"a photo recorded deleted",
         "INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height, deleted_at) "
         "VALUES (4, 'e', 1, 4, 'PIC_0004.JPG', 4, 1, 1, 9)",
         "pic_", ""},
        {"a file renamed", "UPDATE photos SET camera_filename = 'RENAMED.JPG' WHERE id = 1", "renamed", "1"},
        {"a photo moved to another body", "UPDATE photos SET camera_id = 2 WHERE id = 1", "acme", "1,2"},
        {"a photo deleted", "UPDATE photos SET deleted_at = 9 WHERE id = 1", "wedd", ""},
        {"a deleted photo restored", "UPDATE photos SET deleted_at = 0 WHERE id = 3", "old_", "3"},
        {"a photo's row removed", "DELETE FROM photos WHERE id = 2", "dsc", ""},
        {"a tag added",
         "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES (0, 'b', 'Sunset', 'sunset', 5)",
         "suns", "2"},
        {"a tag removed", "UPDATE tags SET deleted_at = 9 WHERE target_uuid = 'a'", "beach", ""},
        {"a removed tag added again", "UPDATE tags SET created_at = 10 WHERE target_uuid = 'b'", "forest", "2"},
        {"a tag renamed", "UPDATE tags SET tag = 'Coast' WHERE target_uuid = 'a'", "coast", "1"},
        {"a tag's row removed", "DELETE FROM tags WHERE target_uuid = 'a'", "beach", ""},
        {"another target's tag",
         "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at) VALUES (1, 'a', 'Hidden', 'hidden', 5)",
         "hidden", ""},
        {"an original added",
         "INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('b', 'original', 1, '/pics/trip/DSC_0002.JPG')",
         "trip", "2"},
        {"an original moved", "UPDATE renditions SET path = '/archive/IMG_0001.JPG' WHERE photo_uuid = 'a'", "archive",
         "1"},
        {"an original turned into another kind",
         "UPDATE renditions SET kind = 'original-display' WHERE photo_uuid = 'a'", "shoot", ""},
        {"an original's row removed", "DELETE FROM renditions WHERE photo_uuid = 'a'", "shoot", ""},
        {"a thumbnail",
         "INSERT INTO renditions (photo_uuid, kind, byte_size, path) VALUES ('b', 'original-thumbnail', 1, '/thumbs/x')",
         "thumbs", ""},
        {"a photo joins a session", "UPDATE photo_sessions SET session_uuid = 's1' WHERE photo_uuid = 'b'", "wedd",
         "1,2"},
        {"a photo moves to another session", "UPDATE photo_sessions SET session_uuid = 's2' WHERE photo_uuid = 'a'",
         "party", "1"},
        {"a photo leaves its session", "DELETE FROM photo_sessions WHERE photo_uuid = 'a'", "wedd", ""},
        {"a session renamed", "UPDATE capture_sessions SET name = 'Gala' WHERE uuid = 's1'", "gala", "1"},
        {"a session deleted", "UPDATE capture_sessions SET deleted_at = 9 WHERE uuid = 's1'", "wedd", ""},
        {"a session's row removed", "DELETE FROM capture_sessions WHERE uuid = 's1'", "wedd", ""},
        {"a session arriving after its photos",
         "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES ('s3', 3, 'Late', '', 1)",
         "late", "2"},
        {"a body's serial", "UPDATE cameras SET serial = 'XY-9' WHERE id = 2", "xy-9", "2"},
        {"a body's model", "UPDATE cameras SET model_id = 1 WHERE id = 2", "body a", "1,2"},
        {"a body removed", "DELETE FROM cameras WHERE id = 2", "sn-2", ""},
        {"a body arriving after its photos",
         "DELETE FROM cameras WHERE id = 2; INSERT INTO cameras (id, uuid, model_id, serial) VALUES (2, 'c9', 1, 'NEW-1')",
         "new-1", "2"},
        {"a model renamed", "UPDATE camera_models SET model = 'Mark II' WHERE id = 1", "mark ii", "1"},
        {"a model removed", "DELETE FROM camera_models WHERE id = 2", "zed", ""},
        {"a model arriving after its bodies",
         "DELETE FROM camera_models WHERE id = 2; INSERT INTO camera_models (id, uuid, make, model) VALUES (2, 'm9', 'Orbit', 'Q')",
         "orbit", "2"},
        {"a change to what is not searched", "UPDATE photos SET synced_at = 7, captured_at = 8", "img_", "1"},
    };
    // Each case runs in its own transaction and is rolled back, so every case starts from the
    // seeded state, index and pending marks included. A failed ASSERT stops the remaining cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dbExec("BEGIN;"));
        ASSERT_TRUE(dbExec(c.sql));
        // This check runs before the fold, so it tests what the triggers wrote at once, apart from
        // the pending photos.
        expectExactBesidesPending();
        foldAndExpectExact();
        // The search runs after the fold, so it sees the pending photos' new text.
        EXPECT_EQ(found(c.term), c.found);
        ASSERT_TRUE(dbExec("ROLLBACK;"));
    }
}

// Changed photos wait as pending and are written into the index 64 at a time, in the statement
// that marks the 64th; nobody is told of the index's own writes.
TEST_F(DbSearchTest, ChangesAreFoldedIn64AtATimeUnannounced)
{
    // Inserts ids 10 through 109, 100 photos, in one statement. The fold of 64 happens inside it
    // when the 64th photo, id 73, is marked. That leaves 100 - 64 = 36 pending, ids 74 through
    // 109.
    ASSERT_TRUE(dbExec("WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 109) "
                       "INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height) "
                       "SELECT i, 'n' || i, 1, i, 'NEW_' || i, i, 1, 1 FROM n;"));
    EXPECT_EQ(dbRows("SELECT min(id), max(id) FROM photo_search_pending;"), std::vector<std::string>{"74|109"});
    std::string folded;
    // Builds the expected "10,11,…,73": the 64 photos already folded, while the 36 still pending
    // are not yet searchable.
    for (int id = 10; id < 74; ++id)
        folded += (folded.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(found("new_"), folded);
    expectExactBesidesPending();
    // Exactly one inserted event per photo, in id order, and none for the index or pending tables.
    // The index's own writes raise no events.
    zqtest::Records expected;
    for (int64_t id = 10; id <= 109; ++id)
        expected.push_back(zqtest::inserted(zq::DbTable::Photos, id));
    EXPECT_EQ(takeRecords(), expected);
}

} // namespace

namespace {

// Upserts carry their own conflict policy into the triggers they fire: the pending mark must hold
// up under them, for a photo that is already pending.
TEST_F(DbSearchTest, UpsertsOfAPendingPhotoSucceed)
{
    // A single new photo stays pending, well short of 64, so every upsert below acts on a photo
    // that is already marked.
    ASSERT_TRUE(dbExec("INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height) "
                       "VALUES (4, 'e', 1, 4, 'PIC_0004.JPG', 4, 1, 1);"));
    ASSERT_EQ(dbRows("SELECT id FROM photo_search_pending;"), std::vector<std::string>{"4"});
    // The second call changes the existing session row of photo 'e'. Each call fires the triggers
    // that mark the photo pending again.
    EXPECT_TRUE(zq::dbPhotoSessionSet({zq::String("e"), zq::String("s1"), 10}));
    EXPECT_TRUE(zq::dbPhotoSessionSet({zq::String("e"), zq::String("s2"), 11}));
    // Adding, removing and re-adding the same tag marks the same photo three more times.
    EXPECT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String("e"), zq::String("Dunes"), 12));
    EXPECT_TRUE(zq::dbTagRemove(zq::TagTarget::Photo, zq::String("e"), zq::String("Dunes"), 13));
    EXPECT_TRUE(zq::dbTagAdd(zq::TagTarget::Photo, zq::String("e"), zq::String("Dunes"), 14));
    // Repeated marks keep a single pending row for the photo.
    EXPECT_EQ(dbRows("SELECT id FROM photo_search_pending;"), std::vector<std::string>{"4"});
    foldAndExpectExact();
    // The last session set was 's2', so the folded text holds "Party". "Dunes" is found because it
    // was added again after the removal.
    EXPECT_EQ(found("party"), "4");
    EXPECT_EQ(found("dunes"), "4");
}

} // namespace
