// One implementation of the sync-mark queries for every synced table, its SQL written once per
// table from the facts below. Statements run on the calling thread's own connection.
#include "db/db_sync.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "base/log.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"

namespace zq {

namespace {

// Each entry must sit at the index of its SyncTable value, because sql() and syncTableFactsOf
// index this array by the enum. Ratings are sent in updated_at order; the other tables go by id or
// rowid.
constexpr std::array<SyncTableFacts, 7> FACTS{{
    {SyncTable::Photos, "photos", "id", "uuid", SyncKeyKind::Uuid, "uuid = ?1", "id"},
    {SyncTable::Ratings, "ratings", "rowid", "photo_uuid", SyncKeyKind::Uuid, "photo_uuid = ?1", "updated_at"},
    {SyncTable::CaptureSessions, "capture_sessions", "id", "uuid", SyncKeyKind::Uuid, "uuid = ?1", "id"},
    {SyncTable::PhotoSessions, "photo_sessions", "rowid", "photo_uuid", SyncKeyKind::Uuid, "photo_uuid = ?1", "rowid"},
    {SyncTable::Renditions, "renditions", "id", "photo_uuid", SyncKeyKind::Id, "id = ?1", "id"},
    {SyncTable::Histograms, "photo_histograms", "rowid", "photo_uuid", SyncKeyKind::Uuid, "photo_uuid = ?1", "rowid"},
    {SyncTable::Tags, "tags", "rowid", "target_uuid", SyncKeyKind::Tag,
     "target = ?1 AND target_uuid = ?2 AND tag_key = casefold(?3)", "rowid"},
}};

// QUERIES counts the queries and sizes each table's set of SQL texts.
enum Query : size_t { Unsent, IsUnsent, RowIsUnsent, MarkSent, MarkAllUnsent, LastRow, UuidOfRow, QUERIES };

using TableSql = std::array<std::string, QUERIES>;

TableSql sqlOf(const SyncTableFacts& f)
{
    TableSql sql;
    // For photos this yields "SELECT id, uuid FROM photos WHERE synced_at = 0 ORDER BY id;".
    sql[Unsent] = fmt::format("SELECT {}, {} FROM {} WHERE synced_at = 0 ORDER BY {};", f.rowidColumn, f.uuidColumn,
                              f.name, f.unsentOrder);
    sql[IsUnsent] = fmt::format("SELECT 1 FROM {} WHERE {} AND synced_at = 0;", f.name, f.keyMatch);
    sql[RowIsUnsent] = fmt::format("SELECT 1 FROM {} WHERE {} = ?1 AND synced_at = 0;", f.name, f.rowidColumn);
    // The key takes ?1..?3 in every table, so the stamp goes last.
    sql[MarkSent] = fmt::format("UPDATE {} SET synced_at = ?4 WHERE {} RETURNING 1;", f.name, f.keyMatch);
    // Rows already unsent are left alone: rewriting them changes nothing but still fires the
    // triggers and the update hook.
    sql[MarkAllUnsent] =
        fmt::format("UPDATE {} SET synced_at = 0 WHERE rowid > ?1 AND rowid <= ?2 AND synced_at <> 0;", f.name);
    // On an empty table coalesce gives 0, so the reset loop runs no statement and succeeds.
    sql[LastRow] = fmt::format("SELECT coalesce(max(rowid), 0) FROM {};", f.name);
    sql[UuidOfRow] = fmt::format("SELECT {} FROM {} WHERE {} = ?1;", f.uuidColumn, f.name, f.rowidColumn);
    return sql;
}

const std::string& sql(SyncTable table, Query query)
{
    // The texts are built once on the first call and shared by all threads; only the prepared
    // statements belong to each thread's connection.
    static const std::array<TableSql, FACTS.size()> texts = [] {
        std::array<TableSql, FACTS.size()> all;
        for (size_t i = 0; i < FACTS.size(); ++i)
            all[i] = sqlOf(FACTS[i]);
        return all;
    }();
    return texts[static_cast<size_t>(table)][query];
}

// A cursor on the calling thread's cached statement; inert while no library is open.
DbCursor cursorOf(SyncTable table, Query query)
{
    DbConnection& connection = dbConnection();
    return DbCursor(connection.isOpen() ? connection.statement(sql(table, query)) : nullptr, nullptr);
}

// The placeholders bound here must match the keyMatch of the table: ?1 for an id or uuid key, and
// ?1..?3 (target, uuid, tag) for tags.
DbCursor& bindKey(DbCursor& cursor, SyncTable table, const SyncKey& key)
{
    switch (syncTableFactsOf(table).keyKind) {
    case SyncKeyKind::Id:
        return cursor.bindInt64(1, key.id);
    case SyncKeyKind::Tag:
        return cursor.bindInt64(1, key.target).bindText(2, key.uuid).bindText(3, key.tag);
    default:
        return cursor.bindText(1, key.uuid);
    }
}

} // namespace

std::span<const SyncTableFacts> syncTableFacts()
{
    return FACTS;
}

const SyncTableFacts& syncTableFactsOf(SyncTable table)
{
    const size_t index = static_cast<size_t>(table);
    zq_ASSERT(index < FACTS.size() && FACTS[index].table == table);
    // Where the assert does not stop execution, an out-of-range table falls back to the first
    // entry instead of reading past the array.
    return FACTS[index < FACTS.size() ? index : 0];
}

std::optional<std::vector<SyncRow>> dbSyncUnsent(SyncTable table)
{
    DbCursor cursor = cursorOf(table, Unsent);
    return stepRows(cursor, [](const DbCursor& c) { return SyncRow{c.columnInt64(0), c.columnText(1)}; });
}

std::vector<String> dbSyncUnsentUuids(SyncTable table)
{
    std::vector<String> uuids;
    // A failed listing is turned into an empty list, the same as having nothing to send.
    for (SyncRow& row : dbSyncUnsent(table).value_or(std::vector<SyncRow>()))
        uuids.push_back(std::move(row.uuid));
    return uuids;
}

std::vector<int64_t> dbSyncUnsentRowids(SyncTable table)
{
    std::vector<int64_t> rowids;
    for (const SyncRow& row : dbSyncUnsent(table).value_or(std::vector<SyncRow>()))
        rowids.push_back(row.rowid);
    return rowids;
}

bool dbSyncIsUnsent(SyncTable table, const SyncKey& key)
{
    DbCursor cursor = cursorOf(table, IsUnsent);
    bindKey(cursor, table, key);
    // Only a returned row counts; a failed step reads as "sent".
    return cursor.step() == DbStep::Row;
}

bool dbSyncRowIsUnsent(SyncTable table, int64_t rowid)
{
    DbCursor cursor = cursorOf(table, RowIsUnsent);
    cursor.bindInt64(1, rowid);
    return cursor.step() == DbStep::Row;
}

bool dbSyncMarkSent(SyncTable table, const SyncKey& key, int64_t syncedAt)
{
    DbCursor cursor = cursorOf(table, MarkSent);
    // The stamp is bound after the key, at ?4, whatever the key's width.
    bindKey(cursor, table, key).bindInt64(4, syncedAt);
    return stepChanged(cursor);
}

bool dbSyncMarkAllUnsent(SyncTable table)
{
    int64_t last = 0;
    {
        DbCursor cursor = cursorOf(table, LastRow);
        // If the highest rowid cannot be read, nothing is rewritten and the call returns false.
        const std::optional<int64_t> row = stepOne(cursor, firstColumnInt64).row();
        if (!row)
            return false;
        last = *row;
    }
    // A range of rows per statement, each committing on its own: one statement over a large
    // library held the write lock for seconds, and a capture waiting behind it failed as busy.
    const DbBulkWrite bulk(dbConnection());
    // The ranges are (0, N], (N, 2N], and so on until they cover last; were N 1000, a last rowid
    // of 2500 would take three statements, covering rowids 1 to 3000.
    for (int64_t from = 0; from < last; from += SYNC_RESET_ROWS) {
        DbCursor cursor = cursorOf(table, MarkAllUnsent);
        cursor.bindInt64(1, from).bindInt64(2, from + SYNC_RESET_ROWS);
        // The loop stops at the first failed range; the ranges before it have already committed
        // and stay marked unsent.
        if (!stepCompleted(cursor))
            return false;
    }
    return true;
}

std::optional<String> dbSyncUuidOfRow(SyncTable table, int64_t rowid)
{
    DbCursor cursor = cursorOf(table, UuidOfRow);
    cursor.bindInt64(1, rowid);
    // None both when the row does not exist and when the read fails.
    return stepOne(cursor, firstColumnText).row();
}

} // namespace zq
