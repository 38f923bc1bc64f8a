// The pull's file fetches. Bytes and names come from the server: names are made here from the
// photo's uuid and number (the storage layer sanitises every part), bodies are written to staged
// files and renamed only when whole, and an original is never held whole in memory. Puller thread.
#include "sync/pull_files.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/uuid.h"
#include "db/db_context.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_sync_tables.h"
#include "db/db_write_scope.h"
#include "db/library_codes.h"
#include "imaging/image_size.h"
#include "net/http_client.h"
#include "storage/storage_paths.h"
#include "storage/thumbnailer.h"
#include "sync/download_stops.h"

namespace zq {

namespace {

// The format codes a rendition row stores (the import layer names them; it sits above sync).
constexpr uint8_t FORMAT_OTHER = 0;
constexpr uint8_t FORMAT_JPEG = 1;

// A seqnum of zero or below is named as 0, so a bad number cannot turn negative once cast to
// unsigned.
uint64_t seqnumOf(const RemotePhoto& photo)
{
    return photo.seqnum > 0 ? static_cast<uint64_t>(photo.seqnum) : 0;
}

std::filesystem::path folderOf(const String& storageRoot, const RemotePhoto& photo)
{
    return cameraFolderPath(photo.cameraUuid, storageRoot);
}

// Computed from the camera's folder under the storage root and the name originalFileName gives.
std::filesystem::path originalPathOf(const String& storageRoot, const RemotePhoto& photo)
{
    return folderOf(storageRoot, photo) / pathFromUtf8(originalFileName(photo).view());
}

// Beside the original, named as the thumbnailer names what it makes.
String renditionFilePath(const std::filesystem::path& originalPath, const RemotePhoto& photo, std::string_view suffix)
{
    // Built like listedRenditionPath but placed in the original's own folder. This lets a
    // rendition the thumbnailer makes from a fetched original land beside it.
    return pathToUtf8(originalPath.parent_path() /
                      pathFromUtf8(photoFileName(seqnumOf(photo), photo.uuid, "jpg", String(suffix)).view()));
}

// Atomic so that a test can set it from another thread while the puller reads it in flush. Null
// means no hook.
std::atomic<PulledPageHook> g_pageHook{nullptr};

// Writes the whole body in one atomic write. Failure is logged with the path and the error text.
bool writeWhole(const String& path, std::span<const uint8_t> bytes)
{
    std::string error;
    // The name is synced too: the row recorded next must never name a file a crash undid.
    if (writeFileAtomic(pathFromUtf8(path.view()), bytes, FileDurability::ContentsAndName, &error))
        return true;
    logFormat(ZQ_LOG_WARNING, "zqsync/pull: could not write \"{}\" - {}", path, error);
    return false;
}

// Kinds that transferKindOfRendition does not map record nothing.
void markTransferDone(const String& photoUuid, std::string_view kind, uint64_t bytes)
{
    if (const std::optional<TransferKind> transfer = transferKindOfRendition(kind))
        dbTransferDone(photoUuid, *transfer, TransferDirection::Down, static_cast<int64_t>(bytes), nowMicros());
}

// A download's transfer row while its bytes come, so that the window shows them moving: written at
// most every PROGRESS_EVERY_MICROS, as an upload's. A file that comes whole at once (most
// thumbnails) costs no write until its end, unless `atOnce`. Progress is reported only for a body
// the server sends as the file, so a row is never started by a refusal.
class DownloadRow {
public:
    DownloadRow(const String& photoUuid, TransferKind kind, bool atOnce)
        : m_photo(photoUuid), m_kind(kind), m_atOnce(atOnce), m_began(nowMicros())
    {
    }

    // Example: a row with `atOnce` false gets calls at 100 ms and 300 ms after it began. The first
    // returns untouched, so a file that arrives within 250 ms never starts a row. The second
    // starts one stamped with m_began and then writes progress. With `atOnce` the first call
    // starts the row at once. After that, writes are spaced at least 250 ms from the last one. If
    // the start fails, later calls try again.
    void progress(uint64_t done, uint64_t total)
    {
        const int64_t now = nowMicros();
        const int64_t since = m_started ? m_lastWrite : m_began;
        if ((m_started || !m_atOnce) && now - since < PROGRESS_EVERY_MICROS)
            return;
        if (!m_started) {
            m_started = dbTransferStart(m_photo, m_kind, TransferDirection::Down, static_cast<int64_t>(total), m_began);
            if (!m_started)
                return;
        }
        m_lastWrite = now;
        dbTransferProgress(m_photo, m_kind, TransferDirection::Down, static_cast<int64_t>(done),
                           static_cast<int64_t>(total));
    }

    bool started() const { return m_started; }

    // The row shown moving ends failed, with the reason; nothing was shown otherwise.
    void fail(std::string_view reason)
    {
        // Only a row that was started is failed in the table. It is then marked not started, so a
        // second fail writes nothing.
        if (m_started)
            dbTransferFail(m_photo, m_kind, TransferDirection::Down, String(reason), nowMicros());
        m_started = false;
    }

    // The user stopped it: the row goes as if nothing had moved, and so does a wish's progress.
    void stopped()
    {
        logFormat(ZQ_LOG_INFO, "zqsync/pull: the {} of {} stopped on this computer", transferKindName(m_kind), m_photo);
        // dbDownloadStopped is called whether or not the row was started, so a stop also clears a
        // wish's progress that was never shown moving.
        dbDownloadStopped(m_photo, m_kind);
        m_started = false;
    }

    static constexpr int64_t PROGRESS_EVERY_MICROS = 250'000;

private:
    String m_photo;
    TransferKind m_kind;
    bool m_atOnce;
    int64_t m_began;
    int64_t m_lastWrite = 0;
    bool m_started = false;
};

constexpr std::string_view NOT_REACHED = "The server could not be reached";
constexpr std::string_view RECORD_FAILED = "The file arrived and could not be recorded";

// The reason a fetch that brought no file gives its row.
std::string notBroughtReason(bool replied, int32_t status)
{
    // Example: a 404 gives "The server did not send the file (HTTP 404)". No reply at all gives
    // NOT_REACHED.
    if (!replied)
        return std::string(NOT_REACHED);
    return "The server did not send the file (HTTP " + std::to_string(status) + ")";
}

// A rendition's body, its transfer row (when it has one) shown moving while the bytes come. A stop
// of the photo ends the exchange and the row goes as if nothing had moved; a reply without the file
// ends the row failed. None unless the file came.
std::optional<Bytes> getRenditionBody(HttpClient& client, std::string_view url, std::string_view token,
                                      const String& photoUuid, std::optional<DownloadRow>& moving)
{
    std::optional<HttpBytesResponse> reply;
    {
        // The watch passes `original` as false, so only a stop that names this photo ends the
        // exchange; an empty stop-all does not. The watch is scoped so it leaves the in-flight
        // list before the reply is judged.
        const DownloadWatch watch(client, photoUuid, false);
        reply = client.getWithProgress(url, token, [&](uint64_t done, uint64_t total) {
            if (moving)
                moving->progress(done, total);
        });
        // The stop is checked before the status, so a stop wins even when the whole body came.
        if (watch.stopped()) {
            if (moving)
                moving->stopped();
            return std::nullopt;
        }
    }
    // A 200 with an empty body also counts as no file. Its row fails with "(HTTP 200)".
    if (!reply || reply->status != 200 || reply->body.empty()) {
        if (moving)
            moving->fail(notBroughtReason(reply.has_value(), reply ? reply->status : 0));
        return std::nullopt;
    }
    return std::move(reply->body);
}

RenditionRow jpegRow(const RemotePhoto& photo, std::string_view kind, const String& path,
                     std::span<const uint8_t> bytes)
{
    // When the probe finds no size, width and height are stored as 0. The format is recorded as
    // JPEG whatever the bytes hold.
    const ImageSize size = probeImageSize(bytes);
    RenditionRow row;
    row.photoUuid = photo.uuid;
    row.kind = String(kind);
    row.byteSize = static_cast<int64_t>(bytes.size());
    row.width = size.found ? size.width : 0;
    row.height = size.found ? size.height : 0;
    row.path = path;
    row.format = FORMAT_JPEG;
    row.cameraFilename = photo.cameraFilename;
    return row;
}

} // namespace

RemotePhoto remotePhotoOf(const PhotoRow& row)
{
    // Only the fields a fetch needs are copied from the stored row.
    RemotePhoto photo;
    photo.uuid = row.uuid;
    photo.cameraUuid = row.cameraUuid;
    photo.seqnum = row.seqnum;
    photo.cameraFilename = row.cameraFilename;
    photo.capturedAt = row.capturedAt;
    photo.width = row.width;
    photo.height = row.height;
    return photo;
}

namespace {

// Writes the body to a staged file as it arrives, hashing it on the way, and hands the wanted row
// its progress now and then.
class OriginalSink {
public:
    // The original's row is made with `atOnce`, so it starts on the first progress report rather
    // than after 250 ms.
    OriginalSink(const String& photoUuid, std::unique_ptr<StagedFile> staged)
        : m_photo(photoUuid), m_staged(std::move(staged)), m_row(photoUuid, TransferKind::Original, true)
    {
    }

    bool take(std::span<const uint8_t> piece)
    {
        // The piece is hashed before it is appended, so the digest covers every byte offered.
        // m_writeFailed is set again for each piece and holds the latest append's result.
        // Returning false refuses the piece.
        m_hash.update(piece);
        m_writeFailed = !m_staged->append(piece);
        return !m_writeFailed;
    }

    // The wanted row's progress is limited on its own clock, apart from the transfer row. The
    // first call always writes because m_lastWrite starts at 0.
    void progress(uint64_t done, uint64_t total)
    {
        m_row.progress(done, total);
        const int64_t now = nowMicros();
        if (m_lastWrite != 0 && now - m_lastWrite < PROGRESS_EVERY_MICROS)
            return;
        m_lastWrite = now;
        dbPullWantedSetProgress(m_photo, static_cast<int64_t>(done), static_cast<int64_t>(total));
    }

    DownloadRow& row() { return m_row; }
    StagedFile& staged() { return *m_staged; }
    bool writeFailed() const { return m_writeFailed; }
    String hexDigest() { return m_hash.hexDigest(); }

private:
    static constexpr int64_t PROGRESS_EVERY_MICROS = 250'000;

    String m_photo;
    std::unique_ptr<StagedFile> m_staged;
    DownloadRow m_row;
    Sha256 m_hash;
    int64_t m_lastWrite = 0;
    bool m_writeFailed = false;
};

} // namespace

String originalExtension(std::string_view cameraFilename)
{
    // The text after the last dot is taken and lowercased. For example, "A.B.CR3" gives "cr3". No
    // dot, or a trailing dot as in "img.", gives "bin".
    const size_t dot = cameraFilename.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == cameraFilename.size())
        return String("bin");
    return asciiLower(cameraFilename.substr(dot + 1));
}

String originalFileName(const RemotePhoto& photo)
{
    // An original's name has no suffix; renditions use the same seqnum and uuid with "jpg" and a
    // suffix.
    return photoFileName(seqnumOf(photo), photo.uuid, originalExtension(photo.cameraFilename.view()), String());
}

String listedRenditionPath(const String& storageRoot, const RemotePhoto& photo, std::string_view suffix)
{
    return pathToUtf8(folderOf(storageRoot, photo) /
                      pathFromUtf8(photoFileName(seqnumOf(photo), photo.uuid, "jpg", String(suffix)).view()));
}

bool hasRendition(const String& photoUuid, std::string_view kind)
{
    // A row with an empty path does not count as having the rendition.
    for (const RenditionRow& row : dbRenditionsOfPhoto(photoUuid)) {
        if (row.kind.view() == kind && !row.path.empty())
            return true;
    }
    return false;
}

PullWantedRow wantedRowOf(const RemotePhoto& photo)
{
    // A fresh wish starts Waiting, with its stored name computed from the photo.
    PullWantedRow row;
    row.photoUuid = photo.uuid;
    row.cameraUuid = photo.cameraUuid;
    row.storedFilename = originalFileName(photo);
    row.cameraFilename = photo.cameraFilename;
    row.capturedAt = photo.capturedAt;
    row.outcome = PullOutcome::Waiting;
    return row;
}

PullWantedRow attemptRowOf(const RemotePhoto& photo, const PulledPhoto& pulled, const String& thumbnailPath,
                           int64_t now)
{
    // Only a Failed fetch records Failed. Every other outcome, Stopped included, is recorded as
    // Waiting, with the names the fetch actually used.
    PullWantedRow row = wantedRowOf(photo);
    row.storedFilename = pulled.storedName;
    row.cameraFilename = pulled.cameraFilename;
    row.outcome = pulled.outcome == PullFetch::Failed ? PullOutcome::Failed : PullOutcome::Waiting;
    row.lastAttemptAt = now;
    row.thumbnailPath = thumbnailPath;
    return row;
}

PulledPhoto fetchOne(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot,
                     const RemotePhoto& photo, const PullStop& closing)
{
    const String name = originalFileName(photo);
    // The result starts as Unavailable. Early returns that set nothing else report that outcome.
    PulledPhoto result{photo.uuid, name, photo.cameraFilename, String(), 0, PullFetch::Unavailable};
    // Without a storage root the files would land in the working folder.
    if (storageRoot.empty() || !isUuidText(photo.uuid))
        return result;
    const std::filesystem::path path = originalPathOf(storageRoot, photo);
    const String pathText = pathToUtf8(path);
    const int64_t started = nowMicros();
    // Watched before the wish is read: a stop that lands after the read raises the watch.
    const DownloadWatch watch(client, photo.uuid, true);
    // A wish already stopped ends here as Stopped before any request is made.
    if (const std::optional<PullWantedRow> wanted = dbPullWantedGet(photo.uuid);
        wanted && wanted->outcome == PullOutcome::Stopped) {
        result.outcome = PullFetch::Stopped;
        return result;
    }
    // The batch is started and the wish written before staging, so even a failed write has a wish
    // and a batch for its row.
    dbTransferBatchStart(TransferDirection::Down, started);
    dbPullWantedUpsert(wantedRowOf(photo));

    std::string error;
    // The body is staged in the target folder under the final name. commit later puts it in place
    // only when whole.
    std::unique_ptr<StagedFile> staged = StagedFile::create(path.parent_path(), path.filename().native(), &error);
    if (!staged) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: could not write \"{}\" - {}", pathText, error);
        dbTransferFail(photo.uuid, TransferKind::Original, TransferDirection::Down,
                       "The file could not be written to this disk", nowMicros());
        result.outcome = PullFetch::Failed;
        return result;
    }
    OriginalSink sink(photo.uuid, std::move(staged));
    const std::optional<HttpStreamResponse> reply = client.getToSink(
        fmt::format("{}/photos/{}/download", serverUrl, photo.uuid), token,
        [&](std::span<const uint8_t> piece) { return sink.take(piece); },
        [&](uint64_t done, uint64_t total) { sink.progress(done, total); });
    // A stop is kept even when the last bytes beat it: the photo reads as stopped, so it must not
    // turn up as held. The staged part goes with the sink.
    if (watch.stopped()) {
        sink.row().stopped();
        result.outcome = PullFetch::Stopped;
        return result;
    }
    // With no reply, a refused piece means this disk failed. Otherwise the network failed, and the
    // row fails as unreachable unless the puller is closing; then nothing is failed and the result
    // stays Unavailable.
    if (!reply) {
        // A sink that refused a piece failed on this disk, not on the network.
        if (sink.writeFailed()) {
            logFormat(ZQ_LOG_WARNING, "zqsync/pull: could not write \"{}\"", pathText);
            dbTransferFail(photo.uuid, TransferKind::Original, TransferDirection::Down,
                           "The file could not be written to this disk", nowMicros());
            result.outcome = PullFetch::Failed;
        } else if (!closing || !closing()) {
            sink.row().fail(NOT_REACHED);
        }
        return result;
    }
    // A refusal or an empty body is marked notYet with the outcome left Unavailable. The staged
    // part is not committed.
    if (reply->status != 200) {
        logFormat(ZQ_LOG_INFO, "zqsync/pull: {} not available yet (HTTP {})", photo.uuid, reply->status);
        sink.row().fail(notBroughtReason(true, reply->status));
        result.notYet = true;
        return result;
    }
    if (reply->bytes == 0) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: {} came back empty", photo.uuid);
        sink.row().fail(notBroughtReason(true, reply->status));
        result.notYet = true;
        return result;
    }
    // Size and digest are read before the commit, since the sink is not used after it.
    const uint64_t size = sink.staged().size();
    const String hash = sink.hexDigest();
    if (!sink.staged().commit(path, FileDurability::ContentsAndName, &error)) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: could not write \"{}\" - {}", pathText, error);
        dbTransferFail(photo.uuid, TransferKind::Original, TransferDirection::Down,
                       "The file could not be written to this disk", nowMicros());
        result.outcome = PullFetch::Failed;
        return result;
    }

    // The photo is recorded before its original's row. If the row insert fails, the file stays on
    // disk and the result carries its path but reads Failed.
    recordRemotePhoto(photo);
    RenditionRow row;
    row.photoUuid = photo.uuid;
    row.kind = String(RENDITION_ORIGINAL);
    row.byteSize = static_cast<int64_t>(size);
    row.width = photo.width;
    row.height = photo.height;
    row.contentHash = hash;
    row.path = pathText;
    row.format = FORMAT_OTHER;
    row.cameraFilename = photo.cameraFilename;
    if (!dbRenditionInsert(row)) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: stored {} but could not record it", photo.uuid);
        dbTransferFail(photo.uuid, TransferKind::Original, TransferDirection::Down,
                       "The file arrived and could not be recorded", nowMicros());
        result.path = pathText;
        result.outcome = PullFetch::Failed;
        return result;
    }
    markTransferDone(photo.uuid, RENDITION_ORIGINAL, size);

    // A thumbnail is adopted from the wish when one was fetched earlier. Only renditions still
    // missing are asked of the thumbnailer, which reads the stored original when each job runs.
    const bool haveThumbnail = hasRendition(photo.uuid, RENDITION_THUMBNAIL) || adoptWantedThumbnail(photo.uuid);
    const bool haveDisplay = hasRendition(photo.uuid, RENDITION_DISPLAY);
    if (!haveThumbnail || !haveDisplay)
        thumbnailerRequestFromFile(photo.uuid, haveThumbnail ? String() : renditionFilePath(path, photo, "thumbnail"),
                                   haveDisplay ? String() : renditionFilePath(path, photo, "display"), pathText);

    logFormat(ZQ_LOG_INFO, "zqsync/pull: fetched {} ({} bytes) -> \"{}\"", photo.uuid, size, pathText);
    result.path = pathText;
    result.bytes = size;
    result.outcome = PullFetch::Fetched;
    return result;
}

std::optional<RenditionRow> downloadRendition(HttpClient& client, std::string_view token, const String& storageRoot,
                                              const RemotePhoto& photo, std::string_view kind, std::string_view suffix,
                                              const String& url)
{
    // The row is returned, not inserted. The caller records it, as fetchWantedDisplay does. The
    // file is written before the row exists.
    if (storageRoot.empty() || !isUuidText(photo.uuid))
        return std::nullopt;
    const std::optional<TransferKind> transfer = transferKindOfRendition(kind);
    std::optional<DownloadRow> moving;
    if (transfer)
        moving.emplace(photo.uuid, *transfer, false);
    const std::optional<Bytes> body = getRenditionBody(client, url.view(), token, photo.uuid, moving);
    if (!body)
        return std::nullopt;
    const String path = listedRenditionPath(storageRoot, photo, suffix);
    if (!writeWhole(path, body->span())) {
        if (moving)
            moving->fail("The file could not be written to this disk");
        return std::nullopt;
    }
    RenditionRow row = jpegRow(photo, kind, path, body->span());
    markTransferDone(photo.uuid, kind, body->size());
    return row;
}

void setPulledPageHookForTest(PulledPageHook hook)
{
    g_pageHook.store(hook);
}

PulledPage::PulledPage(HttpClient& client, std::string_view serverUrl, std::string_view token,
                       const String& storageRoot)
    : m_client(client), m_serverUrl(serverUrl), m_token(token), m_storageRoot(storageRoot)
{
}

// Limits a page to 256 staged files or 64 MiB before it must be flushed. For example, 255 files
// holding 64 MiB already count as full.
bool PulledPage::full() const
{
    // Each staged file holds a descriptor until the sync; a display copy can weigh megabytes.
    constexpr size_t MOST_FILES = 256;
    constexpr uint64_t MOST_BYTES = 64ull << 20;
    return m_files.files() >= MOST_FILES || m_files.bytes() >= MOST_BYTES;
}

void PulledPage::add(const RemotePhoto& photo, SyncLevel level, bool listed)
{
    // The index is taken before the push and the photo starts complete. Each rendition fetch that
    // fails clears that flag.
    const size_t index = m_photos.size();
    m_photos.push_back({photo, listed, true});
    if (level >= SyncLevel::Thumbnails && !hasRendition(photo.uuid, RENDITION_THUMBNAIL))
        fetch(index, RENDITION_THUMBNAIL, "thumbnail", String(fmt::format("{}/thumbnails/{}", m_serverUrl, photo.uuid)),
              false);
    if (level >= SyncLevel::Display && !hasRendition(photo.uuid, RENDITION_DISPLAY))
        fetch(index, RENDITION_DISPLAY, "display",
              String(fmt::format("{}/photos/{}/renditions/{}", m_serverUrl, photo.uuid, RENDITION_DISPLAY)), true);
}

// Every failure marks the photo incomplete and stages nothing. A staged file is remembered with
// its index, its row and whether its transfer row was shown moving.
void PulledPage::fetch(size_t index, std::string_view kind, std::string_view suffix, const String& url, bool announce)
{
    Photo& photo = m_photos[index];
    if (m_storageRoot.empty() || !isUuidText(photo.photo.uuid)) {
        photo.complete = false;
        return;
    }
    std::optional<DownloadRow> moving;
    if (const std::optional<TransferKind> transfer = transferKindOfRendition(kind))
        moving.emplace(photo.photo.uuid, *transfer, false);
    const std::optional<Bytes> body = getRenditionBody(m_client, url.view(), m_token, photo.photo.uuid, moving);
    if (!body) {
        photo.complete = false;
        return;
    }
    const String path = listedRenditionPath(m_storageRoot, photo.photo, suffix);
    std::string error;
    const std::optional<size_t> staged = m_files.add(pathFromUtf8(path.view()), body->span(), &error);
    if (!staged) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: could not write \"{}\" - {}", path, error);
        if (moving)
            moving->fail("The file could not be written to this disk");
        photo.complete = false;
        return;
    }
    m_pending.push_back(
        {index, *staged, jpegRow(photo.photo, kind, path, body->span()), announce, moving && moving->started()});
}

// All rows and the cursor go in one write scope, so a failure anywhere rolls the page back. The
// cursor is written only when given.
bool PulledPage::recordPage(std::vector<Photo>& photos, const std::vector<File>& pending,
                            const std::vector<bool>& durable, const String& serverKey, const String& cursor,
                            std::vector<PageOutcome>& outcomes)
{
    DbWriteScope scope(dbConnection());
    if (!scope.isOpen())
        return false;
    size_t next = 0;
    const int64_t now = nowMicros();
    for (size_t i = 0; i < photos.size(); ++i) {
        Photo& photo = photos[i];
        if (photo.listed) {
            recordRemotePhoto(photo.photo);
            dbPullWantedDropUnrequested(photo.photo.uuid);
        }
        // Pending files were pushed in photo order, because fetch runs for the photo add has just
        // pushed. This lets one index walk both lists.
        for (; next < pending.size() && pending[next].photo == i; ++next) {
            const File& file = pending[next];
            // A file that did not become durable was already marked incomplete in flush and gets
            // no row.
            if (!durable[file.staged])
                continue;
            // `announce` picks dbRenditionInsert, used for display copies. Other files use
            // dbRenditionInsertSynced.
            if (!(file.announce ? dbRenditionInsert(file.row) : dbRenditionInsertSynced(file.row))) {
                photo.complete = false;
                if (file.shown)
                    dbTransferFail(photo.photo.uuid, *transferKindOfRendition(file.row.kind.view()),
                                   TransferDirection::Down, String(RECORD_FAILED), now);
                continue;
            }
            outcomes[i].path = file.row.path;
            if (const std::optional<TransferKind> transfer = transferKindOfRendition(file.row.kind.view()))
                dbTransferDone(photo.photo.uuid, *transfer, TransferDirection::Down, file.row.byteSize, now);
        }
        outcomes[i].outcome = photo.complete ? PullFetch::Fetched : PullFetch::Unavailable;
    }
    return (cursor.empty() || dbSetPullCursor(serverKey, "photos", cursor)) && scope.commit();
}

std::vector<PageOutcome> PulledPage::flush(const String& serverKey, const String& cursor)
{
    // The photos and files are moved out so that the page starts empty whatever the outcome.
    std::vector<Photo> photos = std::move(m_photos);
    std::vector<File> pending = std::move(m_pending);
    m_photos.clear();
    m_pending.clear();
    const std::vector<PageOutcome> none(photos.size(), PageOutcome{});
    std::vector<PageOutcome> outcomes = none;

    // With no file, no cursor and no listed photo there is nothing to record. Outcomes come
    // straight from the complete flags and nothing is published.
    const bool writes = !pending.empty() || !cursor.empty() ||
                        std::any_of(photos.begin(), photos.end(), [](const Photo& photo) { return photo.listed; });
    if (!writes) {
        for (size_t i = 0; i < photos.size(); ++i)
            outcomes[i].outcome = photos[i].complete ? PullFetch::Fetched : PullFetch::Unavailable;
        return outcomes;
    }
    // publish gives, for each staged index, whether that file was made durable.
    const std::vector<bool> durable = m_files.publish();
    // A row shown moving whose file is not recorded ends failed rather than moving for ever.
    const auto failShown = [&](std::string_view reason, bool onlyLost) {
        for (const File& file : pending) {
            if (file.shown && (!onlyLost || !durable[file.staged]))
                dbTransferFail(photos[file.photo].photo.uuid, *transferKindOfRendition(file.row.kind.view()),
                               TransferDirection::Down, String(reason), nowMicros());
        }
    };
    for (const File& file : pending) {
        if (!durable[file.staged]) {
            logFormat(ZQ_LOG_WARNING, "zqsync/pull: could not write \"{}\"", file.row.path);
            photos[file.photo].complete = false;
        }
    }
    failShown("The file could not be written to this disk", true);
    // A test hook that returns false is handled like a failed record: shown rows fail and every
    // outcome is left at its default.
    if (const PulledPageHook hook = g_pageHook.load(); hook && !hook()) {
        failShown(RECORD_FAILED, false);
        return none;
    }

    if (!recordPage(photos, pending, durable, serverKey, cursor, outcomes)) {
        failShown(RECORD_FAILED, false);
        return none;
    }
    return outcomes;
}

PulledPhoto fetchRendition(HttpClient& client, std::string_view serverUrl, std::string_view token,
                           const String& storageRoot, const RemotePhoto& photo, SyncLevel level)
{
    // At Display level the page fetches both thumbnail and display, and `name` is the display's.
    // Empty server key and cursor mean no cursor is written.
    const bool display = level >= SyncLevel::Display;
    const String name = pathToUtf8(
        pathFromUtf8(listedRenditionPath(storageRoot, photo, display ? "display" : "thumbnail").view()).filename());
    PulledPhoto result{photo.uuid, name, photo.cameraFilename, String(), 0, PullFetch::Fetched};
    PulledPage page(client, serverUrl, token, storageRoot);
    page.add(photo, level, false);
    // at(0) exists because exactly one photo was added. The path is the last rendition recorded
    // for it.
    const PageOutcome outcome = page.flush(String(), String()).at(0);
    result.outcome = outcome.outcome;
    result.path = outcome.path;
    return result;
}

String fetchThumbnail(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot,
                      const RemotePhoto& photo)
{
    if (storageRoot.empty() || !isUuidText(photo.uuid))
        return String();
    const String path = listedRenditionPath(storageRoot, photo, "thumbnail");
    // Files are renamed into place only when whole, so one found here is whole.
    std::error_code ec;
    // A thumbnail already on disk is returned without a fetch and without recording a row.
    if (std::filesystem::is_regular_file(pathFromUtf8(path.view()), ec))
        return path;
    // The row is made without `atOnce`, so a quick thumbnail starts no row until it is done.
    std::optional<DownloadRow> moving(std::in_place, photo.uuid, TransferKind::Thumbnail, false);
    const std::optional<Bytes> body =
        getRenditionBody(client, fmt::format("{}/thumbnails/{}", serverUrl, photo.uuid), token, photo.uuid, moving);
    if (!body)
        return String();
    if (!writeWhole(path, body->span())) {
        moving->fail("The file could not be written to this disk");
        return String();
    }
    markTransferDone(photo.uuid, RENDITION_THUMBNAIL, body->size());
    return path;
}

bool adoptWantedThumbnail(const String& photoUuid)
{
    // A wish without a thumbnail path, or whose file is unreadable or empty, adopts nothing.
    const std::optional<PullWantedRow> wanted = dbPullWantedGet(photoUuid);
    if (!wanted || wanted->thumbnailPath.empty())
        return false;
    const std::optional<Bytes> bytes = readFileBytes(wanted->thumbnailPath);
    if (!bytes || bytes->empty())
        return false;
    RemotePhoto photo;
    photo.uuid = photoUuid;
    photo.cameraFilename = wanted->cameraFilename;
    // The row records only the uuid and the camera filename from the wish, with width and height
    // from the probe.
    return dbRenditionInsertSynced(jpegRow(photo, RENDITION_THUMBNAIL, wanted->thumbnailPath, bytes->span()));
}

bool fetchWantedDisplay(HttpClient& client, std::string_view serverUrl, std::string_view token,
                        const String& storageRoot, const String& photoUuid)
{
    // A display already recorded counts as done. A photo not stored locally cannot be fetched,
    // since its folder and name come from the stored row.
    if (hasRendition(photoUuid, RENDITION_DISPLAY))
        return true;
    const std::optional<PhotoRow> stored = dbPhotoGet(photoUuid);
    if (!stored)
        return false;
    const RemotePhoto photo = remotePhotoOf(*stored);
    const std::optional<RenditionRow> row =
        downloadRendition(client, token, storageRoot, photo, RENDITION_DISPLAY, "display",
                          String(fmt::format("{}/photos/{}/renditions/{}", serverUrl, photoUuid, RENDITION_DISPLAY)));
    // The row is recorded only after the file is written. A failed insert leaves the file with no
    // row.
    return row && dbRenditionInsert(*row);
}

} // namespace zq
