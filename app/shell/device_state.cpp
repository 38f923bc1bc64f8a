// The devices' state from the core's events (intake on the event thread, the rest on the UI thread).
#include "shell/device_state.h"

#include <algorithm>
#include <span>
#include <utility>

namespace quorin {
namespace {

// A command that is done still counts for 1.5 s after it was sent (timed from sentAt, not from
// when it finished), so a quick command is still seen by the page.
constexpr auto COMMAND_LINGER = std::chrono::milliseconds(1500);
// Caps m_doneEarly and m_failed at the 256 newest ids each; the oldest is dropped first.
constexpr size_t DONE_EARLY_KEPT = 256;

} // namespace

DeviceState::DeviceState(Now now) : m_now(std::move(now)) {}

void DeviceState::onEvent(void* user, const uint8_t* data, size_t size)
{
    // A null user has no DeviceState to reach, so the event is dropped.
    if (user != nullptr)
        static_cast<DeviceState*>(user)->intake(data, size);
}

// The state is changed and the sink copied under the mutex, and the sink is called only after the
// lock is released. A sink that calls back into DeviceState therefore cannot deadlock. Empty data
// and events that do not read are ignored without reaching the sink.
void DeviceState::intake(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return;
    std::optional<zq::EventFields> event = zq::readEvent(std::span<const uint8_t>(data, size));
    if (!event)
        return;
    Sink sink;
    {
        std::lock_guard lock(m_mutex);
        const int32_t device = event->camera;
        switch (event->kind) {
        case zq::EventKind::CameraOpened:
            m_opening.erase(device);
            // A device that has just opened has row 0, meaning no camera yet; currentCamera
            // reports it only after a CameraChanged on the Cameras table gives it a row above 0.
            m_devices[device] = 0;
            break;
        case zq::EventKind::CameraClosed:
            m_devices.erase(device);
            m_opening.erase(device);
            m_silent.erase(device);
            if (zq::closeReasonOf(*event) == zq::CameraCloseReason::StoppedAnswering)
                m_stoppedAnswering = true;
            break;
        case zq::EventKind::CameraChanged:
            if (event->detail == zq::DbTable::Cameras) {
                // A change for a device that is not open is ignored and does not add it.
                if (auto it = m_devices.find(device); it != m_devices.end())
                    it->second = static_cast<int64_t>(event->value);
            }
            break;
        case zq::EventKind::RequestDone: {
            // One RequestDone settles both an awaited request and a command with the same id.
            bool tracked = m_awaited.erase(event->request) > 0;
            if (auto it = m_commands.find(event->request); it != m_commands.end()) {
                it->second.done = true;
                tracked = true;
            }
            // Id 0 is never recorded. Failures are recorded whether or not anyone tracked the id,
            // so requestFailed also answers for requests that finished early.
            if (event->status != zq::RequestStatus::Ok && event->request != 0) {
                m_failed.push_back(event->request);
                if (m_failed.size() > DONE_EARLY_KEPT)
                    m_failed.pop_front();
            }
            // An id nobody tracked yet is remembered, so a later trackRequest or trackCommand
            // finds it already done.
            if (!tracked && event->request != 0) {
                m_doneEarly.push_back(event->request);
                if (m_doneEarly.size() > DONE_EARLY_KEPT)
                    m_doneEarly.pop_front();
            }
            break;
        }
        case zq::EventKind::CameraOpening:
            m_opening.insert(device);
            break;
        case zq::EventKind::CameraStalled:
            m_silent.insert(device);
            break;
        case zq::EventKind::CameraStallEnded:
            m_silent.erase(device);
            break;
        default:
            break;
        }
        sink = m_sink;
    }
    if (sink)
        sink(event->kind);
}

void DeviceState::setSink(Sink sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

DeviceState::Sink DeviceState::sink() const
{
    std::lock_guard lock(m_mutex);
    return m_sink;
}

// The stopped-answering flag is not part of the clear, so takeStoppedAnswering still reports it
// after the core stops.
void DeviceState::clear()
{
    std::lock_guard lock(m_mutex);
    m_sink = nullptr;
    m_devices.clear();
    m_opening.clear();
    m_silent.clear();
    m_commands.clear();
    m_awaited.clear();
    m_doneEarly.clear();
    m_failed.clear();
}

std::optional<TetheredCamera> DeviceState::currentCamera() const
{
    std::lock_guard lock(m_mutex);
    // The map is ordered, so this is the lowest-numbered device that has a camera row above 0.
    for (const auto& [device, row] : m_devices) {
        if (row > 0)
            return TetheredCamera{device, row};
    }
    return std::nullopt;
}

bool DeviceState::cameraOpening() const
{
    std::lock_guard lock(m_mutex);
    return !m_opening.empty();
}

bool DeviceState::cameraSilent() const
{
    std::lock_guard lock(m_mutex);
    return !m_silent.empty();
}

bool DeviceState::takeStoppedAnswering()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_stoppedAnswering, false);
}

void DeviceState::trackCommand(uint64_t requestId, int kind)
{
    if (requestId == 0)
        return;
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    // A command whose RequestDone came first is stored as done at once, so it lingers for 1.5 s
    // from now and is then pruned.
    const bool done = std::find(m_doneEarly.begin(), m_doneEarly.end(), requestId) != m_doneEarly.end();
    m_commands[requestId] = Command{kind, now, done};
}

void DeviceState::pruneCommands(std::chrono::steady_clock::time_point now)
{
    std::erase_if(m_commands,
                  [&](const auto& entry) { return entry.second.done && now - entry.second.sentAt >= COMMAND_LINGER; });
}

int DeviceState::commandState()
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    pruneCommands(now);
    // The kind of the command with the highest request id still kept, or 0 when none is kept.
    return m_commands.empty() ? 0 : m_commands.rbegin()->second.kind;
}

bool DeviceState::commandPending()
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    pruneCommands(now);
    return !m_commands.empty();
}

void DeviceState::trackRequest(uint64_t requestId)
{
    if (requestId == 0)
        return;
    std::lock_guard lock(m_mutex);
    // An id that is already done early is never added, so requestPending is false for it right
    // away.
    if (std::find(m_doneEarly.begin(), m_doneEarly.end(), requestId) == m_doneEarly.end())
        m_awaited.insert(requestId);
}

bool DeviceState::requestPending(uint64_t requestId) const
{
    std::lock_guard lock(m_mutex);
    return m_awaited.contains(requestId);
}

bool DeviceState::requestFailed(uint64_t requestId) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_failed.begin(), m_failed.end(), requestId) != m_failed.end();
}

} // namespace quorin
