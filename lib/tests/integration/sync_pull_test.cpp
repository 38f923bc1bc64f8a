// Pulling from the account through the entry points, against the test server's account model: a
// second computer of the account (played by the test over HTTP) records a photo and rates it, and
// this computer takes it in; a rating that crosses in either direction is sent once and then the
// traffic goes quiet.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/request_builders.h"
#include "db/db_cameras.h"
#include "net/http_client.h"
#include "support/core_harness.h"
#include "support/test_accounts.h"
#include "support/test_server.h"
#include "sync/sync_engine.h"

namespace zqtest {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string PULL_ACCOUNT = "acct-1";
const std::string PULL_DEVICE = "0190b2c4-7a10-7000-8000-00000000d1d1";
const std::string OTHER = "0190b2c4-7a10-7000-8000-00000000e2e2";
const std::string PHOTO = "0190b2c4-7a10-7000-8000-0000000000a1";
constexpr int64_t PULL_T0 = 1'700'000'000'000'000;

// One value of a query on a read-only connection of the test's own; none while it cannot be read.
std::optional<std::string> readValue(const std::string& dbPath, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            value = text ? text : "";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

class SyncPull : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.accounts().addAccount(PULL_ACCOUNT);
        token = server.accounts().addDevice(PULL_ACCOUNT, PULL_DEVICE, "Studio");
        otherToken = server.accounts().addDevice(PULL_ACCOUNT, OTHER, "Laptop");
        url = server.baseUrl();
        other = zq::makeHttpClient();
        core.options.transportFlags = ZQ_TRANSPORT_NO_BACKENDS;
        core.options.nodeUuid = PULL_DEVICE.c_str();
        core.options.nodeName = "Studio";
        core.options.syncLevel = 1; // the library's records, no files
        core.options.serverUrl = url.c_str();
        core.options.token = token.c_str();
    }

    // What the other computer sends, as its pusher would.
    void otherPushes(const std::string& path, const json& body)
    {
        const auto reply = other->postJson(url + path, body.dump(), otherToken);
        ASSERT_TRUE(reply && reply->status == 200) << path;
    }

    std::optional<std::string> library(const std::string& sql) { return readValue(core.dbPath(), sql); }

    bool waitUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            const size_t seen = core.events.size();
            core.events.waitFor(seen + 1, 50ms);
        }
        return true;
    }

    // Requests this computer made to a path, by method.
    size_t ours(const std::string& method, const std::string& path) const
    {
        size_t n = 0;
        for (const TestRequest& request : server.journal())
            n += request.method == method && request.path() == path &&
                 request.header("Authorization") == "Bearer " + token;
        return n;
    }

    // Another change on the account wakes this computer's puller; done once it is in the library.
    void crossTag(const std::string& tag)
    {
        otherPushes("/tags",
                    {{"target", 0}, {"target_uuid", PHOTO}, {"tag", tag}, {"created_at", PULL_T0}, {"deleted_at", 0}});
        ASSERT_TRUE(waitUntil([&] {
            return library("SELECT count(*) FROM tags WHERE tag = '" + tag + "';") == std::optional<std::string>("1");
        })) << tag;
    }

    std::optional<json> storedRating()
    {
        const auto text = server.accounts().record(PULL_ACCOUNT, "/ratings", PHOTO);
        return text ? std::optional<json>(json::parse(*text)) : std::nullopt;
    }

    // Declared first: the core is closed before the server stops.
    TestServer server;
    Core core;
    std::string token;
    std::string otherToken;
    std::string url;
    std::unique_ptr<zq::HttpClient> other;
};

TEST_F(SyncPull, RatingThatCrossesIsSentOnceAndTheTrafficGoesQuiet)
{
    const std::string camera = zq::cameraUuid("Maker", "Body", "77").str();
    otherPushes("/camera-models", {{"uuid", "model-1"}, {"make", "Maker"}, {"model", "Body"}});
    otherPushes("/cameras", {{"uuid", camera}, {"model_uuid", "model-1"}, {"serial", "77"}});
    otherPushes("/photos", {{"uuid", PHOTO},
                            {"camera_uuid", camera},
                            {"seqnum", 1},
                            {"camera_filename", "B_0001.JPG"},
                            {"captured_at", PULL_T0},
                            {"recorded_at", PULL_T0},
                            {"width", 100},
                            {"height", 80},
                            {"tags", json::array()},
                            {"deleted_at", 0},
                            {"files_deleted_at", 0},
                            {"origin", 0}});
    otherPushes("/ratings", {{"photo_uuid", PHOTO},
                             {"rating", 4},
                             {"updated_at", PULL_T0 + 10},
                             {"culled_at", 0},
                             {"culled_updated_at", 0}});
    ASSERT_TRUE(core.open());

    // The ratings' listing can come before the photos': a rating is kept until its photo arrives.
    ASSERT_TRUE(waitUntil([&] {
        return library("SELECT rating FROM ratings WHERE photo_uuid = '" + PHOTO + "';") ==
                   std::optional<std::string>("4") &&
               library("SELECT camera_filename FROM photos WHERE uuid = '" + PHOTO + "';") ==
                   std::optional<std::string>("B_0001.JPG");
    }));
    // Two more cycles, each woken by a change of the other computer's.
    crossTag("first");
    crossTag("second");
    EXPECT_EQ(ours("POST", "/ratings"), 0u) << "a pulled rating is not offered back";
    EXPECT_EQ(ours("POST", "/tags"), 0u) << "nor a pulled tag";

    // Rated here: sent once; the listing brings it back and it is not sent again.
    ASSERT_TRUE(core.done(zq::sendSetRating(PHOTO, 2)));
    ASSERT_TRUE(waitUntil([&] { return storedRating() && storedRating()->at("rating") == 2; }));
    crossTag("third");
    crossTag("fourth");
    EXPECT_EQ(ours("POST", "/ratings"), 1u);
    EXPECT_EQ(storedRating()->at("rating"), 2);
    EXPECT_EQ(library("SELECT synced_at > 0 FROM ratings WHERE photo_uuid = '" + PHOTO + "';"), "1");
}

} // namespace
} // namespace zqtest
