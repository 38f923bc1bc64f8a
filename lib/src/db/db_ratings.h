// The ratings table: star ratings and culling marks, each merged last-writer-wins by its own
// stamp (an incoming write wins on a newer or equal stamp). Queries run on the calling thread's
// own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/string.h"

namespace zq {

struct RatingRow {
    String photoUuid;
    int64_t rating = 0; // stars
    int64_t updatedAt = 0;
    int64_t culledAt = 0; // 0: not marked for culling
    int64_t culledUpdatedAt = 0;
};

// Uses the photo uuid, rating and updated at; only a winning write marks the rating unsent.
bool dbRatingSet(const RatingRow& row);
// The culling mark has its own clock; culledAt 0 clears it.
bool dbRatingSetCulled(const String& photoUuid, int64_t culledAt, int64_t culledUpdatedAt);
// A rating and mark taken from the server, each merged by its own stamp as above. The row counts
// as sent unless this library's rating or mark is newer than the server's (then it still has to
// be sent), so what came from the server is never offered back. A photo not recorded here keeps
// its rating for when it arrives.
bool dbRatingMergeSynced(const RatingRow& row);
std::optional<RatingRow> dbRatingGet(const String& photoUuid);
std::optional<String> dbRatingUuidOfRow(int64_t rowid);
std::vector<String> dbRatingUnsynced();
bool dbRatingSetSyncedAt(const String& photoUuid, int64_t syncedAt);
bool dbRatingIsUnsynced(const String& photoUuid);

} // namespace zq
