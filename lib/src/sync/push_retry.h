// When the pusher queues the unsent rows again after a failed push: the first delay after a
// failure, doubled up to the most while the retries keep failing, and back to the first once a
// pass has emptied the queue without one. Plain data, kept by the pusher thread alone.
#pragma once

#include <chrono>
#include <optional>

#include "net/sync_timings.h"

namespace zq {

class PushRetry {
public:
    using Clock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;

    explicit PushRetry(const SyncTimings& timings)
        : m_first(timings.pushRetryFirst), m_most(timings.pushRetryMax), m_delay(m_first)
    {
    }

    // A push failed at `now`. A retry already waiting keeps its time, so a burst of failures
    // counts once.
    void failed(Clock::time_point now)
    {
        if (m_at)
            return;
        m_at = now + m_delay;
        // The bound halved rather than the value doubled: no overflow, whatever the timings.
        m_delay = m_delay > m_most / 2 ? m_most : m_delay * 2;
    }

    // The queue ran empty. With no retry waiting, nothing has failed since the last one.
    void settled()
    {
        if (!m_at)
            m_delay = m_first;
    }

    std::optional<Clock::time_point> at() const { return m_at; }
    bool dueBy(Clock::time_point now) const { return m_at && now >= *m_at; }
    // The rows are being queued again now.
    void taken() { m_at.reset(); }

private:
    ms m_first;
    ms m_most;
    ms m_delay;
    std::optional<Clock::time_point> m_at;
};

} // namespace zq
