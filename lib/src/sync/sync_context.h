// The sync engine's one process-wide state, shared by the engine's own files only. Every field of
// SyncContext is guarded by its `lock`, which is never held across an HTTP exchange, a database
// write, a join or a WebSocket close; open and close are serialised by a mutex of their own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/string.h"
#include "db/db_library.h"
#include "net/http_client.h"
#include "net/sync_timings.h"
#include "net/ws_client.h"
#include "sync/push_queue.h"
#include "sync/relay_fetch.h"
#include "sync/sync_engine.h"

namespace zq {

struct SyncContext {
    std::mutex lock;
    std::condition_variable pushCond;
    // The puller's: the relay's news, a display or holder request, close.
    std::condition_variable pullCond;
    // The relay worker's: a fetch queued, close.
    std::condition_variable relayCond;

    bool opened = false;
    bool closing = false;
    bool tokenRefused = false;

    String baseUrl;
    String token;
    // Empty when no node is reported: none given, or the server holds it for another account.
    String nodeUuid;
    // The name pull cursors are kept under.
    String serverId;
    SyncLevel level = SyncLevel::Ingest;

    // Shared by every client of one opening; close sets it before it joins anything.
    AbortFlag abort;
    std::unique_ptr<HttpClient> pushClient;
    // Made only with a token: the puller is refused without one.
    std::unique_ptr<HttpClient> pullClient;
    std::unique_ptr<WsClient> relay;
    // The relay worker's; made with the relay.
    std::unique_ptr<HttpClient> relayClient;

    PushQueue queue;
    // Resyncs asked of the pusher, each answered once.
    std::vector<std::function<void(bool)>> resyncsWaiting;
    bool heartbeatNow = false;
    // The fingerprint of a token the server has not yet been told this library's files under (a
    // new pairing: the server's new device holds nothing); the pusher sends the holdings and
    // records it. Empty when nothing is owed.
    String holdingsOwed;
    // Set by a resync: the pusher forgets what this run has had accepted before its next item.
    bool forgetAccepted = false;
    bool pullWake = false;
    // Set by the relay's change notice: the next pull cycle asks again for every file it waits
    // for, whatever its back-off.
    bool pullRetryNow = false;
    // Display copies the window asked for: photo uuid -> the order of asking and when to give up
    // (microseconds since 1970). At most MAX_WANTED_DISPLAYS.
    struct WantedDisplay {
        uint64_t seq = 0;
        int64_t deadline = 0;
    };
    std::map<String, WantedDisplay> wantedDisplays;
    uint64_t wantedSeq = 0;
    bool relayConnected = false;
    // Whether the last exchange with the server had an answer; true until one had none.
    bool serverReached = true;
    // Fetches the relay asked for, served in order by the relay worker. At most MAX_RELAY_QUEUED.
    std::deque<FetchEnvelope> relayFetches;

    std::thread pusher;
    std::thread puller;
    // Serves the relay's fetches off the connection thread, which goes on reading (and answering
    // pings) while a large file uploads.
    std::thread relayWorker;
    // Copied at open for the life of the opening.
    SyncTimings timings;
    std::function<std::vector<String>()> connectedCameras;

    // Kept across openings, taken at each open.
    SyncClients makers;
    std::function<std::vector<String>()> cameraSource;
};

SyncContext& syncCtx();

// Takes `lock` itself; false when the item is refused (not open, closing, token refused) or
// already waiting.
bool enqueuePush(PushItem item);
// 401 or 403 from the server: syncing stops until the next open. Any thread but the closer.
void onTokenRefused();

// The rows the server has not accepted, read on the calling thread's connection without `lock`.
struct UnsentWork {
    std::vector<PushItem> items;
    size_t sessions = 0;
    size_t photos = 0;
    size_t renditions = 0;
};
UnsentWork readUnsent();
// Marks the library unsent and queues it all again; the caller has seen sync running.
bool resyncNow();
// Sends every file this library holds again and records `fingerprint` as told; pusher thread.
bool announceHoldings(const String& fingerprint);
// Queues the work (each item once) while the engine takes work.
void queueUnsent(const UnsentWork& work);

inline constexpr size_t MAX_WANTED_DISPLAYS = 8;
// Fetches beyond this are dropped: the server asks again when its own wait runs out.
inline constexpr size_t MAX_RELAY_QUEUED = 32;

// The pusher thread's body.
void pusherLoop();
// The puller thread's body.
void pullerLoop();
// The relay worker's body.
void relayWorkerLoop();

} // namespace zq
