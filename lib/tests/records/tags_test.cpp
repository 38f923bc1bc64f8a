// Tag text check, one tag per case-folded key, removal and revival, merging and copying.
#include <gtest/gtest.h>

#include <string>

#include "db/db_tags.h"
#include "records_fixture.h"

namespace zqtest {
namespace {

using zq::DbTable;
// The short names keep the many add, remove and list calls below on one line each.
constexpr zq::TagTarget TAG_TARGET_PHOTO = zq::TagTarget::Photo;
constexpr zq::TagTarget TAG_TARGET_SESSION = zq::TagTarget::Session;

// Each test starts from an empty tags table, so rows created in the test are numbered 1, 2, 3 in
// the order of their adds.
class TagsTest : public RecordsFixture {
protected:
    // A rowid with no row yields a default TagRow rather than an empty optional, so a wrong rowid
    // fails on the compared field instead of stopping the test.
    zq::TagRow row(int64_t rowid) { return zq::dbTagGetRow(rowid).value_or(zq::TagRow{}); }
};

// Builds the long inputs for the length cases; a count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The length limit counts characters, not bytes: 64 three-byte characters (192 bytes) pass and 65
// are refused. Stripping happens before the count, so 64 letters with two blanks on each side (68
// bytes) pass.
TEST(TagNormalize, ChecksAndStripsTheText)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"surrounding blanks and line breaks stripped", " \t\r\nSunset \n\v\f", "Sunset"},
        {"inner blank kept", "golden hour", "golden hour"},
        {"tab inside refused", "golden\thour", std::nullopt},
        {"line break inside refused", "golden\nhour", std::nullopt},
        {"DEL refused", "a\x7f", std::nullopt},
        {"NUL refused", std::string("a\0b", 3), std::nullopt},
        {"C1 control refused", "a\xC2\x85", std::nullopt},
        {"no-break space (C2 A0) kept",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"only blanks refused", "   \t ", std::nullopt},
        {"empty refused", "", std::nullopt},
        {"broken UTF-8 refused", "caf\xC3", std::nullopt},
        {"overlong UTF-8 refused", "\xC0\xAF", std::nullopt},
        {"64 ASCII characters pass", repeat("a", 64), repeat("a", 64)},
        {"65 ASCII characters refused", repeat("a", 65), std::nullopt},
        {"64 three-byte characters pass", repeat("\xE6\x97\xA5", 64), repeat("\xE6\x97\xA5", 64)},
        {"65 three-byte characters refused", repeat("\xE6\x97\xA5", 65), std::nullopt},
        {"64 four-byte characters pass", repeat("\xF0\x9F\x93\xB7", 64), repeat("\xF0\x9F\x93\xB7", 64)},
        {"64 characters after stripping pass", "  " + repeat("a", 64) + "  ", repeat("a", 64)},
    };
    for (const Case& c : cases) {
        const std::optional<zq::String> got = zq::dbTagNormalize(c.text);
        ASSERT_EQ(got.has_value(), c.result.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->str(), *c.result) << c.name;
        }
    }
}

// Tags are matched by their case-folded key, so "Straße" and "STRASSE" are one tag. The first
// spelling stored for a key is the one every later add of that key gets, on any photo or session.
TEST_F(TagsTest, OneSpellingPerKeyAcrossTheLibraryAndListedInKeyOrder)
{
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p1", "Straße", 10));
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::Tags, 1)});
    // Another case-folded form of the same word on another photo takes the stored spelling.
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p2", "STRASSE", 20));
    // Blanks around the text are stripped, and "zebra" is stored and listed without them.
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p2", "  zebra ", 20));
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p2", "Apple", 20));
    EXPECT_EQ(takeRecords(),
              (Records{inserted(DbTable::Tags, 2), inserted(DbTable::Tags, 3), inserted(DbTable::Tags, 4)}));
    // The list is in key order, not in spelling or insertion order, so the capitalised "Apple" and
    // "Straße" come before the lower-case "zebra".
    EXPECT_EQ(zq::dbTagsOf(TAG_TARGET_PHOTO, "p2"), (std::vector<zq::String>{"Apple", "Straße", "zebra"}));

    // Adding a live tag again, in any case, changes nothing.
    EXPECT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p1", "straße", 30));
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(row(1).createdAt, 10);

    // The same key on a session is its own tag.
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_SESSION, "p1", "strasse", 40));
    // The session gets a row of its own, yet it lists the photo's stored spelling "Straße"
    // although the session was added as "strasse".
    EXPECT_EQ(zq::dbTagsOf(TAG_TARGET_SESSION, "p1"), std::vector<zq::String>{"Straße"});
    EXPECT_EQ(zq::dbTagsOf(TAG_TARGET_PHOTO, "p1"), std::vector<zq::String>{"Straße"});
}

TEST_F(TagsTest, AddRefusesTextThatFailsTheCheck)
{
    // Each refused add creates no row and emits no record, whether it comes from a user's add or
    // an add from elsewhere.
    EXPECT_FALSE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "bad\ttag", 1));
    EXPECT_FALSE(zq::dbTagAddIfNewer(TAG_TARGET_SESSION, "s", std::string(65, 'x'), 1));
    EXPECT_FALSE(zq::dbTagAddIfNewer(TAG_TARGET_SESSION, "s", "  ", 1));
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM tags;"), 0);
    // The table is still empty, so this accepted add is row 1, and it is stored stripped of its
    // blank and line break.
    ASSERT_TRUE(zq::dbTagAddIfNewer(TAG_TARGET_SESSION, "s", " ok\n", 1));
    EXPECT_EQ(row(1).tag, zq::String("ok"));
}

TEST_F(TagsTest, RemovalAlwaysLandsAfterCreation)
{
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "Sky", 100));
    takeRecords();
    // The removal stamp 50 is behind the creation at 100, so the stored removal is moved to the
    // creation plus one: 101.
    ASSERT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, "p", "SKY", 50)); // the clock is behind the creation
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Tags, 1)});
    EXPECT_EQ(row(1).deletedAt, 101);
    EXPECT_TRUE(zq::dbTagsOf(TAG_TARGET_PHOTO, "p").empty());
    EXPECT_TRUE(zq::dbTagIsUnsynced(1));

    ASSERT_TRUE(zq::dbTagSetSyncedAt(TAG_TARGET_PHOTO, "p", "sky", 5));
    takeRecords();
    EXPECT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, "p", "sky", 900)) << "a dead tag is not removed again";
    EXPECT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, "p", "cloud", 900)) << "an absent tag completes";
    EXPECT_EQ(takeRecords(), Records{});
    EXPECT_EQ(row(1).deletedAt, 101);
    EXPECT_FALSE(zq::dbTagIsUnsynced(1));
}

TEST_F(TagsTest, RevivalRules)
{
    struct Case {
        const char* name;
        bool user;         // dbTagAdd (a user's add) or dbTagAddIfNewer (an add from elsewhere)
        int64_t revivedAt; // 0: left removed; else a user's add brought it back at that stamp first
        // The stamp passed to the add under test.
        int64_t addAt;
        // Whether the tag is expected to be listed after that add.
        bool live;
        // The creation stamp the row is expected to hold afterwards.
        int64_t createdAt;
        // Whether the add is expected to leave the row unsynced and emit one update record for it.
        bool changes;
    };
    // Each case: a tag created at 100 and removed at 200.
    const Case cases[] = {
        {"user's add behind the removal revives just after it", true, 0, 150, true, 201, true},
        {"user's add after the removal revives at its stamp", true, 0, 300, true, 300, true},
        {"add from elsewhere before the removal stays removed", false, 0, 150, false, 100, false},
        {"add from elsewhere at the removal's stamp stays removed", false, 0, 200, false, 100, false},
        {"add from elsewhere after the removal revives", false, 0, 250, true, 250, true},
        {"user's add to a revived tag changes nothing", true, 300, 350, true, 300, false},
        {"add from elsewhere older than the revival keeps the revival's stamp", false, 300, 250, true, 300, false},
        {"add from elsewhere at the revival's stamp changes nothing", false, 300, 300, true, 300, false},
        {"add from elsewhere newer than the revival moves the stamp on", false, 300, 350, true, 350, true},
    };
    // Each case uses the case name as its photo uuid, so each case creates one new row and rowid
    // follows the case number.
    int64_t rowid = 0;
    for (const Case& c : cases) {
        const zq::String photo = c.name;
        ++rowid;
        ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, photo, "Sky", 100));
        ASSERT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, photo, "Sky", 200));
        if (c.revivedAt != 0) {
            ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, photo, "Sky", c.revivedAt));
        }
        // Every row is marked sent just before the add under test, so dbTagIsUnsynced then shows
        // only what that add changed.
        ASSERT_TRUE(zq::dbTagSetSyncedAt(TAG_TARGET_PHOTO, photo, "Sky", 7));
        takeRecords();
        // The add uses lower-case "sky" to match by key. In the first case the user's add at 150
        // lies behind the removal at 200, so the expected creation stamp is 200 + 1 = 201.
        const bool done = c.user ? zq::dbTagAdd(TAG_TARGET_PHOTO, photo, "sky", c.addAt)
                                 : zq::dbTagAddIfNewer(TAG_TARGET_PHOTO, photo, "sky", c.addAt);
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(!zq::dbTagsOf(TAG_TARGET_PHOTO, photo).empty(), c.live) << c.name;
        const zq::TagRow got = row(rowid);
        EXPECT_EQ(got.createdAt, c.createdAt) << c.name;
        // No case changes the removal stamp. A revival is kept only by raising the creation stamp
        // above 200.
        EXPECT_EQ(got.deletedAt, 200) << c.name;
        EXPECT_EQ(got.tag, zq::String("Sky")) << c.name << ": the stored spelling stays";
        EXPECT_EQ(zq::dbTagIsUnsynced(rowid), c.changes) << c.name;
        EXPECT_EQ(takeRecords(), c.changes ? Records{updated(DbTable::Tags, rowid)} : Records{}) << c.name;
    }
}

// Here a tag is removed at 200 and a user adds it back at 300; an older add from elsewhere (250)
// arrives, then another device's removal at 280, made before the user's add. The user's add is
// the last act, so the tag must stay.
TEST_F(TagsTest, AnOlderAddDoesNotUndoARevivalAgainstALaterRemoval)
{
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "Sky", 100));
    ASSERT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, "p", "Sky", 200));
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "Sky", 300));
    // The add from elsewhere at 250 is older than the revival at 300, so it leaves the creation
    // stamp at 300.
    ASSERT_TRUE(zq::dbTagAddIfNewer(TAG_TARGET_PHOTO, "p", "Sky", 250));
    // This merge's removal at 280 raises the removal stamp from 200 to 280. The creation stays at
    // 300, which is later, so the tag stays live.
    ASSERT_TRUE(zq::dbTagMerge({TAG_TARGET_PHOTO, "p", "Sky", 100, 280}));
    EXPECT_EQ(zq::dbTagsOf(TAG_TARGET_PHOTO, "p"), std::vector<zq::String>{"Sky"});
    EXPECT_EQ(row(1).createdAt, 300);
    EXPECT_EQ(row(1).deletedAt, 280);
}

TEST_F(TagsTest, MergeFromTheServerByCaseFoldedKey)
{
    // New: counts as sent, synced at its later stamp.
    ASSERT_TRUE(zq::dbTagMerge({TAG_TARGET_PHOTO, "p", "Straße", 100, 0}));
    EXPECT_EQ(takeRecords(), Records{inserted(DbTable::Tags, 1)});
    EXPECT_FALSE(zq::dbTagIsUnsynced(1));
    EXPECT_EQ(dbInt("SELECT synced_at FROM tags WHERE rowid = 1;"), 100);
    // With both stamps 0, synced_at is still set to 1, since a synced_at of 0 is the unsent mark.
    ASSERT_TRUE(zq::dbTagMerge({TAG_TARGET_PHOTO, "q", "zero", 0, 0}));
    EXPECT_EQ(dbInt("SELECT synced_at FROM tags WHERE rowid = 2;"), 1) << "synced at least at 1";

    // Removed here (unsent), then the server sends another spelling of the key with an older add.
    ASSERT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, "p", "straße", 300));
    takeRecords();
    ASSERT_TRUE(zq::dbTagMerge({TAG_TARGET_PHOTO, "p", "STRASSE", 200, 0}));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Tags, 1)});
    zq::TagRow got = row(1);
    EXPECT_EQ(got.tag, zq::String("STRASSE")) << "the server's spelling is taken";
    EXPECT_EQ(got.createdAt, 200);
    EXPECT_EQ(got.deletedAt, 300) << "stamps only move up";
    EXPECT_TRUE(zq::dbTagIsUnsynced(1)) << "the local removal is still to be sent";
    EXPECT_EQ(dbInt("SELECT COUNT(*) FROM tags;"), 2);
}

// Device A adds and removes, device B's rows arrive through the server: the later stamps rule,
// and on equal creation and removal stamps the tag is dead.
TEST_F(TagsTest, TwoDevicesConvergeOnTheLaterStamps)
{
    struct Step {
        const char* name;
        bool fromServer;
        bool remove;
        int64_t created;
        int64_t deleted;
        bool live;
    };
    // Step four has a creation equal to the removal (150), and the tag stays dead. In step six the
    // local removal at 180 is behind the creation at 200, so it is stored as 201.
    const Step steps[] = {
        {"device A adds", false, false, 100, 0, true},
        {"device B removed it later", true, false, 100, 150, false},
        {"device B's older add changes nothing", true, false, 120, 0, false},
        {"device B adds at the removal's stamp: removal wins the tie", true, false, 150, 0, false},
        {"device B adds after the removal", true, false, 200, 150, true},
        {"device A removes with an older clock", false, true, 0, 180, false},
    };
    // Each step uses the call its source would make: a local remove, a server merge, or a local
    // add.
    for (const Step& s : steps) {
        if (s.remove)
            ASSERT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, "p", "tree", s.deleted)) << s.name;
        else if (s.fromServer)
            ASSERT_TRUE(zq::dbTagMerge({TAG_TARGET_PHOTO, "p", "Tree", s.created, s.deleted})) << s.name;
        else
            ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "Tree", s.created)) << s.name;
        EXPECT_EQ(!zq::dbTagsOf(TAG_TARGET_PHOTO, "p").empty(), s.live) << s.name;
    }
    EXPECT_EQ(row(1).deletedAt, 201) << "the removal lands after the revived creation";
}

TEST_F(TagsTest, CopyTakesLiveTagsAndLeavesTheDestinationsOwn)
{
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_SESSION, "s", "Wedding", 10));
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_SESSION, "s", "Church", 10));
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_SESSION, "s", "Removed", 10));
    ASSERT_TRUE(zq::dbTagRemove(TAG_TARGET_SESSION, "s", "Removed", 20));
    // The session's "Church" was stored first, so the photo's "church" takes that spelling.
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "church", 5)); // shares the key; stored spelling wins
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "Wedding", 5));
    ASSERT_TRUE(zq::dbTagRemove(TAG_TARGET_PHOTO, "p", "Wedding", 6)); // dead on the photo: left dead
    takeRecords();

    // The photo already has "Church" live. "Wedding" is dead on the photo and stays dead, and
    // "Removed" is dead on the session, so nothing is copied and no record is emitted.
    ASSERT_TRUE(zq::dbTagCopy(TAG_TARGET_SESSION, "s", TAG_TARGET_PHOTO, "p", 1000));
    EXPECT_EQ(takeRecords(), Records{}) << "every live session tag is already on the photo";
    EXPECT_EQ(zq::dbTagsOf(TAG_TARGET_PHOTO, "p"), std::vector<zq::String>{"Church"});

    // Rows 1 to 5 came from the adds above, so the two live session tags copied to p2 become rows
    // 6 and 7. Each copy is created at the copy stamp, 1000, and is unsynced.
    ASSERT_TRUE(zq::dbTagCopy(TAG_TARGET_SESSION, "s", TAG_TARGET_PHOTO, "p2", 1000));
    EXPECT_EQ(takeRecords(), (Records{inserted(DbTable::Tags, 6), inserted(DbTable::Tags, 7)}));
    EXPECT_EQ(zq::dbTagsOf(TAG_TARGET_PHOTO, "p2"), (std::vector<zq::String>{"Church", "Wedding"}));
    EXPECT_EQ(row(6).createdAt, 1000);
    EXPECT_TRUE(zq::dbTagIsUnsynced(6));
}

TEST_F(TagsTest, SyncMarks)
{
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "a", 1));
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "p", "b", 1));
    ASSERT_TRUE(zq::dbTagAdd(TAG_TARGET_PHOTO, "q", "c", 1));
    takeRecords();
    EXPECT_EQ(zq::dbTagUnsyncedRows(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(zq::dbTagSetSyncedAt(TAG_TARGET_PHOTO, "p", "B", 9));
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Tags, 2)});
    EXPECT_FALSE(zq::dbTagSetSyncedAt(TAG_TARGET_SESSION, "p", "b", 9)) << "another target";
    EXPECT_EQ(zq::dbTagUnsyncedRows(), (std::vector<int64_t>{1, 3}));
    EXPECT_FALSE(zq::dbTagIsUnsynced(2));
    // A rowid with no row reports as synced, and dbTagGetRow returns nothing for it.
    EXPECT_FALSE(zq::dbTagIsUnsynced(99));
    EXPECT_FALSE(zq::dbTagGetRow(99));
    const zq::TagRow got = row(3);
    EXPECT_EQ(got.target, TAG_TARGET_PHOTO);
    EXPECT_EQ(got.targetUuid, zq::String("q"));
    EXPECT_EQ(got.tag, zq::String("c"));
    takeRecords();
    // The reset emits a single update with rowid 0 in place of one record per row.
    EXPECT_TRUE(zq::dbTagResetSynced());
    EXPECT_EQ(takeRecords(), Records{updated(DbTable::Tags, 0)}) << "one bulk announcement";
}

} // namespace
} // namespace zqtest
