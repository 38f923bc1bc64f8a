// Capture sessions, the current session and photo-session links (a photo joining a session takes
// its tags too). Every query runs on the calling thread's own connection; creating a session is
// one transaction with the current-session write.
#include "db/db_sessions.h"

#include "base/uuid.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"
#include "db/db_sync.h"
#include "db/db_tags.h"

namespace zq {

namespace {

// The statement keys are per thread, so the write is shared by the two callers through one key.
bool writeCurrentSession(const String& uuid, DbTransaction* transaction)
{
    // On a fresh library this creates settings row 1 with an empty sync_level; when the row
    // already exists, only session_uuid is overwritten and its other columns keep their values.
    static thread_local DbStatementKey key(
        "INSERT INTO device_settings (id, sync_level, session_uuid) VALUES (1, '', ?) "
        "ON CONFLICT(id) DO UPDATE SET session_uuid = excluded.session_uuid;");
    // With a transaction the write commits or rolls back together with the caller's other
    // statements; with null it would run on its own connection and commit by itself.
    DbCursor cursor = transaction ? key.useInTransaction(*transaction) : key.use();
    cursor.bindText(1, uuid);
    return stepCompleted(cursor);
}

// The column order matches the SELECT in dbPhotoSessionGet: photo_uuid, session_uuid, updated_at.
PhotoSessionRow readPhotoSession(DbCursor& c)
{
    return PhotoSessionRow{c.columnText(0), c.columnText(1), c.columnInt64(2)};
}

} // namespace

// Returns the uuid the session was stored under, or none when any step fails; every early return
// leaves the transaction uncommitted.
std::optional<String> dbCaptureSessionCreate(const CaptureSessionRow& row)
{
    DbTransaction transaction(dbConnection());
    // Without BEGIN the statements below would each commit on their own.
    if (!transaction.isOpen())
        return std::nullopt;

    // A number of 0 asks for the next one, read inside the transaction so the read and the insert
    // see the same rows; for example, sessions numbered 1, 2 and 5 give 6, and an empty table
    // gives COALESCE(NULL, 0) + 1 = 1.
    int64_t number = row.number;
    if (number == 0) {
        static thread_local DbStatementKey next("SELECT COALESCE(MAX(number), 0) + 1 FROM capture_sessions;");
        DbCursor cursor = next.useInTransaction(transaction);
        const DbStep step = cursor.step();
        if (step == DbStep::Error)
            return std::nullopt;
        // Done with no row falls back to 1, the same value an empty table gives.
        number = step == DbStep::Row ? cursor.columnInt64(0) : 1;
    }
    // Only a session started on this device (no uuid given) becomes current; a row that arrives
    // with its own uuid is stored without touching device_settings.
    const bool madeHere = row.uuid.empty();
    const String uuid = madeHere ? uuidV7() : row.uuid;

    static thread_local DbStatementKey insert(
        "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) VALUES (?, ?, ?, ?, ?);");
    {
        // The insert's cursor sits in its own scope, so it is released before the current-session
        // write and the commit.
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
    // A failed commit also gives none, so a caller never receives a uuid for a session that was
    // not stored.
    if (!transaction.commit())
        return std::nullopt;
    return uuid;
}

// ?5 feeds both started_at and synced_at; on conflict synced_at is left as it was, so a local edit
// still waiting to be sent stays unsent. Because deleted_at takes the larger stamp, a deletion is
// never undone: a local 700 with an incoming 500 stays 700, and a local 0 with an incoming 500
// becomes 500.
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

// The stamp must be strictly newer than the stored one: with deleted_at 100, calls with at 100 or
// at 0 change nothing, and the call still returns true because the statement completed.
bool dbCaptureSessionDelete(const String& uuid, int64_t at)
{
    static thread_local DbStatementKey key(
        "UPDATE capture_sessions SET deleted_at = ?, synced_at = 0 WHERE uuid = ? AND ? > deleted_at;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, at).bindText(2, uuid).bindInt64(3, at);
    return stepCompleted(cursor);
}

// number is read as int64 and narrowed to the struct's uint32_t.
CaptureSessionRow dbCaptureSessionRead(DbCursor& c)
{
    return CaptureSessionRow{c.columnText(0),  static_cast<uint32_t>(c.columnInt64(1)),
                             c.columnText(2),  c.columnText(3),
                             c.columnInt64(4), c.columnInt64(5)};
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
    return dbSyncUuidOfRow(SyncTable::CaptureSessions, rowid);
}

std::vector<String> dbCaptureSessionUnsynced()
{
    return dbSyncUnsentUuids(SyncTable::CaptureSessions);
}

bool dbCaptureSessionSetSyncedAt(const String& uuid, int64_t syncedAt)
{
    // This is true only when the RETURNING clause gave a row, that is, when a session with this
    // uuid exists.
    return dbSyncMarkSent(SyncTable::CaptureSessions, SyncKey::ofUuid(uuid), syncedAt);
}

bool dbCaptureSessionIsUnsynced(const String& uuid)
{
    return dbSyncIsUnsent(SyncTable::CaptureSessions, SyncKey::ofUuid(uuid));
}

bool dbCaptureSessionResetSynced()
{
    return dbSyncMarkAllUnsent(SyncTable::CaptureSessions);
}

// The join drops an empty or dangling session_uuid, and deleted_at = 0 hides a session deleted
// after it was made current; either case gives none.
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
    // An empty uuid skips the check and writes an empty string, which clears the current session.
    if (!uuid.empty()) {
        static thread_local DbStatementKey key(
            "SELECT uuid, number, name, photographer, started_at, deleted_at FROM capture_sessions WHERE uuid = ?;");
        DbCursor cursor = key.useInTransaction(transaction);
        cursor.bindText(1, uuid);
        // stepOne is used so that a failed read returns false instead of being treated as "not
        // found" and leading on to a write.
        const DbRead<CaptureSessionRow> session = stepOne(cursor, dbCaptureSessionRead);
        if (!session.found() || session->deletedAt != 0)
            return false;
    }
    return writeCurrentSession(uuid, &transaction) && transaction.commit();
}

// The DO UPDATE's WHERE keeps the newer link: stored 200 with incoming 200 updates and resets
// synced_at; incoming 150 leaves the row alone, yet the call still returns true.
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

void dbPhotoJoinSession(const String& photoUuid, const String& sessionUuid, int64_t at)
{
    PhotoSessionRow link;
    link.photoUuid = photoUuid;
    link.sessionUuid = sessionUuid;
    link.updatedAt = at;
    dbPhotoSessionSet(link);
    // Tags are copied with the same stamp as the link, after the link is written; neither result
    // reaches the caller.
    dbTagCopy(TagTarget::Session, sessionUuid, TagTarget::Photo, photoUuid, at);
}

std::optional<PhotoSessionRow> dbPhotoSessionGet(const String& photoUuid)
{
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, session_uuid, updated_at FROM photo_sessions WHERE photo_uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return stepFirst(cursor, readPhotoSession);
}

// The unsent uuids are listed first (ordered by rowid) and each link is then read separately; a
// link that is gone or fails to read by then is skipped, and a failed listing gives an empty
// result.
std::vector<PhotoSessionRow> dbPhotoSessionUnsynced()
{
    std::vector<PhotoSessionRow> rows;
    for (const String& photoUuid : dbSyncUnsentUuids(SyncTable::PhotoSessions))
        if (std::optional<PhotoSessionRow> row = dbPhotoSessionGet(photoUuid))
            rows.push_back(std::move(*row));
    return rows;
}

bool dbPhotoSessionSetSyncedAt(const String& photoUuid, int64_t syncedAt)
{
    return dbSyncMarkSent(SyncTable::PhotoSessions, SyncKey::ofUuid(photoUuid), syncedAt);
}

bool dbPhotoSessionIsUnsynced(const String& photoUuid)
{
    return dbSyncIsUnsent(SyncTable::PhotoSessions, SyncKey::ofUuid(photoUuid));
}

bool dbPhotoSessionResetSynced()
{
    return dbSyncMarkAllUnsent(SyncTable::PhotoSessions);
}

} // namespace zq
