// Capture sessions, the current session and photo-session links. Every query runs on the calling
// thread's own connection; creating a session is one transaction with the current-session write.
#include "db/db_sessions.h"

#include "base/uuid.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"

namespace zq {

namespace {

// The statement keys are per thread, so the write is shared by the two callers through one key.
bool writeCurrentSession(const String& uuid, DbTransaction* transaction)
{
    static thread_local DbStatementKey key(
        "INSERT INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', ?) "
        "ON CONFLICT(id) DO UPDATE SET session_uuid = excluded.session_uuid;");
    DbCursor cursor = transaction ? key.useInTransaction(*transaction) : key.use();
    cursor.bindText(1, uuid);
    return stepCompleted(cursor);
}

PhotoSessionRow readPhotoSession(DbCursor& c)
{
    return PhotoSessionRow{c.columnText(0), c.columnText(1), c.columnInt64(2)};
}

// True when the row exists and its synced_at is 0.
bool stillUnsent(DbStatementKey& key, const String& uuid)
{
    DbCursor cursor = key.use();
    cursor.bindText(1, uuid);
    const std::optional<int64_t> syncedAt = stepFirst(cursor, firstColumnInt64);
    return syncedAt && *syncedAt == 0;
}

} // namespace

std::optional<String> dbCaptureSessionCreate(const CaptureSessionRow& row)
{
    DbTransaction transaction(dbConnection());
    // Without BEGIN the statements below would each commit on their own.
    if (!transaction.isOpen())
        return std::nullopt;

    int64_t number = row.number;
    if (number == 0) {
        static thread_local DbStatementKey next("SELECT COALESCE(MAX(number), 0) + 1 FROM capture_sessions;");
        DbCursor cursor = next.useInTransaction(transaction);
        const DbStep step = cursor.step();
        if (step == DbStep::Error)
            return std::nullopt;
        number = step == DbStep::Row ? cursor.columnInt64(0) : 1;
    }
    const bool madeHere = row.uuid.empty();
    const String uuid = madeHere ? uuidV7() : row.uuid;

    static thread_local DbStatementKey insert(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES (?, ?, ?, ?, ?);");
    {
        DbCursor cursor = insert.useInTransaction(transaction);
        cursor.bindText(1, uuid)
            .bindInt64(2, number)
            .bindText(3, row.name)
            .bindText(4, row.photographer)
            .bindInt64(5, row.startedAt);
        if (!stepCompleted(cursor))
            return std::nullopt;
    }
    if (madeHere && !writeCurrentSession(uuid, &transaction))
        return std::nullopt;
    if (!transaction.commit())
        return std::nullopt;
    return uuid;
}

bool dbCaptureSessionMerge(const CaptureSessionRow& row)
{
    // A new row's synced_at is its start (at least 1, so a session started at 0 is not sent back).
    static thread_local DbStatementKey key(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at, deleted_at, synced_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, MAX(?5, 1)) "
        "ON CONFLICT(uuid) DO UPDATE SET number = excluded.number, name = excluded.name, "
        "photographer = excluded.photographer, started_at = excluded.started_at, "
        "deleted_at = MAX(capture_sessions.deleted_at, excluded.deleted_at);");
    DbCursor cursor = key.use();
    cursor.bindText(1, row.uuid)
        .bindInt64(2, row.number)
        .bindText(3, row.name)
        .bindText(4, row.photographer)
        .bindInt64(5, row.startedAt)
        .bindInt64(6, row.deletedAt);
    return stepCompleted(cursor);
}

bool dbCaptureSessionDelete(const String& uuid, int64_t at)
{
    static thread_local DbStatementKey key(
        "UPDATE capture_sessions SET deleted_at = ?, synced_at = 0 WHERE uuid = ? AND ? > deleted_at;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, at).bindText(2, uuid).bindInt64(3, at);
    return stepCompleted(cursor);
}

CaptureSessionRow dbCaptureSessionRead(DbCursor& c)
{
    return CaptureSessionRow{c.columnText(0),
                             static_cast<uint32_t>(c.columnInt64(1)),
                             c.columnText(2),
                             c.columnText(3),
                             c.columnInt64(4),
                             c.columnInt64(5)};
}

std::optional<CaptureSessionRow> dbCaptureSessionGet(const String& uuid)
{
    static thread_local DbStatementKey key(
        "SELECT uuid, number, name, photographer, started_at, deleted_at FROM capture_sessions WHERE uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, uuid);
    return stepFirst(cursor, dbCaptureSessionRead);
}

std::optional<String> dbCaptureSessionUuidOfRow(int64_t rowid)
{
    static thread_local DbStatementKey key("SELECT uuid FROM capture_sessions WHERE id = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, rowid);
    return stepFirst(cursor, firstColumnText);
}

std::vector<String> dbCaptureSessionUnsynced()
{
    static thread_local DbStatementKey key("SELECT uuid FROM capture_sessions WHERE synced_at = 0 ORDER BY id;");
    DbCursor cursor = key.use();
    return stepAll(cursor, firstColumnText);
}

bool dbCaptureSessionSetSyncedAt(const String& uuid, int64_t syncedAt)
{
    static thread_local DbStatementKey key(
        "UPDATE capture_sessions SET synced_at = ? WHERE uuid = ? RETURNING uuid;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, syncedAt).bindText(2, uuid);
    return stepChanged(cursor);
}

bool dbCaptureSessionSyncedAt(const String& uuid)
{
    static thread_local DbStatementKey key("SELECT synced_at FROM capture_sessions WHERE uuid = ?;");
    return stillUnsent(key, uuid);
}

bool dbCaptureSessionResetSynced()
{
    static thread_local DbStatementKey key("UPDATE capture_sessions SET synced_at = 0;");
    DbCursor cursor = key.use();
    return stepCompleted(cursor);
}

std::optional<CaptureSessionRow> dbCurrentSession()
{
    static thread_local DbStatementKey key(
        "SELECT s.uuid, s.number, s.name, s.photographer, s.started_at, s.deleted_at FROM device_settings d "
        "JOIN capture_sessions s ON s.uuid = d.session_uuid WHERE d.id = 1 AND s.deleted_at = 0;");
    DbCursor cursor = key.use();
    return stepFirst(cursor, dbCaptureSessionRead);
}

bool dbSetCurrentSession(const String& uuid)
{
    // The check and the write share one transaction, so a session deleted meanwhile on another
    // thread cannot become current.
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    if (!uuid.empty()) {
        const std::optional<CaptureSessionRow> session = dbCaptureSessionGet(uuid);
        if (!session || session->deletedAt != 0)
            return false;
    }
    return writeCurrentSession(uuid, &transaction) && transaction.commit();
}

bool dbPhotoSessionSet(const PhotoSessionRow& row)
{
    static thread_local DbStatementKey key(
        "INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET session_uuid = excluded.session_uuid, "
        "updated_at = excluded.updated_at, synced_at = 0 WHERE excluded.updated_at >= photo_sessions.updated_at;");
    DbCursor cursor = key.use();
    cursor.bindText(1, row.photoUuid).bindText(2, row.sessionUuid).bindInt64(3, row.updatedAt);
    return stepCompleted(cursor);
}

std::optional<PhotoSessionRow> dbPhotoSessionGet(const String& photoUuid)
{
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, session_uuid, updated_at FROM photo_sessions WHERE photo_uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return stepFirst(cursor, readPhotoSession);
}

std::vector<PhotoSessionRow> dbPhotoSessionUnsynced()
{
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, session_uuid, updated_at FROM photo_sessions WHERE synced_at = 0 ORDER BY rowid;");
    DbCursor cursor = key.use();
    return stepAll(cursor, readPhotoSession);
}

bool dbPhotoSessionSetSyncedAt(const String& photoUuid, int64_t syncedAt)
{
    static thread_local DbStatementKey key(
        "UPDATE photo_sessions SET synced_at = ? WHERE photo_uuid = ? RETURNING photo_uuid;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, syncedAt).bindText(2, photoUuid);
    return stepChanged(cursor);
}

bool dbPhotoSessionSyncedAt(const String& photoUuid)
{
    static thread_local DbStatementKey key("SELECT synced_at FROM photo_sessions WHERE photo_uuid = ?;");
    return stillUnsent(key, photoUuid);
}

bool dbPhotoSessionResetSynced()
{
    static thread_local DbStatementKey key("UPDATE photo_sessions SET synced_at = 0;");
    DbCursor cursor = key.use();
    return stepCompleted(cursor);
}

} // namespace zq
