// The pull pass against a real library, a photo storage folder and the in-memory HTTP client: what
// each sync level keeps of listed photos, how a new computer starts, the photo cursor's moves (a
// stop, a refused token, an original the server lacks), the back-off of wanted originals and of
// the thumbnail backfill, deletions and erasures, and the files as they land. Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.h"
#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_sync_tables.h"
#include "db/db_transfers.h"
#include "net/http_client.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"
#include "support/fake_http_client.h"
#include "support/library_fixture.h"
#include "sync/pull_files.h"
#include "sync/pull_pass.h"

namespace {

using zq::PullReport;
using zq::String;
using zq::SyncLevel;
using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::dbRows;
using zqtest::FakeHttpClient;
using zqtest::FakeHttpReply;

const char* const PASS_SERVER = "https://sync.example.test";
const char* const SERVER_ID = "server-1";
const char* const PASS_TOKEN = "tok-81c4e0aa";

constexpr int64_t MINUTE = 60'000'000;

// Makes a distinct UUID-shaped text for photo n by zero-padding n to twelve digits in the last
// group. For example, 7 gives 01900000-0000-7000-8000-000000000007, and the server URLs of a photo
// are keyed by it.
std::string passUuid(int n)
{
    char text[40];
    // Forty bytes hold the 36 characters plus the terminator for any n used here.
    std::snprintf(text, sizeof text, "01900000-0000-7000-8000-%012d", n);
    return text;
}

// Each test runs against a fresh library from LibraryFixture, the scripted FakeHttpClient and a
// PullMemory whose clock reads m_now, so a test moves time by assigning m_now before a pass.
class PullPassTest : public zqtest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Renditions of a fetched original are made by the thumbnailer, not looked at here.
        zq::thumbnailerStop();
        // The one camera that every listed photo names; the camera folder paths built below come
        // from it.
        m_camera = *zq::dbCameraUpsert({String(), "Maker", "Body"}, "1");
        // The photo storage folder handed to every pass, inside the fixture's directory.
        m_root = (m_dir / "photos").string();
        // The pass reads time through this clock, so the back-off tests step m_now instead of
        // waiting.
        m_memory.clock = [this] { return m_now; };
    }

    void TearDown() override
    {
        // Runs after every test, passed or failed, so each pass any test makes also checks that
        // the token never appears in a log line.
        for (const zqtest::LogLine& line : m_log.lines())
            EXPECT_EQ(line.text.find(PASS_TOKEN), std::string::npos) << "the token reached the log: " << line.text;
        // Storage is closed before the fixture takes the library down.
        zq::storageClose();
        LibraryFixture::TearDown();
    }

    // A listed photo of this library's camera; its cursor is "c<n>".
    std::string listed(int n, const std::string& extra = "") const
    {
        // Seqnum is n, capture time 1000 + n and cursor c<n>, so listing photos in order of n
        // leaves the cursor at the last one's c<n>. The extra text is spliced just before the
        // closing brace, so it must begin with a comma, as the deletion test's fields do.
        return R"({"uuid": ")" + passUuid(n) + R"(", "camera_uuid": ")" + m_camera.str() + R"(", "seqnum": )" +
               std::to_string(n) + R"(, "camera_filename": "IMG_)" + std::to_string(n) + R"(.JPG", "captured_at": )" +
               std::to_string(1000 + n) + R"(, "width": 6000, "height": 4000,
               "cursor": "c)" +
               std::to_string(n) + R"(")" + extra + "}";
    }

    static std::string arrayOf(const std::vector<std::string>& items)
    {
        // Joins JSON texts into one array; {a, b} gives [a, b] and an empty list gives [].
        std::string text = "[";
        for (size_t i = 0; i < items.size(); ++i)
            text += (i ? ", " : "") + items[i];
        return text + "]";
    }

    void listPhotos(const std::vector<std::string>& items)
    {
        // The last scripted reply repeats (see Case::replies below), so a test that wants no more
        // new photos scripts an empty array once.
        m_http.script("GET", "/api/photos", {{200, arrayOf(items)}});
    }

    // Every file of photo n served.
    void serveFiles(int n)
    {
        // Each body names its kind and n, so a stored file can be matched to the URL it came from.
        m_http.script("GET", "/thumbnails/" + passUuid(n), {{200, "THUMB" + std::to_string(n)}});
        m_http.script("GET", "/photos/" + passUuid(n) + "/renditions/original-display",
                      {{200, "DISPLAY" + std::to_string(n)}});
        m_http.script("GET", "/photos/" + passUuid(n) + "/download", {{200, "ORIGINAL" + std::to_string(n)}});
    }

    PullReport pull(
        SyncLevel level, const zq::PullStop& stop = [] { return false; })
    {
        // The level is stored in the library as well as passed in, so the stored level agrees with
        // the one pullOnce runs at; the default stop never ends a pass early.
        EXPECT_TRUE(zq::dbSetSyncLevel(level));
        return zq::pullOnce(m_http, PASS_SERVER, PASS_TOKEN, String(m_root), level, stop, String(SERVER_ID), m_memory);
    }

    // Reads back the photo cursor the pass stored for SERVER_ID.
    static std::optional<String> photoCursor() { return zq::dbPullCursor(String(SERVER_ID), "photos"); }
    static void setPhotoCursor(const char* cursor)
    {
        // ASSERT in a void helper only returns from the helper, so a failed write is reported
        // while the calling test goes on.
        ASSERT_TRUE(zq::dbSetPullCursor(String(SERVER_ID), "photos", cursor));
    }

    // GETs whose URL contains the text.
    size_t gets(const std::string& text) const
    {
        // Counts every GET since the last clearCalls whose full URL contains the text, so a prefix
        // such as /thumbnails/ counts the thumbnail asks of every photo.
        size_t n = 0;
        for (const zqtest::FakeHttpCall& call : m_http.calls())
            n += call.method == "GET" && call.url.find(text) != std::string::npos;
        return n;
    }
    std::vector<std::string> photoListingUrls() const
    {
        std::vector<std::string> urls;
        // Full URLs, query included, of the photo listings in call order.
        for (const zqtest::FakeHttpCall& call : m_http.callsTo("GET", "/api/photos"))
            urls.push_back(call.url);
        return urls;
    }

    static std::vector<std::string> kindsOf(int n)
    {
        // Sorted by kind, which is why expected lists put original before original-thumbnail and
        // original-display before original-thumbnail.
        return dbRows("SELECT kind FROM renditions WHERE photo_uuid = '" + passUuid(n) + "' ORDER BY kind;");
    }
    // -1 when the query yields no value, so a failed query can't pass for an empty table.
    static int64_t photos() { return dbInt("SELECT count(*) FROM photos;").value_or(-1); }

    String m_camera;
    std::string m_root;
    FakeHttpClient m_http;
    zq::PullMemory m_memory;
    // Start of the pass clock; back-off tests add offsets to it.
    int64_t m_now = 1'800'000'000'000'000;
};

// ---- what each level keeps

TEST_F(PullPassTest, EachLevelKeepsWhatItCallsFor)
{
    // recorded says whether listed photos get rows, kinds which renditions each gets, and
    // histograms whether the histogram listing is asked for.
    struct Case {
        const char* name;
        SyncLevel level;
        bool recorded;
        std::vector<std::string> kinds; // of each listed photo
        bool histograms;
    };
    const Case cases[] = {
        {"ingest follows deletions only", SyncLevel::Ingest, false, {}, false},
        {"library records photos, no files", SyncLevel::Library, true, {}, true},
        {"thumbnails fetches the thumbnail", SyncLevel::Thumbnails, true, {"original-thumbnail"}, true},
        {"display fetches the display copy too",
         SyncLevel::Display,
         true,
         {"original-display", "original-thumbnail"},
         true},
        {"originals fetches the original and the thumbnail",
         SyncLevel::Originals,
         true,
         {"original", "original-thumbnail"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no photo, rendition or cursor rows and with the call log cleared,
        // so gets counts this case's pass only.
        ASSERT_TRUE(dbExec("DELETE FROM renditions; DELETE FROM photos; DELETE FROM pull_cursors;"));
        m_http.clearCalls();
        setPhotoCursor("");
        listPhotos({listed(1), listed(2)});
        serveFiles(1);
        serveFiles(2);

        // Two photos are listed and each is fully served, so only the level decides what is kept.
        const PullReport report = pull(c.level);
        EXPECT_EQ(photos(), c.recorded ? 2 : 0);
        EXPECT_EQ(kindsOf(1), c.kinds);
        EXPECT_EQ(kindsOf(2), c.kinds);
        EXPECT_EQ(gets("/api/photo-histograms"), c.histograms ? 1u : 0u);
        // The cursor reaches c2 at every level, Ingest included, even though Ingest records
        // neither photo.
        EXPECT_EQ(photoCursor(), String("c2"));
        // fetched counts photos whose files came, two from Thumbnails up and none below.
        EXPECT_EQ(report.fetched, c.level >= SyncLevel::Thumbnails ? 2u : 0u);
        EXPECT_EQ(report.waiting, 0u);
        // These four record listings are asked once at every level, while histograms are asked
        // only from Library up.
        for (const char* listing : {"/api/capture-sessions", "/api/tags", "/api/cameras", "/api/ratings"})
            EXPECT_EQ(gets(listing), 1u) << listing;
    }
    // What each file became: the thumbnail counts as sent, the display copy and the original are
    // announced by this computer; the original keeps its hash and listed size.
    EXPECT_EQ(dbRows("SELECT kind, synced_at > 0, byte_size, width, content_hash FROM renditions WHERE photo_uuid = '" +
                     passUuid(1) + "' AND kind = 'original';"),
              std::vector<std::string>{
                  "original|0|9|6000|" +
                  zq::sha256Hex(zq::Bytes(reinterpret_cast<const uint8_t*>("ORIGINAL1"), 9).span()).str()});
    // The original case ran last, so photo 1's original row and file are still present here.
    const std::string original =
        dbRows("SELECT path FROM renditions WHERE photo_uuid = '" + passUuid(1) + "' AND kind = 'original';").at(0);
    // The stored name comes from the listed photo, not the URL, and the extension is IMG_1.JPG's
    // lower-cased.
    EXPECT_EQ(std::filesystem::path(original).filename(), "QN_000001-000000000001.jpg");
    std::ifstream in(original, std::ios::binary);
    // The file holds the served body byte for byte, and the row above gave its 9 bytes and hash.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ORIGINAL1");
}

// Record listings take no page limit, so the server decides how much one reply holds: the pass
// asks again at once after a reply that moved the cursor, and never loops on one that did not.
TEST_F(PullPassTest, RecordListingIsAskedAgainAtOnceWhileItsRepliesMoveTheCursor)
{
    // A rating of photo n with cursor c<n>; each reply moves the ratings cursor to its last
    // record's cursor.
    const auto rating = [](int n) {
        return R"({"photo_uuid": ")" + passUuid(n) + R"(", "rating": 3, "updated_at": 100, "cursor": "c)" +
               std::to_string(n) + R"("})";
    };
    struct Case {
        const char* name;
        std::vector<FakeHttpReply> replies; // the last repeats
        std::vector<std::string> asked;     // the queries of the ratings listing, in order
        const char* cursor;
        int64_t applied;
    };
    // First case traced: the first reply ends at c2, so the next ask is ?since=c2; that reply ends
    // at c3, so the next is ?since=c3; the empty reply ends the loop with the cursor at c3 and
    // three ratings applied. In the second case the repeated page ends at c2 again, the cursor
    // does not move, and asking stops after two.
    const Case cases[] = {
        {"replies until one is empty",
         {{200, arrayOf({rating(1), rating(2)})}, {200, arrayOf({rating(3)})}, {200, "[]"}},
         {"", "?since=c2", "?since=c3"},
         "c3",
         3},
        {"a server listing the same page again", {{200, arrayOf({rating(1), rating(2)})}}, {"", "?since=c2"}, "c2", 2},
        {"a reply that fails", {{200, arrayOf({rating(1)})}, {500, ""}}, {"", "?since=c1"}, "c1", 1},
        {"a reply that is not a listing", {{200, arrayOf({rating(1)})}, {200, "{}"}}, {"", "?since=c1"}, "c1", 1},
    };
    // No photos are listed, so only the record listings have anything to apply.
    listPhotos({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ratings and their cursor are cleared in each case so every case begins with the
        // unqueried first ask.
        ASSERT_TRUE(dbExec("DELETE FROM ratings WHERE true;"));
        ASSERT_TRUE(dbExec("DELETE FROM pull_cursors WHERE kind = 'ratings';"));
        m_http.script("GET", "/api/ratings", c.replies);
        m_http.clearCalls();
        // Ingest is enough because the ratings listing is asked at every level.
        pull(SyncLevel::Ingest);
        std::vector<std::string> asked;
        for (const zqtest::FakeHttpCall& call : m_http.callsTo("GET", "/api/ratings"))
            asked.push_back(call.url.substr(std::string(PASS_SERVER).size() + std::string("/api/ratings").size()));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(zq::dbPullCursor(String(SERVER_ID), "ratings"), String(c.cursor));
        EXPECT_EQ(dbInt("SELECT count(*) FROM ratings;"), c.applied);
    }
}

TEST_F(PullPassTest, NewIngestComputerStartsFromTheNewestPhoto)
{
    listPhotos({listed(9)});
    // No cursor row exists, so at Ingest the pass asks only for the single newest photo and takes
    // its cursor as the starting point.
    PullReport report = pull(SyncLevel::Ingest);
    EXPECT_EQ(photoListingUrls(),
              std::vector<std::string>{std::string(PASS_SERVER) + "/api/photos?limit=1&order=newest"});
    EXPECT_EQ(photoCursor(), String("c9"));
    EXPECT_EQ(photos(), 0) << "the newest photo only marks where this computer starts";
    EXPECT_EQ(report.fetched + report.waiting, 0u);

    ASSERT_TRUE(dbExec("DELETE FROM pull_cursors;"));
    // With the cursor removed again and nothing listed, the probe finds no photo: the cursor is
    // stored empty and one log line says every later photo is wanted.
    listPhotos({});
    pull(SyncLevel::Ingest);
    EXPECT_EQ(photoCursor(), String(""));
    EXPECT_EQ(m_log.count("zqsync/pull: this account holds no photos yet - every one that appears from now is wanted"),
              1u);
}

TEST_F(PullPassTest, FirstPassAtLibraryLevelListsTheAccountAtOnceAndAFullPageAsksForMore)
{
    std::vector<std::string> page;
    // A page of exactly PHOTO_PAGE photos; the next ask's since=c500 shows that the last of them
    // is photo 500.
    for (int n = 1; n <= zq::PHOTO_PAGE; ++n)
        page.push_back(listed(n));
    listPhotos(page);
    PullReport report = pull(SyncLevel::Library);
    EXPECT_EQ(photoListingUrls(),
              std::vector<std::string>{std::string(PASS_SERVER) + "/api/photos?limit=500&order=oldest"})
        << "the pass that finds no cursor goes on to the photos";
    EXPECT_EQ(photos(), zq::PHOTO_PAGE);
    EXPECT_TRUE(report.more) << "a full page has more behind it";

    m_http.clearCalls();
    // Photo 501 alone is a short page, so more turns false.
    listPhotos({listed(501)});
    report = pull(SyncLevel::Library);
    EXPECT_EQ(photoListingUrls(),
              std::vector<std::string>{std::string(PASS_SERVER) + "/api/photos?since=c500&limit=500&order=oldest"});
    EXPECT_FALSE(report.more);
}

TEST_F(PullPassTest, PhotoCursorIsSentEscapedAndOneWithControlCharactersIsNot)
{
    // The space and the ampersand are percent-escaped in the query, so a b&c is sent as a%20b%26c.
    setPhotoCursor("a b&c");
    listPhotos({});
    pull(SyncLevel::Library);
    EXPECT_EQ(photoListingUrls(), std::vector<std::string>{std::string(PASS_SERVER) +
                                                           "/api/photos?since=a%20b%26c&limit=500&order=oldest"});

    m_http.clearCalls();
    // A cursor holding CR and LF is refused outright: no listing request is sent, and one log line
    // names the reason.
    setPhotoCursor("a\r\nX: y");
    pull(SyncLevel::Library);
    EXPECT_TRUE(photoListingUrls().empty());
    EXPECT_EQ(m_log.count("zqsync/pull: photos cursor holds control characters - listing not requested"), 1u);
}

// ---- the photo cursor

TEST_F(PullPassTest, OriginalTheServerLacksDoesNotHoldTheCursorAndIsRetriedOnABackOff)
{
    setPhotoCursor("");
    listPhotos({listed(1), listed(2), listed(3)});
    serveFiles(1);
    serveFiles(3);
    // Photo 2's thumbnail is served but its original answers 404, while photos 1 and 3 are served
    // in full.
    m_http.script("GET", "/thumbnails/" + passUuid(2), {{200, "THUMB2"}});
    m_http.script("GET", "/photos/" + passUuid(2) + "/download", {{404, ""}});
    PullReport report = pull(SyncLevel::Originals);
    EXPECT_EQ(photoCursor(), String("c3")) << "photos after the missing original are listed no more";
    EXPECT_EQ(report.fetched, 2u);
    // waiting counts the one original still wanted.
    EXPECT_EQ(report.waiting, 1u);
    EXPECT_EQ(kindsOf(3), (std::vector<std::string>{"original", "original-thumbnail"}));
    // The wish row records one attempt at the current time and a path for the thumbnail kept
    // meanwhile.
    EXPECT_EQ(dbRows("SELECT outcome, attempts, last_attempt_at = " + std::to_string(m_now) +
                     ", thumbnail_path != '' FROM pull_wanted;"),
              std::vector<std::string>{"waiting|1|1|1"});

    // Only a due wish is asked for again. While the server answers that it has not the file yet
    // (it may be asking the holder for it), the wait stays a minute; each attempt it does not
    // answer at all doubles the wait.
    const std::string download = "/photos/" + passUuid(2) + "/download";
    struct Step {
        int64_t after;                      // since the last attempt
        std::optional<int32_t> status{404}; // the answer to this attempt, none for no answer
        bool asked;
    };
    // Traced: after the first 404 the wait is a minute, so nothing is asked at 0 or at a minute
    // less one. At a minute it is asked, and two more 404s keep the minute. The first unanswered
    // ask doubles the wait to two minutes, so nothing is asked a minute later and something is at
    // two. That unanswered ask makes the wait four minutes, a 404 at four keeps it at four, and so
    // four minutes less one asks nothing.
    const Step steps[] = {{0, 404, false},
                          {MINUTE - 1, 404, false},
                          {MINUTE, 404, true},
                          {MINUTE, 404, true},
                          {MINUTE, std::nullopt, true},
                          {MINUTE, std::nullopt, false},
                          {2 * MINUTE, std::nullopt, true},
                          {4 * MINUTE - 1, 404, false},
                          {4 * MINUTE, 404, true},
                          {4 * MINUTE - 1, 404, false}};
    // Nothing new is listed from here, so every download ask comes from the wish alone.
    listPhotos({});
    int64_t lastAttempt = m_now;
    for (const Step& step : steps) {
        m_now = lastAttempt + step.after;
        // The answer is scripted before every pass, whether or not this step asks.
        m_http.script("GET", download, {{step.status, ""}});
        const size_t before = gets(download);
        pull(SyncLevel::Originals);
        EXPECT_EQ(gets(download) - before, step.asked ? 1u : 0u) << "after " << step.after / MINUTE << " min";
        // Only an ask restarts the wait, so skipped passes keep measuring from the last ask.
        if (step.asked)
            lastAttempt = m_now;
    }
    // The one-hour cap is already reached by 7 and still holds at 30.
    EXPECT_EQ(zq::pullRetryDelay(7), 60 * MINUTE);
    EXPECT_EQ(zq::pullRetryDelay(30), 60 * MINUTE) << "at most an hour";

    // Four minutes after the last ask is due under the wait left by the last step.
    m_now = lastAttempt + 4 * MINUTE;
    m_http.script("GET", download, {{200, "ORIGINAL2"}});
    report = pull(SyncLevel::Originals);
    EXPECT_EQ(report.fetched, 1u);
    // The wish row goes once its original arrives.
    EXPECT_EQ(dbInt("SELECT count(*) FROM pull_wanted;"), 0);
    EXPECT_EQ(kindsOf(2), (std::vector<std::string>{"original", "original-thumbnail"}))
        << "the thumbnail kept meanwhile becomes the photo's";
}

TEST_F(PullPassTest, StopKeepsTheCursorReachedAndEndsThePass)
{
    setPhotoCursor("");
    listPhotos({listed(1), listed(2), listed(3)});
    // Photo 7 is recorded beforehand and its original requested, so the pass has a wish to act on
    // besides the listing.
    ASSERT_TRUE(zq::recordRemotePhoto({String(passUuid(7)), m_camera, 7, "IMG_7.JPG", 7, 7, 1, 1, "c7", 0, 0, 0}));
    ASSERT_TRUE(zq::dbPullWantedRequest(String(passUuid(7))));
    int asked = 0;
    // Asked once before each of the five record listings and once before the photos, then per photo.
    pull(SyncLevel::Library, [&] { return ++asked > 8; });
    EXPECT_EQ(photoCursor(), String("c2"));
    EXPECT_EQ(photos(), 3) << "two listed and the one requested";
    EXPECT_EQ(gets("/download"), 0u) << "the requested originals wait for a pass that is not stopped";
}

TEST_F(PullPassTest, AStopBetweenListingsAsksNothingMore)
{
    // The pusher meets a refused token while the tags are listed: nothing after them is asked.
    setPhotoCursor("c5");
    // The stop turns true once a tags GET has been made; nothing after it is listed, not even the
    // photos.
    pull(SyncLevel::Library, [&] { return gets("/api/tags") > 0; });
    EXPECT_EQ(gets("/api/tags"), 1u);
    for (const char* path : {"/api/cameras", "/api/ratings", "/api/photo-histograms", "/api/photos"})
        EXPECT_EQ(gets(path), 0u) << path;
}

TEST_F(PullPassTest, RefusedTokenEndsThePassWithTheCursorUntouched)
{
    setPhotoCursor("c5");
    // Both 401 and 403 count as a refused token. Calls are never cleared here, so the ratings
    // count is one after the first pass and two after the second.
    for (const int status : {401, 403}) {
        m_http.script("GET", "/api/photos", {{status, ""}});
        const PullReport report = pull(SyncLevel::Library);
        EXPECT_TRUE(report.credentialsRefused) << status;
        EXPECT_EQ(photoCursor(), String("c5"));
        EXPECT_EQ(gets("/api/ratings"), status == 401 ? 1u : 2u) << "the record listings ran before";
    }
    // A server error is not a refusal; it is only logged with its status.
    m_http.script("GET", "/api/photos", {{503, ""}});
    EXPECT_FALSE(pull(SyncLevel::Library).credentialsRefused);
    EXPECT_EQ(m_log.count("zqsync/pull: photo listing failed (HTTP 503)"), 1u);
}

TEST_F(PullPassTest, UsersWishesDecideAboutOriginals)
{
    // A RemotePhoto of the test camera for photo n with cursor c<n>, used both to record the photo
    // and to make its wish row.
    const auto remote = [this](int n) {
        return zq::RemotePhoto{String(passUuid(n)),
                               m_camera,
                               n,
                               "IMG_" + std::to_string(n) + ".JPG",
                               n,
                               n,
                               1,
                               1,
                               String("c" + std::to_string(n)),
                               0,
                               0,
                               0};
    };
    // 1 is asked for and already here; 2 is asked for; 3 was stopped by the user.
    for (int n : {1, 2, 3})
        ASSERT_TRUE(zq::recordRemotePhoto(remote(n)));
    // Photo 1 already has an original on this computer, so its wish is met without a download.
    ASSERT_TRUE(zq::dbRenditionInsert(
        {String(passUuid(1)), "original", 1, 1, 1, String(), String(m_root + "/one.jpg"), 0, "IMG_1.JPG", false}));
    ASSERT_TRUE(zq::dbPullWantedRequest(String(passUuid(1))));
    ASSERT_TRUE(zq::dbPullWantedRequest(String(passUuid(2))));
    // Photo 3 gets a wish row from its record and is then stopped by the user.
    ASSERT_TRUE(zq::dbPullWantedUpsert(zq::wantedRowOf(remote(3))));
    ASSERT_TRUE(zq::dbPullWantedStop(String(passUuid(3)), 5));
    serveFiles(2);
    serveFiles(3);
    setPhotoCursor("");
    // Only photo 3 is listed; photos 1 and 2 are reached through their wishes alone.
    listPhotos({listed(3)});

    const PullReport report = pull(SyncLevel::Originals);
    EXPECT_EQ(gets("/photos/" + passUuid(1) + "/download"), 0u) << "already here";
    EXPECT_EQ(gets("/photos/" + passUuid(2) + "/download"), 1u);
    EXPECT_EQ(gets("/photos/" + passUuid(3) + "/download"), 0u) << "the user stopped it";
    EXPECT_EQ(kindsOf(3), std::vector<std::string>{"original-thumbnail"}) << "shown from its thumbnail meanwhile";
    EXPECT_EQ(photoCursor(), String("c3"));
    EXPECT_EQ(report.fetched, 1u);
    // Met wishes leave the table, and only the stopped one remains.
    EXPECT_EQ(dbRows("SELECT photo_uuid, outcome FROM pull_wanted;"),
              std::vector<std::string>{passUuid(3) + "|stopped"});
}

// ---- deletions and erasures

TEST_F(PullPassTest, DeletionsAndErasuresFollowTheAccountButNeverUnderAnUpload)
{
    // Three recorded photos, each with a thumbnail file under the storage folder and a row naming
    // that file.
    for (int n : {1, 2, 3}) {
        ASSERT_TRUE(zq::recordRemotePhoto({String(passUuid(n)), m_camera, n, "IMG.JPG", n, n, 1, 1, "", 0, 0, 0}));
        const std::string path = m_root + "/file" + std::to_string(n) + ".jpg";
        std::filesystem::create_directories(m_root);
        std::ofstream(path) << "x";
        ASSERT_TRUE(zq::dbRenditionInsert(
            {String(passUuid(n)), "original-thumbnail", 1, 1, 1, String(), String(path), 1, "IMG.JPG", false}));
    }
    zq::storageOpen(String(m_root), String());
    // Photo 3 is being sent to another device right now.
    ASSERT_TRUE(zq::dbTransferStart(String(passUuid(3)), zq::TransferKind::Thumbnail, zq::TransferDirection::Up, 1, 1));
    setPhotoCursor("");
    // Photo 1 is deleted and has its files erased; photos 2 and 3 only have their files erased.
    listPhotos({listed(1, R"(, "deleted_at": 50, "files_deleted_at": 40)"), listed(2, R"(, "files_deleted_at": 40)"),
                listed(3, R"(, "files_deleted_at": 40)")});
    const PullReport report = pull(SyncLevel::Ingest);
    // Erasures count 2, not 3, because photo 3's is held back by its upload, though its
    // files_deleted_at is still recorded below.
    EXPECT_EQ(report.erasures, 2u);
    EXPECT_EQ(report.deletions, 1u);
    EXPECT_EQ(dbRows("SELECT deleted_at, files_deleted_at FROM photos ORDER BY uuid;"),
              (std::vector<std::string>{"50|40", "0|40", "0|40"}));
    EXPECT_EQ(dbRows("SELECT photo_uuid FROM renditions;"), std::vector<std::string>{passUuid(3)});
    EXPECT_TRUE(std::filesystem::exists(m_root + "/file3.jpg"));
    EXPECT_FALSE(std::filesystem::exists(m_root + "/file2.jpg"));
}

// ---- the thumbnail backfill

TEST_F(PullPassTest, ThumbnailBackfillAsksForAMissingThumbnailOnlyOnItsBackOff)
{
    // Thirty recorded photos with no thumbnail and no thumbnail URL scripted, so every ask for one
    // fails.
    for (int n = 1; n <= 30; ++n)
        ASSERT_TRUE(zq::recordRemotePhoto({String(passUuid(n)), m_camera, n, "IMG.JPG", n, n, 1, 1, "", 0, 0, 0}));
    // Cursor c99 and an empty listing add no photos, so only the backfill asks for thumbnails.
    setPhotoCursor("c99");
    listPhotos({});
    pull(SyncLevel::Thumbnails);
    EXPECT_EQ(gets("/thumbnails/"), 25u) << "25 a pass, oldest first";
    EXPECT_EQ(gets("/thumbnails/" + passUuid(26)), 0u);

    // The 25 that failed wait; the next pass asks for the other five only.
    m_http.clearCalls();
    pull(SyncLevel::Thumbnails);
    EXPECT_EQ(gets("/thumbnails/"), 5u);
    EXPECT_EQ(gets("/thumbnails/" + passUuid(26)), 1u);
    m_http.clearCalls();
    pull(SyncLevel::Thumbnails);
    EXPECT_EQ(gets("/thumbnails/"), 0u) << "an idle pass asks for nothing it asked for just now";

    // A minute later the first 25 are due again, and only photo 1's thumbnail is now served.
    m_now += MINUTE;
    m_http.script("GET", "/thumbnails/" + passUuid(1), {{200, "THUMB1"}});
    const PullReport report = pull(SyncLevel::Thumbnails);
    EXPECT_EQ(gets("/thumbnails/"), 25u) << "due again after a minute";
    EXPECT_EQ(report.fetched, 1u);
    EXPECT_EQ(kindsOf(1), std::vector<std::string>{"original-thumbnail"});
}

// A file not on the server yet, at each level that keeps one: asked for again on the schedule the
// puller is given (not a fixed minute), and at once in the pass after the server said the account
// changed.
TEST_F(PullPassTest, FileNotThereYetIsAskedAgainOnTheGivenBackOffOrAtOnceAfterAChange)
{
    // The puller's own schedule: the first wait is two seconds and no wait is longer than eight.
    constexpr int64_t SECOND = 1'000'000;
    m_memory.retryFirst = 2 * SECOND;
    m_memory.retryMost = 8 * SECOND;
    struct Case {
        const char* name;
        SyncLevel level;
        int photo;
        std::string missing; // the path of the file the server lacks at first
        const char* kind;
        std::optional<int32_t> answer; // to the asks for it, none for no answer at all
    };
    // An original the server answers for is asked for again a minute later however often; one it
    // does not answer for backs off as the renditions do.
    const Case cases[] = {
        {"a thumbnail at the thumbnails level", SyncLevel::Thumbnails, 41, "/thumbnails/" + passUuid(41),
         "original-thumbnail", 404},
        {"a display copy at the display level", SyncLevel::Display, 42,
         "/photos/" + passUuid(42) + "/renditions/original-display", "original-display", 404},
        {"an original at the originals level", SyncLevel::Originals, 43, "/photos/" + passUuid(43) + "/download",
         "original", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serveFiles(c.photo);
        // Scripted after serveFiles, so this answer is what the missing file's URL gives.
        m_http.script("GET", c.missing, {{c.answer, ""}});
        setPhotoCursor("");
        listPhotos({listed(c.photo)});
        // retryNow stands for the server having said the account changed; it is false until a step
        // sets it.
        m_memory.retryNow = false;
        int64_t last = m_now;
        pull(c.level);
        ASSERT_EQ(gets(c.missing), 1u) << "asked for as listed";
        listPhotos({});

        struct Step {
            const char* name;
            int64_t after; // since the last ask
            bool changed;  // the server said the account changed
            bool asked;
        };
        // Traced with a first wait of two seconds: nothing is asked at two less one, then at two
        // it is and the wait doubles to four, so nothing is asked two seconds later. A change asks
        // one clock unit later, and the next pass without a change does not. Eight seconds later
        // an ask is made because the wait has reached its most, and eight again asks because the
        // wait stays there.
        const Step steps[] = {
            {"not before the first wait", 2 * SECOND - 1, false, false},
            {"once the first wait is over", 2 * SECOND, false, true},
            {"the wait has doubled", 2 * SECOND, false, false},
            {"a change asks at once", 1, true, true},
            {"and only in the pass after it", 1, false, false},
            {"the wait stops at the most", 8 * SECOND, false, true},
            {"still at the most", 8 * SECOND, false, true},
        };
        for (const Step& step : steps) {
            m_now = last + step.after;
            m_memory.retryNow = step.changed;
            const size_t before = gets(c.missing);
            pull(c.level);
            EXPECT_EQ(gets(c.missing) - before, step.asked ? 1u : 0u) << step.name;
            if (step.asked)
                last = m_now;
        }
        m_memory.retryNow = false;

        // Once served the file is recorded, and sixteen seconds after the last ask, past any wait,
        // it is not asked for again.
        m_http.script("GET", c.missing, {{200, "ARRIVED"}});
        m_now = last + 8 * SECOND;
        const PullReport report = pull(c.level);
        EXPECT_GE(report.fetched, 1u);
        const std::vector<std::string> kinds = kindsOf(c.photo);
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), c.kind), kinds.end()) << "recorded once there";
        m_now = last + 16 * SECOND;
        const size_t before = gets(c.missing);
        pull(c.level);
        EXPECT_EQ(gets(c.missing), before) << "not asked for once here";
    }
}

// ---- files

TEST_F(PullPassTest, OriginalExtensionFollowsTheCameraFileName)
{
    struct Case {
        const char* name;
        const char* file;
        const char* extension;
    };
    const Case cases[] = {
        {"lower-cased after the last dot", "IMG_0001.CR3", "cr3"},
        {"no dot", "IMG_0001", "bin"},
        {"a trailing dot", "IMG_0001.", "bin"},
        {"only a dot and a word", ".hidden", "hidden"},
        {"the last dot counts", "a.tar.GZ", "gz"},
        {"nothing", "", "bin"},
    };
    // Only the text after the last dot counts, lower-cased; no dot, a trailing dot or an empty
    // name gives bin.
    for (const Case& c : cases)
        EXPECT_EQ(zq::originalExtension(c.file), String(c.extension)) << c.name;
}

// A GET whose body breaks off after its first bytes, as a dropped connection leaves it.
class BrokenDownload : public FakeHttpClient {
public:
    // Hands the sink the first 19 bytes and then reports no response, for every GET made through
    // this client.
    std::optional<zq::HttpStreamResponse> getToSink(std::string_view, std::string_view, const zq::HttpSink& sink,
                                                    const zq::HttpProgress&) override
    {
        const std::string half = "HALF OF AN ORIGINAL";
        sink(std::span(reinterpret_cast<const uint8_t*>(half.data()), half.size()));
        return std::nullopt;
    }
};

TEST_F(PullPassTest, OriginalCutOffLeavesNothingUnderItsNameOrBeside)
{
    BrokenDownload http;
    const zq::RemotePhoto photo{String(passUuid(4)), m_camera, 4, "IMG_4.CR3", 4, 4, 1, 1, "c4", 0, 0, 0};
    // fetchOne is called directly, outside a pass, with the broken client.
    const zq::PulledPhoto pulled = zq::fetchOne(http, PASS_SERVER, PASS_TOKEN, String(m_root), photo);
    EXPECT_EQ(pulled.outcome, zq::PullFetch::Unavailable);
    // The stored name is still worked out, with the extension cr3 taken from IMG_4.CR3.
    EXPECT_EQ(pulled.storedName, String("QN_000004-000000000004.cr3"));
    const std::filesystem::path folder = std::filesystem::path(m_root) / zq::cameraFolderName(m_camera).str();
    size_t files = 0;
    // Any entry in the camera folder, partial or staged, fails the test.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ADD_FAILURE() << "left behind: " << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(dbInt("SELECT count(*) FROM renditions;"), 0);
}

// A crash after a page's files are renamed into place and before its rows are committed.
bool crashBeforeTheRows()
{
    // The test below installs this as the page hook and expects no rows, photos or cursor move
    // from the pass that runs under it.
    return false;
}

TEST_F(PullPassTest, PageRecordsOnlyFilesMadeWholeAndACrashBeforeItsRowsIsMendedByTheNextPass)
{
    setPhotoCursor("");
    listPhotos({listed(1), listed(2), listed(3)});
    for (int n : {1, 2, 3})
        serveFiles(n);
    // A staged thumbnail that an earlier crash cut off beside photo 1's place.
    const std::filesystem::path folder = std::filesystem::path(m_root) / zq::cameraFolderName(m_camera).str();
    // The thumbnail path photo 1 would be stored at; the staged file beside it is a dot, that file
    // name and a .part suffix.
    const std::filesystem::path thumbnail1 =
        zq::listedRenditionPath(String(m_root),
                                {String(passUuid(1)), m_camera, 1, "IMG_1.JPG", 0, 0, 0, 0, "c1", 0, 0, 0}, "thumbnail")
            .str();
    std::filesystem::create_directories(folder);
    const std::filesystem::path cutOff = folder / ("." + thumbnail1.filename().string() + ".1-7.part");
    std::ofstream(cutOff) << "THU";

    // The hook is set for one pass only and cleared right after, so the next pass runs without it.
    zq::setPulledPageHookForTest(crashBeforeTheRows);
    pull(SyncLevel::Display);
    zq::setPulledPageHookForTest(nullptr);
    EXPECT_EQ(dbInt("SELECT count(*) FROM renditions;"), 0) << "no row before the commit";
    EXPECT_EQ(photos(), 0) << "the photos go in with their files";
    EXPECT_EQ(photoCursor(), String("")) << "the page is listed again";
    EXPECT_EQ(dbInt("SELECT count(*) FROM transfers;"), 0);

    // Without the hook, the same page is listed again and all three photos are fetched.
    const PullReport report = pull(SyncLevel::Display);
    EXPECT_EQ(report.fetched, 3u);
    EXPECT_EQ(photoCursor(), String("c3"));
    // Every recorded file holds all that was served, the cut-off staged one included.
    ASSERT_EQ(dbInt("SELECT count(*) FROM renditions;"), 6);
    for (int n : {1, 2, 3}) {
        for (const char* kind : {"original-thumbnail", "original-display"}) {
            SCOPED_TRACE(std::to_string(n) + " " + kind);
            const std::vector<std::string> row = dbRows("SELECT path, byte_size FROM renditions WHERE photo_uuid = '" +
                                                        passUuid(n) + "' AND kind = '" + kind + "';");
            ASSERT_EQ(row.size(), 1u);
            // Splitting on the last bar keeps the path whole, and the part after that bar is
            // byte_size.
            const std::string path = row[0].substr(0, row[0].rfind('|'));
            const std::string expected =
                (std::string(kind) == "original-thumbnail" ? "THUMB" : "DISPLAY") + std::to_string(n);
            std::ifstream in(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
            EXPECT_EQ(row[0].substr(row[0].rfind('|') + 1), std::to_string(expected.size()));
        }
    }
    // Photo 2's display and thumbnail fetches each left a transfer row marked done.
    EXPECT_EQ(dbRows("SELECT kind, outcome FROM transfers WHERE photo_uuid = '" + passUuid(2) + "' ORDER BY kind;"),
              (std::vector<std::string>{"display|done", "thumbnail|done"}));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The old staged cut-off may remain, and anything else in the folder must be a stored
        // .jpg.
        EXPECT_TRUE(name.ends_with(".jpg") || entry.path() == cutOff) << "left behind: " << name;
    }
}

} // namespace
