// The test-driven transport backend.
#include "support/test_backend.h"

#include <stdexcept>

#include <flatbuffers/flatbuffers.h>

#include "request_generated.h"

namespace zqtest {

// Adds the factory to the end of m_factories and queues an arrival. Plugging the same id twice
// keeps both factories, and open takes the earliest one still unused.
void TestBackendControl::plug(uint64_t deviceId, HandlerFactory open)
{
    std::lock_guard lock(m_mutex);
    m_factories.emplace_back(deviceId, std::move(open));
    m_steps.push_back({deviceId, true});
}

// Queues only a departure. A factory that open never consumed stays in m_factories for this id.
void TestBackendControl::unplug(uint64_t deviceId)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back({deviceId, false});
}

// One-shot flag. poll clears it before throwing, so the next poll runs normally, and the queued
// steps stay queued for that poll.
void TestBackendControl::throwOnNextPoll()
{
    std::lock_guard lock(m_mutex);
    m_throw = true;
}

bool TestBackendControl::waitSettled(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Done means nothing is queued and nothing is still being reported. Only poll notifies, once
    // at the end of a batch, so a plug on its own never wakes this wait. On timeout wait_for
    // returns the predicate's current value.
    return m_changed.wait_for(lock, timeout, [&] { return m_steps.empty() && m_inFlight == 0; });
}

std::optional<uint32_t> TestBackendControl::indexOf(uint64_t deviceId) const
{
    std::lock_guard lock(m_mutex);
    std::optional<uint32_t> found;
    // The loop does not break, so the last match wins. A device plugged twice reports the index
    // from its newest arrival.
    for (const auto& [id, index] : m_indices) {
        if (id == deviceId)
            found = index;
    }
    return found;
}

size_t TestBackendControl::polls() const
{
    std::lock_guard lock(m_mutex);
    return m_polls;
}

size_t TestBackendControl::opens() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

size_t TestBackendControl::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void TestBackendControl::setRequestResult(zq::BackendRequestResult result)
{
    std::lock_guard lock(m_mutex);
    m_result = result;
}

void TestBackendControl::poll(zq::TransportBackendSink& sink)
{
    // The queue is swapped out under the lock so the sink runs without m_mutex held. Plugs and
    // unplugs made during the batch go to the next poll.
    std::deque<Step> steps;
    {
        std::lock_guard lock(m_mutex);
        ++m_polls;
        if (m_throw) {
            m_throw = false;
            throw std::runtime_error("scripted poll failure");
        }
        steps.swap(m_steps);
        // Covers the gap between the swap, which empties m_steps, and the end of reporting. With
        // two steps queued, m_steps becomes empty and m_inFlight 2, and waitSettled is satisfied
        // only after both decrements bring it to 0.
        m_inFlight = steps.size();
    }
    for (const Step& step : steps) {
        if (step.arrive) {
            // deviceArrived runs unlocked, and its index is recorded only after it returns.
            const uint32_t index = sink.deviceArrived(step.deviceId);
            std::lock_guard lock(m_mutex);
            m_indices.emplace_back(step.deviceId, index);
        } else {
            sink.deviceGone(step.deviceId);
        }
        std::lock_guard lock(m_mutex);
        --m_inFlight;
    }
    std::lock_guard lock(m_mutex);
    // A poll that throws returns before this point and wakes no waiter.
    m_changed.notify_all();
}

// Counts every call, including ids with no factory. The factory is removed once used, so a second
// open of the same id without another plug gets null.
std::unique_ptr<zq::TransportDeviceHandler> TestBackendControl::open(uint64_t deviceId)
{
    HandlerFactory factory;
    {
        std::lock_guard lock(m_mutex);
        ++m_opens;
        for (auto it = m_factories.begin(); it != m_factories.end(); ++it) {
            if (it->first == deviceId) {
                factory = std::move(it->second);
                m_factories.erase(it);
                break;
            }
        }
    }
    // The factory runs outside the lock. A missing or empty factory yields nullptr.
    return factory ? factory() : nullptr;
}

// The request bytes are ignored. Every call answers the result last set by setRequestResult.
zq::BackendRequestResult TestBackendControl::handleRequest()
{
    std::lock_guard lock(m_mutex);
    ++m_requests;
    return m_result;
}

namespace {

// Forwards each backend call to the shared control. The shared_ptr keeps the control alive while
// the test also holds it.
class TestBackend final : public zq::TransportBackend {
public:
    explicit TestBackend(std::shared_ptr<TestBackendControl> control) : m_control(std::move(control)) {}
    void poll(zq::TransportBackendSink& sink) override { m_control->poll(sink); }
    std::unique_ptr<zq::TransportDeviceHandler> open(uint64_t deviceId) override { return m_control->open(deviceId); }
    zq::BackendRequestResult handleRequest(const uint8_t*, size_t) override { return m_control->handleRequest(); }

private:
    std::shared_ptr<TestBackendControl> m_control;
};

} // namespace

std::unique_ptr<zq::TransportBackend> makeTestBackend(std::shared_ptr<TestBackendControl> control)
{
    return std::make_unique<TestBackend>(std::move(control));
}

// Builds a Request whose body is an empty table of the chosen union type. It carries only the
// camera and the type.
zq::Bytes backendRequest(int32_t camera, uint8_t bodyType)
{
    // 64 is only the initial capacity, and the builder grows as needed.
    flatbuffers::FlatBufferBuilder fbb(64);
    flatbuffers::Offset<void> body;
    switch (static_cast<zq::RequestBody>(bodyType)) {
    case zq::RequestBody::RescanDevices:
        body = zq::CreateRescanDevices(fbb).Union();
        break;
    case zq::RequestBody::ControlVirtualCameras:
        body = zq::CreateControlVirtualCameras(fbb).Union();
        break;
    case zq::RequestBody::Capture:
        body = zq::CreateCapture(fbb).Union();
        break;
    case zq::RequestBody::Autofocus:
        body = zq::CreateAutofocus(fbb).Union();
        break;
    case zq::RequestBody::InjectPhoto:
        body = zq::CreateInjectPhoto(fbb).Union();
        break;
    case zq::RequestBody::ReadCard:
        body = zq::CreateReadCard(fbb).Union();
        break;
    default:
        break;
    }
    fbb.Finish(zq::CreateRequest(fbb, camera, static_cast<zq::RequestBody>(bodyType), body));
    // The builder's buffer goes away with fbb when this returns, so the bytes are taken into the
    // returned Bytes here.
    return zq::Bytes(fbb.GetBufferPointer(), fbb.GetSize());
}

} // namespace zqtest
