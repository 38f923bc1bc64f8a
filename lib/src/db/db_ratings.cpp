// The ratings table's queries; every one runs by itself on the calling thread's own connection.
#include "db/db_ratings.h"

#include "base/platform.h"

#include "db/db_connection.h"
#include "db/db_steps.h"
#include "db/db_sync.h"

namespace zq {

// A new photo uuid inserts a row. On conflict, the rating and its stamp are replaced only when the
// incoming stamp is equal or newer, and that same update sets synced_at to 0. For example, with
// 200 stored, an incoming 150 changes nothing. The culling columns are never touched here.
bool dbRatingSet(const RatingRow& row)
{
    static thread_local DbStatementKey key(
        "INSERT INTO ratings (photo_uuid, rating, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET rating = excluded.rating, updated_at = excluded.updated_at, "
        "synced_at = 0 WHERE excluded.updated_at >= ratings.updated_at;");
    DbCursor cursor = key.use();
    cursor.bindText(1, row.photoUuid).bindInt64(2, row.rating).bindInt64(3, row.updatedAt);
    return stepCompleted(cursor);
}

// A first mark inserts a placeholder with rating 0 and updated_at 0, so any later rating with a
// stamp of 0 or more wins over it. On conflict, only the culling columns and synced_at change, and
// only when the mark's own stamp is equal or newer.
bool dbRatingSetCulled(const String& photoUuid, int64_t culledAt, int64_t culledUpdatedAt)
{
    static thread_local DbStatementKey key(
        "INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at, synced_at) "
        "VALUES (?, 0, 0, ?, ?, 0) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET culled_at = excluded.culled_at, "
        "culled_updated_at = excluded.culled_updated_at, synced_at = 0 "
        "WHERE excluded.culled_updated_at >= ratings.culled_updated_at;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid).bindInt64(2, culledAt).bindInt64(3, culledUpdatedAt);
    return stepCompleted(cursor);
}

// Each half of the row takes the server's value only when its own stamp is equal or newer.
// synced_at takes nowMicros only when both halves are. For example, if the local culled_updated_at
// is 300 and the server sends 200 along with a newer rating, the rating is taken but synced_at is
// kept. The last OR marks an unsent row as sent when the server echoes it unchanged.
bool dbRatingMergeSynced(const RatingRow& row)
{
    // The WHERE leaves a row alone when nothing would change (the server echoing what it was
    // sent), so that no update is announced for it.
    static thread_local DbStatementKey key(
        "INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at, synced_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET "
        "rating = CASE WHEN excluded.updated_at >= ratings.updated_at THEN excluded.rating ELSE ratings.rating END, "
        "updated_at = MAX(ratings.updated_at, excluded.updated_at), "
        "culled_at = CASE WHEN excluded.culled_updated_at >= ratings.culled_updated_at "
        "THEN excluded.culled_at ELSE ratings.culled_at END, "
        "culled_updated_at = MAX(ratings.culled_updated_at, excluded.culled_updated_at), "
        "synced_at = CASE WHEN excluded.updated_at >= ratings.updated_at "
        "AND excluded.culled_updated_at >= ratings.culled_updated_at THEN excluded.synced_at ELSE ratings.synced_at END "
        "WHERE excluded.updated_at > ratings.updated_at "
        "OR (excluded.updated_at = ratings.updated_at AND excluded.rating != ratings.rating) "
        "OR excluded.culled_updated_at > ratings.culled_updated_at "
        "OR (excluded.culled_updated_at = ratings.culled_updated_at AND excluded.culled_at != ratings.culled_at) "
        "OR (ratings.synced_at = 0 AND excluded.updated_at >= ratings.updated_at "
        "AND excluded.culled_updated_at >= ratings.culled_updated_at);");
    DbCursor cursor = key.use();
    cursor.bindText(1, row.photoUuid)
        .bindInt64(2, row.rating)
        .bindInt64(3, row.updatedAt)
        .bindInt64(4, row.culledAt)
        .bindInt64(5, row.culledUpdatedAt)
        .bindInt64(6, nowMicros());
    return stepCompleted(cursor);
}

std::optional<RatingRow> dbRatingGet(const String& photoUuid)
{
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, rating, updated_at, culled_at, culled_updated_at FROM ratings WHERE photo_uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    // The RatingRow fields are filled in the select's column order.
    return stepFirst(cursor, [](DbCursor& c) {
        return RatingRow{c.columnText(0), c.columnInt64(1), c.columnInt64(2), c.columnInt64(3), c.columnInt64(4)};
    });
}

std::optional<String> dbRatingUuidOfRow(int64_t rowid)
{
    return dbSyncUuidOfRow(SyncTable::Ratings, rowid);
}

std::vector<String> dbRatingUnsynced()
{
    return dbSyncUnsentUuids(SyncTable::Ratings);
}

bool dbRatingSetSyncedAt(const String& photoUuid, int64_t syncedAt)
{
    return dbSyncMarkSent(SyncTable::Ratings, SyncKey::ofUuid(photoUuid), syncedAt);
}

bool dbRatingIsUnsynced(const String& photoUuid)
{
    return dbSyncIsUnsent(SyncTable::Ratings, SyncKey::ofUuid(photoUuid));
}

} // namespace zq
