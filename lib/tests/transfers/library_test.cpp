/*
 * Exercises the single library row, the nodes table and the device sync level through the zq db
 * functions, checking both return values and the change records each call announces. Every test
 * runs on TransfersFixture, and takeRecords empties the records gathered so far, so tests call it
 * after setup to isolate the records of the step under test. dbRows joins the columns of each
 * result row with '|', so an expected string such as "P|acct-1" holds a server and an account.
 * Some tests add SQLite triggers that abort writes, to show that a failed write returns failure
 * and leaves both data and records unchanged.
 */
#include <gtest/gtest.h>

#include "db/db_library.h"
#include "db/db_transfers.h"
#include "support/test_environment.h"
#include "transfers_fixture.h"

namespace zqtest {
namespace {

using zq::DbTable;
using zq::LibraryClaim;

using LibraryTest = TransfersFixture;

TEST_F(LibraryTest, NodeUuidIsMadeOnceAndKept)
{
    std::optional<zq::String> first = zq::dbLibraryNodeUuid();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    // Character 14 of the 8-4-4-4-12 text form is the uuid version digit, so '7' shows a version 7
    // uuid.
    EXPECT_EQ(first->view()[14], '7') << "a version 7 uuid";
    // The first call creates the library row, announced as one insert of row 1.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Library, 1)}));

    // A second read returns the stored uuid instead of making a new one.
    EXPECT_EQ(zq::dbLibraryNodeUuid(), first);
    EXPECT_TRUE(zq::dbLibraryEnsure());
    EXPECT_EQ(zq::dbLibraryAccountId(), zq::String("")) << "not paired yet";
    EXPECT_TRUE(takeRecords().empty()) << "ensuring an existing row writes nothing";
    EXPECT_EQ(zq::dbLibraryNodeUuid(), first);
}

TEST_F(LibraryTest, AccountIdCreatesTheRowOnFirstNeed)
{
    EXPECT_EQ(zq::dbLibraryAccountId(), zq::String(""));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Library, 1)}));
    // An empty server, an empty account and sync_state "off" are what a freshly made row holds.
    EXPECT_EQ(dbRows("SELECT server, account_id, sync_state FROM library"), (std::vector<std::string>{"||off"}));
}

TEST_F(LibraryTest, ALibraryStaysWithItsFirstAccountAndServer)
{
    EXPECT_EQ(zq::dbLibraryClaim("P", "acct-1"), LibraryClaim::ClaimedNow);
    // Claiming before any row exists both creates the row and writes the claim, so two records
    // come out: the insert and then the update.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Library, 1), updated(DbTable::Library, 1)}));
    EXPECT_EQ(zq::dbLibraryAccountId(), zq::String("acct-1"));

    struct Case {
        const char* name;
        const char* server;
        const char* account;
        LibraryClaim expected;
    } cases[] = {
        {"the same account on the same server", "P", "acct-1", LibraryClaim::AlreadyOurs},
        {"another account", "P", "acct-2", LibraryClaim::OtherAccount},
        {"the same account on another server", "S", "acct-1", LibraryClaim::OtherAccount},
        {"an account differing only in case", "P", "ACCT-1", LibraryClaim::OtherAccount},
        {"an empty account is no claim at all", "P", "", LibraryClaim::Failed},
        {"an empty server is no claim at all", "", "acct-1", LibraryClaim::Failed},
    };
    // After each repeated or refused claim the stored pair must still be P and acct-1; the account
    // comparison is byte-exact, so ACCT-1 counts as another account.
    for (const Case& c : cases) {
        EXPECT_EQ(zq::dbLibraryClaim(c.server, c.account), c.expected) << c.name;
        EXPECT_EQ(dbRows("SELECT server, account_id FROM library"), (std::vector<std::string>{"P|acct-1"})) << c.name;
    }
    // No case, AlreadyOurs included, writes anything.
    EXPECT_TRUE(takeRecords().empty());
}

TEST_F(LibraryTest, AnUnpairedLibraryIsNotClaimedWithAnEmptyAccount)
{
    // The failed empty claim leaves the library unpaired, as the following real claim returning
    // ClaimedNow proves.
    EXPECT_EQ(zq::dbLibraryClaim("P", ""), LibraryClaim::Failed);
    EXPECT_EQ(zq::dbLibraryClaim("P", "acct-1"), LibraryClaim::ClaimedNow) << "a real claim afterwards still works";
}

TEST_F(LibraryTest, AClaimThatCannotBeWrittenFailsAndChangesNothing)
{
    zqtest::ExpectedErrors expected{"refused (1811)"};
    ASSERT_TRUE(zq::dbLibraryEnsure());
    // The trigger aborts every update of library, so the claim's write fails while the row made by
    // dbLibraryEnsure remains.
    ASSERT_TRUE(dbExec("CREATE TRIGGER refuse BEFORE UPDATE ON library BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Discards the insert record from dbLibraryEnsure so only the claim's records are checked.
    takeRecords();
    EXPECT_EQ(zq::dbLibraryClaim("P", "acct-1"), LibraryClaim::Failed);
    EXPECT_EQ(zq::dbLibraryAccountId(), zq::String(""));
    EXPECT_TRUE(takeRecords().empty());
}

TEST_F(LibraryTest, SyncStateIsWrittenOnlyWhenItDiffers)
{
    EXPECT_TRUE(zq::dbLibrarySetSyncState(zq::SyncState::On));
    EXPECT_TRUE(zq::dbLibrarySetSyncState(zq::SyncState::On));
    // The first call creates the row and updates it; the second finds On already stored and writes
    // nothing.
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Library, 1), updated(DbTable::Library, 1)}))
        << "one update for two identical writes";
    EXPECT_EQ(dbRows("SELECT sync_state FROM library"), (std::vector<std::string>{"on"}));

    struct Case {
        zq::SyncState state;
        const char* stored;
    } cases[] = {
        {zq::SyncState::Unauthorized, "unauthorized"},
        {zq::SyncState::OtherAccount, "other_account"},
        {zq::SyncState::Off, "off"},
        {zq::SyncState::On, "on"},
        {static_cast<zq::SyncState>(9), "off"},
    };
    // The last case casts 9, outside the named states, and expects it stored as "off".
    for (const Case& c : cases) {
        EXPECT_TRUE(zq::dbLibrarySetSyncState(c.state));
        EXPECT_EQ(dbRows("SELECT sync_state FROM library"), (std::vector<std::string>{c.stored})) << c.stored;
    }
}

TEST_F(LibraryTest, NodesKeepTheirFirstSighting)
{
    zq::NodeRow node{"node-1", "Studio PC", "linux", "0.1.0", 100, 100};
    ASSERT_TRUE(zq::dbNodeUpsert(node));
    // value_or(-1) gives an id that matches no record when the row is missing, so the next check
    // fails instead of misbehaving.
    const int64_t id = dbInt("SELECT id FROM nodes WHERE uuid = 'node-1'").value_or(-1);
    EXPECT_EQ(takeRecords(), (std::vector<Record>{inserted(DbTable::Nodes, id)}));
    EXPECT_EQ(zq::dbNodeGet("node-1"), node);

    ASSERT_TRUE(zq::dbNodeUpsert({"node-1", "Laptop", "mac", "0.2.0", 999, 500}));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::Nodes, id)}));
    // The second upsert takes the new name, platform, version and the sixth field 500, but the
    // fifth field keeps its first value 100 instead of taking 999.
    EXPECT_EQ(zq::dbNodeGet("node-1"), (zq::NodeRow{"node-1", "Laptop", "mac", "0.2.0", 100, 500}));

    EXPECT_TRUE(zq::dbNodeSeen("node-1", 800));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::Nodes, id)}));
    EXPECT_EQ(zq::dbNodeGet("node-1")->lastSeenAt, 800);
    // An unknown uuid still returns true yet adds no row and raises no record.
    EXPECT_TRUE(zq::dbNodeSeen("unknown", 800));
    EXPECT_TRUE(takeRecords().empty());

    EXPECT_EQ(zq::dbNodeUuidOfRow(id), zq::String("node-1"));
    // Only one node exists, so id + 1 names no row.
    EXPECT_FALSE(zq::dbNodeUuidOfRow(id + 1));
    EXPECT_FALSE(zq::dbNodeGet("unknown"));
}

TEST_F(LibraryTest, SyncLevel)
{
    EXPECT_FALSE(zq::dbSyncLevel()) << "no settings row";
    ASSERT_TRUE(zq::dbSetTransferHistoryDays(3));
    // Another setting creates the device_settings row with no level, which reads back as none.
    EXPECT_FALSE(zq::dbSyncLevel()) << "a row made by another setting holds no level";
    takeRecords();

    EXPECT_TRUE(zq::dbSetSyncLevel(zq::SyncLevel::Display));
    EXPECT_EQ(zq::dbSyncLevel(), zq::SyncLevel::Display);
    EXPECT_EQ(dbRows("SELECT sync_level, transfer_history_days FROM device_settings"),
              (std::vector<std::string>{"display|3"}));
    EXPECT_EQ(takeRecords(), (std::vector<Record>{updated(DbTable::None, 1)})) << "device_settings has no table id";

    ASSERT_TRUE(dbExec("UPDATE device_settings SET sync_level = 'Display'"));
    EXPECT_FALSE(zq::dbSyncLevel()) << "names are exact";

    ASSERT_TRUE(zq::dbSetSyncLevel(zq::SyncLevel::Originals));
    takeRecords();
    // 5, 7 and 255 lie outside the five named levels 0 to 4; each is refused and Originals stays
    // stored.
    for (int level : {5, 7, 255}) {
        EXPECT_FALSE(zq::dbSetSyncLevel(static_cast<zq::SyncLevel>(level))) << level;
        EXPECT_EQ(zq::dbSyncLevel(), zq::SyncLevel::Originals)
            << level << ": an unknown level overwrote the stored one";
    }
    EXPECT_TRUE(takeRecords().empty()) << "a refused level wrote nothing";

    const char* names[] = {"ingest", "library", "thumbnails", "display", "originals"};
    // Levels 0 to 4 map to these lowercase names in order and each name maps back, so the two
    // functions invert each other over the known levels.
    for (int level = 0; level < 5; ++level) {
        EXPECT_EQ(zq::syncLevelName(static_cast<zq::SyncLevel>(level)), names[level]);
        EXPECT_EQ(zq::syncLevelFromName(names[level]), static_cast<zq::SyncLevel>(level));
    }
}

} // namespace
} // namespace zqtest
