// Every interval the server sync waits on, in one value: the clients and the sync engine read it
// from their options, so a test runs the same code in shortened time (scaled()). Plain data; each
// owner keeps its own copy.
#pragma once

#include <chrono>

namespace zq {

struct SyncTimings {
    using ms = std::chrono::milliseconds;

    // HTTP client: connecting (name resolution included), and a stalled exchange: no byte sent or
    // received for this long ends it.
    ms httpConnect{5'000};
    ms httpSendStall{30'000};
    ms httpReceiveStall{30'000};

    // WebSocket client: connecting and the upgrade; an idle connection is probed with pings, and
    // one that answers nothing for wsIdle ends.
    ms wsConnect{5'000};
    ms wsSend{30'000};
    ms wsIdle{90'000};
    // Reconnect delay: first, doubled up to max; reset after a connection that stayed up this long.
    ms wsReconnectFirst{1'000};
    ms wsReconnectMax{32'000};
    ms wsStableAfter{10'000};

    // Pusher: the presence heartbeat, and its idle wake-up.
    ms heartbeat{30'000};
    ms pusherIdle{30'000};
    // Puller: its wait without and with a connected relay; how long a wanted viewing copy is
    // tried when the asker gives no time.
    ms pullerIdle{5'000};
    ms pullerIdleRelay{60'000};
    ms displayDeadline{120'000};
    // Progress written to the transfers table at most this often per transfer.
    ms progressThrottle{250};
    // Pusher: after a failed push the unsent rows are queued again this long after it, the delay
    // doubling up to the most while pushes keep failing.
    ms pushRetryFirst{30'000};
    ms pushRetryMax{600'000};
    // Puller: a file the server did not have yet (a thumbnail, a display copy, an original) is asked
    // for again this long after, the delay doubling with each attempt up to the most.
    ms pullRetryFirst{60'000};
    ms pullRetryMax{3'600'000};

    // Every interval multiplied by factor (at least 1 ms each): tests run the real schedule faster.
    SyncTimings scaled(double factor) const
    {
        SyncTimings t = *this;
        for (ms* m : {&t.httpConnect, &t.httpSendStall, &t.httpReceiveStall, &t.wsConnect, &t.wsSend, &t.wsIdle,
                      &t.wsReconnectFirst, &t.wsReconnectMax, &t.wsStableAfter, &t.heartbeat, &t.pusherIdle,
                      &t.pullerIdle, &t.pullerIdleRelay, &t.displayDeadline, &t.progressThrottle, &t.pushRetryFirst,
                      &t.pushRetryMax, &t.pullRetryFirst, &t.pullRetryMax}) {
            const auto scaledCount = static_cast<ms::rep>(static_cast<double>(m->count()) * factor);
            *m = ms(scaledCount < 1 ? 1 : scaledCount);
        }
        return t;
    }
};

} // namespace zq
