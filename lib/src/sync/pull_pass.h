// One pull pass: the record listings, one page of the photo listing acted on at the computer's
// sync level, the wanted originals, and a backfill of missing thumbnails. Runs on the puller
// thread with its HTTP client and connection; all progress lives in the cursors, the wanted rows
// and the library, but for the backfill's back-off, which the puller keeps in a PullMemory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "base/string.h"
#include "db/db_library.h"
#include "db/db_transfers.h"
#include "sync/pull_files.h"

namespace zq {

class HttpClient;

inline constexpr int64_t PHOTO_PAGE = 500;
inline constexpr int64_t WANTED_ORIGINALS_PER_PASS = 4;
inline constexpr int64_t THUMBNAIL_BACKFILL_PER_PASS = 25;

struct PullReport {
    uint64_t fetched = 0;   // files fetched in the pass
    uint64_t waiting = 0;   // fetches that ended otherwise
    uint64_t erasures = 0;  // listed photos whose files were freed here
    uint64_t deletions = 0; // listed photos marked deleted here
    bool credentialsRefused = false;
    // The photo page was full: more is listed after it, and the next pass should run at once.
    bool more = false;
};

// What the puller remembers between passes: the thumbnails and display copies the backfill could
// not get, each asked for again only after the wanted rows' back-off. Puller thread only; lost at
// close.
class PullMemory {
public:
    bool due(const String& photoUuid, int64_t now) const;
    void failed(const String& photoUuid, int64_t now);
    void fetched(const String& photoUuid) { m_failures.erase(photoUuid); }
    size_t waiting() const { return m_failures.size(); }

    // The clock the pass reads; tests move it.
    std::function<int64_t()> clock;
    // The back-off of files not there yet, in microseconds: the first wait and the most.
    int64_t retryFirst = PULL_RETRY_FIRST_MICROS;
    int64_t retryMost = PULL_RETRY_MAX_MICROS;
    // Set for one pass after the server said the account changed: every file waited for is asked
    // for again whatever its back-off, since the change may be the file arriving.
    bool retryNow = false;

private:
    struct Failures {
        int64_t attempts = 0;
        int64_t lastAt = 0;
    };
    std::map<String, Failures> m_failures;
};

// serverId names the cursors (the server URL when null). The stored sync level wins over `level`.
PullReport pullOnce(HttpClient& client, std::string_view serverUrl, std::string_view token, const String& storageRoot,
                    SyncLevel level, const PullStop& stop, const String& serverId, PullMemory& memory);

} // namespace zq
