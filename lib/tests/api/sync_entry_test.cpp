// Sync through the entry points against the test server on loopback: zqOpen with an address and a
// token turns sync on, registers this computer, connects the relay and pushes what the window
// changes; zqClose ends it. Waits are for the server's journal, with deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/request_builders.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "support/core_harness.h"
#include "support/library_fixture.h"
#include "support/test_server.h"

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

TEST(SyncEntryPoints, OpenWithAServerSyncsUntilClose)
{
    TestServer server;
    server.routePrefix("POST", "/", [](const TestRequest&) {
        TestReply reply;
        reply.body = "{}";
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
    const std::optional<zq::String> camera = zq::dbCameraUpsert({"", "Maker", "Body One"}, "SN1");
    ASSERT_TRUE(camera.has_value());
    zq::PhotoRow row;
    row.cameraUuid = *camera;
    row.cameraFilename = "IMG_0001.JPG";
    row.capturedAt = 1;
    const std::optional<zq::String> photo = zq::dbPhotoRecord(row);
    ASSERT_TRUE(photo.has_value());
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

} // namespace
