// Serving the relay's fetches against a real library, files in a temporary folder and the
// in-memory HTTP client: which envelopes are taken, what each kind of fetch sends (the preview
// chain above all), the error answers, and the upload records. Test thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "db/db_cameras.h"
#include "db/db_renditions.h"
#include "support/camera_files.h"
#include "support/camera_jpeg.h"
#include "support/fake_http_client.h"
#include "support/heif_encode.h"
#include "support/jpeg_builder.h"
#include "support/library_fixture.h"
#include "sync/pull_listings.h"
#include "sync/relay_fetch.h"

namespace {

using zq::EnvelopeRead;
using zq::String;
using zqtest::Blob;
using zqtest::dbRows;
using zqtest::FakeHttpCall;
using zqtest::FakeHttpClient;
using zqtest::FakeHttpReply;

// The one photo the fixture records. The "a photo uuid one short" case drops this string's first
// character.
const char* const RELAY_PHOTO = "01900000-0000-7000-8000-000000000001";
// TearDown checks every log line for this text, so any test of the fixture fails if a served fetch
// logs the token.
const char* const RELAY_TOKEN = "tok-2f71c0de";
// The address serve()'s default base and the result path must join to; the first file test checks
// it whole, with exactly one slash between them.
const char* const RESULT_URL = "https://sync.example.test/api/device/fetch-result";

// readFetchEnvelope is run alone, with no library. Its three answers are Fetch, NotFetch and
// Malformed. NotFetch covers text that is not a top-level object whose type is "fetch". Malformed
// covers a fetch whose request id, photo uuid or kind is missing or bad.
TEST(RelayEnvelope, OnlyWellFormedFetchesAreTaken)
{
    const std::string uuid = RELAY_PHOTO;
    // Each fetch text opens with the type member and adds the rest after it; the reordered case is
    // written out in full instead.
    const auto fetch = [&](const std::string& members) { return R"({"type":"fetch",)" + members + "}"; };
    // Exactly MAX_RELAY_REQUEST_ID characters, which is taken. The same id plus one "r" is
    // refused, so the limit counts as allowed.
    const std::string longId(zq::MAX_RELAY_REQUEST_ID, 'r');
    struct Case {
        const char* name;
        std::string text;
        EnvelopeRead read;
        std::string requestId; // for a fetch
    };
    // A request id must be a non-empty string within the length limit, with no CR or LF and only
    // ASCII. The id is later sent back as the X-Relay-Request-Id header. The photo uuid must have
    // the full uuid shape, so a path or a shortened uuid is refused. A kind holding a control
    // character is also refused.
    const Case cases[] = {
        {"a fetch", fetch(R"("request_id":"r-1","photo_uuid":")" + uuid + R"(","kind":"original")"),
         EnvelopeRead::Fetch, "r-1"},
        {"members in any order, blanks and extra members",
         R"( { "kind" : "original-display", "x":[1,{"y":2}], "photo_uuid":")" + uuid +
             R"(", "request_id":"r 2", "type":"fetch" } )",
         EnvelopeRead::Fetch, "r 2"},
        {"an escaped quote is read as a quote, not cut",
         fetch(R"("request_id":"a\"b","photo_uuid":")" + uuid + R"(","kind":"original")"), EnvelopeRead::Fetch, "a\"b"},
        {"a request id of the longest length",
         fetch(R"("request_id":")" + longId + R"(","photo_uuid":")" + uuid + R"(","kind":"original")"),
         EnvelopeRead::Fetch, longId},
        {"a change notice", R"({"type":"changed"})", EnvelopeRead::NotFetch, ""},
        {"no type", R"({"request_id":"r","photo_uuid":")" + uuid + R"(","kind":"original"})", EnvelopeRead::NotFetch,
         ""},
        {"a type nested deeper", R"({"m":{"type":"fetch"}})", EnvelopeRead::NotFetch, ""},
        {"not JSON", "type=fetch", EnvelopeRead::NotFetch, ""},
        {"an array", R"([{"type":"fetch"}])", EnvelopeRead::NotFetch, ""},
        {"no request id", fetch(R"("photo_uuid":")" + uuid + R"(","kind":"original")"), EnvelopeRead::Malformed, ""},
        {"an empty request id", fetch(R"("request_id":"","photo_uuid":")" + uuid + R"(","kind":"original")"),
         EnvelopeRead::Malformed, ""},
        {"a request id one too long",
         fetch(R"("request_id":")" + longId + R"(r","photo_uuid":")" + uuid + R"(","kind":"original")"),
         EnvelopeRead::Malformed, ""},
        {"a request id breaking a header line",
         fetch(R"("request_id":"r\r\nX-Evil: 1","photo_uuid":")" + uuid + R"(","kind":"original")"),
         EnvelopeRead::Malformed, ""},
        {"a request id that is not ASCII",
         fetch(R"("request_id":"r\u00e9","photo_uuid":")" + uuid + R"(","kind":"original")"), EnvelopeRead::Malformed,
         ""},
        {"a request id that is a number", fetch(R"("request_id":7,"photo_uuid":")" + uuid + R"(","kind":"original")"),
         EnvelopeRead::Malformed, ""},
        {"a photo uuid that is a path", fetch(R"("request_id":"r","photo_uuid":"../../etc/passwd","kind":"original")"),
         EnvelopeRead::Malformed, ""},
        {"a photo uuid one short",
         fetch(R"("request_id":"r","photo_uuid":")" + uuid.substr(1) + R"(","kind":"original")"),
         EnvelopeRead::Malformed, ""},
        {"no kind", fetch(R"("request_id":"r","photo_uuid":")" + uuid + R"(")"), EnvelopeRead::Malformed, ""},
        {"a kind with a control character",
         fetch(R"("request_id":"r","photo_uuid":")" + uuid + R"(","kind":"orig\u0000inal")"), EnvelopeRead::Malformed,
         ""},
    };
    for (const Case& c : cases) {
        const zq::EnvelopeReading reading = zq::readFetchEnvelope(c.text);
        EXPECT_EQ(reading.read, c.read) << c.name;
        // The fields are compared only when both the expected and the actual read are Fetch, so a
        // wrong read is reported once by the check above.
        if (c.read == EnvelopeRead::Fetch && reading.read == EnvelopeRead::Fetch) {
            EXPECT_EQ(reading.envelope.requestId.str(), c.requestId) << c.name;
            EXPECT_EQ(reading.envelope.photoUuid.str(), uuid) << c.name;
        }
    }
}

// Only the text after the last dot counts, matched in any case. "x.jpg.tmp" is therefore
// octet-stream, and a dot in a folder name plays no part. A name with no extension, or one ending
// in a dot, falls back to application/octet-stream.
TEST(RelayMime, ByTheLastExtensionWhateverItsCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"IMG_0001.JPG", "image/jpeg"},
        {"/photos/a.b/IMG.0001.JpEg", "image/jpeg"},
        {"x.heic", "image/heif"},
        {"x.HIF", "image/heif"},
        {"x.heif", "image/heif"},
        {"x.png", "image/png"},
        {"x.CR3", "image/x-raw"},
        {"x.rw2", "image/x-raw"},
        {"x.dng", "image/x-raw"},
        {"x.jpg.tmp", "application/octet-stream"},
        {"IMG_0001", "application/octet-stream"},
        {"IMG_0001.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(zq::mimeTypeOfPath(name), type) << name;
}

// A real library with one camera and one remote photo, and no renditions. Each test adds the
// renditions it needs, with their files written under m_files, and answers fetches through the
// in-memory client.
class RelayFetchTest : public zqtest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The camera uuid the recorded photo points at.
        m_camera = *zq::dbCameraUpsert({String(), "Maker", "Body"}, "1");
        // serve() always names this photo, so every rendition addRendition inserts belongs to the
        // photo being fetched.
        ASSERT_TRUE(
            zq::recordRemotePhoto({String(RELAY_PHOTO), m_camera, 1, "IMG_0001.JPG", 1, 1, 1, 1, "c1", 0, 0, 0}));
        m_files = m_dir / "files";
        std::filesystem::create_directories(m_files);
    }

    void TearDown() override
    {
        // Runs after every test of the fixture, before the base teardown. The base teardown comes
        // last, so the log is still there to be scanned.
        for (const zqtest::LogLine& line : m_log.lines())
            EXPECT_EQ(line.text.find(RELAY_TOKEN), std::string::npos) << "the token reached the log: " << line.text;
        LibraryFixture::TearDown();
    }

    // A rendition of the photo; its file is written unless `bytes` is null.
    std::string addRendition(const std::string& kind, const std::string& name, const std::optional<Blob>& bytes,
                             uint8_t format, uint32_t width = 0, uint32_t height = 0)
    {
        // The row stores this path even when no file is written, which is how the "file missing"
        // cases get a rendition whose file is absent.
        const std::string path = (m_files / name).string();
        if (bytes)
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        zq::RenditionRow row;
        row.photoUuid = String(RELAY_PHOTO);
        row.kind = String(kind);
        // With no file the recorded size is 0, and width and height stay 0 unless given.
        row.byteSize = bytes ? static_cast<int64_t>(bytes->size()) : 0;
        row.width = width;
        row.height = height;
        row.path = String(path);
        row.format = format;
        EXPECT_TRUE(zq::dbRenditionInsert(row));
        return path;
    }

    // Hands a fetch straight to handleRelayFetch, with no relay socket. The fetch always carries
    // request id "req-9" and RELAY_PHOTO. The tests expect true only when a file or a made preview
    // was posted and taken, and false for every error answer.
    bool serve(const std::string& kind, const std::string& base = "https://sync.example.test/")
    {
        const zq::FetchEnvelope fetch{String("req-9"), String(RELAY_PHOTO), String(kind)};
        return zq::handleRelayFetch(fetch, zq::RelayServer{base, RELAY_TOKEN, http});
    }

    // Only the posts to the result path, in the order they were made.
    std::vector<FakeHttpCall> results() const { return http.callsTo("POST", "/api/device/fetch-result"); }
    static std::string header(const FakeHttpCall& call, const std::string& name)
    {
        for (const auto& [key, value] : call.headers)
            if (key == name)
                return value;
        return "<none>";
    }
    // kind|direction|outcome|reason|bytes_done|bytes_total of every transfer.
    static std::vector<std::string> transfers()
    {
        // Each row joins its columns with '|', so an empty reason shows as "||".
        return dbRows("SELECT kind, direction, outcome, reason, bytes_done, bytes_total FROM transfers");
    }

    FakeHttpClient http;
    String m_camera;
    std::filesystem::path m_files;
};

// A file of 1.5 pieces plus 17 bytes must be split across pieces. The body is compared byte for
// byte, and the pattern i*7 (mod 256) makes a lost or reordered piece show up.
TEST_F(RelayFetchTest, AFileGoesFromDiskWithItsTypeRequestIdAndUploadRecord)
{
    // Larger than one upload piece, so it goes out in several.
    Blob raw(3 * zq::kHttpUploadPiece / 2 + 17);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i * 7);
    // The content type comes from the ".CR3" extension (image/x-raw), not from the format number.
    addRendition("original", "IMG_0001.CR3", raw, 2);
    // One scripted 200 reply; a second post to this path would get no scripted answer.
    http.script("POST", "/api/device/fetch-result", {{200, ""}});

    EXPECT_TRUE(serve("original"));
    const auto calls = results();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, RESULT_URL) << "one '/' between the base and the path";
    EXPECT_EQ(calls[0].token, RELAY_TOKEN);
    EXPECT_EQ(calls[0].contentType, "image/x-raw");
    EXPECT_EQ(header(calls[0], "X-Relay-Request-Id"), "req-9");
    EXPECT_EQ(header(calls[0], "X-Relay-Error"), "<none>");
    EXPECT_EQ(calls[0].body, std::string(raw.begin(), raw.end()));
    // Both byte columns hold the file's full size once the upload is done, and the reason stays
    // empty.
    const std::string size = std::to_string(raw.size());
    EXPECT_EQ(transfers(), std::vector<std::string>{"original|up|done||" + size + "|" + size});
    EXPECT_EQ(
        m_log.count("zqsync/relay: served photo " + std::string(RELAY_PHOTO) + " kind=original (" + size + " bytes)"),
        1u);
}

// Two routes end in the same not-found answer. "original" has no row at all, and
// "original-display" has a row whose file was never written. Each is answered with one post that
// has an empty body, an octet-stream type and exactly the two relay headers, and nothing is
// recorded as a transfer.
TEST_F(RelayFetchTest, AMissingRenditionOrFileIsAnsweredNotFound)
{
    addRendition("original-display", "gone.jpg", std::nullopt, 1);
    struct Case {
        const char* kind;
        const char* line;
    };
    const Case cases[] = {
        {"original", "zqsync/relay: no rendition kind=original for photo "},
        {"original-display", "zqsync/relay: file missing at "},
    };
    for (const Case& c : cases) {
        // Calls are cleared per case, but log lines build up, so the log check looks for any line
        // that starts with the expected prefix.
        http.clearCalls();
        EXPECT_FALSE(serve(c.kind)) << c.kind;
        const auto calls = results();
        ASSERT_EQ(calls.size(), 1u) << c.kind;
        EXPECT_TRUE(calls[0].body.empty()) << c.kind;
        EXPECT_EQ(calls[0].contentType, "application/octet-stream") << c.kind;
        const std::vector<std::pair<std::string, std::string>> headers{{"X-Relay-Request-Id", "req-9"},
                                                                       {"X-Relay-Error", "not-found"}};
        EXPECT_EQ(calls[0].headers, headers) << c.kind;
        bool logged = false;
        for (const zqtest::LogLine& line : m_log.lines())
            logged = logged || line.text.starts_with(c.line);
        EXPECT_TRUE(logged) << c.kind;
    }
    EXPECT_TRUE(transfers().empty()) << "nothing was sent";
}

// Three outcomes of the file's own post: 413, another HTTP status, or no answer. A status is
// followed by an error answer on the same path; no answer is only recorded. Each outcome leaves
// one failed transfer row, with a reason of its own.
TEST_F(RelayFetchTest, ARefusedUploadIsAnsweredAndRecordedAFailedExchangeOnlyRecorded)
{
    const Blob jpeg = zqtest::cameraLikeJpeg(64, 48);
    // The transfer row is recorded under kind "thumbnail" for this "original-thumbnail" rendition.
    addRendition("original-thumbnail", "t.jpg", jpeg, 1);
    const std::string size = std::to_string(jpeg.size());
    struct Case {
        const char* name;
        std::optional<int32_t> status;
        std::string errorAnswer; // empty: none posted
        std::string reason;
        size_t tooLargeLines;
    };
    const Case cases[] = {
        {"too large", 413, "upload-rejected-413", "The server refused the file as too large", 1},
        {"another refusal", 500, "upload-rejected-500", "The server refused the file (HTTP 500)", 0},
        {"no answer", std::nullopt, "", "The server could not be reached", 0},
    };
    // The "too large" hint is expected only after a 413; the size in it is the thumbnail's byte
    // count.
    const std::string tooLarge = "zqsync/relay: the server (or its proxy) refused " + size +
                                 " bytes as too large - check nginx client_max_body_size";
    for (const Case& c : cases) {
        http.clearCalls();
        // Emptied each case so the single row checked is this case's.
        zqtest::dbExec("DELETE FROM transfers");
        // Counted before the case because the log keeps the lines of earlier cases.
        const size_t tooLargeBefore = m_log.count(tooLarge);
        // The file's post gets the status; an error answer after it is taken.
        http.script("POST", "/api/device/fetch-result", {{c.status, ""}, {200, ""}});
        EXPECT_FALSE(serve("original-thumbnail")) << c.name;
        const auto calls = results();
        ASSERT_EQ(calls.size(), c.errorAnswer.empty() ? 1u : 2u) << c.name;
        if (!c.errorAnswer.empty()) {
            EXPECT_EQ(header(calls[1], "X-Relay-Error"), c.errorAnswer) << c.name;
            EXPECT_EQ(header(calls[1], "X-Relay-Request-Id"), "req-9") << c.name;
            EXPECT_TRUE(calls[1].body.empty()) << c.name;
        }
        if (c.status) {
            const std::string refused =
                "zqsync/relay: POST " + std::string(RESULT_URL) + " -> " + std::to_string(*c.status);
            EXPECT_EQ(m_log.count(refused), 1u) << c.name;
        }
        EXPECT_EQ(m_log.count(tooLarge) - tooLargeBefore, c.tooLargeLines) << c.name;
        const auto rows = transfers();
        ASSERT_EQ(rows.size(), 1u) << c.name;
        // Only the start of the row is checked; the byte columns after the reason are left free.
        EXPECT_TRUE(rows[0].starts_with("thumbnail|up|failed|" + c.reason + "|")) << c.name << ": " << rows[0];
    }
}

// The preview chain: which source answers "original-preview", and with what.
TEST_F(RelayFetchTest, APreviewComesFromTheFirstSourceThatServes)
{
    // Sizes and the last argument differ, so comparing the body tells which source was sent.
    const Blob display = zqtest::cameraLikeJpeg(80, 60, 90, 1);
    const Blob cameraPreview = zqtest::cameraLikeJpeg(72, 48, 90, 2);
    const Blob jpegOriginal = zqtest::cameraLikeJpeg(96, 64, 90, 3);
    // A camera file carrying a display-sized preview, recorded as a raw original.
    const Blob raw = zqtest::buildCameraJpeg({}, zqtest::encodeJpeg(2400, 1600), {zqtest::encodeJpeg(1620, 1080)});
    // 5000 copies of one byte value: no image can be found in it.
    const Blob noImage(5000, 0x5A);
    // Cases that need a HEIF file are skipped when no HEVC encoder is present, and heifPreview
    // stays empty.
    const bool heif = zqtest::hasHevcEncoder();
    const Blob heifPreview = heif ? zqtest::encodeHeif({64, 48, 0, {}}) : Blob{};

    struct Source {
        const char* kind;
        const char* name;
        const Blob* bytes; // null: the file is missing
        uint8_t format;
    };
    enum class Sent { Bytes, MadeJpeg, Error };
    struct Case {
        const char* name;
        std::vector<Source> sources;
        Sent sent;
        const Blob* bytes;       // for Sent::Bytes
        std::string typeOrError; // the content type, or the error code
        bool needsHeif = false;
    };
    // The preference shown is the display copy, then the camera preview, then the original. A
    // source whose file is gone is passed over. A HEIF preview or a raw original is turned into a
    // JPEG, while a JPEG original goes as it is. When no source serves, the answer is "no-preview"
    // if an original exists but gives no image, and "not-found" otherwise.
    const Case cases[] = {
        {"the display copy before a camera preview and the original",
         {{"original", "o.jpg", &jpegOriginal, 1},
          {"original-preview", "p.jpg", &cameraPreview, 1},
          {"original-display", "d.jpg", &display, 1}},
         Sent::Bytes,
         &display,
         "image/jpeg"},
        {"a camera preview before the original",
         {{"original", "o.jpg", &jpegOriginal, 1}, {"original-preview", "p.JPG", &cameraPreview, 1}},
         Sent::Bytes,
         &cameraPreview,
         "image/jpeg"},
        {"a display copy whose file is gone is passed over",
         {{"original-display", "gone.jpg", nullptr, 1}, {"original", "o.jpg", &jpegOriginal, 1}},
         Sent::Bytes,
         &jpegOriginal,
         "image/jpeg"},
        {"a HEIF camera preview is sent as a JPEG made from it",
         {{"original-preview", "p.heic", &heifPreview, 3}},
         Sent::MadeJpeg,
         nullptr,
         "image/jpeg",
         true},
        {"a JPEG original is sent as it is",
         {{"original", "o.jpg", &jpegOriginal, 1}},
         Sent::Bytes,
         &jpegOriginal,
         "image/jpeg"},
        {"a raw original gives a preview made from it",
         {{"original", "o.dng", &raw, 2}},
         Sent::MadeJpeg,
         nullptr,
         "image/jpeg"},
        {"an original no preview can be made of",
         {{"original", "o.dng", &noImage, 2}},
         Sent::Error,
         nullptr,
         "no-preview"},
        {"a raw original whose file is gone",
         {{"original", "gone.dng", nullptr, 2}},
         Sent::Error,
         nullptr,
         "not-found"},
        {"nothing at all", {}, Sent::Error, nullptr, "not-found"},
    };
    for (const Case& c : cases) {
        if (c.needsHeif && !heif)
            continue;
        // Each case starts from no renditions and no transfers, so only its own sources can
        // answer.
        zqtest::dbExec("DELETE FROM renditions");
        zqtest::dbExec("DELETE FROM transfers");
        http.clearCalls();
        http.script("POST", "/api/device/fetch-result", {{200, ""}});
        for (const Source& s : c.sources)
            addRendition(s.kind, s.name, s.bytes ? std::optional<Blob>(*s.bytes) : std::nullopt, s.format, 80, 60);

        // True exactly when bytes were posted; every error case returns false.
        EXPECT_EQ(serve("original-preview"), c.sent != Sent::Error) << c.name;
        const auto calls = results();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        if (c.sent == Sent::Error) {
            EXPECT_EQ(header(calls[0], "X-Relay-Error"), c.typeOrError) << c.name;
            EXPECT_TRUE(transfers().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(calls[0].contentType, c.typeOrError) << c.name;
        if (c.sent == Sent::Bytes) {
            EXPECT_EQ(calls[0].body, std::string(c.bytes->begin(), c.bytes->end())) << c.name;
        } else {
            // A made JPEG is checked only by its FF D8 start-of-image marker, since its exact
            // bytes are not fixed. The size check keeps the substr within the body.
            ASSERT_GE(calls[0].body.size(), 4u) << c.name;
            EXPECT_EQ(calls[0].body.substr(0, 2), "\xFF\xD8") << c.name << ": a JPEG";
        }
        const auto rows = transfers();
        ASSERT_EQ(rows.size(), 1u) << c.name;
        // A served preview is recorded as a "display" transfer whichever source answered.
        EXPECT_TRUE(rows[0].starts_with("display|up|done||")) << c.name << ": " << rows[0];
    }
}

} // namespace
