// The user's stop reaching a download already under way. The puller marks each file it fetches
// with a DownloadWatch, which lends the HTTP client a flag for the fetch's exchanges; a stop from
// the window (the request thread) raises the flag of every watch it names, and the client ends the
// exchange within one poll, bytes moving or not. One mutex guards the watches in flight; the flags
// are atomics, read by the client without it.
#pragma once

#include <atomic>

#include "base/string.h"

namespace zq {

class HttpClient;

class DownloadWatch {
public:
    // Until destroyed, `client`'s exchanges end when a stop names this photo, or every download
    // when `original` (a stop of all is a stop of the originals still wanted).
    DownloadWatch(HttpClient& client, const String& photoUuid, bool original);
    ~DownloadWatch();
    DownloadWatch(const DownloadWatch&) = delete;
    DownloadWatch& operator=(const DownloadWatch&) = delete;

    // A stop reached this fetch: what came of it is not kept.
    bool stopped() const { return m_stopped.load(std::memory_order_relaxed); }

private:
    friend void stopDownloadsInFlight(const String& photoUuid);

    HttpClient& m_client;
    String m_photo;
    bool m_original;
    std::atomic<bool> m_stopped{false};
};

// Ends the fetches in flight of this photo's files, or of every original when empty. Any thread.
void stopDownloadsInFlight(const String& photoUuid);

} // namespace zq
