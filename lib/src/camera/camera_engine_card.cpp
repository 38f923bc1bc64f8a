// The camera engine's reading of its camera's card: the four card requests, and the work they
// queue (listing, thumbnails, imports), done in short slices from the tick while the camera has
// no request of its own pending. Device thread only, like the rest of the engine.
#include <algorithm>

#include "base/log.h"
#include "base/log_text.h"
#include "base/platform.h"
#include "base/uuid.h"
#include "camera/camera_engine.h"
#include "messages/request_message.h"

namespace zq {

namespace {

// Converts a RequestStatus to the byte that complete() takes.
uint8_t status(RequestStatus s)
{
    return static_cast<uint8_t>(s);
}

} // namespace

// Card requests are answered here or queued; the queued work runs later in slices from cardWork().
// Every request fails until the camera has a uuid, because the card's import source key is made
// from m_cameraUuid.
void CameraEngine::handleCardRequest(uint64_t requestId, const Request& request)
{
    if (m_cameraUuid.empty()) {
        complete(requestId, status(RequestStatus::Failed));
        return;
    }
    // CardWork is created on the first card request. queueCardImport and stopCard dereference
    // m_card without checking, so they depend on this.
    if (!m_card)
        m_card = std::make_unique<CardWork>();
    CardWork& card = *m_card;

    switch (request.body_type()) {
    case RequestBody::ReadCard:
        // A listing is refused while import jobs are queued or one object is in progress. Several
        // ReadCard requests made before the listing ends share it, and finishCardListing completes
        // them all with one status.
        if (!card.importJobs.empty() || card.inProgress) {
            complete(requestId, status(RequestStatus::Failed));
            return;
        }
        card.listingRequests.push_back(requestId);
        return;

    case RequestBody::ImportCardObjects:
        queueCardImport(requestId, request.body_as_ImportCardObjects());
        return;

    case RequestBody::RequestCardThumbnails: {
        const RequestCardThumbnails* body = request.body_as_RequestCardThumbnails();
        if (body && body->handles()) {
            for (const uint32_t handle : *body->handles()) {
                // The cap applies to the whole queue, across requests. Handles past it are dropped
                // without notice, yet the request is still recorded and later completed as Ok.
                if (card.thumbnailQueue.size() >= MAX_CARD_THUMBNAIL_QUEUE)
                    break;
                card.thumbnailQueue.push_back(handle);
            }
        }
        // Thumbnail requests are not completed per handle. cardThumbnailStep completes every
        // waiting one together once the queue has drained.
        card.thumbnailRequests.push_back(requestId);
        return;
    }

    case RequestBody::StopCard:
        stopCard(requestId);
        return;

    default:
        complete(requestId, status(RequestStatus::Failed));
        return;
    }
}

// Import is accepted only after a listing that ended "done" or "stopped", and never while one
// runs. Asking for either object of a pair queues a job for the object named by the pair key, with
// its partner as companion. For example, if object 6's pairKey is object 5's key, asking for 6
// yields a job with handle 5 and companion 6.
void CameraEngine::queueCardImport(uint64_t requestId, const ImportCardObjects* body)
{
    CardWork& card = *m_card;
    const String source = cardSource();
    const std::optional<String> state = dbImportSourceState(source);
    if (!body || card.listing() || !state || (state->view() != "done" && state->view() != "stopped")) {
        complete(requestId, status(RequestStatus::Failed));
        return;
    }
    const std::vector<ImportObjectRow> objects = dbImportObjects(source);
    std::map<uint32_t, const ImportObjectRow*> byHandle;
    std::map<String, uint32_t> companionOf; // pair key -> the last object paired with it
    for (const ImportObjectRow& object : objects) {
        // Rows whose key gives handle 0 are left out of both maps, so they can never be asked for
        // or imported.
        const uint32_t handle = cardHandleOfKey(object.key.view());
        if (handle == 0)
            continue;
        byHandle[handle] = &object;
        if (!object.pairKey.empty())
            companionOf[object.pairKey] = handle;
    }
    std::set<uint32_t> wanted;
    const auto ask = [&](uint32_t handle) {
        const auto it = byHandle.find(handle);
        if (it == byHandle.end())
            return;
        const ImportObjectRow& row = *it->second;
        wanted.insert(row.pairKey.empty() ? handle : cardHandleOfKey(row.pairKey.view()));
    };
    // An absent or empty handle list asks for every listed object.
    if (body->handles() && body->handles()->size() > 0) {
        for (const uint32_t handle : *body->handles())
            ask(handle);
    } else {
        for (const auto& entry : byHandle)
            ask(entry.first);
    }
    // An object already queued by an earlier request is not imported twice.
    std::set<uint32_t> queued;
    for (const CardImportJob& job : card.importJobs) {
        queued.insert(job.handle);
        if (job.companion != 0)
            queued.insert(job.companion);
    }
    // A request without a session gives its jobs an empty session string.
    const String session = body->session() ? String(body->session()->string_view()) : String();
    bool any = false;
    for (const ImportObjectRow& object : objects) {
        const uint32_t handle = cardHandleOfKey(object.key.view());
        const std::string_view s = object.state.view();
        // Only handles in wanted get a job of their own. A companion travels inside its original's
        // job, so it is skipped here.
        if (handle == 0 || !wanted.count(handle) || queued.count(handle))
            continue;
        // Objects already imported, or in any other state, are not queued. "deleted" objects are
        // queued only when the request asks for restoreDeleted.
        if (!(s == "new" || s == "failed" || (s == "deleted" && body->restoreDeleted())))
            continue;
        const auto companion = companionOf.find(object.key);
        CardImportJob job;
        job.handle = handle;
        job.companion = companion == companionOf.end() ? 0 : companion->second;
        job.requestId = requestId;
        job.session = session;
        queued.insert(handle);
        if (job.companion != 0)
            queued.insert(job.companion);
        card.importJobs.push_back(std::move(job));
        any = true;
    }
    // A request with jobs stays open, with no failure recorded, until its last job finishes in
    // finishCardImportJob. A request that queued nothing is complete at once with Ok.
    if (any)
        card.requestFailed[requestId] = false;
    else
        complete(requestId, status(RequestStatus::Ok));
}

// Stops listing and imports but leaves queued thumbnail work alone.
void CameraEngine::stopCard(uint64_t requestId)
{
    CardWork& card = *m_card;
    const String source = cardSource();
    if (card.listing()) {
        // A listing cut off after its storages were read keeps what it has. Those rows are
        // reconciled and written with state "stopped", which queueCardImport accepts. If any of
        // those writes fails, the source is marked "failed". If the storages were never read, the
        // source state is not touched.
        if (card.storagesListed) {
            if (importReconcileListing(card.rows) && dbImportReplaceListing(card.rows) &&
                dbImportSourceSetState(source, "stopped"))
                m_cardListedHere = true;
            else
                dbImportSourceSetState(source, "failed");
        }
        for (const uint64_t id : card.listingRequests)
            complete(id, status(RequestStatus::Cancelled));
        card.clearListing();
    }
    if (card.inProgress) {
        const ImportObjectRow& row = card.inProgress->row;
        // progress.row holds the state read before startCardObject wrote "importing". The object
        // goes back to that state and its earlier photo uuid.
        dbImportObjectSetState(source, row.key, row.state, row.photoUuid);
        card.inProgress.reset();
    }
    // One request can own many jobs, so ids are gathered in a set and each request is cancelled
    // once.
    std::set<uint64_t> ids;
    for (const CardImportJob& job : card.importJobs)
        ids.insert(job.requestId);
    for (const uint64_t id : ids) {
        complete(id, status(RequestStatus::Cancelled));
        card.requestFailed.erase(id);
    }
    card.importJobs.clear();
    // The stop itself succeeds even when nothing was running.
    complete(requestId, status(RequestStatus::Ok));
}

// Returns true while card work remains for a later turn. Card access is opened on the first turn
// with work. If it cannot be opened, every card request fails as Unsupported.
bool CameraEngine::cardWork(int64_t deadlineSteadyNs)
{
    if (!m_card->workRemains()) {
        endCardAccess();
        return false;
    }
    if (!m_cardAccessOpen) {
        if (!m_driver->beginCardAccess()) {
            logFormat(ZQ_LOG_INFO, "camera {}: its card cannot be read from here", m_cameraNumber);
            abortCardWork(status(RequestStatus::Unsupported));
            return false;
        }
        m_cardAccessOpen = true;
    }
    // At least one step a turn, however short the slice.
    do {
        const CardWork& card = *m_card;
        // Thumbnails take priority, then the listing, then imports. Each pass does exactly one
        // driver-sized step.
        if (!card.thumbnailQueue.empty() || !card.thumbnailRequests.empty())
            cardThumbnailStep();
        else if (card.listing())
            cardListStep();
        else
            cardImportStep();
    } while (m_card->workRemains() && steadyNanos() < deadlineSteadyNs && !m_driver->isLost());

    // Access is closed as soon as the queues are empty, so the driver does not keep the card open
    // between bursts of requests.
    if (!m_card->workRemains()) {
        endCardAccess();
        return false;
    }
    return true;
}

// Safe to call repeatedly, since m_cardAccessOpen guards it. The driver is not told once the
// engine has given up on the camera.
void CameraEngine::endCardAccess()
{
    if (!m_cardAccessOpen)
        return;
    m_cardAccessOpen = false;
    if (!m_givenUp)
        m_driver->endCardAccess();
}

// Every listing, import and thumbnail request is completed with statusCode, each id once.
// Replacing CardWork then drops all queues. Only the object in progress is marked "failed"; queued
// objects keep their stored state.
void CameraEngine::abortCardWork(uint8_t statusCode)
{
    CardWork& card = *m_card;
    const String source = cardSource();
    if (card.listing())
        setCardSourceState(statusCode == status(RequestStatus::Unsupported) ? "unsupported" : "failed");
    std::set<uint64_t> ids(card.listingRequests.begin(), card.listingRequests.end());
    for (const CardImportJob& job : card.importJobs)
        ids.insert(job.requestId);
    ids.insert(card.thumbnailRequests.begin(), card.thumbnailRequests.end());
    for (const uint64_t id : ids)
        complete(id, statusCode);
    if (card.inProgress)
        dbImportObjectSetState(source, card.inProgress->row.key, "failed", String());
    m_card = std::make_unique<CardWork>();
}

void CameraEngine::setCardSourceState(const char* state)
{
    const String source = cardSource();
    // A listing that ended before its first write still shows as this camera's source.
    const DbRead<String> kind = dbImportSourceKind(source);
    // When the source row could be read but does not exist, it is created first, so the state has
    // a row to land on. A failed read skips the creation and only attempts the state write.
    if (kind.ok() && !kind.found())
        dbImportSourceScanning(source, "camera", m_cameraUuid, String(), nowMicros());
    dbImportSourceSetState(source, state);
}

void CameraEngine::finishCardListing(bool ok)
{
    CardWork& card = *m_card;
    // A successful listing has already written "done" in cardListStep, so only failure is recorded
    // here.
    if (!ok)
        setCardSourceState("failed");
    for (const uint64_t id : card.listingRequests)
        complete(id, status(ok ? RequestStatus::Ok : RequestStatus::Failed));
    card.clearListing();
}

// Each call makes at most one driver query. The first call reads the storages. Later calls
// describe one queued object, or else list one queued folder. When both queues are empty, the
// listing is reconciled and written in full.
void CameraEngine::cardListStep()
{
    CardWork& card = *m_card;
    const String source = cardSource();

    // Duplicate storage ids are ignored, and at most MAX_CARD_STORAGES are kept. Each becomes a
    // folder job with parent 0, meaning its root, and an empty folder name.
    if (!card.storagesListed) {
        const std::optional<std::vector<uint32_t>> storages = m_driver->cardStorages();
        if (!storages || !dbImportSourceScanning(source, "camera", m_cameraUuid, String(), nowMicros())) {
            finishCardListing(false);
            return;
        }
        card.storagesListed = true;
        std::set<uint32_t> seen;
        for (const uint32_t storage : *storages) {
            if (seen.size() >= MAX_CARD_STORAGES)
                break;
            if (seen.insert(storage).second)
                card.folderQueue.push_back({storage, 0, String()});
        }
        return;
    }

    if (!card.objectQueue.empty()) {
        const CardObjectJob job = std::move(card.objectQueue.front());
        card.objectQueue.pop_front();
        std::optional<CardObjectInfo> info = m_driver->cardObjectInfo(job.handle);
        // One unreadable object is skipped and the listing goes on. A folder that cannot be listed
        // ends the whole listing as failed.
        if (!info) {
            logFormat(ZQ_LOG_WARNING, "camera {}: card object {} could not be read", m_cameraNumber, job.handle);
        } else if (info->isFolder) {
            card.folderQueue.push_back({info->storage, job.handle, info->fileName});
        } else {
            // The row is keyed by the handle that was listed, whatever the description claims.
            info->handle = job.handle;
            card.rows.push_back(cardObjectRow(source, m_cameraUuid, *info, job.folder));
        }
        // Rows are written in batches as they grow, for an early preview. With a batch size of N,
        // rows 0 to N−1 are written when the N-th row arrives, and flushedRows becomes N.
        if (card.rows.size() - card.flushedRows >= CARD_LISTING_BATCH) {
            // The final write replaces the batches, so one that fails costs nothing but the preview.
            dbImportReplaceListing(std::span(card.rows).subspan(card.flushedRows));
            card.flushedRows = card.rows.size();
        }
        return;
    }

    if (!card.folderQueue.empty()) {
        const CardFolderJob job = std::move(card.folderQueue.front());
        card.folderQueue.pop_front();
        const std::optional<std::vector<uint32_t>> handles = m_driver->cardObjectHandles(job.storage, job.parent);
        if (!handles) {
            logFormat(ZQ_LOG_WARNING, "camera {}: its card's folders could not be listed", m_cameraNumber);
            finishCardListing(false);
            return;
        }
        for (const uint32_t handle : *handles) {
            // 0 names a storage's root, never an object; a handle met before is a cycle or a
            // second parent.
            if (handle == 0 || card.seenHandles.count(handle))
                continue;
            // The cap counts accepted handles over the whole card. Once it is reached, each later
            // folder stops at its first new handle, and the warning is logged only once.
            if (card.seenHandles.size() >= MAX_CARD_OBJECTS) {
                if (!card.truncated)
                    logFormat(ZQ_LOG_WARNING, "camera {}: its card holds more than {} objects; the rest are left out",
                              m_cameraNumber, MAX_CARD_OBJECTS);
                card.truncated = true;
                break;
            }
            card.seenHandles.insert(handle);
            // The parent's folder name travels with each child, to be stored on its row.
            card.objectQueue.push_back({handle, job.name});
        }
        return;
    }

    // A listing that could not be matched or written is a failed listing, not one still being read.
    const bool ok = importReconcileListing(card.rows) && dbImportReplaceListing(card.rows) &&
                    dbImportSourceSetState(source, "done");
    // The count is logged whether or not the final write succeeded.
    logFormat(ZQ_LOG_INFO, "camera {}: its card holds {} files", m_cameraNumber, card.rows.size());
    if (ok)
        m_cardListedHere = true;
    finishCardListing(ok);
}

// Handles from a listing made in this session are taken as is. Otherwise the driver is asked to
// describe the handle, and the answer must match the stored row. No answer also counts as a
// changed object.
bool CameraEngine::cardHandleStillNames(const ImportObjectRow& row)
{
    if (m_cardListedHere)
        return true;
    const uint32_t handle = cardHandleOfKey(row.key.view());
    const std::optional<CardObjectInfo> info = m_driver->cardObjectInfo(handle);
    if (info && cardObjectMatches(row, *info))
        return true;
    logFormat(ZQ_LOG_WARNING, "camera {}: card object {} is no longer \"{}\"; the card must be read again",
              m_cameraNumber, handle, logText(row.filename.view()));
    return false;
}

// Returns Missing when the row is gone or its size is zero or less, and Changed when the handle
// now names something else. Otherwise the object is marked "importing", and a buffer of exactly
// the listed size and a fresh hash are set up.
CardObjectStart CameraEngine::startCardObject(uint32_t handle, bool isOriginal, const PhotoRow& photo)
{
    const String source = cardSource();
    std::optional<ImportObjectRow> row = dbImportObjectGet(source, cardKeyOf(handle));
    if (!row || row->byteSize <= 0)
        return CardObjectStart::Missing;
    if (!cardHandleStillNames(*row))
        return CardObjectStart::Changed;
    dbImportObjectSetState(source, row->key, "importing", String());
    CardImportInProgress progress;
    progress.bytes = std::make_unique<DownloadBuffer>(static_cast<uint64_t>(row->byteSize));
    progress.hash = std::make_unique<Sha256>();
    progress.row = std::move(*row);
    progress.isOriginal = isOriginal;
    progress.photo = photo;
    m_card->inProgress = std::move(progress);
    return CardObjectStart::Started;
}

void CameraEngine::failCardImportJob()
{
    CardWork& card = *m_card;
    if (card.importJobs.empty())
        return;
    const CardImportJob& job = card.importJobs.front();
    const String source = cardSource();
    // inProgress with isOriginal false means the original was already stored and recorded as
    // "imported".
    const bool companionFailed = card.inProgress && !card.inProgress->isOriginal;
    if (companionFailed) {
        // The original is in the library already: marking it failed would import it twice.
        dbImportObjectSetState(source, cardKeyOf(job.companion), "failed", String());
    } else {
        dbImportObjectSetState(source, cardKeyOf(job.handle), "failed", String());
        if (job.companion != 0)
            dbImportObjectSetState(source, cardKeyOf(job.companion), "failed", String());
    }
    finishCardImportJob(false);
}

// Pops the front job and adds its result to its request. The request completes only when no queued
// job of it remains, and it reports Failed if any of its jobs failed. For example, request 7 with
// three jobs whose second fails completes as Failed after the third.
void CameraEngine::finishCardImportJob(bool ok)
{
    CardWork& card = *m_card;
    card.inProgress.reset();
    if (card.importJobs.empty())
        return;
    const uint64_t id = card.importJobs.front().requestId;
    card.importJobs.pop_front();
    // operator[] creates a false entry for a request not seen before.
    bool& failed = card.requestFailed[id];
    failed = failed || !ok;
    const bool more = std::any_of(card.importJobs.begin(), card.importJobs.end(),
                                  [id](const CardImportJob& job) { return job.requestId == id; });
    if (!more) {
        complete(id, status(failed ? RequestStatus::Failed : RequestStatus::Ok));
        card.requestFailed.erase(id);
    }
}

// One call either starts an object, reads one piece of it, or stores it. A paired job therefore
// runs start original, pieces, store, start companion, pieces, store, finish.
void CameraEngine::cardImportStep()
{
    CardWork& card = *m_card;
    if (card.importJobs.empty()) {
        card.inProgress.reset();
        return;
    }
    // Copied, because failing or finishing pops the front job while it is still used here.
    const CardImportJob job = card.importJobs.front();
    const String source = cardSource();

    if (!card.inProgress) {
        if (startCardObject(job.handle, true, PhotoRow()) != CardObjectStart::Started)
            failCardImportJob();
        return;
    }

    CardImportInProgress& object = *card.inProgress;
    const uint64_t size = static_cast<uint64_t>(object.row.byteSize);
    const uint64_t have = object.bytes->size();
    if (have < size) {
        // Each read asks for what remains, up to CARD_READ_PIECE. For example, with 3 bytes left
        // the read asks for 3.
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(size - have, CARD_READ_PIECE));
        const std::optional<Bytes> piece = m_driver->cardRead(cardHandleOfKey(object.row.key.view()), have, length);
        // A longer piece than asked is as wrong as none: the file would not be the one listed.
        if (!piece || piece->empty() || piece->size() > length || !object.bytes->append(piece->span())) {
            logFormat(ZQ_LOG_WARNING, "camera {}: \"{}\" could not be read from the card", m_cameraNumber,
                      logText(object.row.filename.view()));
            failCardImportJob();
            return;
        }
        object.hash->update(piece->span());
        // The step returns only while bytes are missing, so the last piece is stored in the same
        // step that read it.
        if (object.bytes->size() < size)
            return;
    }

    const ImportObjectRow row = object.row;
    const bool isOriginal = object.isOriginal;
    if (isOriginal) {
        const String uuid = uuidV7();
        // The uuid is on the object before its photo row exists, so a run cut off here leaves
        // the row findable (importRecoverInterrupted).
        dbImportObjectSetState(source, row.key, "importing", uuid);
        ImportObjectRow recorded = row;
        recorded.cameraUuid = m_cameraUuid;
        const std::optional<PhotoRow> photo =
            importRecordPhoto(recorded, uuid, job.session, PhotoOrigin::CameraCard, job.companion != 0,
                              static_cast<int32_t>(m_cameraNumber));
        if (!photo) {
            failCardImportJob();
            return;
        }
        // A companion has no photo row of its own. It keeps the original's photo, passed in
        // through startCardObject, and is stored under it.
        object.photo = *photo;
    }
    const PhotoRow photo = object.photo;

    StoredPhotoFile file;
    file.cameraUuid = m_cameraUuid;
    file.cameraFilename = row.filename;
    file.contentHash = object.hash->hexDigest();
    file.bytes = object.bytes->take();
    file.isOriginal = isOriginal;
    file.format = row.format;
    file.width = row.width;
    file.height = row.height;
    if (!storeObject(photo, std::move(file), false)) {
        // A photo row without its original would make the file look imported for ever.
        if (isOriginal)
            dbImportDiscardPhoto(photo.uuid);
        failCardImportJob();
        return;
    }
    dbImportObjectSetState(source, row.key, "imported", photo.uuid);

    if (isOriginal && job.companion != 0) {
        // inProgress is cleared before the companion starts, since startCardObject replaces it. A
        // Missing companion counts as success for the job.
        card.inProgress.reset();
        switch (startCardObject(job.companion, false, photo)) {
        case CardObjectStart::Started:
            return;
        case CardObjectStart::Changed:
            dbImportObjectSetState(source, cardKeyOf(job.companion), "failed", String());
            finishCardImportJob(false);
            return;
        case CardObjectStart::Missing:
            break;
        }
    }
    finishCardImportJob(true);
}

// Each call fetches one thumbnail. Handles not in the stored listing, or no longer naming their
// object, are skipped without notice, and empty thumbnails are not stored. Once the queue is
// empty, all waiting thumbnail requests complete as Ok, including those whose handles were
// dropped.
void CameraEngine::cardThumbnailStep()
{
    CardWork& card = *m_card;
    if (card.thumbnailQueue.empty()) {
        for (const uint64_t id : card.thumbnailRequests)
            complete(id, status(RequestStatus::Ok));
        card.thumbnailRequests.clear();
        return;
    }
    const uint32_t handle = card.thumbnailQueue.front();
    card.thumbnailQueue.pop_front();
    const String source = cardSource();
    // Only objects of the listing: a handle from a request must not reach anything else.
    const std::optional<ImportObjectRow> row = dbImportObjectGet(source, cardKeyOf(handle));
    if (!row || !cardHandleStillNames(*row))
        return;
    if (const std::optional<Bytes> thumbnail = m_driver->cardThumbnail(handle); thumbnail && !thumbnail->empty())
        dbImportObjectSetThumbnail(source, row->key, thumbnail->span());
}

} // namespace zq
