// Library row, node and sync-level queries. Every SQL text has its own thread-local statement key,
// so each thread prepares it once on its own connection.
#include "db/db_library.h"

#include <array>

#include "base/uuid.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_steps.h"

namespace zq {

namespace {

// Each name's position is its SyncLevel value, from Ingest 0 to Originals 4. syncLevelName,
// syncLevelFromName and the range check in dbSetSyncLevel all rely on this order and size.
constexpr std::array<std::string_view, 5> SYNC_LEVEL_NAMES = {"ingest", "library", "thumbnails", "display",
                                                              "originals"};

// The uuid is made on every call and used only when the row is new.
bool ensureLibrary(DbTransaction* transaction = nullptr)
{
    // The row is always id 1, which the library table's CHECK also demands. On conflict nothing
    // changes, so a repeat call leaves the stored node uuid as it is.
    static thread_local DbStatementKey key(
        "INSERT INTO library (id, node_uuid) VALUES (1, ?) ON CONFLICT(id) DO NOTHING");
    // During a claim the insert joins the caller's transaction, so it commits or rolls back
    // together with the claim.
    DbCursor cursor = transaction ? key.useInTransaction(*transaction) : key.use();
    cursor.bindText(1, uuidV7());
    return stepCompleted(cursor);
}

// One text column of the library row, made first when missing.
std::optional<String> readLibraryText(DbStatementKey& key)
{
    // Runs first so that the select below finds the row even on a fresh file. A failed insert
    // gives none.
    if (!ensureLibrary())
        return std::nullopt;
    DbCursor cursor = key.use();
    return stepFirst(cursor, firstColumnText);
}

} // namespace

std::string_view syncStateName(SyncState state)
{
    // dbLibrarySyncState reverses this by trying these same three named states, so a new state
    // needs a case here and an entry in that list.
    switch (state) {
    case SyncState::On:
        return "on";
    case SyncState::Unauthorized:
        return "unauthorized";
    case SyncState::OtherAccount:
        return "other_account";
    default:
        return "off";
    }
}

std::string_view syncLevelName(SyncLevel level)
{
    // Example: a level of 7 gives index 7, which is not below 5, so it reads as the first name.
    const size_t index = static_cast<size_t>(level);
    return index < SYNC_LEVEL_NAMES.size() ? SYNC_LEVEL_NAMES[index] : SYNC_LEVEL_NAMES[0];
}

std::optional<SyncLevel> syncLevelFromName(std::string_view name)
{
    // Compares bytes exactly, so "Display" or "display " gives none.
    for (size_t i = 0; i < SYNC_LEVEL_NAMES.size(); ++i)
        if (SYNC_LEVEL_NAMES[i] == name)
            return static_cast<SyncLevel>(i);
    return std::nullopt;
}

bool dbLibraryEnsure()
{
    return ensureLibrary();
}

std::optional<String> dbLibraryNodeUuid()
{
    static thread_local DbStatementKey key("SELECT node_uuid FROM library WHERE id = 1");
    return readLibraryText(key);
}

// On a fresh file this creates the row and reads the column's default, the empty text.
std::optional<String> dbLibraryAccountId()
{
    static thread_local DbStatementKey key("SELECT account_id FROM library WHERE id = 1");
    return readLibraryText(key);
}

LibraryClaim dbLibraryClaim(const String& server, const String& accountId)
{
    static thread_local DbStatementKey readKey("SELECT server, account_id FROM library WHERE id = 1");
    static thread_local DbStatementKey claimKey("UPDATE library SET server = ?, account_id = ? WHERE id = 1");

    // Storing an empty account would report a claim while leaving the library unowned.
    if (server.empty() || accountId.empty())
        return LibraryClaim::Failed;

    // The row is read and written in one transaction. Each early return below leaves it
    // uncommitted, so even the row that ensureLibrary inserted is not kept.
    DbTransaction transaction(dbConnection());
    if (!transaction.isOpen())
        return LibraryClaim::Failed;
    if (!ensureLibrary(&transaction))
        return LibraryClaim::Failed;
    String storedServer;
    String storedAccount;
    {
        DbCursor cursor = readKey.useInTransaction(transaction);
        // After ensureLibrary the row exists, so anything but a row here is a failed read.
        if (cursor.step() != DbStep::Row)
            return LibraryClaim::Failed;
        storedServer = cursor.columnText(0);
        storedAccount = cursor.columnText(1);
    }
    // Both values must match, so the same account id on another server reads as OtherAccount.
    if (!storedAccount.empty()) // nothing written: the transaction rolls back
        return storedServer == server && storedAccount == accountId ? LibraryClaim::AlreadyOurs
                                                                    : LibraryClaim::OtherAccount;
    {
        DbCursor cursor = claimKey.useInTransaction(transaction);
        cursor.bindText(1, server).bindText(2, accountId);
        if (!stepCompleted(cursor))
            return LibraryClaim::Failed;
    }
    // ClaimedNow is reported only once the commit succeeds; a failed commit reports Failed.
    return transaction.commit() ? LibraryClaim::ClaimedNow : LibraryClaim::Failed;
}

bool dbLibrarySetSyncState(SyncState state)
{
    // The name is bound twice. The second copy makes the WHERE skip a row already in that state,
    // so no row changes and the update hook queues no event.
    static thread_local DbStatementKey key("UPDATE library SET sync_state = ? WHERE id = 1 AND sync_state != ?");
    if (!ensureLibrary())
        return false;
    const String name(syncStateName(state));
    DbCursor cursor = key.use();
    cursor.bindText(1, name).bindText(2, name);
    return stepCompleted(cursor);
}

std::optional<SyncState> dbLibrarySyncState()
{
    static thread_local DbStatementKey key("SELECT sync_state FROM library WHERE id = 1");
    const std::optional<String> name = readLibraryText(key);
    if (!name)
        return std::nullopt;
    for (SyncState state : {SyncState::On, SyncState::Unauthorized, SyncState::OtherAccount})
        if (name->view() == syncStateName(state))
            return state;
    return SyncState::Off;
}

std::optional<String> dbLibraryHoldingsToken()
{
    static thread_local DbStatementKey key("SELECT holdings_token FROM library WHERE id = 1");
    return readLibraryText(key);
}

bool dbLibrarySetHoldingsToken(const String& fingerprint)
{
    // Written even when unchanged, unlike the sync state and server_reached, so every call on an
    // existing row raises an update event.
    static thread_local DbStatementKey key("UPDATE library SET holdings_token = ? WHERE id = 1");
    if (!ensureLibrary())
        return false;
    DbCursor cursor = key.use();
    cursor.bindText(1, fingerprint);
    return stepCompleted(cursor);
}

bool dbLibrarySetServerReached(bool reached)
{
    // Stored as 1 or 0 and bound twice, the same way as the sync state. The column reads 1 until
    // it is first written.
    static thread_local DbStatementKey key(
        "UPDATE library SET server_reached = ? WHERE id = 1 AND server_reached != ?");
    if (!ensureLibrary())
        return false;
    DbCursor cursor = key.use();
    cursor.bindInt64(1, reached ? 1 : 0).bindInt64(2, reached ? 1 : 0);
    return stepCompleted(cursor);
}

bool dbNodeUpsert(const NodeRow& row)
{
    // Example: a node stored with first seen 100, then upserted with first 200 and last 300, keeps
    // 100 and takes 300. Only a new uuid stores firstSeenAt.
    static thread_local DbStatementKey key(
        "INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(uuid) DO UPDATE SET name = excluded.name, platform = excluded.platform, "
        "app_version = excluded.app_version, last_seen_at = excluded.last_seen_at");
    DbCursor cursor = key.use();
    cursor.bindText(1, row.uuid)
        .bindText(2, row.name)
        .bindText(3, row.platform)
        .bindText(4, row.appVersion)
        .bindInt64(5, row.firstSeenAt)
        .bindInt64(6, row.lastSeenAt);
    return stepCompleted(cursor);
}

std::optional<NodeRow> dbNodeGet(const String& uuid)
{
    static thread_local DbStatementKey key(
        "SELECT uuid, name, platform, app_version, first_seen_at, last_seen_at FROM nodes WHERE uuid = ?");
    DbCursor cursor = key.use();
    cursor.bindText(1, uuid);
    return stepFirst(cursor, [](const DbCursor& c) {
        // The columns map in the SELECT's order onto NodeRow's fields.
        return NodeRow{c.columnText(0), c.columnText(1),  c.columnText(2),
                       c.columnText(3), c.columnInt64(4), c.columnInt64(5)};
    });
}

// nodes.id is an INTEGER PRIMARY KEY, so it is the rowid that a nodes record event carries. This
// turns such an event back into a uuid.
std::optional<String> dbNodeUuidOfRow(int64_t rowid)
{
    static thread_local DbStatementKey key("SELECT uuid FROM nodes WHERE id = ?");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, rowid);
    return stepFirst(cursor, firstColumnText);
}

bool dbNodeSeen(const String& uuid, int64_t at)
{
    // Changes only last_seen_at. A uuid with no node row updates nothing.
    static thread_local DbStatementKey key("UPDATE nodes SET last_seen_at = ? WHERE uuid = ?;");
    DbCursor cursor = key.use();
    cursor.bindInt64(1, at).bindText(2, uuid);
    return stepCompleted(cursor);
}

std::optional<SyncLevel> dbSyncLevel()
{
    // device_settings holds at most the row with id 1. Until a level is stored there is no row,
    // and this gives none.
    static thread_local DbStatementKey key("SELECT sync_level FROM device_settings WHERE id = 1;");
    DbCursor cursor = key.use();
    if (cursor.step() != DbStep::Row)
        return std::nullopt;
    return syncLevelFromName(cursor.columnText(0).view());
}

bool dbSetSyncLevel(SyncLevel level)
{
    // The first call creates the row with its other columns at their defaults, such as 7 history
    // days. Later calls replace only the level.
    static thread_local DbStatementKey key("INSERT INTO device_settings (id, sync_level) VALUES (1, ?) "
                                           "ON CONFLICT(id) DO UPDATE SET sync_level = excluded.sync_level");
    // A level from a request message can be any byte; storing it under a known name would
    // silently replace the photographer's choice.
    if (static_cast<size_t>(level) >= SYNC_LEVEL_NAMES.size())
        return false;
    DbCursor cursor = key.use();
    cursor.bindText(1, String(syncLevelName(level)));
    return stepCompleted(cursor);
}

} // namespace zq
