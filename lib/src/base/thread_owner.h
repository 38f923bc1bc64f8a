// Thread ownership made checkable: an object whose state belongs to one thread holds a
// ThreadOwner and checks it at its entry points. A check from another thread logs an ERROR line
// (which fails the test that caused it) and goes on, like zq_ASSERT: it finds a programmer's
// error, never a fault of outside input. Claiming and checking are lock-free; any thread.
#pragma once

#include <atomic>
#include <thread>

#include "base/log.h"

namespace zq {

class ThreadOwner {
public:
    // Unowned: the first check (or claim) makes the calling thread the owner.
    ThreadOwner() = default;
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    // The calling thread owns from now on (a worker that starts claims its state).
    void claim() { m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    // No owner; the next check or claim takes it (a thread that ends hands its state back).
    void release() { m_owner.store(std::thread::id(), std::memory_order_relaxed); }

    bool heldByCaller() const
    {
        const std::thread::id owner = m_owner.load(std::memory_order_relaxed);
        return owner == std::thread::id() || owner == std::this_thread::get_id();
    }

    // `what` names the state for the line: "camera engine", "thumbnailer queue".
    void check(const char* what)
    {
        std::thread::id expected;
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.compare_exchange_strong(expected, self, std::memory_order_relaxed) || expected == self)
            return;
        logFormat(ZQ_LOG_ERROR, "thread owner check failed: {} used off its owning thread", what);
    }

private:
    std::atomic<std::thread::id> m_owner{};
};

} // namespace zq
