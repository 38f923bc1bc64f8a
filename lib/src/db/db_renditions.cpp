// Rendition, rendition-release and histogram queries. Every SQL text has its own thread-local
// statement key, so each thread prepares it once on its own connection.
#include "db/db_renditions.h"

#include <limits>

#include "base/byte_reader.h"
#include "base/platform.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"
#include "db/db_sync.h"

namespace zq {

namespace {

// A stored value below 0 or above the 32-bit maximum reads as 0 instead of wrapping. For example,
// -1 gives 0.
uint32_t readU32Column(const DbCursor& cursor, int column)
{
    int64_t value = cursor.columnInt64(column);
    return value < 0 || value > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(value);
}

// The same for one byte: 300 or -5 reads as 0.
uint8_t readU8Column(const DbCursor& cursor, int column)
{
    int64_t value = cursor.columnInt64(column);
    return value < 0 || value > std::numeric_limits<uint8_t>::max() ? 0 : static_cast<uint8_t>(value);
}

// Columns: photo_uuid, kind, byte_size, width, height, content_hash, path, format,
// camera_filename, referenced.
RenditionRow readRendition(const DbCursor& cursor)
{
    RenditionRow row;
    row.photoUuid = cursor.columnText(0);
    row.kind = cursor.columnText(1);
    row.byteSize = cursor.columnInt64(2);
    row.width = readU32Column(cursor, 3);
    row.height = readU32Column(cursor, 4);
    row.contentHash = cursor.columnText(5);
    row.path = cursor.columnText(6);
    row.format = readU8Column(cursor, 7);
    row.cameraFilename = cursor.columnText(8);
    row.referenced = cursor.columnInt64(9) != 0;
    return row;
}

// Binds the nine columns that both inserts share. Each caller binds parameter 10 itself:
// referenced for a local insert, synced_at for a synced one.
DbCursor& bindRendition(DbCursor& cursor, const RenditionRow& row)
{
    return cursor.bindText(1, row.photoUuid)
        .bindText(2, row.kind)
        .bindInt64(3, row.byteSize)
        .bindInt64(4, row.width)
        .bindInt64(5, row.height)
        .bindText(6, row.contentHash)
        .bindText(7, row.path)
        .bindInt64(8, row.format)
        .bindText(9, row.cameraFilename);
}

// Every channel holds 256 counts adding up to a non-zero total; sums are taken in 64 bits so
// that counts cannot wrap round to a matching total.
bool histogramIsWhole(const HistogramRow& row)
{
    // For example, with total 100, a channel whose counts add to 99 makes the histogram not whole.
    if (row.photoUuid.empty() || row.total == 0)
        return false;
    for (const std::vector<uint32_t>* channel : {&row.red, &row.green, &row.blue, &row.luma}) {
        if (channel->size() != HISTOGRAM_BINS)
            return false;
        uint64_t sum = 0;
        for (uint32_t count : *channel)
            sum += count;
        if (sum != row.total)
            return false;
    }
    return true;
}

// Writes each count as four bytes, lowest byte first, for red, green, blue, then luma. For
// example, 0x01020304 becomes 04 03 02 01. This is called only after histogramIsWhole, so every
// channel holds HISTOGRAM_BINS counts.
std::vector<uint8_t> encodeBins(const HistogramRow& row)
{
    std::vector<uint8_t> blob;
    blob.reserve(HISTOGRAM_BLOB_BYTES);
    for (const std::vector<uint32_t>* channel : {&row.red, &row.green, &row.blue, &row.luma})
        for (uint32_t count : *channel)
            for (int shift = 0; shift < 32; shift += 8)
                blob.push_back(static_cast<uint8_t>(count >> shift));
    return blob;
}

bool decodeBins(const Bytes& blob, HistogramRow& row)
{
    // A blob of the wrong length is refused before any read. Counts are then read little-endian at
    // offsets that step by 4, matching encodeBins. On failure the row may be left partly filled.
    if (blob.size() != HISTOGRAM_BLOB_BYTES)
        return false;
    ByteReader reader(blob.span(), Endian::Little);
    uint64_t offset = 0;
    for (std::vector<uint32_t>* channel : {&row.red, &row.green, &row.blue, &row.luma}) {
        channel->resize(HISTOGRAM_BINS);
        for (uint32_t& count : *channel) {
            std::optional<uint32_t> value = reader.u32(offset);
            if (!value)
                return false;
            count = *value;
            offset += 4;
        }
    }
    return true;
}

} // namespace

bool dbRenditionInsert(const RenditionRow& row)
{
    static thread_local DbStatementKey key(
        "INSERT INTO renditions (photo_uuid, kind, byte_size, width, height, content_hash, path, format, "
        "camera_filename, referenced) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    DbCursor cursor = key.use();
    bindRendition(cursor, row).bindInt64(10, row.referenced ? 1 : 0);
    return stepCompleted(cursor);
}

bool dbRenditionInsertSynced(const RenditionRow& row)
{
    static thread_local DbStatementKey key(
        "INSERT INTO renditions (photo_uuid, kind, byte_size, width, height, content_hash, path, format, "
        "camera_filename, synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    DbCursor cursor = key.use();
    bindRendition(cursor, row).bindInt64(10, nowMicros());
    return stepCompleted(cursor);
}

// The delete and the queueing run in one transaction. One uuid and path can match rows of several
// kinds, and each kind is queued. A (photo, kind) pair that is already queued keeps its first
// queued_at.
bool dbRenditionRelease(const String& photoUuid, const String& path, int64_t queuedAt)
{
    static thread_local DbStatementKey deleteKey(
        "DELETE FROM renditions WHERE photo_uuid = ? AND path = ? RETURNING kind");
    static thread_local DbStatementKey queueKey(
        "INSERT INTO rendition_releases (photo_uuid, kind, queued_at) VALUES (?, ?, ?) "
        "ON CONFLICT (photo_uuid, kind) DO NOTHING");

    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    std::optional<std::vector<String>> kinds;
    {
        DbCursor cursor = deleteKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid).bindText(2, path);
        kinds = stepRows(cursor, firstColumnText);
    }
    // No value means the delete's read failed. An empty list, where nothing matched, still
    // commits.
    if (!kinds)
        return false;
    for (const String& kind : *kinds) {
        DbCursor cursor = queueKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid).bindText(2, kind).bindInt64(3, queuedAt);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

std::optional<RenditionRow> dbRenditionGet(int64_t id)
{
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, kind, byte_size, width, height, content_hash, path, format, camera_filename, referenced "
        "FROM renditions WHERE id = ?");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, id);
    return stepFirst(cursor, readRendition);
}

std::vector<RenditionRow> dbRenditionsOfPhoto(const String& photoUuid)
{
    // A failed read gives the same empty list as a photo with no renditions.
    return dbRenditionsOfPhotoTry(photoUuid).value_or(std::vector<RenditionRow>());
}

std::optional<std::vector<RenditionRow>> dbRenditionsOfPhotoTry(const String& photoUuid)
{
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, kind, byte_size, width, height, content_hash, path, format, camera_filename, referenced "
        "FROM renditions WHERE photo_uuid = ? ORDER BY id");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return stepRows(cursor, readRendition);
}

std::vector<String> dbPhotosWithoutRendition(const String& kind, int64_t limit)
{
    // The LEFT JOIN combined with r.id IS NULL keeps photos that lack this kind. Deleted photos
    // and photos whose files are deleted are skipped. Photos come oldest capture first, with the
    // uuid as a tie-breaker so paging order is stable.
    static thread_local DbStatementKey key(
        "SELECT p.uuid FROM photos p LEFT JOIN renditions r ON r.photo_uuid = p.uuid AND r.kind = ? "
        "WHERE r.id IS NULL AND p.deleted_at = 0 AND p.files_deleted_at = 0 "
        "ORDER BY p.captured_at ASC, p.uuid ASC LIMIT ?");
    // SQLite reads a negative LIMIT as no limit at all.
    if (limit <= 0)
        return {};
    DbCursor cursor = key.use();
    cursor.bindText(1, kind).bindInt64(2, limit);
    return stepAll(cursor, firstColumnText);
}

std::vector<int64_t> dbRenditionUnsynced()
{
    return dbSyncUnsentRowids(SyncTable::Renditions);
}

bool dbRenditionSetSyncedAt(int64_t id, int64_t syncedAt)
{
    return dbSyncMarkSent(SyncTable::Renditions, SyncKey::ofId(id), syncedAt);
}

bool dbRenditionIsUnsynced(int64_t id)
{
    return dbSyncRowIsUnsent(SyncTable::Renditions, id);
}

bool dbRenditionResetSynced()
{
    return dbSyncMarkAllUnsent(SyncTable::Renditions);
}

// A photo that is already recorded keeps its first found_at.
bool dbPictureDamagedRecord(const String& photoUuid)
{
    static thread_local DbStatementKey key(
        "INSERT INTO damaged_pictures (photo_uuid, found_at) VALUES (?, ?) ON CONFLICT(photo_uuid) DO NOTHING");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid).bindInt64(2, nowMicros());
    return stepCompleted(cursor);
}

// A missing row and a failed step are reported apart, so a caller acts only on a known answer.
DbRead<bool> dbPictureIsDamaged(const String& photoUuid)
{
    static thread_local DbStatementKey key("SELECT 1 FROM damaged_pictures WHERE photo_uuid = ?");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    switch (cursor.step()) {
    case DbStep::Row:
        return DbRead<bool>::of(true);
    case DbStep::Done:
        return DbRead<bool>::none();
    default:
        return DbRead<bool>::failed();
    }
}

bool dbHistogramUpsert(const HistogramRow& row, int64_t syncedAt)
{
    // On conflict, the stored total and bins are never replaced. Only synced_at changes, and only
    // from 0 to non-zero. For example, a local record followed by the server's copy marks it sent,
    // while recording it again changes nothing.
    static thread_local DbStatementKey key(
        "INSERT INTO photo_histograms (photo_uuid, total, bins, synced_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET synced_at = excluded.synced_at "
        "WHERE photo_histograms.synced_at = 0 AND excluded.synced_at != 0");
    // Refuses partial or inconsistent counts before anything is encoded.
    if (!histogramIsWhole(row))
        return false;
    const std::vector<uint8_t> blob = encodeBins(row);
    DbCursor cursor = key.use();
    cursor.bindText(1, row.photoUuid).bindInt64(2, row.total).bindBlob(3, blob).bindInt64(4, syncedAt);
    return stepCompleted(cursor);
}

bool dbHistogramRecord(const HistogramRow& row)
{
    return dbHistogramUpsert(row, 0);
}

bool dbHistogramRecordSynced(const HistogramRow& row)
{
    return dbHistogramUpsert(row, nowMicros());
}

std::optional<HistogramRow> dbHistogramGet(const String& photoUuid)
{
    return dbHistogramTryGet(photoUuid).row();
}

DbRead<HistogramRow> dbHistogramTryGet(const String& photoUuid)
{
    static thread_local DbStatementKey key("SELECT total, bins FROM photo_histograms WHERE photo_uuid = ?");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    switch (cursor.step()) {
    case DbStep::Row:
        break;
    case DbStep::Done:
        return DbRead<HistogramRow>::none();
    default:
        return DbRead<HistogramRow>::failed();
    }
    // Bins that are not a whole histogram count as none: a new one may take their place.
    const int64_t total = cursor.columnInt64(0);
    // The total must fit the 32-bit field; 0 or a negative total reads as none.
    if (total <= 0 || total > std::numeric_limits<uint32_t>::max())
        return DbRead<HistogramRow>::none();
    HistogramRow row;
    row.photoUuid = photoUuid;
    row.total = static_cast<uint32_t>(total);
    if (!decodeBins(cursor.columnBlob(1), row))
        return DbRead<HistogramRow>::none();
    return DbRead<HistogramRow>::of(std::move(row));
}

std::optional<String> dbHistogramUuidOfRow(int64_t rowid)
{
    return dbSyncUuidOfRow(SyncTable::Histograms, rowid);
}

std::vector<String> dbHistogramUnsynced()
{
    return dbSyncUnsentUuids(SyncTable::Histograms);
}

bool dbHistogramIsUnsynced(const String& photoUuid)
{
    return dbSyncIsUnsent(SyncTable::Histograms, SyncKey::ofUuid(photoUuid));
}

bool dbHistogramSetSyncedAt(const String& photoUuid, int64_t syncedAt)
{
    return dbSyncMarkSent(SyncTable::Histograms, SyncKey::ofUuid(photoUuid), syncedAt);
}

std::vector<HistogramBackfillItem> dbHistogramBackfillPage(int64_t after, int64_t limit)
{
    // Pages by rendition id: pass the last id returned as `after`, starting from 0. Only
    // renditions of kind 'original-display' whose photo has no histogram are listed, so photos
    // that gained a histogram drop out of later pages.
    static thread_local DbStatementKey key(
        "SELECT r.id, r.photo_uuid, r.path FROM renditions AS r WHERE r.kind = 'original-display' AND r.id > ? "
        "AND NOT EXISTS (SELECT 1 FROM photo_histograms AS h WHERE h.photo_uuid = r.photo_uuid) "
        "ORDER BY r.id LIMIT ?");
    // As in dbPhotosWithoutRendition, a limit of zero or less gives an empty page, because SQLite
    // would read a negative LIMIT as no limit.
    if (limit <= 0)
        return {};
    DbCursor cursor = key.use();
    cursor.bindInt64(1, after).bindInt64(2, limit);
    return stepAll(cursor, [](const DbCursor& c) {
        return HistogramBackfillItem{c.columnInt64(0), c.columnText(1), c.columnText(2)};
    });
}

} // namespace zq
