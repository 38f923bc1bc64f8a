// The camera engine of one connected camera. Device thread only, except busySince (see the
// header); members need no lock.
#include "camera/camera_engine.h"

#include "base/hash.h"
#include "base/log.h"
#include "base/log_text.h"
#include "base/platform.h"
#include "camera/camera_settings.h"
#include "camera/piece_lane.h"
#include "camera/unfinished_downloads.h"
#include "db/db_cameras.h"
#include "db/db_hooks.h"
#include "db/db_photos.h"
#include "db/db_sessions.h"
#include "db/library_codes.h"
#include "event/event_message.h"
#include "event/event_queue.h"
#include "imaging/shutter_count.h"
#include "messages/request_message.h"
#include "storage/photo_file_io.h"
#include "storage/storage_paths.h"

namespace zq {

namespace {

// These are the waits tick asks for: 1 s once the camera has been given up, 5 ms while requests
// are pending and 100 ms when idle. A tick that saw a new object or left card work undone asks for
// 0 instead.
constexpr int64_t GIVEN_UP_WAIT_NS = 1'000'000'000;
constexpr int64_t BUSY_WAIT_NS = 5'000'000;
constexpr int64_t IDLE_WAIT_NS = 100'000'000;

uint8_t status(RequestStatus s)
{
    return static_cast<uint8_t>(s);
}

} // namespace

uint8_t requestStatusOf(DriverOutcome outcome)
{
    // Unknown values fall through to Failed along with Failed itself.
    switch (outcome) {
    case DriverOutcome::Ok:
        return status(RequestStatus::Ok);
    case DriverOutcome::Unsupported:
        return status(RequestStatus::Unsupported);
    case DriverOutcome::Cancelled:
        return status(RequestStatus::Cancelled);
    case DriverOutcome::Failed:
    default:
        return status(RequestStatus::Failed);
    }
}

// The storage root is read once, at construction, and every later download and store of this
// engine uses this copy.
CameraEngine::CameraEngine(std::unique_ptr<CameraDriver> driver, int64_t cardSliceNs)
    : m_driver(std::move(driver)), m_storageRoot(storageRoot()), m_cardSliceNs(cardSliceNs)
{
}

CameraEngine::~CameraEngine()
{
    // Queued completions and card, setting and pending work are dropped without being reported.
    // The connected mark is given back before the driver is destroyed.
    m_completions.clear();
    m_card.reset();
    m_settingRequests.clear();
    m_pendingRequests.clear();
    releaseConnectedMark();
    m_driver.reset();
    // The base destroys the endpoint last, failing whatever it still owes.
}

void CameraEngine::post(EventKind kind, uint64_t value, RequestStatus statusCode, DbTable detail)
{
    // Every event carries the device index given to start as its camera number; the second numeric
    // field is always 0.
    eventPost(makeEventMessage(kind, static_cast<int32_t>(m_cameraNumber), value, 0, statusCode, detail));
}

void CameraEngine::complete(uint64_t id, uint8_t statusCode)
{
    // Queued here and handed over by the next tick's result.
    m_completions.push_back({id, statusCode});
}

void CameraEngine::releaseConnectedMark()
{
    // Calling this twice is harmless: after a release m_connectedMark is empty, so later calls
    // from tick, identify or the destructor do nothing.
    if (m_connectedMark) {
        cameraMarkDisconnected(std::move(*m_connectedMark));
        m_connectedMark.reset();
    }
}

int64_t CameraEngine::busySince()
{
    // Runs on the backend thread while the device thread may be inside a driver command. It reads
    // only m_driver and leaves synchronisation to the driver's busySince.
    return m_driver->busySince();
}

void CameraEngine::start(uint32_t deviceIndex)
{
    // The first check claims the engine for the calling thread, so start must run on the device
    // thread that later calls handleRequest and tick.
    m_deviceThread.check("camera engine");
    m_cameraNumber = deviceIndex;
    post(EventKind::CameraOpening);
    if (identify(deviceIndex)) {
        m_identified = true;
        return;
    }
    // If identification failed, m_identified stays false and tick keeps retrying. A driver already
    // lost gets no close here, because tick announces StoppedAnswering when it sees isLost.
    if (!m_driver->isLost()) {
        post(EventKind::CameraClosed, 0, closeReasonStatus(CameraCloseReason::OpenFailed));
        noteCloseAnnounced();
    }
}

void CameraEngine::retryConnect(int64_t steadyNowNs)
{
    // A value of 0 means no retry is scheduled yet. The first call only schedules, so the first
    // retry comes no sooner than CONNECT_RETRY_NS after it, and later retries come at most once
    // per CONNECT_RETRY_NS.
    if (m_nextConnectNs == 0) {
        m_nextConnectNs = steadyNowNs + CONNECT_RETRY_NS;
        return;
    }
    if (steadyNowNs < m_nextConnectNs)
        return;
    m_nextConnectNs = steadyNowNs + CONNECT_RETRY_NS;
    if (!identify(m_cameraNumber, true))
        return;
    m_identified = true;
    // Undoes the close noted when start failed, since the retry has posted a fresh CameraOpening.
    clearCloseAnnounced();
}

std::optional<String> CameraEngine::identify(uint32_t deviceIndex, bool retry)
{
    m_cameraNumber = deviceIndex;
    if (!m_driver->connect()) {
        // Retries fail silently, so a camera that keeps refusing does not log once per
        // CONNECT_RETRY_NS.
        if (!retry)
            logFormat(ZQ_LOG_WARNING, "camera {}: could not identify", m_cameraNumber);
        return std::nullopt;
    }
    // The window heard the first try end in a close: this is a new opening.
    if (retry) {
        logFormat(ZQ_LOG_INFO, "camera {}: connected on a later try", m_cameraNumber);
        post(EventKind::CameraOpening);
    }
    const CameraIdentity identity = m_driver->identity();
    CameraModelRow model;
    model.make = identity.manufacturer;
    model.model = identity.model;
    const std::optional<String> uuid = dbCameraUpsert(model, identity.serial);
    // Without a database uuid the camera counts as unidentified even though connect succeeded, so
    // the next retry connects again.
    if (!uuid)
        return std::nullopt;

    m_cameraUuid = *uuid;
    // An earlier mark is given back first, so each engine holds at most one entry in the registry.
    releaseConnectedMark();
    m_connectedMark = cameraMarkConnected(m_cameraUuid);

    // Only a count the driver reports is stored here; storeObject may take one from the first
    // capture's EXIF instead.
    if (const std::optional<uint64_t> count = m_driver->shutterCount()) {
        dbCameraSetShutterCount(m_cameraUuid, static_cast<int64_t>(*count));
        logFormat(ZQ_LOG_INFO, "camera {}: shutter count {}", m_cameraNumber, *count);
    }

    post(EventKind::CameraOpened);
    if (const std::optional<int64_t> row = dbCameraIdOf(m_cameraUuid))
        post(EventKind::CameraChanged, static_cast<uint64_t>(*row), RequestStatus::Ok, DbTable::Cameras);

    refreshSettings();

    // Sets the storage mode to "host" as an engine request: its finish is never reported to the
    // window. Because it is also a setting request, a successful finish refreshes the settings.
    SettingTarget host;
    host.value = String("host");
    m_driver->applySetting(ENGINE_STORAGE_MODE_REQUEST, static_cast<uint16_t>(SettingKindId::StorageMode), host);
    m_settingRequests.insert(ENGINE_STORAGE_MODE_REQUEST);
    m_pendingRequests.insert(ENGINE_STORAGE_MODE_REQUEST);
    return m_cameraUuid;
}

void CameraEngine::refreshSettings()
{
    if (m_cameraUuid.empty())
        return;
    const std::vector<CameraPropertyStateData> records = snapshotSettings(m_cameraUuid, m_driver->describeSettings());
    // The window hears of new settings only when saving succeeded and at least one setting was
    // described.
    if (saveCameraPropertyStates(m_cameraUuid, records) && !records.empty())
        post(EventKind::CameraPropertiesChanged, 0, RequestStatus::Ok, DbTable::CameraPropertyStates);
}

void CameraEngine::handleRequest(const RouterMessage& message)
{
    m_deviceThread.check("camera engine");
    const Request* request = message.request.empty() ? nullptr : verifyRequest(message.request);
    // An empty or unverifiable message, or any request after the camera was given up, completes as
    // Failed at once.
    if (!request || m_givenUp) {
        complete(message.requestId, status(RequestStatus::Failed));
        return;
    }
    const RequestBody type = request->body_type();
    switch (type) {
    case RequestBody::ReadCard:
    case RequestBody::ImportCardObjects:
    case RequestBody::RequestCardThumbnails:
    case RequestBody::StopCard:
        // Card requests skip the endCardAccess below, so they can queue while card reading
        // continues.
        handleCardRequest(message.requestId, *request);
        return;
    default:
        break;
    }
    // The camera's own work comes first: card reading waits until it is answered.
    endCardAccess();

    switch (type) {
    case RequestBody::Capture:
        m_driver->capture(message.requestId);
        m_pendingRequests.insert(message.requestId);
        break;
    case RequestBody::SetSetting: {
        const SetSetting* body = request->body_as_SetSetting();
        if (!body || !body->setting()) {
            complete(message.requestId, status(RequestStatus::Failed));
            break;
        }
        // A setting name the engine does not know is Unsupported rather than Failed.
        const std::optional<uint16_t> kind = settingKindOf(body->setting()->string_view());
        if (!kind) {
            complete(message.requestId, status(RequestStatus::Unsupported));
            break;
        }
        SettingTarget target;
        // An empty value string is sent as no value, leaving target.value unset.
        if (body->value() && body->value()->size() > 0)
            target.value = String(body->value()->string_view());
        if (const auto raw = body->raw(); raw.has_value())
            target.raw = raw.value();
        m_driver->applySetting(message.requestId, *kind, target);
        m_settingRequests.insert(message.requestId);
        m_pendingRequests.insert(message.requestId);
        break;
    }
    case RequestBody::Autofocus:
        m_driver->autofocus(message.requestId);
        m_pendingRequests.insert(message.requestId);
        break;
    default:
        // Any other body goes to the driver whole; a driver with nothing to inject into makes it
        // Unsupported.
        if (m_driver->injectPhoto(message.requestId, message.request.span()))
            m_pendingRequests.insert(message.requestId);
        else
            complete(message.requestId, status(RequestStatus::Unsupported));
        break;
    }
}

TransportTickResult CameraEngine::tick(int64_t steadyNowNs)
{
    m_deviceThread.check("camera engine");
    TransportTickResult result;
    // The swap hands over completions queued since the last tick. m_completions then collects what
    // this tick queues, which is appended at the end.
    result.completions.swap(m_completions);

    // Loss is announced once, on the tick that first sees it. Every tick after that fails what is
    // outstanding and waits GIVEN_UP_WAIT_NS.
    if (!m_givenUp && m_driver->isLost()) {
        m_givenUp = true;
        logFormat(ZQ_LOG_WARNING, "camera {}: stopped answering; given up until it is connected again", m_cameraNumber);
        releaseConnectedMark();
        post(EventKind::CameraClosed, 0, closeReasonStatus(CameraCloseReason::StoppedAnswering));
        noteCloseAnnounced();
    }
    if (m_givenUp) {
        if (m_card) {
            abortCardWork(status(RequestStatus::Failed));
            m_card.reset();
        }
        for (const uint64_t id : m_pendingRequests) {
            // Outstanding requests fail for the window, while engine requests such as the
            // storage-mode setting are dropped without a completion.
            if (!isEngineRequest(id))
                result.completions.push_back({id, status(RequestStatus::Failed)});
        }
        m_pendingRequests.clear();
        m_settingRequests.clear();
        for (RequestCompletion& done : m_completions)
            result.completions.push_back(done);
        m_completions.clear();
        result.waitNs = GIVEN_UP_WAIT_NS;
        return result;
    }

    // Until identified, a tick may retry the connection; the driver is ticked either way.
    if (!m_identified)
        retryConnect(steadyNowNs);

    bool settingsChanged = false;
    bool objectSeen = false;
    for (CameraDriverEvent& event : m_driver->tick(steadyNowNs)) {
        switch (event.kind) {
        case CameraDriverEventKind::RequestFinished: {
            // Engine requests finish without a completion.
            if (!isEngineRequest(event.id))
                result.completions.push_back({event.id, requestStatusOf(event.result)});
            m_pendingRequests.erase(event.id);
            // Any number of settings finishing Ok in one tick lead to a single refresh after all
            // events.
            if (m_settingRequests.erase(event.id) > 0 && event.result == DriverOutcome::Ok)
                settingsChanged = true;
            break;
        }
        case CameraDriverEventKind::ObjectAdded: {
            const std::optional<PhotoRow> photo = recordPhoto(event);
            // A new object is recorded as a photo before any download, and fetchNow decides
            // whether its bytes come now. Any object, recorded or not, makes the next tick
            // immediate.
            if (photo && event.fetchNow)
                download(*photo, event);
            objectSeen = true;
            break;
        }
        case CameraDriverEventKind::Progress:
        default:
            break;
        }
    }
    if (settingsChanged)
        refreshSettings();

    bool cardWorkLeft = false;
    // Card reading runs only while no camera request is pending, and only up to m_cardSliceNs, so
    // captures and settings are not held up behind a long card read.
    if (m_card && m_pendingRequests.empty())
        cardWorkLeft = cardWork(steadyNowNs + m_cardSliceNs);
    // Completions queued during this tick, card work included, go out now rather than on the next
    // tick.
    for (RequestCompletion& done : m_completions)
        result.completions.push_back(done);
    m_completions.clear();

    if (objectSeen || cardWorkLeft)
        result.waitNs = 0;
    else if (!m_pendingRequests.empty())
        result.waitNs = BUSY_WAIT_NS;
    else
        result.waitNs = IDLE_WAIT_NS;
    return result;
}

std::optional<PhotoRow> CameraEngine::recordPhoto(CameraDriverEvent& event)
{
    // Nothing is recorded before the camera has a uuid.
    if (m_cameraUuid.empty())
        return std::nullopt;
    // A buffered file that belongs to an earlier photo reuses that photo. This covers a cut-off
    // download coming back, or a later file of such a shot.
    if (std::optional<PhotoRow> waiting = photoAwaitingFile(event))
        return waiting;
    // Otherwise the newest photo of this camera in the same shot group is reused, so the files of
    // one shot join one photo.
    const DbRead<PhotoRow> existing = dbPhotoLatestInGroup(m_cameraUuid, event.groupId);
    if (!existing.ok()) {
        // Recording it anyway could split one shot into two photos.
        logFormat(ZQ_LOG_WARNING, "camera {}: could not look up the shot group of \"{}\" - not recorded",
                  m_cameraNumber, logText(event.fileName));
        return std::nullopt;
    }
    if (existing.found()) {
        // Only a primary file is compared against the name the photo was recorded with.
        if (event.primary)
            checkNamingRule(*existing, event);
        return existing.row();
    }

    const int64_t now = nowMicros();
    PhotoRow row;
    row.cameraUuid = m_cameraUuid;
    // When nameHint is given, it names the photo in place of the file's own name.
    row.cameraFilename = event.nameHint.empty() ? event.fileName : event.nameHint;
    // A capture time of 0 (unknown) becomes the recording time.
    row.capturedAt = event.captureTime != 0 ? event.captureTime : now;
    row.recordedAt = now;
    row.width = event.width;
    row.height = event.height;
    row.source = event.inBuffer ? 1 : 0;
    row.format = event.groupFormat;
    // captureMode 1 marks a shot of more than one file.
    row.captureMode = event.groupSize > 1 ? 1 : 0;
    row.captureGroup = event.groupId;
    row.origin = storedOrigin(PhotoOrigin::Capture);
    const std::optional<PhotoRow> photo = dbPhotoRecord(row);
    if (!photo) {
        logFormat(ZQ_LOG_WARNING, "camera {}: could not record photo \"{}\"", m_cameraNumber, logText(event.fileName));
        return std::nullopt;
    }
    if (const std::optional<CaptureSessionRow> session = dbCurrentSession())
        dbPhotoJoinSession(photo->uuid, session->uuid, nowMicros());
    post(EventKind::PhotoAdded, 0, RequestStatus::Ok, DbTable::Photos);
    return photo;
}

std::optional<PhotoRow> CameraEngine::photoAwaitingFile(CameraDriverEvent& event)
{
    // Only buffered objects can be a cut-off download coming back.
    if (!event.inBuffer)
        return std::nullopt;
    // Asked for every buffered object, before the group lookup, matched by camera uuid, file name,
    // announced size and capture time.
    const std::optional<UnfinishedDownload> cut =
        unfinishedDownloadTake(m_cameraUuid, event.fileName, event.size, event.captureTime);
    if (event.groupId != 0) {
        // A later file of a shot whose earlier file came back takes that same photo.
        const auto it = m_groupsAwaitingFiles.find(event.groupId);
        if (it != m_groupsAwaitingFiles.end())
            return it->second;
    }
    if (!cut)
        return std::nullopt;
    const DbRead<PhotoRow> photo = dbPhotoTryGet(cut->photoUuid);
    // The remembered photo is ignored when it is missing, deleted or recorded under another
    // camera.
    if (!photo.found() || photo->deletedAt != 0 || !(photo->cameraUuid == m_cameraUuid))
        return std::nullopt;
    logFormat(ZQ_LOG_INFO, "camera {}: \"{}\" came back after a cut-off download - kept with its photo", m_cameraNumber,
              logText(event.fileName));
    // The file keeps the place it had in its shot; the rest of the shot follows it.
    event.primary = cut->primary;
    // Kept so that the rest of the shot's files find this photo without an unfinished entry of
    // their own.
    if (event.groupId != 0)
        m_groupsAwaitingFiles[event.groupId] = *photo;
    return *photo;
}

void CameraEngine::checkNamingRule(const PhotoRow& photo, const CameraDriverEvent& event)
{
    // This only logs; the photo keeps the name it was recorded with either way.
    if (sameFileName(photo.cameraFilename, event.fileName, event.inBuffer))
        return;
    logFormat(ZQ_LOG_WARNING,
              "camera {}: predicted primary name \"{}\" but the capture's primary is \"{}\" - the vendor naming rule "
              "does not hold on this body{}",
              m_cameraNumber, logText(photo.cameraFilename), logText(event.fileName),
              event.inBuffer ? " (extensions differ; buffered stems legitimately do)" : "");
}

void CameraEngine::download(const PhotoRow& photo, const CameraDriverEvent& event)
{
    // Hashed and written on two threads of their own as the pieces arrive, so that the transfer,
    // the hash and the write overlap; the temporary file goes with `staged` unless the store
    // renames it into place. A failed write shows as a staged size short of the object; a file
    // that failed either way is left out and the object written whole instead.
    Sha256 hash;
    uint64_t streamed = 0;
    bool stagedFailed = false;
    // The staged file lives in this camera's folder under the storage root. When create fails,
    // staged is null and the pieces are only hashed.
    std::unique_ptr<StagedFile> staged = StagedFile::create(cameraFolderPath(m_cameraUuid, m_storageRoot), "download");
    PieceLane hashing([&hash](std::span<const uint8_t> piece) { hash.update(piece); });
    PieceLane writing([file = staged.get()](std::span<const uint8_t> piece) {
        if (file)
            file->append(piece);
    });
    const CameraDriver::PieceSink onPiece = [&](std::span<const uint8_t> piece) {
        // The earlier pieces are not valid once this returns, so both lanes must finish with them
        // first. A failed sync marks the staged file unusable.
        if (piece.empty()) {
            writing.drain();
            // The hash is the slower lane: the disk takes what is written meanwhile.
            if (staged && !staged->sync())
                stagedFailed = true;
            hashing.drain();
            return;
        }
        // streamed counts every byte handed over, for comparison with the object's size
        // afterwards.
        streamed += piece.size();
        hashing.give(piece);
        writing.give(piece);
    };
    std::optional<CameraDownloadedObject> object = m_driver->downloadObjectStreamed(event.handle, onPiece);
    // Drained again in case the driver returned without a final empty piece, so the hash and the
    // file are complete before they are read.
    hashing.drain();
    writing.drain();
    if (!object) {
        logFormat(ZQ_LOG_WARNING, "camera {}: download of \"{}\" failed", m_cameraNumber, logText(event.fileName));
        // The body keeps a buffered file it did not hand over whole, and offers it again.
        if (event.inBuffer)
            unfinishedDownloadRemember(
                {m_cameraUuid, photo.uuid, event.fileName, event.size, event.captureTime, event.primary});
        return;
    }
    StoredPhotoFile file;
    file.cameraUuid = m_cameraUuid;
    file.cameraFilename = object->fileName;
    // file.bytes keeps the whole object even when a staged file holds it, because storeObject
    // reads facts, EXIF and renditions from the bytes.
    file.bytes = object->data;
    file.isOriginal = event.primary;
    file.format = event.format;
    file.width = object->width != 0 ? object->width : event.width;
    file.height = object->height != 0 ? object->height : event.height;
    // A driver that did not hand over every piece (or handed others) is hashed and written whole.
    if (streamed == object->data.size()) {
        file.contentHash = hash.hexDigest();
        // The staged file is used only when no sync failed and its size equals the streamed count.
        // For example, 24 MB streamed but 23 MB on disk after a failed append leaves the store to
        // write the bytes itself.
        if (staged && !stagedFailed && staged->size() == streamed)
            file.staged = staged.get();
    } else if (streamed == 0 && staged) {
        // Handed over whole: hashed on its lane while this thread writes and syncs it.
        hashing.give(object->data.span());
        const bool written =
            staged->append(object->data.span()) && staged->sync() && staged->size() == object->data.size();
        hashing.drain();
        file.contentHash = hash.hexDigest();
        if (written)
            file.staged = staged.get(); // else written whole by the store, as below
    } else {
        // Pieces that do not add up to the object are discarded: both the streamed hash and the
        // staged file are left out.
        file.contentHash = sha256Hex(object->data.span());
    }
    storeObject(photo, std::move(file), true);
}

bool CameraEngine::storeObject(const PhotoRow& photo, StoredPhotoFile file, bool capture)
{
    file.photoUuid = photo.uuid;
    // uuid and seqnum come from the photo row, so every file of one photo carries the same ones.
    file.seqnum = photo.seqnum;
    // Read once here; storage, the thumbnailer and the shutter count take what was learned.
    file.facts = readPhotoFacts(file.bytes.span());
    // A failed store returns before the shutter count or renditions are touched.
    if (!storePhotoFile(file, m_storageRoot, static_cast<int32_t>(m_cameraNumber)))
        return false;
    // The EXIF shutter count is tried once per engine, on the first stored file with EXIF, whether
    // or not that file yields a count.
    if (!m_exifShutterCountDone && !m_cameraUuid.empty() && file.facts->hasExif()) {
        m_exifShutterCountDone = true;
        if (const auto count = shutterCountOfExif(file.facts->exifBlock(file.bytes.span()))) {
            dbCameraSetShutterCount(m_cameraUuid, static_cast<int64_t>(*count));
            logFormat(ZQ_LOG_INFO, "camera {}: shutter count {} (from capture)", m_cameraNumber, *count);
        }
    }
    // Renditions are queued once for consecutive files of the same photo. m_lastRenditionPhoto
    // moves only when queueing succeeds, so a failed queue is tried again with the photo's next
    // file.
    if (!(photo.uuid == m_lastRenditionPhoto) &&
        queueRenditions(photo, m_storageRoot, static_cast<int32_t>(m_cameraNumber), file.bytes, &*file.facts, capture))
        m_lastRenditionPhoto = photo.uuid;
    return true;
}

} // namespace zq
