// The device listing and the holder answers against a real library and the in-memory HTTP client:
// the limits, the members read and skipped, the order of holders, and what each kind of reply
// leaves in the sync tables. Test thread only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_sync_tables.h"
#include "support/fake_http_client.h"
#include "support/library_fixture.h"
#include "sync/pull_devices.h"

namespace {

using zq::String;
using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::dbRows;
using zqtest::FakeHttpClient;
using zqtest::FakeHttpReply;

const char* const DEVICES_SERVER = "https://sync.example.test";
const char* const DEVICES_TOKEN = "tok-77b1d3e0";
// A photo uuid in the lowercase hyphenated form pullHolders accepts. The last test shows a
// path-like id is refused before any request.
const char* const DEVICES_PHOTO = "01900000-0000-7000-8000-000000000001";

// Builds a JSON array of n device objects with ids dev-0, dev-1 and so on; `extra` is spliced into
// each object before its closing brace. devices(2) gives [{"id": "dev-0", "name": "D"}, {"id":
// "dev-1", "name": "D"}].
std::string devices(size_t n, const std::string& extra = "")
{
    std::string text = "[";
    for (size_t i = 0; i < n; ++i)
        text +=
            (i ? ", " : "") + std::string(R"({"id": "dev-)") + std::to_string(i) + R"(", "name": "D")" + extra + "}";
    return text + "]";
}

class PullDevicesTest : public zqtest::LibraryFixture {
protected:
    // Scripts one reply for GET /api/devices, then runs the real pull against it.
    bool listDevices(FakeHttpReply reply)
    {
        m_http.script("GET", "/api/devices", {std::move(reply)});
        return zq::pullDevices(m_http, DEVICES_SERVER, DEVICES_TOKEN);
    }
    bool askHolders(FakeHttpReply reply)
    {
        // The holders path is built from the same uuid passed to pullHolders, so the scripted
        // reply answers exactly that request.
        m_http.script("GET", std::string("/api/photos/") + DEVICES_PHOTO + "/holders", {std::move(reply)});
        return zq::pullHolders(m_http, DEVICES_SERVER, DEVICES_TOKEN, String(DEVICES_PHOTO));
    }
    // Yields -1 when the query gives no value, which keeps a failed query apart from an empty
    // table.
    static int64_t storedDevices() { return dbInt("SELECT count(*) FROM account_devices;").value_or(-1); }
    static std::vector<std::string> holders()
    {
        // Rows come back pipe-joined in column order, e.g. "original|1|dev-b|1|0" is kind,
        // position, device id, live, is_you.
        return dbRows("SELECT kind, position, device_id, live, is_you FROM photo_holders ORDER BY position;");
    }
    // Each row reads "answered|failed": answered_at > 0 gives 1 or 0, followed by the failed flag.
    static std::vector<std::string> check() { return dbRows("SELECT answered_at > 0, failed FROM holder_checks;"); }

    FakeHttpClient m_http;
};

TEST_F(PullDevicesTest, ListingIsStoredWithinItsLimitsAndEveryFailureEmptiesIt)
{
    struct Case {
        const char* name;
        FakeHttpReply reply;
        bool stored;
        int64_t devices;
        const char* warning;
    };
    // 256 is the boundary kept and 257 the first one refused. Only the two refusals that reach a
    // parsed body carry a warning; a bad status or a missing answer fails silently.
    const Case cases[] = {
        {"256 devices are believed", {200, devices(256)}, true, 256, nullptr},
        {"257 are not",
         {200, devices(257)},
         false,
         0,
         "zqsync/pull: device listing has 257 entries, over the 256 believed"},
        {"an object is no listing",
         {200, R"({"id": "dev-1"})"},
         false,
         0,
         "zqsync/pull: device listing was not an array"},
        {"a status other than 200", {503, devices(2)}, false, 0, nullptr},
        {"no answer", {std::nullopt, ""}, false, 0, nullptr},
        {"objects without an id are skipped",
         {200, R"([{"name": "x"}, 7, {"id": "dev-1"}, {"id": 5}])"},
         true,
         1,
         nullptr},
    };
    // One stored device is put back before each case, so a count of 0 afterwards shows the failed
    // listing cleared the table, not that nothing was there.
    zq::AccountDevice old;
    old.deviceId = "old";
    for (const Case& c : cases) {
        ASSERT_TRUE(zq::dbReplaceAccountDevices(std::vector<zq::AccountDevice>{old})) << c.name;
        // The matching log lines are counted before the pull, so the check below sees exactly one
        // new warning however many earlier cases wrote.
        const size_t warned = c.warning ? m_log.count(c.warning) : 0;
        EXPECT_EQ(listDevices(c.reply), c.stored) << c.name;
        EXPECT_EQ(storedDevices(), c.devices) << c.name;
        if (c.warning) {
            EXPECT_EQ(m_log.count(c.warning), warned + 1) << c.name;
        }
    }
}

TEST_F(PullDevicesTest, DeviceMembersAreReadByTheirTypes)
{
    std::string cameras;
    // 70 camera names, and a trailing number, give a list longer than the 64 kept.
    for (int i = 0; i < 70; ++i)
        cameras += (i ? ", " : "") + std::string("\"Cam ") + std::to_string(i) + "\"";
    ASSERT_TRUE(listDevices({200, R"([{"id": "dev-1", "name": "Studio", "platform": "linux", "is_live": true,
        "reports_cameras": true, "paired_at": 11, "last_seen_at": 12, "held_originals": 3,
        "held_original_bytes": 4000, "held_displays": 5, "cameras": [)" +
                                      cameras + R"(, 9]},
        {"id": "dev-2", "is_live": "true", "paired_at": -4, "held_displays": 2.5, "cameras": "Cam"}])"}));
    EXPECT_EQ(
        dbRows("SELECT device_id, name, platform, live, reports_cameras, paired_at, last_seen_at, held_originals, "
               "held_original_bytes, held_displays FROM account_devices ORDER BY position;"),
        (std::vector<std::string>{"dev-1|Studio|linux|1|1|11|12|3|4000|5", "dev-2|||0|0|0|0|0|0|0"}))
        << "a boolean written as text, a negative or fractional number read as their defaults";
    // device_position 0 is dev-1, the first device in the reply.
    EXPECT_EQ(dbInt("SELECT count(*) FROM account_device_cameras WHERE device_position = 0;"), 64)
        << "the first 64 names";
    EXPECT_EQ(dbRows("SELECT name FROM account_device_cameras WHERE position = 63;"),
              std::vector<std::string>{"Cam 63"});
    EXPECT_EQ(dbInt("SELECT count(*) FROM account_device_cameras WHERE device_position = 1;"), 0)
        << "cameras that are no array";
}

TEST_F(PullDevicesTest, HolderAnswersAreStoredInKindOrderAndAnythingElseFailsTheCheck)
{
    // Registers a check for the photo, so the answer's outcome is recorded in holder_checks.
    ASSERT_TRUE(zq::dbHolderCheckAsk(String(DEVICES_PHOTO), 1));
    EXPECT_TRUE(askHolders({200, R"({"holders": {
        "original": [{"id": "dev-b", "is_live": true}, {"name": "no id"}, {"id": "dev-c", "is_you": true}],
        "original-display": [{"id": "dev-a"}],
        "original-thumbnail": "not a list",
        "archive": [{"id": "dev-z"}]}})"}));
    // Positions run on across kinds. "archive" sorts before "original", and "original" before
    // "original-display", so dev-z is 0. The member that is not a list adds nothing.
    EXPECT_EQ(holders(), (std::vector<std::string>{"archive|0|dev-z|0|0", "original|1|dev-b|1|0",
                                                   "original|2|dev-c|0|1", "original-display|3|dev-a|0|0"}))
        << "kinds in byte order whatever the reply's, a holder without an id takes no place";
    EXPECT_EQ(check(), std::vector<std::string>{"1|0"});

    struct Case {
        const char* name;
        FakeHttpReply reply;
        bool answered;
        std::vector<std::string> check;
    };
    // A 404 counts as an answered check with no holders. Every reply that is not a holders object,
    // and every missing reply, fails the check.
    const Case cases[] = {
        {"a photo the server does not know has no holders", {404, ""}, true, {"1|0"}},
        {"no holders", {200, R"({"holders": {}})"}, true, {"1|0"}},
        {"holders as a list", {200, R"({"holders": [{"id": "dev-a"}]})"}, false, {"1|1"}},
        {"no holders member", {200, R"({"photo": 1})"}, false, {"1|1"}},
        {"not JSON", {200, "<html>"}, false, {"1|1"}},
        {"a server error", {500, ""}, false, {"1|1"}},
        {"no answer", {std::nullopt, ""}, false, {"1|1"}},
    };
    zq::PhotoHolder old;
    old.kind = "original";
    old.deviceId = "dev-old";
    for (const Case& c : cases) {
        // An old holder is stored before each case. The empty table after both answered and failed
        // replies shows each reply replaces what was there.
        ASSERT_TRUE(zq::dbHoldersStore(String(DEVICES_PHOTO), std::vector<zq::PhotoHolder>{old}, 1));
        EXPECT_EQ(askHolders(c.reply), c.answered) << c.name;
        EXPECT_EQ(check(), c.check) << c.name;
        EXPECT_TRUE(holders().empty()) << c.name << ": the earlier holders are gone";
    }
}

TEST_F(PullDevicesTest, HoldersAreCappedAt1024)
{
    std::string list;
    for (int i = 0; i < 1100; ++i)
        list += (i ? ", " : "") + std::string(R"({"id": "dev-)") + std::to_string(i) + "\"}";
    // 1100 holders under "a" exceed the cap, and "b" sorts after "a", so its holder finds no room.
    ASSERT_TRUE(askHolders({200, R"({"holders": {"a": [)" + list + R"(], "b": [{"id": "late"}]}})"}));
    EXPECT_EQ(dbInt("SELECT count(*) FROM photo_holders;"), 1024);
    EXPECT_EQ(dbInt("SELECT count(*) FROM photo_holders WHERE kind = 'b';"), 0);
}

TEST_F(PullDevicesTest, HolderQuestionNamesOnlyAUuid)
{
    // The id is refused before any request. The check row still reads answered and failed, as
    // asserted below.
    EXPECT_FALSE(zq::pullHolders(m_http, DEVICES_SERVER, DEVICES_TOKEN, String("../../api/devices")));
    EXPECT_TRUE(m_http.calls().empty());
    EXPECT_EQ(check(), std::vector<std::string>{"1|1"});
}

} // namespace
