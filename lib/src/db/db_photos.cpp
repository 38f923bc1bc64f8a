// The photos table's queries. Every query runs on the calling thread's own connection; recording
// runs in one transaction together with the camera's photo-number counter.
#include "db/db_photos.h"

#include "base/platform.h"
#include "base/uuid.h"
#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"
#include "db/db_sync.h"
#include "db/db_write_scope.h"

namespace zq {

namespace {

// The SQL handed in must use three placeholders in this order: the new stamp, the uuid, then the
// stamp again for its `? > column` guard. A stamp that is not newer leaves the row as it is. For
// example, with 500 stored, a call with 400 or with 500 writes nothing. The result comes from
// stepCompleted on that run.
bool setStampIfNewer(DbStatementKey& key, const String& uuid, int64_t at)
{
    DbCursor cursor = key.use();
    cursor.bindInt64(1, at).bindText(2, uuid).bindInt64(3, at);
    return stepCompleted(cursor);
}

// A photo row with its camera's uuid, as readPhoto reads it.
#define ZQ_PHOTO_ROW                                                                                             \
    "SELECT p.uuid, c.uuid, p.seqnum, p.camera_filename, p.captured_at, p.width, p.height, p.source, p.format, " \
    "p.capture_mode, p.capture_group, p.recorded_at, p.deleted_at, p.files_deleted_at, p.origin "                \
    "FROM photos p JOIN cameras c ON c.id = p.camera_id "

// Column indexes follow the select list in ZQ_PHOTO_ROW. Index 1 is the camera's uuid taken
// through the join, not camera_id. captureGroup is stored as a signed 64-bit value and cast back
// here, which mirrors the cast in dbPhotoInsert.
PhotoRow readPhoto(const DbCursor& c)
{
    PhotoRow row;
    row.uuid = c.columnText(0);
    row.cameraUuid = c.columnText(1);
    row.seqnum = c.columnInt64(2);
    row.cameraFilename = c.columnText(3);
    row.capturedAt = c.columnInt64(4);
    row.width = static_cast<uint32_t>(c.columnInt64(5));
    row.height = static_cast<uint32_t>(c.columnInt64(6));
    row.source = static_cast<uint8_t>(c.columnInt64(7));
    row.format = static_cast<uint8_t>(c.columnInt64(8));
    row.captureMode = static_cast<uint8_t>(c.columnInt64(9));
    row.captureGroup = static_cast<uint64_t>(c.columnInt64(10));
    row.recordedAt = c.columnInt64(11);
    row.deletedAt = c.columnInt64(12);
    row.filesDeletedAt = c.columnInt64(13);
    row.origin = static_cast<uint8_t>(c.columnInt64(14));
    return row;
}

// Shared by dbPhotoInsert, which reads back a photo that was already stored, and by dbPhotoTryGet.
// It is thread_local, so each thread prepares it once on its own connection.
DbStatementKey& photoByUuid()
{
    static thread_local DbStatementKey key(ZQ_PHOTO_ROW "WHERE p.uuid = ?;");
    return key;
}

} // namespace

std::optional<PhotoRow> dbPhotoInsert(const PhotoRow& row, int64_t syncedAt)
{
    // Without a scope the statements below would each commit on their own. A scope rather than a
    // transaction: a pulled page records its photos inside one transaction with their files' rows.
    DbWriteScope scope(dbConnection());
    // If the scope cannot open, nothing is written and the caller gets no row.
    if (!scope.isOpen())
        return std::nullopt;

    // The camera's row id is looked up by uuid. The block around the cursor ends its use before
    // the next statements run on this connection.
    static thread_local DbStatementKey cameraId("SELECT id FROM cameras WHERE uuid = ?;");
    DbRead<int64_t> camera = DbRead<int64_t>::failed();
    {
        DbCursor cursor = cameraId.use();
        cursor.bindText(1, row.cameraUuid);
        camera = stepOne(cursor, firstColumnInt64);
    }
    // found() is false both when no camera matches and when the read failed. Either way the photo
    // is not inserted, and no sequence number has been drawn yet.
    if (!camera.found())
        return std::nullopt;

    int64_t seqnum = row.seqnum;
    // A seqnum given by the caller, such as one listed by the server, is kept as it is. Only 0
    // draws the camera's next number, and that draw happens inside the same scope as the insert.
    if (seqnum == 0) {
        const std::optional<int64_t> next = dbCameraSeqnumNext(row.cameraUuid, row.capturedAt);
        if (!next)
            return std::nullopt;
        seqnum = *next;
    }
    const String uuid = row.uuid.empty() ? uuidV7() : row.uuid;

    // The conflict clause turns a uuid that is already stored into a statement that returns no
    // row. The RETURNING row is therefore how an insert is told apart from a conflict.
    static thread_local DbStatementKey insert(
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, source, format, "
        "capture_mode, capture_group, recorded_at, origin, synced_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(uuid) DO NOTHING RETURNING id;");
    bool inserted = false;
    {
        DbCursor cursor = insert.use();
        cursor.bindText(1, uuid)
            .bindInt64(2, *camera)
            .bindInt64(3, seqnum)
            .bindText(4, row.cameraFilename)
            .bindInt64(5, row.capturedAt)
            .bindInt64(6, row.width)
            .bindInt64(7, row.height)
            .bindInt64(8, row.source)
            .bindInt64(9, row.format)
            .bindInt64(10, row.captureMode)
            .bindInt64(11, static_cast<int64_t>(row.captureGroup))
            .bindInt64(12, row.recordedAt)
            .bindInt64(13, row.origin)
            .bindInt64(14, syncedAt);
        // A first step that gives a row means the insert happened. The statement is then stepped
        // on to its end. Any result other than Done, on the first step or later, counts as a
        // failure.
        DbStep step = cursor.step();
        inserted = step == DbStep::Row;
        while (step == DbStep::Row)
            step = cursor.step();
        if (step != DbStep::Done)
            return std::nullopt;
    }
    // The returned row is built from the input rather than read back. The uuid and seqnum are the
    // ones actually used, and both deletion stamps are zero for a fresh row.
    PhotoRow stored = row;
    stored.uuid = uuid;
    stored.seqnum = seqnum;
    stored.deletedAt = 0;
    stored.filesDeletedAt = 0;
    // When the insert hit a stored uuid, that stored row is returned and the caller's fields are
    // dropped. For example, a different size or filename passed in is not applied here.
    if (!inserted) {
        DbCursor cursor = photoByUuid().use();
        cursor.bindText(1, uuid);
        const DbRead<PhotoRow> existing = stepOne(cursor, readPhoto);
        if (!existing.found())
            return std::nullopt;
        stored = *existing;
    }
    // If the commit fails, the call gives no row, even though `stored` was already filled.
    if (!scope.commit())
        return std::nullopt;
    return stored;
}

std::optional<PhotoRow> dbPhotoRecord(const PhotoRow& row)
{
    // A syncedAt of 0 leaves the photo marked as still to be sent.
    return dbPhotoInsert(row, 0);
}

std::optional<PhotoRow> dbPhotoRecordSynced(const PhotoRow& row)
{
    std::optional<PhotoRow> stored = dbPhotoInsert(row, nowMicros());
    // Listed before its maker had read its file, the photo came without a size; the listing after
    // the maker's update brings it. It stays sent: it is the server's own value.
    if (stored && (stored->width == 0 || stored->height == 0) && row.width != 0 && row.height != 0) {
        // Unlike dbPhotoSetSize, this does not reset synced_at. The WHERE repeats the size check,
        // so a size that became known in the meantime is kept. For example, a stored 0x0 with a
        // listed 4000x3000 is filled in.
        static thread_local DbStatementKey key(
            "UPDATE photos SET width = ?, height = ? WHERE uuid = ? AND (width = 0 OR height = 0) RETURNING uuid;");
        DbCursor cursor = key.use();
        cursor.bindInt64(1, row.width).bindInt64(2, row.height).bindText(3, stored->uuid);
        // The returned copy changes only when the update actually returned the row.
        if (stepChanged(cursor)) {
            stored->width = row.width;
            stored->height = row.height;
        }
    }
    return stored;
}

std::optional<PhotoRow> dbPhotoGet(const String& uuid)
{
    // row() turns both a failed read and a missing photo into no value.
    return dbPhotoTryGet(uuid).row();
}

DbRead<PhotoRow> dbPhotoTryGet(const String& uuid)
{
    // There is no deleted_at filter here, so soft-deleted photos are returned too.
    DbCursor cursor = photoByUuid().use();
    cursor.bindText(1, uuid);
    return stepOne(cursor, readPhoto);
}

std::optional<String> dbPhotoUuidOfRow(int64_t rowid)
{
    return dbSyncUuidOfRow(SyncTable::Photos, rowid);
}

std::vector<String> dbPhotoUnsynced()
{
    return dbSyncUnsentUuids(SyncTable::Photos);
}

bool dbPhotoIsUnsynced(const String& uuid)
{
    return dbSyncIsUnsent(SyncTable::Photos, SyncKey::ofUuid(uuid));
}

bool dbPhotoSetSyncedAt(const String& uuid, int64_t syncedAt)
{
    return dbSyncMarkSent(SyncTable::Photos, SyncKey::ofUuid(uuid), syncedAt);
}

bool dbPhotoResetSynced()
{
    return dbSyncMarkAllUnsent(SyncTable::Photos);
}

bool dbPhotoSetSize(const String& uuid, uint32_t width, uint32_t height)
{
    // A zero width or height is refused before the database is touched.
    if (width == 0 || height == 0)
        return false;
    // The size is written only while one of the two is still 0. For example, a stored 4000x0 takes
    // both new values. Setting synced_at to 0 queues the photo to be sent again. The RETURNING row
    // makes the result true only when a row changed.
    static thread_local DbStatementKey key(
        "UPDATE photos SET width = ?, height = ?, synced_at = 0 WHERE uuid = ? AND (width = 0 OR height = 0) "
        "RETURNING uuid;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, width).bindInt64(2, height).bindText(3, uuid);
    return stepChanged(cursor);
}

bool dbPhotoDelete(const String& uuid, int64_t at)
{
    // synced_at is reset only when the stamp wins, because the same WHERE guards the whole update.
    static thread_local DbStatementKey key(
        "UPDATE photos SET deleted_at = ?, synced_at = 0 WHERE uuid = ? AND ? > deleted_at;");
    return setStampIfNewer(key, uuid, at);
}

bool dbPhotoDeleteFiles(const String& uuid, int64_t at)
{
    static thread_local DbStatementKey key(
        "UPDATE photos SET files_deleted_at = ?, synced_at = 0 WHERE uuid = ? AND ? > files_deleted_at;");
    return setStampIfNewer(key, uuid, at);
}

bool dbPhotoMarkDeleted(const String& uuid, int64_t at)
{
    // The same guard as dbPhotoDelete, but synced_at is left alone, so the change is not sent
    // back.
    static thread_local DbStatementKey key("UPDATE photos SET deleted_at = ? WHERE uuid = ? AND ? > deleted_at;");
    return setStampIfNewer(key, uuid, at);
}

bool dbPhotoMarkFilesDeleted(const String& uuid, int64_t at)
{
    static thread_local DbStatementKey key(
        "UPDATE photos SET files_deleted_at = ? WHERE uuid = ? AND ? > files_deleted_at;");
    return setStampIfNewer(key, uuid, at);
}

DbRead<PhotoRow> dbPhotoLatestInGroup(const String& cameraUuid, uint64_t captureGroup)
{
    // Group 0 means no group, so it gives none without a query.
    if (captureGroup == 0)
        return DbRead<PhotoRow>::none();
    // ORDER BY p.id DESC picks the row inserted last, not the one with the latest capture time.
    // Deleted photos are not filtered out.
    static thread_local DbStatementKey key(ZQ_PHOTO_ROW
                                           "WHERE c.uuid = ? AND p.capture_group = ? ORDER BY p.id DESC LIMIT 1;");
    DbCursor cursor = key.use();
    cursor.bindText(1, cameraUuid).bindInt64(2, static_cast<int64_t>(captureGroup));
    return stepOne(cursor, readPhoto);
}

} // namespace zq
