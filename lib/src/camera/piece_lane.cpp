// PieceLane: the queue, the worker and the drain. The queue is shared under the mutex; the work
// runs outside it.
#include "camera/piece_lane.h"

#include <system_error>

namespace zq {

PieceLane::PieceLane(Work work) : m_work(std::move(work)) {}

PieceLane::~PieceLane()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void PieceLane::give(std::span<const uint8_t> piece)
{
    if (!m_tried) {
        // Started at the first piece: a download that hands on none costs no thread.
        m_tried = true;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread: each piece is worked here instead.
        }
    }
    if (!m_thread.joinable()) {
        m_work(piece);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_pieces.push_back(piece);
    }
    m_wake.notify_one();
}

void PieceLane::drain()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_pieces.empty() && !m_working; });
}

void PieceLane::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_pieces.empty(); });
        if (m_pieces.empty()) // stopping, and nothing is left
            return;
        const std::span<const uint8_t> piece = m_pieces.front();
        m_pieces.pop_front();
        m_working = true;
        lock.unlock();
        m_work(piece);
        lock.lock();
        m_working = false;
        if (m_pieces.empty())
            m_idle.notify_all();
    }
}

} // namespace zq
