// The relay client's reconnect delays: the first, doubled up to the most, and back to the first
// after a connection that stayed up long enough. Plain data, kept by the connection thread.
#pragma once

#include <chrono>

#include "net/sync_timings.h"

namespace zq {

class WsBackoff {
public:
    using ms = std::chrono::milliseconds;

    explicit WsBackoff(const SyncTimings& timings)
        : m_first(timings.wsReconnectFirst),
          m_most(timings.wsReconnectMax),
          m_stableAfter(timings.wsStableAfter),
          m_next(m_first)
    {
    }

    // The delay to wait now; the one after it doubles.
    ms next()
    {
        const ms now = m_next;
        // The bound halved rather than the value doubled: no overflow, whatever the timings.
        m_next = m_next > m_most / 2 ? m_most : m_next * 2;
        return now;
    }

    // A connection that was up ended after `lasted`.
    void connectionLasted(ms lasted)
    {
        if (lasted >= m_stableAfter)
            m_next = m_first;
    }

private:
    ms m_first;
    ms m_most;
    ms m_stableAfter;
    ms m_next;
};

} // namespace zq
