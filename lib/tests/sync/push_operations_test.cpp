// The push operations against the in-memory HTTP client and a real library: what each posts, in
// which order, which rows it stamps on which answer, and what it leaves unsent. Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_sync.h"
#include "db/db_sync_tables.h"
#include "db/db_tags.h"
#include "db/library_codes.h"
#include "net/url.h"
#include "support/fake_http_client.h"
#include "support/library_fixture.h"
#include "sync/push_bodies.h"
#include "sync/push_memo.h"
#include "sync/push_operations.h"

namespace {

using zq::PushOutcome;
using zq::String;
using zq::TagTarget;
using zqtest::dbExec;
using zqtest::dbRows;
using zqtest::FakeHttpClient;
using zqtest::FakeHttpReply;

// Base handed to every push context, with a trailing slash; the posts still reach ROOT plus the
// path, because the server URL join drops that one slash before a path that begins with one, as
// PushUrls checks.
const char* const BASE = "https://sync.example.test/api/";
const char* const ROOT = "https://sync.example.test/api";
// Token put into every context; TearDown scans the whole log for it, and the postToServer cases
// check that a reply echoing it is logged with "***" in its place.
const char* const OPERATIONS_TOKEN = "tok-7c1e55a0";

// Reply with no status at all, standing for a broken exchange: postToServer reports it as status 0
// with a "transport failure" line, and most pushes turn it into Failed, though releases turn it
// into Unreachable.
const FakeHttpReply NO_ANSWER{std::nullopt, ""};

// Builds a scripted reply with the given status; the body defaults to empty, which is what the
// "(body: )" log lines in the cases expect.
FakeHttpReply status(int32_t code, std::string body = "")
{
    return {code, std::move(body)};
}

std::string urlOf(std::string_view path)
{
    return std::string(ROOT) + std::string(path);
}

// A scripted path and the one reply it keeps giving.
struct Scripted {
    // Path relative to the base, with its leading slash, in the same form that posted() returns
    // and script() registers.
    const char* path;
    FakeHttpReply reply;
};

// Runs a hook when a post reaches the server, before it answers: a change made there lands in the
// library while the exchange is in flight.
class HookedHttpClient : public FakeHttpClient {
public:
    // Hook called with the full URL of each post; left empty it does nothing, so callers that care
    // about one path must filter by URL themselves.
    std::function<void(std::string_view url)> during;

    std::optional<zq::HttpResponse> postJson(std::string_view url, std::string_view body,
                                             std::string_view token) override
    {
        // The hook runs before the base class replies, so a change it makes is already in the
        // library when the pusher reads the answer and decides what to stamp.
        if (during)
            during(url);
        return FakeHttpClient::postJson(url, body, token);
    }
};

class PushOperations : public zqtest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Every path without a script is accepted with 200, so a case only has to script the posts
        // that should fail.
        m_http.setFallback(status(200));
    }

    void TearDown() override
    {
        // Runs over every line the test logged, not only those since a mark, so the token must
        // never appear in any exchange, warning or excerpt.
        for (const zqtest::LogLine& line : m_log.lines())
            EXPECT_EQ(line.text.find(OPERATIONS_TOKEN), std::string::npos)
                << "the token reached the log: " << line.text;
        LibraryFixture::TearDown();
    }

    zq::PushContext ctx(FakeHttpClient& client)
    {
        // The three callbacks count token refusals (401 and 403), count nodes held by another
        // account (409 on /nodes), and supply the cameras listed as connected in a node's body;
        // the memo field is left at its default, and the memo tests set it afterwards.
        return {client,
                BASE,
                OPERATIONS_TOKEN,
                [this] { ++m_refused; },
                [this] { ++m_nodeHeld; },
                [this] { return m_connected; }};
    }
    // Context over the fixture's own client, whose fallback SetUp set to 200.
    zq::PushContext ctx() { return ctx(m_http); }

    static void script(FakeHttpClient& client, const std::vector<Scripted>& replies)
    {
        // Resets the fallback to 200 first, so a client reused across cases goes back to accepting
        // everything not scripted in this call.
        client.setFallback(status(200));
        // Each scripted path is given a list of one reply, which, per Scripted, it keeps giving on
        // every later post to that path.
        for (const Scripted& s : replies)
            client.script("POST", s.path, {s.reply});
    }

    // The paths posted, in order, each without the base.
    static std::vector<std::string> posted(const FakeHttpClient& client)
    {
        std::vector<std::string> paths;
        // Checks each call on the way, so any test that uses posted() also proves that every
        // exchange was a POST carrying the operations token to the expected server.
        for (const zqtest::FakeHttpCall& call : client.calls()) {
            EXPECT_EQ(call.method, "POST");
            EXPECT_EQ(call.token, OPERATIONS_TOKEN);
            // rfind with position 0 only matches at the start, making this a starts-with test on
            // ROOT.
            EXPECT_EQ(call.url.rfind(ROOT, 0), 0u) << call.url;
            paths.push_back(call.url.substr(std::string(ROOT).size()));
        }
        return paths;
    }

    std::string bodyPostedTo(const FakeHttpClient& client, const std::string& path)
    {
        const std::vector<zqtest::FakeHttpCall> calls = client.callsTo("POST", path);
        // Asserts the path was posted exactly once; a cascade that posted it twice or not at all
        // fails here with the path in the message.
        EXPECT_EQ(calls.size(), 1u) << path;
        // With no call, an empty string comes back, so the caller's body comparison fails instead
        // of reading past an empty vector.
        return calls.empty() ? std::string() : calls.front().body;
    }

    String seedCamera(const char* serial = "42")
    {
        // Camera upserted under a fixed model with the given serial; the photo that cannot be read
        // uses serial "77" so its camera can be deleted by serial alone.
        const std::optional<String> uuid = zq::dbCameraUpsert({"", "Canon", "EOS R5"}, serial);
        EXPECT_TRUE(uuid);
        return uuid.value_or(String());
    }

    String seedPhoto(const String& camera, const char* filename = "IMG_0001.CR3")
    {
        zq::PhotoRow row;
        row.cameraUuid = camera;
        row.cameraFilename = filename;
        // Capture time and size are fixed; cases that need several photos vary only the filename
        // passed in.
        row.capturedAt = 1'700'000'000'000'000;
        row.width = 6000;
        row.height = 4000;
        const std::optional<zq::PhotoRow> recorded = zq::dbPhotoRecord(row);
        EXPECT_TRUE(recorded);
        return recorded ? recorded->uuid : String();
    }

    String seedSession(const char* name = "Wedding")
    {
        const std::optional<String> uuid = zq::dbCaptureSessionCreate({"", 0, name, "Ana", 5000, 0});
        EXPECT_TRUE(uuid);
        return uuid.value_or(String());
    }

    // A photo with a tag, in a session with a tag.
    struct Shoot {
        String camera;
        String photo;
        String session;
    };
    Shoot seedShoot(const char* filename = "IMG_0001.CR3")
    {
        // The camera and session are made first, since the photo needs the camera's uuid; the
        // photo is then linked to the session.
        Shoot shoot{seedCamera(), String(), seedSession()};
        shoot.photo = seedPhoto(shoot.camera, filename);
        EXPECT_TRUE(zq::dbPhotoSessionSet({shoot.photo, shoot.session, 6000}));
        // Both tags are stamped at 7000; the photo and session bodies carry them, while the tags'
        // own rows stay unsent until pushed by pushTag.
        EXPECT_TRUE(zq::dbTagAdd(TagTarget::Photo, shoot.photo, "bride", 7000));
        EXPECT_TRUE(zq::dbTagAdd(TagTarget::Session, shoot.session, "june", 7000));
        return shoot;
    }

    static bool tagUnsent(TagTarget target, const String& uuid, const char* tag)
    {
        // Asks the sync table about the tag's key, built from target kind, target uuid and tag
        // text, so a removed tag is asked about by the same key as a live one.
        return zq::dbSyncIsUnsent(zq::SyncTable::Tags, zq::SyncKey::ofTag(target, uuid, tag));
    }

    // Log lines written since the mark (the fixture's capture is the only log sink).
    size_t logMark() const { return m_log.lines().size(); }
    std::vector<zqtest::LogLine> logSince(size_t mark) const
    {
        const std::vector<zqtest::LogLine> lines = m_log.lines();
        // The mark is clamped to the current count, so a mark past the end gives an empty list
        // instead of an iterator beyond end().
        return std::vector<zqtest::LogLine>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())),
                                            lines.end());
    }
    size_t countSince(size_t mark, const std::string& text) const
    {
        size_t n = 0;
        for (const zqtest::LogLine& line : logSince(mark))
            n += line.text == text;
        return n;
    }

    // Files go under the fixture's temporary directory, m_dir.
    std::string renditionPath(const std::string& name) { return (m_dir / name).string(); }

    int64_t insertRendition(const String& photo, std::string_view kind, const std::string& path)
    {
        zq::RenditionRow row;
        row.photoUuid = photo;
        row.kind = kind;
        row.byteSize = 3;
        row.width = 320;
        row.height = 213;
        row.contentHash = "ab12";
        row.path = path;
        row.format = 1;
        row.cameraFilename = "IMG_0001.CR3";
        EXPECT_TRUE(zq::dbRenditionInsert(row));
        // The id is read back as the largest id in the table, which is the row just inserted as
        // long as nothing else inserts renditions in between.
        return zqtest::dbInt("SELECT MAX(id) FROM renditions;").value_or(0);
    }

    void queueRelease(const String& photo, const char* kind, int64_t at)
    {
        // Writes the release queue row directly by SQL, so a queued kind need not match any
        // rendition the photo holds; the photo uuids passed in here have no photo row at all.
        ASSERT_TRUE(dbExec("INSERT INTO rendition_releases (photo_uuid, kind, queued_at) VALUES ('" + photo.str() +
                           "', '" + kind + "', " + std::to_string(at) + ");"));
    }

    FakeHttpClient m_http;
    // Token refusals reported through the context; cases reset it before each push.
    int m_refused = 0;
    // Nodes reported as held by another account; cases reset it before each push.
    int m_nodeHeld = 0;
    // Cameras the context reports as connected; the node body is expected to list them in this
    // order.
    std::vector<String> m_connected;
};

// ---- URLs and the one post ----

TEST(PushUrls, JoinDropsOneTrailingSlash)
{
    struct Case {
        const char* name;
        const char* base;
        const char* path;
        const char* url;
    };
    // Only one trailing slash is dropped: a base ending in "//" keeps one of them, and an empty or
    // lone-slash base yields the path unchanged.
    const Case cases[] = {
        {"BaseWithoutSlashKeptWhole", "https://h.test/api", "/photos", "https://h.test/api/photos"},
        {"SlashBeforeASlashPathNotDoubled", "https://h.test/api/", "/photos", "https://h.test/api/photos"},
        {"OnlyOneOfTwoSlashesDropped", "https://h.test/api//", "/photos", "https://h.test/api//photos"},
        {"EmptyBaseGivesThePath", "", "/photos", "/photos"},
        {"LoneSlashBaseGivesThePath", "/", "/tags", "/tags"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::joinServerUrl(c.base, c.path), c.url);
    }
}

TEST_F(PushOperations, PostToServerTellsAcceptedFromRefusedAndLogsEachExchange)
{
    const std::string url = urlOf("/ratings");
    struct Case {
        const char* name;
        FakeHttpReply reply;
        int32_t status;
        bool ok;
        std::string line;
        ZqLogLevel level;
        int refused;
    };
    // Longer than any excerpt kept in the log, so the case proves the reply body is cut before it
    // is logged.
    const std::string longBody(700, 'x');
    // Only 200 to 299 are accepted: 100 and 302 are refused like errors; only 401 and 403 call the
    // refused callback; a refused reply's body is logged through logExcerpt, and an accepted one
    // is not logged at all.
    const Case cases[] = {
        {"OkKeepsTheBody", status(200, "{\"a\":1}"), 200, true, "zqsync: POST " + url + " -> 200", ZQ_LOG_INFO, 0},
        {"NoContentIsAccepted", status(204), 204, true, "zqsync: POST " + url + " -> 204", ZQ_LOG_INFO, 0},
        {"TopOfTheSuccessRange", status(299), 299, true, "zqsync: POST " + url + " -> 299", ZQ_LOG_INFO, 0},
        {"RedirectIsNotAccepted", status(302, "moved"), 302, false, "zqsync: POST " + url + " -> 302 (body: moved)",
         ZQ_LOG_WARNING, 0},
        {"InformationalIsNotAccepted", status(100), 100, false, "zqsync: POST " + url + " -> 100 (body: )",
         ZQ_LOG_WARNING, 0},
        {"UnauthorizedRefusesTheToken", status(401, "no"), 401, false, "zqsync: POST " + url + " -> 401 (body: no)",
         ZQ_LOG_WARNING, 1},
        {"ForbiddenRefusesTheToken", status(403), 403, false, "zqsync: POST " + url + " -> 403 (body: )",
         ZQ_LOG_WARNING, 1},
        {"NotFoundLeavesTheTokenAlone", status(404), 404, false, "zqsync: POST " + url + " -> 404 (body: )",
         ZQ_LOG_WARNING, 0},
        {"ServerErrorLeavesTheTokenAlone", status(500, "oops"), 500, false,
         "zqsync: POST " + url + " -> 500 (body: oops)", ZQ_LOG_WARNING, 0},
        {"ReplyBodyLoggedAsAnExcerpt", status(502, "a\nzqsync: forged\r" + longBody), 502, false,
         "zqsync: POST " + url + " -> 502 (body: " + zq::logExcerpt("a\nzqsync: forged\r" + longBody).str() + ")",
         ZQ_LOG_WARNING, 0},
        {"TokenEchoedBeforeTheCutIsBlankedOut",
         status(401, std::string(500, 'y') + OPERATIONS_TOKEN + std::string(100, 'z')), 401, false,
         "zqsync: POST " + url + " -> 401 (body: " + std::string(500, 'y') + "***" + std::string(9, 'z') + "…)",
         ZQ_LOG_WARNING, 1},
        {"TokenEchoedAtTheStartIsBlankedOut", status(403, OPERATIONS_TOKEN + std::string(" refused")), 403, false,
         "zqsync: POST " + url + " -> 403 (body: *** refused)", ZQ_LOG_WARNING, 1},
        {"NoAnswerIsStatusZero", NO_ANSWER, 0, false, "zqsync: POST " + url + " transport failure", ZQ_LOG_WARNING, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient client;
        client.setFallback(c.reply);
        // The callbacks count on the fixture across cases, so the counter is reset before each
        // post.
        m_refused = 0;
        const size_t mark = logMark();
        const zq::PostResult result = zq::postToServer(ctx(client), "/ratings", "{\"x\":1}");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.ok, c.ok);
        // A refused reply hands back an empty body even when the server sent one, so callers
        // cannot parse a counter or other data out of an error page.
        EXPECT_EQ(result.body.str(), c.ok ? c.reply.body : "") << "a refused reply's body is not handed on";
        EXPECT_EQ(m_refused, c.refused);
        const std::vector<zqtest::LogLine> lines = logSince(mark);
        // Exactly one line per exchange: the body in the forged case carries a line break and
        // "zqsync:", and the excerpt must keep them from adding a second log line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.line);
        EXPECT_EQ(lines[0].level, c.level);
        ASSERT_EQ(client.calls().size(), 1u);
        EXPECT_EQ(client.calls()[0].url, url);
        EXPECT_EQ(client.calls()[0].body, "{\"x\":1}");
        EXPECT_EQ(client.calls()[0].token, OPERATIONS_TOKEN);
    }
}

// ---- cameras and their counters ----

TEST_F(PushOperations, CameraPostsItsModelThenItselfAndTheCounterOnlyWhenAsked)
{
    const String camera = seedCamera();
    const zq::CameraRow row = zq::dbCameraGet(camera).value();
    const zq::CameraModelRow model = zq::dbCameraModelGet(row.modelUuid).value();

    // Without the counter flag the camera needs two posts, its model first and then the camera,
    // each with the body built from the rows as read.
    EXPECT_EQ(zq::pushCamera(ctx(), camera, false), PushOutcome::Sent);
    EXPECT_EQ(posted(m_http), (std::vector<std::string>{"/camera-models", "/cameras"}));
    EXPECT_EQ(bodyPostedTo(m_http, "/camera-models"), zq::cameraModelJson(model).str());
    EXPECT_EQ(bodyPostedTo(m_http, "/cameras"), zq::cameraJson(row).str());

    m_http.clearCalls();
    EXPECT_EQ(zq::pushCamera(ctx(), camera, true), PushOutcome::Sent);
    // With the flag set, the counter goes last, after the camera it belongs to has been accepted.
    EXPECT_EQ(posted(m_http), (std::vector<std::string>{"/camera-models", "/cameras", "/camera-seqnums"}));
}

TEST_F(PushOperations, CameraStopsAtTheFirstRefusedPost)
{
    const String camera = seedCamera();
    struct Case {
        const char* name;
        std::vector<Scripted> replies;
        std::vector<std::string> posted;
    };
    // Each refusal ends the cascade at that post: a refused model means the camera is never
    // posted, and a refused or unanswered camera means no counter.
    const Case cases[] = {
        {"RefusedModelKeepsTheCameraBack", {{"/camera-models", status(500)}}, {"/camera-models"}},
        {"RefusedCameraSendsNoCounter", {{"/cameras", status(400)}}, {"/camera-models", "/cameras"}},
        {"UnansweredCameraSendsNoCounter", {{"/cameras", NO_ANSWER}}, {"/camera-models", "/cameras"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient client;
        script(client, c.replies);
        EXPECT_EQ(zq::pushCamera(ctx(client), camera, true), PushOutcome::Failed);
        EXPECT_EQ(posted(client), c.posted);
    }
}

TEST_F(PushOperations, RefusedCounterLeavesTheCameraSent)
{
    const String camera = seedCamera();
    // A refused counter changes nothing in the outcome, since the camera itself was accepted.
    script(m_http, {{"/camera-seqnums", status(500)}});
    EXPECT_EQ(zq::pushCamera(ctx(), camera, true), PushOutcome::Sent);
    EXPECT_EQ(posted(m_http), (std::vector<std::string>{"/camera-models", "/cameras", "/camera-seqnums"}));
}

TEST_F(PushOperations, UnknownCameraIsMissingAndPostsNothing)
{
    // An unknown camera yields Missing, not Failed, and logs once that it was not found.
    EXPECT_EQ(zq::pushCamera(ctx(), "no-such-camera", true), PushOutcome::Missing);
    EXPECT_TRUE(m_http.calls().empty());
    EXPECT_EQ(m_log.count("zqsync: camera no-such-camera not found locally"), 1u);
}

TEST_F(PushOperations, CounterReplyIsMergedSoTheLibraryNeverFallsBehind)
{
    struct Case {
        const char* name;
        std::optional<std::pair<int64_t, int64_t>> local; // next, updated at
        FakeHttpReply reply;
        std::pair<int64_t, int64_t> sent;               // next_seqnum and updated_at posted
        std::optional<std::pair<int64_t, int64_t>> now; // the row afterwards
        bool continues;                                 // "continues at" logged
        bool unusable;                                  // "without a usable counter" logged
    };
    // Both fields merge to the larger of library and server: local {50, 1000} and reply {120, 900}
    // give {120, 1000}; local {50, 1000} and reply {10, 2000} give {50, 2000}. "continues at" is
    // logged only when the next seqnum rises, and an unusable reply changes nothing and logs its
    // excerpt once.
    const Case cases[] = {
        {"NoCounterSendsOneAndTakesTheServers",
         std::nullopt,
         status(200, R"({"next_seqnum":120,"updated_at":900})"),
         {1, 0},
         std::pair<int64_t, int64_t>{120, 900},
         true,
         false},
        {"ServerAheadRaisesTheCounter",
         std::pair<int64_t, int64_t>{50, 1000},
         status(200, R"({"updated_at":900,"next_seqnum":120})"),
         {50, 1000},
         std::pair<int64_t, int64_t>{120, 1000},
         true,
         false},
        {"ServerBehindKeepsTheCounter",
         std::pair<int64_t, int64_t>{50, 1000},
         status(200, R"({"next_seqnum":10,"updated_at":2000})"),
         {50, 1000},
         std::pair<int64_t, int64_t>{50, 2000},
         false,
         false},
        {"ServerEqualSaysNothing",
         std::pair<int64_t, int64_t>{50, 1000},
         status(200, R"({"next_seqnum":50,"updated_at":1000})"),
         {50, 1000},
         std::pair<int64_t, int64_t>{50, 1000},
         false,
         false},
        {"BlanksAndLineBreaksAroundTheColon",
         std::pair<int64_t, int64_t>{5, 5},
         status(200, "{\"next_seqnum\" \r\n:\t 77 ,\n\"updated_at\"\n:\n6}"),
         {5, 5},
         std::pair<int64_t, int64_t>{77, 6},
         true,
         false},
        {"NegativeSeqnumIsUnusable",
         std::pair<int64_t, int64_t>{5, 5},
         status(200, R"({"next_seqnum":-500,"updated_at":9})"),
         {5, 5},
         std::pair<int64_t, int64_t>{5, 5},
         false,
         true},
        {"MissingStampIsUnusable",
         std::pair<int64_t, int64_t>{5, 5},
         status(200, R"({"next_seqnum":500})"),
         {5, 5},
         std::pair<int64_t, int64_t>{5, 5},
         false,
         true},
        {"NumberAboveTheLargestIsUnusable",
         std::pair<int64_t, int64_t>{5, 5},
         status(200, R"({"next_seqnum":9223372036854775808,"updated_at":9})"),
         {5, 5},
         std::pair<int64_t, int64_t>{5, 5},
         false,
         true},
        {"QuotedNumberIsUnusable",
         std::pair<int64_t, int64_t>{5, 5},
         status(200, R"({"next_seqnum":"500","updated_at":9})"),
         {5, 5},
         std::pair<int64_t, int64_t>{5, 5},
         false,
         true},
        {"PageInsteadOfJsonIsUnusable",
         std::nullopt,
         status(200, "<html>\nbusy</html>"),
         {1, 0},
         std::nullopt,
         false,
         true},
        {"RefusedPostMergesNothing",
         std::pair<int64_t, int64_t>{5, 5},
         status(500, R"({"next_seqnum":500,"updated_at":9})"),
         {5, 5},
         std::pair<int64_t, int64_t>{5, 5},
         false,
         false},
        {"UnansweredPostMergesNothing", std::nullopt, NO_ANSWER, {1, 0}, std::nullopt, false, false},
    };
    // Each case gets its own camera uuid, "cam-1", "cam-2" and so on, so no counter carries over;
    // these uuids have no camera row, since only the counter is pushed.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String camera = "cam-" + std::to_string(++n);
        if (c.local) {
            // A local counter is stored only for cases that have one; without it the post carries
            // next 1 and stamp 0.
            ASSERT_TRUE(zq::dbCameraSeqnumMerge({camera, c.local->first, c.local->second}));
        }
        FakeHttpClient client;
        client.setFallback(c.reply);
        const size_t mark = logMark();
        // The outcome is not checked here: the cases judge the push by what was posted, what row
        // remains and what was logged.
        zq::pushCameraSeqnum(ctx(client), camera);

        EXPECT_EQ(bodyPostedTo(client, "/camera-seqnums"),
                  zq::cameraSeqnumJson({camera, c.sent.first, c.sent.second}).str());

        const std::optional<zq::CameraSeqnumRow> row = zq::dbCameraSeqnumGet(camera);
        // Where no row existed and the reply was unusable, refused or unanswered, the merge must
        // not create one.
        ASSERT_EQ(row.has_value(), c.now.has_value());
        if (row) {
            EXPECT_EQ(row->nextSeqnum, c.now->first);
            EXPECT_EQ(row->updatedAt, c.now->second);
        }
        const std::string continues = "zqsync: camera " + camera.str() + " continues at seqnum ";
        size_t continuesLines = 0;
        for (const zqtest::LogLine& line : logSince(mark)) {
            if (line.text.rfind(continues, 0) == 0) {
                ++continuesLines;
                // Any "continues at" line must carry the value now stored, so with next 50 raised
                // to 120 the line ends in "seqnum 120".
                EXPECT_EQ(line.text, continues + std::to_string(c.now.value().first));
            }
        }
        EXPECT_EQ(continuesLines, c.continues ? 1u : 0u);
        // The unusable line carries the same excerpt of the reply as postToServer's own lines, and
        // is expected neither for a refused post nor for an unanswered one.
        EXPECT_EQ(countSince(mark, "zqsync: /camera-seqnums answered without a usable counter (body: " +
                                       zq::logExcerpt(c.reply.body).str() + ")"),
                  c.unusable ? 1u : 0u);
    }
}

// ---- nodes ----

TEST_F(PushOperations, NodeGoesWithTheCamerasConnectedNow)
{
    const zq::NodeRow node{"node-1", "Studio", "linux", "1.2.3", 100, 200};
    ASSERT_TRUE(zq::dbNodeUpsert(node));
    // Listed deliberately out of alphabetical order; the body is expected with the cameras as the
    // callback gives them.
    m_connected = {"cam-b", "cam-a"};
    EXPECT_EQ(zq::pushNode(ctx(), "node-1"), PushOutcome::Sent);
    EXPECT_EQ(bodyPostedTo(m_http, "/nodes"), zq::nodeJson(zq::dbNodeGet("node-1").value(), m_connected).str());
    EXPECT_EQ(m_nodeHeld, 0);
}

TEST_F(PushOperations, NodeAnswersTellHeldFromFailed)
{
    ASSERT_TRUE(zq::dbNodeUpsert({"node-1", "Studio", "linux", "1.2.3", 100, 200}));
    struct Case {
        const char* name;
        FakeHttpReply reply;
        PushOutcome outcome;
        int held;
    };
    // Only 409 means the device is held by another account, calling the callback and logging once;
    // 500 and no answer are plain failures that leave the node to be reported again.
    const Case cases[] = {
        {"ConflictStopsNodeReports", status(409), PushOutcome::HeldByOtherAccount, 1},
        {"ServerErrorIsOnlyAFailure", status(500), PushOutcome::Failed, 0},
        {"NoAnswerIsOnlyAFailure", NO_ANSWER, PushOutcome::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient client;
        client.setFallback(c.reply);
        m_nodeHeld = 0;
        const size_t mark = logMark();
        EXPECT_EQ(zq::pushNode(ctx(client), "node-1"), c.outcome);
        EXPECT_EQ(m_nodeHeld, c.held);
        EXPECT_EQ(countSince(mark, "zqsync: the server holds device node-1 for another account - its presence is not "
                                   "reported"),
                  static_cast<size_t>(c.held));
    }
}

TEST_F(PushOperations, UnknownNodeIsMissingAndPostsNothing)
{
    // An unknown node posts nothing and yields Missing, with a single "not found locally" line.
    EXPECT_EQ(zq::pushNode(ctx(), "node-x"), PushOutcome::Missing);
    EXPECT_TRUE(m_http.calls().empty());
    EXPECT_EQ(m_log.count("zqsync: node node-x not found locally"), 1u);
}

// ---- photos, their sessions and links ----

TEST_F(PushOperations, PhotoPostsWhatItNeedsFirstWithTheRowsAsRead)
{
    const Shoot shoot = seedShoot();
    const zq::CameraRow camera = zq::dbCameraGet(shoot.camera).value();
    // Expected bodies are built before the push from the rows as read then, so the test shows the
    // push sends the library's current rows, tags included.
    const std::string photoBody =
        zq::photoJson(zq::dbPhotoGet(shoot.photo).value(), zq::dbTagsOf(TagTarget::Photo, shoot.photo)).str();
    const std::string sessionBody = zq::captureSessionJson(zq::dbCaptureSessionGet(shoot.session).value(),
                                                           zq::dbTagsOf(TagTarget::Session, shoot.session))
                                        .str();
    const std::string linkBody = zq::photoSessionJson(zq::dbPhotoSessionGet(shoot.photo).value()).str();

    EXPECT_EQ(zq::pushPhoto(ctx(), shoot.photo), PushOutcome::Sent);
    // Everything a photo needs goes before it: the model, the camera, and the capture session; the
    // photo-session link goes last, once the photo has been accepted.
    EXPECT_EQ(posted(m_http), (std::vector<std::string>{"/camera-models", "/cameras", "/capture-sessions", "/photos",
                                                        "/photo-sessions"}));
    EXPECT_EQ(bodyPostedTo(m_http, "/cameras"), zq::cameraJson(camera).str());
    EXPECT_EQ(bodyPostedTo(m_http, "/capture-sessions"), sessionBody);
    EXPECT_EQ(bodyPostedTo(m_http, "/photos"), photoBody);
    EXPECT_NE(photoBody.find("\"tags\":[\"bride\"]"), std::string::npos) << photoBody;
    EXPECT_EQ(bodyPostedTo(m_http, "/photo-sessions"), linkBody);
}

// The tags in a photo's or session's body stay unsent whatever the answer: other computers list
// tags from their own posts, which the tags' own queue items make.
TEST_F(PushOperations, PhotoStampsOnlyWhatTheServerTook)
{
    struct Case {
        const char* name;
        std::vector<Scripted> replies;
        PushOutcome outcome;
        std::vector<std::string> posted;
        bool photoSent;
        bool linkSent;
        bool sessionSent;
    };
    const std::vector<std::string> toPhotos = {"/camera-models", "/cameras", "/capture-sessions", "/photos"};
    const std::vector<std::string> all = {"/camera-models", "/cameras", "/capture-sessions", "/photos",
                                          "/photo-sessions"};
    // Stamping follows acceptance: a 409 on the session still stamps it and sends the photo, but
    // posts no link, which is stamped all the same; a 409 on the photo stamps the photo but not
    // its link; a refused link leaves the photo unsent although its post was accepted.
    const Case cases[] = {
        {"AllTakenStampsEverything", {}, PushOutcome::Sent, all, true, true, true},
        {"RefusedCameraStopsBeforeThePhoto",
         {{"/cameras", status(500)}},
         PushOutcome::Failed,
         {"/camera-models", "/cameras"},
         false,
         false,
         false},
        {"RefusedSessionStopsBeforeThePhoto",
         {{"/capture-sessions", status(500)}},
         PushOutcome::Failed,
         {"/camera-models", "/cameras", "/capture-sessions"},
         false,
         false,
         false},
        {"SessionHeldElsewhereSendsThePhotoWithoutItsLink",
         {{"/capture-sessions", status(409)}},
         PushOutcome::Sent,
         toPhotos,
         true,
         true,
         true},
        {"PhotoHeldElsewhereIsStampedButNotItsLink",
         {{"/photos", status(409)}},
         PushOutcome::HeldByOtherAccount,
         toPhotos,
         true,
         false,
         true},
        {"RefusedPhotoStampsNothingOfIt", {{"/photos", status(500)}}, PushOutcome::Failed, toPhotos, false, false, true},
        {"UnansweredPhotoStampsNothingOfIt", {{"/photos", NO_ANSWER}}, PushOutcome::Failed, toPhotos, false, false, true},
        {"RefusedLinkKeepsThePhotoUnsent", {{"/photo-sessions", status(500)}}, PushOutcome::Failed, all, false, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case seeds a new shoot whose filename carries the case number, so no stamp from an
        // earlier case can leak into a later one.
        const Shoot shoot = seedShoot(("IMG_" + std::to_string(++n) + ".CR3").c_str());
        FakeHttpClient client;
        script(client, c.replies);
        EXPECT_EQ(zq::pushPhoto(ctx(client), shoot.photo), c.outcome);
        EXPECT_EQ(posted(client), c.posted);
        // A record counts as sent here when its unsynced check is false.
        EXPECT_EQ(!zq::dbPhotoIsUnsynced(shoot.photo), c.photoSent);
        EXPECT_EQ(!zq::dbPhotoSessionIsUnsynced(shoot.photo), c.linkSent);
        EXPECT_EQ(!zq::dbCaptureSessionIsUnsynced(shoot.session), c.sessionSent);
        EXPECT_TRUE(tagUnsent(TagTarget::Photo, shoot.photo, "bride"));
        EXPECT_TRUE(tagUnsent(TagTarget::Session, shoot.session, "june"));
    }
}

TEST_F(PushOperations, HeldPhotoAndSessionLogTheirWarnings)
{
    const Shoot shoot = seedShoot();
    // Both the session and the photo are refused with 409, so the cascade goes on past the session
    // and the photo's own outcome is passed on.
    script(m_http, {{"/capture-sessions", status(409)}, {"/photos", status(409)}});
    EXPECT_EQ(zq::pushPhoto(ctx(), shoot.photo), PushOutcome::HeldByOtherAccount);
    EXPECT_EQ(m_log.count("zqsync: the server holds session " + shoot.session.str() +
                          " for another account - it stays local"),
              1u);
    EXPECT_EQ(
        m_log.count("zqsync: the server holds photo " + shoot.photo.str() + " for another account - it stays local"),
        1u);
}

TEST_F(PushOperations, PhotoThatCannotBeReadIsMissingAndPostsNothing)
{
    struct Case {
        const char* name;
        std::function<String()> seed;
        std::vector<std::string> syncedAt; // the photos row's stamp afterwards, when there is a row
    };
    // Two ways a photo cannot be read: no row at all, or a row whose camera is gone; the second
    // keeps its photos row with stamp "0", the first has no row to check.
    const Case cases[] = {
        {"UnknownPhoto", [] { return String("no-such-photo"); }, {}},
        {"PhotoWhoseCameraRowIsGone",
         [this] {
             const String photo = seedPhoto(seedCamera("77"));
             // Deletes by the serial "77" given to this case's camera, leaving the photo row
             // pointing at a camera that no longer exists.
             EXPECT_TRUE(dbExec("DELETE FROM cameras WHERE serial = '77';"));
             return photo;
         },
         {"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String photo = c.seed();
        FakeHttpClient client;
        EXPECT_EQ(zq::pushPhoto(ctx(client), photo), PushOutcome::Missing);
        EXPECT_TRUE(client.calls().empty());
        EXPECT_EQ(m_log.count("zqsync: photo " + photo.str() + " not found locally"), 1u);
        EXPECT_EQ(dbRows("SELECT synced_at FROM photos WHERE uuid = '" + photo.str() + "';"), c.syncedAt)
            << "a photo that could not be read stays unsent";
    }
}

TEST_F(PushOperations, LinkToAGoneSessionStillGoesWithThePhoto)
{
    const String photo = seedPhoto(seedCamera());
    // The link names a session with no local row; the session is skipped with a warning, as a gone
    // session counts as sent, and the link is posted and stamped.
    ASSERT_TRUE(zq::dbPhotoSessionSet({photo, "gone-session", 6000}));
    EXPECT_EQ(zq::pushPhoto(ctx(), photo), PushOutcome::Sent);
    EXPECT_EQ(posted(m_http), (std::vector<std::string>{"/camera-models", "/cameras", "/photos", "/photo-sessions"}));
    EXPECT_EQ(m_log.count("zqsync: capture session gone-session not found locally"), 1u);
    EXPECT_FALSE(zq::dbPhotoSessionIsUnsynced(photo));
}

// ---- what this run has had accepted ----

// One push after another against a memo, each with the change made before it: a prerequisite
// goes only when this run has not had its very bytes accepted, the record itself always.
TEST_F(PushOperations, CascadesLeaveOutWhatThisRunHadAcceptedAsItStands)
{
    const Shoot shoot = seedShoot("IMG_0001.CR3");
    const String next = seedPhoto(shoot.camera, "IMG_0002.CR3");
    ASSERT_TRUE(zq::dbPhotoSessionSet({next, shoot.session, 6100}));
    // A rendition of the second photo, used by the memo steps to show a rendition cascade leaving
    // out a photo already accepted.
    const int64_t rendition = insertRendition(next, zq::RENDITION_ORIGINAL, renditionPath("IMG_0002.CR3"));
    std::vector<uint32_t> counts(zq::HISTOGRAM_BINS, 0);
    counts[7] = 1;
    // A histogram for the first photo, used by the step that shows a changed camera being sent
    // again before it.
    ASSERT_TRUE(zq::dbHistogramRecord({shoot.photo, 1, counts, counts, counts, counts}));
    zq::PushMemo memo;
    zq::PushContext push = ctx();
    // One memo is shared by every step, so each step sees what all the earlier steps had accepted.
    push.memo = &memo;

    using Push = std::function<PushOutcome()>;
    const Push first = [&] { return zq::pushPhoto(push, shoot.photo); };
    const Push second = [&] { return zq::pushPhoto(push, next); };
    struct Step {
        const char* name;
        std::function<void()> change;
        Push push;
        std::vector<std::string> posted;
    };
    // Each step expects only the posts whose bytes the memo has not seen accepted: the renamed
    // session and the changed shutter count resend the session and the camera, and moving the
    // photo to "Studio" sends that new session and the link, but not the photo.
    const Step steps[] = {
        {"a first photo goes with all it needs",
         {},
         first,
         {"/camera-models", "/cameras", "/capture-sessions", "/photos", "/photo-sessions"}},
        {"the next photo of the session needs nothing sent again", {}, second, {"/photos", "/photo-sessions"}},
        {"a photo sent again goes itself, its link held", {}, second, {"/photos"}},
        {"a rendition leaves out its photo as sent",
         {},
         [&] { return zq::pushRendition(push, rendition); },
         {"/renditions"}},
        {"a session goes itself",
         {},
         [&] { return zq::pushCaptureSession(push, shoot.session); },
         {"/capture-sessions"}},
        {"a link that went with its photo is not sent again", {}, [&] { return zq::pushPhotoSession(push, next); }, {}},
        {"a camera goes itself and its counter",
         {},
         [&] { return zq::pushCamera(push, shoot.camera, true); },
         {"/cameras", "/camera-seqnums"}},
        {"a renamed session goes again",
         [] { ASSERT_TRUE(dbExec("UPDATE capture_sessions SET name = 'Wedding, day two';")); },
         second,
         {"/capture-sessions", "/photos"}},
        {"a camera whose count moved goes again",
         [&] { ASSERT_TRUE(zq::dbCameraSetShutterCount(shoot.camera, 1234)); },
         [&] { return zq::pushHistogram(push, shoot.photo); },
         {"/cameras", "/photo-histograms"}},
        {"a photo moved to another session goes with its new link",
         [&] {
             const String other = seedSession("Studio");
             ASSERT_TRUE(zq::dbPhotoSessionSet({next, other, 6200}));
         },
         [&] { return zq::pushRendition(push, rendition); },
         {"/capture-sessions", "/photo-sessions", "/renditions"}},
        {"a link moved back goes itself",
         [&] {
             ASSERT_TRUE(zq::dbPhotoSessionSet({next, shoot.session, 6300}));
         },
         [&] { return zq::pushPhotoSession(push, next); },
         {"/photo-sessions"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change)
            step.change();
        // Calls are cleared but the memo is not, so each step's expected list holds only the posts
        // it added.
        m_http.clearCalls();
        EXPECT_EQ(step.push(), PushOutcome::Sent);
        EXPECT_EQ(posted(m_http), step.posted);
    }
}

// A post the server did not accept may mean it lost what it was sent: the next cascade goes in
// full, whichever post it was.
TEST_F(PushOperations, AnyPostNotAcceptedMakesTheNextCascadeGoInFull)
{
    const Shoot shoot = seedShoot();
    ASSERT_TRUE(zq::dbRatingSet({shoot.photo, 4, 900, 0, 0}));
    const int64_t rendition = insertRendition(shoot.photo, zq::RENDITION_ORIGINAL, renditionPath("IMG_0001.CR3"));
    // The full cascade for a rendition of the seeded shoot: the photo is in a session, so both the
    // session and the link go too.
    const std::vector<std::string> everything = {"/camera-models", "/cameras",        "/capture-sessions",
                                                 "/photos",        "/photo-sessions", "/renditions"};
    using Push = std::function<PushOutcome(const zq::PushContext&)>;
    const Push rating = [&](const zq::PushContext& push) { return zq::pushRating(push, shoot.photo); };
    const Push photo = [&](const zq::PushContext& push) { return zq::pushPhoto(push, shoot.photo); };
    struct Case {
        const char* name;
        std::function<void()> change;
        Scripted failing;
        Push push;
    };
    // A 500, a 409, no answer and a 401 on the unrelated rating, a refused photo, and a refused
    // changed session: the test expects every one of these to end in Failed and to make the next
    // cascade go in full.
    const Case cases[] = {
        {"a server error on another record", {}, {"/ratings", status(500)}, rating},
        {"a record the server keeps for another account", {}, {"/ratings", status(409)}, rating},
        {"a broken exchange", {}, {"/ratings", NO_ANSWER}, rating},
        {"a refused token", {}, {"/ratings", status(401)}, rating},
        {"the photo itself refused", {}, {"/photos", status(500)}, photo},
        {"a changed prerequisite refused within a cascade",
         [] { ASSERT_TRUE(dbExec("UPDATE capture_sessions SET name = 'Wedding, day two';")); },
         {"/capture-sessions", status(503)},
         photo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zq::PushMemo memo;
        FakeHttpClient client;
        script(client, {});
        zq::PushContext push = ctx(client);
        push.memo = &memo;
        // The first rendition push fills the memo; the second must post only the rendition,
        // proving the memo holds everything before the failure is tried.
        ASSERT_EQ(zq::pushRendition(push, rendition), PushOutcome::Sent);
        client.clearCalls();
        ASSERT_EQ(zq::pushRendition(push, rendition), PushOutcome::Sent);
        ASSERT_EQ(posted(client), std::vector<std::string>{"/renditions"}) << "the memo was not filled";

        if (c.change)
            c.change();
        // The failing path is scripted again on the same client, and the fallback stays 200.
        script(client, {c.failing});
        EXPECT_EQ(c.push(push), PushOutcome::Failed);
        // Scripting the failing path back to 200 is needed because a scripted path keeps giving
        // its one reply; without it the full cascade would fail at the same post.
        client.script("POST", c.failing.path, {status(200)});
        client.clearCalls();
        EXPECT_EQ(zq::pushRendition(push, rendition), PushOutcome::Sent);
        // The whole cascade posts again although every prerequisite had been accepted before the
        // failure.
        EXPECT_EQ(posted(client), everything);
    }
}

TEST_F(PushOperations, PhotoSessionLinkGoesWithoutThePhoto)
{
    struct Case {
        const char* name;
        bool link;
        bool inSession;
        std::vector<Scripted> replies;
        PushOutcome outcome;
        std::vector<std::string> posted;
        bool linkSent;
    };
    // A photo with no link posts nothing; a link to no session goes alone; a 409 on the session
    // stamps the link without posting it; a refused session or a refused link leaves the link
    // unsent.
    const Case cases[] = {
        {"NoLinkSendsNothing", false, true, {}, PushOutcome::Sent, {}, false},
        {"LinkAfterItsSession", true, true, {}, PushOutcome::Sent, {"/capture-sessions", "/photo-sessions"}, true},
        {"LinkOutOfAnySessionAlone", true, false, {}, PushOutcome::Sent, {"/photo-sessions"}, true},
        {"SessionHeldElsewhereStampsTheLinkUnsent",
         true,
         true,
         {{"/capture-sessions", status(409)}},
         PushOutcome::HeldByOtherAccount,
         {"/capture-sessions"},
         true},
        {"RefusedSessionKeepsTheLinkBack",
         true,
         true,
         {{"/capture-sessions", status(503)}},
         PushOutcome::Failed,
         {"/capture-sessions"},
         false},
        {"RefusedLinkStaysUnsent",
         true,
         true,
         {{"/photo-sessions", status(422)}},
         PushOutcome::Failed,
         {"/capture-sessions", "/photo-sessions"},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String photo = seedPhoto(seedCamera(), ("IMG_" + std::to_string(++n) + ".CR3").c_str());
        if (c.link) {
            // An empty session uuid stands for a link out of any session, which posts the link
            // alone.
            ASSERT_TRUE(zq::dbPhotoSessionSet({photo, c.inSession ? seedSession() : String(), 6000}));
        }
        FakeHttpClient client;
        script(client, c.replies);
        EXPECT_EQ(zq::pushPhotoSession(ctx(client), photo), c.outcome);
        EXPECT_EQ(posted(client), c.posted);
        if (c.link) {
            EXPECT_EQ(!zq::dbPhotoSessionIsUnsynced(photo), c.linkSent);
        }
        // In every case the photo itself stays unsent: pushPhotoSession never posts the photo, and
        // this test expects no photo post at all.
        EXPECT_TRUE(zq::dbPhotoIsUnsynced(photo)) << "the photo itself is not pushed";
    }
}

TEST_F(PushOperations, CaptureSessionStampsItselfButNotItsTags)
{
    struct Case {
        const char* name;
        FakeHttpReply reply;
        PushOutcome outcome;
        bool sessionSent;
    };
    // 201 counts as accepted like 200, and 409 stamps the session while reporting
    // HeldByOtherAccount; a refusal or no answer stamps nothing.
    const Case cases[] = {
        {"TakenStampsTheSession", status(201), PushOutcome::Sent, true},
        {"HeldElsewhereStampsTheSession", status(409), PushOutcome::HeldByOtherAccount, true},
        {"RefusedStampsNothing", status(500), PushOutcome::Failed, false},
        {"UnansweredStampsNothing", NO_ANSWER, PushOutcome::Failed, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String session = seedSession(("Shoot " + std::to_string(++n)).c_str());
        ASSERT_TRUE(zq::dbTagAdd(TagTarget::Session, session, "studio", 10));
        ASSERT_TRUE(zq::dbTagAdd(TagTarget::Session, session, "dropped", 10));
        // The removed tag stays as a row in the tags table, so the session body must list only
        // live tags: "studio", not "dropped".
        ASSERT_TRUE(zq::dbTagRemove(TagTarget::Session, session, "dropped", 20));
        FakeHttpClient client;
        client.setFallback(c.reply);
        EXPECT_EQ(zq::pushCaptureSession(ctx(client), session), c.outcome);
        EXPECT_EQ(
            bodyPostedTo(client, "/capture-sessions"),
            zq::captureSessionJson(zq::dbCaptureSessionGet(session).value(), std::vector<String>{"studio"}).str());
        EXPECT_EQ(!zq::dbCaptureSessionIsUnsynced(session), c.sessionSent);
        // Both the live tag and the removal stay unsent after the session is accepted, because
        // each tag row goes by its own post.
        EXPECT_TRUE(tagUnsent(TagTarget::Session, session, "studio")) << "the tag goes by its own post";
        EXPECT_TRUE(tagUnsent(TagTarget::Session, session, "dropped"));
    }
}

TEST_F(PushOperations, GoneCaptureSessionCountsAsSentWithAWarning)
{
    // A session with no local row posts nothing and yields Sent, with one "not found locally"
    // warning, so a queue item for it ends at once.
    EXPECT_EQ(zq::pushCaptureSession(ctx(), "no-session"), PushOutcome::Sent);
    EXPECT_TRUE(m_http.calls().empty());
    EXPECT_EQ(m_log.count("zqsync: capture session no-session not found locally"), 1u);
}

// ---- ratings, histograms, tags ----

TEST_F(PushOperations, RatingIsStampedOnlyWhenTaken)
{
    const String photo = seedPhoto(seedCamera());
    ASSERT_TRUE(zq::dbRatingSet({photo, 4, 900, 0, 0}));
    struct Case {
        const char* name;
        FakeHttpReply reply;
        PushOutcome outcome;
        bool sent;
    };
    // The same rating serves all three cases, so the taken case comes last, after the two that
    // must find the rating still unsent.
    const Case cases[] = {
        {"RefusedStaysUnsent", status(500), PushOutcome::Failed, false},
        {"UnansweredStaysUnsent", NO_ANSWER, PushOutcome::Failed, false},
        {"TakenIsStamped", status(200), PushOutcome::Sent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient client;
        client.setFallback(c.reply);
        EXPECT_EQ(zq::pushRating(ctx(client), photo), c.outcome);
        // The rating's post goes alone, without the photo cascade before it.
        EXPECT_EQ(posted(client), std::vector<std::string>{"/ratings"}) << "a rating does not push its photo";
        EXPECT_EQ(bodyPostedTo(client, "/ratings"), zq::ratingJson(zq::dbRatingGet(photo).value()).str());
        EXPECT_EQ(!zq::dbRatingIsUnsynced(photo), c.sent);
    }
}

TEST_F(PushOperations, AbsentRatingOrHistogramSendsNothing)
{
    const String photo = seedPhoto(seedCamera());
    // With nothing of its kind stored, each push yields Sent without a post, so its queue items
    // end at once.
    EXPECT_EQ(zq::pushRating(ctx(), photo), PushOutcome::Sent);
    EXPECT_EQ(zq::pushHistogram(ctx(), photo), PushOutcome::Sent);
    EXPECT_EQ(zq::pushRenditionReleases(ctx(), photo), PushOutcome::Sent);
    EXPECT_EQ(zq::pushPhotoSession(ctx(), photo), PushOutcome::Sent);
    EXPECT_TRUE(m_http.calls().empty());
}

TEST_F(PushOperations, RefusedTokenIsReportedOncePerRefusedPost)
{
    const String photo = seedPhoto(seedCamera());
    ASSERT_TRUE(zq::dbRatingSet({photo, 4, 900, 0, 0}));
    // One bin set so the histogram row is not empty; which bin does not matter here.
    std::vector<uint32_t> counts(256, 0);
    counts[128] = 1;
    ASSERT_TRUE(zq::dbHistogramRecord({photo, 1, counts, counts, counts, counts}));
    struct Case {
        const char* name;
        int32_t code;
        std::function<PushOutcome(const zq::PushContext&)> push;
        std::vector<std::string> posted;
        int refused;
    };
    // Each 401 or 403 reply calls the refused callback once; a histogram push that is refused at
    // its very first post, the model, stops there, and 404 is no refusal.
    const Case cases[] = {
        {"UnauthorizedRating",
         401,
         [&](const zq::PushContext& c) { return zq::pushRating(c, photo); },
         {"/ratings"},
         1},
        {"ForbiddenRating", 403, [&](const zq::PushContext& c) { return zq::pushRating(c, photo); }, {"/ratings"}, 1},
        {"ForbiddenModelEndsTheHistogramsCascade",
         403,
         [&](const zq::PushContext& c) { return zq::pushHistogram(c, photo); },
         {"/camera-models"},
         1},
        {"NotFoundIsNoRefusal",
         404,
         [&](const zq::PushContext& c) { return zq::pushRating(c, photo); },
         {"/ratings"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpClient client;
        // Every path gets the same refusal, so any cascade stops at its first post.
        client.setFallback(status(c.code, "token?"));
        m_refused = 0;
        EXPECT_EQ(c.push(ctx(client)), PushOutcome::Failed);
        EXPECT_EQ(posted(client), c.posted);
        EXPECT_EQ(m_refused, c.refused);
        // Nothing is stamped in any case: the rating, the histogram and the photo all stay unsent.
        EXPECT_TRUE(zq::dbRatingIsUnsynced(photo));
        EXPECT_TRUE(zq::dbHistogramIsUnsynced(photo));
        EXPECT_TRUE(zq::dbPhotoIsUnsynced(photo));
    }
    // Across all four cases only one post drew a 401 on /ratings, so exactly one such line is
    // expected.
    EXPECT_EQ(m_log.count("zqsync: POST " + urlOf("/ratings") + " -> 401 (body: token?)"), 1u);
}

TEST_F(PushOperations, HistogramFollowsItsPhoto)
{
    struct Case {
        const char* name;
        std::vector<Scripted> replies;
        PushOutcome outcome;
        std::vector<std::string> posted;
        bool sent;
    };
    const std::vector<std::string> toPhoto = {"/camera-models", "/cameras", "/photos"};
    // The histogram goes after the photo; a 409 on the photo stamps the histogram without posting
    // it, and a refused photo or histogram leaves it unsent.
    const Case cases[] = {
        {"TakenAfterThePhoto",
         {},
         PushOutcome::Sent,
         {"/camera-models", "/cameras", "/photos", "/photo-histograms"},
         true},
        {"PhotoHeldElsewhereStampsItUnsent",
         {{"/photos", status(409)}},
         PushOutcome::HeldByOtherAccount,
         toPhoto,
         true},
        {"RefusedPhotoKeepsItBack", {{"/photos", status(500)}}, PushOutcome::Failed, toPhoto, false},
        {"RefusedHistogramStaysUnsent",
         {{"/photo-histograms", status(500)}},
         PushOutcome::Failed,
         {"/camera-models", "/cameras", "/photos", "/photo-histograms"},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String photo = seedPhoto(seedCamera(), ("IMG_" + std::to_string(++n) + ".CR3").c_str());
        std::vector<uint32_t> counts(256, 0);
        // A different bin per case, so each histogram body differs.
        counts[n] = 10;
        const zq::HistogramRow histogram{photo, 10, counts, counts, counts, counts};
        ASSERT_TRUE(zq::dbHistogramRecord(histogram));
        FakeHttpClient client;
        script(client, c.replies);
        EXPECT_EQ(zq::pushHistogram(ctx(client), photo), c.outcome);
        EXPECT_EQ(posted(client), c.posted);
        // The body is compared only where the histogram was posted at all.
        if (!client.callsTo("POST", "/photo-histograms").empty()) {
            EXPECT_EQ(bodyPostedTo(client, "/photo-histograms"), zq::histogramJson(histogram).str());
        }
        EXPECT_EQ(!zq::dbHistogramIsUnsynced(photo), c.sent);
    }
}

TEST_F(PushOperations, TagIsStampedOnlyWhenTaken)
{
    const String photo = seedPhoto(seedCamera());
    ASSERT_TRUE(zq::dbTagAdd(TagTarget::Photo, photo, "Portrait", 10));
    ASSERT_TRUE(zq::dbTagAdd(TagTarget::Photo, photo, "old", 10));
    ASSERT_TRUE(zq::dbTagRemove(TagTarget::Photo, photo, "old", 20));
    struct Case {
        const char* name;
        const char* tag;
        FakeHttpReply reply;
        PushOutcome outcome;
        bool sent;
    };
    // A removal is pushed as its own row and stamped when taken; the refused case comes before the
    // taken one, since both use the same live tag.
    const Case cases[] = {
        {"RefusedLiveTagStaysUnsent", "Portrait", status(500), PushOutcome::Failed, false},
        {"TakenLiveTagIsStamped", "Portrait", status(200), PushOutcome::Sent, true},
        {"TakenRemovalIsStamped", "old", status(200), PushOutcome::Sent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag text is unique among this test's rows, so the rowid lookup finds exactly one
        // row.
        const int64_t rowid = zqtest::dbInt("SELECT rowid FROM tags WHERE tag = '" + std::string(c.tag) + "';").value();
        const zq::TagRow row = zq::dbTagGetRow(rowid).value();
        FakeHttpClient client;
        client.setFallback(c.reply);
        EXPECT_EQ(zq::pushTag(ctx(client), row), c.outcome);
        EXPECT_EQ(bodyPostedTo(client, "/tags"), zq::tagJson(row).str());
        EXPECT_EQ(!tagUnsent(TagTarget::Photo, photo, c.tag), c.sent);
    }
}

// ---- renditions ----

TEST_F(PushOperations, RenditionSendsThumbnailBytesAfterItsPhoto)
{
    struct Case {
        const char* name;
        std::string_view kind;
        std::optional<std::string> file; // none: no file at the path
        bool folderAtPath;
        std::vector<Scripted> replies;
        PushOutcome outcome;
        std::vector<std::string> posted;
        bool bytesSent;
        bool uploadRecorded;
    };
    const std::vector<std::string> all = {"/camera-models", "/cameras", "/photos", "/renditions"};
    // Only a thumbnail's bytes go with its post, and only a non-empty one is recorded as an
    // upload; a thumbnail with no file yields Missing and posts nothing, while display and
    // original renditions post without reading any file.
    const Case cases[] = {
        {"ThumbnailBytesGoAndCountAsAnUpload",
         zq::RENDITION_THUMBNAIL,
         std::string("\xFF\xD8\x01\x02\xFF\xD9", 6),
         false,
         {},
         PushOutcome::Sent,
         all,
         true,
         true},
        {"EmptyThumbnailGoesWithoutBytes",
         zq::RENDITION_THUMBNAIL,
         std::string(),
         false,
         {},
         PushOutcome::Sent,
         all,
         false,
         false},
        {"GoneThumbnailIsMissingAndKeepsThePhotoBack",
         zq::RENDITION_THUMBNAIL,
         std::nullopt,
         false,
         {},
         PushOutcome::Missing,
         {},
         false,
         false},
        {"FolderWhereTheThumbnailWasIsMissing",
         zq::RENDITION_THUMBNAIL,
         std::nullopt,
         true,
         {},
         PushOutcome::Missing,
         {},
         false,
         false},
        {"DisplayCopyNeedsNoFile",
         zq::RENDITION_DISPLAY,
         std::nullopt,
         false,
         {},
         PushOutcome::Sent,
         all,
         false,
         false},
        {"OriginalSendsNoBytes",
         zq::RENDITION_ORIGINAL,
         std::string("raw"),
         false,
         {},
         PushOutcome::Sent,
         all,
         false,
         false},
        {"PhotoHeldElsewhereIsPassedOn",
         zq::RENDITION_THUMBNAIL,
         std::string("abc"),
         false,
         {{"/photos", status(409)}},
         PushOutcome::HeldByOtherAccount,
         {"/camera-models", "/cameras", "/photos"},
         false,
         false},
        {"RefusedPhotoKeepsTheRenditionBack",
         zq::RENDITION_THUMBNAIL,
         std::string("abc"),
         false,
         {{"/photos", status(500)}},
         PushOutcome::Failed,
         {"/camera-models", "/cameras", "/photos"},
         false,
         false},
        {"RefusedRenditionRecordsNoUpload",
         zq::RENDITION_THUMBNAIL,
         std::string("abc"),
         false,
         {{"/renditions", status(500)}},
         PushOutcome::Failed,
         all,
         true,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one name serves as both the photo's filename and the thumbnail file, so each case
        // has its own photo and its own file.
        const std::string name = "thumb-" + std::to_string(++n) + ".jpg";
        const String photo = seedPhoto(seedCamera(), name.c_str());
        const std::string path = renditionPath(name);
        // Cases with no file leave the path absent, so the Missing cases find nothing to read.
        if (c.file)
            zqtest::writeFile(path, std::vector<uint8_t>(c.file->begin(), c.file->end()));
        // A folder at the path stands for a path that exists but is no regular file, which the
        // test expects to count as missing.
        if (c.folderAtPath)
            std::filesystem::create_directories(path);
        const int64_t id = insertRendition(photo, c.kind, path);
        FakeHttpClient client;
        script(client, c.replies);
        const size_t mark = logMark();

        EXPECT_EQ(zq::pushRendition(ctx(client), id), c.outcome);
        EXPECT_EQ(posted(client), c.posted);
        if (!client.callsTo("POST", "/renditions").empty()) {
            // Where bytes are not sent, the expected body is built with an empty byte list, as the
            // pusher builds it.
            const std::string sent = c.bytesSent ? *c.file : std::string();
            const std::vector<uint8_t> bytes(sent.begin(), sent.end());
            EXPECT_EQ(bodyPostedTo(client, "/renditions"),
                      zq::renditionJson(zq::dbRenditionGet(id).value(), bytes).str());
        }
        // dbRows joins a row's columns with "|", so a six-byte thumbnail is expected as
        // "thumbnail|up|done|6|6"; a refused rendition records no upload although its bytes were
        // in the post.
        EXPECT_EQ(
            dbRows("SELECT kind, direction, outcome, bytes_done, bytes_total FROM transfers WHERE photo_uuid = '" +
                   photo.str() + "';"),
            c.uploadRecorded ? std::vector<std::string>{"thumbnail|up|done|" + std::to_string(c.file->size()) + "|" +
                                                        std::to_string(c.file->size())}
                             : std::vector<std::string>{});
        // The "bytes missing" line is expected exactly when the outcome is Missing, and names the
        // rendition id and path.
        EXPECT_EQ(countSince(mark, "zqsync: rendition " + std::to_string(id) + " bytes missing at " + path),
                  c.outcome == PushOutcome::Missing ? 1u : 0u);
        EXPECT_TRUE(zq::dbRenditionIsUnsynced(id)) << "the rendition's stamp is the pusher's";
        if (c.outcome == PushOutcome::Missing) {
            // A Missing rendition also keeps its photo back, since the cascade stops before the
            // photo is posted.
            EXPECT_TRUE(zq::dbPhotoIsUnsynced(photo));
        }
    }
}

// A sparse file: its size costs no disk.
TEST_F(PushOperations, OversizedThumbnailIsNotReadIntoMemory)
{
    const String photo = seedPhoto(seedCamera());
    const std::string path = renditionPath("huge.jpg");
    zqtest::writeFile(path, {0xFF, 0xD8});
    // Grows the file to one byte over the upload limit without writing the bytes, so the check
    // must go by the file's size rather than by reading it.
    std::filesystem::resize_file(path, zq::MAX_THUMBNAIL_UPLOAD_BYTES + 1);
    const int64_t id = insertRendition(photo, zq::RENDITION_THUMBNAIL, path);
    // Too large counts as Missing, and nothing is posted, not even the photo cascade.
    EXPECT_EQ(zq::pushRendition(ctx(), id), PushOutcome::Missing);
    EXPECT_TRUE(m_http.calls().empty());
    EXPECT_EQ(m_log.count("zqsync: rendition " + std::to_string(id) + " at " + path + " is " +
                          std::to_string(zq::MAX_THUMBNAIL_UPLOAD_BYTES + 1) + " bytes - too large to send"),
              1u);
}

TEST_F(PushOperations, UnknownRenditionIsMissingAndPostsNothing)
{
    // No rendition has id 4242 in a fresh library, so the push yields Missing without posting.
    EXPECT_EQ(zq::pushRendition(ctx(), 4242), PushOutcome::Missing);
    EXPECT_TRUE(m_http.calls().empty());
}

TEST_F(PushOperations, ReleaseSendsOnlyKindsNoLongerHeldAndEmptiesTheQueue)
{
    const String photo = "photo-r";
    // Three kinds are queued for this photo, at 1, 2 and 3, and one for another photo, whose queue
    // must survive untouched.
    queueRelease(photo, "original-display", 1);
    queueRelease(photo, "original-thumbnail", 2);
    queueRelease(photo, "original", 3);
    queueRelease("another-photo", "original", 4);
    // The photo holds a thumbnail rendition again, so the test expects the queued
    // "original-thumbnail" to leave the post and the queue.
    insertRendition(photo, zq::RENDITION_THUMBNAIL, renditionPath("held-again.jpg"));

    EXPECT_EQ(zq::pushRenditionReleases(ctx(), photo), PushOutcome::Sent);
    EXPECT_EQ(bodyPostedTo(m_http, "/rendition-releases"),
              zq::renditionReleaseJson(photo, std::vector<String>{"original-display", "original"}).str());
    // After an accepted post the photo's queue is empty: the sent kinds go, and so does the kind
    // held again, which was never sent.
    EXPECT_TRUE(zq::dbRenditionReleaseKinds(photo).empty()) << "the kind held again is dropped unsent";
    EXPECT_EQ(zq::dbRenditionReleaseKinds("another-photo"), std::vector<String>{"original"});
}

TEST_F(PushOperations, ReleaseOfKindsAllHeldAgainPostsNothing)
{
    const String photo = "photo-h";
    queueRelease(photo, "original-thumbnail", 1);
    insertRendition(photo, zq::RENDITION_THUMBNAIL, renditionPath("back.jpg"));
    // Every queued kind is held again, so no post is made, yet the queue is still emptied and the
    // push yields Sent.
    EXPECT_EQ(zq::pushRenditionReleases(ctx(), photo), PushOutcome::Sent);
    EXPECT_TRUE(m_http.calls().empty());
    EXPECT_TRUE(zq::dbRenditionReleaseKinds(photo).empty());
}

TEST_F(PushOperations, ReleaseAnswersDecideWhetherTheQueueIsKept)
{
    struct Case {
        const char* name;
        FakeHttpReply reply;
        PushOutcome outcome;
        bool dropped;
    };
    // Any 2xx drops the queue; among 4xx only 401, 402, 403, 408 and 429 keep it, while every
    // other client error, 430 and 499 included, drops it for good; 3xx and 5xx keep it, and no
    // answer yields Unreachable.
    const Case cases[] = {
        {"TakenEmptiesTheQueue", status(200), PushOutcome::Sent, true},
        {"BadRequestIsRefusedForGood", status(400), PushOutcome::Sent, true},
        {"UnauthorizedIsKept", status(401), PushOutcome::Failed, false},
        {"PaymentRequiredIsKept", status(402), PushOutcome::Failed, false},
        {"ForbiddenIsKept", status(403), PushOutcome::Failed, false},
        {"NotFoundIsRefusedForGood", status(404), PushOutcome::Sent, true},
        {"ProxyAuthenticationIsRefusedForGood", status(407), PushOutcome::Sent, true},
        {"RequestTimeoutIsKept", status(408), PushOutcome::Failed, false},
        {"ConflictIsRefusedForGood", status(409), PushOutcome::Sent, true},
        {"UnprocessableIsRefusedForGood", status(422), PushOutcome::Sent, true},
        {"PreconditionRequiredIsRefusedForGood", status(428), PushOutcome::Sent, true},
        {"TooManyRequestsIsKept", status(429), PushOutcome::Failed, false},
        {"FirstStatusAfterTooManyIsRefusedForGood", status(430), PushOutcome::Sent, true},
        {"LastClientErrorIsRefusedForGood", status(499), PushOutcome::Sent, true},
        {"ServerErrorIsKept", status(500), PushOutcome::Failed, false},
        {"UnavailableIsKept", status(503), PushOutcome::Failed, false},
        {"RedirectIsKept", status(302), PushOutcome::Failed, false},
        {"NoAnswerIsUnreachableAndKept", NO_ANSWER, PushOutcome::Unreachable, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own photo uuid, so the queues of earlier cases are not seen.
        const String photo = "photo-" + std::to_string(++n);
        queueRelease(photo, "original-display", 1);
        queueRelease(photo, "original", 2);
        FakeHttpClient client;
        client.setFallback(c.reply);
        const size_t mark = logMark();
        EXPECT_EQ(zq::pushRenditionReleases(ctx(client), photo), c.outcome);
        EXPECT_EQ(posted(client), std::vector<std::string>{"/rendition-releases"});
        EXPECT_EQ(zq::dbRenditionReleaseKinds(photo),
                  c.dropped ? std::vector<String>{} : (std::vector<String>{"original-display", "original"}));
        // A drop on any answer other than 200 is a refusal for good, which logs one "dropped"
        // line; the accepted case logs none.
        const bool refusedForGood = c.dropped && c.outcome == PushOutcome::Sent && c.reply.status != 200;
        EXPECT_EQ(
            countSince(mark, "zqsync: the server will not take the release of photo " + photo.str() + " - dropped"),
            refusedForGood ? 1u : 0u);
    }
}

// ---- a change made while its record is in flight ----

TEST_F(PushOperations, ChangeDuringTheExchangeLeavesTheRecordUnsent)
{
    struct Case {
        const char* name;
        const char* path; // the post during which the change lands
        std::function<void(const Shoot&)> change;
        std::function<PushOutcome(const zq::PushContext&, const Shoot&)> push;
        std::function<bool(const Shoot&)> unsent;
    };
    const auto pushPhoto = [](const zq::PushContext& c, const Shoot& s) { return zq::pushPhoto(c, s.photo); };
    // Each change lands while the named post is in flight: the test expects the push to yield
    // Sent, since the server took what it was sent, but the changed record to stay unsent, so the
    // change still goes later.
    const Case cases[] = {
        {"PhotoDeleted", "/photos", [](const Shoot& s) { ASSERT_TRUE(zq::dbPhotoDelete(s.photo, 9000)); }, pushPhoto,
         [](const Shoot& s) { return zq::dbPhotoIsUnsynced(s.photo); }},
        {"PhotoTagged", "/photos",
         [](const Shoot& s) { ASSERT_TRUE(zq::dbTagAdd(TagTarget::Photo, s.photo, "groom", 9000)); }, pushPhoto,
         [](const Shoot& s) {
             // A tag added during the photo's post must leave both the photo, whose body lists its
             // tags, and the new tag unsent.
             return zq::dbPhotoIsUnsynced(s.photo) && tagUnsent(TagTarget::Photo, s.photo, "groom");
         }},
        {"PhotoTagRemoved", "/photos",
         [](const Shoot& s) { ASSERT_TRUE(zq::dbTagRemove(TagTarget::Photo, s.photo, "bride", 9000)); }, pushPhoto,
         [](const Shoot& s) { return tagUnsent(TagTarget::Photo, s.photo, "bride"); }},
        {"LinkMoved", "/photo-sessions",
         [](const Shoot& s) {
             // An empty session uuid moves the photo out of any session while the link's post is
             // in flight.
             ASSERT_TRUE(zq::dbPhotoSessionSet({s.photo, String(), 9000}));
         },
         pushPhoto, [](const Shoot& s) { return zq::dbPhotoSessionIsUnsynced(s.photo); }},
        {"SessionDeleted", "/capture-sessions",
         [](const Shoot& s) { ASSERT_TRUE(zq::dbCaptureSessionDelete(s.session, 9000)); },
         [](const zq::PushContext& c, const Shoot& s) { return zq::pushCaptureSession(c, s.session); },
         [](const Shoot& s) { return zq::dbCaptureSessionIsUnsynced(s.session); }},
        {"RatingChanged", "/ratings",
         [](const Shoot& s) {
             ASSERT_TRUE(zq::dbRatingSet({s.photo, 1, 9000, 0, 0}));
         },
         [](const zq::PushContext& c, const Shoot& s) { return zq::pushRating(c, s.photo); },
         [](const Shoot& s) { return zq::dbRatingIsUnsynced(s.photo); }},
        {"TagRemoved", "/tags",
         [](const Shoot& s) { ASSERT_TRUE(zq::dbTagRemove(TagTarget::Photo, s.photo, "bride", 9000)); },
         [](const zq::PushContext& c, const Shoot& s) {
             // The photo carries only the "bride" tag, so the lookup by target uuid finds its one
             // row, read before the post during which it is removed.
             const int64_t rowid =
                 zqtest::dbInt("SELECT rowid FROM tags WHERE target_uuid = '" + s.photo.str() + "';").value();
             return zq::pushTag(c, zq::dbTagGetRow(rowid).value());
         },
         [](const Shoot& s) { return tagUnsent(TagTarget::Photo, s.photo, "bride"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shoot shoot = seedShoot(("IMG_" + std::to_string(++n) + ".CR3").c_str());
        // A rating is set on every shoot so the rating case has something to push; other cases
        // ignore it.
        ASSERT_TRUE(zq::dbRatingSet({shoot.photo, 4, 900, 0, 0}));
        HookedHttpClient client;
        client.setFallback(status(200));
        bool changed = false;
        // Fires at most once, on the first post to the case's path, so a later post in the same
        // cascade does not change the library again.
        client.during = [&](std::string_view url) {
            if (!changed && url == urlOf(c.path)) {
                changed = true;
                c.change(shoot);
            }
        };
        EXPECT_EQ(c.push(ctx(client), shoot), PushOutcome::Sent) << "the server took what was sent";
        // Proves the path was posted at all; otherwise the case would pass without any change
        // having landed mid-exchange.
        ASSERT_TRUE(changed);
        EXPECT_TRUE(c.unsent(shoot)) << "the change would never be sent";
    }
}

} // namespace
