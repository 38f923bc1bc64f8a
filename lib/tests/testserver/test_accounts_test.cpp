// The test server's account model over real sockets: tokens, pushes and their store, listings with
// cursors, files, devices, holders and the relay's fetch round trip. The test thread drives the
// clients.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "raw_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace zqtest {
namespace {

using json = nlohmann::json;

// One account with two devices, the usual cast of a sync test.
struct ModelFixture : ::testing::Test {
    // Registers one account and two devices on the fixture's server. Each addDevice call returns a
    // device's bearer token, and every later request of the fixture sends one of these tokens as
    // laptop or studio.
    ModelFixture()
    {
        accounts.addAccount("acc");
        laptop = accounts.addDevice("acc", "dev-laptop", "Laptop");
        studio = accounts.addDevice("acc", "dev-studio", "Studio");
    }

    // One request on a fresh connection: status and body.
    std::pair<int, std::string> call(const std::string& request)
    {
        // Each request opens its own connection, so keep-alive state from one request cannot carry
        // into the next. The client closes its socket when it leaves scope.
        RawClient client(server.port());
        client.send(request);
        auto reply = client.readReply();
        // A reply that never parses comes back as status 0 with an empty body. That happens when
        // the server closes early or the client's 10-second receive deadline passes. An EXPECT on
        // the status then fails instead of the test dereferencing an empty optional.
        if (!reply) {
            return {0, {}};
        }
        return {reply->result_int(), reply->body()};
    }

    std::pair<int, std::string> pushAs(const std::string& token, const std::string& path, const json& body)
    {
        // post() places the extra header text just before the blank line, so the header must end
        // in CRLF. body.dump() gives compact JSON whose length becomes the Content-Length.
        return call(post(path, body.dump(), "Authorization: Bearer " + token + "\r\n"));
    }

    std::pair<int, std::string> getAs(const std::string& token, const std::string& path)
    {
        return call(get(path, "Authorization: Bearer " + token + "\r\n"));
    }

    // A photo record with every member the push routes are given here. Only uuid and width vary,
    // so two calls with the same arguments give identical bodies, which the no-change checks rely
    // on.
    static json photo(const std::string& uuid, int width = 6000)
    {
        return {
            {"uuid", uuid},          {"camera_uuid", "cam-1"}, {"seqnum", 1},           {"camera_filename", "A.JPG"},
            {"captured_at", 100},    {"recorded_at", 200},     {"width", width},        {"height", 4000},
            {"tags", json::array()}, {"deleted_at", 0},        {"files_deleted_at", 0}, {"origin", 0}};
    }

    // The server is declared before accounts, so it is built first and accounts can bind to the
    // model it owns. Members are initialised in declaration order, so swapping these lines would
    // bind a reference to an unbuilt server.
    TestServer server;
    TestAccounts& accounts = server.accounts();
    std::string laptop;
    std::string studio;
};

TEST_F(ModelFixture, TokensAreCheckedOnEveryRoute)
{
    // The revoked device still exists in the model. Its row therefore checks that revocation
    // itself is honoured, not merely that an unknown token is refused.
    const std::string revoked = accounts.addDevice("acc", "dev-old");
    accounts.revoke(revoked);
    struct Row {
        const char* name;
        std::string header;
        int status;
    };
    const std::vector<Row> rows = {
        {"no_authorization_header", "", 401},
        {"unknown_token", "Authorization: Bearer nobody\r\n", 401},
        {"revoked_token", "Authorization: Bearer " + revoked + "\r\n", 401},
        {"not_a_bearer_scheme", "Authorization: Basic " + laptop + "\r\n", 401},
        {"valid_token", "Authorization: Bearer " + laptop + "\r\n", 200},
    };
    // Each row goes to both a read route and a push route, so a token check made by only one of
    // them fails an expectation. The Basic row sends a valid token under the wrong scheme, so only
    // the scheme makes it fail.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(call(get("/api/devices", row.header)).first, row.status);
        EXPECT_EQ(call(post("/ratings", R"({"photo_uuid":"p"})", row.header)).first, row.status);
    }
    // A relay upgrade without a token is refused once the model holds accounts.
    DeviceClient stranger(server, "nobody");
    beast::error_code ec;
    // The error_code overload keeps a refused upgrade from throwing. Any error at all counts as
    // the refusal.
    stranger.ws.handshake("127.0.0.1", "/ws/device", ec);
    EXPECT_TRUE(ec);
}

TEST_F(ModelFixture, PushStoresByIdentityAndCountsOnlyRealChanges)
{
    // The first push of p1 takes the account's change sequence from 0 to 1.
    EXPECT_EQ(pushAs(laptop, "/photos", photo("p1")).first, 200);
    EXPECT_EQ(accounts.changeSequence("acc"), 1u);
    // The same body again, from either device, changes nothing.
    EXPECT_EQ(pushAs(studio, "/photos", photo("p1")).first, 200);
    // The studio's byte-identical push leaves the sequence at 1. The sequence is kept per account,
    // not per device, and counts stored changes, not requests.
    EXPECT_EQ(accounts.changeSequence("acc"), 1u);
    EXPECT_EQ(pushAs(laptop, "/photos", photo("p1", 3000)).first, 200);
    // Only width differs, 3000 against the default 6000. That one change takes the sequence to 2
    // and replaces the stored width.
    EXPECT_EQ(accounts.changeSequence("acc"), 2u);
    EXPECT_EQ(json::parse(*accounts.record("acc", "/photos", "p1"))["width"], 3000);

    // Tags fold their text into the identity: a case variant is the same tag.
    json tag{{"target", 0}, {"target_uuid", "p1"}, {"tag", "Sunset"}, {"created_at", 5}, {"deleted_at", 0}};
    EXPECT_EQ(pushAs(laptop, "/tags", tag).first, 200);
    // Both the text's case and deleted_at change here. A single key, "0|p1|sunset", still results:
    // target, target uuid and the lowercased text joined by bars, so the second push updates the
    // first record.
    tag["tag"] = "SUNSET";
    tag["deleted_at"] = 9;
    EXPECT_EQ(pushAs(laptop, "/tags", tag).first, 200);
    EXPECT_EQ(accounts.recordKeys("acc", "/tags"), std::vector<std::string>{"0|p1|sunset"});

    // The camera counter keeps the larger of each member and reads back what it holds.
    json counter{{"camera_uuid", "cam-1"}, {"next_seqnum", 50}, {"updated_at", 100}};
    // The reply body to a counter push is the record as stored after the merge, which is why the
    // test parses .second.
    EXPECT_EQ(json::parse(pushAs(laptop, "/camera-seqnums", counter).second)["next_seqnum"], 50);
    counter["next_seqnum"] = 7;
    counter["updated_at"] = 300;
    // The studio sends a smaller next_seqnum with a later updated_at. The merge keeps 50 from the
    // first push and 300 from the second, taking the larger value of each member, so neither body
    // wins whole.
    const json merged = json::parse(pushAs(studio, "/camera-seqnums", counter).second);
    EXPECT_EQ(merged["next_seqnum"], 50);
    EXPECT_EQ(merged["updated_at"], 300);
}

// A push made offline arrives after a newer one from the other device: each value keeps its later
// write by its own stamp, and a soft deletion its later time.
TEST_F(ModelFixture, OlderValuesPushedLateDoNotUndoNewerOnes)
{
    struct Row {
        const char* name;
        std::string path;
        std::string key;
        json first;  // from the laptop
        json second; // later from the studio, older in part
        json stored; // what the store must hold then
    };
    // A rating carries two independent stamps: updated_at governs the rating value, and
    // culled_updated_at governs culled_at. The rows below set them apart so each member's merge
    // can be traced on its own.
    const auto rating = [](int rating, int64_t updated, int64_t culled, int64_t cullUpdated) {
        return json{{"photo_uuid", "p1"},
                    {"rating", rating},
                    {"updated_at", updated},
                    {"culled_at", culled},
                    {"culled_updated_at", cullUpdated}};
    };
    json deleted = photo("p1");
    deleted["deleted_at"] = 500;
    json erased = photo("p1");
    erased["files_deleted_at"] = 600;
    json both = photo("p1");
    both["deleted_at"] = 500;
    both["files_deleted_at"] = 600;
    // First row: the laptop sends rating 5 at 200 with cull stamp 100, and the studio sends rating
    // 2 at 150 with cull stamp 300. 200 beats 150 and 300 beats 100, so the store holds rating 5
    // at 200 and cull stamp 300. Second row: rating 3 at 300 beats 100, while cull 90 at 200 beats
    // 0 at 150.
    const std::vector<Row> rows = {
        {"older rating kept out, newer cull mark taken", "/ratings", "p1", rating(5, 200, 0, 100),
         rating(2, 150, 0, 300), rating(5, 200, 0, 300)},
        {"older cull mark kept out, newer rating taken", "/ratings", "p1", rating(1, 100, 90, 200),
         rating(3, 300, 0, 150), rating(3, 300, 90, 200)},
        {"a tie goes to the incoming write", "/ratings", "p1", rating(1, 100, 0, 0), rating(4, 100, 0, 0),
         rating(4, 100, 0, 0)},
        {"older session move kept out", "/photo-sessions", "p1",
         json{{"photo_uuid", "p1"}, {"session_uuid", "s2"}, {"updated_at", 200}},
         json{{"photo_uuid", "p1"}, {"session_uuid", "s1"}, {"updated_at", 100}},
         json{{"photo_uuid", "p1"}, {"session_uuid", "s2"}, {"updated_at", 200}}},
        {"a deletion is not undone by a photo pushed without it", "/photos", "p1", deleted, erased, both},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh server, so one row's stored record is never merged with the next
        // row's bodies. That is also why the devices are made here instead of in the fixture.
        TestServer fresh;
        fresh.accounts().addAccount("acc");
        const std::string one = fresh.accounts().addDevice("acc", "dev-laptop");
        const std::string two = fresh.accounts().addDevice("acc", "dev-studio");
        const auto send = [&](const std::string& token, const json& body) {
            RawClient client(fresh.port());
            client.send(post(row.path, body.dump(), "Authorization: Bearer " + token + "\r\n"));
            const auto reply = client.readReply();
            // Status 0 marks a reply that never parsed, as in call().
            return reply ? reply->result_int() : 0;
        };
        // The order is fixed: the laptop's body is always stored first and the studio's body is
        // merged into it. The row name travels with each failure message because SCOPED_TRACE is
        // not used here.
        EXPECT_EQ(send(one, row.first), 200) << row.name;
        EXPECT_EQ(send(two, row.second), 200) << row.name;
        const auto stored = fresh.accounts().record("acc", row.path, row.key);
        ASSERT_TRUE(stored) << row.name;
        EXPECT_EQ(json::parse(*stored), row.stored) << row.name;
    }
}

TEST_F(ModelFixture, MalformedAndForeignPushesAreRefused)
{
    // The other account's device sends the foreign rows. They collide with "mine" and "s1", which
    // the laptop pushes just below.
    const std::string other = accounts.addDevice("other", "dev-x");
    ASSERT_EQ(pushAs(laptop, "/photos", photo("mine")).first, 200);
    ASSERT_EQ(pushAs(laptop, "/capture-sessions", json{{"uuid", "s1"}, {"number", 1}}).first, 200);
    struct Row {
        const char* name;
        std::string token;
        std::string path;
        std::string body;
        int status;
    };
    // The first seven rows are malformed, with an unparsable body, a non-object, a missing,
    // non-string or empty key, or a missing kind, and expect 400. "a*==" fails because "*" is
    // outside the base64 alphabet. The last four name records owned by acc and expect 409.
    const std::vector<Row> rows = {
        {"body_not_json", laptop, "/photos", "{uuid", 400},
        {"body_an_array", laptop, "/photos", "[]", 400},
        {"key_missing", laptop, "/ratings", R"({"rating":3})", 400},
        {"key_not_a_string", laptop, "/photos", R"({"uuid":12})", 400},
        {"key_empty", laptop, "/cameras", R"({"uuid":""})", 400},
        {"rendition_without_kind", laptop, "/renditions", R"({"photo_uuid":"mine"})", 400},
        {"rendition_bytes_not_base64", laptop, "/renditions", R"({"photo_uuid":"mine","kind":"k","bytes":"a*=="})",
         400},
        {"photo_of_another_account", other, "/photos", photo("mine").dump(), 409},
        {"rating_of_another_accounts_photo", other, "/ratings", R"({"photo_uuid":"mine","rating":1})", 409},
        {"session_of_another_account", other, "/capture-sessions", R"({"uuid":"s1"})", 409},
        {"tag_on_another_accounts_session", other, "/tags", R"({"target":2,"target_uuid":"s1","tag":"x"})", 409},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(call(post(row.path, row.body, "Authorization: Bearer " + row.token + "\r\n")).first, row.status);
    }
    // None of the refused pushes stored anything. The other account stays at 0, and acc stays at
    // the 2 from the two setup pushes.
    EXPECT_EQ(accounts.changeSequence("other"), 0u);
    EXPECT_EQ(accounts.changeSequence("acc"), 2u);
}

TEST_F(ModelFixture, RenditionBytesAreKeptServedAndReleasedPerDevice)
{
    ASSERT_EQ(pushAs(laptop, "/photos", photo("p1")).first, 200);
    json thumb{
        {"photo_uuid", "p1"}, {"kind", "original-thumbnail"}, {"format", 1}, {"byte_size", 5}, {"bytes", "aGVsbG8="}};
    // A rendition push carries its file as base64 text in "bytes", next to the record's metadata.
    ASSERT_EQ(pushAs(laptop, "/renditions", thumb).first, 200);
    // The decoded bytes are kept apart from the record, as fileBytes shows.
    EXPECT_EQ(accounts.fileBytes("acc", "p1", "original-thumbnail"), "hello");
    // The stored record has no bytes member, so reading the record does not hand back the file.
    EXPECT_FALSE(json::parse(*accounts.record("acc", "/renditions", "p1|original-thumbnail")).contains("bytes"));
    // The device that pushed the file becomes its only holder of that kind.
    EXPECT_EQ(accounts.holders("acc", "p1", "original-thumbnail"), std::vector<std::string>{"dev-laptop"});

    // The studio pushed nothing, yet it is served the bytes, because files are kept per account,
    // not per device.
    auto [status, body] = getAs(studio, "/thumbnails/p1");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "hello");

    ASSERT_EQ(
        pushAs(laptop, "/rendition-releases", json{{"photo_uuid", "p1"}, {"kinds", {"original-thumbnail"}}}).first,
        200);
    // A release from the only holder leaves the holder list empty.
    EXPECT_TRUE(accounts.holders("acc", "p1", "original-thumbnail").empty());
}

TEST_F(ModelFixture, ChangesAreAnnouncedToTheAccountsOtherDevices)
{
    DeviceClient laptopDevice(server, laptop);
    laptopDevice.ws.handshake("127.0.0.1", "/ws/device");
    DeviceClient studioDevice(server, studio);
    studioDevice.ws.handshake("127.0.0.1", "/ws/device");
    // This waits until the server has registered both sockets. Pushing earlier could race the
    // studio's registration and the notice read below would never come.
    ASSERT_TRUE(server.waitForDevices(2));

    ASSERT_EQ(pushAs(laptop, "/ratings", json{{"photo_uuid", "p1"}, {"rating", 3}}).first, 200);
    beast::flat_buffer buffer;
    // This is a blocking read. The notice is only {"type":"changed"} and does not say what
    // changed.
    studioDevice.ws.read(buffer);
    EXPECT_EQ(json::parse(beast::buffers_to_string(buffer.data())), json({{"type", "changed"}}));
    // Empties the buffer so that the laptop's read below parses only its own message.
    buffer.consume(buffer.size());

    // The laptop's first notice is for the studio's push: its own push told it nothing.
    ASSERT_EQ(pushAs(studio, "/ratings", json{{"photo_uuid", "p2"}, {"rating", 1}}).first, 200);
    laptopDevice.ws.read(buffer);
    EXPECT_EQ(json::parse(beast::buffers_to_string(buffer.data())), json({{"type", "changed"}}));
}

TEST_F(ModelFixture, ListingsPageWithCursors)
{
    // Pushes p1, p2 and p3 as changes 1 to 3. The width-10 push of p1 then makes p1 change 4.
    for (const char* uuid : {"p1", "p2", "p3"}) {
        ASSERT_EQ(pushAs(laptop, "/photos", photo(uuid)).first, 200);
    }
    ASSERT_EQ(pushAs(laptop, "/photos", photo("p1", 10)).first, 200); // p1 changes last

    // "oldest" orders by last change, not by first push. p1 moved to change 4, so the first two
    // are p2 and p3, and p3's cursor is its change number, 3.
    const json first = json::parse(getAs(studio, "/api/photos?limit=2&order=oldest").second);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["uuid"], "p2");
    EXPECT_EQ(first[1]["uuid"], "p3");
    EXPECT_EQ(first[1]["cursor"], "00000000000000000003") << "zero-padded decimal text";
    // The since cursor is exclusive. After p3's cursor, only p1 remains, showing its width-10
    // state.
    const json rest = json::parse(
        getAs(studio, "/api/photos?since=" + first[1]["cursor"].get<std::string>() + "&limit=500&order=oldest").second);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["uuid"], "p1");
    EXPECT_EQ(rest[0]["width"], 10);
    const json newest = json::parse(getAs(studio, "/api/photos?limit=1&order=newest").second);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0]["uuid"], "p1");
    // Asking from the newest cursor gives an empty array, not an error.
    EXPECT_EQ(json::parse(getAs(studio, "/api/photos?since=" + rest[0]["cursor"].get<std::string>()).second),
              json::array());

    // Cameras are listed with their model's names.
    ASSERT_EQ(pushAs(laptop, "/camera-models", json{{"uuid", "m1"}, {"make", "Canon"}, {"model", "R5"}}).first, 200);
    ASSERT_EQ(pushAs(laptop, "/cameras", json{{"uuid", "cam-1"}, {"model_uuid", "m1"}, {"serial", "42"}}).first, 200);
    const json cameras = json::parse(getAs(studio, "/api/cameras").second);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0]["make"], "Canon");
    EXPECT_EQ(cameras[0]["model"], "R5");
    // A since value that is not a cursor is refused with 400 instead of being read as the start.
    EXPECT_EQ(getAs(studio, "/api/photos?since=not-a-cursor").first, 400);
}

// A record listing's request takes no limit, so one reply of a large account is cut off at the
// server's cap and the client asks on from its last cursor; nothing is skipped or listed twice.
TEST_F(ModelFixture, RecordListingRepliesAreCappedAndGoOnFromTheirLastCursor)
{
    // 1001 is one more than the cap the test expects. A correct server therefore needs exactly two
    // non-empty replies, 1000 and 1.
    constexpr int RATINGS = 1001;
    for (int i = 0; i < RATINGS; ++i)
        ASSERT_EQ(pushAs(laptop, "/ratings", json{{"photo_uuid", "p" + std::to_string(i)}, {"rating", 3}}).first, 200);
    std::set<std::string> listed;
    std::string since;
    std::vector<size_t> replies;
    for (;;) {
        // The first request has no since. Each later request passes the last listed item's cursor.
        const auto [status, body] = getAs(studio, "/api/ratings" + (since.empty() ? "" : "?since=" + since));
        ASSERT_EQ(status, 200);
        const json page = json::parse(body);
        // An empty page ends the loop, so a correct listing takes three requests: 1000 items, 1
        // item, then an empty page.
        if (page.empty())
            break;
        // Bounds the loop: a server whose cursor never advances fails here instead of hanging the
        // test.
        ASSERT_LE(replies.size(), 3u) << "the listing never ends";
        replies.push_back(page.size());
        for (const json& item : page)
            EXPECT_TRUE(listed.insert(item["photo_uuid"].get<std::string>()).second) << "listed twice";
        since = page.back()["cursor"].get<std::string>();
    }
    EXPECT_EQ(replies, (std::vector<size_t>{1000, 1})) << "the first reply is cut off at the cap";
    EXPECT_EQ(listed.size(), static_cast<size_t>(RATINGS));
}

TEST_F(ModelFixture, DevicesAndHoldersDescribeTheAccount)
{
    ASSERT_EQ(pushAs(laptop, "/photos", photo("p1")).first, 200);
    // The laptop holds an original of 900 bytes. Below, the studio holds only original-display.
    ASSERT_EQ(pushAs(laptop, "/renditions", json{{"photo_uuid", "p1"}, {"kind", "original"}, {"byte_size", 900}}).first,
              200);
    ASSERT_EQ(pushAs(studio, "/renditions", json{{"photo_uuid", "p1"}, {"kind", "original-display"}}).first, 200);
    // A device posts its cameras' uuids and is listed with their names.
    ASSERT_EQ(pushAs(laptop, "/camera-models", json{{"uuid", "m1"}, {"make", "Quorin"}, {"model", "Virtual Camera"}})
                  .first,
              200);
    ASSERT_EQ(pushAs(laptop, "/cameras", json{{"uuid", "c1"}, {"model_uuid", "m1"}}).first, 200);
    // c1 has a camera and model record, so it is listed as "Virtual Camera". c-unknown has no
    // record, so its uuid is listed as it stands.
    ASSERT_EQ(pushAs(laptop, "/nodes", json{{"uuid", "dev-laptop"}, {"cameras", {"c1", "c-unknown"}}}).first, 200);
    DeviceClient laptopDevice(server, laptop);
    laptopDevice.ws.handshake("127.0.0.1", "/ws/device");
    // Only the laptop connects to the relay, so only it can be live.
    ASSERT_TRUE(server.waitForDevices(1));

    const json devices = json::parse(getAs(studio, "/api/devices").second);
    ASSERT_EQ(devices.size(), 2u);
    // The order of the device listing is not assumed. The laptop's row is picked by id.
    const json& laptopRow = devices[0]["id"] == "dev-laptop" ? devices[0] : devices[1];
    EXPECT_EQ(laptopRow["name"], "Laptop");
    EXPECT_EQ(laptopRow["cameras"], json({"Virtual Camera", "c-unknown"}));
    EXPECT_EQ(laptopRow["is_live"], true);
    // held_originals counts only original renditions, and held_original_bytes sums their
    // byte_size, here 900.
    EXPECT_EQ(laptopRow["held_originals"], 1);
    EXPECT_EQ(laptopRow["held_original_bytes"], 900);

    const json holders = json::parse(getAs(studio, "/api/photos/p1/holders").second)["holders"];
    ASSERT_EQ(holders["original"].size(), 1u);
    EXPECT_EQ(holders["original"][0]["id"], "dev-laptop");
    EXPECT_EQ(holders["original"][0]["is_live"], true);
    // is_you is judged against the asking token. The studio asks, so the laptop's original is not
    // "you" but the studio's own display rendition is.
    EXPECT_EQ(holders["original"][0]["is_you"], false);
    EXPECT_EQ(holders["original-display"][0]["is_you"], true);
    // A photo with no record is 404, not an empty holder list.
    EXPECT_EQ(getAs(studio, "/api/photos/unknown/holders").first, 404);
}

// The holder's side of a relay fetch: the asker's GET is answered 404 at once, the holder reads
// the envelope and answers it as the device would, and the asker hears of the file.
struct RelayCase {
    const char* name;
    std::string extraHeaders; // beyond the request id
    std::string body;
    // When this is false, the holder posts nothing and the fetch can end only through the relay
    // timeout.
    bool answer;
    // The outcome relayFetches() reports once the fetch is over.
    std::string outcome;
    bool cached; // the next GET is answered with the body
};

TEST_F(ModelFixture, AnOriginalTheServerLacksIsFetchedThroughItsHolder)
{
    const std::vector<RelayCase> rows = {
        {"holder_answers_with_an_error", "X-Relay-Error: not-found\r\n", "", true, "error:not-found", false},
        {"holder_stays_silent_until_the_timeout", "", "", false, "timeout", false},
        {"holder_sends_the_file", "Content-Type: image/jpeg\r\n", "JPEGBYTES", true, "served", true},
    };
    ASSERT_EQ(pushAs(laptop, "/photos", photo("p1")).first, 200);
    // The rendition record has no bytes. The laptop becomes the holder while the server has no
    // file, which is what makes a download go through the relay.
    ASSERT_EQ(pushAs(laptop, "/renditions", json{{"photo_uuid", "p1"}, {"kind", "original"}}).first, 200);
    DeviceClient holder(server, laptop);
    holder.ws.handshake("127.0.0.1", "/ws/device");
    DeviceClient asker(server, studio);
    asker.ws.handshake("127.0.0.1", "/ws/device");
    ASSERT_TRUE(server.waitForDevices(2));
    // 300 ms keeps the silent row short. The timeout is set only after both devices are live.
    accounts.setRelayTimeout(std::chrono::milliseconds(300));

    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(getAs(studio, "/photos/p1/download").first, 404);
        // Fetches pile up across rows, so row i waits for a count of i + 1.
        ASSERT_TRUE(accounts.waitForRelayFetches(i + 1));
        // A second ask while the first is out sends no second fetch.
        EXPECT_EQ(getAs(studio, "/photos/p1/download").first, 404);
        beast::flat_buffer buffer;
        holder.ws.read(buffer);
        // Parsing without exceptions turns bad text into a discarded value. The EXPECTs below then
        // fail instead of the test throwing.
        const json envelope = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        EXPECT_EQ(envelope["type"], "fetch");
        EXPECT_EQ(envelope["photo_uuid"], "p1");
        EXPECT_EQ(envelope["kind"], "original");
        // An envelope without request_id gives an empty id. The posted answer then carries no
        // usable id and the request-id EXPECT below fails.
        const std::string requestId = envelope.value("request_id", std::string());
        if (row.answer) {
            // The holder answers over plain HTTP with its own token. It echoes the envelope's
            // request id, and the row's extra header carries either the error or the content type.
            const auto posted = call(post("/api/device/fetch-result", row.body,
                                          "Authorization: Bearer " + laptop + "\r\nX-Relay-Request-Id: " + requestId +
                                              "\r\n" + row.extraHeaders));
            EXPECT_EQ(posted.first, 200);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls until the outcome leaves "pending" or 10 seconds pass. Asking for fetch i + 2,
        // which never comes, makes each wait a 20 ms pause.
        while (accounts.relayFetches()[i].outcome == "pending" && std::chrono::steady_clock::now() < deadline) {
            accounts.waitForRelayFetches(i + 2, std::chrono::milliseconds(20));
        }
        const auto fetches = accounts.relayFetches();
        // Exactly one fetch per row, which shows the second GET sent no fetch of its own.
        ASSERT_EQ(fetches.size(), i + 1);
        EXPECT_EQ(fetches[i].requestId, requestId);
        EXPECT_EQ(fetches[i].deviceUuid, "dev-laptop");
        EXPECT_EQ(fetches[i].outcome, row.outcome);
        // Only a served file is kept. The asker is told of the change, and the next GET returns
        // the holder's bytes.
        if (row.cached) {
            beast::flat_buffer notice;
            asker.ws.read(notice);
            EXPECT_EQ(json::parse(beast::buffers_to_string(notice.data()), nullptr, false),
                      json({{"type", "changed"}}));
            const auto [status, body] = getAs(studio, "/photos/p1/download");
            EXPECT_EQ(status, 200);
            EXPECT_EQ(body, row.body);
        }
    }
    // Served from what the server keeps now: no further fetch.
    EXPECT_EQ(accounts.relayFetches().size(), rows.size());
    // An answer to a request that is over finds nothing to answer.
    EXPECT_EQ(call(post("/api/device/fetch-result", "late",
                        "Authorization: Bearer " + laptop + "\r\nX-Relay-Request-Id: req-1\r\n"))
                  .first,
              404);
    // An original nobody holds: 404 at once, and no device is asked.
    EXPECT_EQ(getAs(studio, "/photos/p2/download").first, 404);
    EXPECT_EQ(accounts.relayFetches().size(), rows.size());
}

} // namespace
} // namespace zqtest
