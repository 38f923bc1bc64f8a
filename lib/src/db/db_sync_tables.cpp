// Queries over the sync engine's tables. Every SQL text has its own thread-local statement key,
// so each thread prepares it once on its own connection; writes of more than one statement run
// in one transaction.
#include "db/db_sync_tables.h"

#include <algorithm>

#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"
#include "db/db_write_scope.h"

namespace zq {

namespace {

// Column 0 of each row in row order; a failure part way keeps what was read before it.
std::vector<String> readTextColumn(DbCursor& cursor)
{
    std::vector<String> texts;
    // Any step other than Row ends the loop, so the end of the rows and a failed step both return
    // what was gathered so far.
    while (cursor.step() == DbStep::Row)
        texts.push_back(cursor.columnText(0));
    return texts;
}

// Rebuilds the stored device list inside the caller's transaction. It reads the devices in
// position order, then appends each camera row to the device at index device_position. That index
// lookup depends on dbReplaceAccountDevices writing each device's position as its index in the
// list. It returns nothing when either read stops on an error, never a partial list.
std::optional<std::vector<AccountDevice>> readAccountDevices(DbTransaction& transaction)
{
    static thread_local DbStatementKey devicesKey(
        "SELECT device_id, name, platform, live, reports_cameras, paired_at, last_seen_at, held_originals, "
        "held_original_bytes, held_displays FROM account_devices ORDER BY position ASC;");
    static thread_local DbStatementKey camerasKey(
        "SELECT device_position, name FROM account_device_cameras ORDER BY device_position ASC, position ASC;");
    std::optional<std::vector<AccountDevice>> devices;
    {
        // The braces end the device cursor before the camera query is stepped on the same
        // transaction.
        DbCursor cursor = devicesKey.useInTransaction(transaction);
        // stepRows maps every row with this lambda; an empty result is taken below as a failed
        // read.
        devices = stepRows(cursor, [](const DbCursor& c) {
            AccountDevice device;
            device.deviceId = c.columnText(0);
            device.name = c.columnText(1);
            device.platform = c.columnText(2);
            device.live = c.columnInt64(3) != 0;
            device.reportsCameras = c.columnInt64(4) != 0;
            device.pairedAt = c.columnInt64(5);
            device.lastSeenAt = c.columnInt64(6);
            device.heldOriginals = c.columnInt64(7);
            device.heldOriginalBytes = c.columnInt64(8);
            device.heldDisplays = c.columnInt64(9);
            return device;
        });
    }
    if (!devices)
        return std::nullopt;
    DbCursor cursor = camerasKey.useInTransaction(transaction);
    DbStep step;
    // The query orders by device and then camera position, so each device's cameras are appended
    // in listing order; with three devices, a row at position 3 or -1 is skipped.
    while ((step = cursor.step()) == DbStep::Row) {
        const int64_t position = cursor.columnInt64(0);
        // A camera row whose device is gone belongs to no one; it is dropped on the next write.
        if (position >= 0 && static_cast<uint64_t>(position) < devices->size())
            (*devices)[static_cast<size_t>(position)].cameras.push_back(cursor.columnText(1));
    }
    // The loop ends on Done or on an error; anything but Done discards the lists built so far.
    if (step != DbStep::Done)
        return std::nullopt;
    return devices;
}

} // namespace

std::optional<String> dbPullCursor(const String& server, const String& kind)
{
    static thread_local DbStatementKey key("SELECT cursor FROM pull_cursors WHERE server = ? AND kind = ?;");
    DbCursor cursor = key.use();
    // Server and kind together name one row; the upsert in dbSetPullCursor keeps at most one row
    // per pair.
    cursor.bindText(1, server).bindText(2, kind);
    return stepFirst(cursor, firstColumnText);
}

bool dbSetPullCursor(const String& server, const String& kind, const String& cursor)
{
    // Example: with cursors for servers A and B stored, setting B's cursor deletes all of A's rows
    // and then upserts B's row for this kind; B's other kinds stay.
    static thread_local DbStatementKey dropKey("DELETE FROM pull_cursors WHERE server != ?;");
    static thread_local DbStatementKey setKey("INSERT INTO pull_cursors (server, kind, cursor) VALUES (?, ?, ?) "
                                              "ON CONFLICT(server, kind) DO UPDATE SET cursor = excluded.cursor;");
    // A scope rather than a transaction: a pull listing stores its cursor inside the transaction
    // that applies the listed items.
    DbWriteScope scope(dbConnection());
    // When the scope cannot be opened, nothing is written.
    if (!scope.isOpen())
        return false;
    {
        DbCursor drop = dropKey.use();
        drop.bindText(1, server);
        if (!stepCompleted(drop))
            return false;
    }
    {
        DbCursor set = setKey.use();
        set.bindText(1, server).bindText(2, kind).bindText(3, cursor);
        if (!stepCompleted(set))
            return false;
    }
    return scope.commit();
}

bool dbReplaceAccountDevices(std::span<const AccountDevice> devices)
{
    // The deletes name a WHERE clause: SQLite empties a table without one unseen by the update
    // hook, and the Account page would not hear that its devices went.
    static thread_local DbStatementKey clearDevicesKey("DELETE FROM account_devices WHERE true;");
    static thread_local DbStatementKey clearCamerasKey("DELETE FROM account_device_cameras WHERE true;");
    static thread_local DbStatementKey deviceKey(
        "INSERT INTO account_devices (position, device_id, name, platform, live, reports_cameras, paired_at, "
        "last_seen_at, held_originals, held_original_bytes, held_displays) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    static thread_local DbStatementKey cameraKey(
        "INSERT INTO account_device_cameras (device_position, position, name) VALUES (?, ?, ?);");

    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    // The stored list is read in the same transaction as the writes, so the comparison sees
    // exactly what would be replaced.
    const std::optional<std::vector<AccountDevice>> stored = readAccountDevices(transaction);
    if (!stored)
        return false;
    // The four-iterator std::equal also compares lengths, and AccountDevice's defaulted ==
    // compares every field including the camera list. Any change forces a full rewrite, while an
    // unchanged list commits with nothing written.
    if (std::equal(stored->begin(), stored->end(), devices.begin(), devices.end()))
        return transaction.commit();

    // Both tables are emptied before the inserts, so devices or cameras missing from the new list
    // do not survive.
    for (DbStatementKey* clear : {&clearDevicesKey, &clearCamerasKey}) {
        DbCursor cursor = clear->useInTransaction(transaction);
        if (!stepCompleted(cursor))
            return false;
    }
    for (size_t j = 0; j < devices.size(); ++j) {
        const AccountDevice& device = devices[j];
        {
            DbCursor cursor = deviceKey.useInTransaction(transaction);
            // Position is the index j in the span; readAccountDevices uses it to attach cameras,
            // and its ORDER BY position restores this order.
            cursor.bindInt64(1, static_cast<int64_t>(j))
                .bindText(2, device.deviceId)
                .bindText(3, device.name)
                .bindText(4, device.platform)
                .bindInt64(5, device.live ? 1 : 0)
                .bindInt64(6, device.reportsCameras ? 1 : 0)
                .bindInt64(7, device.pairedAt)
                .bindInt64(8, device.lastSeenAt)
                .bindInt64(9, device.heldOriginals)
                .bindInt64(10, device.heldOriginalBytes)
                .bindInt64(11, device.heldDisplays);
            if (!stepCompleted(cursor))
                return false;
        }
        for (size_t k = 0; k < device.cameras.size(); ++k) {
            DbCursor cursor = cameraKey.useInTransaction(transaction);
            // Each camera row carries its device's index j and its own index k, which fix the
            // order it is read back in.
            cursor.bindInt64(1, static_cast<int64_t>(j))
                .bindInt64(2, static_cast<int64_t>(k))
                .bindText(3, device.cameras[k]);
            if (!stepCompleted(cursor))
                return false;
        }
    }
    return transaction.commit();
}

bool dbHolderCheckAsk(const String& photoUuid, int64_t askedAt)
{
    // For an existing row, the upsert clears answered_at and failed while keeping the row, so
    // dbHolderChecksPending (answered_at = 0) lists the photo again; asked_at moves to the new
    // ask.
    static thread_local DbStatementKey key(
        "INSERT INTO holder_checks (photo_uuid, asked_at) VALUES (?, ?) ON CONFLICT (photo_uuid) DO UPDATE SET "
        "asked_at = excluded.asked_at, answered_at = 0, failed = 0;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid).bindInt64(2, askedAt);
    return stepCompleted(cursor);
}

bool dbHoldersClear()
{
    // WHERE true: without a WHERE clause SQLite empties a table unseen by the update hook.
    static thread_local DbStatementKey holdersKey("DELETE FROM photo_holders WHERE true;");
    static thread_local DbStatementKey checksKey("DELETE FROM holder_checks WHERE true;");
    // Both deletes share one transaction, so holders and checks are removed together.
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    for (DbStatementKey* clear : {&holdersKey, &checksKey}) {
        DbCursor cursor = clear->useInTransaction(transaction);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

bool dbHolderCheckFailed(const String& photoUuid, int64_t now)
{
    // Example: a photo with two stored holders loses both rows; its check row, existing or not,
    // ends with failed = 1 and answered_at = now.
    static thread_local DbStatementKey dropKey("DELETE FROM photo_holders WHERE photo_uuid = ?;");
    // A check that was never asked is created with asked_at and answered_at both set to now; an
    // existing one keeps its asked_at.
    static thread_local DbStatementKey failKey(
        "INSERT INTO holder_checks (photo_uuid, asked_at, answered_at, failed) VALUES (?, ?, ?, 1) "
        "ON CONFLICT (photo_uuid) DO UPDATE SET answered_at = excluded.answered_at, failed = 1;");
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    {
        DbCursor cursor = dropKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid);
        if (!stepCompleted(cursor))
            return false;
    }
    {
        DbCursor cursor = failKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid).bindInt64(2, now).bindInt64(3, now);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

bool dbHoldersStore(const String& photoUuid, std::span<const PhotoHolder> holders, int64_t now)
{
    // Deleting first lets the new list replace the old one whatever its length; an empty span
    // leaves the photo with no holders and still answers the check.
    static thread_local DbStatementKey dropKey("DELETE FROM photo_holders WHERE photo_uuid = ?;");
    static thread_local DbStatementKey holderKey(
        "INSERT INTO photo_holders (photo_uuid, kind, position, device_id, name, live, is_you, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    // The answer clears failed, so a photo whose last check failed now counts as answered with
    // holders. As with a failed answer, a missing check is inserted with asked_at = now.
    static thread_local DbStatementKey answerKey(
        "INSERT INTO holder_checks (photo_uuid, asked_at, answered_at) VALUES (?, ?, ?) "
        "ON CONFLICT (photo_uuid) DO UPDATE SET answered_at = excluded.answered_at, failed = 0;");
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    {
        DbCursor cursor = dropKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid);
        if (!stepCompleted(cursor))
            return false;
    }
    // Each holder's position is its index in the span, keeping the server's listing order.
    for (size_t i = 0; i < holders.size(); ++i) {
        const PhotoHolder& holder = holders[i];
        DbCursor cursor = holderKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid)
            .bindText(2, holder.kind)
            .bindInt64(3, static_cast<int64_t>(i))
            .bindText(4, holder.deviceId)
            .bindText(5, holder.name)
            .bindInt64(6, holder.live ? 1 : 0)
            .bindInt64(7, holder.isYou ? 1 : 0)
            .bindInt64(8, holder.lastSeenAt);
        if (!stepCompleted(cursor))
            return false;
    }
    {
        DbCursor cursor = answerKey.useInTransaction(transaction);
        cursor.bindText(1, photoUuid).bindInt64(2, now).bindInt64(3, now);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

std::vector<String> dbHolderChecksPending()
{
    // id breaks ties between checks asked at the same stamp, so the order of asking decides.
    static thread_local DbStatementKey key(
        "SELECT photo_uuid FROM holder_checks WHERE answered_at = 0 ORDER BY asked_at, id;");
    DbCursor cursor = key.use();
    return readTextColumn(cursor);
}

// Each kind is deleted by its own step of the same statement inside one transaction; a kind with
// no queued row deletes nothing.
bool dbRenditionReleaseDelete(const String& photoUuid, std::span<const String> kinds)
{
    static thread_local DbStatementKey key("DELETE FROM rendition_releases WHERE photo_uuid = ? AND kind = ?;");
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return false;
    for (const String& kind : kinds) {
        DbCursor cursor = key.useInTransaction(transaction);
        cursor.bindText(1, photoUuid).bindText(2, kind);
        if (!stepCompleted(cursor))
            return false;
    }
    return transaction.commit();
}

std::vector<String> dbRenditionReleaseKinds(const String& photoUuid)
{
    // Ordering by id gives the photo's releases in the order they were queued.
    static thread_local DbStatementKey key("SELECT kind FROM rendition_releases WHERE photo_uuid = ? ORDER BY id;");
    DbCursor cursor = key.use();
    cursor.bindText(1, photoUuid);
    return readTextColumn(cursor);
}

std::optional<String> dbRenditionReleasePhoto(int64_t rowid)
{
    // Looks up the photo of one queued release by its row id; nothing when the row is gone.
    static thread_local DbStatementKey key("SELECT photo_uuid FROM rendition_releases WHERE id = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, rowid);
    return stepFirst(cursor, firstColumnText);
}

std::vector<String> dbRenditionReleasePhotos()
{
    // Example: releases with id 1 for A, 2 for B and 3 for A give A then B, since each group sorts
    // by its smallest id.
    static thread_local DbStatementKey key(
        "SELECT photo_uuid FROM rendition_releases GROUP BY photo_uuid ORDER BY min(id);");
    DbCursor cursor = key.use();
    return readTextColumn(cursor);
}

} // namespace zq
