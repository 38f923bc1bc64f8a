// Wanted-download, transfer, batch and history queries. Every SQL text has its own thread-local
// statement key, so each thread prepares it once on its own connection.
#include "db/db_transfers.h"

#include <algorithm>

#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"
#include "db/library_codes.h"

namespace zq {

namespace {

// Enums are stored as their names; these give the text to bind.
String kindText(TransferKind kind)
{
    return String(transferKindName(kind));
}

String directionText(TransferDirection direction)
{
    return String(transferDirectionName(direction));
}

// A transfer's key, bound at `first` and the two places after it.
DbCursor& bindTransferKey(DbCursor& cursor, int first, const String& photoUuid, TransferKind kind,
                          TransferDirection direction)
{
    // Returns the cursor so callers can chain the remaining binds; dbTransferProgress binds the
    // key at 3, after its two counts.
    return cursor.bindText(first, photoUuid)
        .bindText(first + 1, kindText(kind))
        .bindText(first + 2, directionText(direction));
}

// A wanted download's columns photo_uuid .. outcome, bound at 1 to 6.
DbCursor& bindPullWanted(DbCursor& cursor, const PullWantedRow& row, PullOutcome outcome)
{
    // Callers choose the outcome: the plain upsert always binds waiting, and an attempt binds the
    // row's own outcome.
    return cursor.bindText(1, row.photoUuid)
        .bindText(2, row.cameraUuid)
        .bindText(3, row.storedFilename)
        .bindText(4, row.cameraFilename)
        .bindInt64(5, row.capturedAt)
        .bindText(6, String(pullOutcomeName(outcome)));
}

// Used by dbTransfersPrune when device_settings has no row.
constexpr int64_t DEFAULT_HISTORY_DAYS = 7;

// At namespace scope so dbPullWantedRequest and dbPullWantedGet share one statement per thread;
// its column order is the one dbPullWantedRead expects.
thread_local DbStatementKey getKey(
    "SELECT photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts, "
    "last_attempt_at, thumbnail_path, bytes_done, bytes_total, requested FROM pull_wanted WHERE photo_uuid = ?");

} // namespace

std::string_view pullOutcomeName(PullOutcome outcome)
{
    // Waiting and any other value fall to "waiting", and pullOutcomeOf maps every unknown text
    // back to Waiting, so the two round-trip.
    switch (outcome) {
    case PullOutcome::Failed:
        return "failed";
    case PullOutcome::Stopped:
        return "stopped";
    default:
        return "waiting";
    }
}

PullOutcome pullOutcomeOf(std::string_view text)
{
    if (text == "failed")
        return PullOutcome::Failed;
    if (text == "stopped")
        return PullOutcome::Stopped;
    return PullOutcome::Waiting;
}

std::string_view transferKindName(TransferKind kind)
{
    // Every kind but Thumbnail and Display is written as "original".
    switch (kind) {
    case TransferKind::Thumbnail:
        return "thumbnail";
    case TransferKind::Display:
        return "display";
    default:
        return "original";
    }
}

std::string_view transferDirectionName(TransferDirection direction)
{
    return direction == TransferDirection::Up ? "up" : "down";
}

std::optional<TransferKind> transferKindOfRendition(std::string_view renditionKind)
{
    // Display and preview renditions both count as Display transfers; a kind not listed here has
    // no transfer kind.
    if (renditionKind == RENDITION_THUMBNAIL)
        return TransferKind::Thumbnail;
    if (renditionKind == RENDITION_DISPLAY || renditionKind == RENDITION_PREVIEW)
        return TransferKind::Display;
    if (renditionKind == RENDITION_ORIGINAL)
        return TransferKind::Original;
    return std::nullopt;
}

// ---- wanted downloads

bool dbPullWantedUpsert(const PullWantedRow& row)
{
    // A new wish starts waiting with no attempts. An existing one takes the new file facts and
    // loses its progress, but keeps its outcome, attempts, request flag and thumbnail.
    static thread_local DbStatementKey key(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at, thumbnail_path) VALUES (?, ?, ?, ?, ?, ?, 0, 0, '') "
        "ON CONFLICT(photo_uuid) DO UPDATE SET camera_uuid = excluded.camera_uuid, "
        "stored_filename = excluded.stored_filename, camera_filename = excluded.camera_filename, "
        "captured_at = excluded.captured_at, bytes_done = 0, bytes_total = 0");
    DbCursor cursor = key.use();
    bindPullWanted(cursor, row, PullOutcome::Waiting);
    return stepCompleted(cursor);
}

bool dbPullWantedAttempt(const PullWantedRow& row, PullAttempt attempt)
{
    // A stop by the user outlives the attempt that was running when it came. An answer that the
    // file is not there yet leaves the count where a first attempt puts it, so that its wait does
    // not grow.
    static thread_local DbStatementKey key(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at, thumbnail_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET "
        "outcome = CASE WHEN pull_wanted.outcome = 'stopped' THEN 'stopped' ELSE excluded.outcome END, "
        "attempts = CASE WHEN ?9 THEN pull_wanted.attempts + 1 ELSE max(pull_wanted.attempts, 1) END, "
        "last_attempt_at = excluded.last_attempt_at, "
        "thumbnail_path = CASE WHEN excluded.thumbnail_path = '' THEN pull_wanted.thumbnail_path "
        "ELSE excluded.thumbnail_path END, bytes_done = 0, bytes_total = 0");
    // Example: a wish at 3 attempts goes to 4 after a failed attempt and stays at 3 after any
    // other attempt; a wish at 0 becomes 1 either way, as a new one does.
    DbCursor cursor = key.use();
    bindPullWanted(cursor, row, row.outcome)
        .bindInt64(7, row.lastAttemptAt)
        .bindText(8, row.thumbnailPath)
        .bindInt64(9, attempt == PullAttempt::Failed ? 1 : 0);
    return stepCompleted(cursor);
}

bool dbPullWantedRequest(const String& photoUuid)
{
    // The insert draws the wish from the photo itself, and only for a photo that is neither
    // deleted nor has its files deleted. On conflict the wish is marked requested, and a stopped
    // one restarts as waiting with its attempts and stamp cleared.
    static thread_local DbStatementKey wishKey(
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
        "attempts, last_attempt_at, thumbnail_path, bytes_done, bytes_total, requested) "
        "SELECT p.uuid, c.uuid, '', p.camera_filename, p.captured_at, ?1, 0, 0, '', 0, 0, 1 "
        "FROM photos p JOIN cameras c ON c.id = p.camera_id "
        "WHERE p.uuid = ?2 AND p.deleted_at = 0 AND p.files_deleted_at = 0 "
        "ON CONFLICT(photo_uuid) DO UPDATE SET requested = 1, "
        "attempts = CASE WHEN pull_wanted.outcome = 'stopped' THEN 0 ELSE pull_wanted.attempts END, "
        "last_attempt_at = CASE WHEN pull_wanted.outcome = 'stopped' THEN 0 ELSE pull_wanted.last_attempt_at END, "
        "outcome = CASE WHEN pull_wanted.outcome = 'stopped' THEN excluded.outcome ELSE pull_wanted.outcome END");
    // Reaches a stopped wish whose photo has no row in photos at all, which the insert above
    // cannot select; it restarts the wish but leaves its request flag as it was.
    static thread_local DbStatementKey reviveKey(
        "UPDATE pull_wanted SET outcome = ?1, attempts = 0, last_attempt_at = 0 "
        "WHERE photo_uuid = ?2 AND outcome = 'stopped' "
        "AND NOT EXISTS (SELECT 1 FROM photos p WHERE p.uuid = pull_wanted.photo_uuid)");
    const String waiting(pullOutcomeName(PullOutcome::Waiting));
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    {
        DbCursor cursor = wishKey.useInTransaction(transaction);
        cursor.bindText(1, waiting).bindText(2, photoUuid);
        if (!stepCompleted(cursor))
            return false;
    }
    {
        DbCursor cursor = reviveKey.useInTransaction(transaction);
        cursor.bindText(1, waiting).bindText(2, photoUuid);
        if (!stepCompleted(cursor))
            return false;
    }
    // The row is read back inside the transaction, so the result reflects both writes. Example: a
    // stopped wish for a photo whose deleted_at is set is touched by neither statement, and the
    // call returns false.
    DbRead<PullWantedRow> row = DbRead<PullWantedRow>::failed();
    {
        DbCursor cursor = getKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid);
        row = stepOne(cursor, dbPullWantedRead);
    }
    // A failed read or commit gives false, as does a photo with no wish row.
    if (!row.ok() || !transaction.commit())
        return false;
    return row.found() && row->outcome != PullOutcome::Stopped;
}

PullWantedRow dbPullWantedRead(const DbCursor& cursor)
{
    // Columns are read by index, in the order that getKey and the two list queries select them.
    PullWantedRow row;
    row.photoUuid = cursor.columnText(0);
    row.cameraUuid = cursor.columnText(1);
    row.storedFilename = cursor.columnText(2);
    row.cameraFilename = cursor.columnText(3);
    row.capturedAt = cursor.columnInt64(4);
    row.outcome = pullOutcomeOf(cursor.columnText(5).view());
    row.attempts = cursor.columnInt64(6);
    row.lastAttemptAt = cursor.columnInt64(7);
    row.thumbnailPath = cursor.columnText(8);
    row.bytesDone = cursor.columnInt64(9);
    row.bytesTotal = cursor.columnInt64(10);
    row.requested = cursor.columnInt64(11) != 0;
    return row;
}

std::optional<PullWantedRow> dbPullWantedGet(const String& photoUuid)
{
    DbCursor cursor = getKey.use();
    cursor.bindText(1, photoUuid);
    return stepFirst(cursor, dbPullWantedRead);
}

std::vector<PullWantedRow> dbPullWantedRequested(int64_t limit)
{
    // Requested wishes skip the back-off and come oldest capture first, with the photo uuid
    // breaking ties.
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts, "
        "last_attempt_at, thumbnail_path, bytes_done, bytes_total, requested FROM pull_wanted WHERE requested = 1 "
        "ORDER BY captured_at ASC, photo_uuid ASC LIMIT ?");
    // SQLite reads a negative LIMIT as no limit at all.
    if (limit <= 0)
        return {};
    DbCursor cursor = key.use();
    cursor.bindInt64(1, limit);
    return stepAll(cursor, dbPullWantedRead);
}

int64_t pullRetryDelay(int64_t attempts, int64_t first, int64_t most)
{
    // Example with first 10 and most 100: attempts 1 to 5 give 10, 20, 40, 80 and then 100, the
    // cap. No attempts means no wait, and a first below 1 is raised to 1.
    if (attempts <= 0)
        return 0;
    int64_t delay = std::max<int64_t>(first, 1);
    // Doubling stops once the delay reaches most, so later attempts add no steps.
    for (int64_t i = 1; i < attempts && delay < most; ++i)
        delay *= 2;
    return std::min(delay, most);
}

std::vector<PullWantedRow> dbPullWantedDue(int64_t now, int64_t limit, int64_t first, int64_t most)
{
    // The same schedule as pullRetryDelay: first << (attempts - 1), at most `most`. The shift stops
    // at 32 doublings: past an hour even from 1 us, and short of overflow from any first of a day.
    static thread_local DbStatementKey key(
        "SELECT photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, attempts, "
        "last_attempt_at, thumbnail_path, bytes_done, bytes_total, requested FROM pull_wanted "
        "WHERE requested = 0 AND outcome != 'stopped' AND (attempts <= 0 OR last_attempt_at + "
        "min(?2 << min(attempts - 1, 32), ?3) <= ?1) ORDER BY captured_at ASC, photo_uuid ASC LIMIT ?4");
    // Requested wishes are left to dbPullWantedRequested, and stopped ones never come due; a wish
    // with no attempts is due at once. Example: attempts 3, first 10, most 100 and a last attempt
    // at 1000 come due when now reaches 1040.
    if (limit <= 0)
        return {};
    DbCursor cursor = key.use();
    // first is raised to 1 here as in pullRetryDelay, so both give the same schedule.
    cursor.bindInt64(1, now).bindInt64(2, std::max<int64_t>(first, 1)).bindInt64(3, most).bindInt64(4, limit);
    return stepAll(cursor, dbPullWantedRead);
}

bool dbPullWantedSetProgress(const String& photoUuid, int64_t bytesDone, int64_t bytesTotal)
{
    // Only the wish's progress moves; a photo with no wish changes no row.
    static thread_local DbStatementKey key(
        "UPDATE pull_wanted SET bytes_done = ?, bytes_total = ? WHERE photo_uuid = ?");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, bytesDone).bindInt64(2, bytesTotal).bindText(3, photoUuid);
    return stepCompleted(cursor);
}

bool dbPullWantedStop(const String& photoUuid, int64_t at)
{
    // Stopping clears the request and stamps the stop time in last_attempt_at, which
    // dbTransferHistoryClear later clears for stopped wishes.
    static thread_local DbStatementKey key(
        "UPDATE pull_wanted SET outcome = 'stopped', requested = 0, last_attempt_at = ? WHERE photo_uuid = ?");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, at).bindText(2, photoUuid);
    return stepCompleted(cursor);
}

bool dbPullWantedStopAll(int64_t at)
{
    // Wishes already stopped keep their earlier stop time.
    static thread_local DbStatementKey key(
        "UPDATE pull_wanted SET outcome = 'stopped', requested = 0, last_attempt_at = ? WHERE outcome != 'stopped'");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, at);
    return stepCompleted(cursor);
}

bool dbDownloadStopped(const String& photoUuid, TransferKind kind)
{
    // Only an active download row is removed, so a finished or failed entry in the history stays.
    static thread_local DbStatementKey dropKey(
        "DELETE FROM transfers WHERE photo_uuid = ? AND kind = ? AND direction = ? AND outcome = 'active'");
    static thread_local DbStatementKey resetKey(
        "UPDATE pull_wanted SET bytes_done = 0, bytes_total = 0 WHERE photo_uuid = ? "
        "AND (bytes_done != 0 OR bytes_total != 0)");
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    {
        DbCursor cursor = dropKey.useInTransaction(transaction);
        bindTransferKey(cursor, 1, photoUuid, kind, TransferDirection::Down);
        if (!stepCompleted(cursor))
            return false;
    }
    // Only a stop of the original clears the wish's progress; the WHERE skips a wish already at
    // zero.
    if (kind == TransferKind::Original) {
        DbCursor cursor = resetKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

bool dbPullWantedDropUnrequested(const String& photoUuid)
{
    // A requested wish survives here; dbPullWantedDelete removes it either way.
    static thread_local DbStatementKey key("DELETE FROM pull_wanted WHERE photo_uuid = ? AND requested = 0");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return stepCompleted(cursor);
}

bool dbPullWantedDelete(const String& photoUuid)
{
    static thread_local DbStatementKey key("DELETE FROM pull_wanted WHERE photo_uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return stepCompleted(cursor);
}

// ---- transfers

bool dbTransferActive(const String& photoUuid, TransferDirection direction)
{
    static thread_local DbStatementKey key(
        "SELECT 1 FROM transfers WHERE photo_uuid = ? AND direction = ? AND outcome = 'active' LIMIT 1");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid).bindText(2, directionText(direction));
    // No row gives false, and so does a failed step, through value_or.
    return stepFirst(cursor, [](const DbCursor&) { return true; }).value_or(false);
}

bool dbTransferStart(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesTotal,
                     int64_t startedAt)
{
    // Restarting reuses the key's single row: a finished or failed entry becomes active again with
    // zero progress and the new start time.
    static thread_local DbStatementKey key(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, "
        "finished_at) VALUES (?, ?, ?, 'active', '', 0, ?, ?, 0) "
        "ON CONFLICT(photo_uuid, kind, direction) DO UPDATE SET outcome = 'active', reason = '', bytes_done = 0, "
        "bytes_total = excluded.bytes_total, started_at = excluded.started_at, finished_at = 0");
    DbCursor cursor = key.use();
    bindTransferKey(cursor, 1, photoUuid, kind, direction).bindInt64(4, bytesTotal).bindInt64(5, startedAt);
    return stepCompleted(cursor);
}

bool dbTransferProgress(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesDone,
                        int64_t bytesTotal)
{
    // Only an active row moves, so progress arriving after a done or a failure does not change the
    // history.
    static thread_local DbStatementKey key(
        "UPDATE transfers SET bytes_done = ?, bytes_total = ? "
        "WHERE photo_uuid = ? AND kind = ? AND direction = ? AND outcome = 'active'");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, bytesDone).bindInt64(2, bytesTotal);
    bindTransferKey(cursor, 3, photoUuid, kind, direction);
    return stepCompleted(cursor);
}

bool dbTransferDone(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytes, int64_t at)
{
    // A transfer that was seen starting keeps its start time.
    static thread_local DbStatementKey key(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, "
        "finished_at) VALUES (?, ?, ?, 'done', '', ?, ?, ?, ?) "
        "ON CONFLICT(photo_uuid, kind, direction) DO UPDATE SET outcome = 'done', reason = '', "
        "bytes_done = excluded.bytes_done, bytes_total = excluded.bytes_total, "
        "started_at = CASE WHEN transfers.outcome = 'active' THEN transfers.started_at ELSE excluded.started_at END, "
        "finished_at = excluded.finished_at");
    // The byte count is bound as both done and total. Example: a transfer started at 50 and done
    // at 90 keeps 50; one never seen active gets 90 for both stamps.
    DbCursor cursor = key.use();
    bindTransferKey(cursor, 1, photoUuid, kind, direction)
        .bindInt64(4, bytes)
        .bindInt64(5, bytes)
        .bindInt64(6, at)
        .bindInt64(7, at);
    return stepCompleted(cursor);
}

bool dbTransferFail(const String& photoUuid, TransferKind kind, TransferDirection direction, const String& reason,
                    int64_t at)
{
    // A failure that repeats with the same reason keeps its first time and does not move in the
    // history.
    static thread_local DbStatementKey key(
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, "
        "finished_at) VALUES (?, ?, ?, 'failed', ?, 0, 0, ?, ?) "
        "ON CONFLICT(photo_uuid, kind, direction) DO UPDATE SET "
        "started_at = CASE WHEN transfers.outcome = 'active' "
        "OR (transfers.outcome = 'failed' AND transfers.reason = excluded.reason) "
        "THEN transfers.started_at ELSE excluded.started_at END, "
        "finished_at = CASE WHEN transfers.outcome = 'failed' AND transfers.reason = excluded.reason "
        "THEN transfers.finished_at ELSE excluded.finished_at END, "
        "outcome = 'failed', reason = excluded.reason");
    // Example: failing with "Timeout" at 100 and again at 200 keeps 100 for both stamps. A
    // different reason at 200 sets both stamps to 200, or only finished_at when the row was
    // active.
    DbCursor cursor = key.use();
    bindTransferKey(cursor, 1, photoUuid, kind, direction).bindText(4, reason).bindInt64(5, at).bindInt64(6, at);
    return stepCompleted(cursor);
}

bool dbTransfersInterrupt(int64_t at)
{
    static thread_local DbStatementKey failKey(
        "UPDATE transfers SET outcome = 'failed', reason = 'Interrupted', finished_at = ? WHERE outcome = 'active'");
    // Progress left in a wish marks an original that was coming down when the run ended: it is due
    // at once, whatever its back-off, rather than waiting as a failure would.
    static thread_local DbStatementKey resetKey(
        "UPDATE pull_wanted SET bytes_done = 0, bytes_total = 0, "
        "last_attempt_at = CASE WHEN outcome = 'stopped' THEN last_attempt_at ELSE 0 END "
        "WHERE bytes_done != 0 OR bytes_total != 0");
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    {
        // Every active transfer, of either direction and any kind, ends as failed with the reason
        // Interrupted at the given time.
        DbCursor cursor = failKey.useInTransaction(transaction);
        cursor.bindInt64(1, at);
        if (!stepCompleted(cursor))
            return false;
    }
    {
        // last_attempt_at 0 makes the wish due at once in dbPullWantedDue; a stopped wish keeps
        // its stop time.
        DbCursor cursor = resetKey.useInTransaction(transaction);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

bool dbTransferHistoryClear()
{
    static thread_local DbStatementKey clearKey("DELETE FROM transfers WHERE outcome != 'active';");
    static thread_local DbStatementKey forgetKey(
        "UPDATE pull_wanted SET last_attempt_at = 0 WHERE outcome = 'stopped' AND last_attempt_at != 0");
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    {
        // Active rows are kept, so transfers under way stay visible.
        DbCursor cursor = clearKey.useInTransaction(transaction);
        if (!stepCompleted(cursor))
            return false;
    }
    {
        // Stop times of stopped wishes are cleared along with the history; their outcome stays
        // stopped.
        DbCursor cursor = forgetKey.useInTransaction(transaction);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

bool dbTransfersPrune(int64_t now)
{
    static thread_local DbStatementKey daysKey("SELECT transfer_history_days FROM device_settings WHERE id = 1;");
    static thread_local DbStatementKey pruneKey("DELETE FROM transfers WHERE outcome != 'active' AND finished_at < ?");
    int64_t days = DEFAULT_HISTORY_DAYS;
    {
        DbCursor cursor = daysKey.use();
        // With no settings row, the default of seven days is kept; a read error gives false before
        // anything is deleted.
        DbStep step = cursor.step();
        if (step == DbStep::Error)
            return false;
        if (step == DbStep::Row)
            days = cursor.columnInt64(0);
    }
    // Zero or fewer days keeps the whole history.
    if (days <= 0)
        return true;
    // A history longer than the clock can express keeps everything.
    int64_t span = 0;
    int64_t cutoff = 0;
    if (__builtin_mul_overflow(days, MICROS_PER_DAY, &span) || __builtin_sub_overflow(now, span, &cutoff))
        return true;
    // cutoff is now - days * MICROS_PER_DAY; finished entries older than it are deleted.
    DbCursor cursor = pruneKey.use();
    cursor.bindInt64(1, cutoff);
    return stepCompleted(cursor);
}

bool dbSetTransferHistoryDays(int64_t days)
{
    static thread_local DbStatementKey key(
        "INSERT INTO device_settings (id, sync_level, transfer_history_days) VALUES (1, '', ?) "
        "ON CONFLICT(id) DO UPDATE SET transfer_history_days = excluded.transfer_history_days");
    // Negative days are refused; zero is stored and turns pruning off in dbTransfersPrune.
    if (days < 0)
        return false;
    // A new settings row gets an empty sync_level; an existing row only has its history length
    // changed.
    DbCursor cursor = key.use();
    cursor.bindInt64(1, days);
    return stepCompleted(cursor);
}

bool dbTransferBatchStart(TransferDirection direction, int64_t at)
{
    // Downloads are under way while a wish is queued (never tried) or receiving bytes.
    static thread_local DbStatementKey key(
        "INSERT INTO transfer_batches (direction, started_at) SELECT ?1, ?2 "
        "WHERE NOT EXISTS (SELECT 1 FROM transfers WHERE direction = ?1 AND outcome = 'active') "
        "AND (?1 != 'down' OR NOT EXISTS (SELECT 1 FROM pull_wanted WHERE outcome != 'stopped' "
        "AND (attempts = 0 OR bytes_done > 0))) "
        "ON CONFLICT(direction) DO UPDATE SET started_at = excluded.started_at");
    // Example: starting an upload batch while an upload is active inserts nothing, and the earlier
    // start stays. For downloads, a non-stopped wish with zero attempts or bytes under way also
    // blocks the start. When the conditions hold, the direction's single row takes the new time.
    DbCursor cursor = key.use();
    cursor.bindText(1, directionText(direction)).bindInt64(2, at);
    return stepCompleted(cursor);
}

} // namespace zq
