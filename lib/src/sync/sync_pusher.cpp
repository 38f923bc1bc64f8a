// The pusher thread: one queued item, heartbeat or retry at a time, chosen under the sync lock and
// run without it on the thread's own connection. The heartbeat deadline, the retry schedule and
// the memo of accepted bodies belong to this thread alone.
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/platform.h"
#include "db/db_context.h"
#include "db/db_library.h"
#include "sync/push_memo.h"
#include "sync/push_operations.h"
#include "sync/push_retry.h"
#include "sync/sync_context.h"

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

void heartbeat(const String& node, const std::function<std::vector<String>()>& cameras)
{
    if (node.empty())
        return;
    // The node's change comes back through the listener as a node push.
    dbNodeSeen(node, nowMicros());
    if (!cameras)
        return;
    for (const String& camera : cameras())
        enqueuePush({PushKind::CameraPresence, camera, 0});
}

void forgetNode()
{
    SyncContext& c = syncCtx();
    std::lock_guard lock(c.lock);
    c.nodeUuid = String();
}

} // namespace

void pusherLoop()
{
    SyncContext& c = syncCtx();
    std::unique_lock lock(c.lock);
    const SyncTimings timings = c.timings;
    PushRetry retry(timings);
    // Lives as long as this opening, so it starts empty at every open.
    PushMemo memo;
    Clock::time_point heartbeatAt = Clock::now() + timings.heartbeat;
    for (;;) {
        Clock::time_point wakeAt = std::min(heartbeatAt, Clock::now() + timings.pusherIdle);
        if (retry.at())
            wakeAt = std::min(wakeAt, *retry.at());
        c.pushCond.wait_until(lock, wakeAt, [&] {
            return c.closing || c.heartbeatNow || !c.queue.empty() || (c.tokenRefused && c.relay) ||
                   !c.resyncsWaiting.empty() || (!c.holdingsOwed.empty() && !c.tokenRefused) ||
                   retry.dueBy(Clock::now());
        });
        if (c.closing)
            break;
        // After a resync or a refused token the server's state is in doubt: every prerequisite
        // goes again.
        if (c.forgetAccepted || c.tokenRefused) {
            c.forgetAccepted = false;
            memo.clear();
        }

        if (!c.resyncsWaiting.empty()) {
            std::vector<std::function<void(bool)>> asked;
            asked.swap(c.resyncsWaiting);
            lock.unlock();
            // Resyncs asked together share one pass over the library.
            const bool ok = resyncNow();
            for (auto& done : asked)
                done(ok);
            lock.lock();
            continue;
        }

        if (!c.holdingsOwed.empty() && !c.tokenRefused) {
            const String fingerprint = std::move(c.holdingsOwed);
            c.holdingsOwed = String();
            lock.unlock();
            announceHoldings(fingerprint);
            lock.lock();
            continue;
        }

        if (c.tokenRefused && c.relay) {
            std::unique_ptr<WsClient> relay = std::move(c.relay);
            lock.unlock();
            relay->close();
            log(ZQ_LOG_INFO, "zqsync: relay WS closed");
            relay.reset();
            lock.lock();
            continue;
        }

        // A heartbeat goes before queued items, and a due retry before them too: the items it
        // queues are deduplicated against those waiting.
        const Clock::time_point now = Clock::now();
        bool isHeartbeat = false;
        bool isRetry = false;
        String node;
        std::optional<PushItem> item;
        if (c.heartbeatNow || now >= heartbeatAt) {
            isHeartbeat = true;
            if (!c.tokenRefused)
                node = c.nodeUuid;
            c.heartbeatNow = false;
            heartbeatAt = now + timings.heartbeat;
        } else if (retry.dueBy(now)) {
            isRetry = true;
            retry.taken();
        } else {
            item = c.queue.pop();
            if (!item)
                continue;
        }
        HttpClient* client = c.pushClient.get();
        const String baseUrl = c.baseUrl;
        const String token = c.token;
        const std::function<std::vector<String>()> cameras = c.connectedCameras;
        lock.unlock();

        if (isHeartbeat) {
            heartbeat(node, cameras);
        } else if (isRetry) {
            queueUnsent(readUnsent());
        } else if (client) {
            const PushContext push{*client, baseUrl, token, onTokenRefused, forgetNode, cameras, &memo};
            const PushOutcome outcome = runPushItem(push, *item);
            // The item has left the queue: only a retry brings its row back before the row's
            // next change (a shoot made while the network was down, say).
            if (outcome == PushOutcome::Failed || outcome == PushOutcome::Unreachable)
                retry.failed(Clock::now());
        }

        lock.lock();
        if (c.queue.empty())
            retry.settled();
    }
    lock.unlock();
    dbReleaseConnection();
}

} // namespace zq
