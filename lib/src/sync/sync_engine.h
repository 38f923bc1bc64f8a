// The sync engine's entry operations as the api context calls them, and the seams it is opened
// through. Open and close run on the api context's thread, a resync on its caller's or the pusher's;
// the state behind them is process-wide under one sync mutex (sync_context.h). The pusher and,
// with a token, the puller and the relay worker run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "db/db_library.h"
#include "net/http_client.h"
#include "net/sync_timings.h"
#include "net/ws_client.h"

namespace zq {

bool syncOpen(std::string_view url, const String& token, const String& nodeUuid, const String& nodeName,
              SyncLevel level, const String& server, const String& accountId);
// Never from the pusher thread.
void syncClose();
bool syncResync();
// The same on the pusher thread, so that the caller (the window's, for a request) does not wait
// out the resets over a large library. `done` is called once with the result: at once when sync is
// not running, false when sync closes before the pusher took it.
void syncResyncThen(std::function<void(bool)> done);
// Records a holder check for the puller to answer; false while sync is not pulling.
bool syncAskHolders(const String& photoUuid);
// Asks the puller for the photo's display copy, tried each cycle for `seconds` (0 or less: the
// timings' default); the newest 8 asks are kept.
bool syncWantDisplay(const String& photoUuid, int32_t seconds);
// The user asked for an original (its wish is recorded): the puller starts a cycle now rather than
// at its next wait's end.
void syncWantOriginal();
// The user stopped this photo's download, or every download when empty (the wishes are recorded
// as stopped already): a fetch of it in flight ends at once and a display copy asked for is
// dropped.
void syncStopDownloads(const String& photoUuid);

// How the engine makes its clients and how long it waits. An empty maker makes the real client;
// tests hand in clients of their own and shortened timings. Taken at the next open.
struct SyncClients {
    std::function<std::unique_ptr<HttpClient>(HttpClientOptions)> http;
    std::function<std::unique_ptr<WsClient>(WsClientOptions)> ws;
    SyncTimings timings;
};
void syncSetClients(SyncClients clients);

// The uuids of the cameras connected now, for the heartbeat and the node push. Handed in by the
// api context because the camera layer sits above sync; none while unset. Taken at the next open.
void syncSetConnectedCameras(std::function<std::vector<String>()> list);

// The relay's address on a server: https becomes wss and http ws, one trailing '/' is dropped and
// "/ws/device" appended; any other scheme is kept as it is.
std::string syncRelayUrl(std::string_view serverUrl);

} // namespace zq
