// The relay worker: serves the fetches the relay's connection thread queued, one at a time and in
// order, so that the connection thread only reads (and answers pings) while a file uploads.
#include <utility>

#include "sync/relay_fetch.h"
#include "sync/sync_context.h"

namespace zq {

void relayWorkerLoop()
{
    SyncContext& c = syncCtx();
    std::unique_lock lock(c.lock);
    // Fixed for the opening; the client lives until close has joined this thread.
    const String baseUrl = c.baseUrl;
    const String token = c.token;
    HttpClient& client = *c.relayClient;
    const RelayServer server{baseUrl.view(), token.view(), client};
    for (;;) {
        c.relayCond.wait(lock, [&] { return c.closing || !c.relayFetches.empty(); });
        if (c.closing)
            return;
        // A refused token would only be refused again.
        if (c.tokenRefused) {
            c.relayFetches.clear();
            continue;
        }
        const FetchEnvelope fetch = std::move(c.relayFetches.front());
        c.relayFetches.pop_front();
        lock.unlock();
        handleRelayFetch(fetch, server);
        lock.lock();
    }
}

} // namespace zq
