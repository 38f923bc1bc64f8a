// Queries of the single library row (node uuid, owning server and account, sync state), of the
// account's nodes and of this computer's sync level. Each call runs on the calling thread's own
// connection; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/string.h"

namespace zq {

struct NodeRow {
    String uuid;
    String name;
    String platform;
    String appVersion;
    int64_t firstSeenAt = 0;
    int64_t lastSeenAt = 0;

    bool operator==(const NodeRow&) const = default;
};

enum class LibraryClaim : uint8_t {
    ClaimedNow = 0,
    AlreadyOurs = 1,  // this account on this server
    OtherAccount = 2, // another account, or another server
    Failed = 3,
};

enum class SyncState : uint8_t { Off = 0, On = 1, Unauthorized = 2, OtherAccount = 3 };

enum class SyncLevel : uint8_t { Ingest = 0, Library = 1, Thumbnails = 2, Display = 3, Originals = 4 };

// "off", "on", "unauthorized", "other_account"; any other value is "off".
std::string_view syncStateName(SyncState state);
// "ingest", "library", "thumbnails", "display", "originals"; any other value is "ingest".
std::string_view syncLevelName(SyncLevel level);
// The level of one of the five names, exactly; none for any other text.
std::optional<SyncLevel> syncLevelFromName(std::string_view name);

// Creates the library row, with a new node uuid, when it is missing.
bool dbLibraryEnsure();
std::optional<String> dbLibraryNodeUuid();
// The account the library is paired with; empty while not paired.
std::optional<String> dbLibraryAccountId();
// Pairs an unpaired library with the server and account; a paired library stays with its own.
LibraryClaim dbLibraryClaim(const String& server, const String& accountId);
// Writes the state only when it differs, so that repeating it raises no event.
bool dbLibrarySetSyncState(SyncState state);
// The stored state (a word of no state reads as off); none when it cannot be read.
std::optional<SyncState> dbLibrarySyncState();
// The fingerprint of the token the server was last told this library's files under; empty when
// never told.
std::optional<String> dbLibraryHoldingsToken();
bool dbLibrarySetHoldingsToken(const String& fingerprint);
// Whether the server answered the last exchange; written only when it differs, as the state.
bool dbLibrarySetServerReached(bool reached);

// Takes name, platform, app version and last seen; the first sighting's time stays.
bool dbNodeUpsert(const NodeRow& row);
std::optional<NodeRow> dbNodeGet(const String& uuid);
std::optional<String> dbNodeUuidOfRow(int64_t rowid);
bool dbNodeSeen(const String& uuid, int64_t at);

// None while no level was stored (or the stored text names none).
std::optional<SyncLevel> dbSyncLevel();
// False, and nothing stored, for a value that is none of the five levels.
bool dbSetSyncLevel(SyncLevel level);

} // namespace zq
