// The pull pass. The photo cursor moves past every photo handled, whatever its fetch gave: an
// original the server lacks is retried from its wanted row on a back-off instead of holding the
// listing there. Puller thread only.
#include "sync/pull_pass.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/platform.h"
#include "db/db_cameras.h"
#include "db/db_photos.h"
#include "db/db_renditions.h"
#include "db/db_sync_tables.h"
#include "db/db_transfers.h"
#include "db/library_codes.h"
#include "net/http_client.h"
#include "net/url.h"
#include "storage/photo_delete.h"
#include "sync/pull_files.h"
#include "sync/pull_listings.h"

namespace zq {

namespace {

// Failures remembered by the backfill at most; beyond it the oldest is forgotten (asked again).
constexpr size_t MEMORY_CAP = 4096;
// How far past the backed-off photos the backfill looks for ones it may ask for.
constexpr int64_t BACKFILL_LOOKAHEAD = 1000;

struct Pass {
    HttpClient& client;
    std::string_view serverUrl;
    std::string_view token;
    const String& storageRoot;
    const PullStop& stop;
    PullMemory& memory;
    PullReport report;

    int64_t now() const { return memory.clock ? memory.clock() : nowMicros(); }

    // One attempt at an original: fetched, the wish goes; otherwise the attempt is counted on the
    // wanted row, with a thumbnail file to show meanwhile. A download the user stopped, or one the
    // close cut off, is no attempt: the first stays stopped, the second is due when sync opens.
    void fetchOriginal(const RemotePhoto& photo)
    {
        const PulledPhoto pulled = fetchOne(client, serverUrl, token, storageRoot, photo, stop);
        if (pulled.outcome == PullFetch::Fetched) {
            ++report.fetched;
            dbPullWantedDelete(photo.uuid);
            return;
        }
        if (pulled.outcome == PullFetch::Stopped)
            return;
        ++report.waiting;
        if (pulled.outcome == PullFetch::Unavailable && !pulled.notYet && stop())
            return;
        const String thumbnail = fetchThumbnail(client, serverUrl, token, storageRoot, photo);
        dbPullWantedAttempt(attemptRowOf(photo, pulled, thumbnail, now()),
                            pulled.notYet ? PullAttempt::NotYet : PullAttempt::Failed);
    }

    // Wanted rows, as the user's requests and the back-off give them; false when stopped.
    bool fetchWanted(const std::vector<PullWantedRow>& rows)
    {
        for (const PullWantedRow& row : rows) {
            if (stop())
                return false;
            if (hasRendition(row.photoUuid, RENDITION_ORIGINAL)) {
                dbPullWantedDelete(row.photoUuid);
                continue;
            }
            RemotePhoto photo;
            photo.uuid = row.photoUuid;
            photo.cameraUuid = row.cameraUuid;
            photo.cameraFilename = row.cameraFilename;
            photo.capturedAt = row.capturedAt;
            if (const std::optional<PhotoRow> stored = dbPhotoGet(row.photoUuid)) {
                photo.seqnum = stored->seqnum;
                photo.width = stored->width;
                photo.height = stored->height;
            }
            fetchOriginal(photo);
        }
        return true;
    }
};

// A record listing's request carries no page limit, so the server caps what one reply holds: a reply
// that moved the cursor may have more behind it, asked for at once rather than a cycle later. A
// reply that leaves the cursor where it was (a server listing the same items again) ends the walk.
void pullWholeListing(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& serverKey,
                      std::string_view kind, std::string_view path, const ListingAdapter& adapter, const PullStop& stop)
{
    const String kindText(kind);
    std::optional<String> before = dbPullCursor(serverKey, kindText);
    for (;;) {
        size_t applied = 0;
        if (!pullListing(client, serverUrl, token, serverKey, kind, path, adapter, &applied) || applied == 0)
            return;
        std::optional<String> after = dbPullCursor(serverKey, kindText);
        if (after == before || stop())
            return;
        before = std::move(after);
    }
}

std::string photoListingUrl(std::string_view serverUrl, const std::optional<String>& cursor)
{
    if (!cursor)
        return fmt::format("{}/api/photos?limit=1&order=newest", serverUrl);
    if (cursor->empty())
        return fmt::format("{}/api/photos?limit={}&order=oldest", serverUrl, PHOTO_PAGE);
    return fmt::format("{}/api/photos?since={}&limit={}&order=oldest", serverUrl, percentEncode(*cursor), PHOTO_PAGE);
}

void startIngest(const String& serverKey, const std::vector<RemotePhoto>& photos)
{
    if (photos.empty()) {
        dbSetPullCursor(serverKey, "photos", String(""));
        log(ZQ_LOG_INFO, "zqsync/pull: this account holds no photos yet - every one that appears from now is wanted");
        return;
    }
    dbSetPullCursor(serverKey, "photos", photos.front().cursor);
    logFormat(ZQ_LOG_INFO,
              "zqsync/pull: starting from {} - everything earlier stays on its own device unless asked for",
              logExcerpt(photos.front().cursor));
}

// Files erased on the account are freed here too, but never while this computer is sending one of
// them to another.
void eraseFiles(const RemotePhoto& photo, PullReport& report)
{
    dbPhotoMarkFilesDeleted(photo.uuid, photo.filesDeletedAt);
    if (dbTransferActive(photo.uuid, TransferDirection::Up)) {
        logFormat(ZQ_LOG_INFO, "zqsync/pull: {} is being sent to another device - its files stay for now", photo.uuid);
        return;
    }
    if (deletePhotoFiles(photo.uuid))
        ++report.erasures;
}

} // namespace

bool PullMemory::due(const String& photoUuid, int64_t now) const
{
    const auto found = m_failures.find(photoUuid);
    return retryNow || found == m_failures.end() ||
           now >= found->second.lastAt + pullRetryDelay(found->second.attempts, retryFirst, retryMost);
}

void PullMemory::failed(const String& photoUuid, int64_t now)
{
    if (m_failures.size() >= MEMORY_CAP && !m_failures.contains(photoUuid)) {
        const auto oldest = std::min_element(m_failures.begin(), m_failures.end(), [](const auto& a, const auto& b) {
            return a.second.lastAt < b.second.lastAt;
        });
        m_failures.erase(oldest);
    }
    Failures& failures = m_failures[photoUuid];
    ++failures.attempts;
    failures.lastAt = now;
}

PullReport pullOnce(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot,
                    SyncLevel level, const PullStop& stop, const String& serverId, PullMemory& memory)
{
    Pass pass{client, serverUrl, token, storageRoot, stop, memory, {}};
    PullReport& report = pass.report;
    dbTransfersPrune(pass.now());

    const String serverKey = serverId.empty() ? String(serverUrl) : serverId;
    std::optional<String> cursor = dbPullCursor(serverKey, "photos");

    // Checked before each listing too: a stop (the pusher meeting a refused token, say) must not
    // wait for the pass's remaining listings.
    const auto listing = [&](std::string_view kind, std::string_view path, const ListingAdapter& adapter) {
        if (!stop())
            pullWholeListing(client, serverUrl, token, serverKey, kind, path, adapter, stop);
    };
    listing("sessions", "/api/capture-sessions", applyRemoteSession);
    listing("tags", "/api/tags", applyRemoteTag);
    listing("cameras", "/api/cameras", applyRemoteCamera);
    listing("ratings", "/api/ratings", applyRemoteRating);
    level = dbSyncLevel().value_or(level);
    if (level >= SyncLevel::Library)
        listing("histograms", "/api/photo-histograms", applyRemoteHistogram);

    // The whole account is wanted: list it from its beginning, in this pass already.
    if (!cursor && level >= SyncLevel::Library) {
        dbSetPullCursor(serverKey, "photos", String(""));
        logFormat(ZQ_LOG_INFO, "zqsync/pull: sync level {} - the whole account's library is wanted here",
                  syncLevelName(level));
        cursor = String("");
    }
    if (cursor && hasControlCharacter(*cursor)) {
        log(ZQ_LOG_WARNING, "zqsync/pull: photos cursor holds control characters - listing not requested");
        return report;
    }
    if (stop())
        return report;

    const std::optional<HttpBytesResponse> reply = client.get(photoListingUrl(serverUrl, cursor), token);
    if (!reply)
        return report;
    if (reply->status == 401 || reply->status == 403) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: server rejected our credentials (HTTP {})", reply->status);
        report.credentialsRefused = true;
        return report;
    }
    if (reply->status != 200) {
        logFormat(ZQ_LOG_WARNING, "zqsync/pull: photo listing failed (HTTP {})", reply->status);
        return report;
    }
    const std::vector<RemotePhoto> photos = parsePhotoListing(reply->body.span());
    if (!cursor) {
        startIngest(serverKey, photos);
        return report;
    }
    // Another computer sends a new camera just before its first photos, and its change notice may
    // start this pass in between: such a photo would be passed by the cursor unrecorded while its
    // files were stored. The cameras are listed again, now holding it.
    if (std::any_of(photos.begin(), photos.end(), [](const RemotePhoto& photo) {
            return photo.deletedAt == 0 && !photo.cameraUuid.empty() && !dbCameraIdOf(photo.cameraUuid);
        }))
        listing("cameras", "/api/cameras", applyRemoteCamera);

    if (level == SyncLevel::Originals) {
        for (const RemotePhoto& photo : photos) {
            if (stop())
                break;
            if (photo.deletedAt != 0 || photo.filesDeletedAt != 0 || hasRendition(photo.uuid, RENDITION_ORIGINAL))
                continue;
            if (recordRemotePhoto(photo))
                fetchRendition(client, serverUrl, token, storageRoot, photo, SyncLevel::Thumbnails);
            if (!dbPullWantedGet(photo.uuid)) {
                dbTransferBatchStart(TransferDirection::Down, pass.now());
                dbPullWantedUpsert(wantedRowOf(photo));
            }
        }
    }

    // At levels 1 to 3 the photos and their files are written a page (or a group of files) at a
    // time, together with the cursor reached; the rest as each photo comes.
    PulledPage page(client, serverUrl, token, storageRoot);
    // A file the listing did not get waits for the backfill on the same back-off as one the
    // backfill missed, rather than being asked for again in the very next pass.
    std::vector<String> paged;
    const auto flush = [&](const String& cursor) {
        const std::vector<PageOutcome> outcomes = page.flush(serverKey, cursor);
        for (size_t i = 0; i < outcomes.size(); ++i) {
            if (level < SyncLevel::Thumbnails)
                continue;
            if (outcomes[i].outcome == PullFetch::Fetched) {
                ++report.fetched;
                memory.fetched(paged[i]);
            } else {
                ++report.waiting;
                memory.failed(paged[i], pass.now());
            }
        }
        paged.clear();
    };
    String reached;
    String storedCursor;
    bool stopped = false;
    for (const RemotePhoto& photo : photos) {
        if (stop()) {
            stopped = true;
            break;
        }
        reached = photo.cursor;
        if (photo.filesDeletedAt != 0)
            eraseFiles(photo, report);
        if (photo.deletedAt != 0) {
            if (dbPhotoMarkDeleted(photo.uuid, photo.deletedAt))
                ++report.deletions;
            dbPullWantedDelete(photo.uuid);
            continue;
        }
        if (photo.filesDeletedAt != 0) {
            dbPullWantedDelete(photo.uuid);
            continue;
        }
        if (level == SyncLevel::Ingest)
            continue;
        if (level < SyncLevel::Originals) {
            page.add(photo, level >= SyncLevel::Thumbnails ? level : SyncLevel::Library, true);
            paged.push_back(photo.uuid);
            if (page.full()) {
                flush(reached);
                storedCursor = reached;
            }
            continue;
        }
        if (hasRendition(photo.uuid, RENDITION_ORIGINAL))
            continue;
        const std::optional<PullWantedRow> wanted = dbPullWantedGet(photo.uuid);
        if (wanted && wanted->outcome == PullOutcome::Stopped) {
            // The user stopped this download: the photo is shown from its thumbnail.
            if (recordRemotePhoto(photo))
                fetchRendition(client, serverUrl, token, storageRoot, photo, SyncLevel::Thumbnails);
            continue;
        }
        pass.fetchOriginal(photo);
    }
    if (!page.empty()) {
        flush(reached);
        storedCursor = reached;
    }
    if (!reached.empty() && reached != storedCursor)
        dbSetPullCursor(serverKey, "photos", reached);
    if (stopped)
        return report;
    // Listed in full: the next page waits behind this one, so the puller goes on at once.
    report.more = photos.size() >= static_cast<size_t>(PHOTO_PAGE);

    if (!pass.fetchWanted(dbPullWantedRequested(WANTED_ORIGINALS_PER_PASS)))
        return report;
    const int64_t dueBy = memory.retryNow ? std::numeric_limits<int64_t>::max() : pass.now();
    if (!pass.fetchWanted(dbPullWantedDue(dueBy, WANTED_ORIGINALS_PER_PASS, memory.retryFirst, memory.retryMost)))
        return report;

    if (level < SyncLevel::Thumbnails || report.fetched != 0)
        return report;
    const int64_t now = pass.now();
    const int64_t lookahead = std::min<int64_t>(static_cast<int64_t>(memory.waiting()), BACKFILL_LOOKAHEAD);
    // Photos missing a file their level keeps: the thumbnail, and at the display level the display
    // copy too, which the listing asked for once and may not have found yet.
    const int64_t asked = THUMBNAIL_BACKFILL_PER_PASS + lookahead;
    std::vector<String> missing = dbPhotosWithoutRendition(String(RENDITION_THUMBNAIL), asked);
    if (level == SyncLevel::Display) {
        for (String& uuid : dbPhotosWithoutRendition(String(RENDITION_DISPLAY), asked)) {
            if (std::find(missing.begin(), missing.end(), uuid) == missing.end())
                missing.push_back(std::move(uuid));
        }
    }
    // One sync for the lot, as for a listed page.
    std::vector<String> tried;
    for (const String& uuid : missing) {
        if (tried.size() == static_cast<size_t>(THUMBNAIL_BACKFILL_PER_PASS))
            break;
        if (!memory.due(uuid, now))
            continue;
        if (stop())
            break;
        const std::optional<PhotoRow> stored = dbPhotoGet(uuid);
        if (!stored)
            continue;
        tried.push_back(uuid);
        page.add(remotePhotoOf(*stored), level, false);
    }
    const std::vector<PageOutcome> pulled = page.flush(serverKey, String());
    for (size_t i = 0; i < tried.size(); ++i) {
        if (pulled[i].outcome == PullFetch::Fetched) {
            ++report.fetched;
            memory.fetched(tried[i]);
        } else {
            memory.failed(tried[i], now);
        }
    }
    return report;
}

} // namespace zq
