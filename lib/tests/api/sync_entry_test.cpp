// Sync through the entry points against the test server on loopback: zqOpen with an address and a
// token turns sync on, registers this computer, connects the relay and pushes what the window
// changes; zqClose ends it. Waits are for the server's journal, with deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/request_builders.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "support/core_harness.h"
#include "support/library_fixture.h"
#include "support/test_accounts.h"
#include "support/test_server.h"
#include "sync/sync_engine.h"

namespace {

using zqtest::TestReply;
using zqtest::TestRequest;
using zqtest::TestServer;

const char* const TOKEN = "tok-e41c0a77";

// The first request to that path, waiting for it up to the deadline.
std::optional<TestRequest> waitForPath(const TestServer& server, const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::vector<TestRequest> journal = server.journal();
        for (const TestRequest& request : journal)
            if (request.path() == path)
                return request;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !server.waitForRequests(journal.size() + 1, left))
            return std::nullopt;
    }
}

// True once `done` holds, re-read at every request the server journals; false at the deadline.
bool waitForServer(const TestServer& server, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const size_t seen = server.journal().size();
        if (done())
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !server.waitForRequests(seen + 1, left))
            return done();
    }
}

// Retries after a failed push come within milliseconds; the real clients are kept.
class ShortRetries {
public:
    ShortRetries()
    {
        zq::SyncClients clients;
        clients.timings.pushRetryFirst = std::chrono::milliseconds(50);
        clients.timings.pushRetryMax = std::chrono::milliseconds(200);
        zq::syncSetClients(clients);
    }
    ~ShortRetries() { zq::syncSetClients({}); }
};

zq::String recordPhoto(const char* filename)
{
    const std::optional<zq::String> camera = zq::dbCameraUpsert({"", "Maker", "Body One"}, "SN1");
    EXPECT_TRUE(camera.has_value());
    zq::PhotoRow row;
    row.cameraUuid = camera.value_or(zq::String());
    row.cameraFilename = filename;
    row.capturedAt = 1;
    const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
    return recorded ? recorded->uuid : zq::String();
}

TEST(SyncEntryPoints, OpenWithAServerSyncsUntilClose)
{
    TestServer server;
    server.routePrefix("POST", "/", [](const TestRequest&) {
        TestReply reply;
        reply.body = "{}";
        return reply;
    });
    // The puller's listings: an account with nothing in it.
    server.routePrefix("GET", "/api/", [](const TestRequest&) {
        TestReply reply;
        reply.body = "[]";
        return reply;
    });
    zqtest::Core core;
    // The relay sits at the server's root, so the address has no path of its own.
    const std::string url = server.baseUrl() + "/";
    core.options.serverUrl = url.c_str();
    core.options.token = TOKEN;
    core.options.nodeName = "Studio PC";
    ASSERT_TRUE(core.open());
    EXPECT_TRUE(core.log.contains("zqsync: opened against " + url));
    EXPECT_EQ(zqtest::dbRows("SELECT sync_state FROM library"), std::vector<std::string>{"on"});

    // The node recorded at start-up reaches the server, with the token as its bearer.
    const std::optional<TestRequest> node = waitForPath(server, "/nodes");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->header("Authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_NE(node->body.find("\"Studio PC\""), std::string::npos) << node->body;
    ASSERT_TRUE(server.waitForDevices(1)) << "the relay never connected";
    EXPECT_EQ(server.upgrades().front().header("Authorization"), std::string("Bearer ") + TOKEN);

    // What the window changes is pushed.
    const std::optional<zq::String> photo = recordPhoto("IMG_0001.JPG");
    ASSERT_FALSE(photo->empty());
    const auto done = core.done(zq::sendSetRating(photo->view(), 4));
    ASSERT_TRUE(done.has_value());
    const std::optional<TestRequest> rating = waitForPath(server, "/ratings");
    ASSERT_TRUE(rating.has_value());
    EXPECT_NE(rating->body.find(photo->str()), std::string::npos) << rating->body;

    core.close();
    EXPECT_TRUE(core.log.contains("zqsync: closed"));
    for (const auto& line : core.log.lines())
        EXPECT_EQ(line.text.find(TOKEN), std::string::npos) << "the token reached the log: " << line.text;
}

TEST(SyncEntryPoints, PlainHttpToAnotherComputerKeepsSyncOff)
{
    zqtest::Core core;
    core.options.serverUrl = "http://sync.example.test/api";
    core.options.token = TOKEN;
    ASSERT_TRUE(core.open());
    EXPECT_EQ(zqtest::dbRows("SELECT sync_state FROM library"), std::vector<std::string>{"off"});
    size_t warnings = 0;
    for (const auto& line : core.log.lines())
        warnings += line.level == ZQ_LOG_WARNING;
    EXPECT_EQ(warnings, 1u) << "one warning at open, none per request";
    EXPECT_FALSE(core.log.contains("zqsync: opened against"));
}

// A shoot made while the server cannot be reached is in the account once it can, without a restart.
TEST(SyncEntryPoints, ShootDuringAnOutageReachesTheAccountWhenTheServerIsBack)
{
    ShortRetries retries;
    TestServer server;
    server.accounts().addAccount("acct-1");
    const std::string token = server.accounts().addDevice("acct-1", "0190a8e0-0000-7000-8000-0000000000d1", "Studio");
    zqtest::Core core;
    const std::string url = server.baseUrl();
    core.options.serverUrl = url.c_str();
    core.options.token = token.c_str();
    ASSERT_TRUE(core.open());

    // The first two exchanges break off, as they would while the network is down.
    TestReply broken;
    broken.raw = "HTTP/1.1 2";
    server.route("POST", "/camera-models", broken, 2);
    const zq::String first = recordPhoto("IMG_0001.JPG");
    const zq::String second = recordPhoto("IMG_0002.JPG");

    const bool arrived = waitForServer(server, [&] {
        return server.accounts().record("acct-1", "/photos", first.str()).has_value() &&
               server.accounts().record("acct-1", "/photos", second.str()).has_value();
    });
    EXPECT_TRUE(arrived) << "the shoot never reached the account";
    core.close();
}

TEST(SyncEntryPoints, RevokedTokenStopsSyncAsUnauthorized)
{
    TestServer server;
    server.accounts().addAccount("acct-1");
    const std::string token = server.accounts().addDevice("acct-1", "0190a8e0-0000-7000-8000-0000000000d2", "Studio");
    server.accounts().revoke(token);
    zqtest::Core core;
    const std::string url = server.baseUrl();
    core.options.serverUrl = url.c_str();
    core.options.token = token.c_str();
    ASSERT_TRUE(core.open());
    recordPhoto("IMG_0001.JPG");
    // The state's write is a library event: each one wakes the wait.
    const auto unauthorized = [] {
        return zqtest::dbRows("SELECT sync_state FROM library") == std::vector<std::string>{"unauthorized"};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t seen = core.events.size(); !unauthorized(); seen = core.events.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !core.events.waitFor(seen + 1, left))
            break;
    }
    EXPECT_TRUE(unauthorized());
    core.close(); // the pusher has logged all it will
    size_t refusals = 0;
    for (const auto& line : core.log.lines())
        refusals += line.text.find("the server refused this device's token") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
    for (const auto& line : core.log.lines())
        EXPECT_EQ(line.text.find(token), std::string::npos) << "the token reached the log: " << line.text;
}

} // namespace
