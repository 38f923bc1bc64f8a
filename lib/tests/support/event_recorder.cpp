// EventRecorder: the event callback and listener of tests.
#include "support/event_recorder.h"

namespace zqtest {

zq::EventCallback EventRecorder::callback()
{
    // The lambda captures this, so the recorder must outlive every holder of the callback.
    return [this](const uint8_t* data, size_t size) { record(data, size); };
}

void EventRecorder::listen(void* user, const uint8_t* data, size_t size)
{
    // user must be the EventRecorder set as options.eventUser.
    static_cast<EventRecorder*>(user)->record(data, size);
}

void EventRecorder::record(const uint8_t* data, size_t size)
{
    std::lock_guard lock(m_mutex);
    m_messages.emplace_back(data, size);
    // Wakes every waitFor so each checks its count against the new total.
    m_arrived.notify_all();
}

bool EventRecorder::waitFor(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // count is a total, not a number of new messages; returns false if the total is still short
    // when the timeout ends.
    return m_arrived.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

std::vector<zq::Bytes> EventRecorder::messages() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock.
    return m_messages;
}

size_t EventRecorder::size() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

} // namespace zqtest
