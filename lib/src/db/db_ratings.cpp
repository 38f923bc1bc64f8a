// The ratings table's queries; every one runs by itself on the calling thread's own connection.
#include "db/db_ratings.h"

#include "db/db_connection.h"
#include "db/db_steps.h"

namespace zq {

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

std::optional<RatingRow> dbRatingGet(const String& photoUuid)
{
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, rating, updated_at, culled_at, culled_updated_at FROM ratings WHERE photo_uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return stepFirst(cursor, [](DbCursor& c) {
        return RatingRow{c.columnText(0), c.columnInt64(1), c.columnInt64(2), c.columnInt64(3), c.columnInt64(4)};
    });
}

std::optional<String> dbRatingUuidOfRow(int64_t rowid)
{
    static thread_local DbStatementKey key("SELECT photo_uuid FROM ratings WHERE rowid = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, rowid);
    return stepFirst(cursor, firstColumnText);
}

std::vector<String> dbRatingUnsynced()
{
    static thread_local DbStatementKey key("SELECT photo_uuid FROM ratings WHERE synced_at = 0 ORDER BY updated_at;");
    DbCursor cursor = key.use();
    return stepAll(cursor, firstColumnText);
}

bool dbRatingSetSyncedAt(const String& photoUuid, int64_t syncedAt)
{
    static thread_local DbStatementKey key("UPDATE ratings SET synced_at = ? WHERE photo_uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, syncedAt).bindText(2, photoUuid);
    return stepCompleted(cursor);
}

bool dbRatingIsUnsynced(const String& photoUuid)
{
    static thread_local DbStatementKey key("SELECT 1 FROM ratings WHERE photo_uuid = ? AND synced_at = 0;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return cursor.step() == DbStep::Row;
}

} // namespace zq
