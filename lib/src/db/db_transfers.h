// Queries behind the transfers the window lists: wanted downloads (pull_wanted), one transfer
// row per photo, kind and direction, the start of each direction's current batch, and how long
// finished transfers stay listed. Each call runs on the calling thread's own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/string.h"

namespace zq {

class DbCursor;

enum class PullOutcome : uint8_t { Waiting = 0, Failed = 1, Stopped = 2 };
enum class TransferKind : uint8_t { Thumbnail = 0, Display = 1, Original = 2 };
enum class TransferDirection : uint8_t { Down = 0, Up = 1 };

struct PullWantedRow {
    String photoUuid;
    String cameraUuid;
    String storedFilename;
    String cameraFilename;
    int64_t capturedAt = 0;
    PullOutcome outcome = PullOutcome::Waiting;
    int64_t attempts = 0;
    int64_t lastAttemptAt = 0;
    String thumbnailPath;
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;
    bool requested = false; // a user asked for it

    bool operator==(const PullWantedRow&) const = default;
};

inline constexpr int64_t MICROS_PER_DAY = 86400000000;

// "waiting", "failed", "stopped"; any other value is "waiting".
std::string_view pullOutcomeName(PullOutcome outcome);
// "failed" and "stopped" by name; any other text is waiting.
PullOutcome pullOutcomeOf(std::string_view text);
// "thumbnail", "display", "original"; a value above 2 is "original".
std::string_view transferKindName(TransferKind kind);
// "up" for Up; anything else is "down".
std::string_view transferDirectionName(TransferDirection direction);
// "original-thumbnail", "original-display"/"original-preview" and "original"; none otherwise.
std::optional<TransferKind> transferKindOfRendition(std::string_view renditionKind);

// Wanted downloads.
bool dbPullWantedUpsert(const PullWantedRow& row);
// How an attempt at a wanted original ended, when not with the file.
enum class PullAttempt : uint8_t {
    // No answer, or the file could not be kept: each adds to the wait before the next.
    Failed,
    // The server answered that it has not the file yet (it may be asking a holder for it): the
    // wait stays the first one.
    NotYet,
};
bool dbPullWantedAttempt(const PullWantedRow& row, PullAttempt attempt = PullAttempt::Failed);
// A user's request for the photo's original; true when the wish is now live.
bool dbPullWantedRequest(const String& photoUuid);
std::optional<PullWantedRow> dbPullWantedGet(const String& photoUuid);
// Reads the twelve pull_wanted columns in table order from the cursor's current row.
PullWantedRow dbPullWantedRead(const DbCursor& cursor);
std::vector<PullWantedRow> dbPullWantedRequested(int64_t limit);
// A wanted original that was not there is asked for again after this long, doubling with each
// attempt up to the most: a photo the server lacks for days costs a request an hour, not one a pass.
inline constexpr int64_t PULL_RETRY_FIRST_MICROS = 60'000'000;
inline constexpr int64_t PULL_RETRY_MAX_MICROS = 3'600'000'000;
// The wait after that many attempts (0 attempts: none): first, doubled per further attempt, at
// most `most`.
int64_t pullRetryDelay(int64_t attempts, int64_t first = PULL_RETRY_FIRST_MICROS, int64_t most = PULL_RETRY_MAX_MICROS);
// Wishes the sync engine made (not a user's request, not stopped) whose wait (pullRetryDelay of
// their attempts) has passed by `now`, oldest capture first.
std::vector<PullWantedRow> dbPullWantedDue(int64_t now, int64_t limit, int64_t first = PULL_RETRY_FIRST_MICROS,
                                           int64_t most = PULL_RETRY_MAX_MICROS);
bool dbPullWantedSetProgress(const String& photoUuid, int64_t bytesDone, int64_t bytesTotal);
bool dbPullWantedStop(const String& photoUuid, int64_t at);
bool dbPullWantedStopAll(int64_t at);
// A download the user stopped in flight: its transfer row goes as if it had never moved, and an
// original's wish keeps no progress, so that the photo reads as stopped.
bool dbDownloadStopped(const String& photoUuid, TransferKind kind);
// Drops a wish the sync engine made; a user's request stays.
bool dbPullWantedDropUnrequested(const String& photoUuid);
bool dbPullWantedDelete(const String& photoUuid);

// Transfers, batches and history.
bool dbTransferStart(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesTotal,
                     int64_t startedAt);
// Touches only a transfer that is still active.
bool dbTransferProgress(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytesDone,
                        int64_t bytesTotal);
bool dbTransferDone(const String& photoUuid, TransferKind kind, TransferDirection direction, int64_t bytes, int64_t at);
// A failure repeating with the same reason keeps the time of its first occurrence.
bool dbTransferFail(const String& photoUuid, TransferKind kind, TransferDirection direction, const String& reason,
                    int64_t at);
bool dbTransferActive(const String& photoUuid, TransferDirection direction);
// Every active transfer fails as "Interrupted"; download progress is reset, and the wishes that
// had some are due at once.
bool dbTransfersInterrupt(int64_t at);
bool dbTransferHistoryClear();
// Deletes finished transfers older than the history length; 0 days keeps everything.
bool dbTransfersPrune(int64_t now);
bool dbSetTransferHistoryDays(int64_t days);
// Moves the direction's batch start only while nothing of that direction is under way.
bool dbTransferBatchStart(TransferDirection direction, int64_t at);

} // namespace zq
