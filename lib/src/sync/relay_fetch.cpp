// Serving the relay's fetches. The envelope is outside input: it is read with the JSON parser and
// every member checked before it reaches a query, a log line or a header. Files go out in pieces
// straight from disk; only a preview that has to be made is held in memory.
#include "sync/relay_fetch.h"

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/platform.h"
#include "base/uuid.h"
#include "db/db_renditions.h"
#include "imaging/make_preview.h"
#include "net/url.h"
#include "storage/photo_file_io.h"

namespace zq {

namespace {

// 250,000 microseconds, so postRelayResult writes upload progress to the database at most about
// four times a second.
constexpr int64_t PROGRESS_EVERY_MICROS = 250'000;
// The quality argument passed to makePreview wherever a preview is made here.
constexpr int PREVIEW_QUALITY = 88;
// Compared with a rendition row's format: an original in this format goes out as it is rather than
// through makePreview.
constexpr uint8_t FORMAT_JPEG = 1;
// A camera preview rendition in this format is turned into a JPEG before it is sent, and is not
// posted as stored.
constexpr uint8_t FORMAT_HEIF = 3;

// False for empty text, for text longer than `most`, and for any byte outside 0x20..0x7E. With a
// signed char, bytes of 0x80 and up are negative and fail the first test; with an unsigned char
// they fail the second. Either way "ab\n" or any non-ASCII text is refused.
bool printableAscii(std::string_view text, size_t most)
{
    if (text.empty() || text.size() > most)
        return false;
    for (const char ch : text)
        if (ch < 0x20 || ch > 0x7E)
            return false;
    return true;
}

// Null when the key is missing or its value is not a string. The pointer refers into `object` and
// is valid only as long as that object lives.
const std::string* stringMember(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

// Scans the photo's renditions in the order the database returns them and takes the first whose
// kind matches exactly; nullopt when none does.
std::optional<RenditionRow> renditionOfKind(const String& photoUuid, std::string_view kind)
{
    for (RenditionRow& row : dbRenditionsOfPhoto(photoUuid))
        if (row.kind.view() == kind)
            return std::move(row);
    return std::nullopt;
}

// A file's bytes as a body, read as they go out; the reader is shared by the source's copies.
std::optional<RelayBody> fileBody(const String& path)
{
    // Nullopt when the file cannot be opened. The size is taken once, at open.
    std::shared_ptr<FileReader> reader = FileReader::open(path);
    if (!reader)
        return std::nullopt;
    RelayBody body;
    body.size = reader->size();
    // The lambda holds its own copy of the shared pointer, so the reader stays open as long as any
    // copy of the source exists.
    body.source = [reader](uint64_t offset, std::span<uint8_t> into) { return reader->read(offset, into); };
    return body;
}

// The bytes must outlive the post.
RelayBody memoryBody(const Bytes& bytes)
{
    // A view over the caller's bytes, not a copy: the Bytes must outlive the post.
    const std::span<const uint8_t> view(bytes.data(), bytes.size());
    return RelayBody{view.size(), spanSource(view)};
}

const char* originName(PreviewOrigin origin)
{
    // Only for log lines; any origin other than the two embedded ones reads as "decoded and
    // re-encoded".
    switch (origin) {
    case PreviewOrigin::EmbeddedJpeg:
        return "embedded JPEG";
    case PreviewOrigin::EmbeddedRgb:
        return "encoded from pixels";
    default:
        return "decoded and re-encoded";
    }
}

PreviewImage previewOf(const String& path, PreviewPolicy policy)
{
    // The whole file is read into memory. An unreadable file yields a default PreviewImage, which
    // callers tell apart by `present`.
    const std::optional<Bytes> bytes = readFileBytes(path);
    if (!bytes)
        return {};
    return makePreview(ByteView(bytes->data(), bytes->size()), policy, PREVIEW_QUALITY);
}

} // namespace

EnvelopeReading readFetchEnvelope(std::string_view text)
{
    // Only the top level is kept: nested members cost a scan, not memory.
    const nlohmann::json::parser_callback_t topLevelOnly = [](int depth, nlohmann::json::parse_event_t,
                                                              nlohmann::json&) { return depth <= 1; };
    // With exceptions off, text that does not parse yields a discarded value. It is not an object,
    // so bad text reads as NotFetch rather than throwing.
    const nlohmann::json message = nlohmann::json::parse(text, topLevelOnly, false, false);
    if (!message.is_object())
        return {};
    const std::string* type = stringMember(message, "type");
    // A missing, non-string or other "type" is NotFetch, so the relay's other messages pass
    // without a log line.
    if (!type || *type != "fetch")
        return {};
    const std::string* requestId = stringMember(message, "request_id");
    const std::string* photoUuid = stringMember(message, "photo_uuid");
    const std::string* kind = stringMember(message, "kind");
    // Null checks come first, so no pointer is dereferenced unless its member exists. Any failure
    // gives Malformed with an empty envelope; for example, a request id of 129 characters, or one
    // holding a tab, fails here.
    if (!requestId || !photoUuid || !kind || !printableAscii(*requestId, MAX_RELAY_REQUEST_ID) ||
        !isUuidText(*photoUuid) || !printableAscii(*kind, MAX_RELAY_KIND))
        return {EnvelopeRead::Malformed, {}};
    return {EnvelopeRead::Fetch, {String(*requestId), String(*photoUuid), String(*kind)}};
}

std::string_view mimeTypeOfPath(std::string_view name)
{
    // Only the last dot counts: "a.tar.JPG" gives "JPG", lowered to "jpg" and so "image/jpeg". A
    // dot in a directory name with none in the file name gives an extension such as "v2/file",
    // which matches nothing.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // Only ASCII A–Z is lowered; other bytes are left as they are.
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "heif" || ext == "heic" || ext == "hif")
        return "image/heif";
    if (ext == "png")
        return "image/png";
    // Each of these camera raw extensions maps to one generic raw type.
    for (const char* raw : {"arw", "nef", "cr2", "cr3", "dng", "raf", "orf", "rw2"})
        if (ext == raw)
            return "image/x-raw";
    return "application/octet-stream";
}

std::string relayResultUrl(std::string_view baseUrl)
{
    if (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.remove_suffix(1);
    return std::string(baseUrl) + "/api/device/fetch-result";
}

bool postRelayError(const RelayServer& server, std::string_view requestId, std::string_view code)
{
    // The answer has an empty body. The request id and the error code travel only in headers,
    // which is why readFetchEnvelope limits the id to printable ASCII.
    const HttpHeader headers[] = {{"X-Relay-Request-Id", requestId}, {"X-Relay-Error", code}};
    const std::optional<HttpResponse> reply =
        server.client.postBody(relayResultUrl(server.baseUrl), {}, "application/octet-stream", server.token, headers);
    return reply && reply->status >= 200 && reply->status < 300;
}

bool postRelayResult(const RelayServer& server, const String& requestId, const String& photoUuid, TransferKind kind,
                     const RelayBody& body, std::string_view contentType)
{
    const int64_t startedAt = nowMicros();
    const auto total = static_cast<int64_t>(body.size);
    // The batch and the transfer are both started with the same start time, before any byte is
    // sent, so a failure below still has a row to mark.
    dbTransferBatchStart(TransferDirection::Up, startedAt);
    dbTransferStart(photoUuid, kind, TransferDirection::Up, total, startedAt);

    const std::string url = relayResultUrl(server.baseUrl);
    const HttpHeader headers[] = {{"X-Relay-Request-Id", requestId.view()}};
    int64_t lastWrite = 0;
    bool written = false;
    // The first callback is always written. Later ones are written only once 250 ms have passed
    // since the last write. With callbacks at 0, 100 and 260 ms, the writes happen at 0 and 260
    // ms. A skipped final callback loses nothing, because dbTransferDone records the total.
    const HttpProgress progress = [&](uint64_t done, uint64_t all) {
        const int64_t now = nowMicros();
        if (written && now - lastWrite < PROGRESS_EVERY_MICROS)
            return;
        written = true;
        lastWrite = now;
        dbTransferProgress(photoUuid, kind, TransferDirection::Up, static_cast<int64_t>(done),
                           static_cast<int64_t>(all));
    };
    const std::optional<HttpResponse> reply =
        server.client.postStreamWithProgress(url, body.size, body.source, contentType, server.token, headers, progress);
    // With no reply at all, no error answer is posted (the header says so), and the transfer is
    // marked failed with a reason meant for the user.
    if (!reply) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: POST {} transport failure", logExcerpt(url));
        dbTransferFail(photoUuid, kind, TransferDirection::Up, String("The server could not be reached"), nowMicros());
        return false;
    }
    if (reply->status < 200 || reply->status > 299) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: POST {} -> {}", logExcerpt(url), reply->status);
        if (reply->status == 413)
            logFormat(ZQ_LOG_WARNING,
                      "zqsync/relay: the server (or its proxy) refused {} bytes as too large - check nginx "
                      "client_max_body_size",
                      body.size);
        // A refused post is answered with its status in the code, for example
        // "upload-rejected-413", before the transfer is marked failed.
        postRelayError(server, requestId.view(), "upload-rejected-" + std::to_string(reply->status));
        const String reason(reply->status == 413
                                ? std::string("The server refused the file as too large")
                                : "The server refused the file (HTTP " + std::to_string(reply->status) + ")");
        dbTransferFail(photoUuid, kind, TransferDirection::Up, reason, nowMicros());
        return false;
    }
    dbTransferDone(photoUuid, kind, TransferDirection::Up, total, nowMicros());
    return true;
}

bool serveRelayPreview(const FetchEnvelope& fetch, const RelayServer& server)
{
    const String& photo = fetch.photoUuid;
    constexpr TransferKind display = TransferKind::Display;

    // A display rendition is labelled image/jpeg whatever its path's extension. A file that cannot
    // be opened falls through to the next source, but a failed post returns at once.
    if (const auto shown = renditionOfKind(photo, RENDITION_DISPLAY)) {
        if (const auto body = fileBody(shown->path)) {
            const bool ok = postRelayResult(server, fetch.requestId, photo, display, *body, "image/jpeg");
            if (ok)
                logFormat(ZQ_LOG_INFO, "zqsync/relay: served preview (display rendition, {}x{}) photo {} ({} bytes)",
                          shown->width, shown->height, photo, body->size);
            return ok;
        }
    }

    if (const auto camera = renditionOfKind(photo, RENDITION_PREVIEW)) {
        // A HEIF camera preview that cannot be turned into a JPEG falls through to the original,
        // as does a non-HEIF one whose file cannot be opened.
        if (camera->format == FORMAT_HEIF) {
            const PreviewImage jpeg = previewOf(camera->path, PreviewPolicy::Full);
            if (jpeg.present) {
                const bool ok =
                    postRelayResult(server, fetch.requestId, photo, display, memoryBody(jpeg.jpeg), "image/jpeg");
                if (ok)
                    logFormat(ZQ_LOG_INFO,
                              "zqsync/relay: served preview (HEIF rendition transcoded, {}x{}) photo {} ({} bytes)",
                              jpeg.width, jpeg.height, photo, jpeg.jpeg.size());
                return ok;
            }
        } else if (const auto body = fileBody(camera->path)) {
            const bool ok =
                postRelayResult(server, fetch.requestId, photo, display, *body, mimeTypeOfPath(camera->path.view()));
            if (ok)
                logFormat(ZQ_LOG_INFO, "zqsync/relay: served preview (from rendition) photo {} ({} bytes)", photo,
                          body->size);
            return ok;
        }
    }

    const auto original = renditionOfKind(photo, RENDITION_ORIGINAL);
    // Only after both renditions are absent or unusable does a missing original row end in
    // "not-found".
    if (!original) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: no preview AND no original for photo {}", photo);
        postRelayError(server, fetch.requestId.view(), "not-found");
        return false;
    }
    if (original->format == FORMAT_JPEG) {
        const auto body = fileBody(original->path);
        if (!body) {
            logFormat(ZQ_LOG_WARNING, "zqsync/relay: original file missing at {} for photo {}", original->path, photo);
            postRelayError(server, fetch.requestId.view(), "not-found");
            return false;
        }
        const std::string_view type = mimeTypeOfPath(original->path.view());
        const bool ok = postRelayResult(server, fetch.requestId, photo, display, *body, type);
        if (ok)
            logFormat(ZQ_LOG_INFO, "zqsync/relay: served preview (original is {}) photo {} ({} bytes)", type, photo,
                      body->size);
        return ok;
    }
    // Any original not in the JPEG format is read whole and previewed with the Display policy. A
    // preview that cannot be made is answered with "no-preview".
    const std::optional<Bytes> bytes = readFileBytes(original->path);
    if (!bytes) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: original file missing at {} for photo {}", original->path, photo);
        postRelayError(server, fetch.requestId.view(), "not-found");
        return false;
    }
    const PreviewImage jpeg =
        makePreview(ByteView(bytes->data(), bytes->size()), PreviewPolicy::Display, PREVIEW_QUALITY);
    if (!jpeg.present) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: no preview can be produced for photo {} ({})", photo, original->path);
        postRelayError(server, fetch.requestId.view(), "no-preview");
        return false;
    }
    const bool ok = postRelayResult(server, fetch.requestId, photo, display, memoryBody(jpeg.jpeg), "image/jpeg");
    if (ok)
        logFormat(ZQ_LOG_INFO, "zqsync/relay: served preview ({}, {}x{}) photo {} ({} bytes)", originName(jpeg.origin),
                  jpeg.width, jpeg.height, photo, jpeg.jpeg.size());
    return ok;
}

bool handleRelayFetch(const FetchEnvelope& fetch, const RelayServer& server)
{
    // A fetch whose kind equals RENDITION_PREVIEW takes the preview chain. Every other kind is
    // looked up as a rendition and sent as stored.
    if (fetch.kind.view() == RENDITION_PREVIEW)
        return serveRelayPreview(fetch, server);
    const auto rendition = renditionOfKind(fetch.photoUuid, fetch.kind.view());
    if (!rendition) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: no rendition kind={} for photo {}", fetch.kind, fetch.photoUuid);
        postRelayError(server, fetch.requestId.view(), "not-found");
        return false;
    }
    const auto body = fileBody(rendition->path);
    if (!body) {
        logFormat(ZQ_LOG_WARNING, "zqsync/relay: file missing at {} for photo {}", rendition->path, fetch.photoUuid);
        postRelayError(server, fetch.requestId.view(), "not-found");
        return false;
    }
    // A kind the transfer records do not know is recorded as Original. The content type comes from
    // the file's extension.
    const TransferKind kind = transferKindOfRendition(fetch.kind.view()).value_or(TransferKind::Original);
    const bool ok =
        postRelayResult(server, fetch.requestId, fetch.photoUuid, kind, *body, mimeTypeOfPath(rendition->path.view()));
    if (ok)
        logFormat(ZQ_LOG_INFO, "zqsync/relay: served photo {} kind={} ({} bytes)", fetch.photoUuid, fetch.kind,
                  body->size);
    return ok;
}

} // namespace zq
