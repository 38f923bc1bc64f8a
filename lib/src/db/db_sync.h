// The sync marks every synced table shares (synced_at 0: still to be sent), served by one
// implementation over a table of per-table facts so that the tables cannot drift apart.
// Queries run on the calling thread's own connection; the facts are constant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "request_generated.h"

namespace zq {

enum class SyncTable : uint8_t { Photos, Ratings, CaptureSessions, PhotoSessions, Renditions, Histograms, Tags };

// How a table's row is named by the sync engine.
enum class SyncKeyKind : uint8_t {
    Uuid = 0, // one text column
    Id = 1,   // the integer primary key
    Tag = 2,  // target, target uuid and the tag, matched by its case-folded key
};

struct SyncTableFacts {
    SyncTable table;
    std::string_view name;
    std::string_view rowidColumn; // the INTEGER PRIMARY KEY, or "rowid"
    std::string_view uuidColumn;  // the uuid the row belongs to
    SyncKeyKind keyKind;
    std::string_view keyMatch;    // SQL condition over ?1..?3
    std::string_view unsentOrder; // the order rows are sent in
};

std::span<const SyncTableFacts> syncTableFacts();
const SyncTableFacts& syncTableFactsOf(SyncTable table);

// A row's key: `uuid` for Uuid tables, `id` for Id tables, `target`, `uuid` and `tag` for tags.
struct SyncKey {
    String uuid;
    int64_t id = 0;
    uint8_t target = 0;
    String tag;

    static SyncKey ofUuid(const String& uuid) { return SyncKey{uuid, 0, 0, String()}; }
    static SyncKey ofId(int64_t id) { return SyncKey{String(), id, 0, String()}; }
    static SyncKey ofTag(TagTarget target, const String& targetUuid, const String& tag)
    {
        return SyncKey{targetUuid, 0, static_cast<uint8_t>(target), tag};
    }
};

struct SyncRow {
    int64_t rowid = 0;
    String uuid; // the table's uuid column

    bool operator==(const SyncRow&) const = default;
};

// Rows still to be sent, in sending order; none when the read fails part way.
std::optional<std::vector<SyncRow>> dbSyncUnsent(SyncTable table);
// The uuid column and the rowid of the unsent rows; empty also when the read fails.
std::vector<String> dbSyncUnsentUuids(SyncTable table);
std::vector<int64_t> dbSyncUnsentRowids(SyncTable table);
// True when the row exists and is still to be sent.
bool dbSyncIsUnsent(SyncTable table, const SyncKey& key);
bool dbSyncRowIsUnsent(SyncTable table, int64_t rowid);
// True when a row was marked; false for a key that names no row.
bool dbSyncMarkSent(SyncTable table, const SyncKey& key, int64_t syncedAt);
// Rows reset per statement of dbSyncMarkAllUnsent.
inline constexpr int64_t SYNC_RESET_ROWS = 4096;
// Every row is to be sent again (a full resend). A bulk write, in ranges of rows each committed on
// its own: each range's change is announced once, with row 0, so the caller queues the rows itself.
bool dbSyncMarkAllUnsent(SyncTable table);
std::optional<String> dbSyncUuidOfRow(SyncTable table, int64_t rowid);

} // namespace zq
