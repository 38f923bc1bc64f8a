// The pull listings' readers against a real library and the in-memory HTTP client: the member
// readers' type rules, what each adapter merges and what it skips, the photo listing's reader, and
// the walk of a listing page with its cursor (the request, the stops, one commit for the page).
// Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sync_tables.h"
#include "event/event_message.h"
#include "support/fake_http_client.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"
#include "sync/pull_listings.h"
#include "sync/sync_listener.h"

namespace {

using nlohmann::json;
using zq::RemotePhoto;
using zq::String;
using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::dbRows;
using zqtest::FakeHttpClient;
using zqtest::FakeHttpReply;

const char* const LISTINGS_SERVER = "https://sync.example.test";
const char* const LISTINGS_TOKEN = "tok-3f08c2d1";
// The path scripted by answer() and requested by pullRatings(); the call URLs below are checked
// against it.
const char* const RATINGS = "/api/ratings";

// Photo uuids as this library writes them.
const std::string P1 = "01900000-0000-7000-8000-000000000001";
const std::string P2 = "01900000-0000-7000-8000-000000000002";
const std::string P3 = "01900000-0000-7000-8000-000000000003";
const std::string P4 = "01900000-0000-7000-8000-000000000004";

json parsed(const std::string& text)
{
    // Arguments: no callback, no exceptions, comments not allowed. Text that does not parse gives
    // a discarded value instead of throwing, which is how the "not JSON" cases reach the readers.
    return json::parse(text, nullptr, false, false);
}

std::span<const uint8_t> listingBytes(const std::string& text)
{
    // A view over the string's bytes. The string must outlive the view, which each call below
    // keeps by passing a temporary or a named local.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A listed rating; `place` is the member that carries its cursor ("cursor" or "changed_at").
std::string listedRating(const std::string& photo, int stars, const std::string& cursor, const char* place = "cursor")
{
    // listedRating(P1, 4, "c1") gives {"photo_uuid": "<P1>", "rating": 4, "updated_at": 100,
    // "cursor": "c1"}; with place "changed_at", the cursor text moves to that member.
    return R"({"photo_uuid": ")" + photo + R"(", "rating": )" + std::to_string(stars) + R"(, "updated_at": 100, ")" +
           place + R"(": ")" + cursor + R"("})";
}

std::string arrayOf(const std::vector<std::string>& items)
{
    // Joins already-encoded JSON items with ", " inside brackets, so items may be any JSON text,
    // including ones that are not objects.
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + items[i];
    return text + "]";
}

// 256 counts of `each`, as JSON.
std::string channel(int each)
{
    // channel(1) sums to HISTOGRAM_BINS, which is why the histogram items use a matching total of
    // 256.
    std::vector<std::string> counts(zq::HISTOGRAM_BINS, std::to_string(each));
    return arrayOf(counts);
}

class PullListingsTest : public zqtest::LibraryFixture {
protected:
    void TearDown() override
    {
        // Every captured line is scanned before the base teardown, so each test also checks that
        // no log line carried the bearer token.
        for (const zqtest::LogLine& line : m_log.lines())
            EXPECT_EQ(line.text.find(LISTINGS_TOKEN), std::string::npos) << "the token reached the log: " << line.text;
        LibraryFixture::TearDown();
    }

    bool pullRatings(const zq::ListingAdapter& adapter = zq::applyRemoteRating)
    {
        // The fourth and fifth arguments are the same server and "ratings" that ratingsCursor
        // reads, so the stored cursor checked in these tests is the one this walk reads and
        // writes.
        return zq::pullListing(m_http, LISTINGS_SERVER, LISTINGS_TOKEN, LISTINGS_SERVER, "ratings", RATINGS, adapter);
    }

    void answer(FakeHttpReply reply) { m_http.script("GET", RATINGS, {std::move(reply)}); }

    // nullopt means no cursor row at all, which the request test keeps apart from a stored empty
    // cursor.
    static std::optional<String> ratingsCursor() { return zq::dbPullCursor(LISTINGS_SERVER, "ratings"); }

    static std::vector<std::string> ratings()
    {
        return dbRows("SELECT photo_uuid, rating FROM ratings ORDER BY photo_uuid;");
    }

    // The kinds of push work the sync listener makes of the record events raised since the last call.
    std::vector<zq::PushKind> pushesQueued()
    {
        // Each record event raised since the last call is rebuilt as an event message and passed
        // to the sync listener. Only events that would queue push work are counted. takeRecords
        // drains the records, so calls do not overlap.
        std::vector<zq::PushKind> queued;
        for (const zqtest::Record& record : takeRecords()) {
            const zq::Bytes message = zq::makeEventMessage(record.kind, 0, static_cast<uint64_t>(record.rowid), 0,
                                                           zq::RequestStatus::Ok, record.table);
            if (const std::optional<zq::PushItem> item = zq::syncWorkOfEvent(message.span()).item)
                queued.push_back(item->kind);
        }
        return queued;
    }
    size_t ratingPushesQueued()
    {
        const std::vector<zq::PushKind> kinds = pushesQueued();
        return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), zq::PushKind::Rating));
    }

    FakeHttpClient m_http;
};

// ---- member readers

TEST_F(PullListingsTest, MemberReadersFollowTheTypeRules)
{
    struct Case {
        const char* name;
        const char* document; // the member read is "v"
        // With all three readers run on every document, each row also pins down what the other two
        // readers return.
        const char* text;     // jsonString; "" for the null String
        uint64_t number;
        bool flag;
    };
    const Case cases[] = {
        {"a string is text", R"({"v": "abc"})", "abc", 0, false},
        {"an empty string counts as absent", R"({"v": ""})", "", 0, false},
        {"a digit string is text, not a number", R"({"v": "7"})", "7", 0, false},
        {"the string true is not the boolean", R"({"v": "true"})", "true", 0, false},
        {"a non-negative integer", R"({"v": 42})", "", 42, false},
        {"zero", R"({"v": 0})", "", 0, false},
        {"the largest unsigned 64-bit value", R"({"v": 18446744073709551615})", "", UINT64_MAX, false},
        {"a negative number reads as 0", R"({"v": -1})", "", 0, false},
        {"a fraction reads as 0", R"({"v": 2.5})", "", 0, false},
        {"an exponent reads as 0", R"({"v": 1e3})", "", 0, false},
        {"beyond 64 bits reads as 0", R"({"v": 18446744073709551616})", "", 0, false},
        {"true", R"({"v": true})", "", 0, true},
        {"false", R"({"v": false})", "", 0, false},
        {"null", R"({"v": null})", "", 0, false},
        {"an object", R"({"v": {"v": 1}})", "", 0, false},
        {"an array", R"({"v": [1]})", "", 0, false},
        {"a missing member", R"({"w": 1})", "", 0, false},
        {"an array is no object", R"([{"v": 1}])", "", 0, false},
        {"a bare value is no object", R"("v")", "", 0, false},
        {"text that is not JSON", R"({"v": 1)", "", 0, false},
    };
    for (const Case& c : cases) {
        const json document = parsed(c.document);
        // A missing or non-string member, and the empty string, all compare equal to the null
        // String here.
        EXPECT_EQ(zq::jsonString(document, "v"), String(c.text)) << c.name;
        EXPECT_EQ(zq::jsonUnsigned(document, "v"), c.number) << c.name;
        EXPECT_EQ(zq::jsonBool(document, "v"), c.flag) << c.name;
    }
}

TEST_F(PullListingsTest, CursorIsTheCursorTextElseTheChangeTime)
{
    struct Case {
        const char* name;
        const char* item;
        const char* cursor; // "" for none
    };
    // A cursor comes only from text: the "cursor" member if it is non-empty text, otherwise
    // "changed_at" if that is text.
    const Case cases[] = {
        {"the cursor member", R"({"cursor": "c1", "changed_at": "t1"})", "c1"},
        {"a numeric cursor falls back to the change time", R"({"cursor": 17, "changed_at": "t1"})", "t1"},
        {"an empty cursor falls back to the change time", R"({"cursor": "", "changed_at": "t1"})", "t1"},
        {"a numeric change time is no cursor", R"({"cursor": 17, "changed_at": 18})", ""},
        {"neither member", R"({"uuid": "x"})", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::listingCursor(parsed(c.item)), String(c.cursor)) << c.name;
}

// ---- adapters

// Each adapter's key names a row by its text; anything but this library's uuid text is skipped,
// so the listing goes on and nothing is stored under it.
TEST_F(PullListingsTest, AdaptersSkipItemsWhoseKeyIsNoUuidText)
{
    // The camera adapter keys on the uuid this library derives from make, model and serial, so its
    // valid key is derived here instead of taken from P1.
    const std::string camera = zq::cameraUuid("Maker", "Body", "7").str();
    struct Adapter {
        const char* name;
        bool (*apply)(const json&);
        const char* key;
        std::string rest; // the item's other members
        std::string valid;
        const char* count;
    };
    const Adapter adapters[] = {
        {"session", zq::applyRemoteSession, "uuid", R"("number": 3, "name": "Wedding", "started_at": 100)", P1,
         "SELECT count(*) FROM capture_sessions;"},
        {"tag", zq::applyRemoteTag, "target_uuid", R"("target": 0, "tag": "bride", "created_at": 100)", P1,
         "SELECT count(*) FROM tags;"},
        {"camera", zq::applyRemoteCamera, "uuid", R"("make": "Maker", "model": "Body", "serial": "7")", camera,
         "SELECT count(*) FROM cameras;"},
        {"rating", zq::applyRemoteRating, "photo_uuid", R"("rating": 4, "updated_at": 100)", P1,
         "SELECT count(*) FROM ratings;"},
        {"histogram", zq::applyRemoteHistogram, "photo_uuid",
         R"("total": 256, "red": )" + channel(1) + R"(, "green": )" + channel(1) + R"(, "blue": )" + channel(1) +
             R"(, "luma": )" + channel(1),
         P1, "SELECT count(*) FROM photo_histograms;"},
    };
    // "missing" leaves the key member out of the item entirely (see the empty-key branch below).
    // The other keys are wrong in one way each: type, case, length, hyphen place or alphabet.
    const std::vector<std::pair<const char*, std::string>> badKeys = {
        {"missing", ""},
        {"empty", R"("")"},
        {"a number", "12"},
        {"null", "null"},
        {"upper case", R"("01900000-0000-7000-8000-00000000000A")"},
        {"35 characters", R"("01900000-0000-7000-8000-00000000001")"},
        {"37 characters", R"("01900000-0000-7000-8000-0000000000011")"},
        {"a hyphen out of place", R"("0190000-00000-7000-8000-000000000001")"},
        {"a letter past f", R"("01900000-0000-7000-8000-00000000000g")"},
        {"a path", R"("../../../../etc/passwd")"},
    };
    for (const Adapter& a : adapters) {
        for (const auto& [what, key] : badKeys) {
            const std::string item =
                "{" + (key.empty() ? std::string() : "\"" + std::string(a.key) + "\": " + key + ", ") + a.rest + "}";
            EXPECT_TRUE(a.apply(parsed(item))) << a.name << ", key " << what << ": skipped, the listing goes on";
            EXPECT_EQ(dbInt(a.count), 0) << a.name << ", key " << what << ": nothing stored";
        }
        // Each adapter gets the same members with a valid key. A count of 1 shows the bad keys,
        // not the rest of the item, caused the skips.
        const std::string item = "{\"" + std::string(a.key) + "\": \"" + a.valid + "\", " + a.rest + "}";
        EXPECT_TRUE(a.apply(parsed(item))) << a.name;
        EXPECT_EQ(dbInt(a.count), 1) << a.name << ": the same item with a uuid text is stored";
    }
    // Skipping an item with a bad key writes no warning.
    EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING), 0u);
}

TEST_F(PullListingsTest, ListedRecordsLandInTheirColumns)
{
    // Every optional member is given, so the row shows each one lands in its own column.
    ASSERT_TRUE(zq::applyRemoteSession(parsed(R"({"uuid": ")" + P1 + R"(", "number": 12, "name": "Wedding",
        "photographer": "Ana", "started_at": 1000, "deleted_at": 2000})")));
    EXPECT_EQ(dbRows("SELECT uuid, number, name, photographer, started_at, deleted_at FROM capture_sessions;"),
              std::vector<std::string>{P1 + "|12|Wedding|Ana|1000|2000"});

    // deleted_at earlier than created_at is stored as given.
    ASSERT_TRUE(zq::applyRemoteTag(parsed(R"({"target": 2, "target_uuid": ")" + P1 +
                                          R"(", "tag": "Bride", "created_at": 300, "deleted_at": 200})")));
    EXPECT_EQ(dbRows("SELECT target, target_uuid, tag, created_at, deleted_at FROM tags;"),
              std::vector<std::string>{"2|" + P1 + "|Bride|300|200"});

    ASSERT_TRUE(zq::applyRemoteRating(parsed(R"({"photo_uuid": ")" + P2 + R"(", "rating": 4, "updated_at": 500,
        "culled_at": 600, "culled_updated_at": 700})")));
    EXPECT_EQ(dbRows("SELECT photo_uuid, rating, updated_at, culled_at, culled_updated_at FROM ratings;"),
              std::vector<std::string>{P2 + "|4|500|600|700"});

    json histogram = parsed(R"({"photo_uuid": ")" + P3 + R"(", "total": 512})");
    for (const char* name : {"red", "green", "blue", "luma"})
        histogram[name] = std::vector<uint32_t>(zq::HISTOGRAM_BINS, 2);
    // 3 + 1 equals the 2 + 2 it replaces, so red still sums to the total of 512 and the histogram
    // stays whole.
    histogram["red"][0] = 3;
    histogram["red"][1] = 1;
    ASSERT_TRUE(zq::applyRemoteHistogram(histogram));
    const std::optional<zq::HistogramRow> stored = zq::dbHistogramGet(String(P3));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->total, 512u);
    EXPECT_EQ(stored->red[0], 3u);
    EXPECT_EQ(stored->red[1], 1u);
    EXPECT_EQ(stored->luma, std::vector<uint32_t>(zq::HISTOGRAM_BINS, 2));

    EXPECT_TRUE(pushesQueued().empty()) << "what came from the server is not offered back to it";
}

TEST_F(PullListingsTest, TagsNeedTextAndATargetThisLibraryFilesThemUnder)
{
    struct Case {
        const char* name;
        std::string members;
        bool stored;
    };
    // Only targets 0 (a photo) and 2 (a session) are stored. A missing target counts as 0, and the
    // tag must be non-empty text.
    const Case cases[] = {
        {"a photo's tag", R"("target": 0, "tag": "a")", true},
        {"a session's tag", R"("target": 2, "tag": "b")", true},
        {"no target reads as a photo", R"("tag": "c")", true},
        {"target 1 is neither", R"("target": 1, "tag": "d")", false},
        {"target 256 is not a photo's tag", R"("target": 256, "tag": "e")", false},
        {"an empty tag", R"("target": 0, "tag": "")", false},
        {"a tag that is no text", R"("target": 0, "tag": 5)", false},
        {"no tag", R"("target": 0)", false},
    };
    for (const Case& c : cases) {
        // Tags accumulate across cases, so each case is judged by the change in the count.
        const int64_t before = *dbInt("SELECT count(*) FROM tags;");
        EXPECT_TRUE(zq::applyRemoteTag(parsed(R"({"target_uuid": ")" + P1 + R"(", )" + c.members + "}"))) << c.name;
        EXPECT_EQ(*dbInt("SELECT count(*) FROM tags;") - before, c.stored ? 1 : 0) << c.name;
    }
}

TEST_F(PullListingsTest, CameraIsRegisteredOnlyUnderTheUuidThisLibraryDerives)
{
    const std::string derived = zq::cameraUuid("Maker", "Body", "0042").str();
    const std::string other = "b0000000-0000-5000-8000-000000000001";

    // Not known here: registered from make, model and serial, then its forgotten state applied.
    ASSERT_TRUE(zq::applyRemoteCamera(parsed(R"({"uuid": ")" + derived + R"(", "make": " Maker", "model": "Body",
        "serial": "42", "forgotten_at": 500, "forgotten_updated_at": 600})")));
    std::optional<zq::CameraRow> camera = zq::dbCameraGet(String(derived));
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->forgottenAt, 500);
    EXPECT_EQ(camera->forgottenUpdatedAt, 600);

    // Known here: the forget applies without make or model.
    ASSERT_TRUE(zq::applyRemoteCamera(
        parsed(R"({"uuid": ")" + derived + R"(", "forgotten_at": 0, "forgotten_updated_at": 700})")));
    EXPECT_EQ(zq::dbCameraGet(String(derived))->forgottenAt, 0);

    // Not known and nothing to register it by: skipped.
    EXPECT_TRUE(zq::applyRemoteCamera(parsed(R"({"uuid": ")" + other + R"(", "forgotten_at": 5})")));
    EXPECT_EQ(dbInt("SELECT count(*) FROM cameras;"), 1);

    // Its make, model and serial derive another uuid here: registered under that, and said so.
    const std::string local = zq::cameraUuid("Maker", "Other", "1").str();
    // The item's uuid differs from the one derived here from its make, model and serial. The
    // camera is registered under the local uuid and a warning is logged.
    EXPECT_TRUE(zq::applyRemoteCamera(parsed(R"({"uuid": ")" + other + R"(", "make": "Maker", "model": "Other",
        "serial": "1", "forgotten_at": 900, "forgotten_updated_at": 900})")));
    EXPECT_EQ(
        m_log.count("zqsync/pull: camera " + other + " registers here as " + local + " - its photos will not resolve"),
        1u);
    ASSERT_TRUE(zq::dbCameraGet(String(local)));
    EXPECT_EQ(zq::dbCameraGet(String(local))->forgottenAt, 0) << "its forgotten state is not applied";
    EXPECT_FALSE(zq::dbCameraGet(String(other)));
}

// A pulled rating that came out unsent would be posted back, and two computers would pass it
// between them without end.
TEST_F(PullListingsTest, PulledRatingIsNotOfferedBackNotEvenOnceItsPhotoArrives)
{
    const String camera = *zq::dbCameraUpsert({String(), "Maker", "Body"}, "1");
    // Drains the camera's own record events so the push counts below see only rating work.
    takeRecords();

    ASSERT_TRUE(zq::applyRemoteRating(parsed(listedRating(P1, 4, "c1"))));
    // The rating is stored for a photo this library does not have yet, and it is marked as sent.
    EXPECT_FALSE(zq::dbRatingIsUnsynced(String(P1))) << "kept, as sent, for a photo not recorded here";
    EXPECT_EQ(ratingPushesQueued(), 0u);

    RemotePhoto photo;
    photo.uuid = String(P1);
    photo.cameraUuid = camera;
    photo.cursor = "p1";
    // The photo arrives later with the rating already in place. Neither arrival queues a rating
    // push.
    ASSERT_TRUE(zq::recordRemotePhoto(photo));
    EXPECT_EQ(zq::dbRatingGet(String(P1))->rating, 4) << "the photo arrives with its rating";
    EXPECT_TRUE(zq::dbRatingUnsynced().empty());
    EXPECT_EQ(ratingPushesQueued(), 0u);

    // A newer rating made here is this library's to send.
    ASSERT_TRUE(zq::dbRatingSet({String(P1), 2, 200}));
    EXPECT_EQ(ratingPushesQueued(), 1u);
    // A local rating that is still unsent is not overwritten by a pulled one: it stays at 2 and
    // still unsent.
    ASSERT_TRUE(zq::applyRemoteRating(parsed(listedRating(P1, 5, "c2"))));
    EXPECT_EQ(zq::dbRatingGet(String(P1))->rating, 2);
    EXPECT_TRUE(zq::dbRatingIsUnsynced(String(P1)));
}

TEST_F(PullListingsTest, HistogramIsStoredOnlyWhole)
{
    const auto whole = [] {
        // A whole histogram: total 256 and 256 counts of 1 in each of the four channels. Each case
        // spoils one part of it.
        json item = parsed(R"({"photo_uuid": ")" + P1 + R"(", "total": 256})");
        for (const char* name : {"red", "green", "blue", "luma"})
            item[name] = std::vector<uint32_t>(zq::HISTOGRAM_BINS, 1);
        return item;
    };
    struct Case {
        const char* name;
        void (*spoil)(json&);
        bool stored;
    };
    // Each spoiled case must leave nothing stored, while the adapter still returns true. A count
    // must be a non-negative integer that fits 32 bits; a float 1.0 is refused.
    const Case cases[] = {
        {"a whole histogram", [](json&) {}, true},
        {"a luma of 255 counts", [](json& h) { h["luma"].erase(h["luma"].size() - 1); }, false},
        {"a luma of 257 counts", [](json& h) { h["luma"].push_back(0); }, false},
        {"red adding up to one less than the total", [](json& h) { h["red"][7] = 0; }, false},
        {"a count beyond 32 bits", [](json& h) { h["green"][0] = uint64_t{1} << 32; }, false},
        {"a negative count", [](json& h) { h["blue"][0] = -1; }, false},
        {"a fractional count", [](json& h) { h["blue"][0] = 1.0; }, false},
        {"a count as text", [](json& h) { h["blue"][0] = "1"; }, false},
        {"a channel missing", [](json& h) { h.erase("luma"); }, false},
        {"a channel that is no array", [](json& h) { h["red"] = 256; }, false},
        {"a total of 0", [](json& h) { h["total"] = 0; }, false},
        // Its low 32 bits would match the counts.
        {"a total beyond 32 bits", [](json& h) { h["total"] = (uint64_t{1} << 32) + 256; }, false},
    };
    for (const Case& c : cases) {
        json item = whole();
        c.spoil(item);
        EXPECT_TRUE(zq::applyRemoteHistogram(item)) << c.name << ": the listing goes on";
        EXPECT_EQ(zq::dbHistogramGet(String(P1)).has_value(), c.stored) << c.name;
        // The table is cleared after each case, so the next case's lookup reflects only its own
        // item.
        ASSERT_TRUE(dbExec("DELETE FROM photo_histograms WHERE true;"));
    }
}

// ---- the photo listing

TEST_F(PullListingsTest, PhotoListingKeepsOrderAndDropsWhatItCannotName)
{
    const std::string camera = zq::cameraUuid("Maker", "Body", "1").str();
    // The items are: P1 complete; one without a uuid; P2 with a numeric cursor and no changed_at;
    // the bare 7; an upper-case uuid; P3 with out-of-range numbers; and P4 with just a cursor and
    // an origin.
    const std::string body = arrayOf({
        R"({"uuid": ")" + P1 + R"(", "camera_uuid": ")" + camera + R"(", "seqnum": 17,
            "camera_filename": "IMG_0017.CR3", "captured_at": 1000, "recorded_at": 1100, "width": 6000,
            "height": 4000, "cursor": "c1", "deleted_at": 0, "files_deleted_at": 1200, "origin": 4})",
        R"({"camera_uuid": ")" + camera + R"(", "cursor": "no uuid"})",
        R"({"uuid": ")" + P2 + R"(", "cursor": 5})",
        R"(7)",
        R"({"uuid": "01900000-0000-7000-8000-00000000000A", "cursor": "upper case"})",
        R"({"uuid": ")" + P3 + R"(", "camera_uuid": "CAM-1", "changed_at": "t3", "origin": 7, "seqnum": -5,
            "width": 4294967296, "height": 2.5, "captured_at": 9223372036854775808, "deleted_at": 3000})",
        R"({"uuid": ")" + P4 + R"(", "cursor": "c4", "origin": 1})",
    });
    RemotePhoto first{String(P1), String(camera), 17, "IMG_0017.CR3", 1000, 1100, 6000, 4000, "c1", 0, 1200, 4};
    // P3 keeps only its uuid, its changed_at cursor and deleted_at. Origin 7, the "CAM-1" camera,
    // the negative seqnum, a width past 32 bits, a fractional height and a capture time past int64
    // all read as defaults.
    RemotePhoto third;
    third.uuid = String(P3);
    third.cursor = "t3";
    third.deletedAt = 3000;
    RemotePhoto fourth;
    fourth.uuid = String(P4);
    fourth.cursor = "c4";
    fourth.origin = 1;
    EXPECT_EQ(zq::parsePhotoListing(listingBytes(body)), (std::vector<RemotePhoto>{first, third, fourth}))
        << "an unknown origin, a camera uuid that is no uuid text and numbers out of range read as nothing";

    // A JSON object, a non-JSON word, an empty string and a truncated array each count as "not an
    // array", giving four warnings in total.
    for (const std::string notArray : {R"({"uuid": "x"})", "no JSON", "", "[1, 2"})
        EXPECT_TRUE(zq::parsePhotoListing(listingBytes(notArray)).empty()) << notArray;
    EXPECT_EQ(m_log.count("zqsync/pull: photo listing was not an array"), 4u);
}

TEST_F(PullListingsTest, RemotePhotoIsRecordedAsKnownToTheServer)
{
    const String camera = *zq::dbCameraUpsert({String(), "Maker", "Body"}, "1");
    // seqnum 0 is given here, and the stored row shows the camera's next number taken instead.
    RemotePhoto photo{String(P1), camera, 0, "IMG_0001.JPG", 1000, 1100, 6000, 4000, "c1", 0, 0, 2};
    ASSERT_TRUE(zq::recordRemotePhoto(photo));
    EXPECT_EQ(dbRows("SELECT seqnum, camera_filename, captured_at, recorded_at, width, height, origin FROM photos;"),
              std::vector<std::string>{"1|IMG_0001.JPG|1000|1100|6000|4000|2"})
        << "seqnum 0 takes the camera's next number";
    EXPECT_FALSE(zq::dbPhotoIsUnsynced(String(P1)));
    // Recording the same photo again succeeds without adding a row, as the count of 1 at the end
    // shows.
    EXPECT_TRUE(zq::recordRemotePhoto(photo)) << "a photo already here is in place";

    photo.uuid = String(P2);
    photo.cameraUuid = String(zq::cameraUuid("Maker", "Unknown", "1"));
    EXPECT_FALSE(zq::recordRemotePhoto(photo)) << "its camera is not in this library";
    photo.uuid = String();
    photo.cameraUuid = camera;
    EXPECT_FALSE(zq::recordRemotePhoto(photo)) << "no uuid would make a new photo, not this one";
    EXPECT_EQ(dbInt("SELECT count(*) FROM photos;"), 1);
}

// ---- the listing walk

TEST_F(PullListingsTest, RequestCarriesTheStoredCursorEscaped)
{
    struct Case {
        const char* name;
        std::optional<const char*> stored;
        const char* query;
    };
    // Unreserved characters (letters, digits, "-", "_", ".", "~") pass as they are. Everything
    // else is percent-encoded byte by byte, so "&", "=" and "#" cannot start another query member.
    const Case cases[] = {
        {"no cursor yet", std::nullopt, ""},
        {"an empty cursor lists from the beginning", "", ""},
        {"a plain cursor", "c-17_x.y~z", "?since=c-17_x.y~z"},
        {"a time with its offset", "2024-05-01T10:00:00.5+02:00", "?since=2024-05-01T10%3A00%3A00.5%2B02%3A00"},
        {"query syntax and other bytes stay inside the value", "a b&since=0#x/\xC3\xA9%",
         "?since=a%20b%26since%3D0%23x%2F%C3%A9%25"},
    };
    // One script serves every pass of the loop below, and each pass expects a request and an
    // answer.
    answer({200, "[]"});
    for (const Case& c : cases) {
        // Cursors from the previous case are removed, so a case without a stored cursor really has
        // none.
        ASSERT_TRUE(dbExec("DELETE FROM pull_cursors WHERE true;"));
        if (c.stored) {
            ASSERT_TRUE(zq::dbSetPullCursor(LISTINGS_SERVER, "ratings", *c.stored));
        }
        // Earlier calls are dropped so each case checks its own single request.
        m_http.clearCalls();
        EXPECT_TRUE(pullRatings()) << c.name;
        const std::vector<zqtest::FakeHttpCall> calls = m_http.calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].method, "GET");
        EXPECT_EQ(calls[0].url, std::string(LISTINGS_SERVER) + RATINGS + c.query) << c.name;
        EXPECT_EQ(calls[0].token, LISTINGS_TOKEN);
        EXPECT_EQ(ratingsCursor(), c.stored ? std::optional<String>(*c.stored) : std::nullopt)
            << c.name << ": an empty listing stores no cursor";
    }
}

TEST_F(PullListingsTest, CursorHoldingControlCharactersIsNotRequested)
{
    answer({200, "[]"});
    // Each case stores a cursor holding a control byte: newline, tab, carriage return, DEL or
    // 0x01. Each pull fails before any request.
    for (const char* cursor : {"a\nb", "\tc", "c\r", "x\x7f", "\x01"}) {
        ASSERT_TRUE(zq::dbSetPullCursor(LISTINGS_SERVER, "ratings", cursor));
        EXPECT_FALSE(pullRatings());
    }
    EXPECT_TRUE(m_http.calls().empty());
    EXPECT_EQ(m_log.count("zqsync/pull: ratings cursor holds control characters - listing not requested"), 5u);
}

TEST_F(PullListingsTest, FailedOrMisshapenReplyAppliesNothing)
{
    struct Case {
        const char* name;
        FakeHttpReply reply;
        bool warned;
    };
    const std::string items = arrayOf({listedRating(P1, 4, "c1")});
    // Statuses other than 200, and a missing answer, fail without a warning. A 200 whose body is
    // not a JSON array warns once, and a comment makes the body fail to parse.
    const Case cases[] = {
        {"no reply", {std::nullopt, ""}, false},
        {"not found", {404, items}, false},
        {"refused", {401, items}, false},
        {"a server error", {500, items}, false},
        {"accepted but no listing", {204, ""}, false},
        {"an object", {200, R"({"items": )" + items + "}"}, true},
        {"not JSON", {200, "<html>"}, true},
        {"an empty body", {200, ""}, true},
        {"JSON with a comment", {200, "/* c */ " + items}, true},
    };
    // The stored cursor is set once. Finding it still "c0" after every case shows no reply moved
    // it.
    ASSERT_TRUE(zq::dbSetPullCursor(LISTINGS_SERVER, "ratings", "c0"));
    for (const Case& c : cases) {
        answer(c.reply);
        const size_t warnings = m_log.countLevel(ZQ_LOG_WARNING);
        EXPECT_FALSE(pullRatings()) << c.name;
        EXPECT_TRUE(ratings().empty()) << c.name;
        EXPECT_EQ(ratingsCursor(), String("c0")) << c.name;
        EXPECT_EQ(m_log.countLevel(ZQ_LOG_WARNING) - warnings, c.warned ? 1u : 0u) << c.name;
    }
    // These four are the 200 cases whose bodies did not parse as an array.
    EXPECT_EQ(m_log.count("zqsync/pull: ratings listing was not an array"), 4u);
}

TEST_F(PullListingsTest, PageIsAppliedInOrderUpToItsLastItem)
{
    // Items that are not objects are passed over without touching the cursor. The item with a bad
    // uuid is skipped by the adapter, but its cursor "c3" still counts.
    answer({200, arrayOf({
                     "1",
                     listedRating(P1, 1, "c1"),
                     R"("text")",
                     listedRating(P2, 2, "t2", "changed_at"),
                     "null",
                     listedRating("not-a-uuid", 3, "c3"),
                     "[]",
                 })});
    EXPECT_TRUE(pullRatings());
    EXPECT_EQ(ratings(), (std::vector<std::string>{P1 + "|1", P2 + "|2"}));
    EXPECT_EQ(ratingsCursor(), String("c3")) << "a skipped item moves the cursor; what is not an object does not";
    EXPECT_TRUE(pushesQueued().empty());
}

TEST_F(PullListingsTest, ItemWithoutCursorStopsTheListing)
{
    // The second item's cursor is a number and it has no changed_at, so it has no cursor. The walk
    // ends there with P1 and "c1" committed; P3 is never reached.
    answer({200, arrayOf({listedRating(P1, 1, "c1"), R"({"photo_uuid": ")" + P2 + R"(", "rating": 2, "cursor": 2})",
                          listedRating(P3, 3, "c3")})});
    EXPECT_FALSE(pullRatings());
    EXPECT_EQ(ratings(), std::vector<std::string>{P1 + "|1"});
    EXPECT_EQ(ratingsCursor(), String("c1"));
}

TEST_F(PullListingsTest, AdapterThatFailsStopsWithTheEarlierItemsAndTheirCursor)
{
    answer({200, arrayOf({listedRating(P1, 1, "c1"), listedRating(P2, 2, "c2"), listedRating(P3, 3, "c3"),
                          listedRating(P4, 4, "c4")})});
    // Writes the third item, then fails on it: what it wrote goes with it.
    const auto failOnThird = [](const json& item) {
        const bool applied = zq::applyRemoteRating(item);
        return applied && zq::listingCursor(item) != String("c3");
    };
    EXPECT_FALSE(pullRatings(failOnThird));
    EXPECT_EQ(ratings(), (std::vector<std::string>{P1 + "|1", P2 + "|2"}));
    EXPECT_EQ(ratingsCursor(), String("c2"));

    // A store that fails for real ends the walk the same way; the next pass resumes after c2.
    ASSERT_TRUE(dbExec("CREATE TRIGGER refuse BEFORE INSERT ON ratings WHEN NEW.photo_uuid = '" + P4 +
                       "' BEGIN SELECT RAISE(ABORT, 'refused rating'); END;"));
    m_http.clearCalls();
    // Declares the trigger's error as expected for this test, so logging it is allowed; seen()
    // then counts its occurrences.
    zqtest::ExpectedErrors refused{"refused rating"};
    EXPECT_FALSE(pullRatings());
    EXPECT_EQ(refused.seen(), 1u);
    ASSERT_EQ(m_http.calls().size(), 1u);
    // The walk resumes from the last committed cursor: "c2", not "c3".
    EXPECT_EQ(m_http.calls()[0].url, std::string(LISTINGS_SERVER) + RATINGS + "?since=c2");
    EXPECT_EQ(ratings(), (std::vector<std::string>{P1 + "|1", P2 + "|2", P3 + "|3"}));
    EXPECT_EQ(ratingsCursor(), String("c3"));
}

// A page is one commit: another connection sees nothing of it until the whole page and its
// cursor land together.
TEST_F(PullListingsTest, PageCommitsAsOneWithItsCursor)
{
    // A second connection to the same database file, reading outside the pull's commit.
    zq::DbConnection other;
    ASSERT_TRUE(other.openPath(String(dbPath())));
    ASSERT_TRUE(zq::dbSetPullCursor(LISTINGS_SERVER, "ratings", "c0"));
    answer({200, arrayOf({listedRating(P1, 1, "c1"), listedRating(P2, 2, "c2"), listedRating(P3, 3, "c3")})});
    size_t seen = 0;
    std::vector<std::string> seenByOther;
    EXPECT_TRUE(pullRatings([&](const json& item) {
        // The other connection is read while the third and last item is being handled, before it
        // is applied, so everything written up to then is still uncommitted.
        if (++seen == 3) {
            seenByOther = dbRows(other, "SELECT count(*) FROM ratings;");
            seenByOther.push_back(dbRows(other, "SELECT cursor FROM pull_cursors;").at(0));
        }
        return zq::applyRemoteRating(item);
    }));
    EXPECT_EQ(seenByOther, (std::vector<std::string>{"0", "c0"})) << "nothing of the page is out before its end";
    EXPECT_EQ(dbRows(other, "SELECT count(*) FROM ratings;"), std::vector<std::string>{"3"});
    EXPECT_EQ(dbRows(other, "SELECT cursor FROM pull_cursors;"), std::vector<std::string>{"c3"});
    other.close();
}

} // namespace
