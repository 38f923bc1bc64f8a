// Records the event messages the core delivers, for tests to wait on with a deadline.
// Written on the event thread, read by the test thread; one mutex and condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "event/event_queue.h"

namespace zqtest {

class EventRecorder {
public:
    // A callback for zq::eventOpen that records into this object.
    zq::EventCallback callback();
    // The same as a listener function (user pointer: the recorder).
    static void listen(void* user, const uint8_t* data, size_t size);

    void record(const uint8_t* data, size_t size);
    // True once at least `count` messages have arrived; false at the deadline.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<zq::Bytes> messages() const;
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<zq::Bytes> m_messages;
};

} // namespace zqtest
