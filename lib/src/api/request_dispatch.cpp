// Request dispatch. Each library request reads `now` once and hands that one stamp to every
// library operation it calls; its RequestDone is posted before the call returns.
#include "api/request_dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>

#include "api/api_context.h"
#include "base/platform.h"
#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "db/db_sessions.h"
#include "db/db_tags.h"
#include "db/db_transfers.h"
#include "import/import_worker.h"
#include "messages/request_class.h"
#include "messages/request_message.h"
#include "request_generated.h"
#include "router/router.h"
#include "storage/photo_delete.h"
#include "storage/renditions.h"
#include "sync/sync_engine.h"

namespace zq {

namespace {

String text(const flatbuffers::String* s)
{
    // An absent field reads as an empty String, just like a present empty one. Callers that must
    // tell the two apart test the pointer first.
    return s ? String(std::string_view(s->c_str(), s->size())) : String();
}

bool nonEmpty(const flatbuffers::String* s)
{
    // True only for a present field holding at least one byte. Ids and sources must pass this
    // check before any library call is made.
    return s && s->size() > 0;
}

// Freeing a photo's files lists its original as a stopped download, so it can be asked for again.
// A failed read deletes nothing: the original must not go without that record.
bool freePhotoFiles(const String& photo, int64_t now)
{
    // wanted stays empty when the photo has no row or no original rendition. In that case only the
    // files are deleted and no download record is written.
    std::optional<PullWantedRow> wanted;
    const DbRead<PhotoRow> row = dbPhotoTryGet(photo);
    // A failed read, unlike "not found", stops here before anything is deleted.
    if (!row.ok())
        return false;
    if (row.found()) {
        const auto renditions = dbRenditionsOfPhotoTry(photo);
        if (!renditions)
            return false;
        for (const RenditionRow& r : *renditions) {
            // Only the first original rendition found is recorded; the loop breaks on it.
            if (r.kind.view() == RENDITION_ORIGINAL) {
                PullWantedRow w;
                w.photoUuid = photo;
                w.cameraUuid = row->cameraUuid;
                // Only the stored file's name is kept, not the folder it was in.
                w.storedFilename = pathToUtf8(pathFromUtf8(r.path.view()).filename());
                w.cameraFilename = row->cameraFilename;
                w.capturedAt = row->capturedAt;
                wanted = w;
                break;
            }
        }
    }
    // Files go first. If deletion fails, no stopped-download record is written and the request
    // fails.
    if (!deletePhotoFiles(photo))
        return false;
    // With a record, it is upserted and then marked stopped at the request's stamp. && skips the
    // stop if the upsert fails.
    return !wanted || (dbPullWantedUpsert(*wanted) && dbPullWantedStop(photo, now));
}

std::atomic<RequestHook> g_requestHook{nullptr};

// An import is answered when its run has ended, so the window can tell a finished import from one
// still going, as it can for a camera's card.
uint64_t importFilesAnsweredWhenDone(const Request& request)
{
    const auto* body = request.body_as_ImportFiles();
    if (!body || !nonEmpty(body->source()))
        return routerResult(0, RequestStatus::Failed);
    // The id is reserved before the run starts. A 0 means the router refused it, so nothing runs
    // and no event follows.
    const uint64_t id = routerDeferredId();
    if (id == 0)
        return 0;
    // The callback copies id, so it stays valid after this function returns. It posts RequestDone
    // with Ok or Failed once the run has ended.
    cameraImportFilesThen(text(body->source()), toStrings(body->keys()), body->restoreDeleted(), text(body->session()),
                          body->leaveInPlace(),
                          [id](bool ran) { postRequestDone(0, id, ran ? RequestStatus::Ok : RequestStatus::Failed); });
    return id;
}

// A resync resets and re-reads the whole library: on the pusher thread, answered when done, so the
// window's thread is not held for seconds.
uint64_t resyncAnsweredWhenDone()
{
    const uint64_t id = routerDeferredId();
    if (id == 0)
        return 0;
    // The same deferred pattern as an import: the id is returned now, and RequestDone comes from
    // the callback when the resync finishes.
    syncResyncThen([id](bool ok) { postRequestDone(0, id, ok ? RequestStatus::Ok : RequestStatus::Failed); });
    return id;
}

bool runLibraryRequest(const Request& request, RequestBody type)
{
    // The stamp is read once per request. For example, ForgetCamera passes the same now as both of
    // its times, and FreePhotoFiles uses it for the stop record.
    const int64_t now = nowMicros();
    switch (type) {
    case RequestBody::StartCaptureSession: {
        const auto* body = request.body_as_StartCaptureSession();
        if (!body)
            return false;
        CaptureSessionRow session;
        session.number = body->number();
        session.name = text(body->name());
        session.photographer = text(body->photographer());
        session.startedAt = now;
        const auto uuid = dbCaptureSessionCreate(session);
        if (!uuid)
            return false;
        // Tags are optional, and empty ones are skipped. dbTagAddIfNewer's result is not checked,
        // so the request reports Ok once the session row exists.
        if (const auto* tags = body->tags()) {
            for (const flatbuffers::String* tag : *tags) {
                if (nonEmpty(tag))
                    dbTagAddIfNewer(TagTarget::Session, *uuid, text(tag), now);
            }
        }
        return true;
    }
    case RequestBody::RemovePhoto: {
        const auto* body = request.body_as_RemovePhoto();
        return body && nonEmpty(body->photo()) && dbPhotoDelete(text(body->photo()), now);
    }
    case RequestBody::DeleteCaptureSession: {
        const auto* body = request.body_as_DeleteCaptureSession();
        return body && nonEmpty(body->session()) && dbCaptureSessionDelete(text(body->session()), now);
    }
    case RequestBody::ForgetCamera: {
        const auto* body = request.body_as_ForgetCamera();
        return body && nonEmpty(body->camera()) && dbCameraForget(text(body->camera()), now, now);
    }
    case RequestBody::FreePhotoFiles: {
        const auto* body = request.body_as_FreePhotoFiles();
        return body && nonEmpty(body->photo()) && freePhotoFiles(text(body->photo()), now);
    }
    case RequestBody::DeletePhotoFiles: {
        const auto* body = request.body_as_DeletePhotoFiles();
        return body && nonEmpty(body->photo()) && dbPhotoDeleteFiles(text(body->photo()), now);
    }
    case RequestBody::RemoveTag: {
        const auto* body = request.body_as_RemoveTag();
        if (!body || !nonEmpty(body->target_uuid()) || !nonEmpty(body->tag()))
            return false;
        return dbTagRemove(body->target(), text(body->target_uuid()), text(body->tag()), now);
    }
    case RequestBody::SetRating: {
        const auto* body = request.body_as_SetRating();
        // Ratings 0 to 5 pass. A 6 is refused before any write.
        if (!body || !nonEmpty(body->photo()) || body->rating() > 5)
            return false;
        RatingRow rating;
        rating.photoUuid = text(body->photo());
        rating.rating = body->rating();
        rating.updatedAt = now;
        return dbRatingSet(rating);
    }
    case RequestBody::SetCull: {
        const auto* body = request.body_as_SetCull();
        if (!body || !nonEmpty(body->photo()))
            return false;
        // Culling stores now as the cull time, and unculling stores 0. now is also passed as the
        // update time.
        return dbRatingSetCulled(text(body->photo()), body->culled() ? now : 0, now);
    }
    case RequestBody::SetSyncLevel: {
        const auto* body = request.body_as_SetSyncLevel();
        return body && dbSetSyncLevel(static_cast<SyncLevel>(body->level()));
    }
    case RequestBody::WantDownload: {
        const auto* body = request.body_as_WantDownload();
        // The wish is recorded first; sync is nudged only when that record was written.
        if (!body || !nonEmpty(body->photo()) || !dbPullWantedRequest(text(body->photo())))
            return false;
        syncWantOriginal();
        return true;
    }
    case RequestBody::WantDisplay: {
        const auto* body = request.body_as_WantDisplay();
        if (!body || !nonEmpty(body->photo()))
            return false;
        const String photo = text(body->photo());
        // Seconds beyond int32 are as good as forever; they must not turn negative.
        const auto seconds = static_cast<int32_t>(std::min<uint32_t>(body->seconds(), INT32_MAX));
        // Sync is asked only when requestRenditions returns false, because || stops at the first
        // true.
        return requestRenditions(photo) || syncWantDisplay(photo, seconds);
    }
    case RequestBody::StopDownloads: {
        const auto* body = request.body_as_StopDownloads();
        if (!body)
            return false;
        // Recorded before the fetch in flight is ended, which reads the wish once it watches.
        const String photo = nonEmpty(body->photo()) ? text(body->photo()) : String();
        // An empty or absent photo stops every wish; otherwise only that photo's wish is stopped.
        const bool stopped = photo.empty() ? dbPullWantedStopAll(now) : dbPullWantedStop(photo, now);
        // Sync is told even when the database step failed. The request's status reflects only the
        // database step.
        syncStopDownloads(photo);
        return stopped;
    }
    case RequestBody::SetTransferHistoryDays: {
        const auto* body = request.body_as_SetTransferHistoryDays();
        return body && dbSetTransferHistoryDays(body->days());
    }
    case RequestBody::ClearTransferHistory:
        return dbTransferHistoryClear();
    case RequestBody::CheckPhotoHolders: {
        const auto* body = request.body_as_CheckPhotoHolders();
        return body && nonEmpty(body->photo()) && syncAskHolders(text(body->photo()));
    }
    case RequestBody::AddTag: {
        const auto* body = request.body_as_AddTag();
        // Unlike RemoveTag, only presence is checked here, because the text is normalised next. A
        // failed or empty normalisation refuses the request.
        if (!body || !nonEmpty(body->target_uuid()) || !body->tag())
            return false;
        const auto tag = dbTagNormalize(text(body->tag()).view());
        if (!tag || tag->empty())
            return false;
        return dbTagAdd(body->target(), text(body->target_uuid()), *tag, now);
    }
    case RequestBody::SetCurrentSession: {
        const auto* body = request.body_as_SetCurrentSession();
        // An absent session reads as empty, meaning no current session.
        return body && dbSetCurrentSession(text(body->session()));
    }
    case RequestBody::ScanFiles: {
        const auto* body = request.body_as_ScanFiles();
        return body && nonEmpty(body->source()) && cameraScanFiles(text(body->source()), body->card());
    }
    case RequestBody::RequestFileThumbnails: {
        const auto* body = request.body_as_RequestFileThumbnails();
        return body && nonEmpty(body->source()) &&
               cameraRequestFileThumbnails(text(body->source()), toStrings(body->keys()));
    }
    case RequestBody::StopFiles: {
        const auto* body = request.body_as_StopFiles();
        if (!body || !nonEmpty(body->source()))
            return false;
        // Once the source is non-empty the request always reports Ok; this call returns nothing to
        // check.
        cameraStopFileSource(text(body->source()));
        return true;
    }
    case RequestBody::ForgetFileSource: {
        const auto* body = request.body_as_ForgetFileSource();
        if (!body || !nonEmpty(body->source()))
            return false;
        cameraForgetFileSource(text(body->source()));
        return true;
    }
    default:
        // Any other body type reaching here is answered as Failed.
        return false;
    }
}

} // namespace

void apiSetRequestHook(RequestHook hook)
{
    g_requestHook.store(hook);
}

uint64_t apiHandleRequest(const Bytes& request)
{
    // A closed or closing core runs nothing: no write may reach a library that is not open.
    const ApiRequestScope scope;
    // The scope lives until this function returns, and that also covers routing to the router.
    if (!scope.admitted())
        return 0;
    // The message is verified before any field is read. An invalid message is refused with 0.
    const Request* root = verifyRequest(request);
    if (!root)
        return 0;
    const auto type = root->body_type();
    // Camera and backend requests go to the router as the original bytes.
    if (requestClassOf(type) != RequestClass::Library)
        return routerRoute(request);
    // The hook sees every library request, including imports and resyncs, before any of its work
    // starts.
    if (RequestHook hook = g_requestHook.load())
        hook(static_cast<uint8_t>(type));
    if (type == RequestBody::ImportFiles)
        return importFilesAnsweredWhenDone(*root);
    if (type == RequestBody::Resync)
        return resyncAnsweredWhenDone();
    const bool ok = runLibraryRequest(*root, type);
    // A synchronous request gets its RequestDone status here, before this call returns.
    return routerResult(0, ok ? RequestStatus::Ok : RequestStatus::Failed);
}

} // namespace zq
