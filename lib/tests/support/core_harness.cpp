// The entry-point harness of integration tests.
#include "support/core_harness.h"

#include <filesystem>

namespace zqtest {

std::vector<zq::EventFields> eventFields(const EventRecorder& recorder)
{
    std::vector<zq::EventFields> out;
    for (const zq::Bytes& message : recorder.messages()) {
        if (auto fields = zq::readEvent(message.span()))
            out.push_back(*fields);
    }
    return out;
}

std::optional<zq::EventFields> waitRequestDone(EventRecorder& recorder, uint64_t request,
                                               std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is taken before scanning, so an event that arrives mid-scan makes waitFor return
    // at once and is caught in the next full rescan.
    for (;;) {
        const size_t seen = recorder.size();
        for (const auto& e : eventFields(recorder)) {
            if (e.kind == zq::EventKind::RequestDone && e.request == request)
                return e;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Gives up when the deadline has passed or no new message arrives before it.
        if (left.count() <= 0 || !recorder.waitFor(seen + 1, left))
            return std::nullopt;
    }
}

void CoreLog::callback(void* user, ZqLogLevel level, int64_t, int32_t thread, const char* text)
{
    auto* self = static_cast<CoreLog*>(user);
    // The lock keeps appends from racing readers calling lines() or contains(); the micros
    // argument is dropped.
    std::lock_guard lock(self->m_mutex);
    self->m_lines.push_back({level, thread, text});
}

std::vector<CoreLog::Line> CoreLog::lines() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can iterate without holding the lock.
    return m_lines;
}

bool CoreLog::contains(const std::string& text) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& line : m_lines) {
        if (line.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

Core::Core()
{
    // options keeps c_str() pointers into these strings, so they must not change while options is
    // in use.
    m_dataDir = (dir / "library").string();
    m_photoDir = (dir / "photos").string();
    std::filesystem::create_directories(m_dataDir);
    options.appName = "Quorin";
    options.dataDir = m_dataDir.c_str();
    options.photoDir = m_photoDir.c_str();
    options.logFn = &CoreLog::callback;
    options.logUser = &log;
    options.eventFn = &EventRecorder::listen;
    options.eventUser = &events;
}

Core::~Core()
{
    // zqClose is called whether or not open() succeeded and even after close().
    zqClose();
}

std::optional<zq::EventFields> Core::done(uint64_t request)
{
    // Request 0 means the request was refused, so there is nothing to wait for.
    if (request == 0)
        return std::nullopt;
    return waitRequestDone(events, request);
}

} // namespace zqtest
