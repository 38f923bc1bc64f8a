// The push operations and the one post they all go through. Pusher thread only, on its own
// connection; the engine's state is reached only through the PushContext callbacks.
#include "sync/push_operations.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/bytes.h"
#include "base/log.h"
#include "base/platform.h"
#include "db/casefold.h"
#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_sync_tables.h"
#include "db/db_tags.h"
#include "db/db_transfers.h"
#include "db/library_codes.h"
#include "net/url.h"
#include "storage/photo_file_io.h"
#include "sync/push_bodies.h"

namespace zq {

namespace {

using BodyNow = std::function<std::optional<String>()>;

enum class Need : uint8_t {
    Always,         // the item's own record
    UnlessAccepted, // left out when the memo holds these very bytes
};

// Posts a record the memo keeps, and remembers it when the server takes it. Nothing, and no
// post, when it may be left out and this run has already had these bytes accepted.
std::optional<PostResult> postRecord(const PushContext& ctx, std::string_view path, const String& key,
                                     const String& body, Need need)
{
    // Without a memo nothing is left out, so every record is posted whatever its need.
    if (need == Need::UnlessAccepted && ctx.memo && ctx.memo->holds(path, key.view(), body.view()))
        return std::nullopt;
    PostResult result = postToServer(ctx, path, body.view());
    // Only a 2xx is remembered; a refused post has already emptied the memo inside postToServer,
    // so the memo never vouches for bytes the server turned down.
    if (result.ok && ctx.memo)
        ctx.memo->accepted(path, key.view(), body.view());
    return result;
}

// A post left out by the memo (nullopt) is not refused; only a post that went out and was not
// accepted counts.
bool refused(const std::optional<PostResult>& post)
{
    return post && !post->ok;
}

// Stamps only while the record still reads as the body that went out, read and stamped in one
// write transaction: a change committed during the exchange has set synced_at back to 0, and its
// event, arriving after a blind stamp, would find the row sent and queue nothing.
void stampIfUnchanged(const String& sent, const BodyNow& bodyNow, const std::function<void(int64_t now)>& stamp)
{
    // When no transaction opens, nothing is stamped: the row stays unsynced.
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return;
    const std::optional<String> current = bodyNow();
    // The current body is rebuilt from the row and compared byte for byte, so any change to a
    // member, or a row deleted meanwhile, leaves the stamp unwritten.
    if (!current || !(*current == sent))
        return; // rolled back: nothing was written
    stamp(nowMicros());
    transaction.commit();
}

BodyNow photoBodyNow(const String& photoUuid)
{
    // The uuid is captured by value because the returned function is called after this one has
    // returned.
    return [photoUuid]() -> std::optional<String> {
        const std::optional<PhotoRow> photo = dbPhotoGet(photoUuid);
        if (!photo)
            return std::nullopt;
        return photoJson(*photo, dbTagsOf(TagTarget::Photo, photoUuid));
    };
}

BodyNow linkBodyNow(const String& photoUuid)
{
    return [photoUuid]() -> std::optional<String> {
        const std::optional<PhotoSessionRow> link = dbPhotoSessionGet(photoUuid);
        if (!link)
            return std::nullopt;
        return photoSessionJson(*link);
    };
}

void stampLink(const PhotoSessionRow& link)
{
    stampIfUnchanged(photoSessionJson(link), linkBodyNow(link.photoUuid),
                     [&](int64_t now) { dbPhotoSessionSetSyncedAt(link.photoUuid, now); });
}


// A reply body for the log. A server may echo the request's bearer token in its error text, so
// the token is blanked out before the excerpt is cut (the client caps the body's size).
String replyForLog(std::string_view body, std::string_view token)
{
    // Without a token in the reply, the excerpt is cut from the reply as it came.
    if (token.empty() || body.find(token) == std::string_view::npos)
        return logExcerpt(body);
    std::string text(body);
    // The search goes on at at + 3, just past the "***" written in, so replacements are not
    // scanned again: token "abc" in "x abc abc" gives "x *** abc", then a search from 5 finds the
    // second one and gives "x *** ***".
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 3))
        text.replace(at, token.size(), "***");
    return logExcerpt(text);
}

} // namespace

std::string joinServerUrl(const String& base, std::string_view path)
{
    std::string url = base.str();
    // Only one trailing '/' goes: base "h/api/" with "/photos" gives "h/api/photos".
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    return url;
}

bool releaseRefusedForGood(int32_t status)
{
    // 401 and 403 stop syncing instead; 408 and 429 ask to come back later.
    return status == 400 || (status >= 404 && status <= 407) || (status >= 409 && status <= 428) ||
           (status >= 430 && status <= 499);
}

PostResult postToServer(const PushContext& ctx, std::string_view path, std::string_view body)
{
    const std::string url = joinServerUrl(ctx.baseUrl, path);
    const std::optional<HttpResponse> response = ctx.client.postJson(url, body, ctx.token.view());
    // A post the server did not take may mean it no longer holds what this run sent it.
    if ((!response || response->status < 200 || response->status > 299) && ctx.memo)
        ctx.memo->clear();
    if (!response) {
        logFormat(ZQ_LOG_WARNING, "zqsync: POST {} transport failure", url);
        return {};
    }
    if (response->status < 200 || response->status > 299) {
        logFormat(ZQ_LOG_WARNING, "zqsync: POST {} -> {} (body: {})", url, response->status,
                  replyForLog(response->body.view(), ctx.token.view()));
        // Both callbacks are optional; each 401 or 403 calls onTokenRefused once.
        if ((response->status == 401 || response->status == 403) && ctx.onTokenRefused)
            ctx.onTokenRefused();
        // A refused post keeps its status but no reply body; a transport failure returns the
        // defaults, status 0 and not ok.
        return {response->status, String(), false};
    }
    logFormat(ZQ_LOG_INFO, "zqsync: POST {} -> {}", url, response->status);
    return {response->status, response->body, true};
}

namespace {

// The model goes first because the camera's body refers to it; the model is always left out when
// the memo holds it, while the camera follows the caller's need.
PushOutcome postCamera(const PushContext& ctx, const String& cameraUuid, bool withCounter, Need need)
{
    const std::optional<CameraRow> camera = dbCameraGet(cameraUuid);
    if (!camera) {
        logFormat(ZQ_LOG_WARNING, "zqsync: camera {} not found locally", cameraUuid);
        return PushOutcome::Missing;
    }
    const std::optional<CameraModelRow> model = dbCameraModelGet(camera->modelUuid);
    if (!model) {
        logFormat(ZQ_LOG_WARNING, "zqsync: model {} (for camera {}) not found locally", camera->modelUuid, cameraUuid);
        return PushOutcome::Missing;
    }
    if (refused(postRecord(ctx, "/camera-models", model->uuid, cameraModelJson(*model), Need::UnlessAccepted)))
        return PushOutcome::Failed;
    if (refused(postRecord(ctx, "/cameras", cameraUuid, cameraJson(*camera), need)))
        return PushOutcome::Failed;
    // The counter always goes: its reply brings the server's counter, which other devices move.
    if (withCounter)
        pushCameraSeqnum(ctx, cameraUuid);
    return PushOutcome::Sent;
}

} // namespace

PushOutcome pushCamera(const PushContext& ctx, const String& cameraUuid, bool withCounter)
{
    return postCamera(ctx, cameraUuid, withCounter, Need::Always);
}

PushOutcome pushCameraSeqnum(const PushContext& ctx, const String& cameraUuid)
{
    const std::optional<CameraSeqnumRow> local = dbCameraSeqnumGet(cameraUuid);
    // With no counter stored locally, a row with next seqnum 1 and updated_at 0 is sent, so the
    // reply brings the server's counter.
    const CameraSeqnumRow sent = local.value_or(CameraSeqnumRow{cameraUuid, 1, 0});
    const PostResult result = postToServer(ctx, "/camera-seqnums", cameraSeqnumJson(sent).view());
    if (!result.ok)
        return PushOutcome::Failed;
    const std::optional<int64_t> next = jsonIntegerField(result.body.view(), "next_seqnum");
    const std::optional<int64_t> updated = jsonIntegerField(result.body.view(), "updated_at");
    if (!next || !updated) {
        logFormat(ZQ_LOG_WARNING, "zqsync: /camera-seqnums answered without a usable counter (body: {})",
                  replyForLog(result.body.view(), ctx.token.view()));
        // The server took the post, so the item is Sent, but the local counter is left as it was.
        return PushOutcome::Sent;
    }
    // A failed store is Failed even though the server took the post, so the item is run again.
    if (!dbCameraSeqnumMerge({cameraUuid, *next, *updated})) {
        logFormat(ZQ_LOG_WARNING, "zqsync: could not store the merged counter for camera {}", cameraUuid);
        return PushOutcome::Failed;
    }
    // Logged only when the server's counter is ahead or there was none: local 5 and reply 9 logs
    // "continues at seqnum 9", local 9 and reply 9 logs nothing.
    if (!local || *next > local->nextSeqnum)
        logFormat(ZQ_LOG_INFO, "zqsync: camera {} continues at seqnum {}", cameraUuid, *next);
    return PushOutcome::Sent;
}

PushOutcome pushNode(const PushContext& ctx, const String& nodeUuid)
{
    const std::optional<NodeRow> node = dbNodeGet(nodeUuid);
    if (!node) {
        logFormat(ZQ_LOG_WARNING, "zqsync: node {} not found locally", nodeUuid);
        return PushOutcome::Missing;
    }
    // Without the callback the node reports no connected cameras.
    const std::vector<String> cameras = ctx.connectedCameras ? ctx.connectedCameras() : std::vector<String>();
    const PostResult result = postToServer(ctx, "/nodes", nodeJson(*node, cameras).view());
    // 409 is checked before ok, since a 409 is not a 2xx and would otherwise read as Failed.
    if (result.status == 409) {
        logFormat(ZQ_LOG_WARNING,
                  "zqsync: the server holds device {} for another account - its presence is not reported", nodeUuid);
        if (ctx.onNodeHeldElsewhere)
            ctx.onNodeHeldElsewhere();
        return PushOutcome::HeldByOtherAccount;
    }
    return result.ok ? PushOutcome::Sent : PushOutcome::Failed;
}

namespace {

PushOutcome postCaptureSession(const PushContext& ctx, const String& sessionUuid, Need need)
{
    const std::optional<CaptureSessionRow> session = dbCaptureSessionGet(sessionUuid);
    if (!session) {
        logFormat(ZQ_LOG_WARNING, "zqsync: capture session {} not found locally", sessionUuid);
        // Counted as Sent so that a photo or link whose session has been deleted can still be
        // posted.
        return PushOutcome::Sent;
    }
    const std::vector<String> tags = dbTagsOf(TagTarget::Session, sessionUuid);
    const String body = captureSessionJson(*session, tags);
    const std::optional<PostResult> posted = postRecord(ctx, "/capture-sessions", sessionUuid, body, need);
    // Left out because this run already had these bytes accepted: Sent, and nothing is stamped
    // here.
    if (!posted)
        return PushOutcome::Sent;
    const PostResult& result = *posted;
    // The lambda captures by reference; stampIfUnchanged calls it before this function returns.
    const BodyNow bodyNow = [&]() -> std::optional<String> {
        const std::optional<CaptureSessionRow> now = dbCaptureSessionGet(sessionUuid);
        if (!now)
            return std::nullopt;
        return captureSessionJson(*now, dbTagsOf(TagTarget::Session, sessionUuid));
    };
    if (result.status == 409) {
        logFormat(ZQ_LOG_WARNING, "zqsync: the server holds session {} for another account - it stays local",
                  sessionUuid);
        // A session the server keeps for another account is stamped anyway, so it is not queued to
        // be posted again.
        stampIfUnchanged(body, bodyNow, [&](int64_t now) { dbCaptureSessionSetSyncedAt(sessionUuid, now); });
        return PushOutcome::HeldByOtherAccount;
    }
    if (!result.ok)
        return PushOutcome::Failed;
    // The tags in the body stay unsent: other computers list tags from their own posts, and a
    // stamp here could beat the tag's own queueing, which then never comes.
    stampIfUnchanged(body, bodyNow, [&](int64_t now) { dbCaptureSessionSetSyncedAt(sessionUuid, now); });
    return PushOutcome::Sent;
}

PushOutcome postPhoto(const PushContext& ctx, const String& photoUuid, Need need)
{
    const std::optional<PhotoRow> photo = dbPhotoGet(photoUuid);
    if (!photo) {
        logFormat(ZQ_LOG_WARNING, "zqsync: photo {} not found locally", photoUuid);
        return PushOutcome::Missing;
    }
    // The camera goes without its counter and is left out when the memo holds it; Missing or
    // Failed from the camera becomes the photo's outcome, and the photo is not posted.
    const PushOutcome camera = postCamera(ctx, photo->cameraUuid, false, Need::UnlessAccepted);
    if (camera != PushOutcome::Sent)
        return camera;

    std::optional<PhotoSessionRow> link = dbPhotoSessionGet(photoUuid);
    // A link with an empty session uuid posts no session but is still posted itself further down.
    if (link && !link->sessionUuid.empty()) {
        const PushOutcome session = postCaptureSession(ctx, link->sessionUuid, Need::UnlessAccepted);
        // On 409 for the session, the link is stamped and dropped, so the photo goes without it.
        if (session == PushOutcome::HeldByOtherAccount) {
            // The server would refuse a link to a session it keeps for someone else.
            stampLink(*link);
            link.reset();
        } else if (session != PushOutcome::Sent) {
            return session;
        }
    }

    const std::vector<String> tags = dbTagsOf(TagTarget::Photo, photoUuid);
    const String body = photoJson(*photo, tags);
    // Nothing comes back only when need is UnlessAccepted and the memo holds these very bytes.
    const std::optional<PostResult> result = postRecord(ctx, "/photos", photoUuid, body, need);
    const BodyNow bodyNow = photoBodyNow(photoUuid);
    // A photo held by another account is stamped so it is not queued again, and its link is not
    // posted.
    if (result && result->status == 409) {
        logFormat(ZQ_LOG_WARNING, "zqsync: the server holds photo {} for another account - it stays local", photoUuid);
        stampIfUnchanged(body, bodyNow, [&](int64_t now) { dbPhotoSetSyncedAt(photoUuid, now); });
        return PushOutcome::HeldByOtherAccount;
    }
    if (refused(result))
        return PushOutcome::Failed;
    // As with a session, the photo's tags go by their own posts.
    if (link) {
        const std::optional<PostResult> linked =
            postRecord(ctx, "/photo-sessions", photoUuid, photoSessionJson(*link), Need::UnlessAccepted);
        // The photo stays unsent, so the link goes again with it on its next push.
        if (refused(linked))
            return PushOutcome::Failed;
        // A link the memo held is not stamped here; its own item stamps it.
        if (linked)
            stampLink(*link);
    }
    // A photo left out by the memo is not stamped here: its own push, posted with Need::Always,
    // does that.
    if (result)
        stampIfUnchanged(body, bodyNow, [&](int64_t now) { dbPhotoSetSyncedAt(photoUuid, now); });
    return PushOutcome::Sent;
}

} // namespace

PushOutcome pushCaptureSession(const PushContext& ctx, const String& sessionUuid)
{
    return postCaptureSession(ctx, sessionUuid, Need::Always);
}

PushOutcome pushPhoto(const PushContext& ctx, const String& photoUuid)
{
    return postPhoto(ctx, photoUuid, Need::Always);
}

PushOutcome pushPhotoSession(const PushContext& ctx, const String& photoUuid)
{
    const std::optional<PhotoSessionRow> link = dbPhotoSessionGet(photoUuid);
    // No link row means nothing to send: Sent.
    if (!link)
        return PushOutcome::Sent;
    if (!link->sessionUuid.empty()) {
        const PushOutcome session = postCaptureSession(ctx, link->sessionUuid, Need::UnlessAccepted);
        if (session == PushOutcome::HeldByOtherAccount) {
            // The link is stamped without being posted, since the server would refuse it, and its
            // item ends as HeldByOtherAccount.
            stampLink(*link);
            return session;
        }
        if (session != PushOutcome::Sent)
            return session;
    }
    // A link posted with its photo in this run is not posted again when its own item comes up.
    if (refused(postRecord(ctx, "/photo-sessions", photoUuid, photoSessionJson(*link), Need::UnlessAccepted)))
        return PushOutcome::Failed;
    // Stamped also when the post was left out, since the memo shows these bytes were accepted in
    // this run; stampIfUnchanged still checks the row against them.
    stampLink(*link);
    return PushOutcome::Sent;
}

PushOutcome pushRating(const PushContext& ctx, const String& photoUuid)
{
    const std::optional<RatingRow> rating = dbRatingGet(photoUuid);
    if (!rating)
        return PushOutcome::Sent;
    const String body = ratingJson(*rating);
    // A rating has no prerequisite and goes past the memo, posted every time.
    if (!postToServer(ctx, "/ratings", body.view()).ok)
        return PushOutcome::Failed;
    stampIfUnchanged(
        body,
        [&]() -> std::optional<String> {
            const std::optional<RatingRow> now = dbRatingGet(photoUuid);
            return now ? std::optional<String>(ratingJson(*now)) : std::nullopt;
        },
        [&](int64_t now) { dbRatingSetSyncedAt(photoUuid, now); });
    return PushOutcome::Sent;
}

PushOutcome pushHistogram(const PushContext& ctx, const String& photoUuid)
{
    const std::optional<HistogramRow> histogram = dbHistogramGet(photoUuid);
    if (!histogram)
        return PushOutcome::Sent;
    // A stored histogram is never replaced, so its stamp needs no guard.
    const PushOutcome photo = postPhoto(ctx, photoUuid, Need::UnlessAccepted);
    if (photo == PushOutcome::HeldByOtherAccount) {
        // The photo is held by another account, so the histogram is stamped unposted and not
        // queued again.
        dbHistogramSetSyncedAt(photoUuid, nowMicros());
        return photo;
    }
    if (photo != PushOutcome::Sent)
        return photo;
    // The histogram goes only after its photo is on the server or has been left out by the memo.
    if (!postToServer(ctx, "/photo-histograms", histogramJson(*histogram).view()).ok)
        return PushOutcome::Failed;
    dbHistogramSetSyncedAt(photoUuid, nowMicros());
    return PushOutcome::Sent;
}

PushOutcome pushRendition(const PushContext& ctx, int64_t renditionId)
{
    const std::optional<RenditionRow> row = dbRenditionGet(renditionId);
    if (!row)
        return PushOutcome::Missing;
    Bytes bytes;
    // Only a thumbnail carries its file's bytes; every other kind is posted with an empty span and
    // so without a "bytes" member.
    if (row->kind.view() == RENDITION_THUMBNAIL) {
        std::optional<Bytes> read = readFileBytes(row->path, MAX_THUMBNAIL_UPLOAD_BYTES);
        if (!read) {
            std::error_code error;
            // The size is read with an error code, so a missing file sets error instead of
            // throwing; it only chooses between the two log lines.
            const uintmax_t size = std::filesystem::file_size(pathFromUtf8(row->path.view()), error);
            if (!error && size > MAX_THUMBNAIL_UPLOAD_BYTES)
                logFormat(ZQ_LOG_WARNING, "zqsync: rendition {} at {} is {} bytes - too large to send", renditionId,
                          row->path, size);
            else
                logFormat(ZQ_LOG_WARNING, "zqsync: rendition {} bytes missing at {}", renditionId, row->path);
            return PushOutcome::Missing;
        }
        bytes = std::move(*read);
    }
    // A rendition with no photo uuid is posted alone.
    if (!row->photoUuid.empty()) {
        const PushOutcome photo = postPhoto(ctx, row->photoUuid, Need::UnlessAccepted);
        if (photo != PushOutcome::Sent)
            return photo;
    }
    if (!postToServer(ctx, "/renditions", renditionJson(*row, bytes.span()).view()).ok)
        return PushOutcome::Failed;
    // The transfer is recorded only when bytes went up, that is, for a thumbnail whose read gave
    // any bytes.
    if (!bytes.empty())
        dbTransferDone(row->photoUuid, TransferKind::Thumbnail, TransferDirection::Up,
                       static_cast<int64_t>(bytes.size()), nowMicros());
    return PushOutcome::Sent;
}

PushOutcome pushRenditionReleases(const PushContext& ctx, const String& photoUuid)
{
    const std::vector<String> queued = dbRenditionReleaseKinds(photoUuid);
    if (queued.empty())
        return PushOutcome::Sent;
    // An empty list from a failed read would release files this computer still holds.
    const std::optional<std::vector<RenditionRow>> held = dbRenditionsOfPhotoTry(photoUuid);
    if (!held)
        return PushOutcome::Failed;
    std::vector<String> released;
    // Kinds this computer holds again are kept out of the release: queued {thumbnail, preview}
    // with a held preview releases only thumbnail.
    for (const String& kind : queued)
        if (std::none_of(held->begin(), held->end(), [&](const RenditionRow& row) { return row.kind == kind; }))
            released.push_back(kind);
    if (!released.empty()) {
        const PostResult result =
            postToServer(ctx, "/rendition-releases", renditionReleaseJson(photoUuid, released).view());
        if (!result.ok) {
            // Status 0 gives Unreachable and a status that may pass later gives Failed, both
            // keeping the queue; a status refused for good is logged and the queue is dropped
            // below.
            if (!releaseRefusedForGood(result.status))
                return result.status == 0 ? PushOutcome::Unreachable : PushOutcome::Failed;
            logFormat(ZQ_LOG_WARNING, "zqsync: the server will not take the release of photo {} - dropped", photoUuid);
        }
    }
    // Kinds held again are dropped unsent: the server has never been told they went.
    if (!dbRenditionReleaseDelete(photoUuid, queued))
        return PushOutcome::Failed;
    return PushOutcome::Sent;
}

PushOutcome pushTag(const PushContext& ctx, const TagRow& row)
{
    const String body = tagJson(row);
    if (!postToServer(ctx, "/tags", body.view()).ok)
        return PushOutcome::Failed;
    // A tag's live state is what a change during the exchange would flip.
    const bool sentLive = row.createdAt > row.deletedAt;
    DbTransaction transaction(dbConnection());
    // Without a transaction the tag stays unstamped but the post counts as Sent.
    if (!transaction.isOpen())
        return PushOutcome::Sent;
    const std::vector<String> live = dbTagsOf(row.target, row.targetUuid);
    // Tags are compared casefolded, so a live tag differing only in case counts as this one.
    const std::string key = casefold(row.tag.view());
    const bool liveNow =
        std::any_of(live.begin(), live.end(), [&](const String& tag) { return casefold(tag.view()) == key; });
    // Stamped only when the tag's live state is still the one that was sent: a tag sent live and
    // deleted during the exchange stays unstamped.
    if (liveNow == sentLive) {
        dbTagSetSyncedAt(row.target, row.targetUuid, row.tag, nowMicros());
        transaction.commit();
    }
    return PushOutcome::Sent;
}

PushOutcome runPushItem(const PushContext& ctx, const PushItem& item)
{
    switch (item.kind) {
    case PushKind::Photo:
        return pushPhoto(ctx, item.uuid);
    case PushKind::Camera:
    // A presence item runs the same push as a camera, counter included.
    case PushKind::CameraPresence:
        return pushCamera(ctx, item.uuid, true);
    case PushKind::Node:
        return pushNode(ctx, item.uuid);
    case PushKind::Rendition: {
        const PushOutcome outcome = pushRendition(ctx, item.row);
        // The rendition's stamp is written here, for Sent and for HeldByOtherAccount, and never
        // for Missing or Failed.
        if (outcome == PushOutcome::Sent || outcome == PushOutcome::HeldByOtherAccount)
            dbRenditionSetSyncedAt(item.row, nowMicros());
        return outcome;
    }
    case PushKind::Rating:
        return pushRating(ctx, item.uuid);
    case PushKind::CaptureSession:
        return pushCaptureSession(ctx, item.uuid);
    case PushKind::PhotoSession:
        return pushPhotoSession(ctx, item.uuid);
    case PushKind::Tag: {
        const std::optional<TagRow> row = dbTagGetRow(item.row);
        // A tag row that is gone by the time its item runs is Missing.
        return row ? pushTag(ctx, *row) : PushOutcome::Missing;
    }
    case PushKind::Histogram:
        return pushHistogram(ctx, item.uuid);
    case PushKind::RenditionReleases:
        return pushRenditionReleases(ctx, item.uuid);
    }
    // Reached only by a kind value outside the listed cases, which is treated as Missing.
    return PushOutcome::Missing;
}

} // namespace zq
