// A worker thread that runs one function over byte pieces in the order they are given, so that a
// camera's device thread goes on receiving while what came is hashed or written. Fed and drained
// by one thread; the pieces are the feeder's, kept valid until a drain has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace zq {

class PieceLane {
public:
    using Work = std::function<void(std::span<const uint8_t>)>;

    // The thread starts with the first piece; without one to be had, the work runs inside give().
    explicit PieceLane(Work work);
    // Drains, then ends the thread.
    ~PieceLane();
    PieceLane(const PieceLane&) = delete;
    PieceLane& operator=(const PieceLane&) = delete;

    void give(std::span<const uint8_t> piece);
    // Returns once every piece given so far has been worked; the feeder may then reuse them.
    void drain();

private:
    void run();

    Work m_work;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::span<const uint8_t>> m_pieces;
    bool m_working = false;
    bool m_stop = false;
    bool m_tried = false; // the feeder's only
    std::thread m_thread;
};

} // namespace zq
