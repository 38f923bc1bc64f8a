// Committed library changes and camera news turned into push work. Event thread only, on its own
// connection; the sync mutex is not held here, so a slow lookup never stalls the pusher.
#include "sync/sync_listener.h"

#include <cstdint>

#include "base/log.h"
#include "db/db_cameras.h"
#include "db/db_library.h"
#include "db/db_sync.h"
#include "db/db_sync_tables.h"
#include "event/event_message.h"

namespace zq {

namespace {

EventWork itemOf(PushKind kind, String uuid, int64_t row = 0)
{
    return EventWork{PushItem{kind, std::move(uuid), row}, false};
}

// The row's uuid, queued only while the row is unsent.
EventWork unsentByUuid(SyncTable table, PushKind kind, int64_t rowid)
{
    const std::optional<String> uuid = dbSyncUuidOfRow(table, rowid);
    if (!uuid || uuid->empty() || !dbSyncRowIsUnsent(table, rowid))
        return {};
    return itemOf(kind, *uuid);
}

EventWork unsentByRow(SyncTable table, PushKind kind, int64_t rowid)
{
    if (!dbSyncRowIsUnsent(table, rowid))
        return {};
    return itemOf(kind, String(), rowid);
}

// `what` opens the warning: "Record(Nodes, " or "CameraChanged(".
EventWork keyedOrWarn(const std::optional<String>& uuid, PushKind kind, std::string_view what, int64_t rowid)
{
    if (!uuid || uuid->empty()) {
        logFormat(ZQ_LOG_WARNING, "zqsync: {}row={}) has no uuid - skipping", what, rowid);
        return {};
    }
    return itemOf(kind, *uuid);
}

EventWork recordWork(bool inserted, DbTable table, int64_t rowid)
{
    switch (table) {
    case DbTable::Photos: {
        // Looked up apart from the unsent test: a photo that is gone is worth a warning, a photo
        // already sent is not.
        const std::optional<String> uuid = dbSyncUuidOfRow(SyncTable::Photos, rowid);
        if (!uuid || uuid->empty()) {
            logFormat(ZQ_LOG_WARNING, "zqsync: Record*(Photos, row={}) has no uuid - skipping", rowid);
            return {};
        }
        return dbSyncRowIsUnsent(SyncTable::Photos, rowid) ? itemOf(PushKind::Photo, *uuid) : EventWork{};
    }
    case DbTable::RenditionReleases: {
        if (!inserted)
            return {};
        const std::optional<String> photo = dbRenditionReleasePhoto(rowid);
        return photo && !photo->empty() ? itemOf(PushKind::RenditionReleases, *photo) : EventWork{};
    }
    case DbTable::Nodes:
        return keyedOrWarn(dbNodeUuidOfRow(rowid), PushKind::Node, "Record(Nodes, ", rowid);
    case DbTable::CaptureSessions: {
        const std::optional<String> uuid = dbSyncUuidOfRow(SyncTable::CaptureSessions, rowid);
        if (!uuid || uuid->empty()) {
            logFormat(ZQ_LOG_WARNING, "zqsync: Record(CaptureSessions, row={}) has no uuid - skipping", rowid);
            return {};
        }
        return dbSyncRowIsUnsent(SyncTable::CaptureSessions, rowid) ? itemOf(PushKind::CaptureSession, *uuid)
                                                                    : EventWork{};
    }
    case DbTable::Ratings:
        return unsentByUuid(SyncTable::Ratings, PushKind::Rating, rowid);
    case DbTable::PhotoHistograms:
        // A stored histogram is never replaced: only its own stamp updates it.
        return inserted ? unsentByUuid(SyncTable::Histograms, PushKind::Histogram, rowid) : EventWork{};
    case DbTable::PhotoSessions:
        return unsentByUuid(SyncTable::PhotoSessions, PushKind::PhotoSession, rowid);
    case DbTable::Tags:
        return unsentByRow(SyncTable::Tags, PushKind::Tag, rowid);
    case DbTable::CameraSeqnums: {
        const std::optional<String> camera = dbCameraSeqnumUuidOfRow(rowid);
        return camera && !camera->empty() ? itemOf(PushKind::CameraPresence, *camera) : EventWork{};
    }
    case DbTable::Renditions:
        // Updates are the pusher's own stamps.
        return inserted ? unsentByRow(SyncTable::Renditions, PushKind::Rendition, rowid) : EventWork{};
    default:
        return {};
    }
}

} // namespace

EventWork syncWorkOfEvent(std::span<const uint8_t> message)
{
    if (message.size() < 8)
        return {};
    const std::optional<EventFields> event = readEvent(message);
    if (!event)
        return {};
    // Row ids are signed in the library; a value beyond them names no row.
    if (event->value > static_cast<uint64_t>(INT64_MAX))
        return {};
    const auto rowid = static_cast<int64_t>(event->value);
    switch (event->kind) {
    case EventKind::RecordInserted:
    case EventKind::RecordUpdated:
        // Row 0 announces a bulk write, whose writer queues the rows itself (a resync).
        if (rowid == 0)
            return {};
        return recordWork(event->kind == EventKind::RecordInserted, event->detail, rowid);
    case EventKind::CameraOpened:
    case EventKind::CameraClosed:
        return EventWork{std::nullopt, true};
    case EventKind::CameraChanged:
        if (event->detail != DbTable::Cameras)
            return {};
        return keyedOrWarn(dbCameraUuidOfRow(rowid), PushKind::Camera, "CameraChanged(", rowid);
    default:
        return {};
    }
}

} // namespace zq
